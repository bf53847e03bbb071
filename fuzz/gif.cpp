// Fuzz target: the reader of GIF files and the colour steps after it.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzImage(gifLoad, data, size);
    return 0;
}
