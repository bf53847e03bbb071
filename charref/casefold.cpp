// Case folding by ranges of the alphabets that have case.
#include "charref/casefold.h"

#include "charref/utf8.h"

namespace {

// Whether c lies in [from, to] with the upper-case letters on the even (or the odd)
// code points, each followed by its lower-case one.
bool PairedUpper(char32_t c, char32_t from, char32_t to, bool even) {
    return c >= from && c <= to && ((c & 1) == 0) == even;
}

} // namespace

char32_t FoldCase(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
    if (c < 0x180) { // Latin Extended-A
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        if (c == 0x17F) return 's';
        if (PairedUpper(c, 0x100, 0x12F, true) || PairedUpper(c, 0x132, 0x137, true) ||
            PairedUpper(c, 0x139, 0x148, false) || PairedUpper(c, 0x14A, 0x177, true) ||
            PairedUpper(c, 0x179, 0x17E, false))
            return c + 1;
        return c;
    }
    if (c >= 0x370 && c < 0x400) { // Greek
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return c + 0x25;
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return c + 0x3F;
        if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
        if (c == 0x3C2) return 0x3C3; // final sigma
        if (PairedUpper(c, 0x3D8, 0x3EF, true)) return c + 1;
        return c;
    }
    if (c >= 0x400 && c < 0x530) { // Cyrillic
        if (c < 0x410) return c + 0x50;
        if (c < 0x430) return c + 0x20;
        if (c == 0x4C0) return 0x4CF;
        if (PairedUpper(c, 0x460, 0x481, true) || PairedUpper(c, 0x48A, 0x4BF, true) ||
            PairedUpper(c, 0x4C1, 0x4CE, false) || PairedUpper(c, 0x4D0, 0x52F, true))
            return c + 1;
        return c;
    }
    if (c >= 0x531 && c <= 0x556) return c + 0x30; // Armenian
    if (c >= 0x1E00 && c <= 0x1EFF) {              // Latin Extended Additional
        if (c == 0x1E9E) return 0xDF;
        if (PairedUpper(c, 0x1E00, 0x1E95, true) || PairedUpper(c, 0x1EA0, 0x1EFF, true))
            return c + 1;
        return c;
    }
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20; // fullwidth Latin
    return c;
}

std::string FoldUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        AppendUTF8(out, FoldCase(NextUTF8(text, pos)));
    return out;
}
