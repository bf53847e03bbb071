// TLS client connections through OpenSSL for a poll loop: every call returns at once and
// says what the socket must wait for next (readable or writable).
//
// The server's certificate is checked against the system's CA store, or the file the
// environment variable TALVIRA_CA_FILE names instead; the host name (or the IP address of
// a URL that names one) must match the certificate, and TLS 1.2 is the oldest version
// spoken. The sessions of the servers already met are kept (one per host and port) so
// that the next connection to the same server resumes it with a short handshake.
#pragma once
#include <cstddef>
#include <string>

struct ssl_st;

enum class TlsStatus {
    kOk,        // the step is done (Handshake), or bytes were moved (Read, Write)
    kWantRead,  // wait until the socket is readable, then call again
    kWantWrite, // wait until the socket is writable, then call again
    kEnd,       // the server ended the stream (Read)
    kFailed,    // the connection is unusable; failure() says why
};

struct TlsIo {
    TlsStatus status;
    std::size_t bytes = 0; // moved by a kOk Read or Write
};

class TlsStream {
  public:
    // Takes over fd, a non-blocking TCP socket whose connect may still be in progress;
    // host and port name the server as the URL does (host is checked against the
    // certificate and sent as the server name unless it is an IP address).
    TlsStream(int fd, std::string host, int port);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Finishes the TCP connect, then the TLS handshake with its certificate checks.
    TlsStatus Handshake();
    // Reads up to size bytes; a Read may want the socket writable (a renegotiation).
    TlsIo Read(char* buffer, std::size_t size);
    TlsIo Write(const char* data, std::size_t size);
    // The poll events the last call asked for (POLLIN or POLLOUT).
    short events() const;

    int fd() const { return fd_; }
    bool established() const { return state_ == State::kOpen; }
    // Whether the handshake resumed a session kept from an earlier connection.
    bool resumed() const;
    // Whether decoded bytes wait in the stream, so that a Read returns them at once
    // although the socket may not become readable.
    bool pending() const;
    // Why the stream failed, as HTML for a message page (names the host and port).
    const std::string& failure() const { return failure_; }
    // Whether the failure came from the certificate checks.
    bool certificate_refused() const { return certificate_refused_; }
    // The message for a handshake or reply that the caller gave up waiting for.
    std::string TimeoutText() const;

  private:
    enum class State { kConnecting, kHandshake, kOpen, kFailed };
    TlsStatus Fail(std::string message);
    TlsStatus FromError(int result, const char* doing);
    std::string Where() const;

    int fd_;
    std::string host_;
    int port_;
    std::string key_; // host and port: where its session is kept
    ssl_st* ssl_ = nullptr;
    State state_ = State::kConnecting;
    short events_ = 0;
    std::string failure_;
    bool certificate_refused_ = false;
};

// Installs TLS streams as the loader's maker of secure byte streams (stream.h).
void InstallTlsStreams();

// Forgets every kept session (the next connection to each server makes a full
// handshake) and reads the CA settings again on the next connection.
void ForgetTlsSessions();
