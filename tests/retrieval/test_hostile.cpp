// Tests of the HTTP, FTP and Gopher clients against hand-written hostile servers on 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "retrieval/document.h"
#include "retrieval/ftp.h"
#include "retrieval/gopher.h"
#include "retrieval/http.h"
#include "retrieval/net.h"
#include "retrieval/url.h"
#include "tests/support/tcp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connection's worth of server behaviour. The handler is told through
// stop() when the test is over, and sees a failed send once the client has
// hung up.
class HostileServer {
  public:
    using Handler = std::function<void(HostileServer& server, int fd)>;

    // Passes each connection on to the handler together with this object, so a handler can use
    // Send, ReadLine and the rest. The lambda keeps a pointer to this object, which therefore must
    // not move or be copied.
    explicit HostileServer(Handler handler)
        : handler_(std::move(handler)),
          server_([this](TestServer&, int fd) { handler_(*this, fd); }, 4) {}
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return server_.port(); }
    bool stopped() const { return server_.stopped(); }
    // Whether a send failed because the client had closed the connection.
    bool saw_hangup() const { return hangup_; }
    // Counts bytes the kernel took from Send, not bytes the client read, so any upper bound on it
    // must leave room for the socket buffers at both ends.
    long long sent() const { return sent_; }
    // Waits until the handler has finished with a connection and closed it.
    bool WaitServed() {
        // Gives the handler up to 100 steps of 100 ms, ten seconds. The client can return before
        // the server's thread has noticed the closed connection, so call this before judging
        // saw_hangup(), sent() or the number of open descriptors.
        for (int i = 0; i < 100 && server_.served() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return server_.served() > 0;
    }

    // Sends all of text; false (and a noted hang-up) once the client is gone.
    bool Send(int fd, std::string_view text) {
        while (!text.empty()) {
            if (stopped()) return false;
            // Waits in steps of 100 ms so that a handler blocked by a client that does not read
            // still notices the end of the test. A broken connection also ends the wait, and the
            // send that follows then fails and records the hang-up.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                hangup_ = true;
                return false;
            }
            sent_ += n;
            // A send may take just part of the text; the rest stays in the view for the next
            // round.
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads one line (a request line or an FTP command); empty at the end.
    std::string ReadLine(int fd) {
        std::string line;
        char c;
        while (!stopped()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            // Reads byte by byte so that nothing after the line feed is swallowed; there is no
            // buffer that would carry it over to the next call. If the connection ends in the
            // middle of a line, the part read so far is returned.
            if (recv(fd, &c, 1, 0) != 1) break;
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    // Reads a request's header up to its empty line.
    void ReadRequest(int fd) {
        for (;;) {
            std::string line = ReadLine(fd);
            // An empty string means the connection ended or the test is over, and has to stop the
            // loop as much as the blank line does.
            if (line.empty() || line == "\r\n" || line == "\n") return;
        }
    }
    // Waits up to the given time for the client to close its end.
    bool WaitForHangup(int fd, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto until = Clock::now() + wait;
        char c;
        while (Clock::now() < until && !stopped()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(fd, &c, 1, 0);
            // A result of 0 is an orderly close; an error other than an interrupted call, such as
            // a reset, counts as a hang-up too. Bytes that still arrive are dropped and the wait
            // goes on. Running out of time returns false and leaves the flag alone.
            if (n == 0 || (n < 0 && errno != EINTR)) return hangup_ = true;
        }
        return false;
    }

  private:
    Handler handler_;
    // Written by the server's thread while the test thread reads it, as is the counter below,
    // hence atomic.
    std::atomic<bool> hangup_{false};
    std::atomic<long long> sent_{0};
    TestServer server_; // last: its thread starts when it is made and ends first
};

// The count includes "." and ".." and the descriptor that opendir itself uses. That surplus is the
// same on every call, so compare two results and do not read one as an exact number.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// This is the highest value the process has ever reached and it never falls. A difference between
// two calls therefore shows just the growth beyond earlier peaks, so a test run after a
// memory-hungry one may see less growth than it caused.
long PeakRSSKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

URLParts URL(const std::string& scheme, int port, const std::string& path) {
    URLPtr url = ParseURL(scheme + "://127.0.0.1:" + std::to_string(port) + path);
    EXPECT_TRUE(url);
    // A URL that fails to parse is reported by the check above, and the empty parts let the test
    // run on without dereferencing null.
    return url ? *url : URLParts{};
}

std::string Text(const DocPtr& doc) {
    return doc && doc->data ? *doc->data : std::string("<no data>");
}

// A transfer hook that cancels at the n-th half-second step in which nothing
// came, and notes how many calls it had by then and in all.
std::atomic<int> hook_calls{0};
int calls_at_cancel = 0;
int stalls_to_cancel = 0;
int CancelAfterStalls(int bytes, int, int done) {
    static int last_bytes = -1;
    ++hook_calls;
    // Once cancelled, the hook keeps answering 1 but still counts its calls, so a transfer that
    // carries on regardless shows up as hook_calls running ahead of calls_at_cancel.
    if (calls_at_cancel != 0) return 1;
    // A step is quiet when the transfer is not done and the byte count equals that of the previous
    // call.
    bool stalled = done == 0 && bytes == last_bytes;
    last_bytes = bytes;
    // The countdown moves on quiet steps alone, because the decrement is not reached otherwise.
    // Starting from 4 it goes 3, 2, 1, 0 and cancels at the fourth quiet step, however many busy
    // steps lie between.
    if (stalled && --stalls_to_cancel == 0) {
        calls_at_cancel = hook_calls;
        return 1;
    }
    return 0;
}

class HostileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ResetStringDB();
        AddLanguage(nullptr);
        SetStatusHooks(nullptr, nullptr);
        hook_calls = 0;
        calls_at_cancel = 0;
    }
    // The hooks, the timeout and the size limit outlast a single test, so they go back to their
    // defaults here; otherwise a one-second timeout or a small limit would carry over into the
    // next test.
    void TearDown() override {
        SetStatusHooks(nullptr, nullptr);
        SetSilenceTimeout(kDefaultSilenceTimeout);
        SetMaxDocumentBytes(kDefaultMaxDocumentBytes);
    }
};

// An FTP server that logs in anyone and offers one passive data port, served by data.
void FtpSession(HostileServer& s, int fd, int data_port, bool list_only) {
    if (!s.Send(fd, "220 Hostile.\r\n")) return;
    for (;;) {
        std::string command = s.ReadLine(fd);
        if (command.empty()) return;
        // Starts from a general success reply that the checks below replace when the command
        // begins with a known word, so commands not listed here still let the session go on.
        std::string reply = "200 Fine.\r\n";
        if (command.rfind("USER", 0) == 0) reply = "331 Send PASS.\r\n";
        if (command.rfind("PASS", 0) == 0) reply = "230 In.\r\n";
        // The passive reply carries the port as two numbers, the high and the low byte: port 50000
        // is sent as 195,80, since 195 * 256 + 80 = 50000.
        if (command.rfind("PASV", 0) == 0)
            reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(data_port / 256) +
                    "," + std::to_string(data_port % 256) + ")\r\n";
        if (command.rfind("SIZE", 0) == 0) reply = "550 No size.\r\n";
        // With list_only the file request is refused, which leads the client to ask for the names
        // instead. The transfers get a 150 and no closing reply, as the data they announce has no
        // end.
        if (command.rfind("RETR", 0) == 0)
            reply = list_only ? "550 Not a file.\r\n" : "150 Here it comes.\r\n";
        if (command.rfind("NLST", 0) == 0) reply = "150 Names.\r\n";
        if (!s.Send(fd, reply)) return;
    }
}

// Unlike Text(), gives an empty string when there is no data, so a search in it simply finds
// nothing.
std::string Page(const DocPtr& doc) {
    return doc && doc->data ? *doc->data : std::string();
}

TEST_F(HostileTest, HeaderThatNeverEndsGivesAnErrorPageAndHangsUp) {
    // Endless header lines, and one header line that never gets its line feed.
    const struct {
        const char* name;
        std::string piece;
    } cases[] = {{"endless lines", "X-Again: and again and again\r\n"},
                 {"endless line", std::string(4096, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer& s, int fd) {
            s.ReadRequest(fd);
            // Opens a header line without ending it. The first case completes it with its first
            // piece and goes on with whole lines; the second never sends a line feed, so the
            // client cannot rely on counting finished lines.
            if (!s.Send(fd, "HTTP/1.0 200 OK\r\nX-Long: ")) return;
            while (s.Send(fd, c.piece)) {
            }
        });
        ASSERT_NE(server.port(), 0);
        // Taken after the server is up, so its listening socket is in both counts. The second
        // count comes after WaitServed(), when the server's end of the connection, which lives in
        // this same process, is closed as well.
        const int descriptors = OpenDescriptors();
        DocPtr doc = http(URL("http", server.port(), "/"), nullptr);
        ASSERT_TRUE(doc);
        // A message page, never a document: the batch mode fails with it.
        EXPECT_NE(Text(doc).find("header is larger than 256 KB"), std::string::npos) << Text(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_FALSE(doc->cacheable);
        // The client hung up after at most the bounded header and what the
        // socket buffers hold, and kept no descriptor.
        ASSERT_TRUE(server.WaitServed());
        EXPECT_TRUE(server.saw_hangup());
        // 16 MiB is far above the 256 KB header limit, to allow for large socket buffers, yet a
        // client that kept on reading would soon pass it.
        EXPECT_LT(server.sent(), 16LL << 20);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST_F(HostileTest, DrippingServerIsCancelledFromTheStatusHook) {
    // A byte a second, in the header and (after a whole header) in the body.
    const struct {
        const char* name;
        std::string start;
        bool header_done;
    } cases[] = {{"header", "HTTP/1.0 200 OK\r\n", false},
                 {"body", "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer& s, int fd) {
            s.ReadRequest(fd);
            if (!s.Send(fd, c.start)) return;
            while (!s.stopped()) {
                if (!s.Send(fd, "a")) return;
                // Serves as the one-second pause between bytes and at the same time notices the
                // client's hang-up, so the handler ends soon after the cancel.
                if (s.WaitForHangup(fd, std::chrono::seconds(1))) return;
            }
        });
        ASSERT_NE(server.port(), 0);
        // SetUp runs once for the whole test, so each case has to reset the counters itself. A
        // calls_at_cancel left over from the first case would cancel the second at its first call.
        hook_calls = 0;
        calls_at_cancel = 0;
        stalls_to_cancel = 4;
        SetStatusHooks(nullptr, CancelAfterStalls);
        auto start = Clock::now();
        DocPtr doc = http(URL("http", server.port(), "/"), nullptr);
        auto waited = Clock::now() - start;
        SetStatusHooks(nullptr, nullptr);

        EXPECT_NE(calls_at_cancel, 0);
        EXPECT_EQ(hook_calls.load(), calls_at_cancel); // the cancel ended the transfer at once
        // Four quiet steps take a few seconds; without the cancel the transfer
        // would last for ever.
        EXPECT_LT(waited, std::chrono::seconds(30));
        ASSERT_TRUE(doc);
        // Where the cancel falls decides the outcome: during the header there is no document yet
        // and the abort message takes its place, while after a complete header the document
        // remains, with its good status but no data.
        if (c.header_done) {
            EXPECT_FALSE(doc->data); // cancelled in the body: no data
            EXPECT_EQ(doc->status, DS_OK);
        } else {
            EXPECT_EQ(Text(doc), GetFromStringDB("abort"));
        }
        ASSERT_TRUE(server.WaitServed());
        EXPECT_TRUE(server.saw_hangup());
    }
}

TEST_F(HostileTest, HundredMegabytesWithoutLengthArriveWholeInProportionalMemory) {
    constexpr long long kTotal = 100LL << 20;
    // Bytes that tell their own position, so a lost or repeated piece shows.
    std::string block(1 << 16, '\0');
    // 251 does not divide the usual buffer sizes, so a lost piece shifts the pattern: losing 4096
    // bytes moves it by 4096 % 251 = 80. A missing whole block would leave the pattern intact, but
    // the size check finds that.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    HostileServer server([&](HostileServer& s, int fd) {
        s.ReadRequest(fd);
        if (!s.Send(fd, "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n\r\n"))
            return;
        // 100 MiB in blocks of 64 KiB is exactly 1600 rounds, so the total needs no shorter last
        // block.
        for (long long left = kTotal; left > 0; left -= static_cast<long long>(block.size()))
            if (!s.Send(fd, block)) return;
        // Without a Content-Length the end of the connection marks the end of the body. Closing
        // just the sending half signals that, while the handler can still wait for the client to
        // close.
        shutdown(fd, SHUT_WR);
        s.WaitForHangup(fd);
    });
    ASSERT_NE(server.port(), 0);
    const long before = PeakRSSKilobytes();
    DocPtr doc = http(URL("http", server.port(), "/big"), nullptr);
    const long growth_mb = (PeakRSSKilobytes() - before) / 1024;

    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->data);
    EXPECT_EQ(doc->status, DS_OK);
    ASSERT_EQ(static_cast<long long>(doc->data->size()), kTotal);
    EXPECT_EQ(doc->length, kTotal);
    // Differences are counted first and checked once, which avoids about a hundred million
    // separate expectations.
    std::size_t wrong = 0;
    const std::string& data = *doc->data;
    for (std::size_t i = 0; i < data.size(); ++i)
        wrong += data[i] != static_cast<char>((i % block.size()) % 251);
    EXPECT_EQ(wrong, 0u);
    // The body, its growing buffer and the allocator's slack (more with the
    // address sanitizer's quarantine): within four times the body.
    EXPECT_LT(growth_mb, 400) << "peak RSS grew by " << growth_mb << " MB";
}

TEST_F(HostileTest, EndlessFtpReplyAfterLoginEndsInABoundedErrorPage) {
    // An endless reply in the middle of the session: to USER with continuation
    // lines, and to PASV with indented lines (which also continue a reply).
    const struct {
        const char* name;
        const char* endless_after; // the command whose reply never ends
        const char* line;
    } cases[] = {{"USER", "USER", "331-Tell me more, tell me more\r\n"},
                 {"PASV", "PASV", "  still thinking about a port\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer& s, int fd) {
            if (!s.Send(fd, "220 Hostile.\r\n")) return;
            for (;;) {
                std::string command = s.ReadLine(fd);
                if (command.empty()) return;
                if (command.rfind(c.endless_after, 0) == 0) {
                    // An indented line continues a reply only after the reply has been opened, so
                    // the PASV case first sends "227-". The USER lines carry their own code and
                    // hyphen and need no opening.
                    if (c.line[0] == ' ' && !s.Send(fd, "227-Entering\r\n")) return;
                    while (s.Send(fd, c.line)) {
                    }
                    return;
                }
                const char* reply = command.rfind("USER", 0) == 0   ? "331 Send PASS.\r\n"
                                    : command.rfind("PASS", 0) == 0 ? "230 In.\r\n"
                                                                    : "200 Fine.\r\n";
                if (!s.Send(fd, reply)) return;
            }
        });
        ASSERT_NE(server.port(), 0);
        const int descriptors = OpenDescriptors();
        DocPtr doc = ftp(URL("ftp", server.port(), "/file"), nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_FALSE(doc->cacheable);
        const std::string page = Text(doc);
        EXPECT_EQ(page.rfind("<h1>FTP Error</h1>", 0), 0u) << page.substr(0, 200);
        // The first 20 characters leave out the line end and are enough to show that the server's
        // own words reach the page.
        EXPECT_NE(page.find(std::string(c.line, 20)), std::string::npos);
        // The page is allowed twice the reply limit, which leaves room for the markup around the
        // quoted reply.
        EXPECT_LT(page.size(), 2 * kMaxFtpReply);
        ASSERT_TRUE(server.WaitServed());
        EXPECT_TRUE(server.saw_hangup());
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST_F(HostileTest, GopherMenuOfHundredThousandItemsIsComplete) {
    constexpr int kItems = 100000;
    HostileServer server([&](HostileServer& s, int fd) {
        s.ReadLine(fd);
        std::string menu;
        for (int i = 0; i < kItems; ++i) {
            menu += "0Item " + std::to_string(i) + " <&>\t/item/" + std::to_string(i) +
                    "\tgopher.example.org\t70\r\n";
            // Sends in batches of a little over 64 KiB, so the handler neither makes a system call
            // per item nor holds the whole menu in memory.
            if (menu.size() > (1 << 16)) {
                if (!s.Send(fd, menu)) return;
                menu.clear();
            }
        }
        menu += ".\r\n";
        s.Send(fd, menu);
    });
    ASSERT_NE(server.port(), 0);
    DocPtr doc = gopher_main(URL("gopher", server.port(), "/1/big"), nullptr, false);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->content_type, "text/html");
    const std::string page = Text(doc);
    std::size_t items = 0;
    for (std::size_t at = page.find("<li>"); at != std::string::npos;
         at = page.find("<li>", at + 1))
        ++items;
    EXPECT_EQ(items, static_cast<std::size_t>(kItems));
    EXPECT_NE(
        page.find(
            "<li><a href=gopher://gopher.example.org:70/0%2Fitem%2F0>Item 0 &lt;&amp;&gt;</a>\n"),
        std::string::npos);
    const std::string last =
        "<li><a href=gopher://gopher.example.org:70/0%2Fitem%2F99999>Item 99999 &lt;&amp;&gt;</a>\n"
        "</ul></html>";
    // Needed before the subtraction below, which would wrap around for a page shorter than the
    // expected ending. Comparing the ending shows that the last item, number 99999, arrived and
    // that the page was closed properly.
    ASSERT_GE(page.size(), last.size());
    EXPECT_EQ(page.compare(page.size() - last.size(), last.size(), last), 0)
        << page.substr(page.size() - last.size());
}

TEST_F(HostileTest, SilentPeersEndTheLoadWithAMessage) {
    // Each peer accepts and then, at some point of the exchange, sends nothing more.
    const struct {
        const char* name;
        const char* scheme;
        const char* path;
        std::function<void(HostileServer&, int)> handler;
    } cases[] = {
        {"http, no answer", "http", "/",
         [](HostileServer& s, int fd) {
             s.ReadRequest(fd);
             s.WaitForHangup(fd, std::chrono::seconds(20));
         }},
        {"http, status line only", "http", "/",
         [](HostileServer& s, int fd) {
             s.ReadRequest(fd);
             if (s.Send(fd, "HTTP/1.0 200 OK\r\n")) s.WaitForHangup(fd, std::chrono::seconds(20));
         }},
        {"http, half the body", "http", "/",
         [](HostileServer& s, int fd) {
             s.ReadRequest(fd);
             if (s.Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"))
                 s.WaitForHangup(fd, std::chrono::seconds(20));
         }},
        {"ftp, greeting only", "ftp", "/file",
         [](HostileServer& s, int fd) {
             if (s.Send(fd, "220 Hello.\r\n")) s.WaitForHangup(fd, std::chrono::seconds(20));
         }},
        {"gopher, no answer", "gopher", "/1/menu",
         [](HostileServer& s, int fd) {
             s.ReadLine(fd);
             s.WaitForHangup(fd, std::chrono::seconds(20));
         }},
    };
    // One second keeps the test short. The handlers wait up to twenty, so the silence has to be
    // ended by the client, and a hang-up seen by the server proves that it was.
    SetSilenceTimeout(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.handler);
        ASSERT_NE(server.port(), 0);
        const int descriptors = OpenDescriptors();
        auto start = Clock::now();
        DocPtr doc = LoadDocument(URL(c.scheme, server.port(), c.path), nullptr, nullptr, true);
        auto waited = Clock::now() - start;
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_NE(Page(doc).find("sent nothing for 1 seconds"), std::string::npos) << Page(doc);
        // One second of silence and a half-second step, not the twenty the peer would wait.
        EXPECT_LT(waited, std::chrono::seconds(8));
        ASSERT_TRUE(server.WaitServed());
        EXPECT_TRUE(server.saw_hangup());
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST_F(HostileTest, SlowButSteadyPeersAreNotCutOff) {
    // A byte every 400 ms for three seconds: never a second of silence.
    HostileServer server([](HostileServer& s, int fd) {
        s.ReadRequest(fd);
        if (!s.Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")) return;
        // Eight pauses of 400 ms make 3.2 seconds, more than three times the timeout set below.
        // The load therefore succeeds only if the clock starts afresh with each arrival rather
        // than covering the whole transfer.
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (!s.Send(fd, "x")) return;
        }
    });
    ASSERT_NE(server.port(), 0);
    SetSilenceTimeout(1);
    DocPtr doc = LoadDocument(URL("http", server.port(), "/"), nullptr, nullptr, true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(Page(doc), "xxxxxxxx");
}

TEST_F(HostileTest, DocumentLimitStopsEndlessBodiesMenusAndListings) {
    constexpr std::size_t kLimit = 1 << 20;
    const std::string block(1 << 16, 'e');
    auto endless = [&](HostileServer& s, int fd) {
        while (s.Send(fd, block)) {
        }
    };
    // The data port of the FTP cases: a file or a name list without end.
    HostileServer data([&](HostileServer& s, int fd) { endless(s, fd); });
    // Repeats the same 2000 names for as long as the client listens. Like the data server above it
    // is made outside the loop, because the FTP handlers refer to its port while they run.
    HostileServer names([&](HostileServer& s, int fd) {
        std::string list;
        for (int i = 0; i < 2000; ++i)
            list += "name-" + std::to_string(i) + "\r\n";
        while (s.Send(fd, list)) {
        }
    });
    ASSERT_NE(data.port(), 0);
    ASSERT_NE(names.port(), 0);
    const struct {
        const char* name;
        const char* scheme;
        const char* path;
        std::function<void(HostileServer&, int)> handler;
    } cases[] = {
        {"http body", "http", "/",
         [&](HostileServer& s, int fd) {
             s.ReadRequest(fd);
             if (s.Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")) endless(s, fd);
         }},
        {"gopher menu", "gopher", "/1/",
         [&](HostileServer& s, int fd) {
             s.ReadLine(fd);
             std::string items;
             for (int i = 0; i < 1000; ++i)
                 items += "0Item\t/i\tg.example\t70\r\n";
             while (s.Send(fd, items)) {
             }
         }},
        {"ftp file", "ftp", "/file",
         [&](HostileServer& s, int fd) { FtpSession(s, fd, data.port(), false); }},
        {"ftp listing", "ftp", "/dir",
         [&](HostileServer& s, int fd) { FtpSession(s, fd, names.port(), true); }},
    };
    // 1 << 20 is the 1048576 that the expected message quotes, so the two have to change together.
    SetMaxDocumentBytes(kLimit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.handler);
        ASSERT_NE(server.port(), 0);
        const long before = PeakRSSKilobytes();
        DocPtr doc = LoadDocument(URL(c.scheme, server.port(), c.path), nullptr, nullptr, true);
        const long growth_mb = (PeakRSSKilobytes() - before) / 1024;
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_NE(Page(doc).find("larger than the limit of 1048576 bytes"), std::string::npos)
            << Page(doc).substr(0, 300);
        // 64 MB is generous beside a limit of 1 MB, but a client that collected the endless stream
        // before checking its size would exceed it.
        EXPECT_LT(growth_mb, 64);
    }
    EXPECT_TRUE(data.saw_hangup());
    EXPECT_TRUE(names.saw_hangup());
}

TEST_F(HostileTest, StatusLineWithoutEndIsCappedLikeAHeader) {
    HostileServer server([](HostileServer& s, int fd) {
        s.ReadRequest(fd);
        if (!s.Send(fd, "HTTP/1.0 200 ")) return;
        const std::string piece(1 << 16, 'x');
        // 1600 pieces of 64 KiB. Being finite, the line lets even a client without a limit come to
        // an end, and the test then fails instead of hanging.
        for (int i = 0; i < 1600 && s.Send(fd, piece); ++i) { // 100 MB
        }
    });
    ASSERT_NE(server.port(), 0);
    DocPtr doc = http(URL("http", server.port(), "/"), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_NE(Text(doc).find("header is larger than 256 KB"), std::string::npos) << Text(doc);
    ASSERT_TRUE(server.WaitServed());
    EXPECT_TRUE(server.saw_hangup());
    EXPECT_LT(server.sent(), 16LL << 20);
}

TEST_F(HostileTest, CutShortTransfersAreMarkedIncomplete) {
    const struct {
        const char* name;
        std::string reply;
        bool reset; // the connection is reset instead of closed
        // Null for the reset case: a reset may discard bytes that were received but not yet read,
        // so how much of the body survives is not predictable.
        const char* data;
        const char* why; // nullptr: complete
    } cases[] = {
        {"reset", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'r'),
         true, nullptr, "reset"},
        {"short", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nonly a bit", false, "only a bit",
         "Content-Length"},
        {"junk size line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello "
         "\r\nZZ\r\nJUNK\r\n0\r\n\r\n",
         false, "hello ", "chunked"},
        {"no line end after the data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloJUNK\r\n0\r\n\r\n", false,
         "hello", "chunked"},
        {"size with trailing junk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3 "
         "JUNK\r\nabc\r\n0\r\n\r\n",
         false, "hello", "chunked"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         false, "hello", "chunked"},
        {"whole chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n1;x=\"y\"\r\n!\r\n0\r\n\r\n",
         false, "hello!", nullptr},
        {"whole body", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfour", false, "four", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer& s, int fd) {
            s.ReadRequest(fd);
            if (!s.Send(fd, c.reply)) return;
            if (c.reset) {
                // Gives the client time to read the header before the reset. The linger setting of
                // on with zero seconds then makes the coming close send a reset instead of an
                // orderly end.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
        });
        ASSERT_NE(server.port(), 0);
        DocPtr doc = http(URL("http", server.port(), "/"), nullptr);
        ASSERT_TRUE(doc);
        // A cut-short transfer keeps its good status; the loss is recorded in truncated and in the
        // document not being cacheable, so callers that look at the status alone will not see it.
        EXPECT_EQ(doc->status, DS_OK);
        if (c.data) {
            EXPECT_EQ(Text(doc), c.data);
        }
        // JUNK marks bytes that follow a break in the chunk framing. In "5, hello, 3 JUNK, abc"
        // the second size line is refused, so the body stops at "hello" and neither the junk nor
        // the chunk after it gets in.
        EXPECT_EQ(Text(doc).find("JUNK"), std::string::npos);
        if (c.why) {
            // Asserted rather than expected, because the next line reads the reason out of the
            // optional.
            ASSERT_TRUE(doc->truncated);
            EXPECT_NE(doc->truncated->find(c.why), std::string::npos) << *doc->truncated;
            EXPECT_FALSE(doc->cacheable);
        } else {
            EXPECT_FALSE(doc->truncated) << *doc->truncated;
        }
    }
}

TEST_F(HostileTest, RedirectsFollowTheOriginRule) {
    std::atomic<bool> ftp_login{false};
    HostileServer ftp_server([&](HostileServer& s, int fd) {
        if (!s.Send(fd, "220 Hello.\r\n")) return;
        // The flag is set before the refusal is sent, so it is already visible when the client
        // gets its answer. The refused login does not matter here: a USER command arriving is
        // proof that the redirect was followed.
        if (s.ReadLine(fd).rfind("USER", 0) == 0) ftp_login = true;
        s.Send(fd, "530 Not today.\r\n");
    });
    std::string target;
    HostileServer server([&](HostileServer& s, int fd) {
        // The request line is taken first to tell the two paths apart, and ReadRequest then
        // consumes the remaining header lines. In the other order the path would be lost.
        std::string line = s.ReadLine(fd);
        s.ReadRequest(fd);
        if (line.rfind("GET /landed", 0) == 0) {
            s.Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nlanded");
            return;
        }
        s.Send(fd, "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n");
    });
    ASSERT_NE(server.port(), 0);
    ASSERT_NE(ftp_server.port(), 0);
    const std::string self = "http://127.0.0.1:" + std::to_string(server.port());
    const struct {
        std::string to;
        int status;
        const char* shows;
        bool link;
    } cases[] = {
        {"file:///etc/passwd", DS_ERROR, "may not open local files", false},
        {"file:///root/", DS_ERROR, "may not open local files", false},
        {"telnet://--trace=/tmp/notes.txt/", DS_ERROR, "Follow it only if you trust it", true},
        {"gopher://127.0.0.1:70/1", DS_ERROR, "Follow it only if you trust it", true},
        {self + "/landed", DS_OK, "landed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // The handler reads target when a request comes in, so it has to be set before the load
        // starts; one server can thus play every case.
        target = c.to;
        DocPtr doc = LoadDocument(URL("http", server.port(), "/go"), nullptr, nullptr, true);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, c.status);
        EXPECT_NE(Page(doc).find(c.shows), std::string::npos) << Page(doc);
        // "root:" would come from the contents of a local account file, so its absence shows that
        // the file was not read into the page.
        EXPECT_EQ(Page(doc).find("root:"), std::string::npos);
        // Compares two truth values: a page has a link exactly where the table asks for one.
        // Redirects to telnet and gopher leave the choice to the reader, while local files are
        // refused without a link.
        EXPECT_EQ(Page(doc).find("<a href") != std::string::npos, c.link) << Page(doc);
        EXPECT_TRUE(doc->indirect || doc->status == DS_ERROR);
    }
    // Another scheme of the three is followed: the FTP server sees the login.
    target = "ftp://127.0.0.1:" + std::to_string(ftp_server.port()) + "/x";
    DocPtr doc = LoadDocument(URL("http", server.port(), "/go"), nullptr, nullptr, true);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(ftp_login);
}

} // namespace
