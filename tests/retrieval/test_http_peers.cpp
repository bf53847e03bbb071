// Tests of the HTTP client against a real nginx and a real tinyproxy on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "peer.h"
#include "retrieval/http.h"
#include "retrieval/net.h"
#include "tests/support/tcp_server.h"

namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/http/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* kProxyVariables[] = {"http_proxy", "gopher_proxy", "ftp_proxy",
                                 "wais_proxy", "news_proxy",   "nntp_proxy",
                                 "urn_proxy",  "all_proxy",    "no_proxy"};

class HTTPPeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nginx_ = std::make_unique<Peer>("nginx.sh");
        tinyproxy_ = std::make_unique<Peer>("tinyproxy.sh");
    }
    static void TearDownTestSuite() {
        nginx_.reset();
        tinyproxy_.reset();
    }
    void SetUp() override {
        ASSERT_NE(nginx_->port(), 0) << "nginx did not start";
        ASSERT_NE(tinyproxy_->port(), 0) << "tinyproxy did not start";
        for (const char* name : kProxyVariables)
            unsetenv(name);
        ResetStringDB();
        AddLanguage(nullptr);
    }
    void TearDown() override {
        for (const char* name : kProxyVariables)
            unsetenv(name);
    }
    static std::string Server() { return "http://127.0.0.1:" + std::to_string(nginx_->port()); }
    static std::string Proxy() {
        return "http://127.0.0.1:" + std::to_string(tinyproxy_->port()) + "/";
    }
    static URLParts URL(const std::string& path) {
        URLPtr url = ParseURL(Server() + path);
        EXPECT_TRUE(url);
        return url ? *url : URLParts{};
    }
    static bool ProxySaw(const std::string& path) {
        return tinyproxy_->ReadFile("tinyproxy.log").find("GET " + Server() + path + " HTTP/1.0") !=
               std::string::npos;
    }
    static DocPtr Load(const URLParts& url) { return LoadDocument(url, nullptr, nullptr, false); }

    static std::unique_ptr<Peer> nginx_, tinyproxy_;
};
std::unique_ptr<Peer> HTTPPeerTest::nginx_, HTTPPeerTest::tinyproxy_;

TEST_F(HTTPPeerTest, FetchesDocumentsWithTheirHeaders) {
    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string data; // empty: only checked to be there
    };
    const Case cases[] = {
        {"/index.html", DS_OK, "text/html", Fixture("index.html")},
        {"/plain.txt", DS_OK, "text/plain", Fixture("plain.txt")},
        {"/plain.txt?q=1", DS_OK, "text/plain", Fixture("plain.txt")},
        {"/missing.html", DS_ERROR, "text/html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DocPtr doc = http(URL(c.path), nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, c.status);
        EXPECT_EQ(doc->content_type, c.type);
        ASSERT_TRUE(doc->data);
        if (!c.data.empty()) {
            EXPECT_EQ(*doc->data, c.data);
        }
        EXPECT_EQ(doc->length, static_cast<int>(doc->data->size()));
        const char* server = GetMIMEValue(doc->mime_fields, "server");
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(std::string(server).rfind("nginx", 0), 0u);
        const char* announced = GetMIMEValue(doc->mime_fields, "content-length");
        ASSERT_NE(announced, nullptr);
        EXPECT_EQ(std::atoi(announced), doc->length);
    }
    // A 204 reply has nothing to show.
    DocPtr doc = http(URL("/nocontent"), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_NOTHING);
    EXPECT_FALSE(doc->data);
}

TEST_F(HTTPPeerTest, LargeBinaryBodyArrivesWhole) {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919) >> 3);
    {
        std::ofstream out(nginx_->run_dir() + "/gen/big.bin", std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    DocPtr doc = http(URL("/gen/big.bin"), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->content_type, "application/octet-stream");
    EXPECT_EQ(doc->data, body);
}

TEST_F(HTTPPeerTest, AuthenticationChallengeAndAnswer) {
    URLParts url = URL("/private/secret.html");
    DocPtr doc = http(url, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_AUTH);
    EXPECT_EQ(doc->auth_type, "Basic");
    EXPECT_EQ(doc->realm, "\"Staff\"");
    EXPECT_FALSE(doc->cacheable);

    url.auth_type = "Basic";
    url.username = "alice";
    url.password = "wrong";
    doc = http(url, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_AUTH);

    url.password = "wonderland";
    doc = Load(url);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Fixture("private/secret.html"));
}

TEST_F(HTTPPeerTest, RelocationsAreFollowed) {
    DocPtr doc = Load(URL("/redirect"));
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Fixture("index.html"));
    doc = Load(URL("/moved"));
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Fixture("plain.txt"));
    doc = Load(URL("/loop"));
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(doc->data, std::string(GetFromStringDB("loops")));
}

TEST_F(HTTPPeerTest, CredentialsFollowARelocationOnlyToTheSameServer) {
    URLParts url = URL("/to-private");
    url.auth_type = "Basic";
    url.username = "alice";
    url.password = "wonderland";
    DocPtr doc = Load(url);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Fixture("private/secret.html"));

    // localhost is another server name, even on the same port: it is asked without them.
    url = URL("/to-other-host");
    url.auth_type = "Basic";
    url.username = "alice";
    url.password = "wonderland";
    doc = Load(url);
    EXPECT_EQ(doc->status, DS_AUTH);
}

TEST_F(HTTPPeerTest, ThroughTheProxy) {
    URLPtr proxy = ParseURL(Proxy());
    ASSERT_TRUE(proxy);
    DocPtr doc = http_proxy(*proxy, URL("/plain.txt?via=direct-call"), nullptr, true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->content_type, "text/plain");
    EXPECT_EQ(doc->data, Fixture("plain.txt"));
    EXPECT_TRUE(ProxySaw("/plain.txt?via=direct-call"));
    // The proxy relays errors as replies of their own.
    doc = http_proxy(*proxy, URL("/missing.html"), nullptr, false);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
}

TEST_F(HTTPPeerTest, ProxySelectionOrder) {
    const std::string refusing = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    struct Case {
        const char* name;
        const char* env_http;
        const char* db_http;
        const char* env_all;
        const char* env_no;
        bool via_proxy;
    };
    const std::string good = Proxy();
    const Case cases[] = {
        {"environment", good.c_str(), nullptr, nullptr, nullptr, true},
        {"catalogue", nullptr, good.c_str(), nullptr, nullptr, true},
        {"environment wins and falls back", refusing.c_str(), good.c_str(), nullptr, nullptr,
         false},
        {"all_proxy", nullptr, nullptr, good.c_str(), nullptr, true},
        {"no_proxy suffix", good.c_str(), nullptr, nullptr, "other.example,0.0.1", false},
        {"no_proxy elsewhere", good.c_str(), nullptr, nullptr, "other.example", true},
        {"none", nullptr, nullptr, nullptr, nullptr, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : kProxyVariables)
            unsetenv(name);
        ResetStringDB();
        AddLanguage(nullptr);
        if (c.env_http) setenv("http_proxy", c.env_http, 1);
        if (c.db_http) AddToStringDB("http_proxy", c.db_http);
        if (c.env_all) setenv("all_proxy", c.env_all, 1);
        if (c.env_no) setenv("no_proxy", c.env_no, 1);
        std::string path = "/plain.txt?case=" + std::to_string(++n);
        DocPtr doc = Load(URL(path));
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->data, Fixture("plain.txt"));
        EXPECT_EQ(ProxySaw(path), c.via_proxy);
    }
}

TEST_F(HTTPPeerTest, UnreachableServer) {
    URLPtr url = ParseURL("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x.html");
    ASSERT_TRUE(url);
    EXPECT_FALSE(http(*url, nullptr));
    DocPtr doc = Load(*url);
    EXPECT_EQ(doc->status, DS_ERROR);
    ASSERT_TRUE(doc->data);
    EXPECT_EQ(doc->data->rfind(GetFromStringDB("noload"), 0), 0u);
}

// A server that answers each connection with a bare body and no status line.
class BareServer {
  public:
    explicit BareServer(std::string reply) : reply_(std::move(reply)) {}
    int port() const { return server_.port(); }

  private:
    std::string reply_;
    TestServer server_{[this](TestServer&, int c) {
        char line[512];
        // Read the request up to its empty line, then answer and close.
        while (ReadLine(c, line, sizeof line) == 0 && line[0] != '\r') {
        }
        send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        DropReadAhead(c);
    }};
};

TEST(HTTPBareReply, TypeComesFromThePath) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {{"/pic.gif", "image/gif"}, {"/noext", "text/html"}, {"/", "text/html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BareServer server(std::string("GIF89a\x01\x00", 8));
        URLPtr url = ParseURL("http://127.0.0.1:" + std::to_string(server.port()) + c.path);
        ASSERT_TRUE(url);
        DocPtr doc = http(*url, nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->content_type, c.type);
        EXPECT_EQ(doc->data, std::string("GIF89a\x01\x00", 8));
        EXPECT_TRUE(doc->cacheable);
    }
    // Form results are never cached.
    BareServer server("result");
    URLPtr url = ParseURL("http://127.0.0.1:" + std::to_string(server.port()) + "/cgi");
    ASSERT_TRUE(url);
    url->method = "GET";
    url->attribute_names = {"a"};
    url->attribute_values = {"1"};
    url->attribute_count = 1;
    DocPtr doc = http(*url, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->cacheable);
}

} // namespace
