// Fuzz target: the UTF-8 reader and its character classes, the ISO 8859-1 forms and case
// folding, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "charref/casefold.h"
#include "charref/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The forward walk: every step takes 1 to 4 bytes; U+FFFD of one byte for a fault.
    std::vector<bool> start(size + 1, false);
    bool malformed = false;
    std::string again;
    for (std::size_t pos = 0; pos < size;) {
        start[pos] = true;
        const std::size_t at = pos;
        const char32_t c = NextUTF8(text, pos);
        const std::size_t n = pos - at;
        if (n < 1 || n > 4 || n != UTF8Length(text, at)) std::abort();
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
        if (c == 0xFFFD && n == 1) malformed = true;
        AppendUTF8(again, c);
        // A well-formed character writes back as its bytes.
        if (!(c == 0xFFFD && n == 1) && again.compare(again.size() - n, n, text, at, n) != 0)
            std::abort();
    }
    if (IsUTF8(text) == malformed) std::abort();
    if (!IsUTF8(again)) std::abort();
    // Looking back from any byte finds the start of the character the walk put it in.
    std::size_t last_start = 0;
    for (std::size_t pos = 0; pos < size; ++pos) {
        if (start[pos]) last_start = pos;
        if (UTF8Start(text, pos) != last_start) std::abort();
    }
    // ISO 8859-1 forms hold no C1 byte, and "?" ones no more characters than the text.
    for (Latin1Fallback fallback : {Latin1Fallback::kAsciiForm, Latin1Fallback::kQuestion}) {
        const std::string latin1 = UTF8ToLatin1(text, fallback);
        for (char b : latin1)
            if (static_cast<unsigned char>(b) >= 0x80 && static_cast<unsigned char>(b) <= 0x9F)
                std::abort();
        if (fallback == Latin1Fallback::kQuestion && latin1.size() > size) std::abort();
    }
    // Folding is well-formed and done once for all.
    const std::string folded = FoldUTF8(text);
    if (!IsUTF8(folded) || FoldUTF8(folded) != folded) std::abort();
    return 0;
}
