// Fuzzes the piecewise HTTP reply reader: the input is fed whole and again in pieces whose
// sizes its first byte picks; both readings must agree, and a complete reply's document
// must hold exactly its data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "retrieval/reply.h"

namespace {

struct Reading {
    bool complete = false;
    bool keeps_alive = false;
    std::size_t used = 0;
    std::string data;
};

Reading Read(const char* bytes, std::size_t size, std::size_t piece) {
    ReplyReader reader;
    Reading out;
    std::size_t at = 0;
    while (at < size) {
        std::size_t n = std::min(piece, size - at);
        std::size_t took = reader.Feed(bytes + at, n);
        out.used += took;
        at += took;
        if (took < n) break;
    }
    if (at == size) reader.End();
    out.complete = reader.Complete();
    if (out.complete) {
        out.keeps_alive = reader.KeepsAlive();
        DocPtr doc = reader.TakeDocument();
        if (!doc) std::abort();
        if (doc->data) {
            if (doc->length != static_cast<int>(doc->data->size())) std::abort();
            out.data = *doc->data;
        } else if (doc->length != 0) {
            std::abort();
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 200000) return 0;
    std::size_t piece = bytes[0] % 17 + 1;
    const char* text = reinterpret_cast<const char*>(bytes + 1);
    Reading whole = Read(text, size - 1, size);
    Reading pieces = Read(text, size - 1, piece);
    if (whole.complete != pieces.complete || whole.used != pieces.used ||
        whole.data != pieces.data || whole.keeps_alive != pieces.keeps_alive)
        std::abort();
    return 0;
}
