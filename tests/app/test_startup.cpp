// Tests of the start-up decisions: the first document, the catalogue settings and message
// formatting. GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <string>

#include "app/main.h"
#include "core/stringdb.h"

TEST(FirstDocument, ArgumentThenEnvironmentThenHomeURL) {
    char prog[] = "talvira", arg[] = "http://example.org/";
    char* with_arg[] = {prog, arg, nullptr};
    char* without[] = {prog, nullptr};
    EXPECT_STREQ(FirstDocumentText(2, with_arg, "env.html", "file:/home.html"), arg);
    EXPECT_STREQ(FirstDocumentText(1, without, "env.html", "file:/home.html"), "env.html");
    EXPECT_STREQ(FirstDocumentText(1, without, nullptr, "file:/home.html"), "file:/home.html");
    // An empty WWW_HOME is still set and wins over homeURL.
    EXPECT_STREQ(FirstDocumentText(1, without, "", "file:/home.html"), "");
}

TEST(FirstDocument, RelativeTextNamesAFileUnderTheCurrentDirectory) {
    const struct {
        const char* cwd;
        const char* text;
        const char* expected;
    } cases[] = {
        {"/home/u", "docs/a.html", "file://localhost/home/u/docs/a.html"},
        {"/home/u", "http://example.org/x?y#z", "http://example.org/x?y#z"},
        {"/", "a.html", "file://localhost/a.html"},
        {nullptr, "a.html", "file://localhost/a.html"},
    };
    for (const auto& c : cases) {
        std::string base_text = FirstDocumentBase(c.cwd);
        URLPtr base = ParseURL(base_text);
        ASSERT_TRUE(base) << base_text;
        URLPtr url = ResolveFirstDocument(c.text, *base);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(MakeURL(*url, true), c.expected) << c.text << " in " << (c.cwd ? c.cwd : "?");
    }
    URLPtr base = ParseURL(FirstDocumentBase("/home/u"));
    EXPECT_FALSE(ResolveFirstDocument(nullptr, *base));
}

// Proxy and e-mail settings go into the catalogue ahead of any language file;
// an empty setting is still a setting, an unset one is not.
TEST(ProxySettings, AddedToTheCatalogueUnlessUnset) {
    ResetStringDB();
    AddLanguage(nullptr);
    AddToStringDB("http_proxy", "http://from-language-file/");
    AppResources res{};
    res.httpProxy = const_cast<String>("http://proxy:3128/");
    res.ftpProxy = const_cast<String>("");
    res.noProxy = const_cast<String>("localhost,.example.org");
    res.email = const_cast<String>("me@example.org");
    AddProxySettings(res);
    EXPECT_STREQ(NGetFromStringDB("http_proxy"), "http://proxy:3128/");
    ASSERT_NE(NGetFromStringDB("ftp_proxy"), nullptr);
    EXPECT_STREQ(NGetFromStringDB("ftp_proxy"), "");
    EXPECT_STREQ(NGetFromStringDB("no_proxy"), "localhost,.example.org");
    EXPECT_STREQ(NGetFromStringDB("email"), "me@example.org");
    for (const char* key :
         {"gopher_proxy", "wais_proxy", "news_proxy", "nntp_proxy", "urn_proxy", "all_proxy"})
        EXPECT_EQ(NGetFromStringDB(key), nullptr) << key;
    ResetStringDB();
}

// Catalogue texts come from a user's language file: only one "%s" is ever
// filled in, and no other "%" sequence can read arguments that are not there.
TEST(FormatMessage, FillsOnlyTheFirstPercentS) {
    const struct {
        const char* templ;
        const char* arg;
        const char* expected;
    } cases[] = {
        {"<h1>X Warning</h1><pre>%s</pre>", "bad font", "<h1>X Warning</h1><pre>bad font</pre>"},
        {"no placeholder", "x", "no placeholder"},
        {"%s and %s", "a", "a and %s"},
        {"100%% of %s", "it", "100% of it"},
        {"%n%d%s%x", "arg", "%n%darg%x"},
        {"trailing %", "x", "trailing %"},
        {"%s", "%s%n", "%s%n"},
        {"", "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatMessage(c.templ, c.arg), c.expected) << c.templ;
}
