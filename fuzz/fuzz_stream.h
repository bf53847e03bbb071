// Helpers for fuzz targets that feed readers through a socket or a temporary file.
#pragma once
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// The read end of a socket pair holding the bytes followed by the end of the
// stream, so that a reader never waits. Bytes beyond what the socket holds are
// dropped. -1 when no socket pair could be made.
inline int Stream(const std::uint8_t* bytes, std::size_t size) {
    static bool quiet = (signal(SIGPIPE, SIG_IGN), true); // writes to the closed peer fail
    (void)quiet;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fds[1], bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    return fds[0];
}

// A file name private to this process under the temporary directory.
inline std::string TempPath(const char* what) {
    return "/tmp/talvira-fuzz-" + std::string(what) + "-" + std::to_string(getpid());
}

// Writes the bytes to path; false when the file could not be written.
inline bool WriteFile(const std::string& path, const void* bytes, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

} // namespace fuzz

namespace fuzz {

// Stops when a generated page holds an unquoted link that a blank, a double
// quote or an angle bracket from the input would cut short or break out of.
inline void CheckUnquotedLinks(const std::string& page) {
    static const std::string kOpen = "<a href=";
    for (std::size_t at = page.find(kOpen); at != std::string::npos; at = page.find(kOpen, at)) {
        at += kOpen.size();
        std::size_t end = page.find('>', at);
        if (end == std::string::npos) __builtin_trap();
        for (std::size_t i = at; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(page[i]);
            if (c <= ' ' || c == '"' || c == '<' || c >= 0x7f) __builtin_trap();
        }
    }
}

} // namespace fuzz
