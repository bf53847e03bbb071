// Fuzzes the HTTP reply reader and the input port's request reader with whole byte streams.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/stringdb.h"
#include "retrieval/http.h"

namespace {

// Puts the bytes into a socket pair whose sending side is then closed, so the
// reader sees them followed by the end of the stream without waiting.
int Stream(const uint8_t* bytes, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fds[1], bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break; // more than the socket holds: the rest is dropped
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);
    return fds[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static bool catalogue = (AddLanguage(nullptr), true);
    (void)catalogue;
    if (size > 100000) return 0;
    for (int reader = 0; reader < 2; ++reader) {
        int fd = Stream(bytes, size);
        if (fd < 0) return 0;
        DocPtr doc = reader == 0 ? ParseHTTPResponse(fd, nullptr) : ParseHTTPRequest(fd);
        if (doc && doc->data && doc->length != static_cast<int>(doc->data->size()))
            __builtin_trap();
        close(fd);
    }
    return 0;
}
