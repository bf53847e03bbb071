// Fuzz target: messages pushed to the input port (request line, header, body).
#include <unistd.h>

#include <cstdint>

#include "core/stringdb.h"
#include "fuzz/fuzz_stream.h"
#include "retrieval/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static bool catalogue = (AddLanguage(nullptr), true);
    (void)catalogue;
    if (size > 200000) return 0;
    int fd = fuzz::Stream(bytes, size);
    if (fd < 0) return 0;
    DocPtr doc = ParseHTTPRequest(fd);
    close(fd);
    if (!doc) return 0;
    if (doc->data && doc->length != static_cast<int>(doc->data->size())) __builtin_trap();
    if (doc->cacheable) __builtin_trap(); // a pushed page never goes into the cache
    switch (doc->status) {
    case DS_OK:
        if (!doc->data || !doc->content_type) __builtin_trap();
        break;
    case DS_RELOCATE:
    case DS_ERROR:
    case DS_NOTHING:
    case DS_AUTH:
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
