// Tests of the URL model: parsing, resolving, printing and percent-escaping.
#include <gtest/gtest.h>

#include <string>

#include "retrieval/url.h"

namespace {

// nullptr in the tables stands for an absent part.
void ExpectPart(const OptString& actual, const char* expected, const char* what) {
    if (expected) {
        // ASSERT leaves only this helper, not the calling test, but it keeps the next line from
        // reading a value that is not there.
        ASSERT_TRUE(actual) << what << " missing, wanted \"" << expected << "\"";
        EXPECT_EQ(*actual, expected) << what;
    } else {
        // The message is put together only when the check fails, that is, when there is a value to
        // print.
        EXPECT_FALSE(actual) << what << " should be absent, is \"" << *actual << "\"";
    }
}

TEST(ParseURL, SplitsTheParts) {
    struct Case {
        const char* text;
        const char* protocol;
        const char* hostname;
        // 0 stands for no port. Digits count up to the first other character: "12ab" gives 12,
        // "1:2" gives 1 and "abc" gives 0. A number too large for the field also gives 0.
        int port;
        // Never absent after parsing: a host without a path gets "/", and a text with neither host
        // nor path gets "".
        const char* filename;
        // Starts after the first "#" of the path, so "/a#b#c" gives "b#c". A "#" with nothing
        // behind it gives an empty anchor, not an absent one. A urn keeps its "#" in the filename.
        const char* anchor;
        // The host part is split at the first "@": "a@b@c" gives the user "a" and the host "b@c".
        const char* username;
        // Split off at the first ":", so "joe:se:cret" gives "se:cret". "joe@h" has no password,
        // while ":@h" has an empty user and an empty password.
        const char* password;
    } cases[] = {
        {"HTTP://Host:8080/a/b.html#sec", "HTTP", "Host", 8080, "/a/b.html", "sec", nullptr,
         nullptr},
        {"http://host", "http", "host", 0, "/", nullptr, nullptr, nullptr},
        {"http://host#x", "http", "host#x", 0, "/", nullptr, nullptr, nullptr},
        {"http://host?q=1", "http", "host?q=1", 0, "/", nullptr, nullptr, nullptr},
        {" http://a b/c\n", "http", "ab", 0, "/c", nullptr, nullptr, nullptr},
        {"\thttp://h/\r\f\vx y", "http", "h", 0, "/xy", nullptr, nullptr, nullptr},
        {"url:http://h/x", "http", "h", 0, "/x", nullptr, nullptr, nullptr},
        {"URL:http://h/x", "http", "h", 0, "/x", nullptr, nullptr, nullptr},
        {"URN:isbn:1", "urn", nullptr, 0, "isbn:1", nullptr, nullptr, nullptr},
        {"urn:x//y#z", "urn", nullptr, 0, "x//y#z", nullptr, nullptr, nullptr},
        {"ftp://joe:se:cret@ftp.x.org:81/pub", "ftp", "ftp.x.org", 81, "/pub", nullptr, "joe",
         "se:cret"},
        {"ftp://joe@h/", "ftp", "h", 0, "/", nullptr, "joe", nullptr},
        {"ftp://a@b@c/", "ftp", "b@c", 0, "/", nullptr, "a", nullptr},
        {"ftp://:@h/", "ftp", "h", 0, "/", nullptr, "", ""},
        {"http://h:abc/", "http", "h", 0, "/", nullptr, nullptr, nullptr},
        {"http://h:12ab/", "http", "h", 12, "/", nullptr, nullptr, nullptr},
        {"http://h:99999999999999999999/", "http", "h", 0, "/", nullptr, nullptr, nullptr},
        {"http://h:1:2/", "http", "h", 1, "/", nullptr, nullptr, nullptr},
        {"http:///x", "http", "", 0, "/x", nullptr, nullptr, nullptr},
        {"http://:80/", "http", "", 80, "/", nullptr, nullptr, nullptr},
        {"http://h/a#b#c", "http", "h", 0, "/a", "b#c", nullptr, nullptr},
        {"http://h/a?q=1#", "http", "h", 0, "/a?q=1", "", nullptr, nullptr},
        {"http:", "http", nullptr, 0, "", nullptr, nullptr, nullptr},
        {"#top", nullptr, nullptr, 0, "", "top", nullptr, nullptr},
        {"", nullptr, nullptr, 0, "", nullptr, nullptr, nullptr},
        {"d.html", nullptr, nullptr, 0, "d.html", nullptr, nullptr, nullptr},
        {"../d.html", nullptr, nullptr, 0, "../d.html", nullptr, nullptr, nullptr},
        {"//g/x", nullptr, "g", 0, "/x", nullptr, nullptr, nullptr},
        {"10.1.2.3:80/x", "10.1.2.3", nullptr, 0, "80/x", nullptr, nullptr, nullptr},
        {":x", "", nullptr, 0, "x", nullptr, nullptr, nullptr},
        {"mailto:me@h", "mailto", nullptr, 0, "me@h", nullptr, nullptr, nullptr},
        {"a+b-c.d:rest", "a+b-c.d", nullptr, 0, "rest", nullptr, nullptr, nullptr},
        {"no scheme/x:y", nullptr, nullptr, 0, "noscheme/x:y", nullptr, nullptr, nullptr},
        {"http:c", "http", nullptr, 0, "c", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URLPtr url = ParseURL(c.text);
        // Every text gives a record, even the empty one; there is no parse error to handle.
        ASSERT_TRUE(url);
        ExpectPart(url->protocol, c.protocol, "protocol");
        ExpectPart(url->hostname, c.hostname, "hostname");
        EXPECT_EQ(url->port, c.port);
        ExpectPart(url->filename, c.filename, "filename");
        ExpectPart(url->anchor, c.anchor, "anchor");
        ExpectPart(url->username, c.username, "username");
        ExpectPart(url->password, c.password, "password");
        // Only the protocol decides. ":x" counts as absolute through its empty protocol, while
        // "//g/x" does not, although it names a host.
        EXPECT_EQ(IsAbsoluteURL(*url), c.protocol != nullptr);
    }
}

TEST(MakeURL, PrintsTheRecord) {
    struct Case {
        const char* text;
        const char* with_anchor;
        const char* without_anchor;
    } cases[] = {
        {"HTTP://Host:8080/a/b.html#sec", "HTTP://Host:8080/a/b.html#sec",
         "HTTP://Host:8080/a/b.html"},
        {"http://host", "http://host/", "http://host/"},
        {"URN:isbn:1", "urn:isbn:1", "urn:isbn:1"},
        {"ftp://joe:pw@h:81/pub", "ftp://h:81/pub", "ftp://h:81/pub"},
        {"http://:80/x", "http::80/x", "http::80/x"},
        {"http:///x", "http:/x", "http:/x"},
        {"http://h/a#", "http://h/a#", "http://h/a"},
        {"#top", "file:/#top", "file:/"},
        {":x", "file:x", "file:x"},
        {"", "file:/", "file:/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URLPtr url = ParseURL(c.text);
        EXPECT_EQ(MakeURL(*url, true), c.with_anchor);
        EXPECT_EQ(MakeURL(*url, false), c.without_anchor);
    }
    // Fields set by hand: form and credential fields are never printed.
    URLPtr url = CreateURLParts();
    EXPECT_EQ(MakeURL(*url, true), "file:/");
    url->protocol = "urnlike";
    url->filename = "x";
    // Three letters are enough: a protocol that starts with "urn" is printed as just "urn".
    EXPECT_EQ(MakeURL(*url, true), "urn:x");
    url->protocol = "http";
    url->hostname = "h";
    url->method = "POST";
    url->username = "u";
    url->password = "p";
    url->attribute_names = {"n"};
    url->attribute_values = {"v"};
    url->attribute_count = 1;
    // No "/" is put between host and filename, so "h" and "x" run together. Whoever sets the
    // fields by hand must supply the slash.
    EXPECT_EQ(MakeURL(*url, true), "http://hx");
}

struct ResolveCase {
    const char* base;
    const char* url;
    const char* printed; // MakeURL with the anchor
    // Checked on the record itself, because the printed text does not show whether a missing host
    // is absent or empty; nullptr asks for absent.
    const char* hostname;
    const char* filename;
};

void CheckResolved(const ResolveCase& c) {
    // The trace names the pair in each failure; without it, a failure inside ExpectPart would not
    // tell which case it came from.
    SCOPED_TRACE(std::string(c.url) + " against " + c.base);
    URLPtr base = ParseURL(c.base);
    URLPtr url = ParseURL(c.url);
    // The relative URL comes first and the base second.
    URLPtr result = MakeURLParts(*url, *base);
    ASSERT_TRUE(result);
    EXPECT_EQ(MakeURL(*result, true), c.printed);
    ExpectPart(result->hostname, c.hostname, "hostname");
    ExpectPart(result->filename, c.filename, "filename");
}

TEST(MakeURLParts, ResolvesAgainstADocumentBase) {
    // The last segment of the base path is cut off, leaving "/a/b/", and leading "./" and "../"
    // are then worked off against that. "../d.html" gives "/a/d.html", and steps beyond the root
    // are dropped. Dots further in stay, as in "x/../y". "" and "#top" lead to the directory
    // "/a/b/", not to the document itself.
    const char* base = "http://h/a/b/c.html";
    ResolveCase cases[] = {
        {base, "d.html", "http://h/a/b/d.html", "h", "/a/b/d.html"},
        {base, "../d.html", "http://h/a/d.html", "h", "/a/d.html"},
        {base, "../../d.html", "http://h/d.html", "h", "/d.html"},
        {base, "../../../../d.html", "http://h/d.html", "h", "/d.html"},
        {base, "./", "http://h/a/b/", "h", "/a/b/"},
        {base, ".", "http://h/a/b/", "h", "/a/b/"},
        {base, "..", "http://h/a/", "h", "/a/"},
        {base, "../..", "http://h/", "h", "/"},
        {base, "./../d", "http://h/a/d", "h", "/a/d"},
        {base, ".././d", "http://h/a/d", "h", "/a/d"},
        {base, "x/../y", "http://h/a/b/x/../y", "h", "/a/b/x/../y"},
        {base, ".profile", "http://h/a/b/.profile", "h", "/a/b/.profile"},
        {base, "..x", "http://h/a/b/..x", "h", "/a/b/..x"},
        {base, "?q=1", "http://h/a/b/?q=1", "h", "/a/b/?q=1"},
        {base, "#top", "http://h/a/b/#top", "h", "/a/b/"},
        {base, "", "http://h/a/b/", "h", "/a/b/"},
        {base, "~joe/", "http://h/~joe/", "h", "/~joe/"},
        {base, "//g/x", "http://g/x", "g", "/x"},
        {base, "//g", "http://g/", "g", "/"},
        {base, "/x", "http://h/x", "h", "/x"},
        {base, "HTTP:d", "HTTP://h/a/b/d", "h", "/a/b/d"},
        {base, "ftp://f/p", "ftp://f/p", "f", "/p"},
        {"http://h:8080/a/b", "c", "http://h:8080/a/c", "h", "/a/c"},
        {"http://h/a/b", "http:c", "http://h/a/c", "h", "/a/c"},
        {"http://h/a/b", "ftp:c", "ftp:c", nullptr, "c"},
        {"http://h/a/b", "urn:x:y", "urn:x:y", nullptr, "x:y"},
        {"http://h", "d", "http://h/d", "h", "/d"},
        {"http://h", "../../d", "http://h/d", "h", "/d"},
        {"file:rel/path", "../x", "file:x", nullptr, "x"},
        {"file:rel/path", "x", "file:rel/x", nullptr, "rel/x"},
        {"file:name", "x", "file:x", nullptr, "x"},
        {"a/b", "../c", "file:../c", nullptr, "../c"},
        {"", "d.html", "file:d.html", nullptr, "d.html"},
    };
    for (const ResolveCase& c : cases)
        CheckResolved(c);
}

TEST(MakeURLParts, TakesNothingButProtocolHostAndPathFromTheBase) {
    // The base has each kind of field filled, so that anything wrongly taken over shows up in the
    // result.
    URLPtr base = ParseURL("http://user:pw@h:81/a/b#base-anchor");
    base->method = "POST";
    base->auth_type = "Basic";
    base->content_type = "text/plain";
    base->attribute_names = {"bn"};
    base->attribute_values = {"bv"};
    base->attribute_count = 1;
    // The parsed "c" is gone after this statement, so the result must hold its own strings and not
    // point into its inputs.
    URLPtr result = MakeURLParts(*ParseURL("c"), *base);
    // The port comes along with the host, and the path "/a/b" gives its directory "/a/".
    EXPECT_EQ(MakeURL(*result, true), "http://h:81/a/c");
    EXPECT_FALSE(result->anchor);
    EXPECT_FALSE(result->username);
    EXPECT_FALSE(result->password);
    EXPECT_FALSE(result->method);
    EXPECT_FALSE(result->auth_type);
    EXPECT_FALSE(result->content_type);
    EXPECT_EQ(result->attribute_count, 0);
    EXPECT_TRUE(result->attribute_names.empty());

    // The url's own fields do come along, and neither input changes.
    URLPtr url = ParseURL("//u:p@g/x#own");
    url->method = "GET";
    // Absent names and values are allowed. Name i belongs to value i, so the gaps must keep their
    // places in the copy.
    url->attribute_names = {"name", std::nullopt};
    url->attribute_values = {std::nullopt, "value"};
    url->attribute_count = 2;
    result = MakeURLParts(*url, *base);
    EXPECT_EQ(MakeURL(*result, true), "http://g/x#own");
    ExpectPart(result->username, "u", "username");
    ExpectPart(result->password, "p", "password");
    ExpectPart(result->method, "GET", "method");
    ASSERT_EQ(result->attribute_count, 2);
    ASSERT_EQ(result->attribute_names.size(), 2u);
    ASSERT_EQ(result->attribute_values.size(), 2u);
    ExpectPart(result->attribute_names[0], "name", "name 0");
    ExpectPart(result->attribute_names[1], nullptr, "name 1");
    ExpectPart(result->attribute_values[0], nullptr, "value 0");
    ExpectPart(result->attribute_values[1], "value", "value 1");
    EXPECT_EQ(MakeURL(*base, true), "http://h:81/a/b#base-anchor");
    // Still printed with "file", so the protocol found in the base went into the result and was
    // not written back into url.
    EXPECT_EQ(MakeURL(*url, true), "file://g/x#own");
}

TEST(MakeURLParts, RecordsWithoutFilenames) {
    URLPtr url = CreateURLParts();
    URLPtr base = CreateURLParts();
    // Neither record has a protocol or a path. The defaults are stored in the result's fields
    // here, not just added when it is printed.
    URLPtr result = MakeURLParts(*url, *base);
    ExpectPart(result->protocol, "file", "protocol");
    ExpectPart(result->filename, "/", "filename");

    // A base without a path keeps only what the relative path says.
    base->protocol = "http";
    base->hostname = "h";
    result = MakeURLParts(*ParseURL("../x"), *base);
    // "../" has nothing to climb and is dropped, leaving "x". Without a leading slash it is
    // printed right behind the host.
    EXPECT_EQ(MakeURL(*result, false), "http://hx");
    ExpectPart(result->filename, "x", "filename");

    // DupURLParts gives a missing path "/".
    URLPtr copy = DupURLParts(*base);
    // So a copy can differ from its source: the filename of base is still absent.
    ExpectPart(copy->filename, "/", "filename");
    ExpectPart(copy->hostname, "h", "hostname");
}

TEST(DupURLParts, CopiesEveryField) {
    URLPtr url = ParseURL("ftp://u:p@h:21/f#a");
    url->method = "POST";
    url->content_type = "text/plain";
    url->auth_type = "Basic";
    url->attribute_names = {"n1", "n2"};
    url->attribute_values = {"v1", std::nullopt};
    url->attribute_count = 2;
    URLPtr copy = DupURLParts(*url);
    ExpectPart(copy->protocol, "ftp", "protocol");
    ExpectPart(copy->hostname, "h", "hostname");
    EXPECT_EQ(copy->port, 21);
    ExpectPart(copy->filename, "/f", "filename");
    ExpectPart(copy->anchor, "a", "anchor");
    ExpectPart(copy->method, "POST", "method");
    ExpectPart(copy->content_type, "text/plain", "content_type");
    ExpectPart(copy->auth_type, "Basic", "auth_type");
    ExpectPart(copy->username, "u", "username");
    ExpectPart(copy->password, "p", "password");
    EXPECT_EQ(copy->attribute_count, 2);
    // Compares whole lists, including the absent second value.
    EXPECT_EQ(copy->attribute_names, url->attribute_names);
    EXPECT_EQ(copy->attribute_values, url->attribute_values);
    // The record is handed over by move and destroyed. The original must still be readable
    // afterwards, which shows that the two share no strings.
    DestroyURLParts(std::move(copy));
    ExpectPart(url->hostname, "h", "hostname of the original");

    // A count larger than the arrays never reads past them.
    url->attribute_count = 3;
    copy = DupURLParts(*url);
    // The copy's list is as long as the count: two names and a count of 3 give a third, absent
    // entry. The size is asserted first because the next line reads index 2.
    ASSERT_EQ(copy->attribute_names.size(), 3u);
    EXPECT_FALSE(copy->attribute_names[2]);
}

TEST(EscapeURL, FormAndPlainRules) {
    struct Case {
        // A std::string, not a char pointer, so that a case can hold a zero byte: "a\0b" is given
        // with its length 3.
        std::string text;
        // A blank becomes "+", so a real "+" has to become "%2B" to stay distinct from it.
        const char* form;
        // A blank becomes "%20" and "+" stays. Both forms escape "/", so a whole path passed in
        // would lose its separators: "c/d" gives "c%2Fd".
        const char* plain;
    } cases[] = {
        {"a b+c/d", "a+b%2Bc%2Fd", "a%20b+c%2Fd"},
        {"AZaz09$-_.!*'(),", "AZaz09$-_.!*'(),", "AZaz09$-_.!*'(),"},
        {"?&=%#:~;@", "%3F%26%3D%25%23%3A%7E%3B%40", "%3F%26%3D%25%23%3A%7E%3B%40"},
        {"\t\n\x7f\x80\xff", "%09%0A%7F%80%FF", "%09%0A%7F%80%FF"},
        {std::string("a\0b", 3), "a%00b", "a%00b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeURL(c.text, true), c.form);
        EXPECT_EQ(EscapeURL(c.text, false), c.plain);
        // Decoding ends at a zero byte, so "a\0b", escaped as "a%00b", comes back with length 1,
        // the position of that byte. Other texts must come back at full length. The form version
        // could not be checked this way, since decoding leaves "+" as it is.
        EXPECT_EQ(UnescapeURL(EscapeURL(c.text, false)).size(),
                  c.text.find('\0') == std::string::npos ? c.text.size() : c.text.find('\0'));
    }
}

TEST(UnescapeURL, DecodesEscapes) {
    struct Case {
        // "%%" stands for one "%" and is used up as a pair: "%%%41" reads as "%%" and "%41" and
        // gives "%A". In "%%%" the third "%" has nothing after it and stays, giving "%%".
        const char* text;
        // An escape takes two characters even when they are not both digits: "%4z!" gives the byte
        // 4, and "z" is gone. "%zz" has no digit, so its value is 0 and the text ends there.
        std::string decoded;
    } cases[] = {
        {"a%20b%%c+d", "a b%c+d"},
        {"%41%62%7e%7E", "Ab~~"},
        {"%4z!", "\x04!"}, // reading stops at the first non-digit
        {"ab%zzcd", "ab"}, // the byte 0 ends the text
        {"ab%00cd", "ab"},
        {"%FF%80", "\xff\x80"},
        {"%%%41", "%A"},
        {"%%%", "%%"},
        {"end%", "end%"}, // cut-off escapes at the end stay as written
        {"end%4", "end%4"},
        {"%", "%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnescapeURL(c.text), c.decoded);
    }
    // A view that ends inside an escape never reads the bytes behind it.
    const char buffer[] = "x%41";
    // The "1" behind the view really is in the buffer, so reading one byte too far would give "xA"
    // and fail here.
    EXPECT_EQ(UnescapeURL(std::string_view(buffer, 3)), "x%4");
}

} // namespace
