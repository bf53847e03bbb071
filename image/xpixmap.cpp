// X pixmap (XPM version 3) reader and the colour-name parser it uses.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/ascii.h"
#include "image/image.h"
#include "image/reader.h"

namespace {

// Turns the text of a pixmap into a colour-mapped picture, and colour descriptions into 16-bit
// channels. The loader checks the signature line, reads the sizes, then one line per colour, and
// lastly the pixel rows, all through one cursor that moves forward. Each colour line yields a
// character key and a colour, and the key's index is what the pixel rows look up. Colour text
// passes through the value picker and then the colour parser, which tries hex digits, scaled
// fields, this name table and numbered grays in turn.
struct NamedColor {
    const char* name; // lower case, without spaces
    std::uint8_t r, g, b;
};

// The colour names pages and icons use most, with the values of the X colour database.
constexpr NamedColor kNamedColors[] = {
    {"black", 0, 0, 0},
    {"white", 255, 255, 255},
    {"red", 255, 0, 0},
    {"green", 0, 255, 0},
    {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0},
    {"cyan", 0, 255, 255},
    {"magenta", 255, 0, 255},
    {"gray", 190, 190, 190},
    {"grey", 190, 190, 190},
    {"lightgray", 211, 211, 211},
    {"lightgrey", 211, 211, 211},
    {"darkgray", 169, 169, 169},
    {"darkgrey", 169, 169, 169},
    {"dimgray", 105, 105, 105},
    {"dimgrey", 105, 105, 105},
    {"slategray", 112, 128, 144},
    {"slategrey", 112, 128, 144},
    {"gainsboro", 220, 220, 220},
    {"whitesmoke", 245, 245, 245},
    {"orange", 255, 165, 0},
    {"darkorange", 255, 140, 0},
    {"brown", 165, 42, 42},
    {"pink", 255, 192, 203},
    {"purple", 160, 32, 240},
    {"navy", 0, 0, 128},
    {"navyblue", 0, 0, 128},
    {"maroon", 176, 48, 96},
    {"violet", 238, 130, 238},
    {"gold", 255, 215, 0},
    {"turquoise", 64, 224, 208},
    {"tan", 210, 180, 140},
    {"beige", 245, 245, 220},
    {"khaki", 240, 230, 140},
    {"salmon", 250, 128, 114},
    {"coral", 255, 127, 80},
    {"orchid", 218, 112, 214},
    {"plum", 221, 160, 221},
    {"wheat", 245, 222, 179},
    {"darkgreen", 0, 100, 0},
    {"forestgreen", 34, 139, 34},
    {"seagreen", 46, 139, 87},
    {"limegreen", 50, 205, 50},
    {"skyblue", 135, 206, 235},
    {"steelblue", 70, 130, 180},
    {"royalblue", 65, 105, 225},
    {"lightblue", 173, 216, 230},
    {"darkblue", 0, 0, 139},
    {"midnightblue", 25, 25, 112},
    {"darkred", 139, 0, 0},
    {"lightyellow", 255, 255, 224},
    {"ivory", 255, 255, 240},
    {"lavender", 230, 230, 250},
    {"firebrick", 178, 34, 34},
    {"chocolate", 210, 105, 30},
    {"sienna", 160, 82, 45},
    {"peachpuff", 255, 218, 185},
    {"lightcyan", 224, 255, 255},
    {"darkcyan", 0, 139, 139},
    {"darkmagenta", 139, 0, 139},
    {"tomato", 255, 99, 71},
    {"yellowgreen", 154, 205, 50},
    {"olivedrab", 107, 142, 35},
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads n hex digits as a value left-aligned in 16 bits ("#3a7" is "#3000a0007000").
bool hexField(std::string_view text, std::uint16_t& out) {
    // The caller passes 1 to 4 digits, which keeps the shift below between 12 and 0.
    unsigned value = 0;
    for (char c : text) {
        int h = hexValue(c);
        if (h < 0) return false;
        value = value << 4 | static_cast<unsigned>(h);
    }
    out = static_cast<std::uint16_t>(value << (16 - 4 * text.size()));
    return true;
}

// "rgb:r/g/b" with 1 to 4 hex digits per field, scaled to 16 bits.
bool rgbField(std::string_view text, std::uint16_t& out) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        int h = hexValue(c);
        if (h < 0) return false;
        value = value << 4 | static_cast<unsigned>(h);
    }
    // Scaling by the largest value of that many digits makes full intensity 65535 at any length:
    // "f" gives 65535 and "8" gives 8 * 65535 / 15 = 34952. The largest product, 65535 * 65535,
    // still fits in 32 bits.
    unsigned max = (1u << (4 * text.size())) - 1;
    out = static_cast<std::uint16_t>(value * 65535u / max);
    return true;
}

} // namespace

// Text that starts as one of the two numeric forms but is malformed fails at once and is not tried
// as a name.
std::optional<RGBColor> ParseColorName(const std::string& text) {
    RGBColor color;
    if (!text.empty() && text[0] == '#') {
        std::string_view hex(text);
        hex.remove_prefix(1);
        // Leaves 3, 6, 9 or 12 digits, the same number for each channel.
        if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return std::nullopt;
        std::size_t n = hex.size() / 3;
        if (!hexField(hex.substr(0, n), color.red) || !hexField(hex.substr(n, n), color.green) ||
            !hexField(hex.substr(2 * n, n), color.blue))
            return std::nullopt;
        return color;
    }
    if (text.size() > 4 && StartsWithNoCase(text, "rgb:")) {
        std::string_view rest(text);
        rest.remove_prefix(4);
        std::size_t a = rest.find('/');
        if (a == std::string_view::npos) return std::nullopt;
        // A third slash stays in the blue field, where it is refused as a non-digit.
        std::size_t b = rest.find('/', a + 1);
        if (b == std::string_view::npos) return std::nullopt;
        if (!rgbField(rest.substr(0, a), color.red) ||
            !rgbField(rest.substr(a + 1, b - a - 1), color.green) ||
            !rgbField(rest.substr(b + 1), color.blue))
            return std::nullopt;
        return color;
    }
    // Names compare without case and without spaces, as in the X colour database.
    std::string key;
    for (char c : text)
        if (c != ' ') key += AsciiLower(c);
    for (const NamedColor& named : kNamedColors) {
        if (key == named.name) {
            // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 190
            // becomes 48830.
            color.red = static_cast<std::uint16_t>(named.r * 257);
            color.green = static_cast<std::uint16_t>(named.g * 257);
            color.blue = static_cast<std::uint16_t>(named.b * 257);
            return color;
        }
    }
    // grayN / greyN for N from 0 to 100.
    if (key.size() > 4 && (key.compare(0, 4, "gray") == 0 || key.compare(0, 4, "grey") == 0) &&
        key.size() <= 7) {
        // The length check leaves one to three characters here, so n stays below 1000. "gray20"
        // gives level 51, stored as 51 * 257 = 13107.
        int n = 0;
        for (std::size_t i = 4; i < key.size(); ++i) {
            if (!AsciiIsDigit(key[i])) return std::nullopt;
            n = n * 10 + (key[i] - '0');
        }
        if (n > 100) return std::nullopt;
        auto level = static_cast<std::uint16_t>(static_cast<int>(n * 2.55 + 0.5) * 257);
        color.red = color.green = color.blue = level;
        return color;
    }
    return std::nullopt;
}

namespace {

// Holds 5119 characters and the closing NUL. Pixel rows do not pass through this buffer, so their
// width is not bound by it.
constexpr std::size_t kLineSize = 5120;

// The comparison is exact, case included. Such a word ends the value before it, so it cannot be
// part of a colour's name.
bool isVisualKey(std::string_view word) {
    return word == "c" || word == "m" || word == "s" || word == "g" || word == "g4";
}

// The colour of a colour line's text after its key: the colour key "c" when given,
// else the first key's value. A value may be several words ("light blue").
std::optional<std::string> colourValue(std::string_view text) {
    // For "s mask c light blue m white" the first value is "mask", but the result is "light blue",
    // because "c" is present.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && AsciiIsSpace(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !AsciiIsSpace(text[i]))
            ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::optional<std::string> first, colour;
    for (std::size_t k = 0; k < words.size();) {
        if (!isVisualKey(words[k])) {
            ++k;
            continue;
        }
        std::string_view key = words[k++];
        std::string value;
        while (k < words.size() && !isVisualKey(words[k])) {
            if (!value.empty()) value += ' ';
            value += words[k++];
        }
        // A key directly followed by another key is ignored: "c m black" gives "black".
        if (value.empty()) continue;
        if (!first) first = value;
        if (key == "c" && !colour) colour = value;
    }
    return colour ? colour : first;
}

} // namespace

// Returns null with the reason in why on failure. Transparent entries take the background colour,
// so the finished picture carries no mask.
ImagePtr xpixmapLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                     ImageError& why) {
    why = ImageError::kNone;
    auto refuse = [&why](ImageError reason) {
        why = reason;
        return nullptr;
    };
    ByteCursor in(data, length);
    std::vector<char> buffer(kLineSize);
    char* line = buffer.data();

    if (in.atEnd()) return refuse(ImageError::kTruncated);
    in.readLine(line, kLineSize);
    // The line must match exactly, without leading or trailing blanks.
    if (std::strcmp(line, "/* XPM */") != 0) return refuse(ImageError::kNotPicture);
    if (in.atEnd()) return refuse(ImageError::kTruncated);
    // The second line is passed over whatever it holds.
    in.readLine(line, kLineSize);

    // Skips to the next line that begins with a double quote; false at the end.
    auto quotedLine = [&]() {
        while (!in.atEnd()) {
            in.readLine(line, kLineSize);
            // The quote must be the very first character; an indented one does not count. The line
            // stays in the shared buffer until the next call.
            if (line[0] == '"') return true;
        }
        return false;
    };
    if (!quotedLine()) return refuse(ImageError::kTruncated);
    int width = 0, height = 0, colors = 0, cpp = 0, hotX, hotY;
    // Numbers that are missing or unreadable leave their zeros in place, and the next check
    // refuses them. The hot spot is optional and is not used afterwards.
    std::sscanf(line, "\"%d %d %d %d %d %d\",", &width, &height, &colors, &cpp, &hotX, &hotY);
    if (width <= 0 || height <= 0 || colors <= 0 || cpp <= 0) return refuse(ImageError::kBadHeader);
    // Every colour needs a line and every pixel at least one character of its own.
    std::size_t left = in.remaining();
    // Dividing the remaining bytes by cpp avoids a product of three factors that could overflow.
    // With 1000 bytes left and 2 characters per pixel, more than 500 pixels are refused before
    // anything is allocated.
    if (std::size_t(colors) > left || std::size_t(cpp) > left ||
        std::uint64_t(width) * unsigned(height) > left / unsigned(cpp))
        return refuse(ImageError::kTooLarge);

    unsigned depth = 1;
    while (depth < 32 && DepthToColorsTable[depth] < unsigned(colors))
        ++depth;
    ImagePtr image = newRGBImage(unsigned(width), unsigned(height), depth);
    // Guarantees that each colour index below has a place in the colour map.
    if (!image || image->rgb.size < unsigned(colors)) return refuse(ImageError::kTooLarge);
    image->rgb.used = unsigned(colors);

    // Colour lines; comment lines between them and before the pixels are passed over.
    std::unordered_map<std::string, unsigned> keys;
    for (int i = 0; i < colors; ++i) {
        if (!quotedLine()) return refuse(ImageError::kTruncated);
        std::string_view text(line + 1);
        // Searching from the end keeps an escaped quote inside the key from ending the text.
        // Without a closing quote the whole rest of the line is used.
        std::size_t close = text.rfind('"');
        if (close != std::string_view::npos) text = text.substr(0, close);
        // The key is the first characters-per-pixel characters, spaces included; a
        // backslash takes the next character literally, as in the pixel rows.
        std::string key;
        std::size_t p = 0;
        while (key.size() < std::size_t(cpp)) {
            if (p >= text.size()) return refuse(ImageError::kBadColour);
            char c = text[p++];
            // With cpp 2, the text \" c red gives a key of a quote and a space, and leaves "c red"
            // for the value. A backslash that ends the text stands for itself.
            if (c == '\\' && p < text.size()) c = text[p++];
            key += c;
        }
        std::optional<std::string> value = colourValue(text.substr(p));
        if (!value) return refuse(ImageError::kBadColour);
        RGBColor color;
        if (EqualNoCase(value->c_str(), "none")) {
            color = background;
        } else {
            std::optional<RGBColor> parsed = ParseColorName(*value);
            if (!parsed) return refuse(ImageError::kBadColour);
            color = *parsed;
        }
        // A repeated key still fills its own map entry, so later entries keep their numbers,
        // though no pixel will refer to it.
        image->rgb.red[i] = color.red;
        image->rgb.green[i] = color.green;
        image->rgb.blue[i] = color.blue;
        keys.emplace(std::move(key), unsigned(i)); // the first colour with a key wins
    }

    // Overwritten in place for each pixel; its length must stay cpp to match the stored keys.
    std::string key(std::size_t(cpp), ' ');
    std::size_t index = 0;
    for (int row = 0; row < height; ++row) {
        int c;
        // Passes over the comma, line end and anything else before the row's opening quote.
        while ((c = in.get()) != '"')
            if (c < 0) return refuse(ImageError::kTruncated);
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < cpp; ++k) {
                c = in.get();
                if (c == '\\') c = in.get();
                // Covers data that ends at a plain character as well as right after a backslash.
                if (c < 0) return refuse(ImageError::kTruncated);
                key[std::size_t(k)] = static_cast<char>(c);
            }
            auto found = keys.find(key);
            if (found == keys.end()) return refuse(ImageError::kBadPixel);
            image->setPixel(index++, found->second);
        }
        // A row must close right after its last pixel, so one that is too long is refused instead
        // of shifting the rows that follow.
        if (int end = in.get(); end != '"')
            return refuse(end < 0 ? ImageError::kTruncated : ImageError::kBadPixel);
    }
    // Whatever follows the last row is not read.
    return image;
}
