// Fuzz target: font resource names (XLFD and core aliases) and UTF-8 text measured in a font.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fonts/fcfont.h"
#include "fonts/fontname.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::optional<FontRequest> r = ParseXLFD(input)) {
        // Sizes stay within what a screen can show; weights and slants on fontconfig's scales.
        if (r->pixel_size < 0 || r->pixel_size > 20000.0 * 2000 / 72) std::abort();
        if (r->weight < 0 || r->weight > 215 || r->slant < 0 || r->slant > 110) std::abort();
        if (r->family.empty()) std::abort();
    }
    // Any bytes measure without a crash, and each character at most as wide as its glyph.
    static const MeasuringFont* font = MeasuringFont::Open("DejaVu Sans-12");
    if (font && size <= 4096) {
        int width = font->Advance(input);
        int sum = 0;
        for (std::size_t pos = 0; pos < input.size();) {
            std::size_t before = pos;
            sum += font->Glyph(NextChar(input, pos)).advance;
            if (pos <= before || pos > input.size()) std::abort();
        }
        if (width != sum || width < 0) std::abort();
    }
    return 0;
}
