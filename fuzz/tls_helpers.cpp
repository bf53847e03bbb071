// Fuzzes the HTTPS helper's request and reply parsing and the UTF-8 page converter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The request and reply forms of the HTTPS helper (and of the browser's own https
// client) and the page converter come with the browser's libraries.
#include "retrieval/charset.h"
#include "retrieval/gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    GatewayRequest request;
    if (!ParseGatewayRequest(input, request)) {
        std::string text = BuildServerRequest(request);
        // The request line never holds a blank or a line end inside its target.
        if (text.find('\n') < text.find(" HTTP/1.1")) __builtin_trap();
    }

    ServerReply reply;
    if (ParseReplyHead(input, reply)) {
        std::string out = BuildBrowserReply(reply, input, "https://h:8443/a/b?q");
        if (out.compare(0, 9, "HTTP/1.0 ") != 0) __builtin_trap();
    }

    // The chunk decoder, fed in pieces of the first byte's size.
    ChunkDecoder decoder;
    std::string body;
    std::size_t step = size ? (data[0] % 7) + 1 : 1;
    for (std::size_t at = 0; at < size; at += step)
        if (!decoder.Feed(input.substr(at, step), body)) break;
    if (body.size() > size) __builtin_trap();

    ResolveLocation("https://h/a/b/c?x#y", input);
    NormaliseContentType(input);
    DeclaredCharset(input);
    LooksLikeUTF8(input);
    for (Charset charset : {Charset::kUTF8, Charset::kWindows1252, Charset::kLatin1}) {
        std::string out = ToLatin1(input, charset, true);
        // Conversion never adds markup: no "<" that was not in the page.
        std::size_t in_lt = 0, out_lt = 0;
        for (char c : input)
            in_lt += c == '<';
        for (char c : out)
            out_lt += c == '<';
        if (out_lt > in_lt) __builtin_trap();
    }
    return 0;
}
