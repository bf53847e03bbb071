// Tests of the HTTP request texts (direct, proxy, external program), form data and credentials.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

URLParts Parse(const char* text) {
    URLPtr url = ParseURL(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : URLParts{};
}

void SetForm(URLParts& url, const char* method,
             std::vector<std::pair<OptString, OptString>> fields) {
    url.method = method;
    url.attribute_names.clear();
    url.attribute_values.clear();
    for (auto& [name, value] : fields) {
        url.attribute_names.push_back(name);
        url.attribute_values.push_back(value);
    }
    url.attribute_count = static_cast<int>(fields.size());
}

// What http_request writes for url, or none when it fails.
std::optional<std::string> Sent(const URLParts& url, int mode, bool no_cache) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return std::nullopt;
    int rc = http_request(fds[1], url, mode, no_cache);
    close(fds[1]);
    auto bytes = ReadBuffer(fds[0], 0, 0);
    close(fds[0]);
    if (rc != 0) return std::nullopt;
    return bytes.value_or("");
}

const std::string kUA = "User-Agent: Talvira/1.70p0";

TEST(HTTPRequest, ExactBytesOfEachRoute) {
    URLParts port8080 = Parse("http://h:8080/a?b#frag");
    URLParts plain = Parse("http://h/a");
    URLParts port80 = Parse("http://h:80/index.html");

    URLParts form_get = Parse("http://h/cgi");
    SetForm(form_get, "GET", {{"a", "x y"}, {"b", "1+1"}});
    URLParts form_post = Parse("http://h/cgi");
    SetForm(form_post, "post", {{"a", "x y"}, {"b", "1+1"}});
    URLParts search = Parse("http://h/path");
    SetForm(search, "GET", {{"isindex", "two words"}});
    URLParts typed_post = Parse("http://h:81/up");
    SetForm(typed_post, "POST", {{"f", "v"}});
    typed_post.content_type = "text/plain";

    URLParts basic = Parse("http://h/secret");
    basic.auth_type = "Basic";
    basic.username = "alice";
    basic.password = "wonderland";
    URLParts basic_no_password = basic;
    basic_no_password.password.reset();
    URLParts other_scheme = basic;
    other_scheme.auth_type = "Digestish";
    URLParts password_only = Parse("http://h/secret"); // no user name: no Authorization
    password_only.auth_type = "Basic";
    password_only.password = "x";

    URLParts gopher = Parse("gopher://g.example:70/1/menu");
    URLParts ext_post = Parse("news://n.example/cgi");
    SetForm(ext_post, "POST", {{"q", "a&b"}});
    ext_post.auth_type = "Basic";
    ext_post.username = "u";

    struct Case {
        const char* name;
        const URLParts& url;
        int mode;
        bool no_cache;
        std::string bytes;
    };
    const Case cases[] = {
        {"direct with port", port8080, kHTTPDirect, false,
         "GET /a?b HTTP/1.0\r\nHost: h:8080\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"direct port 80", port80, kHTTPDirect, false,
         "GET /index.html HTTP/1.0\r\nHost: h\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"proxy", plain, kHTTPProxy, false,
         "GET http://h/a HTTP/1.0\r\nHost: h\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"proxy reload", port8080, kHTTPProxy, true,
         "GET http://h:8080/a?b HTTP/1.0\r\nHost: h:8080\r\n" + kUA +
             "\r\nAccept: */*\r\nPragma: no-cache\n\r\n"},
        {"form GET", form_get, kHTTPDirect, false,
         "GET /cgi?a=x+y&b=1%2B1 HTTP/1.0\r\nHost: h\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"form POST", form_post, kHTTPDirect, false,
         "POST /cgi HTTP/1.0\r\nHost: h\r\n" + kUA +
             "\nAccept: */*\r\nContent-length: 13\r\n"
             "Content-type: application/x-www-form-urlencoded\r\n\r\na=x+y&b=1%2B1\r\n"},
        {"POST with its own type", typed_post, kHTTPProxy, false,
         "POST http://h:81/up HTTP/1.0\r\nHost: h:81\r\n" + kUA +
             "\nAccept: */*\r\nContent-length: 3\r\nContent-type: text/plain\r\n\r\nf=v\r\n"},
        {"search", search, kHTTPDirect, false,
         "GET /path?two+words HTTP/1.0\r\nHost: h\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"Basic", basic, kHTTPDirect, false,
         "GET /secret HTTP/1.0\r\nHost: h\r\n" + kUA +
             "\r\nAccept: */*\r\nAuthorization: Basic YWxpY2U6d29uZGVybGFuZA==\n\r\n"},
        {"Basic without password", basic_no_password, kHTTPDirect, false,
         "GET /secret HTTP/1.0\r\nHost: h\r\n" + kUA +
             "\r\nAccept: */*\r\nAuthorization: Basic YWxpY2U=\n\r\n"},
        {"other scheme in the clear", other_scheme, kHTTPProxy, true,
         "GET http://h/secret HTTP/1.0\r\nHost: h\r\n" + kUA +
             "\r\nAccept: */*\r\nPragma: no-cache\nAuthorization: Digestish "
             "alice:wonderland\n\r\n"},
        {"no user name", password_only, kHTTPDirect, false,
         "GET /secret HTTP/1.0\r\nHost: h\r\n" + kUA + "\r\nAccept: */*\r\n\r\n"},
        {"external GET", gopher, kHTTPExternal, true,
         "GET /1/menu HTTP/1.0\n" + kUA +
             "\nAccept: */*\nURI: gopher://g.example:70/1/menu\nX-protocol: gopher\n"
             "X-hostname: g.example\nX-port: 70\nX-filename: /1/menu\n\n"},
        {"external POST", ext_post, kHTTPExternal, false,
         "POST /cgi HTTP/1.0\n" + kUA +
             "\nAccept: */*\nContent-length: 7\nContent-type: application/x-www-form-urlencoded\n"
             "URI: news://n.example/cgi\nX-protocol: news\nX-hostname: n.example\nX-port: 0\n"
             "X-filename: /cgi\nAuthorization: Basic dQ==\n\nq=a%26b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sent(c.url, c.mode, c.no_cache), c.bytes);
    }
    // The external-program entry point is the external mode.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(http_request_external(fds[1], gopher), 0);
    close(fds[1]);
    EXPECT_EQ(ReadBuffer(fds[0], 0, 0), cases[12].bytes);
    close(fds[0]);
}

TEST(HTTPRequest, ExternalModeFillsMissingParts) {
    URLParts bare;
    bare.protocol = "urn";
    bare.filename = "isbn:123";
    auto text = build_request(bare, nullptr, nullptr, false);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("GET isbn:123 HTTP/1.0\nUser-Agent", 0), 0u) << *text;

    URLParts no_host = Parse("file:/etc/motd");
    auto sent = Sent(no_host, kHTTPExternal, false);
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->find("X-hostname: \nX-port: 0\nX-filename: /etc/motd\n"), std::string::npos)
        << *sent;
}

TEST(HTTPRequest, RefusedRequests) {
    URLParts put = Parse("http://h/cgi");
    SetForm(put, "PUT", {{"a", "1"}});
    EXPECT_FALSE(build_request(put, nullptr, nullptr, true));
    EXPECT_FALSE(Sent(put, kHTTPDirect, false));

    // Text that would end a header line early never reaches the server.
    URLParts user = Parse("http://h/a");
    user.auth_type = "Digestish";
    user.username = "eve\r\nX-Injected: 1";
    EXPECT_FALSE(Sent(user, kHTTPDirect, false));
    URLParts type = Parse("http://h/a");
    SetForm(type, "POST", {{"a", "1"}});
    type.content_type = "text/plain\r\nX-Injected: 1";
    EXPECT_FALSE(Sent(type, kHTTPDirect, false));
    URLParts host = Parse("http://h/a");
    host.hostname = "h\r\nX-Injected: 1";
    EXPECT_FALSE(Sent(host, kHTTPDirect, false));
    URLParts path = Parse("http://h/a");
    path.filename = "/a HTTP/1.0\r\nX-Injected: 1\r\n";
    EXPECT_FALSE(Sent(path, kHTTPExternal, false));
    EXPECT_FALSE(Sent(path, kHTTPDirect, false));
    // In Base64 the same user name is harmless.
    user.auth_type = "Basic";
    EXPECT_TRUE(Sent(user, kHTTPDirect, false));
}

TEST(HTTPRequest, FormData) {
    struct Case {
        const char* name;
        std::vector<std::pair<OptString, OptString>> fields;
        OptString data;
    };
    const Case cases[] = {
        {"pairs", {{"a", "x y"}, {"b", "1+1"}}, "a=x+y&b=1%2B1"},
        {"search", {{"ISINDEX", "a&b c"}}, "a%26b+c"},
        {"search without value", {{"isindex", std::nullopt}}, ""},
        {"isindex among others is a field", {{"isindex", "v"}, {"x", "y"}}, "isindex=v&x=y"},
        {"no value", {{"a", std::nullopt}, {"b", ""}}, "a=&b="},
        {"nameless fields are skipped", {{std::nullopt, "lost"}, {"k", "v"}}, "k=v"},
        {"no named field", {{std::nullopt, "lost"}}, std::nullopt},
        {"names escaped too", {{"a b&c", "d"}}, std::nullopt}, // checked below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        URLParts url = Parse("http://h/cgi");
        SetForm(url, "GET", c.fields);
        if (std::string(c.name) == "names escaped too") {
            auto data = GetHTTPRequestData(url);
            ASSERT_TRUE(data);
            EXPECT_EQ(data->substr(data->size() - 2), "=d");
            EXPECT_EQ(data->find_first_of(" &"), std::string::npos) << *data;
            continue;
        }
        EXPECT_EQ(GetHTTPRequestData(url), c.data);
    }
    URLParts none = Parse("http://h/cgi");
    EXPECT_FALSE(GetHTTPRequestData(none));
    // A count larger than the arrays reads only what is there.
    URLParts short_arrays = Parse("http://h/cgi");
    SetForm(short_arrays, "GET", {{"a", "1"}});
    short_arrays.attribute_count = 5;
    EXPECT_EQ(GetHTTPRequestData(short_arrays), "a=1");
    // A form GET whose action already has a query still adds "?".
    URLParts query = Parse("http://h/cgi?x=1");
    SetForm(query, "GET", {{"a", "1"}});
    auto text = build_request(query, nullptr, nullptr, true);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("GET /cgi?x=1?a=1 HTTP/1.0\r\n", 0), 0u) << *text;
}

TEST(HTTPRequest, Base64) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& [in, want] : cases) {
        std::string out((in.size() + 2) / 3 * 4 + 1, '#');
        int n = uuencode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
        EXPECT_EQ(n, static_cast<int>(want.size()));
        EXPECT_EQ(out.substr(0, n), want);
        EXPECT_EQ(out[n], '\0');
    }
    EXPECT_EQ(build_auth_info("Basic", "Aladdin", "open sesame"),
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\n");
    // Only "Basic" spelled exactly is encoded.
    EXPECT_EQ(build_auth_info("basic", "u", "p"), "Authorization: basic u:p\n");
    EXPECT_EQ(build_auth_info("Basic", "u", ""), "Authorization: Basic dTo=\n");
}

TEST(HTTPStatus, CodesMapToDocumentStatus) {
    struct Case {
        int code;
        int status;
        bool cacheable;
    };
    const Case cases[] = {
        {200, DS_OK, true},        {203, DS_OK, true},       {204, DS_NOTHING, true},
        {299, DS_OK, true},        {300, DS_RELOCATE, true}, {301, DS_RELOCATE, true},
        {302, DS_RELOCATE, false}, {303, DS_RELOCATE, true}, {304, DS_NOTHING, true},
        {399, DS_RELOCATE, true},  {400, DS_ERROR, true},    {401, DS_AUTH, true},
        {403, DS_ERROR, true},     {404, DS_ERROR, true},    {499, DS_ERROR, true},
        {500, DS_ERROR, true},     {199, DS_ERROR, true},    {100, DS_ERROR, true},
        {0, DS_ERROR, true},       {-1, DS_ERROR, true},     {600, DS_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Document doc;
        doc.status = DS_NOTHING; // always overwritten
        ECToDS(doc, c.code);
        EXPECT_EQ(doc.status, c.status);
        EXPECT_EQ(doc.cacheable, c.cacheable);
    }
}

TEST(HTTPCredentials, FollowOnlyToTheSameServer) {
    struct Case {
        const char* from;
        const char* to;
        bool same;
    };
    const Case cases[] = {
        {"http://h/a", "http://h/b", true},
        {"http://h/a", "http://H:80/b", true},
        {"HTTP://h:8080/a", "http://h:8080/b?c", true},
        {"http://h/a", "http://h:8080/a", false},
        {"http://h/a", "http://other/a", false},
        {"http://h/a", "https://h/a", false},
        {"http://h/a", "ftp://h/a", false},
        {"http://h/a", "http://h.evil/a", false},
        {"ftp://h/a", "ftp://h:21/b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(SameServer(Parse(c.from), Parse(c.to)), c.same);
    }
}

} // namespace
