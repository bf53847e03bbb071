// Fuzz target: pushes to the input port, fed in pieces, with the token check.
// The first byte chooses the size of the pieces; the rest is the pushed stream.
#include <strings.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stringdb.h"
#include "retrieval/push.h"

namespace {
// The token of the corpus's pushes.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::size_t kLimit = 1 << 16;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static bool catalogue = (AddLanguage(nullptr), true);
    (void)catalogue;
    if (size == 0) return 0;
    std::size_t piece = bytes[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    PushReader reader(kToken, kLimit);
    for (std::size_t i = 0; i < stream.size() && reader.state() == PushReader::State::kReading;
         i += piece)
        reader.Add(stream.substr(i, piece));
    reader.End();
    // Past the limit nothing is taken.
    if (stream.size() > kLimit && reader.state() == PushReader::State::kDone) __builtin_trap();
    if (reader.state() == PushReader::State::kRefused) {
        if (reader.reason().empty() || reader.TakeDocument()) __builtin_trap();
        return 0;
    }
    if (reader.state() != PushReader::State::kDone) __builtin_trap();
    // Taken: the stream named the token.
    if (stream.find(kToken) == std::string_view::npos) __builtin_trap();
    DocPtr doc = reader.TakeDocument();
    if (!doc || doc->cacheable || doc->url) __builtin_trap();
    if (doc->data && doc->length != static_cast<int>(doc->data->size())) __builtin_trap();
    // The token's own line is never kept with the document.
    for (const MIMEField& field : doc->mime_fields)
        if (strcasecmp(field.name.c_str(), kPushTokenField) == 0) __builtin_trap();
    switch (doc->status) {
    case DS_OK:
        if (!doc->data || !doc->content_type) __builtin_trap();
        break;
    case DS_RELOCATE:
    case DS_ERROR:
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
