// TCP connections with a two-entry host cache, transfers in half-second steps, child pipes.
#include "retrieval/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/stringdb.h"
#include "app/util.h"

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
constexpr std::size_t kReadPiece = 5120;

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

int net_open(const char* host, int port) {
    // A port beyond 16 bits would silently name another one.
    if (host == nullptr || port < 1 || port > 65535) return -1;
    std::time_t now = std::time(nullptr);
    for (auto& entry : host_cache)
        if (entry && now - entry->when > kHostCacheAge) entry.reset();

    in_addr address{};
    std::string dotted;
    if (host_cache[0] && host_cache[0]->host == host) {
        address = host_cache[0]->address;
        dotted = host_cache[0]->dotted;
    } else if (host_cache[1] && host_cache[1]->host == host) {
        std::swap(host_cache[0], host_cache[1]);
        address = host_cache[0]->address;
        dotted = host_cache[0]->dotted;
    } else {
        if (DisplayConnectStatus(0, host) == 1) return -1;
        std::string text = host;
        if (!ParseDotted(text, address)) {
            auto found = TimedLookup(host);
            if (!found || !ParseDotted(*found, address)) return -1;
            text = *found;
        }
        dotted = text;
        host_cache[1] = std::move(host_cache[0]);
        host_cache[0] = HostEntry{host, address, dotted, now};
    }

    std::string status = dotted + " (" + host + ")";
    if (DisplayConnectStatus(1, status.c_str()) == 1) return -1;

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
    while (rc < 0) {
        bool failed = false;
        if (WaitStep(s, POLLOUT, failed)) {
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0) {
                close(s);
                return -1;
            }
            rc = 0;
        } else if (failed || DisplayConnectStatus(1, status.c_str()) == 1) {
            close(s);
            return -1;
        }
    }
    fcntl(s, F_SETFL, flags);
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
    return s;
}

void net_close(int socket) {
    if (socket >= 0) close(socket);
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

int WriteBuffer(int fd, const char* data, std::size_t length) {
    response_bytecnt = 0;
    std::size_t written = 0;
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
        if (failed) return -1;
        if (DisplayConnectStatus(3, nullptr) == 1) return -1;
        written += static_cast<std::size_t>(n);
    }
    // A failed write is reported as sent: the failure shows when the reply is read.
    return DisplayConnectStatus(4, nullptr) == 1 ? -1 : 0;
}

int ReadLine(int fd, char* buffer, std::size_t size) {
    if (size == 0 || buffer == nullptr) return -1;
    std::size_t have = 0;
    for (;;) {
        if (have == size - 1) {
            buffer[have] = '\0'; // cut here; the rest is the next line
            return 0;
        }
        bool failed = false;
        if (WaitStep(fd, POLLIN, failed)) {
            char c;
            ssize_t n;
            do {
                n = read(fd, &c, 1);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                buffer[have] = '\0';
                return -1;
            }
            buffer[have++] = c;
            if (c == '\n') {
                buffer[have] = '\0';
                return DisplayTransferStatus(response_bytecnt, -1, 1) == 1 ? -1 : 0;
            }
            response_bytecnt++;
        }
        if (failed) {
            buffer[have] = '\0';
            return -1;
        }
        if (DisplayTransferStatus(response_bytecnt, -1, 0) == 1) {
            buffer[have] = '\0';
            return -1;
        }
    }
}

std::optional<std::string> ReadBuffer(int fd, int wanted, int expected) {
    std::string result;
    char piece[kReadPiece];
    bool cancelled = false;
    while (wanted <= 0 || result.size() < static_cast<std::size_t>(wanted)) {
        bool failed = false;
        bool ended = false;
        if (WaitStep(fd, POLLIN, failed)) {
            std::size_t ask = kReadPiece;
            if (wanted > 0) ask = std::min(ask, static_cast<std::size_t>(wanted) - result.size());
            ssize_t n;
            do {
                n = read(fd, piece, ask);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                ended = true; // a read error keeps what was read, like the end of stream
            else
                result.append(piece, static_cast<std::size_t>(n));
        }
        if (failed) return std::nullopt;
        if (ended) break;
        if (DisplayTransferStatus(static_cast<int>(result.size()), expected, 0) == 1) {
            cancelled = true;
            break;
        }
    }
    if (cancelled) return std::nullopt;
    if (!result.empty()) response_bytecnt += static_cast<int>(result.size());
    if (DisplayTransferStatus(static_cast<int>(result.size()), expected, 1) == 1)
        return std::nullopt;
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
    return 0;
}

std::optional<std::string> ReadPipe(const char* templ, const char* path, const char* data,
                                    std::size_t length, std::string& out) {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/talviraXXXXXX";
    // mkstemp creates the file with mode 0600 under a name nobody could claim first.
    int tmp = mkstemp(name.data());
    if (tmp < 0) return std::string(GetFromStringDB("nosave"));
    bool saved = true;
    for (std::size_t done = 0; done < length;) {
        ssize_t n = write(tmp, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            saved = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(tmp) < 0) saved = false;
    if (!saved) {
        unlink(name.c_str());
        return std::string(GetFromStringDB("nosave"));
    }

    std::string command = CreateCommandLine(templ ? templ : "", path, ShellQuote(name));
    std::optional<std::string> message;
    int fds[2] = {-1, -1};
    if (PipeCommand(command.c_str(), fds, true) < 0) {
        message = std::string(GetFromStringDB("noexec")) + command;
    } else {
        // Nothing is written to the converter; its input ends at once so that it cannot hang.
        CloseFd(fds[0]);
        auto result = ReadBuffer(fds[1], 0, 0);
        if (result)
            out = std::move(*result);
        else
            message = std::string(GetFromStringDB("nopipedata")) + command;
        CloseFd(fds[1]);
    }
    unlink(name.c_str());
    return message;
}
