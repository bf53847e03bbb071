// From fetched image bytes to a colour-indexed picture fitted to the display; no X needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/image.h"

// The display kinds the caller derives from its visual.
// kDisplayTrue: a true-colour visual, on which a picture keeps every colour it has.
enum DisplayKind : int { kDisplayColor = 0, kDisplayGrey = 1, kDisplayMono = 2, kDisplayTrue = 3 };

// The pixels and colours an ImageInfo is filled from: one byte per pixel, every pixel
// value below the number of colours (reds.size()), at most 256 colours.
struct IndexedPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint16_t> reds, greens, blues;
    std::vector<std::uint8_t> pixels; // width * height indexes, row after row
    // For kDisplayTrue: every pixel's own colour, 3 bytes (red, green, blue) each, row
    // after row, after the gamma correction; the indexes above then serve only
    // renderings that need a colour map (printing).
    std::vector<std::uint8_t> rgb;
    // 1 where the pixel is drawn, 0 where the page shows through (the pixel does not
    // cover it at all); empty when every pixel is drawn. Pixels that cover it in part
    // are drawn, mixed with the background by the reader.
    std::vector<std::uint8_t> mask;
};

// Whether a content type (any case) names a type one of the readers takes.
bool IsImageType(const char* content_type);

// Decodes with the reader the content type names: nullptr for other types and for
// data the reader refuses. A type of none counts as unknown.
ImagePtr DecodeImage(const unsigned char* data, std::size_t length, const char* content_type,
                     const RGBColor& background);
// The same, telling why nothing came: the reader's reason, or kUnsupported for a type
// no reader takes.
ImagePtr DecodeImage(const unsigned char* data, std::size_t length, const char* content_type,
                     const RGBColor& background, ImageError& why);

// The colour steps of the pipeline: a map of two entries shows the background in place
// of white, monochrome displays and maxColors 2 get a dithered bitmap, larger maps are
// reduced to maxColors (and never above 256), bitmaps become true colour, gamma > 0 is
// applied. Gives a colour-mapped picture of at most 256 colours or a true-colour one.
ImagePtr PrepareImage(ImagePtr image, int display_kind, int max_colors, const RGBColor& background,
                      double gamma);

// The last step: a colour-mapped picture's map and pixels, or a true-colour picture's
// colours in the order first met (after 256 colours new ones take index 0).
IndexedPicture ConvertRGBImage(const Image& image);
IndexedPicture ConvertTrueImage(const Image& image);

// DecodeImage, PrepareImage and the conversion in one; none when decoding fails.
// DecodeToIndexed for a caller that needs only the picture's size (a text rendering):
// where the header tells whether decoding succeeds and the size (GIF), or at least the
// size (PNG), the picture comes without decoding, in a one-colour map and with no pixels
// (every pixel is 0); else as DecodeToIndexed.
std::optional<IndexedPicture> SizeToIndexed(const unsigned char* data, std::size_t length,
                                            const char* content_type, int display_kind,
                                            int max_colors, const RGBColor& background,
                                            double gamma);
std::optional<IndexedPicture> DecodeToIndexed(const unsigned char* data, std::size_t length,
                                              const char* content_type, int display_kind,
                                              int max_colors, const RGBColor& background,
                                              double gamma);

// The picture of PNG or JPEG data (known by its signature) as its header gives its size,
// without decoding it: one colour and no pixels, as SizeToIndexed gives them. None for
// other data, a header that gives no size, and sizes the readers would refuse.
std::optional<IndexedPicture> HeaderSizedPicture(const unsigned char* data, std::size_t length);
