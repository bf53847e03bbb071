// Constructors, destructor and consistency check of decoded pictures.
#include <cstdio>
#include <cstdlib>

#include "image/image.h"

// Creates the three kinds of picture (bitmap, colour-mapped and true colour), reads and writes
// their wide pixels, and converts the first two kinds to the third. The constructors ask
// imageSizeOK before allocating, return nullptr when it refuses, and hand over zero-filled pixels.
// Entry i of this table is 2 to the power i, except that entry 32 repeats the one before it, as
// the next power does not fit 32 bits.
const unsigned DepthToColorsTable[33] = {
    1u,         2u,         4u,          8u,          16u,        32u,       64u,
    128u,       256u,       512u,        1024u,       2048u,      4096u,     8192u,
    16384u,     32768u,     65536u,      131072u,     262144u,    524288u,   1048576u,
    2097152u,   4194304u,   8388608u,    16777216u,   33554432u,  67108864u, 134217728u,
    268435456u, 536870912u, 1073741824u, 2147483648u, 2147483648u};

unsigned colorsToDepth(unsigned colors) {
    // Finds the smallest depth whose table entry reaches the count: 5 colours give 3, 256 give 8,
    // and 0 or 1 give 0.
    for (unsigned i = 0; i < 32; ++i)
        if (DepthToColorsTable[i] >= colors) return i;
    return 32;
}

bool imageSizeOK(std::uint64_t width, std::uint64_t height, std::uint64_t pixlen) {
    if (width > kMaxImageSide || height > kMaxImageSide) return false;
    // Dividing the limit instead of multiplying the sides cannot overflow; the zero test protects
    // the division.
    if (width != 0 && height > kMaxImagePixels / width) return false;
    return pixlen <= 4;
}

// The first byte is the most significant: 0x01 0x2C reads as 300. setWidePixel must keep the same
// order.
unsigned Image::widePixel(std::size_t i) const {
    const std::uint8_t* p = &data[i * pixlen];
    unsigned value = 0;
    for (unsigned k = 0; k < pixlen; ++k)
        value = (value << 8) | p[k];
    return value;
}

void Image::setWidePixel(std::size_t i, unsigned value) {
    std::uint8_t* p = &data[i * pixlen];
    // Fills from the last byte backwards, lowest bits first. The test comes before the decrement,
    // so the unsigned counter stops properly at 0. Bits beyond pixlen bytes are dropped.
    for (unsigned k = pixlen; k-- > 0;) {
        p[k] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

static void sizeMap(RGBMap& map, unsigned size) {
    map.size = size;
    map.used = 0;
    map.compressed = 0;
    map.red.assign(size, 0);
    map.green.assign(size, 0);
    map.blue.assign(size, 0);
}

ImagePtr newBitImage(unsigned width, unsigned height) {
    if (!imageSizeOK(width, height, 1)) return nullptr;
    auto image = std::make_unique<Image>();
    image->type = kBitImage;
    image->width = width;
    image->height = height;
    image->depth = 1;
    image->pixlen = 1;
    sizeMap(image->rgb, 2);
    // Entry 0 becomes white and entry 1 stays black, so the cleared bits of a new bitmap are
    // white. This has to follow sizeMap, which resets the colours and the used count.
    image->rgb.red[0] = image->rgb.green[0] = image->rgb.blue[0] = 65535;
    image->rgb.used = 2;
    image->data.assign(image->bitRowBytes() * height, 0);
    return image;
}

ImagePtr newRGBImage(unsigned width, unsigned height, unsigned depth) {
    // Rounds up to whole bytes: depths 0 to 8 take one byte, 9 to 16 two, 17 to 24 three. A depth
    // above 32 gives five, which imageSizeOK refuses.
    unsigned pixlen = depth == 0 ? 1 : (depth - 1) / 8 + 1;
    if (!imageSizeOK(width, height, pixlen)) return nullptr;
    unsigned entries = DepthToColorsTable[depth < 32 ? depth : 32];
    // A map is indexed by stored pixel values, so it never needs more entries than
    // the picture has pixels (or one): a deep map for a tiny picture stays small.
    std::uint64_t pixels = std::uint64_t{width} * height;
    // At depth 16 the table says 65536 entries; a picture of 100 by 100 gets 10000 and one of 10
    // by 10 gets 256.
    if (entries > pixels && entries > 256)
        entries = pixels > 256 ? static_cast<unsigned>(pixels) : 256;
    auto image = std::make_unique<Image>();
    image->type = kRGBImage;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->pixlen = pixlen;
    // The used count is left at 0, so the caller has to set it once the colours are filled in.
    sizeMap(image->rgb, entries);
    // Cleared although callers overwrite it: rows a reader never reaches read as index 0.
    image->data.assign(pixels * pixlen, 0);
    return image;
}

ImagePtr newTrueImage(unsigned width, unsigned height) {
    if (!imageSizeOK(width, height, 3)) return nullptr;
    auto image = std::make_unique<Image>();
    image->type = kTrueImage;
    image->width = width;
    image->height = height;
    image->depth = 24;
    image->pixlen = 3;
    image->data.assign(std::uint64_t{width} * height * 3, 0);
    return image;
}

// A bad picture here is a programming error, not bad input: the program ends with a message that
// names the caller.
void goodImage(const Image* image, const char* who) {
    if (!image) {
        std::fprintf(stderr, "%s: nil image\n", who);
        std::exit(1);
    }
    if (image->type < kBitImage || image->type > kTrueImage) {
        std::fprintf(stderr, "%s: bad destination image\n", who);
        std::exit(1);
    }
}

void freeImage(ImagePtr image) {
    if (!image) return;
    goodImage(image.get(), "freeImage");
    image->type = kFreedImage;
}

ImagePtr expand(ImagePtr image) {
    goodImage(image.get(), "expand");
    // Already true colour, so the same picture goes back to the caller without a copy.
    if (image->type == kTrueImage) return image;
    ImagePtr result = newTrueImage(image->width, image->height);
    if (!result) return nullptr;
    result->title = image->title;
    const RGBMap& map = image->rgb;
    std::uint8_t* out = result->data.data();
    if (image->type == kBitImage) {
        const std::size_t rowBytes = image->bitRowBytes();
        const std::uint8_t white[3] = {static_cast<std::uint8_t>(map.red[0] >> 8),
                                       static_cast<std::uint8_t>(map.green[0] >> 8),
                                       static_cast<std::uint8_t>(map.blue[0] >> 8)};
        for (unsigned y = 0; y < image->height; ++y) {
            const std::uint8_t* row = image->data.data() + y * rowBytes;
            for (unsigned x = 0; x < image->width; ++x, out += 3) {
                // The leftmost pixel is the top bit of its byte: x of 10 is byte 1, mask 0x20. A
                // set bit gives black, a clear one the colour of map entry 0.
                bool set = row[x / 8] & (0x80 >> (x % 8));
                for (int c = 0; c < 3; ++c)
                    out[c] = set ? 0 : white[c];
            }
        }
        return result;
    }
    const std::size_t pixels = std::size_t{image->width} * image->height;
    for (std::size_t i = 0; i < pixels; ++i, out += 3) {
        unsigned v = image->pixel(i);
        // A value outside the map is shown as colour 0 instead of reading past the arrays.
        if (v >= map.size) v = 0;
        out[0] = static_cast<std::uint8_t>(map.red[v] >> 8);
        out[1] = static_cast<std::uint8_t>(map.green[v] >> 8);
        out[2] = static_cast<std::uint8_t>(map.blue[v] >> 8);
    }
    return result;
}
