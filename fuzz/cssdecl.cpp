// Fuzz target: the CSS declaration reader of style attributes on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/CSSdecl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CSSDeclaration> list = ParseCSSDeclarations(text);
    for (const CSSDeclaration& d : list) {
        // names are non-empty, lower case, and no value keeps surrounding blanks
        if (d.property.empty()) std::abort();
        for (char c : d.property)
            if (c >= 'A' && c <= 'Z') std::abort();
        if (!d.value.empty() && (d.value.front() == ' ' || d.value.back() == ' ')) std::abort();
        if (d.value.size() > size) std::abort();
    }
    (void)CSSValue(list, "display");
    (void)CSSDisplayNone(text);
    (void)CSSTextAlign(text);
    return 0;
}
