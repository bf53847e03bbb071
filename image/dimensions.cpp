// Picture sizes from file headers: GIF, PNG, JPEG, XBM and the portable anymaps.
#include "image/dimensions.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// A read-only view of the data; every read checks the bounds.
class Bytes {
  public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const { return size_; }
    bool has(std::size_t pos, std::size_t n) const { return pos <= size_ && n <= size_ - pos; }
    unsigned at(std::size_t pos) const { return data_[pos]; }
    unsigned le16(std::size_t pos) const { return at(pos) | at(pos + 1) << 8; }
    unsigned be16(std::size_t pos) const { return at(pos) << 8 | at(pos + 1); }
    std::uint32_t be32(std::size_t pos) const {
        return std::uint32_t{at(pos)} << 24 | std::uint32_t{at(pos + 1)} << 16 | at(pos + 2) << 8 |
               at(pos + 3);
    }
    bool startsWith(std::size_t pos, const char* text) const {
        std::size_t n = std::strlen(text);
        return has(pos, n) && std::memcmp(data_ + pos, text, n) == 0;
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
};

// GIF: the size of the first picture, which is what a reader allocates; the logical
// screen's size when the data ends (or the trailer comes) before any picture.
std::optional<ImageSize> gifSize(const Bytes& in) {
    if (!in.has(0, 13)) return std::nullopt;
    ImageSize screen{in.le16(6), in.le16(8)};
    unsigned flags = in.at(10);
    std::size_t pos = 13;
    if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
    while (in.has(pos, 1)) {
        unsigned block = in.at(pos);
        if (block == 0x2C) {
            if (!in.has(pos, 10)) break;
            return ImageSize{in.le16(pos + 5), in.le16(pos + 7)};
        }
        if (block != 0x21) break; // the trailer or a stray byte
        pos += 2;                 // introducer and label
        // The sub-blocks up to the empty one.
        while (in.has(pos, 1) && in.at(pos) != 0)
            pos += 1 + in.at(pos);
        pos += 1;
    }
    return screen;
}

// PNG: the IHDR chunk must come first and be 13 bytes long.
std::optional<ImageSize> pngSize(const Bytes& in) {
    if (!in.has(0, 24) || in.be32(8) != 13 || !in.startsWith(12, "IHDR")) return std::nullopt;
    return ImageSize{in.be32(16), in.be32(20)};
}

// JPEG: walks the marker segments to the first frame header (SOF0 to SOF15 but for DHT,
// JPG and DAC, which share the range).
std::optional<ImageSize> jpegSize(const Bytes& in) {
    std::size_t pos = 2; // after SOI
    for (;;) {
        if (!in.has(pos, 1) || in.at(pos) != 0xFF) return std::nullopt;
        while (in.has(pos, 1) && in.at(pos) == 0xFF)
            ++pos; // fill bytes
        if (!in.has(pos, 1)) return std::nullopt;
        unsigned marker = in.at(pos++);
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // stuffed byte, end of image or a scan before any frame
        if (!in.has(pos, 2)) return std::nullopt;
        unsigned length = in.be16(pos);
        if (length < 2) return std::nullopt;
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Length, sample precision, number of lines, samples per line.
            if (length < 8 || !in.has(pos, 7)) return std::nullopt;
            return ImageSize{in.be16(pos + 5), in.be16(pos + 3)};
        }
        pos += length;
    }
}

// Adds a decimal digit, saturating at the largest unsigned.
void addDigit(unsigned& value, unsigned digit) {
    value = value > (UINT_MAX - digit) / 10 ? UINT_MAX : value * 10 + digit;
}

bool isDigit(unsigned c) {
    return c >= '0' && c <= '9';
}

// Portable anymaps: P1 to P6, read as their reader does (numbers after any non-digits,
// "#" comments up to the line end, the character after a number taken with it), and the compressed
// bitmap form with 16-bit sizes.
std::optional<ImageSize> pnmSize(const Bytes& in) {
    if (in.has(0, 6) && in.at(0) == 0x2A && in.at(1) == 0x17)
        return ImageSize{in.be16(2), in.be16(4)};
    if (!in.has(0, 2) || in.at(0) != 'P' || in.at(1) < '1' || in.at(1) > '6') return std::nullopt;
    const bool bitmap = in.at(1) == '1' || in.at(1) == '4';
    std::size_t pos = 2;
    auto number = [&](unsigned& value) {
        for (;;) {
            if (!in.has(pos, 1)) return false;
            unsigned c = in.at(pos++);
            if (isDigit(c)) {
                --pos;
                break;
            }
            if (c == '#')
                while (in.has(pos, 1) && in.at(pos++) != '\n') {
                }
        }
        value = 0;
        while (in.has(pos, 1) && isDigit(in.at(pos)))
            addDigit(value, in.at(pos++) - '0');
        ++pos; // the character that ends the number is not read again
        return true;
    };
    ImageSize size{};
    unsigned maxval = 1;
    if (!number(size.width) || !number(size.height)) return std::nullopt;
    if (!bitmap && (!number(maxval) || maxval == 0)) return std::nullopt;
    return size;
}

// XBM: C source whose first line that is neither blank nor a comment is a #define; the
// "..._width" and "..._height" defines before the array give the size.
std::optional<ImageSize> xbmSize(const Bytes& in) {
    std::size_t pos = 0;
    bool defined = false;
    long width = -1, height = -1;
    while (in.has(pos, 1)) {
        std::size_t end = pos;
        while (in.has(end, 1) && in.at(end) != '\n' && in.at(end) != '\r')
            ++end;
        std::size_t p = pos;
        while (p < end && (in.at(p) == ' ' || in.at(p) == '\t'))
            ++p;
        if (in.startsWith(p, "#define") && p + 7 < end &&
            (in.at(p + 7) == ' ' || in.at(p + 7) == '\t')) {
            defined = true;
            p += 7;
            while (p < end && (in.at(p) == ' ' || in.at(p) == '\t'))
                ++p;
            std::size_t name = p, underscore = p;
            while (p < end && in.at(p) != ' ' && in.at(p) != '\t') {
                if (in.at(p) == '_') underscore = p + 1;
                ++p;
            }
            std::size_t base = underscore, base_end = p;
            while (p < end && (in.at(p) == ' ' || in.at(p) == '\t'))
                ++p;
            bool negative = p < end && in.at(p) == '-';
            if (negative || (p < end && in.at(p) == '+')) ++p;
            if (p < end && isDigit(in.at(p)) && name < base_end) {
                unsigned value = 0;
                while (p < end && isDigit(in.at(p)))
                    addDigit(value, in.at(p++) - '0');
                long signed_value = negative ? -1 : static_cast<long>(value);
                if (base_end - base == 5 && in.startsWith(base, "width"))
                    width = signed_value;
                else if (base_end - base == 6 && in.startsWith(base, "height"))
                    height = signed_value;
            }
        } else if (p < end) {
            bool comment =
                in.startsWith(p, "/*") || in.startsWith(p, "*") || in.startsWith(p, "//");
            bool array = false;
            for (std::size_t q = p; q < end && !array; ++q)
                array = in.at(q) == '{';
            if (array) break;
            if (!defined && !comment) return std::nullopt;
        }
        pos = end + 1;
    }
    if (width <= 0 || height <= 0) return std::nullopt;
    return ImageSize{static_cast<unsigned>(width), static_cast<unsigned>(height)};
}

} // namespace

std::optional<ImageSize> SniffImageSize(const unsigned char* data, std::size_t size) {
    if (data == nullptr) return std::nullopt;
    Bytes in(data, size);
    if (in.startsWith(0, "GIF87a") || in.startsWith(0, "GIF89a")) return gifSize(in);
    if (in.startsWith(0, "\x89PNG\r\n\x1a\n")) return pngSize(in);
    if (in.has(0, 2) && in.at(0) == 0xFF && in.at(1) == 0xD8) return jpegSize(in);
    if (auto pnm = pnmSize(in)) return pnm;
    return xbmSize(in);
}
