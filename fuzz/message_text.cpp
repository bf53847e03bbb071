// Fuzz target for the status-line text made from message pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    std::string text = MessageText(html);
    // One line of at most 400 characters that never begins with a blank; a text without marks
    // or entities never grows.
    if (text.size() > 400) std::abort();
    if (text.find_first_of("\n\r\t") != std::string::npos) std::abort();
    if (!text.empty() && (text.front() == ' ')) std::abort();
    if (html.find_first_of("<&") == std::string_view::npos && text.size() > html.size())
        std::abort();
    return 0;
}
