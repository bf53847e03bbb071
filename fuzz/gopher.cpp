// Fuzz target: Gopher menus and search answers made into HTML pages.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_stream.h"
#include "retrieval/gopher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 200000) return 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const std::string first = input.substr(0, input.find('\n'));
    // A directory, the root, and a search whose query is the first line.
    const struct {
        std::string selector, query;
    } requests[] = {{"1/pub", ""}, {"", ""}, {"7/find", first}};
    for (const auto& request : requests) {
        int fd = fuzz::Stream(bytes, size);
        if (fd < 0) return 0;
        auto page = gopher_to_html(fd, "gopher.example.org", "70", request.selector, request.query);
        close(fd);
        // A whole line came, so there is a page (a last line without its line feed is dropped).
        if (input.find('\n') != std::string::npos && !page) __builtin_trap();
        if (page) fuzz::CheckUnquotedLinks(*page);
    }
    return 0;
}
