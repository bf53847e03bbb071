// Fuzz target: the character reference reader, reference expansion in text and marks,
// and the terminal-safe text filter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "charref/charref.h"
#include "charref/utf8.h"
#include "html/HTMLparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (bool in_attribute : {false, true}) {
        auto ref = ReadCharacterReference(input, in_attribute);
        if (ref) {
            if (ref->length == 0 || ref->length > size) std::abort();
            if (ref->code == 0 || ref->code > 0x10FFFF) std::abort();
            if (ref->code >= 0xD800 && ref->code <= 0xDFFF) std::abort();
            char scratch;
            if (Latin1Form(ref->code, scratch).size() > ref->length + 1) std::abort();
        }
        // Expansion in place never grows the text.
        std::string text(input.substr(0, input.find('\0')));
        const std::size_t before = text.size();
        clean_text(text.data(), in_attribute);
        if (std::strlen(text.c_str()) > before) std::abort();
    }
    // What a dump writes holds no control but tab, line feed and form feed.
    std::string out(input);
    MakeTerminalSafe(out);
    // ... as well-formed UTF-8, C1 controls (U+0080 to U+009F) included.
    if (!IsUTF8(out)) std::abort();
    for (std::size_t pos = 0; pos < out.size();) {
        const char32_t c = NextUTF8(out, pos);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c <= 0x9F))
            std::abort();
    }
    if (!out.empty() && out.back() != '\n') std::abort();
    std::string again = out;
    MakeTerminalSafe(again);
    if (again != out) std::abort();
    return 0;
}
