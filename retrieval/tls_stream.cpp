// TLS client connections for a poll loop, with the certificate checks of the HTTPS helper
// program and a session kept per server for resumption.
#include "retrieval/tls_stream.h"

#include <netinet/in.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "retrieval/stream.h"
#include "retrieval/tls_library.h"

namespace {

// OpenSSL, once the first connection has loaded it.
const TlsLibrary* tls = nullptr;

// SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call could
// turn a plain wait into a failure. The null test matters because a stream can be destroyed before
// OpenSSL was ever loaded.
void ClearErrors() {
    if (tls) tls->ERR_clear_error();
}

// Sessions of at most this many servers are kept; the least recently stored goes first.
constexpr std::size_t kMaxSessions = 64;

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Takes the oldest entry off the error queue, so a second call gives the next one. An empty queue
// gets its own wording, because FromError also arrives here when the peer closed during the
// handshake. The table must be loaded before this is called.
std::string OpenSSLError() {
    unsigned long code = tls->ERR_get_error();
    if (!code) return "the connection was closed";
    char text[256];
    tls->ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Host "example.org" with port 443 gives "example.org:443". The host is used as written, so two
// spellings that differ in case have separate sessions.
std::string SessionKey(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// The one client context of the program: trusted CAs, protocol floor, kept sessions.
struct Context {
    SSL_CTX* ctx = nullptr;
    std::string ca_file; // TALVIRA_CA_FILE when the context was made
    std::string error;   // HTML; set when the context could not be made
    // Each entry owns one reference to its session, which must be freed when the entry is replaced
    // or removed.
    struct Kept {
        SSL_SESSION* session;
        std::uint64_t stamp;
    };
    std::map<std::string, Kept> sessions;
    // A counter, not a time: Keep raises it for every stored session, so the smallest stamp marks
    // the one stored longest ago. Find does not touch the stamp.
    std::uint64_t clock = 0;

    ~Context() { Reset(); }

    // Also safe to run before OpenSSL is loaded, since there are then no sessions and no context
    // to free through tls. Connections still open survive it, because each SSL object holds its
    // own reference to the context. A null ctx is what makes Current build a new one.
    void Reset() {
        for (auto& [key, kept] : sessions)
            tls->SSL_SESSION_free(kept.session);
        sessions.clear();
        if (ctx) tls->SSL_CTX_free(ctx);
        ctx = nullptr;
        error.clear();
    }

    // Takes over the caller's reference to session. A key already present is overwritten in place,
    // so a full map evicts nothing in that case.
    void Keep(const std::string& key, SSL_SESSION* session) {
        auto found = sessions.find(key);
        if (found != sessions.end()) {
            tls->SSL_SESSION_free(found->second.session);
            found->second = {session, ++clock};
            return;
        }
        // Room is made before the insertion, so the map never holds more than kMaxSessions
        // entries. The search is linear, which is cheap at this size.
        if (sessions.size() >= kMaxSessions) {
            auto oldest = sessions.begin();
            for (auto it = sessions.begin(); it != sessions.end(); ++it)
                if (it->second.stamp < oldest->second.stamp) oldest = it;
            tls->SSL_SESSION_free(oldest->second.session);
            sessions.erase(oldest);
        }
        sessions.emplace(key, Kept{session, ++clock});
    }

    void Drop(const std::string& key) {
        auto found = sessions.find(key);
        if (found == sessions.end()) return;
        tls->SSL_SESSION_free(found->second.session);
        sessions.erase(found);
    }

    // The result is borrowed and stays valid only until the next Keep, Drop or Reset for it;
    // SSL_set_session takes a reference of its own.
    SSL_SESSION* Find(const std::string& key) const {
        auto found = sessions.find(key);
        return found == sessions.end() ? nullptr : found->second.session;
    }
};

Context& Shared();

// Called by OpenSSL for every session a server grants after a verified handshake (TLS 1.3
// sends them after the handshake, while the reply is read). Keeping it takes the reference.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    // Slot 0 holds the address of the stream's key_, put there by Handshake. Returning 0 leaves
    // the reference with OpenSSL, while returning 1 says that it was taken over.
    auto* key = static_cast<const std::string*>(tls->SSL_get_ex_data(ssl, 0));
    if (!key || !tls->SSL_SESSION_is_resumable(session)) return 0;
    Shared().Keep(*key, session);
    return 1;
}

// Expects a context that was just reset. If the library or the context cannot be had, ctx stays
// null and Current tries again for the next connection. If only the CA certificates fail to load,
// ctx is set together with error, so the error stands until the variable changes or the context is
// reset.
void Make(Context& c, const char* ca_file) {
    c.ca_file = ca_file ? ca_file : "";
    std::string why;
    if (!tls) tls = LoadTlsLibrary(why);
    if (!tls) {
        c.error = why;
        return;
    }
    c.ctx = tls->SSL_CTX_new(tls->TLS_client_method());
    if (!c.ctx) {
        c.error = "TLS could not be set up: " + Escape(OpenSSLError()) + ".";
        return;
    }
    tls->SSL_CTX_ctrl(c.ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // With peer verification on, a client handshake fails when the chain or the name does not
    // check out; the null callback leaves that verdict to OpenSSL.
    tls->SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
    // Servers that close without a TLS close alert end the body; the framing
    // (Content-Length or chunks) still tells a cut reply from a whole one.
    tls->SSL_CTX_set_options(c.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let SSL_write report the bytes sent so far instead of holding out for the
    // whole buffer. The moving buffer mode lets a retried write pass the same bytes from another
    // address, as happens when the caller's buffer was reallocated between polls.
    tls->SSL_CTX_ctrl(c.ctx, SSL_CTRL_MODE,
                      SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    // Sessions are kept here, per host and port, not in OpenSSL's own cache.
    tls->SSL_CTX_ctrl(c.ctx, SSL_CTRL_SET_SESS_CACHE_MODE,
                      SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
    // The callback is called for client connections only because the cache mode above includes the
    // client flag.
    tls->SSL_CTX_sess_set_new_cb(c.ctx, OnNewSession);
    if (!c.ca_file.empty()) {
        if (tls->SSL_CTX_load_verify_locations(c.ctx, c.ca_file.c_str(), nullptr) != 1)
            c.error = "The CA file <b>" + Escape(c.ca_file) +
                      "</b> named by TALVIRA_CA_FILE could not be read.";
    } else if (tls->SSL_CTX_set_default_verify_paths(c.ctx) != 1) {
        c.error = "The system's CA certificates could not be read.";
    }
    // Reading certificates can leave entries in the error queue, which must not be blamed on the
    // first connection.
    ClearErrors();
}

// The context for the CA settings in force: a change of TALVIRA_CA_FILE makes a new one
// (and forgets the sessions that were verified under the old trust).
Context& Shared() {
    // Built on first use and destroyed at program exit, where the destructor frees the sessions
    // and the context.
    static Context context;
    return context;
}

// The environment is read again for every new connection. An unset variable and an empty one count
// as the same setting, the system's store.
Context& Current() {
    Context& c = Shared();
    const char* ca_file = std::getenv("TALVIRA_CA_FILE");
    std::string wanted = ca_file ? ca_file : "";
    if (!c.ctx || c.ca_file != wanted) {
        c.Reset();
        Make(c, wanted.empty() ? nullptr : wanted.c_str());
    }
    return c;
}

// The buffer holds the 16 bytes of an IPv6 address, the larger of the two forms. Only the bare
// text counts: "::1" is an address, "[::1]" in brackets is not.
bool IsAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

void ForgetTlsSessions() {
    Shared().Reset();
}

// key_ is built from the members, not from the moved-from parameter, which relies on host_ and
// port_ being declared before key_.
TlsStream::TlsStream(int fd, std::string host, int port)
    : fd_(fd), host_(std::move(host)), port_(port), key_(SessionKey(host_, port_)) {}

TlsStream::~TlsStream() {
    if (ssl_) {
        // A close alert when it can go at once; a stream cut in the middle is not sent one.
        if (state_ == State::kOpen) {
            // Called once without waiting for the server's own close alert, so the destructor does
            // not block on a non-blocking socket.
            ClearErrors();
            tls->SSL_shutdown(ssl_);
        }
        // SSL_set_fd does not hand the descriptor over, so freeing the SSL object leaves it open
        // and it is closed separately afterwards.
        tls->SSL_free(ssl_);
    }
    ClearErrors();
    if (fd_ >= 0) close(fd_);
}

std::string TlsStream::Where() const {
    return "<b>" + Escape(host_) + "</b> (port " + std::to_string(port_) + ")";
}

std::string TlsStream::TimeoutText() const {
    if (state_ == State::kConnecting) return "Could not connect to " + Where() + " in time.";
    if (state_ == State::kHandshake)
        return "The TLS handshake with " + Where() + " did not end in time.";
    return "The reply of " + Where() + " did not come in time.";
}

// The first failure wins: later calls keep its message. The message must be complete before the
// call, because the error queue it may have been read from is emptied here. No poll events are
// wanted from then on.
TlsStatus TlsStream::Fail(std::string message) {
    if (state_ != State::kFailed) failure_ = std::move(message);
    state_ = State::kFailed;
    events_ = 0;
    ClearErrors();
    return TlsStatus::kFailed;
}

short TlsStream::events() const {
    return events_;
}

// Bytes already decrypted are invisible to poll, so a loop that waits on the socket alone could
// sleep while data is ready.
bool TlsStream::pending() const {
    return ssl_ && state_ == State::kOpen && tls->SSL_pending(ssl_) > 0;
}

bool TlsStream::resumed() const {
    return ssl_ && state_ == State::kOpen && tls->SSL_session_reused(ssl_) == 1;
}

// What an SSL call's result asks for: a wait, the end of the stream or a failure.
TlsStatus TlsStream::FromError(int result, const char* doing) {
    // Saved before anything else runs, since further calls may change errno. The callers set errno
    // to 0 and empty the error queue just before the SSL call, so what is found here belongs to
    // that call.
    int saved_errno = errno;
    switch (tls->SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        events_ = POLLIN;
        return TlsStatus::kWantRead;
    case SSL_ERROR_WANT_WRITE:
        events_ = POLLOUT;
        return TlsStatus::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
        // A close alert is a normal end only once the stream is open; during the handshake it
        // falls through to the failure below.
        if (state_ == State::kOpen) {
            events_ = 0;
            return TlsStatus::kEnd;
        }
        break;
    case SSL_ERROR_SYSCALL:
        // No errno and an empty queue mean that the socket reached its end without a close alert.
        // An open stream treats this as its end, a handshake as a failure.
        if (state_ == State::kOpen && saved_errno == 0 && tls->ERR_peek_error() == 0) {
            events_ = 0;
            return TlsStatus::kEnd;
        }
        if (saved_errno != 0 && tls->ERR_peek_error() == 0)
            return Fail(std::string(doing) + Where() +
                        " failed: " + Escape(std::strerror(saved_errno)) + ".");
        break;
    default:
        break;
    }
    return Fail(std::string(doing) + Where() + " failed: " + Escape(OpenSSLError()) + ".");
}

// Moves on from wherever the last call stopped, and is meant to be called again after each wait.
// The setup under kConnecting runs once, because it ends by changing the state; under kHandshake
// only SSL_connect is repeated.
TlsStatus TlsStream::Handshake() {
    if (state_ == State::kOpen) return TlsStatus::kOk;
    if (state_ == State::kFailed) return TlsStatus::kFailed;
    if (state_ == State::kConnecting) {
        pollfd p{fd_, POLLOUT, 0};
        // A timeout of 0 only asks whether the connect has finished; a socket still connecting is
        // not yet writable.
        int ready = poll(&p, 1, 0);
        if (ready == 0) {
            events_ = POLLOUT;
            return TlsStatus::kWantWrite;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not mean success: a refused connect also ends the wait, and
        // SO_ERROR tells the two apart. If poll or getsockopt itself fails, its errno takes that
        // place.
        if (ready < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
        if (error)
            return Fail("Could not connect to " + Where() + ": " + Escape(std::strerror(error)) +
                        ".");
        Context& c = Current();
        // Tested instead of ctx, because a context whose CA certificates failed to load exists but
        // must not be used.
        if (!c.error.empty()) return Fail(c.error);
        ssl_ = tls->SSL_new(c.ctx);
        if (!ssl_) return Fail("TLS could not be set up: " + Escape(OpenSSLError()) + ".");
        tls->SSL_set_fd(ssl_, fd_);
        // The session callback reads this pointer at any time up to SSL_free, so key_ must not
        // move; the stream cannot be copied and frees ssl_ in its destructor.
        tls->SSL_set_ex_data(ssl_, 0, &key_);
        X509_VERIFY_PARAM* param = tls->SSL_get0_param(ssl_);
        // An address is compared with the certificate's IP entries and is not sent as a server
        // name, since that extension carries only DNS names.
        if (IsAddress(host_)) {
            tls->X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
        } else {
            tls->SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(host_.c_str()));
            tls->X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            tls->SSL_set1_host(ssl_, host_.c_str());
        }
        // Only an offer: a server that declines it makes a full handshake on the same connection.
        if (SSL_SESSION* kept = c.Find(key_)) tls->SSL_set_session(ssl_, kept);
        state_ = State::kHandshake;
    }
    ClearErrors();
    errno = 0;
    int result = tls->SSL_connect(ssl_);
    if (result == 1) {
        state_ = State::kOpen;
        events_ = POLLIN;
        return TlsStatus::kOk;
    }
    // Looked at before the general error, so that a refused certificate gets its own message and
    // flag. While the handshake merely waits, the verdict is still X509_V_OK and FromError
    // decides.
    long verdict = tls->SSL_get_verify_result(ssl_);
    if (verdict != X509_V_OK) {
        certificate_refused_ = true;
        Shared().Drop(key_);
        return Fail("The certificate of " + Where() +
                    " was refused: " + Escape(tls->X509_verify_cert_error_string(verdict)) +
                    ". The connection was not made.");
    }
    TlsStatus status = FromError(result, "The TLS handshake with ");
    // A failed handshake also discards the kept session, so the next attempt starts with a full
    // handshake instead of offering it again.
    if (status == TlsStatus::kFailed) Shared().Drop(key_);
    return status;
}

TlsIo TlsStream::Read(char* buffer, std::size_t size) {
    if (state_ != State::kOpen) {
        TlsStatus status = Handshake();
        if (status != TlsStatus::kOk) return {status};
    }
    ClearErrors();
    errno = 0;
    // SSL_read takes an int, so larger sizes are cut to INT_MAX; fewer bytes than asked for is a
    // normal result.
    int n = tls->SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
        events_ = POLLIN;
        return {TlsStatus::kOk, static_cast<std::size_t>(n)};
    }
    return {FromError(n, "Reading the reply of ")};
}

// May send only part of the data: the caller advances by the returned bytes and calls again. After
// a wait it must offer the same bytes again, because OpenSSL may already have encrypted them.
TlsIo TlsStream::Write(const char* data, std::size_t size) {
    if (state_ != State::kOpen) {
        TlsStatus status = Handshake();
        if (status != TlsStatus::kOk) return {status};
    }
    // SSL_write has no defined result for zero bytes, so an empty write succeeds without it,
    // though only after the handshake.
    if (size == 0) return {TlsStatus::kOk, 0};
    ClearErrors();
    errno = 0;
    int n = tls->SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) return {TlsStatus::kOk, static_cast<std::size_t>(n)};
    TlsStatus status = FromError(n, "Sending the request to ");
    return {status};
}

namespace {

// A TLS stream as the loader's byte stream. The loader names the host only; the port (for
// the kept session and the messages) is the socket's peer's, known once it is connected.
class SecureStream final : public ByteStream {
  public:
    SecureStream(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
    ~SecureStream() override {
        // Before the TlsStream exists this object owns the descriptor; from then on the TlsStream
        // closes it, and closing it here as well would hit it twice.
        if (!tls_ && fd_ >= 0) close(fd_);
    }
    SecureStream(const SecureStream&) = delete;
    SecureStream& operator=(const SecureStream&) = delete;

    int Fd() const override { return fd_; }

    // Can be called again after each kWouldBlock. The TlsStream is made only when poll reports
    // something, because its key needs the port of a connected peer.
    StreamResult Open() override {
        if (!tls_) {
            pollfd p{fd_, POLLOUT, 0};
            int ready = poll(&p, 1, 0);
            if (ready == 0) {
                wants_ = POLLOUT;
                return {StreamStatus::kWouldBlock, 0};
            }
            // The port of a connect that failed is not known; the handshake reports the
            // failure from SO_ERROR all the same.
            int port = 0;
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
                if (peer.ss_family == AF_INET)
                    port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
                else if (peer.ss_family == AF_INET6)
                    port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
            }
            tls_ = std::make_unique<TlsStream>(fd_, host_, port);
        }
        return Map(tls_->Handshake(), 0);
    }

    StreamResult Read(char* buffer, std::size_t size) override {
        if (!tls_) {
            StreamResult opened = Open();
            if (opened.status != StreamStatus::kOk) return opened;
        }
        TlsIo io = tls_->Read(buffer, size);
        return Map(io.status, io.bytes);
    }

    StreamResult Write(const char* data, std::size_t size) override {
        if (!tls_) {
            StreamResult opened = Open();
            if (opened.status != StreamStatus::kOk) return opened;
        }
        TlsIo io = tls_->Write(data, size);
        return Map(io.status, io.bytes);
    }

    short Wants() const override { return tls_ ? tls_->events() : wants_; }
    bool Buffered() const override { return tls_ && tls_->pending(); }
    std::string Error() const override { return tls_ ? tls_->failure() : std::string(); }

  private:
    // Both kinds of wait become kWouldBlock, so the caller has to ask Wants for the direction.
    // Bytes are passed on only with kOk.
    StreamResult Map(TlsStatus status, std::size_t bytes) const {
        switch (status) {
        case TlsStatus::kOk:
            return {StreamStatus::kOk, bytes};
        case TlsStatus::kWantRead:
        case TlsStatus::kWantWrite:
            return {StreamStatus::kWouldBlock, 0};
        case TlsStatus::kEnd:
            return {StreamStatus::kEnd, 0};
        case TlsStatus::kFailed:
            break;
        }
        return {StreamStatus::kError, 0};
    }

    int fd_;
    std::string host_;
    // Used until the TlsStream exists, when the only thing to wait for is the end of the connect,
    // which shows as writable.
    short wants_ = POLLOUT;
    std::unique_ptr<TlsStream> tls_;
};

StreamPtr MakeSecureStream(int fd, const std::string& host, std::string& error) {
    if (fd < 0) {
        error = "No connection.";
        return nullptr;
    }
    return std::make_unique<SecureStream>(fd, host);
}

} // namespace

// Only registers the maker; OpenSSL is loaded later, by the first handshake whose TCP connect
// succeeded.
void InstallTlsStreams() {
    SetSecureStreamFactory(MakeSecureStream);
}
