// The UTF-8 reader and writer, character classes for line breaking, ISO 8859-1 forms
// and case folding.
#include <gtest/gtest.h>

#include <string>

#include "charref/casefold.h"
#include "charref/utf8.h"

namespace {

// Malformed input costs one U+FFFD per byte and not one per sequence. The three bytes of the
// surrogate therefore give three, and after \xc3 the "(" is still read as a character of its own.
TEST(UTF8, ReadsEveryCharacterAndOneFFFDPerBadByte) {
    const struct {
        std::string in;
        std::u32string chars;
    } cases[] = {
        {"a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80", U"a\u00e9\u6f22\U0001F600"},
        {"\xc3(", U"\uFFFD("},                             // a missing continuation byte
        {"\xc0\xaf", U"\uFFFD\uFFFD"},                     // an overlong "/"
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xe2\x80", U"\uFFFD\uFFFD"},                     // cut short at the end
        {"\xef\xbf\xbd", U"\uFFFD"},                       // a true U+FFFD
    };
    for (const auto& c : cases) {
        std::u32string got;
        // The loop has no step of its own: NextUTF8 moves pos past what it read. It must advance
        // by at least one byte even on bad input, or this would not end.
        for (std::size_t pos = 0; pos < c.in.size();)
            got.push_back(NextUTF8(c.in, pos));
        EXPECT_EQ(got, c.chars) << c.in;
        // The written text is only checked for validity and not compared with the input, because a
        // malformed input comes back as U+FFFD and so in other bytes.
        std::string written;
        for (char32_t ch : c.chars)
            AppendUTF8(written, ch);
        EXPECT_TRUE(IsUTF8(written));
    }
    // A U+FFFD that is properly encoded is valid text. Validity can thus not be judged by whether
    // the reader returns U+FFFD, which it also does for bad bytes.
    EXPECT_TRUE(IsUTF8("plain ascii, and \xef\xbf\xbd itself"));
    EXPECT_FALSE(IsUTF8("caf\xe9 au lait, a Latin-1 byte after eight ASCII ones"));
    // A surrogate has no UTF-8 encoding, so the writer puts U+FFFD in its place; this keeps its
    // output valid whatever code it is given.
    std::string surrogate;
    AppendUTF8(surrogate, 0xD800);
    EXPECT_EQ(surrogate, "\xef\xbf\xbd");
}

TEST(UTF8, StartsAndLengthsOfCharacters) {
    // The bytes are "a" at 0, a two-byte character at 1, a three-byte one at 3, a stray
    // continuation byte at 6 and "z" at 7.
    const std::string text = "a\xc3\xa9\xe6\xbc\xa2\x80z";
    // Offset 5 leads back to 3, but offset 6 is its own start: the character at 3 is complete
    // after three bytes and does not reach it. Stepping back over continuation bytes alone would
    // wrongly give 3.
    const std::size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 7};
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        EXPECT_EQ(UTF8Start(text, pos), starts[pos]) << pos;
    EXPECT_EQ(UTF8Length(text, 1), 2u);
    EXPECT_EQ(UTF8Length(text, 3), 3u);
    EXPECT_EQ(UTF8Length(text, 6), 1u); // a stray continuation byte stands alone
}

TEST(UTF8, Latin1FormsAndClasses) {
    // The two fallbacks differ only for characters that have an ASCII form: the dash becomes "--"
    // or "?". The Chinese character is "?" either way, and the combining accent after the "e"
    // disappears in both.
    const std::string text = "na\xc3\xafve \xe2\x80\x94 \xe6\xbc\xa2 e\xcc\x81";
    EXPECT_EQ(UTF8ToLatin1(text, Latin1Fallback::kAsciiForm), "na\xefve -- ? e");
    EXPECT_EQ(UTF8ToLatin1(text, Latin1Fallback::kQuestion), "na\xefve ? ? e");
    EXPECT_EQ(UTF8ToLatin1("\xc2\x85", Latin1Fallback::kQuestion), "?"); // a C1 control
    // Valid sequences are kept and only the bytes outside them are read as Windows-1252. The first
    // \xe9 is followed by a blank and so becomes a two-byte e acute, \xc3\xa9 stays as it is, and
    // \x93 becomes the opening quote U+201C.
    EXPECT_EQ(RepairUTF8("caf\xe9 \xc3\xa9\x93"), "caf\xc3\xa9 \xc3\xa9\xe2\x80\x9c");
    EXPECT_EQ(RepairUTF8("\xe6\xbc\xa2"), "\xe6\xbc\xa2");
    // Byte 0x81 has no character in Windows-1252 and passes through as the control U+0081, encoded
    // in two bytes.
    EXPECT_EQ(Windows1252ToUTF8("\x93q\x94 \xe9\x81"),
              "\xe2\x80\x9cq\xe2\x80\x9d \xc3\xa9\xc2\x81");
    EXPECT_TRUE(IsWideBreak(U'\u6f22'));
    EXPECT_TRUE(IsWideBreak(U'\u3042'));  // hiragana
    EXPECT_TRUE(IsWideBreak(U'\uAC00'));  // hangul
    EXPECT_FALSE(IsWideBreak(U'\u0416')); // Cyrillic breaks at blanks
    EXPECT_TRUE(IsCombining(U'\u0301'));
    // U+3099 sits in the hiragana block, close to U+3042 above, and is a combining mark all the
    // same.
    EXPECT_TRUE(IsCombining(U'\u3099'));
    EXPECT_FALSE(IsCombining(U'e'));
}

// One fixed offset per script would not do. The sign U+00D7 lies among the Latin capitals but has
// no small form. U+0100 is an even capital, while U+0141 and U+0179 are odd ones, and U+0178 folds
// back to U+00FF. Cyrillic U+041F moves by 0x20 but U+0401 by 0x50. The final sigma folds to the
// ordinary one, so both spellings compare equal.
TEST(CaseFold, LatinGreekAndCyrillic) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC xyz", "abc xyz"},
        {"\xc3\x80\xc3\x9e\xc3\x97\xc3\x9f", "\xc3\xa0\xc3\xbe\xc3\x97\xc3\x9f"}, // ÀÞ×ß
        {"\xc4\x80\xc5\x81\xc5\xb9\xc5\xb8", "\xc4\x81\xc5\x82\xc5\xba\xc3\xbf"}, // ĀŁŹŸ
        {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 \xd0\x81",
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd1\x91"}, // ПРИВЕТ Ё
        {"\xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91 \xcf\x82",
         "\xcf\x89\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xcf\x83"},    // ΩΜΈΓΑ ς
        {"\xe1\xba\xa0\xef\xbc\xa1", "\xe1\xba\xa1\xef\xbd\x81"}, // Ạ, fullwidth A
        {"\xe6\xbc\xa2", "\xe6\xbc\xa2"},                         // no case
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldUTF8(c.in), c.out) << c.in;
    EXPECT_EQ(FoldCase(U'\u0130'), U'i');
    EXPECT_EQ(FoldCase(U'\u0131'), U'\u0131');
}

} // namespace
