// Conversion of UTF-8 and Windows-1252 text to ISO 8859-1 with transliteration.
#include "retrieval/charset.h"

#include <cctype>

#include "charref/charref.h"
#include "retrieval/decode.h"
#include "core/ascii.h"

namespace {

// Appends what stands for c beyond ASCII. In a page every character ISO 8859-1
// lacks becomes a decimal character reference, which the tokenizer reads like any
// other: the converter never needs to know whether a byte stands in text, in a
// mark or in a quoted value, and nothing a page holds can make it misread the
// rest. In plain text, which is shown as it stands, it gets its ASCII form. C1
// controls and bytes that are not UTF-8 become "?".
void AppendCharacter(std::string& out, char32_t c, bool html) {
    if (c >= 0xA0 && c <= 0xFF) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    } else if (c < 0xA0 || c == 0xFFFD) {
        out.push_back('?');
    } else if (html) {
        out += "&#";
        out += std::to_string(static_cast<unsigned long>(c));
        out.push_back(';');
    } else {
        AppendLatin1(out, c);
    }
}

} // namespace

Charset CharsetByName(std::string_view name) {
    static const struct {
        const char* name;
        Charset charset;
    } kNames[] = {{"utf-8", Charset::kUTF8},         {"utf8", Charset::kUTF8},
                  {"iso-8859-1", Charset::kLatin1},  {"iso8859-1", Charset::kLatin1},
                  {"iso_8859-1", Charset::kLatin1},  {"latin1", Charset::kLatin1},
                  {"l1", Charset::kLatin1},          {"us-ascii", Charset::kLatin1},
                  {"ascii", Charset::kLatin1},       {"windows-1252", Charset::kWindows1252},
                  {"cp1252", Charset::kWindows1252}, {"x-cp1252", Charset::kWindows1252}};
    for (const auto& entry : kNames)
        if (EqualNoCase(name, entry.name)) return entry.charset;
    return Charset::kUnknown;
}

Charset DeclaredCharset(std::string_view html) {
    std::string lower(html.substr(0, 4096));
    for (char& c : lower)
        c = AsciiLower(c);
    for (std::size_t meta = lower.find("<meta"); meta != std::string::npos;
         meta = lower.find("<meta", meta + 5)) {
        std::size_t end = lower.find('>', meta);
        if (end == std::string::npos) break;
        std::size_t at = lower.find("charset", meta);
        if (at == std::string::npos || at > end) continue;
        at += 7;
        while (at < end &&
               (lower[at] == ' ' || lower[at] == '\t' || lower[at] == '\n' || lower[at] == '\r'))
            ++at;
        if (at >= end || lower[at] != '=') continue;
        ++at;
        while (at < end && (lower[at] == ' ' || lower[at] == '"' || lower[at] == '\''))
            ++at;
        std::size_t stop = at;
        while (stop < end && (AsciiIsAlnum(lower[stop]) || lower[stop] == '-' ||
                              lower[stop] == '_' || lower[stop] == '.' || lower[stop] == ':'))
            ++stop;
        if (stop > at) return CharsetByName(std::string_view(lower).substr(at, stop - at));
    }
    return Charset::kUnknown;
}

bool LooksLikeUTF8(std::string_view text) {
    bool beyond_ascii = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = DecodeUTF8(text, pos);
        if (!c) return false;
        if (*c >= 0x80) beyond_ascii = true;
    }
    return beyond_ascii;
}

std::string ToLatin1(std::string_view text, Charset from, bool html) {
    if (from != Charset::kUTF8 && from != Charset::kWindows1252) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    if (from == Charset::kUTF8 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
        // ASCII, references and markup included, is copied as it stands.
        std::size_t run = pos;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
            ++run;
        out.append(text.data() + pos, run - pos);
        pos = run;
        if (pos >= text.size()) break;
        if (from == Charset::kWindows1252) {
            char32_t c = Windows1252(static_cast<unsigned char>(text[pos++]));
            AppendCharacter(out, c ? c : 0xFFFD, html);
        } else if (auto c = DecodeUTF8(text, pos)) {
            AppendCharacter(out, *c, html);
        } else {
            AppendCharacter(out, 0xFFFD, html); // one "?" for each malformed part
        }
    }
    return out;
}

std::string ConvertPage(std::string_view text, bool plain, const char* named,
                        std::string* charset) {
    SniffedCharset sniffed = SniffCharset(text, named ? named : "", !plain);
    if (charset) *charset = sniffed.charset;
    std::string utf8 = DecodeToUTF8(text, sniffed.charset);
    if (plain) return "<plaintext>" + utf8.substr(0, utf8.find('\0'));
    if (utf8.empty()) utf8 = "\n";
    return utf8;
}
