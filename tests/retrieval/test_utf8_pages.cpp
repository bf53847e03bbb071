// Tests of the shipped convert rules that turn pages in every charset into UTF-8.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "retrieval/convert.h"

namespace {

std::string BinaryDir() {
    const char* dir = std::getenv("TALVIRA_BINARY_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/../build";
}

std::string SourceDir() {
    const char* dir = std::getenv("TALVIRA_SOURCE_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/..";
}

DocPtr Page(const std::string& bytes, const char* type) {
    DocPtr doc = BuildDocument(bytes, static_cast<int>(bytes.size()), type, true);
    doc->url = ParseURL("http://h/page");
    return doc;
}

class UTF8PagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rules_ = ReadConvertFiles((SourceDir() + "/data/convert").c_str());
        ASSERT_FALSE(rules_.empty());
    }
    DocPtr Convert(const std::string& bytes, const char* type, const std::string& helpers) {
        return ConvertDocument(Page(bytes, type), &rules_, nullptr, helpers.c_str());
    }
    DocPtr Convert(const std::string& bytes, const char* type) {
        return Convert(bytes, type, BinaryDir() + "/libexec");
    }
    ConverterList rules_;
};

// UTF-8 pages stay UTF-8, character for character; a byte-order mark goes, and each
// malformed sequence becomes U+FFFD. References and markup are left as they stand.
TEST_F(UTF8PagesTest, UTF8StaysUTF8) {
    struct Case {
        const char* name;
        const char* type;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"typographic punctuation", "text/html;charset=utf-8",
         "<p>\xe2\x80\x9c"
         "Caf\xc3\xa9\xe2\x80\x9d \xe2\x80\x94 it\xe2\x80\x99s "
         "\xe2\x80\x98ok\xe2\x80\x99\xe2\x80\xa6",
         "<p>\xe2\x80\x9c"
         "Caf\xc3\xa9\xe2\x80\x9d \xe2\x80\x94 it\xe2\x80\x99s "
         "\xe2\x80\x98ok\xe2\x80\x99\xe2\x80\xa6"},
        {"characters Latin-1 lacks", "text/html;charset=utf-8",
         "<p>\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac 5 \xf0\x9f\x98\x80!",
         "<p>\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac 5 \xf0\x9f\x98\x80!"},
        {"zero-width and wide blanks", "text/html;charset=utf-8",
         "<p>ab\xe2\x80\x8b"
         "cd\xe2\x80\x83"
         "ef\xc2\xa0gh",
         "<p>ab\xe2\x80\x8b"
         "cd\xe2\x80\x83"
         "ef\xc2\xa0gh"},
        {"byte-order mark and broken bytes", "text/html;charset=utf-8",
         "\xef\xbb\xbf<p>x\xff"
         "y\xc3z\xe2\x80",
         "<p>x\xef\xbf\xbdy\xef\xbf\xbdz\xef\xbf\xbd"},
        {"overlong and surrogate forms", "text/html;charset=utf-8", "<p>\xc0\xaf\xed\xa0\x80.",
         "<p>\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd."},
        // The HTTP client keeps the server's type with its blank; the page is judged by its bytes.
        {"charset with a blank", "text/html; charset=utf-8", "<p>na\xc3\xafve \xe2\x80\x93 ok",
         "<p>na\xc3\xafve \xe2\x80\x93 ok"},
        {"meta charset", "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>x &#8217; "
         "&#x201C;y&rdquo; \xe2\x80\xa6 &amp; &eacute; &#150;",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>x &#8217; "
         "&#x201C;y&rdquo; \xe2\x80\xa6 &amp; &eacute; &#150;"},
        {"quotes inside attribute values", "text/html;charset=utf-8",
         "<img alt=\"say \xe2\x80\x9chi\xe2\x80\x9d\" "
         "title='it\xe2\x80\x99s'>\xe2\x80\x9chi\xe2\x80\x9d "
         "<!-- don't --> \xe2\x80\x99",
         "<img alt=\"say \xe2\x80\x9chi\xe2\x80\x9d\" "
         "title='it\xe2\x80\x99s'>\xe2\x80\x9chi\xe2\x80\x9d <!-- don't --> \xe2\x80\x99"},
        // A script's "i < n" and apostrophe change nothing after them.
        {"script before text", "text/html;charset=utf-8",
         "<script>for (i = 0; i < n; i++) s = 'it';</script><p>it\xe2\x80\x99s &#8217; \xc3\xa9 "
         "<a title=\"\xe2\x80\x9cq\xe2\x80\x9d\">",
         "<script>for (i = 0; i < n; i++) s = 'it';</script><p>it\xe2\x80\x99s &#8217; \xc3\xa9 <a "
         "title=\"\xe2\x80\x9cq\xe2\x80\x9d\">"},
        {"references stay", "text/html;charset=utf-8",
         "<a title=\"&#8217;\">&#8217;&rsquo;&#x2019;</a>",
         "<a title=\"&#8217;\">&#8217;&rsquo;&#x2019;</a>"},
        {"Windows-1252", "text/html;charset=windows-1252", "<p>\x93q\x94 \x96 \x85 \x80 \xe9",
         "<p>\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x93 \xe2\x80\xa6 \xe2\x82\xac \xc3\xa9"},
        {"Windows-1252 holes and C1 controls in UTF-8", "text/html;charset=windows-1252",
         "<p>\x81\x8d\x9d.", "<p>\xc2\x81\xc2\x8d\xc2\x9d."},
        {"C1 controls in UTF-8", "text/html;charset=utf-8",
         "<p>\xc2\x9b"
         "2J\xc2\x85.",
         "<p>\xc2\x9b"
         "2J\xc2\x85."},
        // Plain text is shown as it stands.
        {"plain text", "text/plain;charset=utf-8",
         "a \xe2\x80\x9c"
         "b\xe2\x80\x9d <c> &amp; \xe2\x80\x94 \xe2\x82\xac",
         "<plaintext>a \xe2\x80\x9c"
         "b\xe2\x80\x9d <c> &amp; \xe2\x80\x94 \xe2\x82\xac"},
        {"plain text, the server's type with its blank", "text/plain; charset=UTF-8",
         "J\xc3\xb6rg \xe2\x80\x94 x\n", "<plaintext>J\xc3\xb6rg \xe2\x80\x94 x\n"},
        {"plain text without a charset, UTF-8 bytes", "text/plain", "Copyright J\xc3\xb6rg\n",
         "<plaintext>Copyright J\xc3\xb6rg\n"},
        {"plain text in Windows-1252 named with a blank", "text/plain; charset=windows-1252",
         "\x93q\x94", "<plaintext>\xe2\x80\x9cq\xe2\x80\x9d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPtr doc = Convert(c.in, c.type);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->pcontent_type, "text/html");
        EXPECT_EQ(doc->pdata, c.out);
        EXPECT_EQ(doc->data, c.in); // the received bytes are kept
    }
}

// ISO 8859-1 pages (read as Windows-1252) keep every character: each byte becomes
// its character in UTF-8.
TEST_F(UTF8PagesTest, Latin1PagesKeepEveryCharacter) {
    struct Case {
        const char* name;
        const char* type;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"undeclared ISO 8859-1", "text/html",
         "<p>\xabGr\xfc\xdf"
         "e\xbb \xe0 bient\xf4t",
         "<p>\xc2\xabGr\xc3\xbc\xc3\x9f"
         "e\xc2\xbb \xc3\xa0 bient\xc3\xb4t"},
        {"declared in the type, bytes that look like UTF-8", "text/html;charset=iso-8859-1",
         "<p>\xc3\xa9t\xc3\xa9 &#8217;", "<p>\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9 &#8217;"},
        {"declared by a meta tag", "text/html",
         "<meta charset=\"iso-8859-1\"><p>\xc3\xa9t\xc3\xa9 &#8217;",
         "<meta charset=\"iso-8859-1\"><p>\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9 &#8217;"},
        {"ASCII with references and no charset", "text/html", "<p>it&#8217;s plain",
         "<p>it&#8217;s plain"},
        {"declared in the type with a blank", "text/html; charset=ISO-8859-1",
         "<p>\xc3\xa9t\xc3\xa9", "<p>\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9"},
        {"unknown charset", "text/html", "<meta charset=\"x-unknown\"><p>\xc3\xa9\xf0",
         "<meta charset=\"x-unknown\"><p>\xc3\x83\xc2\xa9\xc3\xb0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPtr doc = Convert(c.in, c.type);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->pcontent_type, "text/html");
        EXPECT_EQ(doc->pdata, c.out);
        EXPECT_EQ(doc->charset, "windows-1252");
    }
    // Plain text in ISO 8859-1 is wrapped and decoded.
    DocPtr plain = Convert("caf\xe9", "text/plain");
    EXPECT_EQ(plain->pdata, "<plaintext>caf\xc3\xa9");
}

// Pages in other charsets are decoded, whether the reply's type or a <meta> names
// the charset, and come out in UTF-8 as UTF-8 pages do. A Latin-1 page is read as
// Windows-1252, so its bytes 0x80 to 0x9F are the characters of that charset.
TEST_F(UTF8PagesTest, OtherCharsetsAreDecoded) {
    struct Case {
        const char* name;
        const char* type;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Windows-1251 by type", "text/html;charset=windows-1251", "<p>\xcf\xf0\xe8 \x97",
         "<p>\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x80\x94"},
        {"KOI8-R by meta", "text/html", "<meta charset=\"koi8-r\"><p>\xc3\xa9\xf0",
         "<meta charset=\"koi8-r\"><p>\xd1\x86\xe2\x95\x98\xd0\x9f"},
        {"Shift_JIS by type with a blank", "text/html; charset=Shift_JIS", "<p>\x93\xfa\x96\x7b",
         "<p>\xe6\x97\xa5\xe6\x9c\xac"},
        {"EUC-KR by http-equiv", "text/html",
         "<meta http-equiv=content-type content=\"text/html; charset=euc-kr\"><p>\xc7\xd1",
         "<meta http-equiv=content-type content=\"text/html; charset=euc-kr\"><p>\xed\x95\x9c"},
        {"undeclared ISO 8859-1 with a Windows-1252 quote", "text/html", "<p>\x93q\x94 \xe0",
         "<p>\xe2\x80\x9cq\xe2\x80\x9d \xc3\xa0"},
        {"declared ISO 8859-1", "text/html;charset=iso-8859-1", "<p>\x85\xe9",
         "<p>\xe2\x80\xa6\xc3\xa9"},
        {"plain KOI8-R", "text/plain;charset=koi8-r", "\xf0\xd2\xc9 \x85",
         "<plaintext>\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x94\x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPtr doc = Convert(c.in, c.type);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->pcontent_type, "text/html");
        EXPECT_EQ(doc->pdata, c.out);
    }
}

// The shipped rules name the converter alone, and it then runs inside the
// browser: the page is converted whatever the program directory holds.
TEST_F(UTF8PagesTest, ShippedRulesConvertWithoutTheProgram) {
    DocPtr doc = Convert("<p>\xe2\x80\x9cq\xe2\x80\x9d", "text/html;charset=utf-8", "/nonexistent");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->pdata, "<p>\xe2\x80\x9cq\xe2\x80\x9d");
    // An empty page comes out as a line end, as the program prints it.
    EXPECT_EQ(Convert("", "text/html;charset=utf-8", "/nonexistent")->pdata, "\n");
}

// A command with more shell than the converter and a shipped fall-back goes to the
// shell. Without the program there, the fall-back shows the page unconverted, not
// an error page.
TEST_F(UTF8PagesTest, OtherCommandsRunInTheShell) {
    std::string page = "<p>\xe2\x80\x9cq\xe2\x80\x9d";
    struct Case {
        const char* command;
        std::string out;
    };
    const Case cases[] = {
        {"talvira-utf8 -c utf-8 %s 2>/dev/null || cat %s", page},
        {"talvira-utf8 -c utf-8 %s || cat %s; printf x", page + "x"},
        {"talvira-utf8 -c 'utf-8' %s || cat %s", page},
        {"talvira-utf8 -c utf-8 %s || printf fallback", "fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ConverterList rules{{"*", "text/html", "text/html", std::string(c.command), nullptr}};
        DocPtr doc = ConvertDocument(Page(page, "text/html"), &rules, nullptr, "/nonexistent");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->pdata, c.out);
    }
    // With the program present the shell runs it: the same bytes as in the browser.
    ConverterList rules{{"*", "text/html", "text/html",
                         std::string("talvira-utf8 -c utf-8 %s 2>/dev/null || cat %s"), nullptr}};
    DocPtr doc = ConvertDocument(Page(page, "text/html"), &rules, nullptr,
                                 (BinaryDir() + "/libexec").c_str());
    EXPECT_EQ(doc->pdata, "<p>\xe2\x80\x9cq\xe2\x80\x9d");
}

} // namespace
