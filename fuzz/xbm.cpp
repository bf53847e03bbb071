// Fuzz target: the reader of X bitmaps and the colour steps after it.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzImage(xbitmapLoad, data, size);
    return 0;
}
