// UTF-8 characters, their classes for line breaking, and ISO 8859-1 forms.
#include "charref/utf8.h"

#include <cstdint>
#include <cstring>

#include "charref/charref.h"

namespace {

// Reads and writes UTF-8 one character at a time and builds whole-text checks, repairs and
// conversions on that. NextUTF8 is the centre: validation, repair, boundary search and the ISO
// 8859-1 conversion all step through it. Validation and repair tell a malformed byte from a
// genuine U+FFFD by how far it moved the position. No state is kept between calls.
constexpr char32_t kReplacement = 0xFFFD;

} // namespace

void AppendUTF8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form. Replacing them first lets the last
    // branch assume that four bytes are enough.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+2014 becomes E2 80 94: its top four bits are 2, the middle six 0 and the low six 0x14.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Needs pos < s.size(). Moves pos by at least one byte, so calling loops end; after a malformed
// sequence only the lead is consumed and the bytes behind it are read afresh.
char32_t NextUTF8(std::string_view s, std::size_t& pos) {
    const unsigned char lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte (RFC 3629)
    // C0 and C1 could only begin overlong forms of ASCII, so they are rejected below with stray
    // continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        // E0 with a second byte under A0 would be overlong; ED with one over 9F would be a
        // surrogate (ED A0 80 is U+D800).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        // Likewise F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within
        // U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kReplacement;
    }
    // Works on a copy, so that a failure halfway leaves pos just behind the lead.
    std::size_t at = pos;
    for (int i = 0; i < extra; ++i, ++at) {
        if (at >= s.size()) return kReplacement;
        const unsigned char next = static_cast<unsigned char>(s[at]);
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) return kReplacement;
        c = (c << 6) | (next & 0x3F);
    }
    pos = at;
    return c;
}

// Gives the start of the character that covers pos, or pos itself at a boundary or in malformed
// text. In "a" E2 80 94 with pos 3, starting at 2 fails, but starting at 1 ends at 4, so the
// result is 1.
std::size_t UTF8Start(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return pos;
    // A character is at most 4 bytes: look back over at most 3 continuation bytes
    // for a start whose character reaches past pos.
    for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
        const unsigned char b = static_cast<unsigned char>(s[pos - back + 1]);
        if ((b & 0xC0) != 0x80) break;
        std::size_t start = pos - back;
        std::size_t end = start;
        NextUTF8(s, end);
        if (end > pos) return start;
    }
    return pos;
}

bool IsUTF8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        // Eight ASCII bytes at a time: most of a page is markup.
        while (pos + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + pos, 8);
            // Tests the high bit of all eight bytes at once, so byte order does not matter.
            if ((word & 0x8080808080808080ull) != 0) break;
            pos += 8;
        }
        if (pos >= s.size()) break;
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // A malformed sequence reads as U+FFFD of one byte; a true U+FFFD takes three.
        const std::size_t start = pos;
        if (NextUTF8(s, pos) == kReplacement && pos - start == 1) return false;
    }
    return true;
}

std::string RepairUTF8(std::string_view s) {
    if (IsUTF8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t c = NextUTF8(s, pos);
        if (c == kReplacement && pos - start == 1) {
            const unsigned char byte = static_cast<unsigned char>(s[start]);
            // Decided byte by byte, so valid sequences around a stray byte stay intact. A byte
            // without a Windows-1252 character keeps its value: 0x81 becomes U+0081.
            const char32_t w = Windows1252(byte);
            AppendUTF8(out, w != 0 ? w : byte);
        } else {
            out.append(s, start, pos - start);
        }
    }
    return out;
}

// Does not look for UTF-8 first: text already in it would be encoded twice.
std::string Windows1252ToUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char b : s) {
        const unsigned char byte = static_cast<unsigned char>(b);
        const char32_t c = Windows1252(byte);
        AppendUTF8(out, c != 0 ? c : byte);
    }
    return out;
}

// Also holds the zero-width joiners and variation selectors, which UTF8ToLatin1 drops as well
// under kQuestion.
bool IsCombining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x3099 && c <= 0x309A) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

bool IsWideBreak(char32_t c) {
    return (c >= 0x2E80 && c <= 0x2FFF) || // CJK radicals, ideographic description
           (c >= 0x3000 && c <= 0x303F) || // CJK symbols and punctuation
           (c >= 0x3040 && c <= 0x30FF) || // hiragana, katakana
           (c >= 0x3100 && c <= 0x31FF) || // bopomofo, kanbun, katakana extensions
           (c >= 0x3200 && c <= 0x4DBF) || // enclosed, compatibility, extension A
           (c >= 0x4E00 && c <= 0x9FFF) || // unified ideographs
           (c >= 0xA000 && c <= 0xA4CF) || // Yi
           (c >= 0xAC00 && c <= 0xD7AF) || // hangul syllables
           (c >= 0xF900 && c <= 0xFAFF) || // compatibility ideographs
           (c >= 0xFE30 && c <= 0xFE4F) || // compatibility forms
           (c >= 0xFF00 && c <= 0xFF60) || // fullwidth forms
           (c >= 0xFFE0 && c <= 0xFFE6) || // fullwidth signs
           (c >= 0x20000 && c <= 0x3FFFF); // supplementary ideographs
}

std::string UTF8ToLatin1(std::string_view text, Latin1Fallback fallback) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        const char32_t c = NextUTF8(text, pos);
        // C1 controls (U+0080 to U+009F) fail this test and take the fallback.
        if (c >= 0xA0 && c <= 0xFF)
            out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        else if (fallback == Latin1Fallback::kQuestion) {
            // A mark adds nothing after its base letter: "e" with U+0301 gives "e", not "e?".
            if (!IsCombining(c)) out.push_back('?');
        } else
            out += AsciiForm(c);
    }
    return out;
}
