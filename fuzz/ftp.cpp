// Fuzz target: the FTP control-connection reply reader and the directory-list page.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/stringdb.h"
#include "fuzz/fuzz_stream.h"
#include "retrieval/ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static bool catalogue = (AddLanguage(nullptr), true);
    (void)catalogue;
    if (size > 200000) return 0;

    // The reply alone, then after a command the closed peer cannot take.
    for (const char* command : {static_cast<const char*>(nullptr), "PWD\r\n"}) {
        int fd = fuzz::Stream(bytes, size);
        if (fd < 0) return 0;
        std::string reply;
        int code = soak(fd, command, &reply);
        // A reply is cut soon after the cap, one line at most beyond it.
        if (reply.size() > kMaxFtpReply + 8192) __builtin_trap();
        fixup_ftp_message(reply);
        close(fd);
    }

    // Several replies in a row, as the login reads them, until the stream ends.
    if (int fd = fuzz::Stream(bytes, size); fd >= 0) {
        std::string reply;
        for (int i = 0; i < 64 && soak(fd, nullptr, &reply) != 999; ++i) {
        }
        close(fd);
    }

    // The same bytes as a name list; the path comes from the first line.
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::string path = input.substr(0, input.find('\n'));
    if (path.empty() || path[0] != '/') path = "/" + path;
    for (const std::string& dir : {std::string("/"), path}) {
        int fd = fuzz::Stream(bytes, size);
        if (fd < 0) return 0;
        if (auto page = ftp_dir(fd, "ftp.example.org", 21, dir)) fuzz::CheckUnquotedLinks(*page);
        close(fd);
    }
    return 0;
}
