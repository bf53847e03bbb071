// UTF-8 text in the layout with core fonts: Latin-1 characters measure as their single
// glyphs, others as their ASCII forms; lines break at blanks and between CJK characters,
// never inside a character, before a combining mark or closing punctuation, nor at a
// no-break space.
#include <string>
#include <vector>

#include "tests/html/layout_fixture.h"

#include "charref/utf8.h"
#include "html/font_x.h"

namespace {

class UTF8Layout : public XTest {};

TEST_F(UTF8Layout, CoreFontsMeasureLatin1AsBeforeAndTheRestByAsciiForms) {
    LayoutHarness t(display_);
    const auto* font = static_cast<const CoreFont*>(t.part().fonts.font);
    ASSERT_NE(font, nullptr);
    XFontStruct* x = font->xfont();
    EXPECT_EQ(font->Advance("caf\xc3\xa9 \xc3\xbf"), XTextWidth(x, "caf\xe9 \xff", 6));
    EXPECT_EQ(font->Advance("it\xe2\x80\x99s"), XTextWidth(x, "it's", 4));
    EXPECT_EQ(font->Advance("a\xe2\x80\x94"
                            "b"),
              XTextWidth(x, "a--b", 4));
    EXPECT_EQ(font->Advance("\xe6\xbc\xa2"), XTextWidth(x, "?", 1));
    EXPECT_EQ(CoreFont::Latin1("na\xc3\xafve \xe6\xbc\xa2 \xe2\x80\xa6"), "na\xefve ? ...");
    std::vector<GlyphInk> glyphs;
    font->Glyphs("\xc3\xa9\xe2\x80\x94", glyphs);
    EXPECT_EQ(glyphs.size(), 3u) << "one glyph for the e, two for the dash's form";
}

// The fake font of headless layouts advances by characters, not bytes.
TEST(UTF8FakeFont, AdvancesByCharacters) {
    FakeFont font(14);
    EXPECT_EQ(font.Advance("\xe6\xbc\xa2\xe5\xad\x97"), font.Advance("ab"));
    std::vector<GlyphInk> glyphs;
    font.Glyphs("na\xc3\xafve", glyphs);
    EXPECT_EQ(glyphs.size(), 5u);
}

// Every text element of the layout is whole UTF-8; the lines' first characters.
std::vector<std::string> LineStarts(LayoutHarness& t) {
    std::vector<std::string> starts;
    int line = 0;
    for (ElementRecord* e : t.Texts()) {
        EXPECT_TRUE(IsUTF8(e->text)) << e->text;
        if (e->line_number == line) continue;
        line = e->line_number;
        std::string_view text = e->text;
        std::size_t pos = 0;
        NextUTF8(text, pos);
        starts.emplace_back(text.substr(0, pos));
    }
    return starts;
}

TEST_F(UTF8Layout, IdeographsBreakBetweenThemselves) {
    LayoutHarness t(display_);
    // Sixty ideographs with closing punctuation among them, and kana with a
    // combining sound mark: far wider than 200 pixels, without a blank.
    std::string run;
    for (int i = 0; i < 30; ++i)
        run += "\xe6\xbc\xa2\xe5\xad\x97\xe3\x80\x82\xe3\x81\x8b\xe3\x82\x99";
    t.Layout("<p>" + run + "</p>", 200);
    std::vector<std::string> starts = LineStarts(t);
    ASSERT_GT(starts.size(), 3u) << "the run wraps";
    for (const std::string& s : starts) {
        EXPECT_NE(s, "\xe3\x80\x82") << "a line starts with a full stop";
        EXPECT_NE(s, "\xe3\x82\x99") << "a line starts with a combining mark";
    }
    std::string joined;
    for (ElementRecord* e : t.Texts())
        joined += e->text;
    EXPECT_EQ(joined, run) << "no blank is put between the pieces";
}

TEST_F(UTF8Layout, OtherScriptsBreakAtBlanksOnlyAndNoBreakSpacesBind) {
    LayoutHarness t(display_);
    std::string words;
    for (int i = 0; i < 12; ++i)
        words += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82&nbsp;\xce\xb1\xce\xb2 ";
    t.Layout("<p>" + words + "</p>", 220);
    std::vector<std::string> starts = LineStarts(t);
    ASSERT_GT(starts.size(), 2u);
    for (const std::string& s : starts)
        EXPECT_EQ(s, "\xd0\x9f") << "lines start at a word, never at the bound Greek";
}

} // namespace
