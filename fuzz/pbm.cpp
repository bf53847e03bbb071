// Fuzz target: the reader of portable bitmaps, graymaps and pixmaps and the colour steps after it.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzImage(pbmLoad, data, size);
    return 0;
}
