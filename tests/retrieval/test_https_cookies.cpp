// The HTTPS helper's part in cookies: it forwards the browser's Cookie line to
// the server and hands every Set-Cookie line of the reply back as it came.
#include <gtest/gtest.h>

#include "retrieval/gateway.h"

namespace {

TEST(HTTPSHelperCookies, CookieLineGoesToTheServer) {
    GatewayRequest request;
    // No value means the request was accepted. Its lines end in a bare line feed, while the
    // request built for the server uses CR LF.
    ASSERT_EQ(ParseGatewayRequest("GET /account HTTP/1.0\nUser-Agent: Talvira/1.70p0\nAccept: */*\n"
                                  "URI: https://shop.test/account\nX-protocol: https\n"
                                  "X-hostname: shop.test\nX-port: 0\nX-filename: /account\n"
                                  "Cookie: session=s3cr3t; lang=en\nSet-Cookie: no=1",
                                  request),
              std::nullopt);
    std::string out = BuildServerRequest(request);
    // The line ends on both sides of the pattern make the whole line match, so nothing may be
    // added to or cut from the cookies.
    EXPECT_NE(out.find("\r\nCookie: session=s3cr3t; lang=en\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Set-Cookie"), std::string::npos) << out;
}

TEST(HTTPSHelperCookies, SetCookieLinesComeBackUnchanged) {
    ServerReply reply;
    const std::string a = "session=s3cr3t; Path=/; Secure; HttpOnly; SameSite=Lax";
    const std::string b = "remember=alice; Expires=Wed, 01 Jan 2031 00:00:00 GMT; Path=/";
    // The second name is in lower case on purpose: its spelling must survive too.
    ASSERT_TRUE(ParseReplyHead("HTTP/1.1 302 Found\r\nLocation: /account\r\nSet-Cookie: " + a +
                                   "\r\nset-cookie: " + b + "\r\nContent-Length: 0",
                               reply));
    std::string text = BuildBrowserReply(reply, "", "https://shop.test/signin");
    // Each cookie needs its own line. Joined with commas they could not be told apart reliably,
    // since an Expires date contains a comma itself.
    EXPECT_NE(text.find("\r\nSet-Cookie: " + a + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nset-cookie: " + b + "\r\n"), std::string::npos) << text;
    // The relative /account is resolved against the address of the sign-in page.
    EXPECT_NE(text.find("Location: https://shop.test/account\r\n"), std::string::npos) << text;
}

} // namespace
