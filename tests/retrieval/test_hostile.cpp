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

#include "app/stringdb.h"
#include "retrieval/ftp.h"
#include "retrieval/gopher.h"
#include "retrieval/http.h"
#include "retrieval/net.h"
#include "retrieval/url.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connection's worth of server behaviour. The handler is told through
// stop() when the test is over, and sees a failed send once the client has
// hung up.
class HostileServer {
  public:
    using Handler = std::function<void(HostileServer& server, int fd)>;

    explicit HostileServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sin;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
            return;
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this] {
            pollfd p{listener_, POLLIN, 0};
            while (!stopped()) {
                if (poll(&p, 1, 100) <= 0) continue;
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) continue;
                handler_(*this, fd);
                close(fd);
                ++served_;
            }
        });
    }
    ~HostileServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    bool stopped() const { return stop_; }
    // Whether a send failed because the client had closed the connection.
    bool saw_hangup() const { return hangup_; }
    long long sent() const { return sent_; }
    // Waits until the handler has finished with a connection and closed it.
    bool WaitServed() {
        for (int i = 0; i < 100 && served_ == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return served_ > 0;
    }

    // Sends all of text; false (and a noted hang-up) once the client is gone.
    bool Send(int fd, std::string_view text) {
        while (!text.empty()) {
            if (stopped()) return false;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                hangup_ = true;
                return false;
            }
            sent_ += n;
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
            if (n == 0 || (n < 0 && errno != EINTR)) return hangup_ = true;
        }
        return false;
    }

  private:
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangup_{false};
    std::atomic<long long> sent_{0};
    std::atomic<int> served_{0};
};

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

long PeakRSSKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

URLParts URL(const std::string& scheme, int port, const std::string& path) {
    URLPtr url = ParseURL(scheme + "://127.0.0.1:" + std::to_string(port) + path);
    EXPECT_TRUE(url);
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
    if (calls_at_cancel != 0) return 1;
    bool stalled = done == 0 && bytes == last_bytes;
    last_bytes = bytes;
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
    void TearDown() override { SetStatusHooks(nullptr, nullptr); }
};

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
            if (!s.Send(fd, "HTTP/1.0 200 OK\r\nX-Long: ")) return;
            while (s.Send(fd, c.piece)) {
            }
        });
        ASSERT_NE(server.port(), 0);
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
                if (s.WaitForHangup(fd, std::chrono::seconds(1))) return;
            }
        });
        ASSERT_NE(server.port(), 0);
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
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    HostileServer server([&](HostileServer& s, int fd) {
        s.ReadRequest(fd);
        if (!s.Send(fd, "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n\r\n"))
            return;
        for (long long left = kTotal; left > 0; left -= static_cast<long long>(block.size()))
            if (!s.Send(fd, block)) return;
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
        EXPECT_NE(page.find(std::string(c.line, 20)), std::string::npos);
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
    for (std::size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 1))
        ++items;
    EXPECT_EQ(items, static_cast<std::size_t>(kItems));
    EXPECT_NE(page.find("<li><a href=gopher://gopher.example.org:70/0%2Fitem%2F0>Item 0 &lt;&amp;&gt;</a>\n"),
              std::string::npos);
    const std::string last =
        "<li><a href=gopher://gopher.example.org:70/0%2Fitem%2F99999>Item 99999 &lt;&amp;&gt;</a>\n"
        "</ul></html>";
    ASSERT_GE(page.size(), last.size());
    EXPECT_EQ(page.compare(page.size() - last.size(), last.size(), last), 0)
        << page.substr(page.size() - last.size());
}

} // namespace
