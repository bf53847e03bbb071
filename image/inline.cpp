// The inline-image pipeline: reader selection, colour fitting and the indexed result.
#include <strings.h>

#include <algorithm>
#include <unordered_map>

#include "image/inline.h"

#include "core/ascii.h"
#include "image/dimensions.h"

namespace {

// Turns fetched bytes into an IndexedPicture in three stages: DecodeImage picks a reader by
// content type, PrepareImage fits the colours to the display, and one of the two Convert functions
// copies the result out. DecodeToIndexed runs them in that order. For a true-colour display it
// first takes the exact colours and the mask, because PrepareImage takes over the decoded picture.
// SizeToIndexed avoids decoding where a header gives the size. A null ImagePtr or an empty
// optional carries failure from stage to stage.
enum class Reader { kNone, kGif, kXbm, kXpm, kPbm, kPng };

// Several spellings share one reader, so a new alias needs only a row in the table. A null type is
// answered before the comparison.
Reader ReaderFor(const char* type) {
    if (!type) return Reader::kNone;
    static const struct {
        const char* type;
        Reader reader;
    } kTypes[] = {
        {"image/gif", Reader::kGif},
        {"image/x-xbitmap", Reader::kXbm},
        {"image/xbm", Reader::kXbm},
        {"image/x-xbm", Reader::kXbm},
        {"image/x-xpixmap", Reader::kXpm},
        {"image/xpm", Reader::kXpm},
        {"image/x-xpm", Reader::kXpm},
        {"image/png", Reader::kPng},
        {"image/x-png", Reader::kPng},
        {"image/x-portable-anymap", Reader::kPbm},
        {"image/x-portable-bitmap", Reader::kPbm},
        {"image/x-portable-graymap", Reader::kPbm},
        {"image/x-portable-pixmap", Reader::kPbm},
    };
    for (const auto& entry : kTypes)
        if (EqualNoCase(type, entry.type)) return entry.reader;
    return Reader::kNone;
}

// Channels have 16 bits but only the high byte is compared, so 0xFF00 to 0xFFFF all count as full
// and 0xFEFF does not.
bool isWhite(const RGBMap& map, unsigned i) {
    return (map.red[i] >> 8) == 0xFF && (map.green[i] >> 8) == 0xFF && (map.blue[i] >> 8) == 0xFF;
}

// Pixel values at or above the used count name no colour; they are shown as colour 0
// so that no later step indexes the colour arrays with them.
void clampPixels(Image& image) {
    RGBMap& map = image.rgb;
    // The order of these two steps matters: used is raised to 1 first and then cut to size, so it
    // can never end above the map's size.
    if (map.used == 0) map.used = 1; // e.g. a GIF without any colour map: all black
    if (map.used > map.size) map.used = map.size;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (image.pixlen == 1) {
        // The common case as one plain loop over the bytes, which the compiler vectorizes.
        const unsigned used = map.used;
        std::uint8_t* p = image.data.data();
        // With used at 4, a byte of 7 becomes 0 and a byte of 3 stays.
        for (std::size_t i = 0; i < pixels; ++i)
            p[i] = p[i] >= used ? 0 : p[i];
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i)
        if (image.pixel(i) >= map.used) image.setPixel(i, 0);
}

// A true-colour picture with more distinct colours than the widget's one-byte pixels
// hold, as a colour-mapped picture of all its colours, so that colour reduction can fit
// it to the display; none when it has at most `limit` colours.
ImagePtr MapTrueColours(const Image& image, unsigned limit) {
    // Works in three passes: collect the distinct colours, number them while filling the map, then
    // write each pixel's number. The key packs red, green and blue into the low 24 bits.
    std::unordered_map<std::uint32_t, unsigned> index;
    const std::size_t pixels = std::size_t(image.width) * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &image.data[i * 3];
        // The 0 is a placeholder until the colours are numbered; emplace ignores a colour that is
        // already present.
        index.emplace(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2], 0);
    }
    // With a limit of 256, a picture of exactly 256 colours gives nullptr and one of 257 is
    // mapped. 257 colours need a depth of 9, hence two bytes per pixel.
    if (index.size() <= limit) return nullptr;
    ImagePtr mapped =
        newRGBImage(image.width, image.height, colorsToDepth(static_cast<unsigned>(index.size())));
    if (!mapped) return nullptr;
    RGBMap& map = mapped->rgb;
    map.used = 0;
    for (auto& [colour, slot] : index) {
        // Numbers follow the hash table's iteration order, not the order in which the colours
        // appear in the picture.
        slot = map.used++;
        if (slot >= map.red.size()) {
            map.red.resize(slot + 1);
            map.green.resize(slot + 1);
            map.blue.resize(slot + 1);
        }
        // Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255 becomes
        // 65535. Taking the high byte later gives the exact value back.
        map.red[slot] = static_cast<std::uint16_t>((colour >> 16 & 255) * 257);
        map.green[slot] = static_cast<std::uint16_t>((colour >> 8 & 255) * 257);
        map.blue[slot] = static_cast<std::uint16_t>((colour & 255) * 257);
    }
    if (map.size < map.used) map.size = map.used;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &image.data[i * 3];
        // The first pass entered every colour, so this lookup finds an entry and never inserts
        // one.
        mapped->setPixel(i, index[std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]]);
    }
    mapped->title = image.title;
    return mapped;
}

} // namespace

// Uses the same table as DecodeImage, so the two cannot disagree about which types have a reader.
bool IsImageType(const char* content_type) {
    return ReaderFor(content_type) != Reader::kNone;
}

ImagePtr DecodeImage(const unsigned char* data, std::size_t length, const char* content_type,
                     const RGBColor& background) {
    ImageError why;
    return DecodeImage(data, length, content_type, background, why);
}

ImagePtr DecodeImage(const unsigned char* data, std::size_t length, const char* content_type,
                     const RGBColor& background, ImageError& why) {
    ImagePtr image;
    // Set before the switch so that a type without a reader keeps this reason; the readers receive
    // the variable by reference to report their own.
    why = ImageError::kUnsupported;
    switch (ReaderFor(content_type)) {
    case Reader::kGif:
        image = gifLoad(data, length, background, why);
        break;
    case Reader::kXbm:
        image = xbitmapLoad(data, length, background, why);
        break;
    case Reader::kXpm:
        image = xpixmapLoad(data, length, background, why);
        break;
    case Reader::kPbm:
        image = pbmLoad(data, length, background, why);
        break;
    case Reader::kPng:
        image = pngLoad(data, length, background, why);
        break;
    case Reader::kNone:
        break;
    }
    // A picture marked as freed holds nothing usable, so it is reported as damaged data and
    // destroyed here.
    if (image && image->type == kFreedImage) {
        why = ImageError::kBadData;
        return nullptr;
    }
    return image;
}

ImagePtr PrepareImage(ImagePtr image, int display_kind, int max_colors, const RGBColor& background,
                      double gamma) {
    // The function owns the picture from here on: every early return of nullptr destroys it.
    if (!image || image->type == kFreedImage) return nullptr;
    if (image->type == kRGBImage) clampPixels(*image);

    // This reference points into the picture as it was passed in. The steps below may replace that
    // picture, so the map must not be used after them.
    RGBMap& map = image->rgb;
    if (map.used <= 2) {
        for (unsigned i = 0; i < map.used && i < map.size; ++i) {
            // Only the first white entry is replaced. In a bitmap from newBitImage that is entry
            // 0, so its clear bits take the background colour.
            if (isWhite(map, i)) {
                map.red[i] = background.red;
                map.green[i] = background.green;
                map.blue[i] = background.blue;
                break;
            }
        }
    }

    // Colours beyond the 256 a pixel byte holds would all become colour 0: fit them by
    // reduction instead, like a colour-mapped picture.
    if (image->type == kTrueImage && display_kind != kDisplayMono && max_colors != 2) {
        // With nullptr the true-colour picture stays as it is; at up to 256 colours
        // ConvertTrueImage can list them all.
        if (ImagePtr mapped = MapTrueColours(*image, 256)) image = std::move(mapped);
    }
    // A bitmap has two colours already and is not dithered again.
    if ((display_kind == kDisplayMono || max_colors == 2) && image->type != kBitImage) {
        ImagePtr bitmap = dither(*image);
        if (!bitmap) return nullptr;
        image = std::move(bitmap);
    } else if (image->type == kRGBImage && max_colors > 0 &&
               static_cast<unsigned>(max_colors) < image->rgb.used) {
        // A max_colors of 64 and a map of 200 used colours reduces to 64. Zero or a negative value
        // sets no limit, and a map that already fits is left alone.
        image = reduce(std::move(image), static_cast<unsigned>(max_colors), 0);
        if (!image) return nullptr;
    }
    // The widget takes one byte per pixel: larger maps are reduced to what it can hold.
    if (image->type == kRGBImage && image->rgb.used > 256) {
        // Reached when max_colors gave no limit or one above 256: with 300 used colours and a
        // max_colors of 400 the step above does nothing and this one reduces to 256.
        image = reduce(std::move(image), 256, 0);
        if (!image) return nullptr;
    }

    if (image->type == kBitImage) {
        // After this the picture is true colour, so no bitmap ever leaves this function for the
        // conversion step.
        image = expand(std::move(image)); // a bitmap is never gamma-corrected
        if (!image) return nullptr;
    } else if (gamma > 0) {
        gammacorrect(*image, gamma);
    }
    return image;
}

IndexedPicture ConvertRGBImage(const Image& image) {
    IndexedPicture out;
    out.width = image.width;
    out.height = image.height;
    const RGBMap& map = image.rgb;
    // The colour count is the smallest of used, size and 256, but at least 1, because index 0 must
    // exist for the pixels that are replaced by it.
    unsigned colors = map.used < map.size ? map.used : map.size;
    if (colors > 256) colors = 256;
    if (colors == 0) colors = 1;
    out.reds.assign(map.red.begin(),
                    map.red.begin() + std::min<std::size_t>(colors, map.red.size()));
    out.greens.assign(map.green.begin(),
                      map.green.begin() + std::min<std::size_t>(colors, map.green.size()));
    out.blues.assign(map.blue.begin(),
                     map.blue.begin() + std::min<std::size_t>(colors, map.blue.size()));
    // The copies above stop at the end of each source array. Padding with black gives all three
    // arrays the same length, so every index below colors is valid in each.
    out.reds.resize(colors, 0);
    out.greens.resize(colors, 0);
    out.blues.resize(colors, 0);
    const std::size_t pixels = std::size_t{image.width} * image.height;
    out.pixels.resize(pixels);
    if (image.pixlen == 1) {
        const std::uint8_t* in = image.data.data();
        std::uint8_t* to = out.pixels.data();
        // The same replacement as in the loop further down, without a pixel call for each byte.
        for (std::size_t i = 0; i < pixels; ++i)
            to[i] = in[i] < colors ? in[i] : 0;
        return out;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned v = image.pixel(i);
        out.pixels[i] = static_cast<std::uint8_t>(v < colors ? v : 0);
    }
    return out;
}

IndexedPicture ConvertTrueImage(const Image& image) {
    IndexedPicture out;
    out.width = image.width;
    out.height = image.height;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    out.pixels.resize(pixels);
    // The palette order is first-met order; the map finds an entry without a linear search.
    std::unordered_map<std::uint32_t, std::uint8_t> palette;
    // Each new colour takes the next free index. Pixels of red, blue, red give the indexes 0, 1, 0
    // and a palette of two entries.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &image.data[3 * i];
        std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        auto found = palette.find(rgb);
        if (found != palette.end()) {
            out.pixels[i] = found->second;
        } else if (out.reds.size() >= 256) {
            // The palette is full: the pixel shows the first colour met, and the new colour is not
            // remembered.
            out.pixels[i] = 0;
        } else {
            // The size is read before the push, so it is the index of the entry being added. It is
            // below 256 here and fits the byte.
            auto index = static_cast<std::uint8_t>(out.reds.size());
            palette.emplace(rgb, index);
            out.reds.push_back(static_cast<std::uint16_t>(p[0] * 257));
            out.greens.push_back(static_cast<std::uint16_t>(p[1] * 257));
            out.blues.push_back(static_cast<std::uint16_t>(p[2] * 257));
            out.pixels[i] = index;
        }
    }
    return out;
}

namespace {

// Every pixel's colour as decoded, with the same background rule and gamma as the
// colour-mapped pipeline; empty for a bitmap.
std::vector<std::uint8_t> ExactColours(const Image& image, const RGBColor& background,
                                       double gamma) {
    if (image.type != kTrueImage && image.type != kRGBImage) return {};
    ImagePtr exact = newTrueImage(image.width, image.height);
    if (!exact) return {};
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (image.type == kTrueImage) {
        // Copies no more than the source holds; whatever is not covered stays black from
        // newTrueImage.
        std::copy_n(image.data.begin(), std::min(pixels * 3, image.data.size()),
                    exact->data.begin());
    } else {
        // A copy, because the decoded picture must stay unchanged: PrepareImage still applies the
        // background rule to it.
        RGBMap map = image.rgb;
        // Limited by the real length of the red array too, since the loops below index the arrays
        // directly. A used count of 0 is taken as 1, as in clampPixels.
        unsigned used =
            std::min({map.used ? map.used : 1u, map.size, static_cast<unsigned>(map.red.size())});
        if (used == 0) return {};
        if (map.used <= 2) {
            for (unsigned i = 0; i < used; ++i) {
                if (isWhite(map, i)) {
                    map.red[i] = background.red;
                    map.green[i] = background.green;
                    map.blue[i] = background.blue;
                    break;
                }
            }
        }
        std::uint8_t* out = exact->data.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            unsigned v = image.pixel(i);
            if (v >= used) v = 0;
            out[3 * i] = static_cast<std::uint8_t>(map.red[v] >> 8);
            out[3 * i + 1] = static_cast<std::uint8_t>(map.green[v] >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(map.blue[v] >> 8);
        }
    }
    // Applied after the background colour is filled in, so the background is corrected along with
    // the picture.
    if (gamma > 0) gammacorrect(*exact, gamma);
    // The move is needed because a member of a local object is not moved automatically on return;
    // without it the whole buffer would be copied.
    return std::move(exact->data);
}

std::vector<std::uint8_t> DrawnMask(const Image& image) {
    std::vector<std::uint8_t> mask;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    // Without exactly one alpha value per pixel there is no mask, which means that every pixel is
    // drawn.
    if (image.alpha.size() != pixels) return mask;
    mask.resize(pixels);
    bool any_hidden = false;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha values of 0, 5 and 255 give 0, 1 and 1: only a wholly transparent pixel is hidden.
        mask[i] = image.alpha[i] > 0 ? 1 : 0;
        any_hidden |= mask[i] == 0;
    }
    // A mask of nothing but ones is dropped, so callers can take an empty mask as the sign that no
    // masking is needed.
    if (!any_hidden) mask.clear();
    return mask;
}

} // namespace

std::optional<IndexedPicture> DecodeToIndexed(const unsigned char* data, std::size_t length,
                                              const char* content_type, int display_kind,
                                              int max_colors, const RGBColor& background,
                                              double gamma) {
    ImagePtr decoded = DecodeImage(data, length, content_type, background);
    if (!decoded) return std::nullopt;
    std::vector<std::uint8_t> exact, mask;
    if (display_kind == kDisplayTrue) {
        // The screen takes every colour and the mask; the colour-mapped picture is still
        // made, as before, for renderings that need a map. maxColors 2 asks for the
        // dithered bitmap even here.
        if (max_colors != 2) {
            // PrepareImage clamps again later, which changes nothing the second time. The colours
            // and the mask must be taken before the move below empties decoded.
            if (decoded->type == kRGBImage) clampPixels(*decoded);
            exact = ExactColours(*decoded, background, gamma);
            mask = DrawnMask(*decoded);
        }
        display_kind = kDisplayColor;
    }
    ImagePtr image = PrepareImage(std::move(decoded), display_kind, max_colors, background, gamma);
    if (!image) return std::nullopt;
    // PrepareImage has turned bitmaps into true colour, so these two conversions cover what it
    // returns.
    IndexedPicture picture =
        image->type == kTrueImage ? ConvertTrueImage(*image) : ConvertRGBImage(*image);
    // Bitmaps give no exact colours, so their buffer is empty and fails this test, leaving rgb
    // empty.
    if (exact.size() == std::size_t{picture.width} * picture.height * 3)
        picture.rgb = std::move(exact);
    if (mask.size() == std::size_t{picture.width} * picture.height) picture.mask = std::move(mask);
    return picture;
}

namespace {

// The single black entry keeps the rule that every pixel value, here an implied 0, is below the
// number of colours.
IndexedPicture SizeOnly(unsigned width, unsigned height) {
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.reds.assign(1, 0);
    picture.greens.assign(1, 0);
    picture.blues.assign(1, 0);
    return picture; // no pixels: every one is 0
}

} // namespace

std::optional<IndexedPicture> HeaderSizedPicture(const unsigned char* data, std::size_t length) {
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is tested first, so data shorter than a signature is never read past its end.
    bool png = length >= 8 && std::equal(kPng, kPng + 8, data);
    bool jpeg = length >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (!png && !jpeg) return std::nullopt;
    std::optional<ImageSize> size = SniffImageSize(data, length);
    // The readers give true colour (three bytes a pixel) and refuse what would not fit.
    if (!size || size->width == 0 || size->height == 0 ||
        !imageSizeOK(size->width, size->height, 3))
        return std::nullopt;
    return SizeOnly(size->width, size->height);
}

std::optional<IndexedPicture> SizeToIndexed(const unsigned char* data, std::size_t length,
                                            const char* content_type, int display_kind,
                                            int max_colors, const RGBColor& background,
                                            double gamma) {
    // A PNG whose header gives no acceptable size is not refused here; it goes on to the full
    // decoding below.
    if (ReaderFor(content_type) == Reader::kPng)
        if (auto picture = HeaderSizedPicture(data, length)) return picture;
    if (ReaderFor(content_type) != Reader::kGif)
        return DecodeToIndexed(data, length, content_type, display_kind, max_colors, background,
                               gamma);
    // For a GIF the header check is final: no size means no picture, and the colour arguments play
    // no part.
    auto size = gifSize(data, length);
    if (!size) return std::nullopt;
    return SizeOnly(size->first, size->second);
}
