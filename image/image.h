// Decoded picture records, the image readers and the colour operations; no X needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image_error.h"

// The kinds of Image::type; kFreedImage marks a record that was released.
enum : unsigned { kFreedImage = 0, kBitImage = 1, kRGBImage = 2, kTrueImage = 3 };

// Pictures larger than this many pixels, or wider or higher than kMaxImageSide (even
// when empty), are refused before anything is allocated.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kMaxImageSide = std::uint64_t{1} << 20;

// A colour in X intensities (0 to 65535 per channel).
struct RGBColor {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
};

struct RGBMap {
    unsigned size = 0;       // entries allocated
    unsigned used = 0;       // entries in use
    unsigned compressed = 0; // 1 after colour reduction
    std::vector<std::uint16_t> red, green, blue;
};

struct Image {
    std::optional<std::string> title;
    unsigned type = kFreedImage;
    RGBMap rgb;
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 0;
    unsigned pixlen = 0;
    std::vector<std::uint8_t> data;
    // How much of each pixel covers the page, 0 to 255, row after row; empty when the
    // picture has no transparency. Readers set it; the colour operations leave it behind.
    std::vector<std::uint8_t> alpha;

    // Bytes in one row of a bitmap: (width - 1) / 8 + 1, and 0 for an empty row.
    std::size_t bitRowBytes() const { return width == 0 ? 0 : (width - 1) / 8 + 1; }
    // The pixel at index i (row * width + column) of a colour-mapped image. Pictures
    // of up to 256 colours, nearly all of them, hold one byte per pixel.
    unsigned pixel(std::size_t i) const { return pixlen == 1 ? data[i] : widePixel(i); }
    void setPixel(std::size_t i, unsigned value) {
        if (pixlen == 1)
            data[i] = static_cast<std::uint8_t>(value);
        else
            setWidePixel(i, value);
    }
    unsigned widePixel(std::size_t i) const;
    void setWidePixel(std::size_t i, unsigned value);
};
using ImagePtr = std::unique_ptr<Image>;

extern const unsigned DepthToColorsTable[33];
unsigned colorsToDepth(unsigned colors);

// Constructors; each gives nullptr when the picture would exceed kMaxImagePixels.
ImagePtr newBitImage(unsigned width, unsigned height);
ImagePtr newRGBImage(unsigned width, unsigned height, unsigned depth);
ImagePtr newTrueImage(unsigned width, unsigned height);
void freeImage(ImagePtr image);
// Ends the process with "%s: nil image" or "%s: bad destination image" for a broken record.
void goodImage(const Image* image, const char* who);
// Whether width x height pixels of pixlen bytes may be allocated.
bool imageSizeOK(std::uint64_t width, std::uint64_t height, std::uint64_t pixlen);

// Readers: each gives a new Image or nullptr. The forms with `why` also tell why a file
// was refused (ImageError::kNone exactly when a picture comes back).
ImagePtr gifLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                 ImageError& why);
ImagePtr xbitmapLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                     ImageError& why);
ImagePtr xpixmapLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                     ImageError& why);
ImagePtr pbmLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                 ImageError& why);
// A PNG picture as a true-colour image, its transparency mixed with the background.
ImagePtr pngLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                 ImageError& why);
inline ImagePtr gifLoad(const unsigned char* data, std::size_t length, const RGBColor& background) {
    ImageError why;
    return gifLoad(data, length, background, why);
}
inline ImagePtr xbitmapLoad(const unsigned char* data, std::size_t length,
                            const RGBColor& background) {
    ImageError why;
    return xbitmapLoad(data, length, background, why);
}
inline ImagePtr xpixmapLoad(const unsigned char* data, std::size_t length,
                            const RGBColor& background) {
    ImageError why;
    return xpixmapLoad(data, length, background, why);
}
inline ImagePtr pbmLoad(const unsigned char* data, std::size_t length, const RGBColor& background) {
    ImageError why;
    return pbmLoad(data, length, background, why);
}
inline ImagePtr pngLoad(const unsigned char* data, std::size_t length, const RGBColor& background) {
    ImageError why;
    return pngLoad(data, length, background, why);
}
// Width and height of the picture gifLoad would give, from the headers alone; none
// where gifLoad gives none.
std::optional<std::pair<unsigned, unsigned>> gifSize(const unsigned char* data, std::size_t length);

// Parses an X colour name or number ("#rgb" forms, "rgb:r/g/b" and common colour names).
std::optional<RGBColor> ParseColorName(const std::string& name);

// Colour operations. Map indexes at or above the map size are read as index 0.
ImagePtr expand(ImagePtr image);                                   // to true colour
ImagePtr reduce(ImagePtr image, unsigned colors, int verbose = 0); // same record when it fits
ImagePtr dither(const Image& image, int verbose = 0);              // nullptr for a bitmap
void gammacorrect(Image& image, double gamma);
