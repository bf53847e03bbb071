// X bitmap (XBM) reader: C source with #define'd size and a byte array.
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "image/reader.h"

namespace {

// Digit table: hex digits map to their bit-reversed value; the rest are markers.
enum : int { kRestart = -1, kSeparator = -2, kEnd = -3 };

struct DigitTable {
    int value[256];
    DigitTable() {
        static const int reversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int& v : value)
            v = kEnd;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = reversed[i];
        for (int i = 0; i < 6; ++i)
            value['a' + i] = value['A' + i] = reversed[10 + i];
        value[int{'x'}] = kRestart;
        for (unsigned char c : {' ', '\t', '\r', '\n', ',', '}'})
            value[c] = kSeparator;
    }
};
const DigitTable kDigits;

// Reads the next byte of the array with its bit order reversed, or -1 when the data
// ends or a character that belongs to no number is met.
int readNumber(ByteCursor& in) {
    unsigned value = 0;
    unsigned shift = 0;
    bool digits = false;
    for (;;) {
        int c = in.get();
        if (c < 0) return -1;
        int t = kDigits.value[c];
        if (t >= 0) {
            if (shift < 8) value += static_cast<unsigned>(t) << shift;
            shift += 4;
            digits = true;
        } else if (t == kRestart) {
            shift = 0;
        } else if (t == kSeparator) {
            if (!digits) continue;
            if (shift == 4) value <<= 4; // one digit: "0xF" is 0xF0 reversed
            return static_cast<int>(value & 0xFF);
        } else {
            return -1;
        }
    }
}

// The part of a #define'd name after its last "_".
const char* baseName(const char* name) {
    const char* underscore = std::strrchr(name, '_');
    return underscore ? underscore + 1 : name;
}

} // namespace

ImagePtr xbitmapLoad(const unsigned char* data, std::size_t length, const RGBColor&,
                     ImageError& why) {
    why = ImageError::kNone;
    auto refuse = [&why](ImageError reason) {
        why = reason;
        return nullptr;
    };
    ByteCursor in(data, length);
    char line[256];
    char name[256];
    int width = 0, height = 0;
    while (!in.atEnd()) {
        std::size_t start = in.position();
        std::size_t n = in.readLine(line, sizeof line);
        if (n == 254) return refuse(ImageError::kBadHeader);
        int value;
        if (std::sscanf(line, "#define %255s %d", name, &value) == 2) {
            if (std::strcmp(baseName(name), "width") == 0)
                width = value;
            else if (std::strcmp(baseName(name), "height") == 0)
                height = value;
            continue;
        }
        int end = 0;
        if ((std::sscanf(line, "static unsigned char %255s = {%n", name, &end) == 1 && end > 0) ||
            (std::sscanf(line, "static char %255s = {%n", name, &end) == 1 && end > 0)) {
            in.seek(start + static_cast<std::size_t>(end)); // numbers may follow on this line
            break;
        }
    }
    if (width <= 0 || height <= 0) return refuse(ImageError::kBadHeader);
    // Each byte takes at least two characters, so a picture far beyond what the data can
    // describe is refused before allocating it.
    std::uint64_t pixels = std::uint64_t(width) * unsigned(height);
    if (pixels > (std::uint64_t{1} << 20) && pixels / 16 > length)
        return refuse(ImageError::kTooLarge);
    ImagePtr image = newBitImage(static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return refuse(ImageError::kTooLarge);
    for (std::uint8_t& byte : image->data) {
        int value = readNumber(in);
        if (value < 0) break; // unreadable numbers leave the rest of the picture clear
        byte = static_cast<std::uint8_t>(value);
    }
    return image;
}
