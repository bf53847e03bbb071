// TCP connections with a two-entry host cache, transfers in half-second steps, child pipes.
#include "retrieval/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/stringdb.h"
#include "core/util.h"

int response_bytecnt = 0;

namespace {

ConnectStatusHook connect_hook = nullptr;
TransferStatusHook transfer_hook = nullptr;

// Entries older than this many seconds are looked up again.
constexpr std::time_t kHostCacheAge = 1024;
// How long a name lookup may take before the user is asked every few seconds.
constexpr int kLookupFirstWaitMs = 5000;
constexpr int kLookupStepMs = 3000;
// One waiting step of the transfer functions.
constexpr int kStepMs = 500;
constexpr std::size_t kReadPiece = 64 * 1024;

NetFailure last_failure = NetFailure::kNone;
int silence_seconds = kDefaultSilenceTimeout;
std::size_t max_document_bytes = kDefaultMaxDocumentBytes;

// Measures how long a connection has gone without progress.
class Silence {
  public:
    Silence() : since_(std::chrono::steady_clock::now()) {}
    void Progress() { since_ = std::chrono::steady_clock::now(); }
    bool Over() const {
        return silence_seconds > 0 &&
               std::chrono::steady_clock::now() - since_ >= std::chrono::seconds(silence_seconds);
    }

  private:
    std::chrono::steady_clock::time_point since_;
};

// Bytes ReadLine read beyond a line, by descriptor. The descriptor's file identity
// is kept with them: a descriptor number closed without net_close and opened again
// for another stream must not see the old stream's bytes.
struct ReadAhead {
    std::string bytes;
    std::size_t at = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t left() const { return bytes.size() - at; }
};
std::unordered_map<int, ReadAhead> read_ahead;

bool Identity(int fd, dev_t& device, ino_t& inode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// The bytes waiting for fd, or nullptr when there are none.
ReadAhead* PendingFor(int fd) {
    auto found = read_ahead.find(fd);
    if (found == read_ahead.end()) return nullptr;
    dev_t device;
    ino_t inode;
    if (found->second.left() == 0 || !Identity(fd, device, inode) ||
        device != found->second.device || inode != found->second.inode) {
        read_ahead.erase(found);
        return nullptr;
    }
    return &found->second;
}

struct HostEntry {
    std::string host; // as asked for, compared case-sensitively
    in_addr address{};
    std::string dotted;
    std::time_t when = 0;
};
std::optional<HostEntry> host_cache[2]; // [0] most recently used

bool SystemLookup(const char* host, std::string& dotted) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (ok) dotted = text;
    return ok;
}

NameLookupFunction name_lookup = SystemLookup;

bool ParseDotted(const std::string& text, in_addr& address) {
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// One waiting step: true when the descriptor is ready, false for a step
// without data; a wait error sets failed.
bool WaitStep(int fd, short events, bool& failed) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, kStepMs);
    if (n < 0) {
        if (errno != EINTR) failed = true;
        return false;
    }
    if (n == 0) return false;
    // A hang-up or error still lets the read or write report it.
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void ReapLookupChild(pid_t pid, bool kill_it) {
    if (kill_it) kill(pid, SIGKILL);
    // The application's reaper may have collected it already; then this fails at once.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Looks host up in a child process so that a slow name service never blocks
// the browser beyond a wait the user can cancel. The first answer is awaited
// for 5 seconds; after that the status line is refreshed, and Cancel checked,
// every 3 seconds. No signal handler or jump is involved.
std::optional<std::string> TimedLookup(const char* host) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        std::string dotted;
        if (name_lookup(host, dotted)) return dotted;
        return std::nullopt;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        std::string dotted;
        if (name_lookup(host, dotted)) return dotted;
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string dotted;
        if (!name_lookup(host, dotted)) _exit(1);
        if (dotted.size() > 255) dotted.resize(255);
        const char* p = dotted.c_str();
        std::size_t left = dotted.size() + 1; // with its 0 byte
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(1);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    int rd = fds[0];
    fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);

    char answer[256];
    std::size_t got = 0;
    int wait_ms = kLookupFirstWaitMs;
    bool finished = false;
    bool stream_ended = false;
    while (!finished) {
        pollfd p{rd, POLLIN, 0};
        int n = poll(&p, 1, wait_ms);
        if (n < 0 && errno == EINTR) continue; // e.g. the child-exit signal
        if (n < 0) break;
        if (n == 0) {
            wait_ms = kLookupStepMs;
            if (DisplayConnectStatus(0, host) == 1) {
                close(rd);
                ReapLookupChild(pid, true);
                return std::nullopt;
            }
            continue;
        }
        // Drain what is there in small pieces; end of stream finishes the lookup.
        for (;;) {
            std::size_t room = sizeof answer - got;
            if (room == 0) {
                finished = true;
                break;
            }
            ssize_t r = read(rd, answer + got, room < 16 ? room : 16);
            if (r > 0) {
                got += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno == EAGAIN) break;
            finished = true; // end of stream or a read error
            stream_ended = true;
            break;
        }
    }
    close(rd);
    ReapLookupChild(pid, !stream_ended);
    if (got == 0 || answer[got - 1] != '\0') return std::nullopt;
    std::string dotted(answer);
    in_addr check;
    if (!ParseDotted(dotted, check)) return std::nullopt;
    return dotted;
}

} // namespace

void SetStatusHooks(ConnectStatusHook connect, TransferStatusHook transfer) {
    connect_hook = connect;
    transfer_hook = transfer;
}

int DisplayConnectStatus(int stage, const char* text) {
    return connect_hook ? connect_hook(stage, text) : 0;
}

int DisplayTransferStatus(int bytes, int expected, int done) {
    return transfer_hook ? transfer_hook(bytes, expected, done) : 0;
}

void SetNameLookup(NameLookupFunction lookup) {
    name_lookup = lookup ? lookup : SystemLookup;
}

namespace {

// The address of host from the cache, else looked up (the connect status shows it);
// false with last_failure set when there is none or the user cancelled.
bool FindHost(const char* host, in_addr& address, std::string& dotted) {
    std::time_t now = std::time(nullptr);
    for (auto& entry : host_cache)
        if (entry && now - entry->when > kHostCacheAge) entry.reset();

    if (host_cache[0] && host_cache[0]->host == host) {
        address = host_cache[0]->address;
        dotted = host_cache[0]->dotted;
    } else if (host_cache[1] && host_cache[1]->host == host) {
        std::swap(host_cache[0], host_cache[1]);
        address = host_cache[0]->address;
        dotted = host_cache[0]->dotted;
    } else {
        if (DisplayConnectStatus(0, host) == 1) {
            last_failure = NetFailure::kCancelled;
            return false;
        }
        std::string text = host;
        if (!ParseDotted(text, address)) {
            auto found = TimedLookup(host);
            if (!found || !ParseDotted(*found, address)) return false;
            text = *found;
        }
        dotted = text;
        host_cache[1] = std::move(host_cache[0]);
        host_cache[0] = HostEntry{host, address, dotted, now};
    }
    return true;
}

} // namespace

int net_connect_start(const char* host, int port) {
    last_failure = NetFailure::kFailed;
    if (host == nullptr || port < 1 || port > 65535) return -1;
    in_addr address{};
    std::string dotted;
    if (!FindHost(host, address, dotted)) return -1;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    int rc = connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    if (rc < 0 && errno != EINPROGRESS && errno != EINTR) {
        close(s);
        return -1;
    }
    last_failure = NetFailure::kNone;
    return s;
}

int net_open(const char* host, int port) {
    // A port beyond 16 bits would silently name another one.
    last_failure = NetFailure::kFailed;
    if (host == nullptr || port < 1 || port > 65535) return -1;
    in_addr address{};
    std::string dotted;
    if (!FindHost(host, address, dotted)) return -1;

    std::string status = dotted + " (" + host + ")";
    if (DisplayConnectStatus(1, status.c_str()) == 1) {
        last_failure = NetFailure::kCancelled;
        return -1;
    }

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    // Connect without blocking, waiting in half-second steps, so that a server that
    // never answers cannot freeze the browser: after each step without an answer the
    // connect status is shown again and the user may cancel. The socket is then put
    // back into blocking mode.
    int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    if (rc < 0 && errno != EINPROGRESS && errno != EINTR) {
        close(s);
        return -1;
    }
    Silence silence;
    while (rc < 0) {
        bool failed = false;
        if (silence.Over()) {
            last_failure = NetFailure::kSilent;
            close(s);
            return -1;
        }
        if (WaitStep(s, POLLOUT, failed)) {
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0) {
                close(s);
                return -1;
            }
            rc = 0;
        } else if (failed) {
            close(s);
            return -1;
        } else if (DisplayConnectStatus(1, status.c_str()) == 1) {
            last_failure = NetFailure::kCancelled;
            close(s);
            return -1;
        }
    }
    fcntl(s, F_SETFL, flags);
    DropReadAhead(s);
    last_failure = NetFailure::kNone;
    return s;
}

int net_bind(int port, bool loopback_only) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0 || listen(s, 1) < 0) {
        close(s);
        return -1;
    }
    return s;
}

int net_accept(int socket) {
    int s;
    do {
        s = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s >= 0) DropReadAhead(s);
    return s;
}

void net_close(int socket) {
    if (socket < 0) return;
    DropReadAhead(socket);
    close(socket);
}

std::optional<std::string> net_gethostname() {
    char name[5120];
    if (gethostname(name, sizeof name) < 0) return std::nullopt;
    name[sizeof name - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    std::optional<std::string> official;
    if (found->ai_canonname && std::strlen(found->ai_canonname) <= 5119)
        official = found->ai_canonname;
    freeaddrinfo(found);
    return official;
}

NetFailure LastNetFailure() {
    return last_failure;
}

void SetNetFailure(NetFailure failure) {
    last_failure = failure;
}

std::string NetFailureText(NetFailure failure, const std::string& what) {
    const char* key = nullptr;
    const char* fallback = nullptr;
    switch (failure) {
    case NetFailure::kSilent:
        key = "silent";
        fallback = "<h1>Error</h1>The server sent nothing for %d seconds; the load was stopped:<p>";
        break;
    case NetFailure::kTooLarge:
        key = "toolarge";
        fallback = "<h1>Error</h1>The document is larger than the limit of %d bytes "
                   "(resource maxDocumentBytes); the load was stopped:<p>";
        break;
    case NetFailure::kReset:
        key = "reset";
        fallback = "<h1>Error</h1>The connection was broken off before the document was "
                   "complete:<p>";
        break;
    default:
        return {};
    }
    const char* text = NGetFromStringDB(key);
    if (!text) text = fallback;
    // The one number of the text: the silence time or the size limit.
    long number =
        failure == NetFailure::kSilent ? silence_seconds : static_cast<long>(max_document_bytes);
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(number);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out + EscapeHTML(what);
}

void SetSilenceTimeout(int seconds) {
    silence_seconds = seconds > 0 ? seconds : 0;
}

int SilenceTimeout() {
    return silence_seconds;
}

void SetMaxDocumentBytes(std::size_t bytes) {
    max_document_bytes = bytes;
}

std::size_t MaxDocumentBytes() {
    return max_document_bytes;
}

void DropReadAhead(int fd) {
    read_ahead.erase(fd);
}

int WriteBuffer(int fd, const char* data, std::size_t length) {
    response_bytecnt = 0;
    last_failure = NetFailure::kNone;
    std::size_t written = 0;
    Silence silence;
    while (written < length) {
        bool failed = false;
        ssize_t n = 0;
        if (WaitStep(fd, POLLOUT, failed)) {
            // A socket write must not raise SIGPIPE when the peer has gone, nor block
            // when the peer reads slower than the request goes out.
            n = send(fd, data + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK) n = write(fd, data + written, length - written);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
                n = 0;
            }
        }
        if (failed) {
            last_failure = NetFailure::kFailed;
            return -1;
        }
        if (n > 0) silence.Progress();
        if (DisplayConnectStatus(3, nullptr) == 1) {
            last_failure = NetFailure::kCancelled;
            return -1;
        }
        if (n == 0 && silence.Over()) {
            last_failure = NetFailure::kSilent;
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    // A failed write is reported as sent: the failure shows when the reply is read.
    if (DisplayConnectStatus(4, nullptr) == 1) {
        last_failure = NetFailure::kCancelled;
        return -1;
    }
    return 0;
}

namespace {

// One waiting step of a read: appends what came to into (at most ask bytes).
// 1: bytes came; 0: nothing yet; -1: the stream ended (a reset sets kReset);
// -2: the wait failed.
int ReadStep(int fd, std::string& into, std::size_t ask) {
    bool failed = false;
    if (!WaitStep(fd, POLLIN, failed)) return failed ? -2 : 0;
    std::size_t old = into.size();
    into.resize(old + ask);
    ssize_t n;
    do {
        n = read(fd, into.data() + old, ask);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        into.resize(old);
        return 0;
    }
    if (n <= 0) {
        into.resize(old);
        if (n < 0) last_failure = NetFailure::kReset;
        return -1;
    }
    into.resize(old + static_cast<std::size_t>(n));
    return 1;
}

} // namespace

int ReadLine(int fd, char* buffer, std::size_t size) {
    last_failure = NetFailure::kNone;
    if (size == 0 || buffer == nullptr) return -1;
    std::size_t have = 0;
    Silence silence;
    for (;;) {
        if (ReadAhead* pending = PendingFor(fd)) {
            const char* from = pending->bytes.data() + pending->at;
            std::size_t take = std::min(pending->left(), size - 1 - have);
            const void* eol = std::memchr(from, '\n', take);
            if (eol) take = static_cast<std::size_t>(static_cast<const char*>(eol) - from) + 1;
            std::memcpy(buffer + have, from, take);
            have += take;
            pending->at += take;
            if (pending->left() == 0) read_ahead.erase(fd);
            if (eol) {
                response_bytecnt += static_cast<int>(take - 1);
                buffer[have] = '\0';
                if (DisplayTransferStatus(response_bytecnt, -1, 1) == 1) {
                    last_failure = NetFailure::kCancelled;
                    return -1;
                }
                return 0;
            }
            response_bytecnt += static_cast<int>(take);
        }
        if (have == size - 1) {
            buffer[have] = '\0'; // cut here; the rest is the next line
            return 0;
        }
        std::string piece;
        int step = ReadStep(fd, piece, kReadPiece);
        if (step < 0) {
            buffer[have] = '\0';
            if (step == -2) last_failure = NetFailure::kFailed;
            return -1;
        }
        if (step > 0) {
            silence.Progress();
            ReadAhead& ahead = read_ahead[fd];
            ahead.bytes = std::move(piece);
            ahead.at = 0;
            if (!Identity(fd, ahead.device, ahead.inode)) ahead.device = 0, ahead.inode = 0;
            continue; // a line in the piece is taken before the status is shown
        }
        if (DisplayTransferStatus(response_bytecnt, -1, 0) == 1) {
            buffer[have] = '\0';
            last_failure = NetFailure::kCancelled;
            return -1;
        }
        if (silence.Over()) {
            buffer[have] = '\0';
            last_failure = NetFailure::kSilent;
            return -1;
        }
    }
}

std::optional<std::string> ReadBuffer(int fd, int wanted, int expected) {
    last_failure = NetFailure::kNone;
    std::string result;
    const std::size_t limit = max_document_bytes;
    if (ReadAhead* pending = PendingFor(fd)) {
        std::size_t take = pending->left();
        if (wanted > 0) take = std::min(take, static_cast<std::size_t>(wanted));
        result.assign(pending->bytes, pending->at, take);
        pending->at += take;
        if (pending->left() == 0) read_ahead.erase(fd);
    }
    bool stopped = false;
    Silence silence;
    // Memory may run out below the limit; the transfer then ends like one over it,
    // with its message, instead of ending the program.
    try {
        while (wanted <= 0 || result.size() < static_cast<std::size_t>(wanted)) {
            std::size_t ask = kReadPiece;
            if (wanted > 0) ask = std::min(ask, static_cast<std::size_t>(wanted) - result.size());
            int step = ReadStep(fd, result, ask);
            if (step == -2) {
                last_failure = NetFailure::kFailed;
                return std::nullopt;
            }
            if (step < 0) break; // the end of the stream, or a reset that keeps what came
            if (step > 0) silence.Progress();
            if (limit > 0 && result.size() > limit) {
                last_failure = NetFailure::kTooLarge;
                return std::nullopt;
            }
            if (DisplayTransferStatus(
                    static_cast<int>(std::min<std::size_t>(result.size(), INT_MAX)), expected, 0) ==
                1) {
                last_failure = NetFailure::kCancelled;
                stopped = true;
                break;
            }
            if (step == 0 && silence.Over()) {
                last_failure = NetFailure::kSilent;
                stopped = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        last_failure = NetFailure::kTooLarge;
        return std::nullopt;
    }
    if (stopped) return std::nullopt;
    NetFailure ending = last_failure; // kReset survives the final report
    if (!result.empty())
        response_bytecnt += static_cast<int>(std::min<std::size_t>(result.size(), INT_MAX));
    if (DisplayTransferStatus(static_cast<int>(std::min<std::size_t>(result.size(), INT_MAX)),
                              expected, 1) == 1) {
        last_failure = NetFailure::kCancelled;
        return std::nullopt;
    }
    last_failure = ending;
    if (result.empty()) return std::nullopt;
    return result;
}

int PipeCommand(const char* command, int fds[2], bool via_shell) {
    if (command == nullptr) return -1;
    int out_pipe[2], in_pipe[2]; // child's standard output, child's standard input
    if (pipe2(out_pipe, O_CLOEXEC) < 0) return -1;
    if (pipe2(in_pipe, O_CLOEXEC) < 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(in_pipe[0]);
        close(in_pipe[1]);
        return -1;
    }
    if (pid == 0) {
        // dup2 leaves the new descriptors open across exec.
        dup2(out_pipe[1], 1);
        dup2(in_pipe[0], 0);
        signal(SIGPIPE, SIG_DFL);
        if (via_shell) {
            execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
            _exit(127);
        }
        execl(command, command, static_cast<char*>(nullptr));
        _exit(1);
    }
    close(out_pipe[1]);
    close(in_pipe[0]);
    fds[0] = in_pipe[1];
    fds[1] = out_pipe[0];
    DropReadAhead(fds[0]);
    DropReadAhead(fds[1]);
    return 0;
}

namespace {

// The temporary files that exist now. A quit during a conversion (a signal seen
// at the conversion's next wait) ends the program from inside it, past the files'
// destructors: the files still named here are removed at exit.
std::vector<std::string>& LiveTemporaryFiles() {
    static std::vector<std::string> names;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const std::string& name : LiveTemporaryFiles())
                unlink(name.c_str());
        });
    }
    return names;
}

// A temporary file that is removed however the conversion ends (an error, a
// cancel, an exception such as bad_alloc, a quit).
class TemporaryFile {
  public:
    TemporaryFile() {
        const char* dir = std::getenv("TMPDIR");
        name_ = std::string(dir && *dir ? dir : "/tmp") + "/talviraXXXXXX";
        // mkstemp creates the file with mode 0600 under a name nobody could claim first.
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) {
            name_.clear();
            return;
        }
        LiveTemporaryFiles().push_back(name_);
    }
    ~TemporaryFile() {
        CloseFd(fd_);
        if (name_.empty()) return;
        unlink(name_.c_str());
        std::vector<std::string>& live = LiveTemporaryFiles();
        std::erase(live, name_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    bool Write(const char* data, std::size_t length) {
        for (std::size_t done = 0; done < length;) {
            ssize_t n = write(fd_, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    std::string name_;
    int fd_ = -1;
};

// The two pipe ends of a converter, closed however the reading ends.
struct PipeEnds {
    int fds[2] = {-1, -1};
    ~PipeEnds() {
        DropReadAhead(fds[1]);
        CloseFd(fds[0]);
        CloseFd(fds[1]);
    }
};

} // namespace

std::optional<std::string> ReadPipe(const char* templ, const char* path, const char* data,
                                    std::size_t length, std::string& out) {
    TemporaryFile file;
    if (!file.ok() || !file.Write(data, length)) return std::string(GetFromStringDB("nosave"));

    std::string command = CreateCommandLine(templ ? templ : "", path, ShellQuote(file.name()));
    PipeEnds pipe_ends;
    if (PipeCommand(command.c_str(), pipe_ends.fds, true) < 0)
        return std::string(GetFromStringDB("noexec")) + command;
    // Nothing is written to the converter; its input ends at once so that it cannot hang.
    CloseFd(pipe_ends.fds[0]);
    // The output counts against the document limit like a transfer; a converter
    // that writes on past it gets a broken pipe when its output is closed.
    auto result = ReadBuffer(pipe_ends.fds[1], 0, 0);
    if (result) {
        out = std::move(*result);
        return std::nullopt;
    }
    NetFailure failure = LastNetFailure();
    if (failure == NetFailure::kTooLarge || failure == NetFailure::kSilent)
        return NetFailureText(failure, "");
    return std::string(GetFromStringDB("nopipedata")) + command;
}
