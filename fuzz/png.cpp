// Fuzz target: the reader of PNG pictures (through libpng) and the colour steps after it.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzImage(pngLoad, data, size);
    return 0;
}
