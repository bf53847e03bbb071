// Tests of the character reference table, the reference reader and the character forms.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "charref/charref.h"

namespace {

// The reader gets only what follows the "&", so the expected lengths leave the "&" out but count a
// ";" that was taken. A name without ";" may match just the front of the text: "ampx;" gives "&"
// with length 3 and leaves "x;" as plain text. "notin" without its ";" is no reference as a whole,
// but "not" at its front is, hence 0xAC with length 3, while "rarr" has no such shorter name and
// gives nothing.
TEST(CharRef, ReadCharacterReference) {
    struct Row {
        const char* text; // what follows the "&"
        bool in_attribute;
        // Empty when the text is no reference. The length of such a row is not compared, as the
        // loop goes on to the next row first.
        std::optional<char32_t> code;
        // Characters of text that belong to the reference. "#065x" takes 4: the "#", the leading
        // zero and two digits, but not the "x".
        std::size_t length;
    };
    constexpr auto none = std::nullopt;
    // The attribute flag matters only for names that lack the ";". "copy=2" yields 0xA9 in running
    // text but nothing in an attribute, so a query such as "?a=1&copy=2" keeps its parameter name.
    // "copy&x" still counts there, because "&" is neither "=" nor alphanumeric.
    const Row rows[] = {
        // named, with and without ";"
        {"lt;", false, U'<', 3},
        {"lt", false, U'<', 2},
        {"LT;", false, U'<', 3},
        {"Lt;", false, none, 0},
        {"ampx;", false, U'&', 3},
        {"amp rest", false, U'&', 3},
        {"copy2000", false, 0xA9, 4},
        {"nbsp;", false, 0xA0, 5},
        {"nbsp", false, 0xA0, 4},
        {"hibar;", false, 0xAF, 6},
        {"macr;", false, 0xAF, 5},
        {"yuml", false, 0xFF, 4},
        {"rarr;", false, 0x2192, 5},
        {"rarr", false, none, 0},
        {"rarr x", false, none, 0},
        {"notin;", false, 0x2209, 6},
        {"notin", false, 0xAC, 3},
        {"apos;", false, U'\'', 5},
        {"hellip;", false, 0x2026, 7},
        {"euro;", false, 0x20AC, 5},
        {"trade;", false, 0x2122, 6},
        {"mdash;", false, 0x2014, 6},
        {"CloseCurlyDoubleQuote;", false, 0x201D, 22},
        {"Alpha;omega;", false, 0x391, 6},
        {"bogus;", false, none, 0},
        {"ThisNameIsFarTooLongToBeAnyNameAtAll;", false, none, 0},
        // in attribute values (URLs): legacy names without ";" before "=" or alphanumerics stay
        {"copy=2", false, 0xA9, 4},
        {"copy=2", true, none, 0},
        {"copy2", true, none, 0},
        {"copy;", true, 0xA9, 5},
        {"copy&x", true, 0xA9, 4},
        {"lang=en", true, none, 0},
        {"rarr;", true, 0x2192, 5},
        // decimal and hexadecimal
        {"#65;", false, U'A', 4},
        {"#65", false, U'A', 3},
        {"#065x", false, U'A', 4},
        {"#x41;", false, U'A', 5},
        {"#X41", false, U'A', 4},
        {"#x3C;", false, U'<', 5},
        {"#8212;", false, 0x2014, 6},
        {"#x1F600;", false, 0x1F600, 8},
        {"#1114111;", false, 0x10FFFF, 9},
        {"#x10FFFF;", false, 0x10FFFF, 9},
        // out of range, surrogates: the replacement character, every digit taken
        {"#1114112;", false, 0xFFFD, 9},
        {"#x110000", false, 0xFFFD, 8},
        {"#99999999999999999999999;", false, 0xFFFD, 25},
        {"#xFFFFFFFFFFFFFFFF1;", false, 0xFFFD, 20},
        {"#xD800;", false, 0xFFFD, 7},
        {"#57343;", false, 0xFFFD, 7},
        // 128 to 159 name Windows-1252's characters; its holes stay C1 controls
        {"#150;", false, 0x2013, 5},
        {"#x80;", false, 0x20AC, 5},
        {"#155;", false, 0x203A, 5},
        {"#129;", false, 0x81, 5},
        {"#27;", false, 27, 4},
        // not references
        {"#0;", false, none, 0},
        {"#x0;", false, none, 0},
        {"#;", false, none, 0},
        {"#x;", false, none, 0},
        {"#x", false, none, 0},
        {"#", false, none, 0},
        {"", false, none, 0},
        {" lt;", false, none, 0},
        {";", false, none, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.in_attribute ? " (attribute)" : ""));
        auto ref = ReadCharacterReference(row.text, row.in_attribute);
        // This has to stop the test on a mismatch: once it holds, a found reference means that
        // row.code has a value too, which the comparison below dereferences.
        ASSERT_EQ(ref.has_value(), row.code.has_value());
        if (!ref) continue;
        EXPECT_EQ(static_cast<unsigned long>(ref->code), static_cast<unsigned long>(*row.code));
        EXPECT_EQ(ref->length, row.length);
    }
}

// The table: sorted and unique (it is searched by halving), ISO 8859-1's names in
// place, and every form short enough to be written over its reference.
TEST(CharRef, Table) {
    // An empty or cut table would let the loops below pass with little or nothing checked.
    ASSERT_GT(kNamedReferenceCount, 300u);
    // Comparing neighbours is enough to prove the order of the whole table, and the strict "less
    // than" also rejects duplicates. strcmp orders by byte, so capitals come before small letters;
    // a new entry must go where that order puts it, or the search by halving can miss it.
    for (std::size_t i = 1; i < kNamedReferenceCount; ++i)
        EXPECT_LT(std::strcmp(kNamedReferences[i - 1].name, kNamedReferences[i].name), 0)
            << kNamedReferences[i].name;
    // The order of this list carries the expected codes: the name at index i must stand for 0xA0 +
    // i. "copy" has index 9 and so must give 0xA9, and "plusmn" at index 17 gives 0xB1.
    const char* latin1[] = {"nbsp",   "iexcl", "cent", "pound", "curren", "yen",
                            "brvbar", "sect",  "uml",  "copy",  "ordf",   "laquo",
                            "not",    "shy",   "reg",  "macr",  "deg",    "plusmn"};
    for (std::size_t i = 0; i < sizeof latin1 / sizeof latin1[0]; ++i)
        EXPECT_EQ(NamedCharacter(latin1[i]), char32_t(0xA0 + i)) << latin1[i];
    EXPECT_EQ(NamedCharacter("thorn"), char32_t(0xFE));
    EXPECT_EQ(NamedCharacter("yuml"), char32_t(0xFF));
    // "hibar" is a second name of the character that "macr" names at index 15 above, so several
    // names may share one code.
    EXPECT_EQ(NamedCharacter("hibar"), char32_t(0xAF));
    // HTML 4's names beyond ISO 8859-1, a sample of each of its three sets
    EXPECT_EQ(NamedCharacter("OElig"), char32_t(0x152));
    EXPECT_EQ(NamedCharacter("permil"), char32_t(0x2030));
    EXPECT_EQ(NamedCharacter("fnof"), char32_t(0x192));
    EXPECT_EQ(NamedCharacter("thetasym"), char32_t(0x3D1));
    EXPECT_EQ(NamedCharacter("alefsym"), char32_t(0x2135));
    EXPECT_EQ(NamedCharacter("diams"), char32_t(0x2666));
    EXPECT_EQ(NamedCharacter("sigmaf"), char32_t(0x3C2));
    // The lookup takes bare names; this text, with its ";" still on it, finds nothing.
    EXPECT_FALSE(NamedCharacter("Rarr;"));
    int legacy = 0;
    for (std::size_t i = 0; i < kNamedReferenceCount; ++i) {
        const NamedReference& r = kNamedReferences[i];
        char scratch;
        // The fewest characters a reference to this name can take up: the "&", the name, and a ";"
        // unless the name is a legacy one. "trade" needs 7, which leaves room for the 4 bytes of
        // "(TM)". A form longer than this would overrun text not yet read when it is written in
        // place.
        const std::size_t shortest = std::strlen(r.name) + (r.legacy ? 1 : 2);
        EXPECT_LE(Latin1Form(r.code, scratch).size(), shortest) << r.name;
        if (r.legacy) {
            ++legacy;
            // Legacy names stand for ASCII or for the printable upper half of ISO 8859-1. The C1
            // range from 0x80 to 0x9F and codes above 0xFF are ruled out.
            EXPECT_TRUE(r.code < 0x80 || (r.code >= 0xA0 && r.code <= 0xFF)) << r.name;
        }
    }
    // 96 is the number of codes from 0xA0 to 0xFF; the 11 legacy entries beyond that number
    // include names for ASCII characters such as "lt" and "amp". Changing the legacy flag of an
    // entry changes which references work without ";", so the count is pinned.
    EXPECT_EQ(legacy, 96 + 11);
}

TEST(CharRef, Forms) {
    struct Row {
        char32_t code;
        std::string_view ascii;
        std::string_view latin1;
    };
    const Row rows[] = {
        {U'a', "a", "a"},         {U'\t', "\t", "\t"},    {U'\n', "\n", "\n"},
        {0x1B, "?", "?"},         {0x07, "?", "?"},       {0x7F, "?", "?"},
        {0x9B, "?", "?"},         {0x85, "?", "?"},       {0xA0, " ", "\xa0"},
        {0xE9, "e", "\xe9"},      {0xA9, "(C)", "\xa9"},  {0xDF, "ss", "\xdf"},
        {0xAD, "", "\xad"},       {0x2014, "--", "--"},   {0x2013, "-", "-"},
        {0x201C, "\"", "\""},     {0x201D, "\"", "\""},   {0x2018, "'", "'"},
        {0x2019, "'", "'"},       {0x2026, "...", "..."}, {0x20AC, "EUR", "EUR"},
        {0x2122, "(TM)", "(TM)"}, {0x2192, "->", "->"},   {0x2264, "<=", "<="},
        {0x2022, "*", "*"},       {0x2212, "-", "-"},     {0x2003, " ", " "},
        {0x2714, "X", "X"},       {0x2717, "x", "x"},     {0x221E, "inf", "inf"},
        {0x200B, "", ""},         {0xFEFF, "", ""},       {0x0301, "", ""},
        {0x0160, "S", "S"},       {0x0142, "l", "l"},     {0x03B1, "a", "a"},
        {0xFF21, "A", "A"},       {0x2514, "+", "+"},     {0xFB01, "fi", "fi"},
        {0x4E00, "?", "?"},       {0x1F600, "?", "?"},    {0xFFFD, "?", "?"},
        {0x10FFFF, "?", "?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<unsigned long>(row.code));
        EXPECT_EQ(AsciiForm(row.code), row.ascii);
        char scratch;
        EXPECT_EQ(Latin1Form(row.code, scratch), row.latin1);
        // Starting with a letter shows that the form is appended and does not replace the text;
        // for an empty form such as that of 0x200B the string must stay "x".
        std::string out = "x";
        AppendLatin1(out, row.code);
        EXPECT_EQ(out, "x" + std::string(row.latin1));
    }
    // Every form is short, ASCII, and holds no control but the four white-space ones.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // The loop covers all 1,114,112 code points, surrogates and unassigned ones included, so
        // AsciiForm has to give an answer for whatever number it is handed.
        std::string_view form = AsciiForm(c);
        // Four is what "(TM)" needs. The assertions stop at the first bad character, as a mistake
        // in a range could otherwise report thousands.
        ASSERT_LE(form.size(), 4u) << static_cast<unsigned long>(c);
        for (char b : form) {
            unsigned char u = static_cast<unsigned char>(b);
            ASSERT_TRUE((u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r' || u == '\f')
                << static_cast<unsigned long>(c);
        }
    }
    EXPECT_EQ(Windows1252(0x93), char32_t(0x201C));
    // 0 stands for "no character here". The reader must not pass it on: for "#129;" the rows of
    // the first test expect the code 0x81 itself.
    EXPECT_EQ(Windows1252(0x81), char32_t(0));
    EXPECT_EQ(Windows1252(0x41), char32_t(0x41));
}

// The text is changed in place. Only the control bytes go, not the rest of an escape sequence:
// from ESC "[2J" the visible "[2J" remains, which a terminal shows as plain text once the ESC is
// gone.
TEST(CharRef, MakeTerminalSafe) {
    struct Row {
        std::string in;
        std::string out;
    };
    // Some literals are split because a hex escape takes in as many hex digits as follow: "\x07b"
    // would be the single character 0x7B. A C1 control encoded as two bytes, \xc2\x9b, is dropped,
    // while the lone byte \x9b is malformed UTF-8 and becomes U+FFFD. The final newline is added
    // only if something is left after cleaning, so "" and a lone ESC both end up empty.
    const Row rows[] = {
        {"a\x1b]0;owned\x07"
         "b",
         "a]0;ownedb\n"},
        {"\x1b[2J\x1b"
         "c",
         "[2Jc\n"},
        {"x\xc2\x9b"
         "31m\xc2\x9d"
         "y\xc2\x85",
         "x31my\n"},
        {"a\r\nb\n", "a\nb\n"},
        {"tab\there\fpage\n", "tab\there\fpage\n"},
        {"del\x7f\x01\x1f", "del\n"},
        {"no\xc2\xa0"
         "break soft\xc2\xadhyphen",
         "no break softhyphen\n"},
        {"caf\xc3\xa9 \xe6\xbc\xa2", "caf\xc3\xa9 \xe6\xbc\xa2\n"},
        // A stray byte of another charset, or a C1 control alone, is no character.
        {"caf\xe9 \x9b[2J", "caf\xef\xbf\xbd \xef\xbf\xbd[2J\n"},
        {"", ""},
        {"\x1b", ""},
    };
    for (const Row& row : rows) {
        std::string text = row.in;
        MakeTerminalSafe(text);
        EXPECT_EQ(text, row.out) << row.in;
    }
}

} // namespace
