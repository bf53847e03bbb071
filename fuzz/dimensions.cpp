// Fuzz target: picture sizes from headers, checked against the readers that decode.
#include <cstdint>

#include "image/dimensions.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<ImageSize> sniffed = SniffImageSize(data, size);
    // Wherever a reader decodes the data, the header's size is the picture's size.
    // Small inputs only: decoding large pictures would slow the search down.
    if (size > 4096) return 0;
    ImagePtr (*const readers[])(const unsigned char*, std::size_t,
                                const RGBColor&) = {gifLoad, pngLoad, pbmLoad};
    for (auto load : readers) {
        ImagePtr image = load(data, size, RGBColor{});
        if (!image) continue;
        if (!sniffed || sniffed->width != image->width || sniffed->height != image->height)
            __builtin_trap();
    }
    return 0;
}
