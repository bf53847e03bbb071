// Tests of the HTTP reply reader and the input port's request reader on hand-made byte streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

// Feeds bytes to a reader from another thread (in pieces of piece bytes, with a
// pause between them when drip is set) and then closes the stream.
class Feed {
  public:
    // The thread gets its own copy of the stream, so a temporary string passed in may go away at
    // once. The default piece of 1 MiB is larger than any reply here, so without drip everything
    // goes in one send.
    explicit Feed(std::string bytes, std::size_t piece = 1 << 20, bool drip = false) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
        writer_ = std::thread([this, bytes = std::move(bytes), piece, drip] {
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                // The last piece may be shorter: 16 bytes in pieces of 3 make five full pieces and
                // one of a single byte.
                std::size_t n = std::min(piece, bytes.size() - at);
                // Without MSG_NOSIGNAL, a reader that has closed its end would raise SIGPIPE and
                // kill the whole test program instead of failing this call.
                if (send(fds_[1], bytes.data() + at, n, MSG_NOSIGNAL) < 0) break;
                if (drip) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The close is what the reader sees as the end of the stream; a reply without
            // Content-Length has no other mark for the end of its body.
            close(fds_[1]);
        });
    }
    // The close must come before the join. A writer blocked on a full socket buffer would
    // otherwise wait for a reader that has stopped, and the join would never return.
    ~Feed() {
        close(fds_[0]); // a writer still sending fails and stops
        writer_.join();
    }
    // Feed keeps ownership of the descriptor and closes it in its destructor, so callers must not
    // close it.
    int fd() const { return fds_[0]; }

  private:
    // The first descriptor belongs to the reading test, the second to the writer thread, which
    // alone closes it.
    int fds_[2];
    std::thread writer_;
};

class HTTPResponseTest : public ::testing::Test {
  protected:
    // The string database is shared by the whole process, so it is rebuilt before each test; the
    // cancel test compares a page with its "abort" text.
    void SetUp() override {
        ResetStringDB();
        AddLanguage(nullptr);
    }
};

// The defaults describe an ordinary reply, so a case names the later fields only where they
// differ. The length is not listed because Check derives it from data.
struct Expect {
    int status;
    OptString content_type;
    OptString data;
    bool cacheable = true;
    OptString realm = std::nullopt;
    OptString auth_type = std::nullopt;
};

void Check(const Document& doc, const Expect& want) {
    EXPECT_EQ(doc.status, want.status);
    EXPECT_EQ(doc.content_type, want.content_type);
    // Compared as optionals, so a missing body and an empty string are different results: "bare
    // code" must give no data at all.
    EXPECT_EQ(doc.data, want.data);
    EXPECT_EQ(doc.length, want.data ? static_cast<int>(want.data->size()) : 0);
    EXPECT_EQ(doc.cacheable, want.cacheable);
    EXPECT_EQ(doc.realm, want.realm);
    EXPECT_EQ(doc.auth_type, want.auth_type);
}

TEST_F(HTTPResponseTest, RepliesBecomeDocuments) {
    const std::string long_value(6000, 'a');
    // The name, colon and space take 8 bytes, so 5111 letters make a line of 5119. Its CR LF then
    // comes just after the cut; if that were taken for an empty line, the header would end there
    // and Content-Type would fall into the body.
    const std::string exact_line = "X-Fill: " + std::string(5119 - 8, 'b'); // fills the buffer
    const std::string long_status = "HTTP/1.0 200 " + std::string(6000, 'x') + "\r\n";
    const std::string big_body(20000, 'q');
    // The length has to be given because the first byte is zero: from the pointer alone the string
    // would be empty. "HTTP/1.0" starts only at the fifth byte, so it is no status line and all 20
    // bytes are expected back as the body.
    const std::string garbage("\x00\x01\xff\xfeHTTP/1.0 200\r\n\r\n\x00z", 20);
    // A stream that ends inside the header gives a message page, never a document.
    const std::string cut_text =
        "<h1>Error</h1>The server ended the connection inside its reply header.";
    struct Case {
        const char* name;
        std::string reply;
        Expect want;
    };
    // Chunk sizes are hexadecimal: 5, 7 and A give 5 + 7 + 10 = 22 bytes, with the extension and
    // the trailer left out. A body that ends early keeps what came but loses cacheable, as with 3
    // bytes of an announced 300, while one longer than announced is kept whole and stays
    // cacheable. A size that is no number gives no data; one too large to hold still gives the
    // bytes that follow. The realm keeps its quotes.
    const Case cases[] = {
        {"typed body",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
         {DS_OK, "text/plain", "hello"}},
        {"HTTP/1.1 status",
         "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nmissing",
         {DS_ERROR, std::nullopt, "missing"}},
        {"bare code", "HTTP/1.0 500\r\n\r\n", {DS_ERROR, std::nullopt, std::nullopt}},
        {"no code", "HTTP/1.0 \r\n\r\nx", {DS_ERROR, std::nullopt, "x"}},
        {"found",
         "HTTP/1.0 302 Found\r\nLocation: http://x/\r\n\r\n",
         {DS_RELOCATE, std::nullopt, std::nullopt, false}},
        {"challenge",
         "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Staff\"\r\n\r\nno",
         {DS_AUTH, std::nullopt, "no", false, "\"Staff\"", "Basic"}},
        {"no content", "HTTP/1.0 204 No Content\r\n\r\n", {DS_NOTHING, std::nullopt, std::nullopt}},
        {"pragma nothing is overridden",
         "HTTP/1.0 200 OK\r\nPragma: nothing no-cache\r\n\r\nx",
         {DS_OK, std::nullopt, "x", false}},
        {"line-feed header",
         "HTTP/1.0 200 OK\nContent-Type: text/html\n\nhi\n",
         {DS_OK, "text/html", "hi\n"}},
        {"no status line",
         "<html><body>x</body></html>",
         {DS_OK, std::nullopt, "<html><body>x</body></html>"}},
        {"shorter than a status line", "short", {DS_OK, std::nullopt, "short"}},
        {"lower-case status is a body",
         "http/1.0 200 OK\r\n\r\n",
         {DS_OK, std::nullopt, "http/1.0 200 OK\r\n\r\n"}},
        {"binary garbage", garbage, {DS_OK, std::nullopt, garbage}},
        {"header never ends",
         "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n",
         {DS_ERROR, "text/html", cut_text, false}},
        {"body longer than announced",
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + big_body,
         {DS_OK, std::nullopt, big_body}},
        {"body shorter than announced",
         "HTTP/1.0 200 OK\r\nContent-Length: 300\r\n\r\nabc",
         {DS_OK, std::nullopt, "abc", false}},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n7;ext=1\r\n, world\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n",
         {DS_OK, std::nullopt, "hello, world0123456789"}},
        {"chunked, cut short",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhel",
         {DS_OK, std::nullopt, "hel", false}},
        {"chunked, bad size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc",
         {DS_OK, std::nullopt, std::nullopt, false}},
        {"chunked, huge size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "ffffffffffffffffffffffff\r\nabc",
         {DS_OK, std::nullopt, "abc", false}},
        {"header line longer than the buffer",
         "HTTP/1.0 200 OK\r\nX-Long: " + long_value + "\r\nContent-Type: text/plain\r\n\r\nbody",
         {DS_OK, "text/plain", "body"}},
        {"line end right after a cut",
         "HTTP/1.0 200 OK\r\n" + exact_line + "\r\nContent-Type: text/plain\r\n\r\nbody",
         {DS_OK, "text/plain", "body"}},
        {"status line longer than the buffer",
         long_status + "Content-Type: text/plain\r\n\r\nbody",
         {DS_OK, "text/plain", "body"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool drip : {false, true}) {
            // Pieces of 3 bytes with 2 ms pauses take about 134 ms for 200 bytes, but over 13
            // seconds for the 20000-byte body.
            if (drip && c.reply.size() > 200) continue;
            // Small pieces split status lines, line ends and chunk sizes across reads, and the
            // result must be the same as when all comes at once.
            Feed feed(c.reply, drip ? 3 : 1 << 20, drip);
            DocPtr doc = ParseHTTPResponse(feed.fd(), nullptr);
            ASSERT_TRUE(doc);
            Check(*doc, c.want);
        }
    }
}

TEST_F(HTTPResponseTest, HeaderFieldsAreKeptNewestFirst) {
    Feed feed("HTTP/1.0 302 Moved\r\nLocation: http://a/\r\nX-Two: 2\r\nNoColonLine\r\n\r\n");
    DocPtr doc = ParseHTTPResponse(feed.fd(), nullptr);
    ASSERT_TRUE(doc);
    // NoColonLine is dropped without ending the header or spoiling its neighbours, so two fields
    // remain.
    ASSERT_EQ(doc->mime_fields.size(), 2u);
    EXPECT_EQ(doc->mime_fields[0].name, "X-Two");
    // The lower-case name finds "Location", so the lookup ignores case.
    EXPECT_STREQ(GetMIMEValue(doc->mime_fields, "location"), "http://a/");

    // The chunk framing header goes once the body is decoded.
    Feed chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n");
    doc = ParseHTTPResponse(chunked.fd(), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(GetMIMEValue(doc->mime_fields, "transfer-encoding"), nullptr);
}

TEST_F(HTTPResponseTest, NothingUsableGivesNoDocument) {
    // Three of these begin like a status line but have no line end, so they are not passed off as
    // a body the way "short" is in the table above.
    const char* replies[] = {"", "HTTP/1.0 200 OK", "HTTP/1.", "HTTP/1.1"};
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        Feed feed(reply);
        EXPECT_FALSE(ParseHTTPResponse(feed.fd(), nullptr));
    }
}

TEST_F(HTTPResponseTest, EndlessHeaderEndsInAnErrorPage) {
    // A server that sends header lines for ever: the reader gives up at a bounded size.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Atomic because the writer thread adds to it while the test is running.
    std::atomic<long> sent{0};
    std::thread writer([&] {
        std::string start = "HTTP/1.0 200 OK\r\n";
        send(fds[1], start.data(), start.size(), MSG_NOSIGNAL);
        const std::string line = "X-Again: and again and again\r\n";
        // The 64 MiB ceiling ends the writer even if the reader never gives up, so a broken limit
        // shows as a failed check and not as a hang.
        while (sent < (64L << 20)) {
            if (send(fds[1], line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
            sent += static_cast<long>(line.size());
        }
        close(fds[1]);
    });
    DocPtr doc = ParseHTTPResponse(fds[0], nullptr);
    // Closed before the join so that a writer blocked in send fails and leaves its loop.
    close(fds[0]);
    writer.join();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_NE(doc->data.value_or("").find("header is larger than 256 KB"), std::string::npos);
    // The count includes bytes still waiting in socket buffers, so it may pass 256 KB; 4 MiB
    // leaves room for them.
    EXPECT_LT(sent.load(), 4L << 20);
}

// Cancels at the first half-second step in which nothing came.
int last_bytes = -1, last_done = 1;
// Two calls in a row with done at 0 and the same byte count mean a stall. With 43 bytes waiting,
// the first call only records 43 and 0, and the second returns true.
int CancelWhenStalled(int bytes, int, int done) {
    bool stalled = done == 0 && last_done == 0 && bytes == last_bytes;
    last_bytes = bytes;
    last_done = done;
    return stalled;
}

TEST_F(HTTPResponseTest, CancelWhileWaiting) {
    // The server sends the status line and then stalls.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string part = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
    // Written before the reader starts, which works without a thread because so few bytes fit in
    // the socket buffer. The writing end stays open, so the reader waits instead of seeing the end
    // of the stream.
    ASSERT_EQ(write(fds[1], part.data(), part.size()), (ssize_t)part.size());
    SetStatusHooks(nullptr, CancelWhenStalled);
    DocPtr doc = ParseHTTPResponse(fds[0], nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->data, std::string(GetFromStringDB("abort")));

    // A cancel during the body leaves a document without data.
    std::string rest = "\r\nsome of the body";
    ASSERT_EQ(write(fds[1], rest.data(), rest.size()), (ssize_t)rest.size());
    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    std::string reply = "HTTP/1.0 200 OK\r\n\r\nsome of the body";
    ASSERT_EQ(write(again[1], reply.data(), reply.size()), (ssize_t)reply.size());
    // No byte count equals -1, so the first call of the second read cannot match what the first
    // read left behind.
    last_bytes = -1;
    doc = ParseHTTPResponse(again[0], nullptr);
    SetStatusHooks(nullptr, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->data);
    for (int fd : {fds[0], fds[1], again[0], again[1]})
        close(fd);
}

TEST_F(HTTPResponseTest, PushedRequests) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        OptString content_type;
        OptString data;
    };
    // Unlike a reply, an untyped pushed document gets text/html. Either Location or URI makes a
    // relocation, and a GET with neither is an error without a page.
    const Case cases[] = {
        {"document", "POST / HTTP/1.0\r\nContent-Type: text/plain\r\n\r\npushed", DS_OK,
         "text/plain", "pushed"},
        {"untyped document", "POST / HTTP/1.0\r\n\r\n<h1>x</h1>", DS_OK, "text/html", "<h1>x</h1>"},
        {"location", "GET / HTTP/1.0\r\nLocation: http://x/\r\n\r\n", DS_RELOCATE, std::nullopt,
         std::nullopt},
        {"uri", "GET / HTTP/1.0\nURI: http://x/\n\n", DS_RELOCATE, std::nullopt, std::nullopt},
        {"nothing asked", "GET / HTTP/1.0\r\n\r\n", DS_ERROR, std::nullopt, std::nullopt},
        {"header never ends", "GET / HTTP/1.0\r\nLocation: http://x/\r\n", DS_ERROR, "text/html",
         "<h1>Error</h1>The server ended the connection inside its reply header."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.request);
        DocPtr doc = ParseHTTPRequest(feed.fd());
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, c.status);
        EXPECT_EQ(doc->content_type, c.content_type);
        EXPECT_EQ(doc->data, c.data);
        EXPECT_FALSE(doc->cacheable);
    }
    Feed empty("");
    EXPECT_FALSE(ParseHTTPRequest(empty.fd()));
    Feed no_line_end("GET / HTTP/1.0");
    EXPECT_FALSE(ParseHTTPRequest(no_line_end.fd()));
}

TEST_F(HTTPResponseTest, InputPortReceivesAPushedRelocation) {
    // Port 0 lets the system pick a free port, which getsockname then reports in network byte
    // order.
    int port_socket = net_bind(0);
    ASSERT_GE(port_socket, 0);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ASSERT_EQ(getsockname(port_socket, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    int sender = net_open("127.0.0.1", ntohs(sin.sin_port));
    ASSERT_GE(sender, 0);
    std::string push = "GET / HTTP/1.0\r\nLocation: http://example.test/pushed.html\r\n\r\n";
    ASSERT_EQ(WriteBuffer(sender, push.data(), push.size()), 0);
    // Ends the request for the receiver while the sender's socket stays open; a read to the end of
    // the stream would otherwise wait for ever.
    shutdown(sender, SHUT_WR);
    int connection = net_accept(port_socket);
    ASSERT_GE(connection, 0);
    DocPtr doc = ParseHTTPRequest(connection);
    net_close(connection);
    net_close(sender);
    net_close(port_socket);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_RELOCATE);
    EXPECT_STREQ(GetMIMEValue(doc->mime_fields, "location"), "http://example.test/pushed.html");
}

} // namespace
