// Test support: a TCP server of the test program's own on 127.0.0.1, and a port nothing
// listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

// A port of 127.0.0.1 that nothing listens on once this returns (0 when none was found).
inline int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Listens on a free port of 127.0.0.1 and serves the connections one after another on a
// thread of its own: serve(server, fd) for each, then the connection is closed, unless
// serve kept it open with Hold (then it is closed when the server goes). A serve that
// runs long looks at stopped(), which turns true when the server is going. port() is 0
// when the server could not listen.
class TestServer {
  public:
    using Serve = std::function<void(TestServer& server, int fd)>;

    explicit TestServer(Serve serve, int backlog = 8) : serve_(std::move(serve)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, backlog) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TestServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_)
            close(fd);
        if (listener_ >= 0) close(listener_);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    bool stopped() const { return stop_; }
    // Connections accepted so far, and those whose serve has returned.
    int accepted() const { return accepted_; }
    int served() const { return served_; }
    // Keeps the connection open after serve returns, until the server goes (called by serve,
    // on the server's thread).
    void Hold(int fd) { held_.push_back(fd); }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            serve_(*this, fd);
            if (std::find(held_.begin(), held_.end(), fd) == held_.end()) close(fd);
            ++served_;
        }
    }

    Serve serve_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> served_{0};
    std::vector<int> held_;
    std::thread thread_;
};
