// The in-process TLS client against nginx with a test CA: certificate checks, session
// resumption seen in the server's log, and streams driven together by one poll loop.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "retrieval/stream.h"
#include "retrieval/tls_stream.h"

namespace {

// A non-blocking socket with its connect to 127.0.0.1:port started.
int StartConnect(int port) {
    // Non-blocking mode lets one thread move many streams: no call on this socket may wait, or one
    // slow server would hold up the rest.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal answer of a non-blocking connect, so it counts as started. How the
    // connect ends shows only later, when the stream on this socket is stepped. Any other error
    // gives -1 instead of a descriptor.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket that never accepts: connects succeed, handshakes stall.
class Silent {
  public:
    Silent() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sin is still 0 here, so the kernel picks a free one; getsockname below reads
        // back which.
        bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        // The kernel completes TCP connects for a listening socket by itself, up to the backlog. A
        // client therefore gets through to the TLS handshake, and there nobody answers it.
        listen(fd_, 8);
        socklen_t length = sizeof sin;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &length);
        port_ = ntohs(sin.sin_port);
    }
    ~Silent() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_;
};

// Gives a port that was free a moment ago. The number is copied into the return value before the
// destructor closes the socket, and from then on a connect to it is refused unless some program
// takes the port first.
int ClosedPort() {
    Silent gone;
    return gone.port(); // closed when it goes out of scope
}

// One GET over a stream, moved along by Step from a shared poll loop.
struct Fetch {
    std::unique_ptr<TlsStream> stream;
    std::string request;
    // Bytes of the request the stream has accepted so far. Step writes until this reaches the
    // request's length and only reads after that.
    std::size_t sent = 0;
    std::string reply;
    // Set for a clean end and for a failure alike; failed tells the two apart. While done is
    // false, failed is false too and says nothing yet, so tests look at RunAll's result or at done
    // first.
    bool done = false;
    bool failed = false;

    // "Connection: close" makes the server close after its reply, so the end of the stream marks
    // the end of the reply and no length has to be parsed.
    Fetch(int port, const std::string& host, const std::string& path)
        : stream(std::make_unique<TlsStream>(StartConnect(port), host, port)),
          request("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n") {}

    // Goes on until the stream has to wait or has ended. There is no separate handshake call:
    // connect and handshake have to make their progress inside the first Write calls, which are
    // repeated with the same bytes while sent stays 0.
    void Step() {
        while (!done) {
            TlsStatus status;
            if (sent < request.size()) {
                TlsIo io = stream->Write(request.data() + sent, request.size() - sent);
                status = io.status;
                // A write may take only part of the request. Counting its bytes before looking at
                // the status makes the next Step go on at the right place.
                sent += io.bytes;
            } else {
                char chunk[4096];
                TlsIo io = stream->Read(chunk, sizeof chunk);
                status = io.status;
                // The bytes are kept before the status is looked at, so data that came along with
                // a final status would not be lost.
                reply.append(chunk, io.bytes);
            }
            if (status == TlsStatus::kOk) continue;
            if (status == TlsStatus::kEnd || status == TlsStatus::kFailed) {
                done = true;
                failed = status == TlsStatus::kFailed;
            }
            return; // waiting for the socket
        }
    }
};

// Runs every fetch to its end or until the time is up; true when all ended.
bool RunAll(std::vector<Fetch*> fetches, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even when the system time is changed during a run.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The first push comes before any poll, so that events() is asked only of streams that have
    // already tried to move.
    for (Fetch* f : fetches)
        f->Step();
    while (true) {
        std::vector<pollfd> fds;
        std::vector<Fetch*> open;
        // Both lists are built anew each round: ended fetches drop out, and a stream may change
        // between waiting to read and waiting to write. fds[i] and open[i] belong to the same
        // fetch.
        for (Fetch* f : fetches)
            if (!f->done) {
                fds.push_back({f->stream->fd(), f->stream->events(), 0});
                open.push_back(f);
            }
        // Tested before the time, so fetches that ended right at the limit still count as a
        // success.
        if (open.empty()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Besides ending the run, this keeps a negative timeout from poll, which would make it
        // wait without limit. A rest below one millisecond is cut to 0 and counts as over.
        if (left.count() <= 0) return false;
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) return false;
        // Any event will do. Poll also reports POLLERR and POLLHUP unasked, so a connect that
        // broke is stepped as well and can end as a failure.
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) open[i]->Step();
    }
}

class TlsStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Writing to a connection the server has closed raises SIGPIPE, which would end the test
        // program. Ignored, it turns into an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        // One server runs for the whole suite, so its access log grows from test to test. Tests
        // that count log marks of successful requests use a query of their own, such as "?resume"
        // or "?stream", to keep out each other's lines.
        nginx_ = std::make_unique<Peer>("nginx_tls_sessions.sh");
        std::istringstream ports(nginx_->ReadFile("ports"));
        // The order of these names must match the order of the ports in the server's file.
        ports >> good_ >> tls12_ >> wrongname_ >> untrusted_ >> expired_ >> old_;
    }
    static void TearDownTestSuite() { nginx_.reset(); }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its server.
        ASSERT_NE(nginx_->port(), 0) << "nginx with TLS did not start";
        // Set again before each test, because TrustComesOnlyFromTheNamedCAFile points the variable
        // at other files.
        setenv("TALVIRA_CA_FILE", (nginx_->run_dir() + "/pki/ca.pem").c_str(), 1);
        // Sessions outlive the streams that made them. Without this, a session from an earlier
        // test could turn an expected full handshake into a resumed one.
        ForgetTlsSessions();
    }
    // The session-reused marks ("r" or ".") of the log lines for path on port, in order.
    static std::string ReuseMarks(int port, const std::string& path) {
        std::istringstream log(nginx_->ReadFile("access.log"));
        std::string line, marks;
        // The blank ends the number, so port 4433 does not match a line of port 44330. The blank
        // after the path below does the same: "/index.html" does not match "/index.html?resume".
        std::string prefix = std::to_string(port) + " ";
        while (std::getline(log, line))
            if (line.rfind(prefix, 0) == 0 && line.find("GET " + path + " ") != std::string::npos) {
                std::istringstream fields(line);
                std::string port_field, connection, reused;
                // The mark is the third field of a log line, after the port and the connection.
                fields >> port_field >> connection >> reused;
                marks += reused;
            }
        return marks;
    }

    static std::unique_ptr<Peer> nginx_;
    static int good_, tls12_, wrongname_, untrusted_, expired_, old_;
};
std::unique_ptr<Peer> TlsStreamTest::nginx_;
int TlsStreamTest::good_, TlsStreamTest::tls12_, TlsStreamTest::wrongname_,
    TlsStreamTest::untrusted_, TlsStreamTest::expired_, TlsStreamTest::old_;

TEST_F(TlsStreamTest, FetchesFromATrustedServerByAddressAndByName) {
    // Two servers and two ways to name them give four fetches. An address is checked against other
    // entries of a certificate than a host name, so each needs its own pass.
    for (int port : {good_, tls12_})
        for (const char* host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(std::string(host) + ":" + std::to_string(port));
            Fetch f(port, host, "/index.html");
            ASSERT_TRUE(RunAll({&f}, std::chrono::seconds(20)));
            EXPECT_FALSE(f.failed) << f.stream->failure();
            EXPECT_EQ(f.reply.rfind("HTTP/1.1 200", 0), 0u) << f.reply.substr(0, 200);
            // The title is part of the page, so this shows that the body came through and not just
            // the status line.
            EXPECT_NE(f.reply.find("<title>Secure"), std::string::npos);
        }
}

TEST_F(TlsStreamTest, RefusesWhatTheHelperProgramRefuses) {
    struct Case {
        const char* what;
        int port;
        const char* host;
        const char* reason;
        // Whether certificate_refused() must be true. It separates a bad certificate from failures
        // that have nothing to do with one, such as an old protocol or a refused connect.
        bool certificate;
    };
    const Case cases[] = {
        {"another host's certificate", wrongname_, "localhost", "hostname mismatch", true},
        {"another host's certificate, by address", wrongname_, "127.0.0.1", "IP address mismatch",
         true},
        {"a certificate of an unknown CA", untrusted_, "127.0.0.1",
         "unable to get local issuer certificate", true},
        {"an expired certificate", expired_, "localhost", "certificate has expired", true},
        {"a server that speaks only TLS 1.1", old_, "localhost", "protocol version", false},
        {"a closed port", ClosedPort(), "127.0.0.1", "Connection refused", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fetch f(c.port, c.host, "/index.html");
        ASSERT_TRUE(RunAll({&f}, std::chrono::seconds(20)));
        EXPECT_TRUE(f.failed);
        EXPECT_TRUE(f.reply.empty());
        EXPECT_NE(f.stream->failure().find(c.reason), std::string::npos) << f.stream->failure();
        EXPECT_NE(f.stream->failure().find("(port " + std::to_string(c.port) + ")"),
                  std::string::npos)
            << f.stream->failure();
        EXPECT_EQ(f.stream->certificate_refused(), c.certificate);
        if (c.certificate) {
            EXPECT_NE(f.stream->failure().find("The connection was not made."), std::string::npos);
        }
    }
    // Nothing was asked of the refused servers.
    for (int port : {wrongname_, untrusted_, expired_, old_})
        EXPECT_EQ(ReuseMarks(port, "/index.html"), "") << port;
}

TEST_F(TlsStreamTest, TrustComesOnlyFromTheNamedCAFile) {
    // This file is to lead to a refusal by the same server that is accepted with ca.pem. The test
    // also needs a new stream to follow the variable's present value, not the one an earlier
    // stream saw.
    setenv("TALVIRA_CA_FILE", (nginx_->run_dir() + "/pki/rogue.pem").c_str(), 1);
    Fetch refused(good_, "localhost", "/index.html");
    ASSERT_TRUE(RunAll({&refused}, std::chrono::seconds(20)));
    EXPECT_TRUE(refused.stream->certificate_refused()) << refused.stream->failure();

    setenv("TALVIRA_CA_FILE", (nginx_->run_dir() + "/pki/missing.pem").c_str(), 1);
    Fetch unreadable(good_, "localhost", "/index.html");
    ASSERT_TRUE(RunAll({&unreadable}, std::chrono::seconds(20)));
    // A CA file that cannot be read must end the fetch; going on with some other set of CAs would
    // let it succeed.
    EXPECT_TRUE(unreadable.failed);
    EXPECT_NE(unreadable.stream->failure().find("named by TALVIRA_CA_FILE could not be read"),
              std::string::npos)
        << unreadable.stream->failure();
}

TEST_F(TlsStreamTest, LaterConnectionsToAServerResumeItsSession) {
    // TLS 1.3 tickets and TLS 1.2 session IDs; the session is kept per host name, so the
    // first connection by the other name makes a full handshake again.
    for (int port : {good_, tls12_}) {
        SCOPED_TRACE(port);
        std::string path = "/index.html?resume";
        std::vector<bool> resumed;
        for (const char* host : {"localhost", "localhost", "localhost", "127.0.0.1", "127.0.0.1"}) {
            Fetch f(port, host, path);
            ASSERT_TRUE(RunAll({&f}, std::chrono::seconds(20)));
            ASSERT_FALSE(f.failed) << f.stream->failure();
            resumed.push_back(f.stream->resumed());
        }
        EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, false, true}));
        // The same five connections as the server saw them: "." for a full handshake where
        // resumed() gave false, "r" where it gave true. Both sides have to agree.
        EXPECT_EQ(ReuseMarks(port, path), ".rr.r");
    }
}

TEST_F(TlsStreamTest, AStalledHandshakeHoldsUpNoOtherStream) {
    Silent silent;
    Fetch stalled(silent.port(), "localhost", "/index.html");
    std::vector<std::unique_ptr<Fetch>> others;
    // The stalled fetch stands first, so a loop that waited on it would never reach the eight
    // behind it.
    std::vector<Fetch*> all{&stalled};
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_unique<Fetch>(i % 2 ? good_ : tls12_, "localhost",
                                                 "/index.html?n=" + std::to_string(i)));
        // These pointers stay good while others grows, since each Fetch has its own allocation and
        // only the unique_ptrs move.
        all.push_back(others.back().get());
    }
    // False is the wanted result: the stalled fetch uses up the three seconds, and the other eight
    // must have ended within them.
    EXPECT_FALSE(RunAll(all, std::chrono::seconds(3)));
    for (auto& f : others) {
        EXPECT_TRUE(f->done);
        EXPECT_FALSE(f->failed) << f->stream->failure();
        EXPECT_NE(f->reply.find("<title>Secure"), std::string::npos);
    }
    EXPECT_FALSE(stalled.done);
    // The client has sent its part and waits for an answer. Asking for POLLOUT here would wake
    // poll at once every time, as the socket is writable.
    EXPECT_EQ(stalled.stream->events(), POLLIN);
    EXPECT_NE(stalled.stream->TimeoutText().find("The TLS handshake with <b>localhost</b> (port " +
                                                 std::to_string(silent.port()) +
                                                 ") did not end in time."),
              std::string::npos)
        << stalled.stream->TimeoutText();
}

// Drives one of the loader's byte streams through a GET to its end; the reply, or the error.
std::string FetchOverByteStream(ByteStream& stream, const std::string& host, bool& failed) {
    std::string request =
        "GET /index.html?stream HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    std::string reply;
    bool opened = false;
    bool saw_buffered = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Failure is assumed from the start and taken back only at kEnd, so an error and a passed
    // deadline both leave it set.
    failed = true;
    while (std::chrono::steady_clock::now() < deadline) {
        StreamResult r;
        if (!opened) {
            r = stream.Open();
            opened = r.status == StreamStatus::kOk;
        } else if (sent < request.size()) {
            r = stream.Write(request.data() + sent, request.size() - sent);
            sent += r.count;
        } else {
            // One byte at a time: the rest of each record waits decoded in the stream,
            // where poll cannot see it.
            char byte;
            r = stream.Read(&byte, 1);
            // count is 0 when the stream had nothing to give, and then the unset byte is not used.
            reply.append(&byte, r.count);
            if (r.status == StreamStatus::kOk && stream.Buffered()) {
                saw_buffered = true;
                continue;
            }
        }
        if (r.status == StreamStatus::kOk) continue;
        if (r.status == StreamStatus::kEnd) {
            failed = false;
            break;
        }
        // The caller gets the error text in place of the reply, with failed still true.
        if (r.status == StreamStatus::kError) return stream.Error();
        pollfd p{stream.Fd(), stream.Wants(), 0};
        // Waiting at most a second lets the loop look at its deadline again. The result is not
        // needed, since after a timeout the stream is simply tried once more.
        poll(&p, 1, 1000);
    }
    // A fetch that succeeded must have met decoded bytes waiting in the stream at least once, or
    // the case described above was not tested.
    EXPECT_TRUE(failed || saw_buffered);
    return reply;
}

TEST_F(TlsStreamTest, TheLoadersSecureStreamsAreTlsStreams) {
    InstallTlsStreams();
    SecureStreamFactory make = GetSecureStreamFactory();
    ASSERT_NE(make, nullptr);
    std::string error;
    StreamPtr good = make(StartConnect(good_), "localhost", error);
    // A null stream comes with its reason in error.
    ASSERT_TRUE(good) << error;
    bool failed = false;
    std::string reply = FetchOverByteStream(*good, "localhost", failed);
    EXPECT_FALSE(failed) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 100);
    EXPECT_NE(reply.find("<title>Secure"), std::string::npos);

    // The port comes from the socket: the second stream resumes the first one's session,
    // and a refusal names the server's port.
    StreamPtr again = make(StartConnect(good_), "localhost", error);
    FetchOverByteStream(*again, "localhost", failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ReuseMarks(good_, "/index.html?stream"), ".r");

    StreamPtr refused = make(StartConnect(wrongname_), "localhost", error);
    // The refusal appears while the stream is driven, not when it is made, so the text here is the
    // stream's own error.
    std::string text = FetchOverByteStream(*refused, "localhost", failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(text.find("hostname mismatch"), std::string::npos) << text;
    EXPECT_NE(text.find("(port " + std::to_string(wrongname_) + ")"), std::string::npos) << text;
}

} // namespace
