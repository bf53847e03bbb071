// The plain TCP byte stream and the slot for the secure one.
#include "retrieval/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Wraps a socket in non-blocking calls that report their outcome as a status instead of waiting.
// Open must return kOk before Read or Write is used; after kWouldBlock the caller polls for the
// events in Wants and repeats the same call. No call passes a don't-wait flag, so the descriptor
// itself must already be non-blocking.
SecureStreamFactory secure_factory = nullptr;

class PlainStream final : public ByteStream {
  public:
    explicit PlainStream(int fd) : fd_(fd) {}
    ~PlainStream() override {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor and close it a second time.
    PlainStream(const PlainStream&) = delete;
    PlainStream& operator=(const PlainStream&) = delete;

    int Fd() const override { return fd_; }

    StreamResult Open() override {
        if (open_) return {StreamStatus::kOk, 0};
        pollfd p{fd_, POLLOUT, 0};
        int n = poll(&p, 1, 0);
        if (n < 0 && errno != EINTR) return Fail(errno);
        // A timeout of 0 and an interrupted poll both mean the connect is still pending.
        if (n <= 0) {
            wants_ = POLLOUT;
            return {StreamStatus::kWouldBlock, 0};
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connect also wakes poll, so only SO_ERROR tells success (0) from failure.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return Fail(errno);
        if (error != 0) return Fail(error);
        open_ = true;
        return {StreamStatus::kOk, 0};
    }

    StreamResult Read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = recv(fd_, buffer, size, 0);
            if (n > 0) return {StreamStatus::kOk, static_cast<std::size_t>(n)};
            // A size of 0 would also land here and look like the peer's end, so callers need a
            // non-empty buffer.
            if (n == 0) return {StreamStatus::kEnd, 0};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wants_ = POLLIN;
                return {StreamStatus::kWouldBlock, 0};
            }
            return Fail(errno);
        }
    }

    StreamResult Write(const char* data, std::size_t size) override {
        for (;;) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that ends
            // the process. The count may be short: if 400 of 1000 bytes are taken, the caller must
            // send the other 600.
            ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
            if (n >= 0) return {StreamStatus::kOk, static_cast<std::size_t>(n)};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wants_ = POLLOUT;
                return {StreamStatus::kWouldBlock, 0};
            }
            return Fail(errno);
        }
    }

    short Wants() const override { return wants_; }
    std::string Error() const override { return error_; }

  private:
    StreamResult Fail(int error) {
        error_ = std::strerror(error);
        return {StreamStatus::kError, 0};
    }

    int fd_;
    bool open_ = false;
    // Changed only on kWouldBlock, so it is stale after other results.
    short wants_ = POLLIN;
    std::string error_;
};

} // namespace

StreamPtr MakePlainStream(int fd) {
    return std::make_unique<PlainStream>(fd);
}

// Replaces the earlier factory without a lock; nullptr uninstalls it.
void SetSecureStreamFactory(SecureStreamFactory factory) {
    secure_factory = factory;
}

SecureStreamFactory GetSecureStreamFactory() {
    return secure_factory;
}
