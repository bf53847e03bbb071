// Tests of the cookie jar: dates, Set-Cookie parsing, matching, the rules for
// Secure, Path, Domain, expiry and third parties as case tables, limits, the
// cookie file and the request line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "retrieval/cookies.h"
#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

// 2025-01-01 00:00:00 UTC.
constexpr std::int64_t kNow = 1735689600;

// gtest's ASSERT macros return void and can't be used in a function that returns a value, so a bad
// URL is recorded with EXPECT and the caller goes on with an empty CookieTarget instead of
// dereferencing an empty optional.
CookieTarget Target(const char* url_text) {
    URLPtr url = ParseURL(url_text);
    EXPECT_TRUE(url);
    auto target = url ? CookieTargetOf(*url) : std::nullopt;
    EXPECT_TRUE(target) << url_text;
    return target.value_or(CookieTarget{});
}

// A small list in the publicsuffix.org format.
const PublicSuffixList& TestSuffixes() {
    // Built on the first call and kept until the program ends, so it outlives the jars that the
    // tests make on their stack. The rules cover each kind: plain names, a two-label suffix, a
    // wildcard and an exception to that wildcard.
    static const PublicSuffixList list = [] {
        PublicSuffixList l;
        l.Load("// test list\ncom\nuk\nco.uk\n*.ck\n!www.ck\ntest\n");
        return l;
    }();
    return list;
}

// Fixes the clock at kNow unless a test passes a later time, so that expiry and last-use order
// depend on the numbers in the test and not on the real date.
std::string Header(CookieJar& jar, const char* url, bool cross_site = false,
                   std::int64_t now = kNow) {
    return jar.CookieHeader(Target(url), cross_site, now);
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal. On failure path_ stays empty, and remove_all of an empty
        // path removes nothing.
        char templ[] = "/tmp/talvira-cookies-XXXXXX";
        path_ = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing. remove_all does not follow
        // symbolic links, so a link that a test made here is removed as a link.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, so a missing file looks the same as an empty
// one. Binary mode keeps the bytes as they are on disk, tabs and newlines included.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are in
    // the file before the next line reads it. An existing file is truncated, and a NUL byte inside
    // text is written like any other.
    std::ofstream(path, std::ios::binary) << text;
}

// The result is an optional because 0 is a valid time: 1 Jan 1970 has to come back as 0 and not as
// a failure. Impossible dates are refused and not rolled over, so 29 Feb 2021 does not turn into 1
// March. Two-digit years go both ways: 94 is read as 1994 and 25 as 2025.
TEST(CookieDate, TheThreeFormsAndTheirVariants) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  // RFC 1123
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777}, // RFC 850
        {"Sun Nov  6 08:49:37 1994", 784111777},       // asctime
        {"Wed, 01 Jan 2025 00:00:00 GMT", kNow},
        {"01 Jan 2025 00:00:00", kNow},       // no weekday, no zone
        {"Wed, 1-Jan-25 00:00:00 GMT", kNow}, // two-digit year below 70
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
        {"Sun, 29 Feb 2021 12:00:00 GMT", std::nullopt}, // no such day
        {"Wed, 32 Jan 2025 00:00:00 GMT", std::nullopt},
        {"Wed, 01 Foo 2025 00:00:00 GMT", std::nullopt},
        {"Wed, 01 Jan 2025 24:00:00 GMT", std::nullopt},
        {"Wed, 01 Jan 2025 GMT", std::nullopt},          // no time
        {"Mon, 01 Jan 1600 00:00:00 GMT", std::nullopt}, // before 1601
        {"", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCookieDate(c.text), c.expected) << c.text;
}

TEST(SetCookieParser, AttributesAsRFC6265ReadsThem) {
    // One line with an attribute of each kind. Blanks around the name and value go but the one
    // inside "a b" stays; the domain loses its leading dot and its capitals; "lax" comes back as
    // "Lax"; the unknown Foo is passed over without failing the line.
    auto c = ParseSetCookie(" sid = a b ; Path=/x; Domain=.Example.COM; Secure; HttpOnly; "
                            "SameSite=lax; Max-Age=60; Expires=Wed, 01 Jan 2025 00:00:00 GMT; Foo");
    // Must be ASSERT: the lines below dereference c, which is undefined when the optional is
    // empty.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "sid");
    EXPECT_EQ(c->value, "a b");
    EXPECT_EQ(c->path, "/x");
    EXPECT_EQ(c->domain, "example.com");
    EXPECT_TRUE(c->secure);
    EXPECT_TRUE(c->http_only);
    EXPECT_EQ(c->same_site, "Lax");
    EXPECT_EQ(c->max_age, 60);
    EXPECT_EQ(c->expires, kNow);

    // Only the first "=" separates name and value, so "a=b=c" gives the value "b=c", and quotes
    // are kept as part of the value. An empty value is accepted but an empty name is not, even
    // with blanks before the "=".
    struct Case {
        const char* line;
        bool parsed;
        const char* name;
        const char* value;
    } cases[] = {
        {"a=b", true, "a", "b"},
        {"a=", true, "a", ""},
        {"a=b=c; Path=/", true, "a", "b=c"},
        {"a=\"quoted\"", true, "a", "\"quoted\""},
        {"novalue", false, "", ""},
        {"=b", false, "", ""},
        {"  =b", false, "", ""},
        {"a=b\x01", false, "", ""}, // control byte
        {"a=b\x7f", false, "", ""},
        {"a=b\tc", true, "a", "b\tc"}, // a tab is allowed (the jar keeps no such cookie)
    };
    for (const Case& k : cases) {
        auto parsed = ParseSetCookie(k.line);
        ASSERT_EQ(parsed.has_value(), k.parsed) << k.line;
        // name and value of a refused line are placeholders in the table, and there is no parsed
        // cookie to compare them with.
        if (!parsed) continue;
        EXPECT_EQ(parsed->name, k.name);
        EXPECT_EQ(parsed->value, k.value);
    }
    std::string with_nul = "a=b";
    // The NUL is appended on its own because a C string literal would end there when turned into a
    // std::string. The whole line has to be refused: reading just the part before the NUL would
    // give a valid "a=b".
    with_nul += '\0';
    with_nul += "; Domain=evil.com";
    EXPECT_FALSE(ParseSetCookie(with_nul));
    EXPECT_FALSE(ParseSetCookie("a=" + std::string(kMaxCookieBytes, 'x')));
    // With "a=" in front this line is exactly kMaxCookieBytes long and still accepted; the one
    // above is two bytes longer and refused.
    EXPECT_TRUE(ParseSetCookie("a=" + std::string(kMaxCookieBytes - 2, 'x')));

    // The last Path wins, and one that does not begin with "/" means the default path.
    EXPECT_EQ(ParseSetCookie("a=b; Path=/one; Path=two")->path, std::nullopt);
    EXPECT_EQ(ParseSetCookie("a=b; Path=two; Path=/one")->path, "/one");
    // An empty Domain counts as no Domain at all, which leaves a host-only cookie.
    EXPECT_EQ(ParseSetCookie("a=b; Domain=")->domain, std::nullopt);
    // The parser hands a negative age on unchanged. It is the jar that takes it as a deletion, as
    // the expiry cases further down show.
    EXPECT_EQ(ParseSetCookie("a=b; Max-Age=-5")->max_age, -5);
    // Trailing characters make the whole attribute void; it is not read as 5. The cookie itself
    // survives, here as a session cookie.
    EXPECT_EQ(ParseSetCookie("a=b; Max-Age=5x")->max_age, std::nullopt);
    // A number too large for 64 bits is held at 2^40 seconds and not dropped or wrapped. That
    // leaves ample room to add the current time without overflow.
    EXPECT_EQ(ParseSetCookie("a=b; Max-Age=99999999999999999999999")->max_age,
              std::int64_t{1} << 40);
    // An unreadable date drops the attribute and not the cookie, which then has no expiry of its
    // own.
    EXPECT_EQ(ParseSetCookie("a=b; Expires=garbage")->expires, std::nullopt);
    EXPECT_EQ(ParseSetCookie("a=b; SameSite=Bogus")->same_site, "");
}

TEST(CookieMatching, PathsAndDomains) {
    struct PathCase {
        const char* request;
        const char* cookie;
        bool match;
    } paths[] = {
        {"/", "/", true},
        {"/a", "/", true},
        {"/account", "/account", true},
        {"/account/x", "/account", true},
        {"/accountant", "/account", false},
        {"/account/", "/account/", true},
        {"/account/x", "/account/", true},
        {"/account", "/account/", false},
        {"/", "/account", false},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(PathMatch(c.request, c.cookie), c.match) << c.request << " " << c.cookie;

    // The default path is all that stands before the last slash: "/a/b/c" gives "/a/b" and "/a/b/"
    // does too. When nothing is left, as for "/a", or the path does not begin with a slash, it is
    // "/".
    struct DefaultCase {
        const char* path;
        const char* expected;
    } defaults[] = {{"", "/"},   {"x", "/"},         {"/", "/"},
                    {"/a", "/"}, {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}};
    for (const DefaultCase& c : defaults)
        EXPECT_EQ(DefaultPath(c.path), c.expected) << c.path;

    struct DomainCase {
        const char* host;
        const char* domain;
        bool match;
    } domains[] = {
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com", "www.example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "0.0.1", false},
        {"10.0.0.1", "0.1", false},
    };
    for (const DomainCase& c : domains)
        EXPECT_EQ(DomainMatch(c.host, c.domain), c.match) << c.host << " " << c.domain;
}

TEST(PublicSuffixes, RulesWildcardsExceptionsAndTheFallback) {
    const PublicSuffixList& list = TestSuffixes();
    struct Case {
        const char* name;
        bool is_suffix;
        const char* site;
    } cases[] = {
        {"com", true, "com"},
        {"example.com", false, "example.com"},
        {"a.b.example.com", false, "example.com"},
        {"co.uk", true, "co.uk"},
        {"shop.co.uk", false, "shop.co.uk"},
        {"www.shop.co.uk", false, "shop.co.uk"},
        {"x.ck", true, "x.ck"}, // *.ck
        {"a.x.ck", false, "a.x.ck"},
        {"www.ck", false, "www.ck"}, // !www.ck
        {"a.www.ck", false, "www.ck"},
        {"localhost", true, "localhost"}, // one label: the implicit rule "*"
        {"127.0.0.1", false, "127.0.0.1"},
        {"WWW.Example.COM", false, "example.com"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.IsPublicSuffix(c.name), c.is_suffix) << c.name;
        EXPECT_EQ(list.Site(c.name), c.site) << c.name;
    }
    // With no list loaded the last label alone counts as the suffix. That still stops a cookie for
    // all of "com", but "co.uk" would no longer be known as a suffix. An address must not fall
    // under this rule, or its last number would be taken for a top-level name.
    PublicSuffixList none;
    EXPECT_FALSE(none.loaded());
    EXPECT_TRUE(none.IsPublicSuffix("com"));
    EXPECT_FALSE(none.IsPublicSuffix("example.com"));
    EXPECT_FALSE(none.IsPublicSuffix("10.1.2.3"));
    EXPECT_EQ(none.Site("www.example.com"), "example.com");
}

TEST(PublicSuffixes, DebiansList) {
    // The expectations below rest on the installed list, so a machine without it skips the test
    // and does not fail it.
    if (access("/usr/share/publicsuffix/public_suffix_list.dat", R_OK) != 0)
        GTEST_SKIP() << "the publicsuffix package is not installed";
    const PublicSuffixList& list = SystemPublicSuffixes();
    ASSERT_TRUE(list.loaded());
    EXPECT_TRUE(list.IsPublicSuffix("co.uk"));
    // This name stands in the list's section of private domains, so the check shows that those
    // rules are applied as well as the registry ones.
    EXPECT_TRUE(list.IsPublicSuffix("github.io"));
    EXPECT_FALSE(list.IsPublicSuffix("example.co.uk"));
    EXPECT_EQ(list.Site("a.b.example.co.uk"), "example.co.uk");
    EXPECT_EQ(list.Site("www.debian.org"), "debian.org");
}

// Each case: cookies set (URL, Set-Cookie), then the Cookie line expected for a URL.
struct JarCase {
    const char* what;
    // Applied in this order, which matters: later entries replace or delete earlier ones, and
    // cookies with paths of equal length are sent in the order they were made.
    std::vector<std::pair<const char*, const char*>> set;
    const char* url;
    // The value of the Cookie line without its name; an empty string means that nothing is sent.
    const char* expected;
};

void RunJarCases(const std::vector<JarCase>& cases) {
    for (const JarCase& c : cases) {
        // A fresh jar for each case, so that no cookie of one case can show up in the next.
        // Everything happens at kNow, which means that a deletion has to take effect without the
        // clock moving.
        CookieJar jar(TestSuffixes());
        for (const auto& [url, line] : c.set)
            jar.Set(Target(url), line, kNow);
        EXPECT_EQ(Header(jar, c.url), c.expected) << c.what;
    }
}

TEST(CookieJarRules, Secure) {
    RunJarCases({
        {"secure cookie over https",
         {{"https://shop.com/", "s=1; Secure"}},
         "https://shop.com/",
         "s=1"},
        {"never sent over http", {{"https://shop.com/", "s=1; Secure"}}, "http://shop.com/", ""},
        {"not set over http", {{"http://shop.com/", "s=1; Secure"}}, "https://shop.com/", ""},
        {"plain cookie goes both ways", {{"http://shop.com/", "p=1"}}, "https://shop.com/", "p=1"},
        {"http cannot overwrite a secure one",
         {{"https://shop.com/", "s=good; Secure"}, {"http://shop.com/", "s=evil"}},
         "https://shop.com/",
         "s=good"},
        {"nor shadow it from a parent domain",
         {{"https://www.shop.com/", "s=good; Secure"},
          {"http://www.shop.com/", "s=evil; Domain=shop.com"}},
         "https://www.shop.com/",
         "s=good"},
        {"https may replace it",
         {{"https://shop.com/", "s=old; Secure"}, {"https://shop.com/", "s=new; Secure"}},
         "https://shop.com/",
         "s=new"},
        {"__Secure- needs Secure",
         {{"https://shop.com/", "__Secure-a=1"}},
         "https://shop.com/",
         ""},
        {"__Host- needs host-only and /",
         {{"https://shop.com/", "__Host-a=1; Secure; Path=/x"}},
         "https://shop.com/x",
         ""},
        {"__Host- as it should be",
         {{"https://shop.com/", "__Host-a=1; Secure; Path=/"}},
         "https://shop.com/x",
         "__Host-a=1"},
    });
}

// Longer paths go first, whatever the order of setting: a, b and c are set with "/", "/x/y" and
// "/x" and sent as b, c, a. The path is part of a cookie's identity, so two cookies named n with
// different paths live side by side. In "/shop/cart?x=/y/z" the slashes of the query do not count,
// and the default path is "/shop".
TEST(CookieJarRules, Path) {
    RunJarCases({
        {"explicit path",
         {{"http://a.com/", "p=1; Path=/account"}},
         "http://a.com/account/settings",
         "p=1"},
        {"prefix of a name is no match",
         {{"http://a.com/", "p=1; Path=/account"}},
         "http://a.com/accountant",
         ""},
        {"not above it", {{"http://a.com/", "p=1; Path=/account"}}, "http://a.com/", ""},
        {"default path of /shop/cart/view",
         {{"http://a.com/shop/cart/view", "p=1"}},
         "http://a.com/shop/cart/x",
         "p=1"},
        {"default path is not wider",
         {{"http://a.com/shop/cart/view", "p=1"}},
         "http://a.com/shop/other",
         ""},
        {"query is not part of the path",
         {{"http://a.com/shop/cart?x=/y/z", "p=1"}},
         "http://a.com/shop/",
         "p=1"},
        {"longer path first",
         {{"http://a.com/", "a=root; Path=/"},
          {"http://a.com/", "b=deep; Path=/x/y"},
          {"http://a.com/", "c=mid; Path=/x"}},
         "http://a.com/x/y/z",
         "b=deep; c=mid; a=root"},
        {"same name, different paths: both",
         {{"http://a.com/", "n=1; Path=/"}, {"http://a.com/", "n=2; Path=/x"}},
         "http://a.com/x",
         "n=2; n=1"},
    });
}

// Without a Domain attribute the cookie goes back to the very host that set it, not even to its
// subdomains. With one, the host must lie within that domain, and the domain must not be a public
// suffix. The exception is a host that is itself the suffix: "co.uk" may set a cookie for "co.uk",
// but it is kept as host-only and does not reach "x.co.uk".
TEST(CookieJarRules, Domain) {
    RunJarCases({
        {"host-only stays with its host",
         {{"http://www.shop.com/", "h=1"}},
         "http://sub.www.shop.com/",
         ""},
        {"host-only to its host", {{"http://www.shop.com/", "h=1"}}, "http://www.shop.com/", "h=1"},
        {"Domain reaches the parent",
         {{"http://www.shop.com/", "d=1; Domain=shop.com"}},
         "http://shop.com/",
         "d=1"},
        {"and the siblings",
         {{"http://www.shop.com/", "d=1; Domain=.shop.com"}},
         "http://pay.shop.com/",
         "d=1"},
        {"not a look-alike",
         {{"http://www.shop.com/", "d=1; Domain=shop.com"}},
         "http://evilshop.com/",
         ""},
        {"not another site",
         {{"http://www.shop.com/", "d=1; Domain=other.com"}},
         "http://other.com/",
         ""},
        {"not a child of the host",
         {{"http://shop.com/", "d=1; Domain=www.shop.com"}},
         "http://www.shop.com/",
         ""},
        {"not a top-level name",
         {{"http://www.shop.com/", "d=1; Domain=com"}},
         "http://other.com/",
         ""},
        {"not a public suffix",
         {{"http://www.shop.co.uk/", "d=1; Domain=co.uk"}},
         "http://bank.co.uk/",
         ""},
        {"a suffix naming the host itself stays host-only",
         {{"http://co.uk/", "d=1; Domain=co.uk"}},
         "http://co.uk/",
         "d=1"},
        {"... and goes no further",
         {{"http://co.uk/", "d=1; Domain=co.uk"}},
         "http://x.co.uk/",
         ""},
        {"wildcard suffix", {{"http://a.x.ck/", "d=1; Domain=x.ck"}}, "http://b.x.ck/", ""},
        {"exception of a wildcard",
         {{"http://a.www.ck/", "d=1; Domain=www.ck"}},
         "http://b.www.ck/",
         "d=1"},
        {"IP address host-only", {{"http://127.0.0.1/", "i=1"}}, "http://127.0.0.1/", "i=1"},
        {"Domain of the same IP address",
         {{"http://127.0.0.1/", "i=1; Domain=127.0.0.1"}},
         "http://127.0.0.1/",
         "i=1"},
        {"not for another IP address",
         {{"http://127.0.0.1/", "i=1; Domain=0.0.1"}},
         "http://10.0.0.1/",
         ""},
        {"no name for an IP host",
         {{"http://127.0.0.1/", "i=1; Domain=example.com"}},
         "http://example.com/",
         ""},
        {"a name is not an IP's cookie", {{"http://127.0.0.1/", "i=1"}}, "http://localhost/", ""},
        {"case does not matter",
         {{"http://WWW.Shop.COM/", "d=1; Domain=SHOP.com"}},
         "http://shop.com/",
         "d=1"},
    });
}

// A deletion is an ordinary Set with an expiry that has passed, and it hits the cookie with the
// same name, domain and path: one for "/" leaves the cookie at "/p" alone. Where both attributes
// are given, Max-Age decides in either direction. A tab separates the fields of the cookie file,
// so a cookie holding one is not kept, even though the parser accepts it in a value.
TEST(CookieJarRules, ExpiryAndDeletion) {
    RunJarCases({
        {"Max-Age=0 deletes",
         {{"http://a.com/", "x=1; Max-Age=3600"}, {"http://a.com/", "x=1; Max-Age=0"}},
         "http://a.com/",
         ""},
        {"a negative Max-Age deletes",
         {{"http://a.com/", "x=1"}, {"http://a.com/", "x=; Max-Age=-1"}},
         "http://a.com/",
         ""},
        {"deleting one leaves the others",
         {{"http://a.com/", "x=1"}, {"http://a.com/", "y=2"}, {"http://a.com/", "x=; Max-Age=0"}},
         "http://a.com/",
         "y=2"},
        {"deletion needs the same path",
         {{"http://a.com/", "x=1; Path=/p"}, {"http://a.com/", "x=; Max-Age=0; Path=/"}},
         "http://a.com/p",
         "x=1"},
        {"Expires in the past deletes",
         {{"http://a.com/", "x=1"},
          {"http://a.com/", "x=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
         "http://a.com/",
         ""},
        {"Max-Age wins over a past Expires",
         {{"http://a.com/", "x=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"}},
         "http://a.com/",
         "x=1"},
        {"Max-Age=0 wins over a future Expires",
         {{"http://a.com/", "x=1"},
          {"http://a.com/", "x=1; Max-Age=0; Expires=Fri, 31 Dec 9999 23:59:59 GMT"}},
         "http://a.com/",
         ""},
        {"a later value replaces",
         {{"http://a.com/", "x=1"}, {"http://a.com/", "x=2"}},
         "http://a.com/",
         "x=2"},
        {"a tab would break the file",
         {{"http://a.com/", "x=1\t2"}, {"http://a.com/", "y=1; Path=/a\tb"}},
         "http://a.com/a\tb",
         ""},
    });
    CookieJar jar(TestSuffixes());
    jar.Set(Target("http://a.com/"), "x=1; Max-Age=60", kNow);
    EXPECT_EQ(Header(jar, "http://a.com/", false, kNow + 59), "x=1");
    // The expiry second itself already counts as expired: set at kNow with Max-Age=60, the cookie
    // is sent at 59 seconds and gone at 60.
    EXPECT_EQ(Header(jar, "http://a.com/", false, kNow + 60), "");
}

TEST(CookieJarRules, LimitsDropTheLeastRecentlyUsed) {
    CookieJar jar(TestSuffixes());
    CookieTarget site = Target("http://a.com/");
    // Each cookie has a path of its own, so that a request touches one cookie and leaves the
    // last-use times of the others alone. "/p1" does not match "/p10", which keeps the numbers
    // apart.
    for (int i = 0; i < 50; ++i)
        jar.Set(site, "c" + std::to_string(i) + "=v; Path=/p" + std::to_string(i), kNow + i);
    // c0 is used now, so c1 is the least recently used when the 51st comes.
    EXPECT_EQ(Header(jar, "http://a.com/p0", false, kNow + 100), "c0=v");
    // Now 51 cookies compete for 50 places. c0 was set first but used at kNow + 100, so c1, last
    // touched at kNow + 1, has to go; c2 shows that just one was dropped.
    jar.Set(site, "new=1; Path=/new", kNow + 101);
    EXPECT_EQ(jar.List(kNow + 102).size(), 50u);
    EXPECT_EQ(Header(jar, "http://a.com/p1", false, kNow + 102), "");
    EXPECT_EQ(Header(jar, "http://a.com/p0", false, kNow + 102), "c0=v");
    EXPECT_EQ(Header(jar, "http://a.com/p2", false, kNow + 102), "c2=v");

    // 3,000 in all: 70 domains of 50 each leave 3,000, the oldest domains losing theirs.
    CookieJar big(TestSuffixes());
    // This sets 70 * 50 = 3500 cookies, each one second later than the one before, so the order of
    // dropping is fixed. The 500 that exceed the limit are those of the ten oldest domains, d0 to
    // d9; d69 is the newest and keeps its cookies.
    for (int d = 0; d < 70; ++d)
        for (int i = 0; i < 50; ++i)
            big.Set(Target(("http://d" + std::to_string(d) + ".com/").c_str()),
                    "c" + std::to_string(i) + "=v", kNow + d * 50 + i);
    EXPECT_EQ(big.List(kNow + 5000).size(), kMaxCookies);
    EXPECT_EQ(Header(big, "http://d0.com/", false, kNow + 5000), "");
    EXPECT_NE(Header(big, "http://d69.com/", false, kNow + 5000), "");

    // A thousand Set-Cookie lines of one reply keep 50; an endless one is ignored.
    CookieJar flood(TestSuffixes());
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back("f" + std::to_string(i) + "=1");
    // One mebibyte of value, put last: if it were merely subject to the limit of 50, the newest
    // line would be among the likeliest to stay.
    lines.push_back("huge=" + std::string(1 << 20, 'x'));
    flood.SetAll(site, lines, kNow);
    std::vector<Cookie> kept = flood.List(kNow);
    ASSERT_EQ(kept.size(), 50u);
    for (const Cookie& c : kept)
        EXPECT_NE(c.name, "huge");
}

TEST(CookieJarRules, ThirdPartyPolicy) {
    // The page is on shop.com; a picture comes from shop.com, cdn.shop.com or ads.net.
    struct Case {
        const char* policy;
        const char* allow;
        const char* deny;
        const char* picture;
        // True loads the URL as a picture within the page, false as a page in its own right, which
        // makes it first party whatever its site.
        bool inline_load;
        // One decision serves both directions: whether a cookie of the reply is stored and whether
        // a stored one is sent.
        bool allowed;
    } cases[] = {
        {"firstParty", "", "", "http://img.shop.com/p.gif", true, true},
        {"firstParty", "", "", "http://ads.net/p.gif", true, false},
        {"firstParty", "", "", "http://ads.net/", false, true}, // a page of its own
        {"all", "", "", "http://ads.net/p.gif", true, true},
        {"none", "", "", "http://shop.com/", false, false},
        {"none", "shop.com", "", "http://www.shop.com/", false, true},
        {"firstParty", "ads.net", "", "http://x.ads.net/p.gif", true, true},
        {"all", "", "ads.net", "http://ads.net/", false, false},
        {"all", "ads.net", "ads.net", "http://ads.net/", false, false}, // refusal wins
        {"all", "", "ads.net", "http://badads.net/", false, true},
    };
    // The scope gets a bare pointer to this page, so it has to outlive the scopes in the loop
    // below.
    URLPtr page = ParseURL("http://www.shop.com/index.html");
    for (const Case& c : cases) {
        CookieSettings settings;
        // Dereferenced without a check: a policy name in the table that ParseCookiePolicy does not
        // know would be undefined behaviour.
        settings.policy = *ParseCookiePolicy(c.policy);
        settings.allow = ParseDomainList(c.allow);
        settings.deny = ParseDomainList(c.deny);
        // Replaces the jar and the settings of the case before, so that the count below starts
        // from nothing.
        InstallCookieJar(std::make_unique<CookieJar>(TestSuffixes()), settings);
        URLPtr url = ParseURL(c.picture);
        std::string where = std::string(c.policy) + " " + c.picture;
        Document reply;
        reply.mime_fields.push_back({"Set-Cookie", std::string("t=1; Path=/"), false, false});
        {
            // The optional makes the scope conditional: left empty, the code below runs as a page
            // load. The enclosing braces end it before the stored cookies are counted.
            std::optional<InlineLoadScope> scope;
            if (c.inline_load) scope.emplace(page.get());
            EXPECT_EQ(DecideCookies(*CookieTargetOf(*url)).allowed, c.allowed) << where;
            TakeSetCookies(*url, reply);
            // A reply with Set-Cookie is marked as not cacheable even when the policy refuses the
            // cookie, so this is expected in every case.
            EXPECT_FALSE(reply.cacheable) << where;
        }
        // The reply carries one cookie, so the jar holds one or none.
        EXPECT_EQ(ActiveCookieJar()->List(kNow).size(), c.allowed ? 1u : 0u) << where;
        // Stored by a page load of its own, it goes only with loads that are allowed.
        ActiveCookieJar()->Set(*CookieTargetOf(*url), "t=1; Path=/", kNow);
        std::optional<InlineLoadScope> scope;
        if (c.inline_load) scope.emplace(page.get());
        // The cookie was put straight into the jar, past the policy, so an empty line here means
        // that sending was refused and not that there was nothing to send.
        EXPECT_EQ(CookieRequestLine(*url, true), c.allowed ? "Cookie: t=1\r\n" : "") << where;
        EXPECT_EQ(CookiesApply(*url), c.allowed && !c.inline_load)
            << where; // pictures use the cache
    }
    EXPECT_EQ(ParseCookiePolicy("FIRSTPARTY"), CookiePolicy::kFirstParty);
    EXPECT_EQ(ParseCookiePolicy("some"), std::nullopt);
    // Commas and blanks both separate names, and leading dots and capitals are dropped, which is
    // the form the parser gives to a cookie's Domain too.
    EXPECT_EQ(ParseDomainList(" .a.com,b.COM  c.org "),
              (std::vector<std::string>{"a.com", "b.com", "c.org"}));
    // The jar is shared by the whole program, so a test that installs one takes it out again; the
    // next test would otherwise send these cookies.
    InstallCookieJar(nullptr, {});
}

// The second argument says whether the request comes from another site. Strict and Lax cookies
// both stay behind then, while SameSite=None and a cookie without the attribute go along. All four
// have the same path, so they are sent in the order they were set.
TEST(CookieJarRules, SameSiteStaysOnItsSite) {
    CookieJar jar(TestSuffixes());
    CookieTarget ads = Target("https://ads.net/");
    jar.Set(ads, "strict=1; SameSite=Strict", kNow);
    jar.Set(ads, "lax=1; SameSite=Lax", kNow);
    jar.Set(ads, "none=1; SameSite=None; Secure", kNow);
    jar.Set(ads, "plain=1", kNow);
    EXPECT_EQ(jar.CookieHeader(ads, false, kNow), "strict=1; lax=1; none=1; plain=1");
    EXPECT_EQ(jar.CookieHeader(ads, true, kNow), "none=1; plain=1");
}

TEST(CookieRequest, TheCookieLineOnEveryRoute) {
    InstallCookieJar(std::make_unique<CookieJar>(TestSuffixes()), {});
    ActiveCookieJar()->Set(Target("http://h.com/"), "a=1", std::time(nullptr));
    ActiveCookieJar()->Set(Target("https://s.com/"), "b=2; Secure", std::time(nullptr));
    // Writes a request into one end of a socket pair and reads it back from the other, so no
    // server is needed. The request is small enough to wait in the socket's buffer until it is
    // read.
    auto sent = [](const char* url_text, int mode) {
        URLPtr url = ParseURL(url_text);
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        EXPECT_EQ(http_request(fds[1], *url, mode, false), 0);
        // Closing the writing end gives the reader its end of file; without it the read could wait
        // for more bytes for ever.
        close(fds[1]);
        auto bytes = ReadBuffer(fds[0], 0, 0);
        close(fds[0]);
        return bytes.value_or("");
    };
    // The whole request is compared, because the place of the Cookie line matters: it has to come
    // before the empty line that ends the headers. Direct and proxied requests differ in the
    // request line alone.
    EXPECT_EQ(sent("http://h.com/x", kHTTPDirect),
              "GET /x HTTP/1.0\r\nHost: h.com\r\nUser-Agent: Talvira/1.70p0\r\nAccept: */*\r\n"
              "Cookie: a=1\r\n\r\n");
    EXPECT_EQ(sent("http://h.com/x", kHTTPProxy),
              "GET http://h.com/x HTTP/1.0\r\nHost: h.com\r\nUser-Agent: Talvira/1.70p0\r\n"
              "Accept: */*\r\nCookie: a=1\r\n\r\n");
    // The request to the helper ends its lines with a bare newline, and the Cookie line is again
    // the last before the empty one.
    std::string external = sent("https://s.com/y", kHTTPExternal);
    EXPECT_NE(external.find("X-filename: /y\nCookie: b=2\n\n"), std::string::npos) << external;
    // The same host as above but over http: its one cookie is Secure, so the line is left out
    // altogether and not sent empty.
    EXPECT_EQ(sent("http://s.com/y", kHTTPDirect).find("Cookie"), std::string::npos);
    EXPECT_EQ(sent("http://other.com/", kHTTPDirect).find("Cookie"), std::string::npos);
    InstallCookieJar(nullptr, {});
    // With no jar installed a request still goes out, just without a Cookie line.
    EXPECT_EQ(sent("http://h.com/x", kHTTPDirect).find("Cookie"), std::string::npos);
}

TEST(CookieFile, RoundTripInTheFormatCurlReads) {
    TempDir dir;
    std::string file = dir.path() + "/jar";
    // The real time, since SetFile takes no time and a cookie dated from kNow with an hour to live
    // would long have expired.
    std::int64_t now = std::time(nullptr);
    {
        // This jar is gone before the file is read back, so what follows can come from the file
        // alone.
        CookieJar jar(TestSuffixes());
        jar.SetFile(file);
        jar.Set(Target("http://www.shop.com/cart/view"), "p=1; Max-Age=3600", now);
        jar.Set(Target("http://www.shop.com/"),
                "d=2; Domain=shop.com; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax", now);
        jar.Set(Target("https://www.shop.com/"),
                "s=3; Secure; Expires=Fri, 31 Dec 9999 23:59:59 GMT", now);
        jar.Set(Target("http://www.shop.com/"), "session=4", now);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Cookies can stand for a signed-in session, so nobody but the owner may read or write the
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = ReadFile(file);
    // The fields are domain, whether subdomains are included, path, Secure, expiry, name and
    // value, with tabs between them. The cookie was set from "/cart/view", so its default path
    // "/cart" is what gets written.
    EXPECT_NE(text.find("\nwww.shop.com\tFALSE\t/cart\tFALSE\t"), std::string::npos) << text;
    // HttpOnly has no field of its own and is written as a prefix of the domain. A cookie with
    // Domain has a leading dot and TRUE in the second field.
    EXPECT_NE(text.find("\n#HttpOnly_.shop.com\tTRUE\t/\tFALSE\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\nwww.shop.com\tFALSE\t/\tTRUE\t253402300799\ts\t3\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\tsession\t"), std::string::npos) << "a session cookie was written";
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    CookieJar again(TestSuffixes());
    again.SetFile(file);
    // p has the longest path and goes first; d and s both have "/" and keep the order in which
    // they were made, which therefore has to survive the file.
    EXPECT_EQ(again.CookieHeader(Target("https://www.shop.com/cart/x"), false, now),
              "p=1; d=2; s=3");
    std::vector<Cookie> list = again.List(now);
    ASSERT_EQ(list.size(), 3u);
    auto d = std::find_if(list.begin(), list.end(), [](const Cookie& c) { return c.name == "d"; });
    ASSERT_NE(d, list.end());
    EXPECT_TRUE(d->http_only);
    EXPECT_FALSE(d->host_only);
    // The seven fields have no place for SameSite, yet it comes back after reading; losing it
    // would let the cookie go along with requests from other sites.
    EXPECT_EQ(d->same_site, "Lax");
}

TEST(CookieFile, FilesOfOtherProgramsAndDamagedLines) {
    std::int64_t now = kNow;
    std::size_t bad = 0;
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "\n"
        ".example.com\tTRUE\t/\tFALSE\t1900000000\tdomain\tyes\n"
        "#HttpOnly_host.example.com\tFALSE\t/p\tTRUE\t1900000000\tho\tv\n"
        "example.org\tFALSE\t/\tFALSE\t0\tsession\ts\n"     // curl's session cookie
        "example.net\tFALSE\t/\tFALSE\t1900000000\tempty\n" // six fields: empty value
        "old.com\tFALSE\t/\tFALSE\t1000\texpired\tx\n"      // expired: dropped quietly
        "bad.com\tMAYBE\t/\tFALSE\t1900000000\tn\tv\n"      // damaged ...
        "bad.com\tFALSE\tnoslash\tFALSE\t1900000000\tn\tv\n"
        "bad.com\tFALSE\t/\tFALSE\tsoon\tn\tv\n"
        "bad.com\tFALSE\t/\tFALSE\t1900000000\t\tv\n"
        "bad com\tFALSE\t/\tFALSE\t1900000000\tn\tv\n"
        "just some words\n"
        "bad.com\tFALSE\t/\tFALSE\t1900000000\tn\tv\textra\n";
    // The length is given because the literal holds a NUL, where the constructor would otherwise
    // stop: 36 characters, the NUL, the x and the newline make 39.
    text += std::string("bad.com\tFALSE\t/\tFALSE\t1900000000\tn\tv\0x\n", 39);
    std::vector<Cookie> cookies = ParseCookieFile(text, now, &bad);
    // Seven damaged lines in the literal and the one with the NUL. Comments, the empty line and
    // the expired cookie are not counted, as nothing is wrong with them.
    EXPECT_EQ(bad, 8u);
    ASSERT_EQ(cookies.size(), 4u);
    EXPECT_EQ(cookies[0].domain, "example.com");
    // The leading dot is taken off the domain; that subdomains are included is kept in host_only
    // being false.
    EXPECT_FALSE(cookies[0].host_only);
    EXPECT_TRUE(cookies[1].http_only);
    EXPECT_TRUE(cookies[1].secure);
    // An expiry of 0 marks a session cookie here and not one that ran out in 1970.
    EXPECT_FALSE(cookies[2].persistent);
    EXPECT_EQ(cookies[3].value, "");

    // A damaged file is read for what is good in it and then written whole again.
    TempDir dir;
    std::string file = dir.path() + "/jar";
    WriteFile(file, text);
    CookieJar jar(TestSuffixes());
    jar.SetFile(file);
    EXPECT_NE(jar.file_problem().find("8 damaged lines"), std::string::npos) << jar.file_problem();
    EXPECT_EQ(jar.CookieHeader(Target("http://www.example.com/"), false, now), "domain=yes");
    jar.Set(Target("http://example.com/"), "new=1; Max-Age=60", std::time(nullptr));
    std::size_t bad_after = 99;
    // Setting one cookie rewrites the whole file. Of the four good entries the session one is not
    // written, so three are left, and the new one makes four again; the damaged lines are gone.
    EXPECT_EQ(ParseCookieFile(ReadFile(file), now, &bad_after).size(), 4u);
    EXPECT_EQ(bad_after, 0u);
}

TEST(CookieFile, UnsafeFilesAreNeitherReadNorWritten) {
    TempDir dir;
    std::string target = dir.path() + "/elsewhere";
    std::string good = ".a.com\tTRUE\t/\tFALSE\t1900000000\tn\tv\n";
    WriteFile(target, good);
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    {
        CookieJar jar(TestSuffixes());
        jar.SetFile(link);
        EXPECT_NE(jar.file_problem().find("symbolic link"), std::string::npos);
        // The target holds a valid cookie for a.com, so an empty answer shows that the link was
        // not followed for reading.
        EXPECT_EQ(jar.CookieHeader(Target("http://a.com/"), false, kNow), "");
        jar.Set(Target("http://b.com/"), "x=1; Max-Age=60", std::time(nullptr));
        EXPECT_EQ(Header(jar, "http://b.com/", false, std::time(nullptr)), "x=1"); // memory only
    }
    EXPECT_EQ(ReadFile(target), good);
    struct stat st;
    // lstat looks at the link itself. Renaming a new file onto this path would replace the link
    // and leave the target as it was, so comparing the target's contents alone would miss it.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A FIFO would block a plain open; it is refused at once.
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CookieJar pipe_jar(TestSuffixes());
    pipe_jar.SetFile(fifo);
    EXPECT_NE(pipe_jar.file_problem().find("not a regular file"), std::string::npos);

    // Another user's file, where this test may hand one over.
    if (geteuid() == 0) {
        // Only root can give a file away, hence the test of the user id above. Root could also
        // read the file whatever its mode, so the refusal has to come from comparing owners.
        std::string theirs = dir.path() + "/theirs";
        WriteFile(theirs, good);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        CookieJar jar(TestSuffixes());
        jar.SetFile(theirs);
        EXPECT_NE(jar.file_problem().find("another user"), std::string::npos);
        EXPECT_EQ(jar.CookieHeader(Target("http://a.com/"), false, kNow), "");
        jar.Set(Target("http://b.com/"), "x=1; Max-Age=60", std::time(nullptr));
        EXPECT_EQ(ReadFile(theirs), good);
    }
}

TEST(CookieFile, ChangesOfAnotherWindowAreSeen) {
    TempDir dir;
    std::string file = dir.path() + "/jar";
    std::int64_t now = std::time(nullptr);
    // Two jars on one file stand for two running windows. Each keeps its session cookies in memory
    // and shares the persistent ones through the file.
    CookieJar first(TestSuffixes()), second(TestSuffixes());
    first.SetFile(file);
    second.SetFile(file);
    first.Set(Target("http://a.com/"), "one=1; Max-Age=600", now);
    second.Set(Target("http://a.com/"), "session=2", now);
    // "one" was written by the other jar after this one had opened the file, so the jar has to
    // look at the file again before it answers.
    EXPECT_EQ(second.CookieHeader(Target("http://a.com/"), false, now), "one=1; session=2");
    second.Set(Target("http://a.com/"), "two=2; Max-Age=600", now);
    // The second jar's write kept "one", which it had not set itself, and left out its session
    // cookie. These steps may all fall within one second, so a file time in whole seconds would
    // not be enough to notice a change.
    EXPECT_EQ(first.CookieHeader(Target("http://a.com/"), false, now), "one=1; two=2");
    first.Set(Target("http://a.com/"), "one=; Max-Age=0", now);
    // The deletion by the first jar reaches the second, which must not bring "one" back from its
    // own memory.
    EXPECT_EQ(second.CookieHeader(Target("http://a.com/"), false, now), "session=2; two=2");
    // Removing the file removes its cookies; the session cookie stays.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(second.CookieHeader(Target("http://a.com/"), false, now), "session=2");
}

TEST(CookiePageTest, ListsBySiteAndDeletesWithTheToken) {
    InstallCookieJar(std::make_unique<CookieJar>(TestSuffixes()), {});
    std::int64_t now = std::time(nullptr);
    ActiveCookieJar()->Set(Target("http://www.shop.com/"), "cart=<3>; Max-Age=600", now);
    ActiveCookieJar()->Set(Target("http://pay.shop.com/"), "pay=1", now);
    ActiveCookieJar()->Set(Target("http://news.org/"), "lang=en; Secure", now); // refused: http
    ActiveCookieJar()->Set(Target("https://news.org/"), "lang=en; Secure", now);
    auto load = [](const std::string& text) {
        URLPtr url = ParseURL(text);
        EXPECT_TRUE(url);
        DocPtr doc = LoadDocument(*url, nullptr, nullptr, false);
        EXPECT_TRUE(doc && doc->data);
        return doc && doc->data ? *doc->data : std::string();
    };
    std::string page = load("about:cookies");
    EXPECT_NE(page.find("3 cookies of 2 sites"), std::string::npos) << page;
    EXPECT_NE(page.find("<h2>shop.com</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h2>news.org</h2>"), std::string::npos);
    // Values come from servers, so they are escaped; written as they are, a value could put markup
    // into the page that also carries the token.
    EXPECT_NE(page.find("cart</td><td>&lt;3&gt;"), std::string::npos);
    EXPECT_NE(page.find("Secure"), std::string::npos);
    // The page puts the token into its delete links, so a request that holds it was built from
    // this page and not guessed by another one.
    const std::string& token = CookiePageToken();
    EXPECT_NE(page.find("about:cookies?delete=shop.com&amp;token=" + token), std::string::npos);

    // A link without this window's token deletes nothing.
    page = load("about:cookies?delete=shop.com&token=guess");
    EXPECT_NE(page.find("nothing was deleted"), std::string::npos);
    EXPECT_EQ(ActiveCookieJar()->List(now).size(), 3u);
    page = load("about:cookies?delete=shop.com&token=" + token);
    EXPECT_NE(page.find("Deleted 2 cookies of shop.com"), std::string::npos) << page;
    EXPECT_EQ(page.find("<h2>shop.com</h2>"), std::string::npos);
    // Here the token is itself the value of the parameter, as there is no site to name.
    page = load("about:cookies?delete-all=" + token);
    EXPECT_NE(page.find("No cookies are stored"), std::string::npos);
    {
        // Never as a picture.
        InlineLoadScope scope(nullptr);
        URLPtr url = ParseURL("about:cookies");
        EXPECT_EQ(about(*url, nullptr), nullptr);
    }
    EXPECT_NE(load("about:nothing").find("no built-in page"), std::string::npos);
    InstallCookieJar(nullptr, {});
}

} // namespace
