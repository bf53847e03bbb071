// The built-in https client: the protocol program's request and reply forms, spoken over
// an in-process TLS stream that is waited on in half-second steps.
#include "retrieval/secure.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/http.h"
#include "retrieval/net.h"
#include "retrieval/gateway.h"
#include "retrieval/tls_stream.h"

namespace {

// The longest single wait before the status display is asked again, and so roughly how long a
// Cancel can go unnoticed.
constexpr int kStepMs = 500;
using Clock = std::chrono::steady_clock;

// A failure that ends the fetch with the protocol program's error reply.
struct Failure {
    // Thrown by value and caught in ReplyFor, which builds the error page from it. Host names and
    // system error texts are escaped before they go into message.
    int code;
    const char* reason;
    std::string message; // HTML
};
Failure BadGateway(std::string message) {
    return {502, "Bad Gateway", std::move(message)};
}
Failure TimedOut(std::string message) {
    return {504, "Gateway Timeout", std::move(message)};
}
// The user pressed Cancel.
struct Cancelled {};

// The time limits: each wait for the server, the connect, the whole fetch (0: none).
struct Limits {
    int wait = 0;
    int connect = 0;
    int total = 0;
};

Limits CurrentLimits() {
    Limits limits;
    limits.wait = SilenceTimeout();
    // The protocol program's variable still sets the wait for secure transfers.
    if (const char* text = std::getenv("TALVIRA_HTTPS_TIMEOUT"); text && *text) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // Only a whole number from 1 to 600 counts; "30s", "0" and "700" leave the wait as it was.
        if (!*end && value >= 1 && value <= 600) limits.wait = static_cast<int>(value);
    }
    // The other two limits follow from the wait: 60 gives 15 and 300 seconds, 10 gives 10 and 50.
    // A wait of 0 leaves both at 0, so nothing times out.
    if (limits.wait > 0) {
        limits.connect = std::min(limits.wait, 15);
        limits.total = 5 * limits.wait;
    }
    return limits;
}

std::string Where(const GatewayRequest& request) {
    return "<b>" + EscapeHTML(request.host) + "</b> (port " + std::to_string(request.port) + ")";
}

// An anonymous in-memory file, the channel between the request writer, this client and
// the reply reader.
class MemoryFile {
  public:
    // fd_ is negative when the file could not be made, which https checks before using it.
    // MFD_CLOEXEC keeps the file out of programs the browser starts.
    MemoryFile() : fd_(memfd_create("talvira-https", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0) {
            // Has to come before close, after which the number may belong to another file.
            DropReadAhead(fd_);
            close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }
    std::optional<std::string> ReadAll() const {
        // Writing leaves the offset at the end of the file, so reading has to start with a seek.
        if (lseek(fd_, 0, SEEK_SET) < 0) return std::nullopt;
        std::string text;
        char chunk[16384];
        ssize_t n;
        while ((n = read(fd_, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        if (n < 0) return std::nullopt;
        return text;
    }
    bool WriteAll(std::string_view data) const {
        while (!data.empty()) {
            // write may take less than it was given; the loop goes on with the rest.
            ssize_t n = write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        // Rewinds, so that whoever reads from the descriptor next starts at the first byte.
        return lseek(fd_, 0, SEEK_SET) == 0;
    }

  private:
    int fd_;
};

// Name lookups given up by a Cancel that the resolver could not stop yet; they are
// released once they end.
struct Lookup {
    // request points into host, port and hints, and the resolver may use them until the lookup
    // ends. A Lookup therefore stays at one place on the heap, and only the pointer to it is
    // handed on.
    std::string host, port;
    addrinfo hints{};
    gaicb request{};
};
std::vector<std::unique_ptr<Lookup>>& Abandoned() {
    static std::vector<std::unique_ptr<Lookup>> lookups;
    return lookups;
}
void ReleaseAbandoned() {
    auto& lookups = Abandoned();
    std::erase_if(lookups, [](const std::unique_ptr<Lookup>& l) {
        // Freeing a lookup still in progress would take memory away from the resolver. One that
        // finished after the Cancel may hold an address list, which is released here.
        if (gai_error(&l->request) == EAI_INPROGRESS) return false;
        if (l->request.ar_result) freeaddrinfo(l->request.ar_result);
        return true;
    });
}

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// Looks the host up without blocking the browser: the status display is asked every
// half second whether the user cancelled.
AddressList Resolve(const GatewayRequest& request) {
    // Nothing else calls this, so an abandoned lookup is kept until the next fetch looks up a
    // host.
    ReleaseAbandoned();
    // An address needs no name service (nor the resolver's thread).
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = SOCK_STREAM;
    // With these flags a host name fails without any query and goes on to the lookup below, while
    // a numeric address returns at once.
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* literal = nullptr;
    std::string port = std::to_string(request.port);
    if (getaddrinfo(request.host.c_str(), port.c_str(), &numeric, &literal) == 0)
        return AddressList(literal, freeaddrinfo);
    auto lookup = std::make_unique<Lookup>();
    lookup->host = request.host;
    lookup->port = std::to_string(request.port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    // GAI_NOWAIT only queues the request; the outcome is asked for with gai_error.
    int status = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (status == 0) {
        while ((status = gai_error(&lookup->request)) == EAI_INPROGRESS) {
            if (DisplayConnectStatus(0, request.host.c_str()) == 1) {
                // EAI_CANCELED means the resolver has let go, and lookup can end with this scope.
                // With any other answer it may still be running or have just finished, so
                // Abandoned takes ownership.
                if (gai_cancel(&lookup->request) != EAI_CANCELED)
                    Abandoned().push_back(std::move(lookup));
                throw Cancelled{};
            }
            timespec step{0, kStepMs * 1000000L};
            const gaicb* waiting[1] = {&lookup->request};
            // Returns early when the lookup ends. Whatever woke it, the loop asks gai_error again.
            gai_suspend(waiting, 1, &step);
        }
    }
    // Covers a request that could not be queued as well as a lookup that failed.
    if (status != 0) {
        if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL)
            throw BadGateway("Unknown host <b>" + EscapeHTML(request.host) + "</b>.");
        throw BadGateway("The name <b>" + EscapeHTML(request.host) +
                         "</b> could not be looked up: " + EscapeHTML(gai_strerror(status)) + ".");
    }
    // The address list now belongs to the caller; destroying the Lookup does not free it.
    return AddressList(lookup->request.ar_result, freeaddrinfo);
}

// Waits up to half a second for events on fd; true when they came (or an error did).
bool WaitStep(int fd, short events) {
    pollfd p{fd, events, 0};
    // A timeout and an interruption by a signal both give false; callers then check their limits
    // and wait again.
    int n = poll(&p, 1, kStepMs);
    return n > 0;
}

bool Over(Clock::time_point since, int seconds) {
    // A limit of 0 seconds is never over.
    return seconds > 0 && Clock::now() - since >= std::chrono::seconds(seconds);
}

// A non-blocking socket connected to one of the host's addresses.
int Connect(const GatewayRequest& request, const Limits& limits) {
    AddressList found = Resolve(request);
    int error = 0;
    // Addresses are tried in the order of the list, each with the full connect limit: three silent
    // ones at 15 seconds take about 45. error keeps the last failure for the message.
    for (addrinfo* a = found.get(); a; a = a->ai_next) {
        char text[NI_MAXHOST] = "";
        getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        std::string status = std::string(text) + " (" + request.host + ")";
        if (DisplayConnectStatus(1, status.c_str()) == 1) throw Cancelled{};
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
        error = errno;
        if (error == EINPROGRESS) {
            auto start = Clock::now();
            // Stands when the loop runs out of time; once poll reports the socket, the real
            // outcome replaces it.
            error = ETIMEDOUT;
            while (!Over(start, limits.connect)) {
                if (WaitStep(fd, POLLOUT)) {
                    socklen_t length = sizeof error;
                    // A writable socket means the attempt is over, not that it worked: SO_ERROR
                    // gives 0 for success or the error number of the failure.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
                    break;
                }
                if (DisplayConnectStatus(1, status.c_str()) == 1) {
                    // The plain descriptor has no owner that would close it when the exception
                    // leaves.
                    close(fd);
                    throw Cancelled{};
                }
            }
            if (error == 0) return fd;
        }
        close(fd);
    }
    if (error == ETIMEDOUT) throw TimedOut("Could not connect to " + Where(request) + " in time.");
    throw BadGateway("Could not connect to " + Where(request) + ": " +
                     EscapeHTML(std::strerror(error)) + ".");
}

// The TLS conversation of one fetch, waited on in half-second steps.
class Conversation {
  public:
    // The clocks start here, after lookup and connect, which therefore do not count towards the
    // total limit. request is held by reference and must outlive the conversation.
    Conversation(int fd, const GatewayRequest& request, const Limits& limits)
        : stream_(fd, request.host, request.port), request_(request), limits_(limits),
          start_(Clock::now()), quiet_since_(start_) {}

    void Handshake() {
        std::string status = request_.host;
        while (true) {
            // Called again after each wait until it succeeds or fails. quiet_since_ is not renewed
            // in this loop, so the wait limit covers the handshake as a whole.
            TlsStatus step = stream_.Handshake();
            if (step == TlsStatus::kOk) return;
            if (step == TlsStatus::kFailed) Throw();
            if (DisplayConnectStatus(2, status.c_str()) == 1) throw Cancelled{};
            Wait();
        }
    }

    void Send(std::string_view data) {
        if (DisplayConnectStatus(3, request_.host.c_str()) == 1) throw Cancelled{};
        while (!data.empty()) {
            TlsIo io = stream_.Write(data.data(), data.size());
            if (io.status == TlsStatus::kOk) {
                // One write may take only part of the data. Any progress restarts the silence
                // clock.
                data.remove_prefix(io.bytes);
                quiet_since_ = Clock::now();
                continue;
            }
            // TLS may have to read before it can go on writing, so both of these lead to another
            // wait.
            if (io.status != TlsStatus::kWantRead && io.status != TlsStatus::kWantWrite)
                throw BadGateway("The request could not be sent to " + Where(request_) + ".");
            if (DisplayTransferStatus(0, -1, 0) == 1) throw Cancelled{};
            Wait();
        }
        if (DisplayConnectStatus(4, nullptr) == 1) throw Cancelled{};
    }

    // Reads more of the reply into buffer; false at its end.
    bool ReadMore(std::string& buffer, int shown, int expected) {
        // Returns after the first bytes that arrive, so the caller can check framing and size
        // between reads. shown is the count already held; expected is -1 when the total is not
        // known.
        while (true) {
            char chunk[16384];
            TlsIo io = stream_.Read(chunk, sizeof chunk);
            if (io.status == TlsStatus::kOk) {
                buffer.append(chunk, io.bytes);
                quiet_since_ = Clock::now();
                if (DisplayTransferStatus(shown + static_cast<int>(io.bytes), expected, 0) == 1)
                    throw Cancelled{};
                return true;
            }
            if (io.status == TlsStatus::kEnd) return false;
            if (io.status == TlsStatus::kFailed) Throw();
            if (DisplayTransferStatus(shown, expected, 0) == 1) throw Cancelled{};
            Wait();
        }
    }

  private:
    [[noreturn]] void Throw() { throw BadGateway(stream_.failure()); }

    void Wait() {
        // The total is tested a second time inside because it has its own message, which wins when
        // both limits have passed. Callers ask the display about a Cancel before each wait.
        if (Over(quiet_since_, limits_.wait) || Over(start_, limits_.total)) {
            if (Over(start_, limits_.total))
                throw TimedOut("The secure transfer took longer than " +
                               std::to_string(limits_.total) + " seconds and was given up.");
            throw TimedOut(stream_.TimeoutText());
        }
        WaitStep(stream_.fd(), stream_.events());
    }

    TlsStream stream_;
    const GatewayRequest& request_;
    Limits limits_;
    // Must stay declared before quiet_since_: members are initialised in this order, and
    // quiet_since_ copies start_.
    Clock::time_point start_;
    Clock::time_point quiet_since_;
};

int Shown(std::size_t bytes) {
    // The display takes an int, so 3000000000 bytes are shown as 2147483647.
    return static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
}

// The server's reply, made into the protocol program's reply for the browser.
std::string Fetch(const GatewayRequest& request) {
    Limits limits = CurrentLimits();
    Conversation talk(Connect(request, limits), request, limits);
    talk.Handshake();
    talk.Send(BuildServerRequest(request));

    // The reply head; interim 1xx replies are skipped.
    std::string buffer;
    ServerReply reply;
    while (true) {
        std::size_t end = buffer.find("\r\n\r\n");
        std::size_t lf = buffer.find("\n\n");
        std::size_t skip = 4;
        // Whichever blank line comes first ends the head. Without the comparison, a "\r\n\r\n"
        // inside the body could win over an earlier "\n\n".
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end == std::string::npos) {
            // The buffer may also hold body bytes, so its size is judged only while no blank line
            // has been found.
            if (buffer.size() > kMaxHead)
                throw BadGateway("The reply header of " + Where(request) + " is too long.");
            if (!talk.ReadMore(buffer, 0, -1))
                throw BadGateway(Where(request) +
                                 " closed the connection without a complete reply.");
            continue;
        }
        if (!ParseReplyHead(std::string_view(buffer).substr(0, end), reply))
            throw BadGateway(Where(request) + " did not answer with an HTTP reply.");
        // What remains is the start of the body or, after a 1xx reply, of the next head, which may
        // already be here in full.
        buffer.erase(0, end + skip);
        if (reply.code >= 100 && reply.code < 200) continue;
        break;
    }

    std::string body;
    bool bodiless = reply.code == 204 || reply.code == 304;
    if (!bodiless && IsChunked(reply)) {
        ChunkDecoder decoder;
        // Body bytes that came along with the head go in first. They may complete the body, and
        // reading on would then wait for bytes that need not come.
        if (!decoder.Feed(buffer, body))
            throw BadGateway("The chunked reply of " + Where(request) + " is malformed.");
        while (!decoder.done()) {
            // Empty on each turn, so that the decoder is given only the new bytes.
            std::string more;
            if (!talk.ReadMore(more, Shown(body.size()), -1))
                break; // cut short: what came is shown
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
        int shown_total = counted ? Shown(expected) : -1;
        // Without a length the body runs until the stream ends. With 100 expected and 40 held,
        // reading goes on until at least 100 are here; if the stream ends earlier, the shorter
        // body is passed on.
        while (!counted || body.size() < expected) {
            if (!talk.ReadMore(body, Shown(body.size()), shown_total)) break;
            if (body.size() > kMaxReplyBody)
                throw BadGateway("The reply of " + Where(request) + " is too large.");
        }
        // The last read can bring more than was announced; the surplus is cut off.
        if (counted && body.size() > expected) body.resize(static_cast<std::size_t>(expected));
    }
    std::string url = "https://" + request.host;
    // Port 443 is the default for https and is left out; port 8443 would add ":8443" before the
    // target.
    if (request.port != 443) url += ":" + std::to_string(request.port);
    url += request.target;
    bool with_credentials = false;
    for (const auto& [name, value] : request.forward)
        with_credentials = with_credentials || strcasecmp(name.c_str(), "Authorization") == 0;
    return BuildBrowserReply(reply, body, url, with_credentials);
}

// The browser's request as a protocol program reads it: the head, then a POST body.
std::optional<std::string> ReplyFor(const std::string& written) {
    std::size_t head_end = std::string::npos, body_start = 0;
    std::size_t lf = written.find("\n\n");
    std::size_t crlf = written.find("\r\n\r\n");
    // The same rule as for the server's head in Fetch: the earlier blank line counts.
    if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
        head_end = lf;
        body_start = lf + 2;
    } else if (crlf != std::string::npos) {
        head_end = crlf;
        body_start = crlf + 4;
    }
    // Failures thrown in here or in Fetch become error pages, while a Cancel becomes an empty
    // result, so that https can report it differently.
    try {
        if (head_end == std::string::npos)
            throw Failure{400, "Bad Request", "The request ended before its header did."};
        GatewayRequest request;
        if (auto error =
                ParseGatewayRequest(std::string_view(written).substr(0, head_end), request))
            throw Failure{400, "Bad Request", *error};
        if (request.method == "POST") {
            std::string body = written.substr(body_start);
            // Must come before resize, which would fill a short body up with zero bytes.
            if (body.size() < request.content_length)
                throw Failure{400, "Bad Request", "The form data ended before its length."};
            body.resize(request.content_length); // the line end after it is not counted
            request.body = std::move(body);
        }
        return Fetch(request);
    } catch (const Failure& failure) {
        return ErrorReply(failure.code, failure.reason, failure.message);
    } catch (const Cancelled&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Running out of memory ends this fetch with a page instead of passing the exception on to
        // the browser.
        return ErrorReply(502, "Bad Gateway", "The reply is too large.");
    }
}

} // namespace

DocPtr https(const URLParts& url, const MIMETypeList* mime_types) {
    // request takes what http_request_external writes, and reply holds what ParseHTTPResponse
    // reads. Both are closed on every return.
    MemoryFile request, reply;
    if (request.fd() < 0 || reply.fd() < 0) {
        SetNetFailure(NetFailure::kFailed);
        return nullptr;
    }
    if (http_request_external(request.fd(), url) != 0) return nullptr;
    std::optional<std::string> written = request.ReadAll();
    if (!written) return nullptr;
    std::optional<std::string> answer = ReplyFor(*written);
    // Only a Cancel leaves answer empty; a failed fetch still has an error page to show.
    if (!answer) {
        SetNetFailure(NetFailure::kCancelled);
        return nullptr;
    }
    if (!reply.WriteAll(*answer)) return nullptr;
    return ParseHTTPResponse(reply.fd(), mime_types);
}
