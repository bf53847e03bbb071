// PNG pictures, read with libpng: a true-colour picture in which transparent and
// half-transparent pixels are mixed with the page's background.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/image.h"

namespace {

// One channel of a pixel with alpha over the background channel (8 bits each),
// mixed in the stored values, as pngtopnm -mix mixes them.
std::uint8_t Mix(unsigned value, unsigned alpha, unsigned background) {
    return static_cast<std::uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

// Frees libpng's reading state however the reading ends.
struct ImageControl {
    png_image image{};
    ImageControl() { image.version = PNG_IMAGE_VERSION; }
    ~ImageControl() { png_image_free(&image); }
};

// The bytes up to the first chunk that claims more data than follows it. libpng
// allocates a chunk's declared length before reading it, so a damaged length of
// nearly 2 GB in a picture of a few hundred bytes would cost that much memory;
// the reading fails at that chunk either way, as the data ends inside it.
// A chunk header (length and type, 8 bytes) with fewer than 12 bytes behind it
// counts as such a chunk too: its data and CRC cannot follow.
std::size_t WholeChunks(const unsigned char* data, std::size_t length) {
    std::size_t at = 8; // behind the signature
    while (at < length) {
        if (length - at < 12) return at;
        const std::uint32_t declared = std::uint32_t{data[at]} << 24 |
                                       std::uint32_t{data[at + 1]} << 16 |
                                       std::uint32_t{data[at + 2]} << 8 | data[at + 3];
        if (declared > length - at - 12) return at;
        at += 12 + std::size_t{declared};
    }
    return length;
}

// The reason for a failed read from libpng's message; a read of data that was cut short
// (whole or at a damaged chunk length) fails for lack of data whatever libpng says.
ImageError ErrorOf(const png_image& image, bool cut, ImageError otherwise) {
    if (cut) return ImageError::kTruncated;
    const char* message = image.message;
    if (std::strstr(message, "CRC")) return ImageError::kBadChecksum;
    if (std::strstr(message, "Not enough") || std::strstr(message, "end of") ||
        std::strstr(message, "EOF") || std::strstr(message, "Read Error"))
        return ImageError::kTruncated;
    return otherwise;
}

} // namespace

ImagePtr pngLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                 ImageError& why) {
    why = ImageError::kNone;
    if (png_sig_cmp(data, 0, length < 8 ? length : 8) != 0) {
        why = ImageError::kNotPicture;
        return nullptr;
    }
    if (length < 8) {
        why = ImageError::kTruncated;
        return nullptr;
    }
    ImageControl control;
    png_image& image = control.image;
    const std::size_t whole = WholeChunks(data, length);
    if (!png_image_begin_read_from_memory(&image, data, whole)) {
        why = ErrorOf(image, whole < length, ImageError::kBadHeader);
        return nullptr;
    }
    // Sixteen-bit samples without gamma information are taken as stored, like eight-bit ones.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    // Every row holds at least a filter byte and one bit a pixel, and deflate packs at
    // most about 1032 bytes into one: a picture whose rows could not fit into the data
    // is refused before its pixels are allocated (a header may claim 65535 x 65535).
    const std::uint64_t least_raw =
        std::uint64_t{image.height} * (1 + (std::uint64_t{image.width} + 7) / 8);
    ImagePtr picture;
    if (least_raw <= 1040 * std::uint64_t{length} + 65536)
        picture = newTrueImage(image.width, image.height);
    if (!picture) {
        why = ImageError::kTooLarge;
        return nullptr;
    }
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        why = ErrorOf(image, whole < length, ImageError::kBadData);
        return nullptr;
    }
    const unsigned red = background.red >> 8, green = background.green >> 8,
                   blue = background.blue >> 8;
    const std::size_t pixels = std::size_t{picture->width} * picture->height;
    std::uint8_t* out = picture->data.data();
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &rgba[4 * i];
        unsigned alpha = p[3];
        if (alpha == 255) {
            out[3 * i] = p[0], out[3 * i + 1] = p[1], out[3 * i + 2] = p[2];
        } else {
            if (picture->alpha.empty()) picture->alpha.assign(pixels, 255);
            picture->alpha[i] = static_cast<std::uint8_t>(alpha);
            out[3 * i] = Mix(p[0], alpha, red);
            out[3 * i + 1] = Mix(p[1], alpha, green);
            out[3 * i + 2] = Mix(p[2], alpha, blue);
        }
    }
    return picture;
}
