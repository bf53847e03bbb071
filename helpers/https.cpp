// talvira-https: the browser's protocol program for https URLs (TLS through OpenSSL).
//
// Reads the request the browser writes to a protocol program on standard input
// (request line, header lines with URI and X-hostname/X-port, an empty line, a
// POST body as long as its Content-length), fetches the URL over TLS with the
// server's certificate checked against the system's CA store (or the file the
// environment variable TALVIRA_CA_FILE names instead), and writes an HTTP reply on
// standard output: status line, header lines, the body with any chunked framing
// removed. Every failure (unknown host, refused connection, bad certificate,
// time-out) is answered with an error reply whose body says what happened.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "retrieval/gateway.h"

namespace {

// Time limits in seconds: connecting, each wait for data, and the whole fetch.
// The environment variable TALVIRA_HTTPS_TIMEOUT (1 to 600) sets the wait for
// data; the others follow from it.
int kIOTimeout = 30;
// The two defaults agree with the formulas in SetTimeouts: min(30, 15) is 15 and 5 * 30 is 150.
int kConnectTimeout = 15;
int kTotalTimeout = 150;

// An unset, empty or out-of-range value, or one with trailing text such as "20s", leaves all three
// defaults alone. "5" gives 5, 5 and 25 seconds; "60" gives 60, 15 and 300. It must run before
// main builds the alarm reply and sets the alarm, since both use kTotalTimeout.
void SetTimeouts() {
    const char* text = std::getenv("TALVIRA_HTTPS_TIMEOUT");
    if (!text || !*text) return;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end || value < 1 || value > 600) return;
    kIOTimeout = static_cast<int>(value);
    kConnectTimeout = std::min(kIOTimeout, 15);
    kTotalTimeout = 5 * kIOTimeout;
}

// The reply written when the whole fetch takes too long; made before the alarm is set.
std::string alarm_reply;

// Runs as a signal handler, possibly in the middle of an allocation or an OpenSSL call, so it only
// sends the ready-made text with write and leaves through _exit, which runs no destructors or exit
// handlers.
extern "C" void OnAlarm(int) {
    const char* p = alarm_reply.data();
    std::size_t left = alarm_reply.size();
    while (left > 0) {
        ssize_t n = write(1, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    _exit(0);
}

// A failure that ends the fetch with an error reply.
struct Failure {
    int code;
    // Not owned: the text must outlive the throw, which the string literals used here do.
    const char* reason;
    // It goes into the error page as markup, so host names and system or library error texts are
    // passed through EscapeHTML when a message is put together.
    std::string message; // HTML
};

// This and TimedOut only build the value; the caller throws it and main turns it into the reply.
Failure BadGateway(std::string message) {
    return {502, "Bad Gateway", std::move(message)};
}
Failure TimedOut(std::string message) {
    return {504, "Gateway Timeout", std::move(message)};
}

// Carries on after short writes and interrupted calls. A reader that has gone away gives false
// rather than ending the process, because main ignores SIGPIPE.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from standard input with a time limit: false at the end of the stream or on a time-out.
bool ReadInput(std::string& buffer, bool& timed_out) {
    // The limit covers one wait, not the whole request: a sender that delivers a little at a time
    // is stopped by the alarm instead. The largest value, 600 * 1000 ms, fits an int.
    pollfd p{0, POLLIN, 0};
    int ready = poll(&p, 1, kIOTimeout * 1000);
    if (ready == 0) {
        timed_out = true;
        return false;
    }
    if (ready < 0) return false;
    char chunk[8192];
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// The browser's request: the head up to the empty line, then the body.
GatewayRequest ReadRequest() {
    std::string buffer;
    std::size_t head_end = std::string::npos, body_start = 0;
    bool timed_out = false;
    while (true) {
        // The whole buffer is searched after each read, so an empty line split over two reads is
        // still found. The earlier of the two forms wins; otherwise an empty line inside a POST
        // body could be taken for the end of the head. For "GET x\n\n" the head ends at 5 and the
        // body starts at 7.
        std::size_t lf = buffer.find("\n\n");
        std::size_t crlf = buffer.find("\r\n\r\n");
        if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
            head_end = lf;
            body_start = lf + 2;
        } else if (crlf != std::string::npos) {
            head_end = crlf;
            body_start = crlf + 4;
        }
        if (head_end != std::string::npos) break;
        // Tested only while no end of the head is found, so the buffer can pass the limit by up to
        // one read of 8192 bytes.
        if (buffer.size() > kMaxHead) throw Failure{400, "Bad Request", "The request is too long."};
        if (!ReadInput(buffer, timed_out))
            throw Failure{400, "Bad Request",
                          timed_out ? "The request did not arrive in time."
                                    : "The request ended before its header did."};
    }
    GatewayRequest request;
    // The parser returns an error text on failure and nothing on success.
    if (auto error = ParseGatewayRequest(std::string_view(buffer).substr(0, head_end), request))
        throw Failure{400, "Bad Request", *error};
    if (request.method == "POST") {
        // Part or all of the body may have arrived in the same reads as the head, so those bytes
        // are taken first and only the rest is waited for.
        std::string body = buffer.substr(body_start);
        while (body.size() < request.content_length)
            if (!ReadInput(body, timed_out))
                throw Failure{400, "Bad Request", "The form data ended before its length."};
        body.resize(request.content_length); // the browser adds a line end that is not counted
        request.body = std::move(body);
    }
    return request;
}

std::string Where(const GatewayRequest& request) {
    return "<b>" + EscapeHTML(request.host) + "</b> (port " + std::to_string(request.port) + ")";
}

std::string SystemError(int error) {
    return EscapeHTML(std::strerror(error));
}

// Connects to one address within the time limit; the socket, or -1 with errno set.
int ConnectWithin(const addrinfo& address) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking for the connect only: it then returns at once with EINPROGRESS, and poll can
    // apply the connect limit in place of the system's own.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
        if (errno != EINPROGRESS) {
            // close may change errno, and Connect reads it to word the failure.
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        // The socket becomes writable when the attempt ends, whether it worked or not; SO_ERROR
        // tells which, with 0 for a connection.
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, kConnectTimeout * 1000);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 0)
            error = ETIMEDOUT;
        else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
        if (error) {
            close(fd);
            errno = error;
            return -1;
        }
    }
    // Back to blocking mode, so that the TLS calls wait for data by themselves. The two socket
    // limits then make a stalled read or write fail with EAGAIN, which Handshake and ReadMore
    // report as a time-out.
    fcntl(fd, F_SETFL, flags);
    timeval limit{kIOTimeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Tries the host's IPv4 and IPv6 addresses in the order the resolver gives and returns the first
// socket that connects; the caller must close it. The connect limit holds for each address: two
// silent ones at 15 seconds each take 30.
int Connect(const GatewayRequest& request) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(request.port);
    int status = getaddrinfo(request.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL)
            throw BadGateway("Unknown host <b>" + EscapeHTML(request.host) + "</b>.");
        throw BadGateway("The name <b>" + EscapeHTML(request.host) +
                         "</b> could not be looked up: " + EscapeHTML(gai_strerror(status)) + ".");
    }
    // Frees the address list on the return as well as on the throws below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
    int error = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ConnectWithin(*a);
        if (fd >= 0) return fd;
        // Only the last address's error is kept, and it decides between a 504 and a 502 reply.
        error = errno;
    }
    if (error == ETIMEDOUT) throw TimedOut("Could not connect to " + Where(request) + " in time.");
    throw BadGateway("Could not connect to " + Where(request) + ": " + SystemError(error) + ".");
}

// Takes the oldest entry off OpenSSL's error queue. An empty queue means the library itself
// recorded no fault, which is worded as a closed connection. The text is not yet HTML, so callers
// escape it.
std::string OpenSSLError() {
    unsigned long code = ERR_get_error();
    if (!code) return "the connection was closed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct SSLFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// Sets what holds for any server: TLS 1.2 or later and a certificate chain that must verify. Which
// host the certificate must name is set for each connection in Handshake.
std::unique_ptr<SSL_CTX, SSLFree> MakeContext() {
    std::unique_ptr<SSL_CTX, SSLFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) throw BadGateway("TLS could not be set up: " + EscapeHTML(OpenSSLError()) + ".");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Servers that close without a TLS close alert end the body; the framing
    // (Content-Length or chunks) still tells a cut reply from a whole one.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    const char* ca_file = std::getenv("TALVIRA_CA_FILE");
    // An empty variable counts as unset. A named file that can't be read is an error, with no
    // falling back to the system's store.
    if (ca_file && *ca_file) {
        if (SSL_CTX_load_verify_locations(ctx.get(), ca_file, nullptr) != 1)
            throw BadGateway("The CA file <b>" + EscapeHTML(ca_file) +
                             "</b> named by TALVIRA_CA_FILE could not be read.");
    } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        throw BadGateway("The system's CA certificates could not be read.");
    }
    return ctx;
}

bool IsAddress(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; only the result of the
    // conversion is used.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The expected name or address has to be set before SSL_connect, because the certificate is
// checked during the handshake. The returned object does not own the socket.
std::unique_ptr<SSL, SSLFree> Handshake(SSL_CTX* ctx, int fd, const GatewayRequest& request) {
    std::unique_ptr<SSL, SSLFree> ssl(SSL_new(ctx));
    if (!ssl) throw BadGateway("TLS could not be set up: " + EscapeHTML(OpenSSLError()) + ".");
    SSL_set_fd(ssl.get(), fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (IsAddress(request.host)) {
        // An address is compared with the certificate's IP entries. No server name is sent, as
        // that TLS extension carries only DNS names.
        X509_VERIFY_PARAM_set1_ip_asc(param, request.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), request.host.c_str());
        // "*.example.com" can still match a host, but a pattern such as "w*.example.com" can't.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl.get(), request.host.c_str());
    }
    if (SSL_connect(ssl.get()) != 1) {
        // Asked first, since a refused certificate also makes SSL_connect fail and would otherwise
        // be reported as a general handshake failure.
        long verdict = SSL_get_verify_result(ssl.get());
        if (verdict != X509_V_OK)
            throw BadGateway("The certificate of " + Where(request) +
                             " was refused: " + EscapeHTML(X509_verify_cert_error_string(verdict)) +
                             ". The connection was not made.");
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            throw TimedOut("The TLS handshake with " + Where(request) + " did not end in time.");
        throw BadGateway("The TLS handshake with " + Where(request) +
                         " failed: " + EscapeHTML(OpenSSLError()) + ".");
    }
    return ssl;
}

// Reads more of the reply; false at its end. Throws on errors and time-outs.
bool ReadMore(SSL* ssl, std::string& buffer, const GatewayRequest& request) {
    char chunk[16384];
    // SSL_read need not touch errno, so an old EAGAIN left here could make a closed connection
    // look like a time-out.
    errno = 0;
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int error = SSL_get_error(ssl, n);
    // The server sent its close alert, or ended without one, which the option set in MakeContext
    // makes look the same. The caller decides whether the reply is complete.
    if (error == SSL_ERROR_ZERO_RETURN) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        throw TimedOut("The reply of " + Where(request) + " did not come in time.");
    if (error == SSL_ERROR_SYSCALL && errno == 0) return false;
    throw BadGateway("Reading the reply of " + Where(request) +
                     " failed: " + EscapeHTML(OpenSSLError()) + ".");
}

// Makes the context before connecting, so a bad CA setup is reported without contacting the
// server. The reply is collected whole before anything is returned, so a failure at any step can
// still replace it with an error reply.
std::string Fetch(const GatewayRequest& request) {
    auto ctx = MakeContext();
    int fd = Connect(request);
    // Declared before ssl, so it is destroyed after it: the TLS object goes first and then its
    // socket is closed, also when something below throws.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
    auto ssl = Handshake(ctx.get(), fd, request);

    std::string out = BuildServerRequest(request);
    for (std::string_view left = out; !left.empty();) {
        int n = SSL_write(ssl.get(), left.data(), static_cast<int>(left.size()));
        if (n <= 0) throw BadGateway("The request could not be sent to " + Where(request) + ".");
        left.remove_prefix(static_cast<std::size_t>(n));
    }

    // The reply head; interim 1xx replies are skipped.
    std::string buffer;
    ServerReply reply;
    // Each pass either reads more or takes one head off the front of the buffer. With a 100 reply
    // followed by a 200, the first pass drops the 100 head and the next finds the 200 head,
    // perhaps without another read.
    while (true) {
        std::size_t end = buffer.find("\r\n\r\n");
        std::size_t lf = buffer.find("\n\n");
        std::size_t skip = 4;
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end == std::string::npos) {
            if (buffer.size() > kMaxHead)
                throw BadGateway("The reply header of " + Where(request) + " is too long.");
            if (!ReadMore(ssl.get(), buffer, request))
                throw BadGateway(Where(request) +
                                 " closed the connection without a complete reply.");
            continue;
        }
        if (!ParseReplyHead(std::string_view(buffer).substr(0, end), reply))
            throw BadGateway(Where(request) + " did not answer with an HTTP reply.");
        // What stays is the start of the body, or the next head after an interim reply.
        buffer.erase(0, end + skip);
        if (reply.code >= 100 && reply.code < 200) continue;
        break;
    }

    std::string body;
    // These replies have no body by definition; waiting for one would last until the server closed
    // or a time limit struck.
    bool bodiless = reply.code == 204 || reply.code == 304;
    if (!bodiless && IsChunked(reply)) {
        ChunkDecoder decoder;
        // The first body bytes usually came with the head and must go through the decoder before
        // newer ones. They may already hold the last chunk, and then the loop below reads nothing.
        if (!decoder.Feed(buffer, body))
            throw BadGateway("The chunked reply of " + Where(request) + " is malformed.");
        while (!decoder.done()) {
            std::string more;
            if (!ReadMore(ssl.get(), more, request)) break; // cut short: what came is shown
            if (!decoder.Feed(more, body))
                throw BadGateway("The chunked reply of " + Where(request) + " is malformed.");
            if (body.size() > kMaxReplyBody)
                throw BadGateway("The reply of " + Where(request) + " is too large.");
        }
    } else if (!bodiless) {
        body = std::move(buffer);
        unsigned long long expected = 0;
        const std::string* length = FindHeader(reply.headers, "Content-Length");
        bool counted = length && !length->empty();
        if (counted) expected = std::strtoull(length->c_str(), nullptr, 10);
        // Without a length the body runs until the connection ends. With one, reading stops at the
        // count, so a server that keeps the connection open causes no wait. A body cut short is
        // passed on as it came.
        while (!counted || body.size() < expected) {
            if (!ReadMore(ssl.get(), body, request)) break;
            if (body.size() > kMaxReplyBody)
                throw BadGateway("The reply of " + Where(request) + " is too large.");
        }
        // Only ever shortens: with a length of 100 and 130 bytes read, the last 30 are dropped.
        if (counted && body.size() > expected) body.resize(static_cast<std::size_t>(expected));
    }
    std::string url = "https://" + request.host;
    if (request.port != 443) url += ":" + std::to_string(request.port);
    url += request.target;
    bool with_credentials = false;
    // Header names are case-insensitive, so "authorization" counts too.
    for (const auto& [name, value] : request.forward)
        with_credentials = with_credentials || strcasecmp(name.c_str(), "Authorization") == 0;
    return BuildBrowserReply(reply, body, url, with_credentials);
}

} // namespace

int main() {
    // With the signal ignored, writing to a closed socket or pipe returns an error the code can
    // handle instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    SetTimeouts();
    // Must be complete before the handler is installed and the alarm started, as OnAlarm reads it
    // at whatever moment it is called.
    alarm_reply = ErrorReply(504, "Gateway Timeout",
                             "The secure transfer took longer than " +
                                 std::to_string(kTotalTimeout) + " seconds and was given up.");
    std::signal(SIGALRM, OnAlarm);
    alarm(kTotalTimeout);
    std::string reply;
    try {
        GatewayRequest request = ReadRequest();
        reply = Fetch(request);
    } catch (const Failure& failure) {
        // Failure does not derive from std::exception, so it needs its own handler. The one below
        // takes library exceptions such as a failed allocation.
        reply = ErrorReply(failure.code, failure.reason, failure.message);
    } catch (const std::exception& error) {
        reply = ErrorReply(502, "Bad Gateway", EscapeHTML(error.what()));
    }
    // Stopped before the reply is written; an alarm during the write would put a second reply in
    // the middle of the first.
    alarm(0);
    // The exit status tells only whether the reply was written: a fetch that failed but was
    // answered with an error reply still gives 0.
    return WriteAll(1, reply) ? 0 : 1;
}
