// Tests of the HTML tokenizer, entity expansion and the attribute reader (no X needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTMLparse.h"

namespace {

// One line per token: text as "T:<text>", start marks "S<kind>:<tag>", end marks
// "E<kind>:<end_tag>".
std::string Dump(const MarkUp* list) {
    std::string out;
    // The list is walked through next, so a null list gives an empty string. A row for a document
    // without tokens would expect "".
    for (const MarkUp* m = list; m != nullptr; m = m->next) {
        // The separator goes before every token but the first. An empty out marks the first
        // reliably because each token writes at least its letter and a colon, even for empty text.
        // A '|' inside text is not escaped, so a table row holding one would be ambiguous.
        if (!out.empty()) out += '|';
        if (m->type == MARK_TEXT) {
            out += "T:";
            out += m->text;
        } else if (m->is_end) {
            // The kind is printed as its number, so the expected strings depend on the values of
            // the mark constants: B gives "S26:B" and its end mark "E26:/b", while an unknown name
            // such as bold gives -1. Changing those values means changing the tables. The slash is
            // part of end_tag, and the case of the source is kept.
            out += "E" + std::to_string(m->type) + ":" + m->end_tag;
        } else {
            out += "S" + std::to_string(m->type) + ":" + m->tag;
        }
    }
    return out;
}

// Parses a document from scratch and returns its tokens as one comparable string. Dump copies the
// text and tags into that string, so the list can be freed before returning and callers have
// nothing to release.
std::string Tokens(const char* html) {
    MarkUp* list = HTMLParse(nullptr, html);
    std::string out = Dump(list);
    FreeObjList(list);
    return out;
}

// Input and expected output. CleanWhiteSpace uses the same pair, with the cleaned text in tokens.
struct Case {
    const char* html;
    const char* tokens;
};

TEST(Tokenizer, TokenTable) {
    // UTF-8 bytes are written as hex escapes. Such an escape takes in every hex digit that
    // follows, so a literal must be split when the next character is one, as between "\xc2\xa9"
    // and "2000"; "\xc2\xa9right" needs no split because r is not a hex digit.
    const Case cases[] = {
        // marks and text
        {"<B>bold</b> text", "S26:B|T:bold|E26:/b|T: text"},
        {"a<br/>b", "T:a|S40:br/|T:b"},
        {"<HR size=2>", "S39:HR size=2"},
        {"<bold><h7>x", "S-1:bold|S-1:h7|T:x"},
        {"a < b <3 < b> c", "T:a < b <3 < b> c"},
        {"x</ b>y", "T:x</ b>y"},
        {"</a>", "E8:/a"},
        {"<a href=\"x y\">t</A>", "S8:a href=\"x y\"|T:t|E8:/A"},
        {"<img src=a&amp;b>", "S24:img src=a&b"},
        // comments and declarations
        {"<!-- a > b --> x", "T: x"},
        {"<!-- open > x", "T: x"},
        {"<!DOCTYPE html>y", "T:y"},
        {"a<!-- never closed", "T:a"},
        {"<!---->z", "T:z"},
        // unterminated marks end the parse
        {"a <img src=x", "T:a "},
        {"a<b>c<i", "T:a|S26:b|T:c"},
        // newline after pre / xmp / listing / plaintext start marks
        {"<pre>\nline</pre>", "S18:pre|T:line|E18:/pre"},
        {"<pre>\n\nline</pre>", "S18:pre|T:\nline|E18:/pre"},
        {"<p>\nx", "S9:p|T:\nx"},
        // literal blocks
        {"<xmp><b>x</b></xmp>", "S11:xmp|T:<b>x</b>|E11:/xmp"},
        {"<xmp>x</listing>y", "S11:xmp|T:x|E20:/listing|T:y"},
        {"<listing>\n&lt;a&gt;</LISTING>", "S20:listing|T:<a>|E20:/LISTING"},
        {"<xmp>a</xmpx>b</xmp>", "S11:xmp|T:a</xmpx>b|E11:/xmp"},
        {"<plaintext>&amp;<b>", "S19:plaintext|T:&amp;<b>"},
        {"<plaintext>\n</plaintext>x", "S19:plaintext|T:</plaintext>x"},
        // scripts, style sheets and templates: their content makes no tokens
        {"<script language=x>a<b>c</script>d", "S-1:script language=x|E-1:/script|T:d"},
        {"<SCRIPT type=t>a>b</Script >d", "S-1:SCRIPT type=t|E-1:/Script |T:d"},
        {"<script>a<b>c</script>d", "S-1:script|E-1:/script|T:d"},
        {"<script>if (i<n && a<b) s = '<b>';</script>after", "S-1:script|E-1:/script|T:after"},
        {"<script>a</scripty>b</ScRiPt>c", "S-1:script|E-1:/ScRiPt|T:c"},
        {"<script>a</script\tx>b", "S-1:script|E-1:/script\tx|T:b"},
        {"<script>a</script/>b", "S-1:script|E-1:/script/|T:b"},
        {"<script/>x</script>y", "S-1:script/|E-1:/script|T:y"},
        {"<script>x</script", "S-1:script"},
        {"<script src=x>never", "S-1:script src=x"},
        {"<script>a<!-- </script> -->b", "S-1:script|E-1:/script|T: -->b"},
        {"<style>p { color: red }</style>x", "S-1:style|E-1:/style|T:x"},
        {"<STYLE media=print>a&amp;b<i></style>x", "S-1:STYLE media=print|E-1:/style|T:x"},
        {"<template><p>t<template>u</template>v</template>w", "S-1:template|E-1:/template|T:w"},
        {"<noscript>shown</noscript>", "S-1:noscript|T:shown|E-1:/noscript"},
        {"<scripts>x</scripts><stylus>y", "S-1:scripts|T:x|E-1:/scripts|S-1:stylus|T:y"},
        // processing instructions and CDATA sections
        {"<?xml version=\"1.0\"?>\n<p>x", "T:\n|S9:p|T:x"},
        {"a <? b > c", "T:a |T: c"},
        {"a <?never", "T:a "},
        {"<![CDATA[a<b>&amp;]]>c", "T:a<b>&amp;|T:c"},
        {"<![CDATA[]]>c", "T:c"},
        {"<![CDATA[open", "T:open"},
        {"<!-->x", "T:x"},
        {"<!--->x", "T:x"},
        {"<!-- a -- b -->x", "T:x"},
        {"<!-- a --!>x", "T:x"},
        // entities in text
        {"&lt;b&gt;", "T:<b>"},
        {"&LT;", "T:<"},
        {"&Lt;", "T:&Lt;"},
        {"AT&T", "T:AT&T"},
        {"&#65;", "T:A"},
        {"&#0;", "T:&#0;"},
        {"&#;", "T:&#;"},
        {"&ampx;", "T:&x;"},
        {"&amp rest", "T:& rest"},
        {"&copy2000", "T:\xc2\xa9"
                      "2000"},
        {"&copyright", "T:\xc2\xa9right"},
        {"&hibar;&macr;", "T:\xc2\xaf\xc2\xaf"},
        {"&yuml;&nbsp;", "T:\xc3\xbf\xc2\xa0"},
        {"a & b", "T:a & b"},
        {"&&lt;", "T:&<"},
        // beyond ISO 8859-1: the character in UTF-8, never the low 8 bits
        {"&#256;&#321;&#8212;&#8230;&#x2014;",
         "T:\xc4\x80\xc5\x81\xe2\x80\x94\xe2\x80\xa6\xe2\x80\x94"},
        {"&rarr; &euro; &trade; &hellip; &mdash; &ldquo;q&rdquo; &lsquo;&apos;",
         "T:\xe2\x86\x92 \xe2\x82\xac \xe2\x84\xa2 \xe2\x80\xa6 \xe2\x80\x94 "
         "\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x98'"},
        {"&le;&ge;&ne;&bull;&nbsp;&notin;",
         "T:\xe2\x89\xa4\xe2\x89\xa5\xe2\x89\xa0\xe2\x80\xa2\xc2\xa0\xe2\x88\x89"},
        {"&#x3b1;&#128512;&alpha;", "T:\xce\xb1\xf0\x9f\x98\x80\xce\xb1"},
        {"&notin &not in", "T:\xc2\xacin \xc2\xac in"},
        {"&rarr &euro x", "T:&rarr &euro x"},
        {"&#x3C;b&#X3e; &#x3c", "T:<b> <"},
        // Controls stay controls (the dump removes them); 128 to 159 name Windows-1252's
        // characters, invalid values U+FFFD.
        {"&#27;&#7;&#155;&#150;&#129;", "T:\x1b\x07\xe2\x80\xba\xe2\x80\x93\xc2\x81"},
        {"&#1114111;&#1114112;&#99999999999999999999;x",
         "T:\xf4\x8f\xbf\xbf\xef\xbf\xbd\xef\xbf\xbdx"},
        {"&#xD800;&#xdfff;&#x10FFFF;", "T:\xef\xbf\xbd\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
        {"&#9;&#10;", "T:\t\n"},
        {"?x=1&lang=en&order=2", "T:?x=1&lang=en&order=2"},
        // references in marks
        {"<a href=\"?a=1&copy=2&amp;b=3&rarr;\">", "S8:a href=\"?a=1&copy=2&b=3\xe2\x86\x92\""},
        {"<img alt=\"say &quot;hi&quot;\">", "S24:img alt=\"say 'hi'\""},
        {"<img alt='it&apos;s' title=\"&ldquo;q&rdquo;\" x=&quot;>",
         "S24:img alt='it\"s' title=\"\xe2\x80\x9cq\xe2\x80\x9d\" x=\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.html), c.tokens) << "input: " << c.html;
}

// The input has the places where tokens differ from the source: a newline dropped after pre, an
// expanded reference and a literal block. A parser that edited its input in place would change the
// buffer here.
TEST(Tokenizer, TextIsOnlyRead) {
    const char original[] = "<pre>\n&amp;<b>x</b></pre><xmp>&lt;</xmp>";
    // sizeof counts the terminating NUL, so the copy is a whole C string and the comparison below
    // covers the terminator too.
    char buffer[sizeof original];
    std::memcpy(buffer, original, sizeof original);
    MarkUp* list = HTMLParse(nullptr, buffer);
    EXPECT_EQ(std::memcmp(buffer, original, sizeof original), 0);
    // the old list is freed by the next call (checked by the sanitizer build)
    list = HTMLParse(list, nullptr);
    // A null document makes no tokens, so the result is null and there is nothing left to free.
    EXPECT_EQ(list, nullptr);
}

// AddObj takes the head by address but the tail by value, so the caller must store the returned
// tail before the next call. A non-zero last argument keeps a text object that would otherwise be
// dropped for being empty.
TEST(Tokenizer, AddObjDropsEmptyTextUnlessKept) {
    MarkUp* head = nullptr;
    MarkUp* tail = nullptr;
    auto text = [](const char* s) {
        // calloc zeroes the fields not set here, so next is null and is_end is false, which Dump
        // relies on.
        MarkUp* m = static_cast<MarkUp*>(std::calloc(1, sizeof(MarkUp)));
        m->type = MARK_TEXT;
        m->text = s ? strdup(s) : nullptr;
        return m;
    };
    tail = AddObj(&head, tail, text(""), 0);
    EXPECT_EQ(head, nullptr);
    tail = AddObj(&head, tail, text(nullptr), 0);
    EXPECT_EQ(head, nullptr);
    // A null object is accepted too and leaves the list as it was, here still empty.
    tail = AddObj(&head, tail, nullptr, 0);
    EXPECT_EQ(tail, nullptr);
    tail = AddObj(&head, tail, text(""), 1);
    ASSERT_NE(head, nullptr);
    // The first object kept is both ends of the list.
    EXPECT_EQ(head, tail);
    tail = AddObj(&head, tail, text("x"), 0);
    // The kept empty text shows as a bare "T:", and the later text follows it, which proves the
    // order.
    EXPECT_EQ(Dump(head), "T:|T:x");
    FreeObjList(head);
}

// Case is ignored and the name ends at a space or slash, so "b align=x" is B and "br/" is BR. The
// whole name must match: "bold" is not taken for B, nor "h7" for a heading.
TEST(Tokenizer, MarkTypes) {
    const struct {
        const char* name;
        MarkKind kind;
    } cases[] = {
        {"B", MARK_B},
        {"b align=x", MARK_B},
        {"br/", MARK_BR},
        {"HR size=2", MARK_HR},
        {"bold", MARK_UNKNOWN},
        {"h7", MARK_UNKNOWN},
        {"h6", MARK_H6},
        {"address", MARK_ADDRESS},
        {"img src=x", MARK_IMG},
        {"i", MARK_I},
        {"TextArea", MARK_TEXTAREA},
        {"caption", MARK_CAPTION},
        {"table", MARK_TABLE},
        {"th", MARK_TH},
        {"tt", MARK_TT},
        {"", MARK_UNKNOWN},
        {"plaintext", MARK_PLAINTEXT},
        {"p", MARK_P},
        {"dd", MARK_DD},
        {"base href=x", MARK_BASE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMarkType(c.name), c.kind) << c.name;
    // Null means text, unlike the empty name above, which is an unknown mark.
    EXPECT_EQ(ParseMarkType(static_cast<const char*>(nullptr)), MARK_TEXT);
}

// The arguments are not interchangeable: the first may run on after an equals sign, as in
// "href=x", while the second is the bare name. A longer or shorter name does not match, and null
// on either side gives 0.
TEST(Tokenizer, CaselessEqual) {
    EXPECT_EQ(caseless_equal("HREF", "href"), 1);
    EXPECT_EQ(caseless_equal("href=x", "href"), 1);
    EXPECT_EQ(caseless_equal("hrefs", "href"), 0);
    EXPECT_EQ(caseless_equal("hre", "href"), 0);
    EXPECT_EQ(caseless_equal(static_cast<const char*>(nullptr), "a"), 0);
    EXPECT_EQ(caseless_equal("a", nullptr), 0);
}

// The tag is the inside of a mark, and one leading '+', '/' or '*' before its name is passed over.
// The first of two equal attributes wins. An attribute without a value gives "1" when another
// follows it but "" at the end of the tag; an unclosed quote also gives "".
TEST(Tokenizer, Attributes) {
    const struct {
        const char* tag;
        const char* mark;
        const char* attribute;
        const char* value; // nullptr: absent
    } cases[] = {
        {"a href='x y' name=n", "a", "HREF", "x y"},
        {"a href='x y' name=n", "a", "name", "n"},
        {"a href='x y' name=n", "a", "nam", nullptr},
        {"input checked type=x", "input", "checked", "1"},
        {"input type=x checked", "input", "checked", ""},
        {"input type=x checked", "input", "TYPE", "x"},
        {"a href=\"unclosed", "a", "href", ""},
        {"a href = x", "a", "href", "x"},
        {"a href=", "a", "href", ""},
        {"a HREF=First href=second", "a", "href", "First"},
        {"a title=\"it's\" href=y", "a", "href", "y"},
        {"+TD colspan=3", "td", "colspan", "3"},
        {"/td width=5", "td", "width", "5"},
        {"*TD align=center colspan=2", "td", "colspan", "2"},
        {"a", "a", "href", nullptr},
        {"", "anchor", "href", nullptr},
        {"a =x href=y", "a", "href", "y"},
    };
    for (const auto& c : cases) {
        char* v = ParseMarkTag(c.tag, c.mark, c.attribute);
        if (c.value == nullptr) {
            // Null means the attribute is absent, which callers can tell from a present one with
            // an empty value.
            EXPECT_EQ(v, nullptr) << c.tag << " / " << c.attribute;
        } else {
            ASSERT_NE(v, nullptr) << c.tag << " / " << c.attribute;
            EXPECT_STREQ(v, c.value) << c.tag << " / " << c.attribute;
        }
        // The returned string belongs to the caller. Freeing null does nothing, so both branches
        // can share this line.
        std::free(v);
    }
    EXPECT_EQ(ParseMarkTag(nullptr, "a", "href"), nullptr);
    EXPECT_EQ(ParseMarkTag("a href=x", nullptr, "href"), nullptr);
    EXPECT_EQ(ParseMarkTag("a href=x", "a", nullptr), nullptr);
}

TEST(Tokenizer, CleanWhiteSpace) {
    const Case cases[] = {
        {"  a \t\n b  ", "a b"}, {"", ""}, {" \n ", ""}, {"a", "a"}, {"a\r\nb\fc", "a b c"},
    };
    for (const Case& c : cases) {
        // The cleaning works in place, so it needs a writable copy of the literal.
        std::string s = c.html;
        clean_white_space(s.data());
        // Compared as a C string because s keeps its old size: "  a \t\n b  " has 10 characters,
        // and after cleaning the text ends at a NUL after the 3 of "a b".
        EXPECT_STREQ(s.c_str(), c.tokens) << c.html;
    }
}

TEST(Tokenizer, CaseFolding) {
    EXPECT_EQ(map_table[static_cast<unsigned char>('Q')], 'q');
    // A byte above ASCII maps to itself, although ISO 8859-1 has a capital letter at 0xC0.
    EXPECT_EQ(map_table[0xC0], 0xC0);
}

// The raw text of a script ends at its end mark wherever the document is cut: a
// script cut short runs to the end, and what follows a whole one is read.
TEST(Tokenizer, RawTextCutAnywhere) {
    // The script holds a '<' and a split "</scr", neither of which may end it. The only '+' of the
    // page is inside the script, so one in the tokens means that script text leaked out.
    const std::string page = "<p>a<script>if (x<y) s = '</scr' + 'ipt>';</script>b</p>";
    // Both ends are included: the empty document and the whole page.
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        std::string tokens = Tokens(page.substr(0, cut).c_str());
        SCOPED_TRACE(page.substr(0, cut));
        EXPECT_EQ(tokens.find("T:if"), std::string::npos);
        EXPECT_EQ(tokens.find('+'), std::string::npos);
        // "</script>" has 9 characters, so 10 past its start takes in the b after it. The mark
        // starts at 42, so from a cut of 52 on the b must appear as text.
        if (cut >= page.find("</script>") + 10) {
            EXPECT_NE(tokens.find("T:b"), std::string::npos);
        }
    }
}

// The escape is given without its '&'. The result is the code point, and end is left just past
// what was used: 3 for "lt;x", semicolon included. Failure gives 0 with end at the start, so
// nothing counts as consumed.
TEST(Tokenizer, ExpandEscapes) {
    struct Row {
        const char* escape;
        int value;
        std::size_t length;
    };
    const Row rows[] = {
        {"lt;x", '<', 3}, {"#8212;", 0x2014, 6}, {"#x1F600", 0x1F600, 7}, {"rarr;", 0x2192, 5},
        {"rarr", 0, 0},   {"#0;", 0, 0},         {"bogus;", 0, 0},
    };
    for (const Row& row : rows) {
        // Each call must set end, on failure too, because the length below is a subtraction from
        // it.
        const char* end = nullptr;
        EXPECT_EQ(ExpandEscapes(row.escape, &end), row.value) << row.escape;
        EXPECT_EQ(static_cast<std::size_t>(end - row.escape), row.length) << row.escape;
    }
}

} // namespace
