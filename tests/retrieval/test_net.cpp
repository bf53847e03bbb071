// Tests of the TCP layer, the half-second transfer loops, the host cache and the child pipes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "retrieval/net.h"

namespace {

struct Call {
    int stage_or_bytes;
    int expected;
    int done;
    std::string text;
    double at; // seconds since the hooks were installed
};
std::vector<Call> connect_calls, transfer_calls;
std::chrono::steady_clock::time_point hooks_start;
// Answer 1 (cancel) from the nth call on; 0 never cancels.
int cancel_connect_at = 0, cancel_transfer_at = 0;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - hooks_start).count();
}

int RecordConnect(int stage, const char* text) {
    connect_calls.push_back({stage, 0, 0, text ? text : "", Now()});
    return cancel_connect_at > 0 && static_cast<int>(connect_calls.size()) >= cancel_connect_at;
}

int RecordTransfer(int bytes, int expected, int done) {
    transfer_calls.push_back({bytes, expected, done, "", Now()});
    return cancel_transfer_at > 0 && static_cast<int>(transfer_calls.size()) >= cancel_transfer_at;
}

class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connect_calls.clear();
        transfer_calls.clear();
        cancel_connect_at = cancel_transfer_at = 0;
        hooks_start = std::chrono::steady_clock::now();
        SetStatusHooks(RecordConnect, RecordTransfer);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    }
    void TearDown() override {
        SetStatusHooks(nullptr, nullptr);
        SetNameLookup(nullptr);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    // Sends text to the reading end, then optionally ends the stream.
    void Send(const std::string& text, bool end = true) {
        ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        if (end) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }
    int reader() const { return fds_[0]; }
    int fds_[2] = {-1, -1};
};

int CountStage(int stage) {
    int n = 0;
    for (const auto& c : connect_calls)
        n += c.stage_or_bytes == stage;
    return n;
}

TEST_F(NetTest, ReadLineCutsLongLinesAndKeepsTheRestForTheNextCall) {
    struct Case {
        std::string input;
        std::size_t size;
        std::vector<std::string> lines; // what successive calls return
        bool ends_in_failure;           // a last call returns -1
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n", 5120, {"HTTP/1.0 200 OK\r\n"}, true},
        {"abcdefghijklmnopqrst\n", 10, {"abcdefghi", "jklmnopqr", "st\n"}, true},
        {"exactly8\nnext\n", 9, {"exactly8", "\n", "next\n"}, true},
        {"one\ntwo\n", 5120, {"one\n", "two\n"}, true},
        {"no line feed at the end", 5120, {}, true},
        {"\n", 1, {"", ""}, false}, // size 1 holds only the 0 byte: always an empty cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), (ssize_t)c.input.size());
        close(fds[1]);
        std::vector<char> buffer(c.size);
        for (const auto& want : c.lines) {
            ASSERT_EQ(ReadLine(fds[0], buffer.data(), c.size), 0);
            EXPECT_EQ(std::string(buffer.data()), want);
        }
        if (c.ends_in_failure) {
            EXPECT_EQ(ReadLine(fds[0], buffer.data(), c.size), -1);
        }
        close(fds[0]);
    }
    char buffer[4];
    EXPECT_EQ(ReadLine(reader(), buffer, 0), -1);
}

TEST_F(NetTest, ReadLineTakesNothingBeyondTheLine) {
    Send("Header: x\r\n\r\nBODY");
    char line[64];
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0);
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0);
    EXPECT_STREQ(line, "\r\n");
    auto body = ReadBuffer(reader(), 0, 0);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "BODY");
}

TEST_F(NetTest, ByteCountFollowsRequestLinesAndBodies) {
    ASSERT_EQ(WriteBuffer(fds_[1], "GET / HTTP/1.0\r\n\r\n", 18), 0);
    EXPECT_EQ(response_bytecnt, 0);
    EXPECT_EQ(CountStage(4), 1);
    char line[64];
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0); // the request, read back
    EXPECT_EQ(response_bytecnt, 15);                     // line feed not counted
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0);
    EXPECT_EQ(response_bytecnt, 16);
    // The line-done report carries the count.
    ASSERT_FALSE(transfer_calls.empty());
    EXPECT_EQ(transfer_calls.back().stage_or_bytes, 16);
    EXPECT_EQ(transfer_calls.back().expected, -1);
    EXPECT_EQ(transfer_calls.back().done, 1);

    Send("0123456789");
    auto body = ReadBuffer(reader(), 0, 10);
    ASSERT_TRUE(body);
    EXPECT_EQ(response_bytecnt, 26);
    // Another request starts the count again.
    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    ASSERT_EQ(WriteBuffer(again[1], "x", 1), 0);
    EXPECT_EQ(response_bytecnt, 0);
    close(again[0]);
    close(again[1]);
}

TEST_F(NetTest, ReadBufferStopsAtWantedOrEndOfStream) {
    struct Case {
        std::string input;
        int wanted;
        std::optional<std::string> result;
    };
    const std::string big(5120 * 3 + 17, 'z');
    const Case cases[] = {
        {"12345", 8, "12345"},
        {"HTTP/1.0 200 OK\r\n", 8, "HTTP/1.0"},
        {"", 0, std::nullopt},
        {"", 8, std::nullopt},
        {big, 0, big},
        {big, 5121, big.substr(0, 5121)},
        {std::string("a\0b", 3), 0, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20) + " wanted " + std::to_string(c.wanted));
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread writer([&] {
            if (!c.input.empty()) (void)!write(fds[1], c.input.data(), c.input.size());
            close(fds[1]);
        });
        transfer_calls.clear();
        auto got = ReadBuffer(fds[0], c.wanted, 77);
        writer.join();
        close(fds[0]);
        EXPECT_EQ(got, c.result);
        ASSERT_FALSE(transfer_calls.empty());
        // Every report carries the caller's expected length; the last one says "done".
        for (const auto& call : transfer_calls)
            EXPECT_EQ(call.expected, 77);
        EXPECT_EQ(transfer_calls.back().done, 1);
        EXPECT_EQ(transfer_calls.back().stage_or_bytes, c.result ? (int)c.result->size() : 0);
    }
}

TEST_F(NetTest, CancelDuringAQuietStreamEndsTheRead) {
    // The peer sends one piece and then nothing: the read waits in half-second steps,
    // reporting each, until the user cancels on the third report.
    Send("partial", false);
    cancel_transfer_at = 3;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadBuffer(reader(), 0, 0));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(transfer_calls.size(), 3u);
    EXPECT_GE(took, 0.9); // two empty half-second steps
    EXPECT_LT(took, 3.0);

    transfer_calls.clear();
    cancel_transfer_at = 2;
    char line[32];
    EXPECT_EQ(ReadLine(reader(), line, sizeof line), -1);
    EXPECT_EQ(transfer_calls.size(), 2u);
}

TEST_F(NetTest, WriteToAPeerThatHasGoneDoesNotKillTheProgram) {
    close(fds_[0]);
    fds_[0] = -1;
    std::string request(100000, 'x');
    // Reported as sent; the failure shows when the reply is read.
    EXPECT_EQ(WriteBuffer(fds_[1], request.data(), request.size()), 0);
    EXPECT_EQ(CountStage(4), 1);
    cancel_connect_at = 1;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    connect_calls.clear();
    EXPECT_EQ(WriteBuffer(pair[1], "abc", 3), -1); // cancelled after the first step
    close(pair[0]);
    close(pair[1]);

    // A peer that reads nothing: the request goes out as far as it fits, and the
    // user can still cancel.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string huge(16 << 20, 'y');
    connect_calls.clear();
    cancel_connect_at = 4;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteBuffer(pair[1], huge.data(), huge.size()), -1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    close(pair[0]);
    close(pair[1]);
}

bool AnyNameIsLoopback(const char*, std::string& dotted) {
    dotted = "127.0.0.1";
    return true;
}

bool NoName(const char*, std::string&) {
    return false;
}

bool SlowLoopback(const char*, std::string& dotted) {
    sleep(7);
    dotted = "127.0.0.1";
    return true;
}

bool VerySlow(const char*, std::string& dotted) {
    sleep(60);
    dotted = "127.0.0.1";
    return true;
}

class ListenerTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        listener_ = net_bind(0);
        ASSERT_GE(listener_, 0);
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len), 0);
        port_ = ntohs(sin.sin_port);
        bound_address_ = ntohl(sin.sin_addr.s_addr);
    }
    void TearDown() override {
        net_close(listener_);
        NetTest::TearDown();
    }
    // Opens a connection and accepts it, so that the backlog of 1 never fills.
    bool OpenAndAccept(const char* host) {
        int s = net_open(host, port_);
        if (s < 0) return false;
        int a = net_accept(listener_);
        net_close(s);
        net_close(a);
        return a >= 0;
    }
    int listener_ = -1;
    int port_ = 0;
    uint32_t bound_address_ = 0;
};

TEST_F(ListenerTest, ListensOnLoopbackOnlyByDefault) {
    EXPECT_EQ(bound_address_, INADDR_LOOPBACK);
    int wide = net_bind(0, false);
    ASSERT_GE(wide, 0);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ASSERT_EQ(getsockname(wide, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    EXPECT_EQ(ntohl(sin.sin_addr.s_addr), INADDR_ANY);
    net_close(wide);
    // A port already taken cannot be bound again.
    EXPECT_EQ(net_bind(port_), -1);
}

TEST_F(ListenerTest, ConnectsAndReportsAddressAndHost) {
    int s = net_open("127.0.0.1", port_);
    ASSERT_GE(s, 0);
    int a = net_accept(listener_);
    ASSERT_GE(a, 0);
    ASSERT_EQ(WriteBuffer(s, "ping\n", 5), 0);
    char line[16];
    ASSERT_EQ(ReadLine(a, line, sizeof line), 0);
    EXPECT_STREQ(line, "ping\n");
    net_close(a);
    net_close(s);
    ASSERT_GE(connect_calls.size(), 2u);
    EXPECT_EQ(connect_calls[0].stage_or_bytes, 0);
    EXPECT_EQ(connect_calls[0].text, "127.0.0.1");
    EXPECT_EQ(connect_calls[1].stage_or_bytes, 1);
    EXPECT_EQ(connect_calls[1].text, "127.0.0.1 (127.0.0.1)");
}

TEST_F(ListenerTest, RefusedConnectionsAndUnknownHostsFail) {
    // Out of range, even where its low 16 bits name the listening port.
    for (int bad : {0, -1, 65536 + port_}) {
        EXPECT_EQ(net_open("127.0.0.1", bad), -1) << bad;
    }
    int closed_port = port_;
    net_close(listener_);
    listener_ = -1;
    EXPECT_EQ(net_open("127.0.0.1", closed_port), -1);
    SetNameLookup(NoName);
    EXPECT_EQ(net_open("nosuch.invalid", closed_port), -1);
    // Cancel at the lookup report gives up before anything else happens.
    SetNameLookup(AnyNameIsLoopback);
    connect_calls.clear();
    cancel_connect_at = 1;
    EXPECT_EQ(net_open("cancelled.test", closed_port), -1);
    EXPECT_EQ(connect_calls.size(), 1u);
}

TEST_F(ListenerTest, ConnectThatHangsCanBeCancelled) {
    // Nobody accepts: once the listener's queue is full, the server drops new
    // connection requests and a connect waits. The connect status comes again after
    // every half-second step; the user cancels at the fourth status report.
    std::vector<int> queued;
    int hanging = -1;
    for (int i = 0; i < 8 && hanging < 0; ++i) {
        connect_calls.clear();
        cancel_connect_at = 4; // lookup, connecting, two steps without an answer
        auto start = std::chrono::steady_clock::now();
        int s = net_open("127.0.0.1", port_);
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s >= 0) {
            queued.push_back(s);
            continue;
        }
        hanging = i;
        ASSERT_EQ(connect_calls.size(), 4u);
        int steps = CountStage(1) - 1; // the host is cached after the first connection
        EXPECT_GE(steps, 2);
        EXPECT_GE(took, 0.5 * steps - 0.1);
        EXPECT_LT(took, 0.5 * steps + 1.0);
    }
    EXPECT_GE(hanging, 1) << "the queue never filled";
    for (int s : queued)
        net_close(s);
}

TEST_F(ListenerTest, HostCacheKeepsTheLastTwoHosts) {
    SetNameLookup(AnyNameIsLoopback);
    // Each lookup shows one stage-0 report; a cached host shows none.
    struct Step {
        const char* host;
        bool looked_up;
    };
    const Step steps[] = {
        {"cache-a.test", true},  {"cache-a.test", false}, {"cache-b.test", true},
        {"cache-a.test", false}, {"cache-b.test", false}, {"cache-a.test", false},
        {"cache-c.test", true}, // pushes out b, the older one
        {"cache-a.test", false}, {"cache-b.test", true},  {"CACHE-B.test", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.host);
        connect_calls.clear();
        ASSERT_TRUE(OpenAndAccept(step.host));
        EXPECT_EQ(CountStage(0), step.looked_up ? 1 : 0);
        EXPECT_EQ(CountStage(1), 1);
    }
}

TEST_F(ListenerTest, SlowLookupGoesOnWithReportsEveryThreeSeconds) {
    SetNameLookup(SlowLoopback);
    ASSERT_TRUE(OpenAndAccept("slow.test"));
    // Reports: before the lookup, after 5 seconds, after 8 seconds; the answer comes at 7.
    std::vector<double> lookups;
    for (const auto& c : connect_calls)
        if (c.stage_or_bytes == 0) lookups.push_back(c.at);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_LT(lookups[0], 0.5);
    EXPECT_NEAR(lookups[1], 5.0, 0.7);
    EXPECT_EQ(connect_calls.back().stage_or_bytes, 1);
    EXPECT_GE(connect_calls.back().at, 6.5);
    EXPECT_LT(connect_calls.back().at, 8.5);
}

TEST_F(ListenerTest, SlowLookupCanBeCancelled) {
    SetNameLookup(VerySlow);
    cancel_connect_at = 3; // the reports at 0, 5 and 8 seconds
    EXPECT_EQ(net_open("veryslow.test", port_), -1);
    ASSERT_EQ(connect_calls.size(), 3u);
    EXPECT_NEAR(connect_calls[2].at, 8.0, 0.8);
    // The abandoned host is not cached: the next attempt looks it up again.
    SetNameLookup(AnyNameIsLoopback);
    cancel_connect_at = 0;
    connect_calls.clear();
    ASSERT_TRUE(OpenAndAccept("veryslow.test"));
    EXPECT_EQ(CountStage(0), 1);
}

TEST(PipeTest, CommandsReadInputAndWriteOutput) {
    int fds[2];
    ASSERT_EQ(PipeCommand("tr a-z A-Z", fds, true), 0);
    ASSERT_EQ(WriteBuffer(fds[0], "shout\n", 6), 0);
    close(fds[0]);
    auto out = ReadBuffer(fds[1], 0, 0);
    close(fds[1]);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "SHOUT\n");

    // Without the shell the command is a program path run with no arguments.
    ASSERT_EQ(PipeCommand("/bin/cat", fds, false), 0);
    ASSERT_EQ(WriteBuffer(fds[0], "as is", 5), 0);
    close(fds[0]);
    out = ReadBuffer(fds[1], 0, 0);
    close(fds[1]);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "as is");

    ASSERT_EQ(PipeCommand("/no/such/program", fds, false), 0);
    close(fds[0]);
    EXPECT_FALSE(ReadBuffer(fds[1], 0, 0));
    close(fds[1]);
}

class ReadPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetStringDB();
        AddLanguage(nullptr);
        // A temporary directory whose name would break an unquoted command line.
        char templ[] = "/tmp/talvira pipe $HOME;XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    bool DirIsEmpty() const { return std::filesystem::is_empty(dir_); }
    std::string dir_;
};

TEST_F(ReadPipeTest, ConverterReadsTheTemporaryFile) {
    const std::string data("line one\nline\0two\n", 18);
    std::string out;
    auto message = ReadPipe("cat %s", "", data.data(), data.size(), out);
    EXPECT_FALSE(message) << *message;
    EXPECT_EQ(out, data);
    EXPECT_TRUE(DirIsEmpty());

    // Only the owner may read the file.
    message = ReadPipe("stat -c %%a %s", "", "x", 1, out);
    EXPECT_FALSE(message) << *message;
    EXPECT_EQ(out, "600\n");
    EXPECT_TRUE(DirIsEmpty());

    // The converter's own directory joins the search path.
    char bin_templ[] = "/tmp/talvira-bin-XXXXXX";
    ASSERT_NE(mkdtemp(bin_templ), nullptr);
    std::string bin = bin_templ;
    {
        FILE* f = std::fopen((bin + "/upcase").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/bin/sh\ntr a-z A-Z < \"$1\"\n", f);
        std::fclose(f);
        chmod((bin + "/upcase").c_str(), 0755);
    }
    message = ReadPipe("upcase %s", bin.c_str(), "abc", 3, out);
    std::filesystem::remove_all(bin);
    EXPECT_FALSE(message) << *message;
    EXPECT_EQ(out, "ABC");
    EXPECT_TRUE(DirIsEmpty());
}

TEST_F(ReadPipeTest, FailuresBecomeMessagesAndTheFileIsRemoved) {
    std::string out = "untouched";
    auto message = ReadPipe("true %s", "", "data", 4, out);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("<h1>Error</h1>No data read from true '", 0), 0u) << *message;
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(DirIsEmpty());

    // A converter that waits for its standard input still ends: the input is closed.
    message = ReadPipe("cat; echo done %s", "", "data", 4, out);
    EXPECT_FALSE(message) << *message;
    EXPECT_EQ(out.substr(0, 5), "done ");

    setenv("TMPDIR", "/nonexistent-dir", 1);
    message = ReadPipe("cat %s", "", "data", 4, out);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, GetFromStringDB("nosave"));
}

// Lines are read in large pieces; what follows a line belongs to its own stream only.
// A descriptor closed without net_close and opened again for another stream gets
// none of the old stream's bytes.
TEST_F(NetTest, BytesReadAheadStayWithTheirStream) {
    Send("first line\nleft behind in the old stream\n");
    char line[64];
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0);
    EXPECT_STREQ(line, "first line\n");
    const int number = reader();
    close(fds_[0]); // not net_close: the bytes read ahead stay noted for this number
    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    if (again[0] != number) std::swap(again[0], again[1]);
    ASSERT_EQ(again[0], number) << "the descriptor number was not reused";
    fds_[0] = again[0];
    ASSERT_EQ(write(again[1], "new\n", 4), 4);
    close(again[1]);
    ASSERT_EQ(ReadLine(reader(), line, sizeof line), 0);
    EXPECT_STREQ(line, "new\n");
    EXPECT_EQ(ReadLine(reader(), line, sizeof line), -1);
}

TEST_F(NetTest, SilentStreamsEndAfterTheSilenceTime) {
    SetStatusHooks(nullptr, nullptr);
    SetSilenceTimeout(1);
    Send("no line end", false);
    auto start = std::chrono::steady_clock::now();
    char line[64];
    EXPECT_EQ(ReadLine(reader(), line, sizeof line), -1);
    EXPECT_EQ(LastNetFailure(), NetFailure::kSilent);
    EXPECT_FALSE(ReadBuffer(reader(), 0, 0));
    EXPECT_EQ(LastNetFailure(), NetFailure::kSilent);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 5.0);
    // A peer that reads nothing: the write stalls once the socket buffers are full.
    std::string big(16 << 20, 'w');
    EXPECT_EQ(WriteBuffer(fds_[1], big.data(), big.size()), -1);
    EXPECT_EQ(LastNetFailure(), NetFailure::kSilent);
    EXPECT_NE(NetFailureText(NetFailure::kSilent, "http://x/<y>").find("http://x/&lt;y&gt;"),
              std::string::npos);
    SetSilenceTimeout(kDefaultSilenceTimeout);
}

TEST_F(ReadPipeTest, ConverterOutputStopsAtTheDocumentLimit) {
    // A decoder that never stops (a compression bomb): the output is cut at the limit,
    // the load ends with the message and the temporary file is gone.
    SetMaxDocumentBytes(1 << 20);
    std::string out = "untouched";
    auto start = std::chrono::steady_clock::now();
    auto message = ReadPipe("cat /dev/zero; : %s", "", "data", 4, out);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetMaxDocumentBytes(kDefaultMaxDocumentBytes);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("larger than the limit of 1048576 bytes"), std::string::npos)
        << *message;
    EXPECT_EQ(out, "untouched");
    EXPECT_LT(took, 10.0);
    EXPECT_TRUE(DirIsEmpty());
}

} // namespace
