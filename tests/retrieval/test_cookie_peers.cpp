// Cookies against a real nginx over HTTP, through a proxy and over TLS through
// the HTTPS helper: the sign-in flow, a restart, the Secure, Path, Domain,
// deletion and third-party rules, and curl reading the same cookie file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "core/util.h"
#include "peer.h"
#include "retrieval/cookies.h"
#include "retrieval/document.h"

namespace {

std::string BinaryDir() {
    const char* dir = std::getenv("TALVIRA_BINARY_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/../build";
}

// The cookies of a Cookie line or of an "/echo" reply, in any order.
std::set<std::string> CookieSet(std::string text) {
    std::size_t open = text.find("cookie=[");
    if (open != std::string::npos) {
        text = text.substr(open + 8);
        text = text.substr(0, text.find(']'));
    }
    std::set<std::string> set;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::size_t start = item.find_first_not_of(' ');
        if (start != std::string::npos) set.insert(item.substr(start));
    }
    return set;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class CookiePeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nginx_ = std::make_unique<Peer>("nginx_cookies.sh");
        std::istringstream ports(nginx_->ReadFile("ports"));
        ports >> http_ >> https_;
        protocols_ = ReadProtocolFiles((BinaryDir() + "/data/protocol").c_str());
    }
    static void TearDownTestSuite() { nginx_.reset(); }

    void SetUp() override {
        ASSERT_NE(nginx_->port(), 0) << "nginx did not start";
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            unsetenv(name);
        setenv("TALVIRA_CA_FILE", (nginx_->run_dir() + "/pki/ca.pem").c_str(), 1);
        ResetStringDB();
        AddLanguage(nullptr);
        char templ[] = "/tmp/talvira-cookiehome-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        home_ = templ;
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.c_str(), 1);
        Restart(CookiePolicy::kFirstParty);
    }
    void TearDown() override {
        InstallCookieJar(nullptr, {});
        unsetenv("TALVIRA_CA_FILE");
        unsetenv("http_proxy");
        setenv("HOME", saved_home_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // A new jar on ~/.talvira_cookies, as a new start of the browser makes.
    void Restart(CookiePolicy policy) {
        CookieSettings settings;
        settings.policy = policy;
        auto jar = std::make_unique<CookieJar>(SystemPublicSuffixes());
        jar->SetFile(FixFilename("~/.talvira_cookies").value_or(""));
        InstallCookieJar(std::move(jar), settings);
    }
    std::string JarFile() const { return home_ + "/.talvira_cookies"; }

    static std::string Plain(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(http_) + path;
    }
    static std::string Secure(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(https_) + path;
    }
    // The text of a load of url; a picture of the page at page when it is given.
    static std::string Load(const std::string& text, const char* page = nullptr) {
        URLPtr url = ParseURL(text);
        EXPECT_TRUE(url) << text;
        if (!url) return {};
        URLPtr page_url = page ? ParseURL(page) : nullptr;
        std::optional<InlineLoadScope> scope;
        if (page) scope.emplace(page_url.get());
        DocPtr doc = LoadDocument(*url, &protocols_, nullptr, false);
        return doc && doc->data ? *doc->data : std::string("(nothing)");
    }
    static std::string Post(const std::string& text) {
        URLPtr url = ParseURL(text);
        url->method = "POST";
        url->attribute_names = {std::string("user")};
        url->attribute_values = {std::string("alice")};
        url->attribute_count = 1;
        DocPtr doc = LoadDocument(*url, &protocols_, nullptr, false);
        return doc && doc->data ? *doc->data : std::string("(nothing)");
    }

    static std::unique_ptr<Peer> nginx_;
    static int http_, https_;
    static ProtocolList protocols_;
    std::string home_, saved_home_;
};
std::unique_ptr<Peer> CookiePeers::nginx_;
int CookiePeers::http_, CookiePeers::https_;
ProtocolList CookiePeers::protocols_;

TEST_F(CookiePeers, SignInKeepsTheSessionAndARestartDropsIt) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        Restart(CookiePolicy::kFirstParty);
        ActiveCookieJar()->RemoveAll();
        auto at = [tls](const std::string& path) { return tls ? Secure(path) : Plain(path); };
        EXPECT_NE(Load(at("/account")).find("Please sign in"), std::string::npos);
        // The POST is answered by a 302 with the cookies; the account page that the
        // relocation loads already sees them.
        std::string account = Post(at("/signin"));
        EXPECT_NE(account.find("<h1>Signed in</h1>"), std::string::npos) << account;
        EXPECT_NE(account.find("Welcome back, alice."), std::string::npos) << account;
        EXPECT_NE(Load(at("/account")).find("Signed in"), std::string::npos);
        EXPECT_EQ(CookieSet(Load(at("/echo"))),
                  (std::set<std::string>{"session=s3cr3t", "remember=alice"}));

        // A new start reads the persistent cookie from the file; the session one is gone.
        Restart(CookiePolicy::kFirstParty);
        std::string later = Load(at("/account"));
        EXPECT_NE(later.find("Please sign in"), std::string::npos) << later;
        EXPECT_NE(later.find("Remembered: [alice]"), std::string::npos) << later;
    }
}

TEST_F(CookiePeers, SecureCookiesOnlyOverHTTPS) {
    // Both servers are 127.0.0.1: cookies do not tell ports apart, only Secure does.
    struct Case {
        const char* step;
        std::string url;
        std::set<std::string> expected; // what /echo then receives
        std::string echo;
    } cases[] = {
        {"set over https", Secure("/set/secure"), {"sec=1"}, Secure("/echo")},
        {"not sent over http", Plain("/echo"), {}, Plain("/echo")},
        {"http cannot overwrite it", Plain("/set/plain-sec"), {"sec=1"}, Secure("/echo")},
        {"nor add one beside it", Plain("/echo"), {}, Plain("/echo")},
    };
    for (const Case& c : cases) {
        Load(c.url);
        EXPECT_EQ(CookieSet(Load(c.echo)), c.expected) << c.step;
    }
    // A secure cookie set over http is refused outright.
    ActiveCookieJar()->RemoveAll();
    Load(Plain("/set/secure"));
    EXPECT_EQ(CookieSet(Load(Secure("/echo"))), std::set<std::string>{});
}

TEST_F(CookiePeers, PathAndDomainThroughAProxy) {
    Load(Plain("/set/path"));
    struct PathCase {
        const char* path;
        bool sent;
    } paths[] = {{"/e/in", true},
                 {"/e/in/deeper", true},
                 {"/e/inx", false},
                 {"/e/", false},
                 {"/echo", false}};
    for (const PathCase& c : paths)
        EXPECT_EQ(CookieSet(Load(Plain(c.path))).count("p=1"), c.sent ? 1u : 0u) << c.path;

    // Made-up host names reach nginx as a proxy: the request line names them.
    setenv("http_proxy", Plain("").c_str(), 1);
    Load("http://www.shop.test/set/domain");
    Load("http://www.shop.test/set/tld");   // a whole top-level name: refused
    Load("http://www.shop.test/set/other"); // another site: refused
    struct DomainCase {
        const char* host;
        std::set<std::string> expected;
    } domains[] = {
        {"www.shop.test", {"d=1"}}, {"shop.test", {"d=1"}}, {"pay.shop.test", {"d=1"}},
        {"evilshop.test", {}},      {"other.test", {}},     {"test", {}},
    };
    for (const DomainCase& c : domains)
        EXPECT_EQ(CookieSet(Load(std::string("http://") + c.host + "/echo")), c.expected) << c.host;
    // nginx saw the Cookie line on the proxied requests themselves.
    std::string log = nginx_->ReadFile("access.log");
    EXPECT_NE(log.find("pay.shop.test /echo cookie=[d=1]"), std::string::npos) << log;
    EXPECT_NE(log.find("evilshop.test /echo cookie=[-]"), std::string::npos) << log;
}

TEST_F(CookiePeers, MaxAgeZeroDeletesAndARestartKeepsOnlyPersistentCookies) {
    Load(Plain("/set/persist"));
    EXPECT_EQ(CookieSet(Load(Plain("/echo"))), (std::set<std::string>{"keep=1", "hk=2", "temp=1"}));
    Restart(CookiePolicy::kFirstParty);
    EXPECT_EQ(CookieSet(Load(Plain("/echo"))), (std::set<std::string>{"keep=1", "hk=2"}));
    Load(Plain("/set/delete"));
    EXPECT_EQ(CookieSet(Load(Plain("/echo"))), (std::set<std::string>{"hk=2"}));
    Restart(CookiePolicy::kFirstParty);
    EXPECT_EQ(CookieSet(Load(Plain("/echo"))), (std::set<std::string>{"hk=2"}));
}

TEST_F(CookiePeers, PicturesFromAnotherSite) {
    std::string page = Plain("/page.html");
    std::string other = "http://localhost:" + std::to_string(http_);
    struct Case {
        CookiePolicy policy;
        bool same_site_kept;  // the picture from the page's own server sets its cookie
        bool other_site_kept; // the one from localhost does
        bool other_sent;      // a cookie localhost set as a page goes with its picture
    } cases[] = {
        {CookiePolicy::kFirstParty, true, false, false},
        {CookiePolicy::kAll, true, true, true},
        {CookiePolicy::kNone, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CookiePolicyName(c.policy));
        Restart(c.policy);
        ActiveCookieJar()->RemoveAll();
        Load(Plain("/pixel.gif"), page.c_str());
        Load(other + "/pixel.gif", page.c_str());
        EXPECT_EQ(CookieSet(Load(Plain("/echo"))).count("tracker=1"), c.same_site_kept ? 1u : 0u);
        EXPECT_EQ(CookieSet(Load(other + "/echo")).count("tracker=1"), c.other_site_kept ? 1u : 0u);
        // localhost sets one of its own as a page; then a picture of it on 127.0.0.1's page.
        Load(other + "/set/persist");
        EXPECT_EQ(CookieSet(Load(other + "/echo", page.c_str())).count("keep=1"),
                  c.other_sent ? 1u : 0u);
    }
}

TEST_F(CookiePeers, CurlSendsWhatTheJarHolds) {
    Load(Plain("/set/persist")); // keep, hk (HttpOnly, far expiry), temp (session)
    Load(Secure("/set/secure")); // sec, Secure
    Load(Plain("/set/path"));    // p (session) at /e/in
    setenv("http_proxy", Plain("").c_str(), 1);
    Load("http://www.shop.test/set/domain");
    Load("http://www.shop.test/set/persist");
    unsetenv("http_proxy");
    std::ifstream in(JarFile(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t253402300799\thk\t2"),
              std::string::npos)
        << text;

    // curl reads the file under the HOME this test set; it holds the persistent cookies only.
    const std::string curl = "curl -s --max-time 20 --cacert '" + nginx_->run_dir() +
                             "/pki/ca.pem' -b \"$HOME/.talvira_cookies\" ";
    const std::string proxy = "-x http://127.0.0.1:" + std::to_string(http_) + " ";
    struct Case {
        std::string url;
        std::string curl_options;
        std::set<std::string> persistent;
        std::set<std::string> curl_also; // curl counts the loopback address as secure
    } cases[] = {
        {Plain("/echo"), "", {"keep=1", "hk=2"}, {"sec=1"}},
        {Secure("/echo"), "", {"keep=1", "hk=2", "sec=1"}, {}},
        {"http://www.shop.test/echo", proxy, {"d=1", "keep=1", "hk=2"}, {}},
        {"http://pay.shop.test/echo", proxy, {"d=1"}, {}},
    };
    for (const Case& c : cases) {
        std::set<std::string> by_curl =
            CookieSet(RunCommand(curl + c.curl_options + "'" + c.url + "'"));
        std::set<std::string> expected = c.persistent;
        expected.insert(c.curl_also.begin(), c.curl_also.end());
        EXPECT_EQ(by_curl, expected) << c.url;
        // The jar sends the same, and its session cookies besides.
        URLPtr url = ParseURL(c.url);
        auto target = CookieTargetOf(*url);
        std::set<std::string> ours =
            CookieSet(ActiveCookieJar()->CookieHeader(*target, false, std::time(nullptr)));
        for (const Cookie& session : ActiveCookieJar()->List(std::time(nullptr)))
            if (!session.persistent) ours.erase(session.name + "=" + session.value);
        EXPECT_EQ(ours, c.persistent) << c.url;
    }
}

} // namespace
