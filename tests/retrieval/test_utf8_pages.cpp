// Tests of the shipped convert rules that show UTF-8 and Windows-1252 pages in ISO 8859-1.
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

TEST_F(UTF8PagesTest, UTF8BecomesLatin1) {
    struct Case {
        const char* name;
        const char* type;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"typographic punctuation", "text/html;charset=utf-8",
         "<p>\xe2\x80\x9c" "Caf\xc3\xa9\xe2\x80\x9d \xe2\x80\x94 it\xe2\x80\x99s \xe2\x80\x98ok\xe2\x80\x99\xe2\x80\xa6",
         "<p>\"Caf\xe9\" - it's 'ok'..."},
        {"characters Latin-1 lacks", "text/html;charset=utf-8",
         "<p>\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac 5 \xf0\x9f\x98\x80!", "<p>?? ? 5 ?!"},
        {"zero-width and wide blanks", "text/html;charset=utf-8",
         "<p>ab\xe2\x80\x8b" "cd\xe2\x80\x83" "ef\xc2\xa0gh", "<p>abcd ef\xa0gh"},
        {"byte-order mark and broken bytes", "text/html;charset=utf-8",
         "\xef\xbb\xbf<p>x\xff" "y\xc3z\xe2\x80", "<p>x?y?z?"},
        {"overlong and surrogate forms", "text/html;charset=utf-8",
         "<p>\xc0\xaf\xed\xa0\x80.", "<p>?????."},
        // The HTTP client keeps the server's type with its blank; the page is judged by its bytes.
        {"charset with a blank", "text/html; charset=utf-8", "<p>na\xc3\xafve \xe2\x80\x93 ok",
         "<p>na\xefve - ok"},
        {"meta charset", "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>x &#8217; "
         "&#x201C;y&rdquo; &hellip; &#8212; &amp; &eacute; &#233; &#150;",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>x ' \"y\" "
         "... - &amp; &eacute; &#233; -"},
        {"quotes inside attribute values", "text/html;charset=utf-8",
         "<img alt=\"say \xe2\x80\x9chi\xe2\x80\x9d\" title='it\xe2\x80\x99s'>\xe2\x80\x9chi\xe2\x80\x9d "
         "<!-- don't --> \xe2\x80\x99",
         "<img alt=\"say 'hi'\" title='it\"s'>\"hi\" <!-- don't --> '"},
        {"references inside tags stay", "text/html;charset=utf-8",
         "<a title=\"&#8217;\">&#8217;</a>", "<a title=\"&#8217;\">'</a>"},
        {"Windows-1252", "text/html;charset=windows-1252", "<p>\x93q\x94 \x96 \x85 \x80 \xe9",
         "<p>\"q\" - ... ? \xe9"},
        {"plain text", "text/plain;charset=utf-8", "a \xe2\x80\x9c" "b\xe2\x80\x9d <c>",
         "<plaintext>a \"b\" <c>"},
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

TEST_F(UTF8PagesTest, Latin1PagesStayExactlyAsTheyAre) {
    struct Case {
        const char* name;
        const char* type;
        std::string in;
    };
    const Case cases[] = {
        {"undeclared ISO 8859-1", "text/html", "<p>\xabGr\xfc\xdf" "e\xbb \xe0 bient\xf4t \x93"},
        {"declared in the type, bytes that look like UTF-8", "text/html;charset=iso-8859-1",
         "<p>\xc3\xa9t\xc3\xa9 &#8217;"},
        {"declared by a meta tag", "text/html",
         "<meta charset=\"iso-8859-1\"><p>\xc3\xa9t\xc3\xa9 &#8217;"},
        {"ASCII with references and no charset", "text/html", "<p>it&#8217;s plain"},
        {"unknown charset", "text/html", "<meta charset=\"koi8-r\"><p>\xc3\xa9\xf0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPtr doc = Convert(c.in, c.type);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->pcontent_type, "text/html");
        EXPECT_EQ(doc->pdata, c.in);
    }
    // Plain text without a charset keeps the built-in rule.
    DocPtr plain = Convert("caf\xe9", "text/plain");
    EXPECT_EQ(plain->pdata, "<plaintext>caf\xe9");
}

// The shipped rules name the converter alone, and it then runs inside the
// browser: the page is converted whatever the program directory holds.
TEST_F(UTF8PagesTest, ShippedRulesConvertWithoutTheProgram) {
    DocPtr doc = Convert("<p>\xe2\x80\x9cq\xe2\x80\x9d", "text/html;charset=utf-8", "/nonexistent");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->pdata, "<p>\"q\"");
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
    EXPECT_EQ(doc->pdata, "<p>\"q\"");
}

} // namespace
