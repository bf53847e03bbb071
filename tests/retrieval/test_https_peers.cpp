// Tests of the HTTPS helper through the fetch dispatcher, against nginx with TLS and a test CA.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "peer.h"
#include "retrieval/convert.h"
#include "retrieval/document.h"
#include "retrieval/http.h"
#include "retrieval/net.h"
#include "tests/support/tcp_server.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Fixture(const std::string& name) {
    return ReadAll(std::string(TALVIRA_TEST_DIR) + "/fixtures/modernweb/" + name);
}

std::string BinaryDir() {
    const char* dir = std::getenv("TALVIRA_BINARY_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/../build";
}

std::string SourceDir() {
    const char* dir = std::getenv("TALVIRA_SOURCE_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/..";
}

bool Contains(const Document& doc, const std::string& text) {
    return doc.data && doc.data->find(text) != std::string::npos;
}

const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};

// The two routes of an https URL, which must give the same documents: the browser's own
// TLS client (the shipped protocol file names no program for https) and the helper
// program, named in a protocol list the way a user's protocol file would.
enum class Route { kBuiltIn, kHelper };

class HTTPSTest : public ::testing::TestWithParam<Route> {
  protected:
    static void SetUpTestSuite() {
        nginx_ = std::make_unique<Peer>("nginx_tls.sh");
        std::istringstream ports(nginx_->ReadFile("ports"));
        ports >> https_ >> http_ >> untrusted_ >> wrongname_;
        shipped_ = ReadProtocolFiles((BinaryDir() + "/data/protocol").c_str());
        helper_ = {{"https", BinaryDir() + "/libexec/talvira-https"}};
    }
    static void TearDownTestSuite() { nginx_.reset(); }
    void SetUp() override {
        ASSERT_NE(nginx_->port(), 0) << "nginx with TLS did not start";
        for (const ProtocolEntry& entry : shipped_)
            ASSERT_NE(entry.protocol, "https") << entry.command;
        ASSERT_EQ(access(helper_[0].command.c_str(), X_OK), 0) << helper_[0].command;
        protocols_ = GetParam() == Route::kHelper ? &helper_ : &shipped_;
        for (const char* name : kProxyVariables)
            unsetenv(name);
        setenv("TALVIRA_CA_FILE", (nginx_->run_dir() + "/pki/ca.pem").c_str(), 1);
        unsetenv("TALVIRA_HTTPS_TIMEOUT");
        ResetStringDB();
        AddLanguage(nullptr);
    }
    void TearDown() override {
        unsetenv("TALVIRA_CA_FILE");
        unsetenv("TALVIRA_HTTPS_TIMEOUT");
    }
    static std::string Secure(const std::string& path, int port = 0) {
        return "https://127.0.0.1:" + std::to_string(port ? port : https_) + path;
    }
    static std::string Plain(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(http_) + path;
    }
    DocPtr Load(const URLParts& url) { return LoadDocument(url, protocols_, nullptr, true); }
    DocPtr Load(const std::string& text) {
        URLPtr url = ParseURL(text);
        EXPECT_TRUE(url) << text;
        return url ? Load(*url) : nullptr;
    }

    static std::unique_ptr<Peer> nginx_;
    static int https_, http_, untrusted_, wrongname_;
    static ProtocolList shipped_, helper_;
    const ProtocolList* protocols_ = nullptr;
};
std::unique_ptr<Peer> HTTPSTest::nginx_;
int HTTPSTest::https_, HTTPSTest::http_, HTTPSTest::untrusted_, HTTPSTest::wrongname_;
ProtocolList HTTPSTest::shipped_, HTTPSTest::helper_;
INSTANTIATE_TEST_SUITE_P(Routes, HTTPSTest, ::testing::Values(Route::kBuiltIn, Route::kHelper),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return info.param == Route::kHelper ? "Helper" : "BuiltIn";
                         });

TEST_P(HTTPSTest, FetchesPagesWithTheirHeaders) {
    DocPtr doc = Load(Secure("/index.html"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->content_type, "text/html");
    EXPECT_EQ(doc->data, Fixture("index.html"));
    EXPECT_EQ(doc->length, static_cast<int>(Fixture("index.html").size()));
    ASSERT_TRUE(doc->url);
    EXPECT_EQ(doc->url->protocol, "https");
    const char* server = GetMIMEValue(doc->mime_fields, "server");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(std::string(server).rfind("nginx", 0), 0u);

    // A chunked reply arrives without its framing, with the length of what is left.
    DocPtr chunked = Load(Secure("/chunked"));
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, DS_OK);
    EXPECT_EQ(chunked->data, "<p>first chunk, second chunk</p>\n");
    EXPECT_EQ(GetMIMEValue(chunked->mime_fields, "transfer-encoding"), nullptr);
    ASSERT_NE(GetMIMEValue(chunked->mime_fields, "content-length"), nullptr);
    EXPECT_EQ(std::atoi(GetMIMEValue(chunked->mime_fields, "content-length")),
              static_cast<int>(chunked->data->size()));

    // A missing page is the server's error reply.
    DocPtr missing = Load(Secure("/missing.html"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, DS_ERROR);
    EXPECT_TRUE(Contains(*missing, "404"));
}

TEST_P(HTTPSTest, FollowsRelocationsBetweenHTTPAndHTTPS) {
    struct Case {
        std::string from;
        std::string data;
        const char* protocol;
    };
    const Case cases[] = {
        {Plain("/to-https"), Fixture("index.html"), "https"},
        {Secure("/to-http"), Fixture("plain.txt"), "http"},
        // A relative Location is made absolute, which the browser needs.
        {Secure("/relative"), Fixture("index.html"), "https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        DocPtr doc = Load(c.from);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->data, c.data);
        ASSERT_TRUE(doc->url);
        EXPECT_EQ(doc->url->protocol, c.protocol);
    }
}

TEST_P(HTTPSTest, BasicAuthentication) {
    DocPtr challenge = Load(Secure("/private/secret.html"));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, DS_AUTH);
    EXPECT_EQ(challenge->auth_type, "Basic");
    EXPECT_EQ(challenge->realm, "\"Staff\"");
    EXPECT_FALSE(challenge->cacheable);

    struct Case {
        const char* password;
        int status;
    };
    for (const Case& c : {Case{"wonderland", DS_OK}, Case{"wrong", DS_AUTH}}) {
        SCOPED_TRACE(c.password);
        URLPtr url = ParseURL(Secure("/private/secret.html"));
        url->auth_type = "Basic";
        url->username = "alice";
        url->password = c.password;
        DocPtr doc = Load(*url);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, c.status);
        // What a password opened stays out of the disk cache.
        EXPECT_FALSE(doc->cacheable);
        if (c.status == DS_OK) {
            EXPECT_EQ(doc->data, Fixture("private/secret.html"));
        }
    }

    // Offered Negotiate and Basic, the browser sees only Basic: it would send the
    // password of any other scheme as it is.
    DocPtr both = Load(Secure("/negotiate"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->status, DS_AUTH);
    EXPECT_EQ(both->auth_type, "Basic");
    for (const MIMEField& field : both->mime_fields)
        if (field.name == "WWW-Authenticate") {
            EXPECT_EQ(field.value->rfind("Basic ", 0), 0u) << *field.value;
        }

    // A page the server marks private is not cached either; a public one is.
    DocPtr marked = Load(Secure("/private.html"));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, DS_OK);
    EXPECT_FALSE(marked->cacheable);
    EXPECT_TRUE(Load(Secure("/index.html"))->cacheable);
}

TEST_P(HTTPSTest, FormsGoAsQueryOrBody) {
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        URLPtr url = ParseURL(Secure("/form"));
        url->method = method;
        url->attribute_names = {std::string("a"), std::string("b")};
        url->attribute_values = {std::string("x y"), std::string("1+1")};
        url->attribute_count = 2;
        DocPtr doc = Load(*url);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        ASSERT_TRUE(doc->data);
        const std::string& text = *doc->data;
        EXPECT_NE(text.find(std::string("method=") + method + "\n"), std::string::npos) << text;
        if (std::string(method) == "POST") {
            EXPECT_NE(text.find("type=application/x-www-form-urlencoded\n"), std::string::npos);
            EXPECT_NE(text.find("body=a=x+y&b=1%2B1\n"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("args=a=x+y&b=1%2B1\n"), std::string::npos) << text;
        }
    }
}

// Every failure is a short HTML page saying what happened, never a hang.
TEST_P(HTTPSTest, FailuresBecomeErrorPages) {
    struct Case {
        std::string url;
        const char* says;
    };
    const Case cases[] = {
        {Secure("/index.html", untrusted_), "unable to get local issuer certificate"},
        {Secure("/index.html", wrongname_), "IP address mismatch"},
        {"https://localhost:" + std::to_string(wrongname_) + "/index.html", "hostname mismatch"},
        {Secure("/index.html", FreeLoopbackPort()), "Connection refused"},
        {"https://no-such-host.invalid/", "Unknown host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        DocPtr doc = Load(c.url);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_EQ(doc->content_type, "text/html");
        EXPECT_FALSE(doc->cacheable);
        EXPECT_TRUE(Contains(*doc, "<h1>Error</h1>")) << doc->data.value_or("");
        EXPECT_TRUE(Contains(*doc, c.says)) << doc->data.value_or("");
    }
    // The test CA is not in the system's store: without the variable the server is refused.
    unsetenv("TALVIRA_CA_FILE");
    DocPtr doc = Load(Secure("/index.html"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_TRUE(Contains(*doc, "certificate")) << doc->data.value_or("");
}

TEST_P(HTTPSTest, SilentServerTimesOut) {
    // Connections to a listening socket that nobody serves are taken by the
    // system, but no TLS answer ever comes.
    int silent = net_bind(0);
    ASSERT_GE(silent, 0);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(silent, reinterpret_cast<sockaddr*>(&sin), &len);
    setenv("TALVIRA_HTTPS_TIMEOUT", "1", 1);
    auto start = std::chrono::steady_clock::now();
    DocPtr doc = Load(Secure("/", ntohs(sin.sin_port)));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    net_close(silent);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_TRUE(Contains(*doc, "in time")) << doc->data.value_or("");
    EXPECT_LT(seconds, 10.0);
}

// An HTTP proxy would see the request in the clear: https never goes to one.
TEST_P(HTTPSTest, ProxySettingsAreNotUsed) {
    std::string nowhere = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    setenv("https_proxy", nowhere.c_str(), 1);
    setenv("all_proxy", nowhere.c_str(), 1);
    DocPtr doc = Load(Secure("/index.html"));
    unsetenv("https_proxy");
    unsetenv("all_proxy");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Fixture("index.html"));
}

// Cancel on the status display ends a transfer that is waiting for the server: pressed once
// the connection is made (stage 2) or bytes are awaited.
int status_calls = 0;
int Report(bool cancel) {
    ++status_calls;
    return cancel ? 1 : 0;
}

TEST_P(HTTPSTest, CancelEndsAWaitingTransfer) {
    int silent = net_bind(0);
    ASSERT_GE(silent, 0);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(silent, reinterpret_cast<sockaddr*>(&sin), &len);
    status_calls = 0;
    SetStatusHooks([](int stage, const char*) { return Report(stage >= 2); },
                   [](int, int, int) { return Report(true); });
    DocPtr doc = Load(Secure("/", ntohs(sin.sin_port)));
    NetFailure failure = LastNetFailure();
    SetStatusHooks(nullptr, nullptr);
    net_close(silent);
    ASSERT_TRUE(doc);
    EXPECT_EQ(failure, NetFailure::kCancelled);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_GE(status_calls, 1);
}

// The charset of a reply reaches the convert rules through its type: UTF-8 stays
// as it is, an ISO 8859-1 page is decoded into UTF-8.
TEST_P(HTTPSTest, CharsetChoosesTheConversion) {
    ConverterList shipped = ReadConvertFiles((SourceDir() + "/data/convert").c_str());
    std::string helpers = BinaryDir() + "/libexec";

    DocPtr utf8 = Load(Secure("/utf8.html"));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->content_type, "text/html;charset=utf-8");
    utf8 = ConvertDocument(std::move(utf8), &shipped, nullptr, helpers.c_str());
    EXPECT_EQ(utf8->pcontent_type, "text/html");
    EXPECT_EQ(utf8->pdata, Fixture("utf8.html"));
    EXPECT_EQ(utf8->charset, "utf-8");

    DocPtr latin1 = Load(Secure("/latin1.html"));
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->content_type, "text/html;charset=iso-8859-1");
    latin1 = ConvertDocument(std::move(latin1), &shipped, nullptr, helpers.c_str());
    EXPECT_EQ(latin1->pcontent_type, "text/html");
    EXPECT_EQ(latin1->pdata,
              "<html><head><title>Caf\xc3\xa9</title></head><body><p>\xc2\xabGr\xc3\xbc\xc3\x9f"
              "e\xc2\xbb \xc3\xa0 bient\xc3\xb4t</p></body></html>\n");
    EXPECT_EQ(latin1->data, Fixture("latin1.html"));
}

// The built-in HTTP client reads the HTTP/1.1 status lines nginx sends, and a
// chunked body from a server that chunks even for an HTTP/1.0 request.
TEST_P(HTTPSTest, BuiltInClientReadsHTTP11Replies) {
    DocPtr page = http(*ParseURL(Plain("/index.html")), nullptr);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, DS_OK);
    EXPECT_EQ(page->data, Fixture("index.html"));
    DocPtr missing = http(*ParseURL(Plain("/missing.html")), nullptr);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, DS_ERROR);

    // Python's HTTP server, told to answer in HTTP/1.1 chunks with an extension and a trailer.
    const char* server = R"(python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"6;name=value\r\n<p>one\r\n1C\r\n, two and three and four</p>\r\n0\r\nX-Trailer: t\r\n\r\n")
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.handle_request()
')";
    FILE* out = popen(server, "r");
    ASSERT_NE(out, nullptr);
    int port = 0;
    ASSERT_EQ(std::fscanf(out, "%d", &port), 1);
    DocPtr chunked = http(*ParseURL("http://127.0.0.1:" + std::to_string(port) + "/"), nullptr);
    pclose(out);
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, DS_OK);
    EXPECT_EQ(chunked->data, "<p>one, two and three and four</p>");
    EXPECT_EQ(chunked->length, 34);
    EXPECT_EQ(GetMIMEValue(chunked->mime_fields, "transfer-encoding"), nullptr);
}

// The helper itself answers a broken request with an error reply and ends.
TEST(HTTPSHelper, BrokenRequestsGetAnErrorReply) {
    std::string helper = BinaryDir() + "/libexec/talvira-https";
    struct Case {
        const char* name;
        const char* input;
        const char* says;
    };
    const Case cases[] = {
        {"nothing", "", "ended before its header"},
        {"unended header", "GET / HTTP/1.0\nX-hostname: 127.0.0.1\n", "ended before its header"},
        {"other method", "PUT / HTTP/1.0\nX-hostname: h\n\n", "not supported"},
        {"no host", "GET / HTTP/1.0\nX-hostname: \nX-port: 0\n\n", "names no host"},
        {"bad host", "GET / HTTP/1.0\nX-hostname: a b\n\n", "not valid"},
        {"short body", "POST / HTTP/1.0\nX-hostname: h\nContent-length: 50\n\nabc",
         "before its length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input_file = testing::TempDir() + "/https-request";
        std::ofstream(input_file, std::ios::binary) << c.input;
        std::string command = "'" + helper + "' < '" + input_file + "'";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string reply;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            reply.append(buffer, n);
        EXPECT_EQ(pclose(out), 0);
        EXPECT_EQ(reply.rfind("HTTP/1.0 400 ", 0), 0u) << reply;
        EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos);
        EXPECT_NE(reply.find(c.says), std::string::npos) << reply;
    }
}

} // namespace
