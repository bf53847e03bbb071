// Font names, fontconfig matching, FreeType metrics and fallback for missing characters.
#include <gtest/gtest.h>

#include <string>

#include "fonts/fcfont.h"
#include "fonts/fontname.h"

namespace {

TEST(FontName, XlfdNamesBecomeRequests) {
    struct Row {
        const char* name;
        const char* family;
        int weight, slant;
        double pixels;
        bool mono;
    };
    const Row rows[] = {
        // The program's own defaults: points at 75 dpi, the size the core fonts gave.
        {"-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1", "helvetica", 80, 0, 12.5, false},
        {"-*-helvetica-bold-r-normal-*-*-240-*-*-*-*-iso8859-1", "helvetica", 200, 0, 25, false},
        {"-*-helvetica-medium-o-normal-*-*-140-*-*-*-*-iso8859-1", "helvetica", 80, 110,
         140 / 10.0 * 75 / 72, false},
        {"-adobe-times-medium-r-normal--14-*-*-*-*-*-iso8859-1", "times", 80, 0, 14, false},
        {"-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*", "times", 80, 100, 14, false},
        {"-*-lucidatypewriter-medium-r-normal-*-*-120-*-*-*-*-iso8859-1", "monospace", 80, 0, 12.5,
         true},
        {"-*-lucida-bold-r-normal-sans-*-120-*-*-*-*-iso8859-1", "sans-serif", 200, 0, 12.5, false},
        {"-*-courier-medium-r-normal-*-*-120-*-*-m-*-iso8859-1", "courier", 80, 0, 12.5, true},
        // A named resolution is honoured; the pixel field wins over the point field.
        {"-*-times-medium-r-normal-*-*-120-100-100-*-*-iso8859-1", "times", 80, 0,
         120 / 10.0 * 100 / 72, false},
        {"-*-times-medium-r-normal-*-20-120-100-100-*-*-iso8859-1", "times", 80, 0, 20, false},
        // Left-out fields, wildcard families, demibold.
        {"-*-*-demibold-r-*", "sans-serif", 180, 0, 0, false},
        {"-*-*-*-*-*-*-*-*-*-*-c-*-*-*", "monospace", 80, 0, 0, true},
        {"-", "sans-serif", 80, 0, 0, false},
        // Core aliases.
        {"fixed", "monospace", 80, 0, 13, true},
        {"9x15", "monospace", 80, 0, 15, true},
        {"9x15bold", "monospace", 200, 0, 15, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::optional<FontRequest> q = ParseXLFD(r.name);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->family, r.family);
        EXPECT_EQ(q->weight, r.weight);
        EXPECT_EQ(q->slant, r.slant);
        EXPECT_DOUBLE_EQ(q->pixel_size, r.pixels);
        EXPECT_EQ(q->monospace, r.mono);
    }
    for (const char* name :
         {"DejaVu Serif-12:bold", "monospace", "Helvetica", "", "x", "-x-", "12x", "x12"}) {
        if (std::string(name) == "-x-") continue; // an XLFD with a family "x"
        EXPECT_FALSE(ParseXLFD(name)) << name;
    }
    // Absurd sizes are ignored rather than taken.
    EXPECT_EQ(ParseXLFD("-*-times-medium-r-normal-*-999999-*")->pixel_size, 0);
    EXPECT_EQ(ParseXLFD("-*-times-medium-r-normal-*-0-0-*")->pixel_size, 0);
}

TEST(FontName, Utf8Reading) {
    struct Row {
        std::string text;
        std::vector<char32_t> chars;
    };
    const Row rows[] = {
        {"a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80", {'a', 0xe9, 0x6f22, 0x1f600}},
        {"\xc3", {0xfffd}},                                     // cut short
        {"\xe6\xbc", {0xfffd, 0xfffd}},                         // cut short: each byte alone
        {"\xc0\xaf", {0xfffd, 0xfffd}},                         // overlong
        {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},             // surrogate
        {"\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}}, // past U+10FFFF
        {"\x80z", {0xfffd, 'z'}},
        {"\xe6z\xbc", {0xfffd, 'z', 0xfffd}},
    };
    for (const Row& r : rows) {
        std::vector<char32_t> got;
        for (std::size_t pos = 0; pos < r.text.size();)
            got.push_back(NextChar(r.text, pos));
        EXPECT_EQ(got, r.chars) << r.text;
    }
}

TEST(Fonts, ResourcesOpenRealFonts) {
    struct Row {
        const char* name;
        const char* family; // expected family of the matched face
        double pixels;
    };
    const Row rows[] = {
        {"DejaVu Serif-12:bold", "DejaVu Serif", 16},
        {"DejaVu Sans Mono:pixelsize=20", "DejaVu Sans Mono", 20},
        {"DejaVu Sans", "DejaVu Sans", kDefaultPixelSize},
        {"-*-dejavu sans-bold-r-normal-*-*-120-*-*-*-*-iso8859-1", "DejaVu Sans", 12.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string error;
        const MeasuringFont* f = MeasuringFont::Open(r.name, 1.0, &error);
        ASSERT_TRUE(f);
        EXPECT_EQ(error, "");
        EXPECT_EQ(f->Family(), r.family);
        EXPECT_DOUBLE_EQ(f->PixelSize(), r.pixels);
        EXPECT_GT(f->Ascent(), r.pixels / 2);
        EXPECT_GT(f->Descent(), 0);
        EXPECT_LT(f->Ascent() + f->Descent(), r.pixels * 2);
        EXPECT_GT(f->Advance("Hello"), 0);
    }
    // The bold resource gets a bold face, not the regular one.
    const MeasuringFont* bold = MeasuringFont::Open("DejaVu Serif-12:bold");
    EXPECT_NE(std::string(FaceFile(*bold->Primary())).find("Bold"), std::string::npos);
    // Every default font resource opens a font of about its size.
    for (const char* name : {"-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1",
                             "-*-helvetica-bold-r-normal-*-*-240-*-*-*-*-iso8859-1",
                             "-*-lucidatypewriter-medium-r-normal-*-*-120-*-*-*-*-iso8859-1",
                             "-adobe-courier-bold-o-normal-*-14-*-*-*-*-*-*-*", "fixed"}) {
        const MeasuringFont* f = MeasuringFont::Open(name);
        ASSERT_TRUE(f) << name;
        EXPECT_NEAR(f->Ascent() + f->Descent(), f->PixelSize() * 1.2, f->PixelSize() * 0.5) << name;
    }
    // A fixed-width resource gets a fixed-width face.
    const MeasuringFont* mono =
        MeasuringFont::Open("-*-lucidatypewriter-medium-r-normal-*-*-120-*");
    EXPECT_EQ(mono->Advance("iiii"), mono->Advance("MMMM"));
}

TEST(Fonts, UnreadableNamesGetTheDefaultFontAndAReason) {
    std::string error;
    const MeasuringFont* f = MeasuringFont::Open("Serif-12:weight=nonsense:", 1.0, &error);
    ASSERT_TRUE(f);
    EXPECT_NE(error, "");
    EXPECT_GT(f->Advance("x"), 0);
}

TEST(Fonts, ScaleAsksForAnotherSize) {
    const MeasuringFont* one = MeasuringFont::Open("DejaVu Sans-12");
    const MeasuringFont* two = MeasuringFont::Open("DejaVu Sans-12", 2.0);
    EXPECT_NE(one, two);
    EXPECT_EQ(one, MeasuringFont::Open("DejaVu Sans-12", 1.0)); // opened once
    EXPECT_DOUBLE_EQ(two->PixelSize(), 2 * one->PixelSize());
    const char* text = "The quick brown fox jumps over the lazy dog";
    EXPECT_NEAR(two->Advance(text), 2 * one->Advance(text), 12);
    EXPECT_NEAR(two->Ascent(), 2 * one->Ascent(), 2);
}

TEST(Fonts, AdvancesAddUpByCharacter) {
    const MeasuringFont* f = MeasuringFont::Open("DejaVu Sans-12");
    std::string text = "naïve 漢字 ПРИВЕТ ∑ 😀";
    int sum = 0;
    for (std::size_t pos = 0; pos < text.size();)
        sum += f->Glyph(NextChar(text, pos)).advance;
    EXPECT_EQ(f->Advance(text), sum);
    EXPECT_EQ(f->Advance("ab"), f->Advance("a") + f->Advance("b"));
    // Invalid bytes measure as the replacement character; nothing is lost after them.
    EXPECT_EQ(f->Advance("\xff"
                         "abc"),
              f->Advance("\xef\xbf\xbd") + f->Advance("abc"));
    // Invisible format characters take no room.
    EXPECT_EQ(f->Advance("a\xe2\x80\x8b"
                         "b\xef\xb8\x8f"),
              f->Advance("ab"));
}

TEST(Fonts, MissingCharactersComeFromTheBestFontThatHasThem) {
    const MeasuringFont* f = MeasuringFont::Open("DejaVu Serif-12");
    struct Row {
        char32_t c;
        const char* file_part; // part of the file name of the face that should draw it
    };
    const Row rows[] = {
        {U'A', "DejaVuSerif"}, {U'Ω', "DejaVuSerif"}, {U'Ж', "DejaVuSerif"},
        {U'ř', "DejaVuSerif"}, {U'∀', "DejaVu"},      {U'漢', "CJK"},
        {U'日', "CJK"},        {U'한', "CJK"},        {U'ب', ""},
        {0x1f600, ""}, // an emoji: an outline font that has it
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<unsigned>(r.c));
        GlyphRef g = f->Glyph(r.c);
        ASSERT_TRUE(g.face);
        EXPECT_NE(g.index, 0u);
        EXPECT_GT(g.advance, 0);
        EXPECT_NE(std::string(FaceFile(*g.face)).find(r.file_part), std::string::npos)
            << FaceFile(*g.face);
        // A fallback face has the size of the font it stands in for.
        EXPECT_DOUBLE_EQ(FacePixelSize(*g.face), f->PixelSize());
    }
    // A character no installed font has is this font's box; so is a noncharacter.
    for (char32_t c : {char32_t{0x10fffd}, char32_t{0xfffe}}) {
        GlyphRef g = f->Glyph(c);
        EXPECT_EQ(g.face, f->Primary());
        EXPECT_EQ(g.index, 0u);
        EXPECT_GT(g.advance, 0);
        EXPECT_FALSE(f->Covers(c));
    }
}

} // namespace

namespace {

TEST(Fonts, GlyphInkReachesBelowTheBaselineOnlyForDescenders) {
    const MeasuringFont* f = MeasuringFont::Open("DejaVu Sans-12");
    for (char32_t c : {U'a', U'x', U'H', U'漢'}) {
        GlyphBox box = InkOf(f->Glyph(c));
        EXPECT_LE(box.descent, c == U'漢' ? 2 : 0) << static_cast<unsigned>(c);
        EXPECT_GT(box.ascent, 4);
        EXPECT_LT(box.left, box.right);
        EXPECT_LE(box.right, f->Glyph(c).advance + 1);
    }
    for (char32_t c : {U'g', U'p', U'_', U'y'})
        EXPECT_GT(InkOf(f->Glyph(c)).descent, 0) << static_cast<char>(c);
    GlyphBox none = InkOf(f->Glyph(0x200b));
    EXPECT_EQ(none.right - none.left, 0);
}

} // namespace
