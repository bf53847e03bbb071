// Fuzzes the font name scaling of the zoom: any bytes as a name at several zooms. A name is never
// grown without bound, and at 100 per cent it comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html/zoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int percent = ClampZoom(30 + data[0] * 270 / 255);
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string scaled = ScaleFontName(name, percent);
    if (scaled.size() > name.size() + 16) std::abort();
    if (ScaleFontName(name, 100) != name) std::abort();
    return 0;
}
