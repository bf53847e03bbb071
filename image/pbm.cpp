// Portable bitmap, graymap and pixmap reader (P1 to P6) and the compressed bitmap form.
#include <climits>

#include "image/image.h"
#include "image/reader.h"

namespace {

// Reads the header with isPBM and then fills a picture in the way its variant needs. Header and
// pixels come from one ByteCursor that only moves forward, so the reads must follow the order of
// the file. Bitmaps become bit images, grey pictures of up to 256 levels become colour-mapped, and
// the rest true colour. Raw samples that are too few are refused before allocation, while the text
// and bitmap forms keep the rows read before the data ended.
enum : int {
    kNotPBM = 1,
    kP1 = 2,
    kCompressed = 3,
    kP4 = 4,
    kP2 = 5,
    kP5 = 6,
    kP3 = 7,
    kP6 = 8,
};

// Character table: digits map to their value, the rest to these markers.
enum : int { kOther = -1, kCommentStart = -2, kSpace = -3, kCommentEnd = -4 };

// A value of 0 or more means a digit and everything negative is a marker, so one sign test tells
// them apart. The index must be 0 to 255; the end-of-data result of a read has to be caught first.
struct CharTable {
    int value[256];
    CharTable() {
        for (int& v : value)
            v = kOther;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = i;
        value[int{'#'}] = kCommentStart;
        value[int{'\n'}] = kCommentEnd;
        for (unsigned char c : {' ', '\t', '\r'})
            value[c] = kSpace;
    }
};
const CharTable kChars;

// A character with comments ("#" up to the line feed) given as their line feed.
int readChar(ByteCursor& in) {
    int c = in.get();
    // Data that ends inside a comment gives the negative end value, which callers test for.
    if (c == '#') {
        do
            c = in.get();
        while (c >= 0 && c != '\n');
    }
    return c;
}

// A decimal number after any non-digits; the first non-digit after it is consumed.
// Gives -1 at the end of data. Values saturate instead of overflowing.
long readNumber(ByteCursor& in) {
    int c;
    do {
        c = readChar(in);
        if (c < 0) return -1;
    } while (kChars.value[c] < 0);
    long value = 0;
    while (c >= 0 && kChars.value[c] >= 0) {
        // Below INT_MAX / 10 another digit always fits. From there on the value becomes INT_MAX
        // and stays there, however many digits follow.
        if (value < INT_MAX / 10)
            value = value * 10 + kChars.value[c];
        else
            value = INT_MAX;
        // Exactly one character after the number is consumed. The raw forms depend on it, as their
        // pixel bytes begin right after that separator.
        c = in.get();
    }
    return value;
}

// The variant stays kNotPBM until the whole header has been accepted, so a half-read header can
// never pass as a picture.
struct Header {
    int variant = kNotPBM;
    long width = 0, height = 0, maxval = 1;
    ImageError why = ImageError::kNotPicture; // when variant is kNotPBM
};

Header isPBM(ByteCursor& in) {
    Header h;
    unsigned char magic[2];
    if (!in.read(magic, 2)) {
        h.why = ImageError::kTruncated;
        return h;
    }
    // Joins the two bytes into one number for the switch: 'P' and '1' give 0x5031.
    int code = magic[0] << 8 | magic[1];
    int variant;
    switch (code) {
    case 0x5031:
        variant = kP1;
        break;
    case 0x5034:
        variant = kP4;
        break;
    case 0x5032:
        variant = kP2;
        break;
    case 0x5035:
        variant = kP5;
        break;
    case 0x5033:
        variant = kP3;
        break;
    case 0x5036:
        variant = kP6;
        break;
    case 0x2A17:
        variant = kCompressed;
        break;
    default:
        return h;
    }
    if (variant == kCompressed) {
        unsigned char size[4];
        h.why = ImageError::kTruncated;
        if (!in.read(size, 4)) return h;
        // Sizes here are two bytes each, high byte first: 0x01 0x40 is 320.
        h.width = size[0] << 8 | size[1];
        h.height = size[2] << 8 | size[3];
    } else {
        // The reason is set ahead of the reads, so each early return below already carries it.
        h.why = ImageError::kTruncated;
        h.width = readNumber(in);
        h.height = readNumber(in);
        if (h.width < 0 || h.height < 0) return h;
        // P1 and P4 hold no maxval, so theirs stays at 1 and nothing is read; reading a number
        // there would eat pixel data.
        if (variant != kP1 && variant != kP4) {
            h.maxval = readNumber(in);
            if (h.maxval < 0) return h;
            // A maxval of 0 would be divided by.
            h.why = ImageError::kBadHeader;
            if (h.maxval == 0) return h;
        }
    }
    h.variant = variant;
    return h;
}

std::uint8_t scale(long v, long maxval) {
    // Maps 0 to maxval onto 0 to 255, rounding down: 7 of 15 gives 119. Larger values are cut to
    // 255. maxval must not be 0, which isPBM ensures.
    long scaled = v * 255 / maxval;
    return static_cast<std::uint8_t>(scaled > 255 ? 255 : scaled);
}

} // namespace

ImagePtr pbmLoad(const unsigned char* data, std::size_t length, const RGBColor&, ImageError& why) {
    // Stays kNone when a picture is returned incomplete, so an early end of the pixels is not
    // reported as an error.
    why = ImageError::kNone;
    auto refuse = [&why](ImageError reason) {
        why = reason;
        return nullptr;
    };
    ByteCursor in(data, length);
    Header h = isPBM(in);
    if (h.variant == kNotPBM) return refuse(h.why);
    // isPBM has refused negative sizes, so the casts keep the values.
    const unsigned w = static_cast<unsigned>(h.width), ht = static_cast<unsigned>(h.height);
    const std::uint64_t pixels = std::uint64_t{w} * ht;
    // Tested with three bytes per pixel for all variants, the most that any of them allocates.
    if (!imageSizeOK(w, ht, 3)) return refuse(ImageError::kTooLarge);
    // No form packs more than eight pixels into a byte of data; pictures far larger than
    // the data could describe are refused before allocating them.
    if (pixels > (std::uint64_t{1} << 20) && pixels / 8 > length)
        return refuse(ImageError::kTooLarge);
    const long maxval = h.maxval;

    switch (h.variant) {
    case kP1: {
        ImagePtr image = newBitImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        std::size_t rowBytes = image->bitRowBytes();
        for (unsigned y = 0; y < ht; ++y) {
            for (unsigned x = 0; x < w; ++x) {
                // Skips white space and comments between pixels, so "011" and "0 1 1" read alike.
                // The first character that is neither 0 nor 1, or the end of data, ends the
                // picture with the remaining pixels white.
                int c;
                do
                    c = readChar(in);
                while (c >= 0 && kChars.value[c] < 0 && kChars.value[c] != kOther);
                if (c == '1')
                    image->data[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
                else if (c != '0')
                    return image;
            }
        }
        return image;
    }
    case kCompressed: {
        ImagePtr image = newBitImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        std::size_t rowBytes = image->bitRowBytes();
        // The bit counter runs on across row ends, as this form has no padding: at a width of 10
        // the second row starts at the third bit of the second byte.
        int byte = 0, bits = 0;
        for (unsigned y = 0; y < ht; ++y) {
            for (unsigned x = 0; x < w; ++x) {
                if (bits == 0) {
                    byte = in.get();
                    if (byte < 0) return image;
                    bits = 8;
                }
                --bits;
                if (byte >> bits & 1) image->data[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
            }
        }
        return image;
    }
    case kP4: {
        ImagePtr image = newBitImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        std::size_t rowBytes = image->bitRowBytes();
        // Padding bits at the end of each row are cleared so they never show.
        std::uint8_t lastMask = w % 8 ? static_cast<std::uint8_t>(0xFF << (8 - w % 8)) : 0xFF;
        // A width of 0 gives no row bytes, and the mask step below would then reach before the
        // start of the row.
        for (unsigned y = 0; y < ht && rowBytes > 0; ++y) {
            std::uint8_t* row = &image->data[y * rowBytes];
            for (std::size_t b = 0; b < rowBytes; ++b) {
                int c = in.get();
                if (c < 0) return image;
                row[b] = static_cast<std::uint8_t>(c);
            }
            // At a width of 10 the last byte holds two pixels and the mask is 0xC0.
            row[rowBytes - 1] &= lastMask;
        }
        return image;
    }
    case kP2:
    case kP5: {
        // Raw samples take two bytes, most significant first, when maxval exceeds 255.
        const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
        // Dividing the remaining bytes keeps the test free of overflow. It also makes sure that
        // the unchecked reads below never meet the end of data.
        if (h.variant == kP5 && in.remaining() / sampleBytes < pixels)
            return refuse(ImageError::kTruncated);
        // Counts the levels from 0 to maxval: 255 gives depth 8 and a colour map, 256 gives depth
        // 9 and the true-colour path.
        unsigned depth = colorsToDepth(static_cast<unsigned>(maxval) + 1);
        if (depth <= 8) {
            ImagePtr image = newRGBImage(w, ht, depth);
            if (!image) return refuse(ImageError::kTooLarge);
            // Builds an even grey ramp from 0 to 65535, so that a pixel's sample is its own map
            // index. With a maxval of 3 the levels are 0, 21845, 43690 and 65535.
            for (long v = 0; v <= maxval; ++v) {
                auto level = static_cast<std::uint16_t>(v * 65535 / maxval);
                image->rgb.red[v] = image->rgb.green[v] = image->rgb.blue[v] = level;
            }
            // A maxval of 100 has a map of 128 entries, of which only 101 are in use.
            image->rgb.used = static_cast<unsigned>(maxval) + 1;
            if (h.variant == kP5) {
                in.read(image->data.data(), pixels);
                return image;
            }
            // Values above maxval are read as maxval, as the true-colour form scales them.
            for (std::size_t i = 0; i < pixels; ++i) {
                long v = readNumber(in);
                if (v < 0) return image;
                image->data[i] = static_cast<std::uint8_t>(v > maxval ? maxval : v);
            }
            return image;
        }
        ImagePtr image = newTrueImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        for (std::size_t i = 0; i < pixels; ++i) {
            long v;
            if (h.variant == kP5) {
                // This path is reached only with a maxval above 255, so a raw sample always has
                // two bytes here.
                v = in.get();
                v = v << 8 | in.get();
            } else {
                v = readNumber(in);
                if (v < 0) return image;
            }
            std::uint8_t level = scale(v, maxval);
            image->data[3 * i] = image->data[3 * i + 1] = image->data[3 * i + 2] = level;
        }
        return image;
    }
    case kP3: {
        ImagePtr image = newTrueImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        // Counts samples, not pixels: each pixel is three numbers in the order red, green, blue,
        // which is also the order in memory.
        for (std::size_t i = 0; i < pixels * 3; ++i) {
            long v = readNumber(in);
            if (v < 0) return image;
            image->data[i] = scale(v, maxval);
        }
        return image;
    }
    case kP6: {
        const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
        // One pixel takes three or six bytes. The check comes before the allocation and covers all
        // reads of this case.
        if (in.remaining() / (3 * sampleBytes) < pixels) return refuse(ImageError::kTruncated);
        ImagePtr image = newTrueImage(w, ht);
        if (!image) return refuse(ImageError::kTooLarge);
        if (sampleBytes == 1) {
            // The samples are read straight into the picture and scaled in place; a maxval of 255
            // leaves them unchanged.
            in.read(image->data.data(), pixels * 3);
            for (std::uint8_t& byte : image->data)
                byte = scale(byte, maxval);
            return image;
        }
        for (std::uint8_t& byte : image->data) {
            // The high byte has to be read in its own statement, because C++ does not fix the
            // order of two reads within one expression.
            long v = in.get();
            byte = scale(v << 8 | in.get(), maxval);
        }
        return image;
    }
    }
    return refuse(ImageError::kNotPicture);
}
