// talvira-remote: makes a running browser load a URL, through its input port on this host.
//
//   talvira-remote [-port N] URL
//
// The browser must have been started with the resource "*inPort: N"; the port
// may also come from the environment variable TALVIRA_PORT. The URL must be
// absolute; a name of an existing local file is made into a file: URL. The push
// carries the token the browser left in its token file, which only its own user
// can read, so a browser takes pushes only from programs of that user.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "retrieval/push.h"

namespace {

constexpr int kTimeoutMs = 10000;

int Fail(const std::string& text) {
    std::fprintf(stderr, "talvira-remote: %s\n", text.c_str());
    return 1;
}

bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno || !end || *end || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

bool HasScheme(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!AsciiIsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return AsciiIsAlpha(text[0]);
}

// The URL to push: an absolute URL as given, a local file as a file: URL.
bool MakeTarget(const std::string& given, std::string& url, std::string& why) {
    for (char c : given) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            why = "the URL holds a control character";
            return false;
        }
    }
    if (HasScheme(given)) {
        url = given;
        return true;
    }
    char resolved[PATH_MAX];
    if (access(given.c_str(), F_OK) == 0 && realpath(given.c_str(), resolved)) {
        url = "file://localhost";
        for (const char* p = resolved; *p; ++p) {
            if (*p == ' ' || *p == '%' || *p == '#' || *p == '?') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*p));
                url += escaped;
            } else {
                url.push_back(*p);
            }
        }
        return true;
    }
    why = "\"" + given + "\" is neither an absolute URL nor an existing file";
    return false;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kTimeoutMs) <= 0) return false;
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const char* given = nullptr;
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "-port") == 0 || std::strcmp(argv[i], "-p") == 0) &&
            i + 1 < argc) {
            if (!ParsePort(argv[++i], port))
                return Fail("the port must be a number from 1 to 65535");
        } else if (!given) {
            given = argv[i];
        } else {
            given = nullptr;
            break;
        }
    }
    if (!given) {
        std::fputs("usage: talvira-remote [-port N] URL\n", stderr);
        return 2;
    }
    if (port == 0) {
        const char* env = std::getenv("TALVIRA_PORT");
        if (!env || !ParsePort(env, port))
            return Fail("no port: give -port N or set TALVIRA_PORT to the browser's inPort");
    }
    std::string url, why;
    if (!MakeTarget(given, url, why)) return Fail(why);
    auto token_path = PushTokenPath(port);
    if (!token_path) return Fail("neither XDG_RUNTIME_DIR nor HOME names a directory");
    auto token = ReadPushToken(*token_path, why);
    if (!token)
        return Fail(why + " (is a browser of this user listening with inPort " +
                    std::to_string(port) + "?)");

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        int error = errno;
        close(fd);
        return Fail("cannot reach the browser on 127.0.0.1:" + std::to_string(port) + ": " +
                    std::strerror(error));
    }
    // A relocation: the browser loads the URL named by the Location line.
    std::string message = "GET / HTTP/1.0\r\n" + std::string(kPushTokenField) + ": " + *token +
                          "\r\nLocation: " + url + "\r\n\r\n";
    if (!WriteAll(fd, message)) {
        close(fd);
        return Fail("the browser did not take the message");
    }
    shutdown(fd, SHUT_WR);
    // The browser reads to the end of the stream and then closes its side; wait
    // for that, so that the command ends once the browser has the message.
    char ignored[256];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kTimeoutMs) <= 0) break;
        ssize_t n = read(fd, ignored, sizeof ignored);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fd);
    return 0;
}
