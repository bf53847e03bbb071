// Fuzz target: the reader of refresh values and the search for a page's refresh.
#include <cstdint>
#include <string>

#include "html/refresh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto refresh = ParseRefreshContent(text)) {
        if (refresh->seconds > kMaxRefreshSeconds) __builtin_trap();
        if (refresh->url && refresh->url->empty()) __builtin_trap();
    }
    // The page form stops at the first NUL, as a page's text does.
    (void)FindPageRefresh(text.c_str());
    return 0;
}
