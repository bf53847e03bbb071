// A byte stream over a connected socket: plain TCP, or a secure stream layered on
// the same descriptor. The concurrent loader drives every stream from one poll loop,
// so all calls return at once; a call that would wait says which poll events to wait for.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

enum class StreamStatus {
    kOk,         // bytes moved (count > 0), or the opening exchange is finished
    kWouldBlock, // try again once the descriptor shows the events Wants() names
    kEnd,        // the peer ended the stream in order (reads only)
    kError,      // the stream failed; Error() says why
};

struct StreamResult {
    StreamStatus status = StreamStatus::kOk;
    std::size_t count = 0;
};

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // The socket the stream runs over, for poll.
    virtual int Fd() const = 0;
    // Drives the opening exchange (a TLS handshake) one step: kOk when the stream is
    // ready for Read and Write, kWouldBlock to be called again, kError when it failed.
    virtual StreamResult Open() = 0;
    virtual StreamResult Read(char* buffer, std::size_t size) = 0;
    virtual StreamResult Write(const char* data, std::size_t size) = 0;
    // The poll events (POLLIN, POLLOUT) the last kWouldBlock waits for.
    virtual short Wants() const = 0;
    // True when bytes are decoded and held in the stream, so a Read returns them
    // without the descriptor becoming readable.
    virtual bool Buffered() const { return false; }
    // Why the stream failed, for a message page.
    virtual std::string Error() const = 0;
};
using StreamPtr = std::unique_ptr<ByteStream>;

// A plain stream over a connected (or connecting) non-blocking socket; it owns fd and
// closes it when destroyed. Open finishes a non-blocking connect.
StreamPtr MakePlainStream(int fd);

// Makes a secure stream for host over a connected non-blocking socket it then owns;
// nullptr with error filled when none can be made. The TLS module installs one; while
// none is installed the loader leaves https to the other path.
using SecureStreamFactory = StreamPtr (*)(int fd, const std::string& host, std::string& error);
void SetSecureStreamFactory(SecureStreamFactory factory);
SecureStreamFactory GetSecureStreamFactory();
