// Shared body of the image fuzz targets: decode, then run every colour step on the result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "image/inline.h"

// The reader's reason must agree with its result: a refusal always says why, a picture
// never carries a reason.
inline void FuzzImage(ImagePtr (*load)(const unsigned char*, std::size_t, const RGBColor&,
                                       ImageError&),
                      const std::uint8_t* data, std::size_t size) {
    const RGBColor background{0xC000, 0xC000, 0xC000};
    ImageError why = ImageError::kUnsupported;
    ImagePtr image = load(data, size, background, why);
    if ((image == nullptr) != (why != ImageError::kNone)) __builtin_trap();
    if (!image && *ImageErrorText(why) == '\0') __builtin_trap();
    // Large pictures exercise the reader only: the colour steps over millions of pixels
    // would slow the search down without reaching new code.
    if (!image || std::uint64_t{image->width} * image->height > (1u << 18)) return;
    const unsigned choice = size ? data[size - 1] : 0;
    if (ImagePtr bitmap = dither(*image)) (void)bitmap->data.size();
    if (image->type == kRGBImage) {
        ImagePtr copy = std::make_unique<Image>(*image);
        ImagePtr reduced = reduce(std::move(copy), choice % 40 + 1);
        if (reduced) gammacorrect(*reduced, 2.2);
    }
    ImagePtr expanded = expand(std::make_unique<Image>(*image));
    if (expanded) (void)ConvertTrueImage(*expanded);
    ImagePtr ready = PrepareImage(std::move(image), int(choice % 3), choice & 8 ? 2 : 256,
                                  background, choice & 16 ? 1.5 : 0.0);
    if (!ready) return;
    IndexedPicture picture =
        ready->type == kTrueImage ? ConvertTrueImage(*ready) : ConvertRGBImage(*ready);
    for (std::uint8_t v : picture.pixels)
        if (v >= picture.reds.size()) __builtin_trap();
}
