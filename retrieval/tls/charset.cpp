// Conversion of UTF-8 and Windows-1252 text to ISO 8859-1 with transliteration.
#include "retrieval/tls/charset.h"

#include <array>
#include <cctype>
#include <optional>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The code points of Windows-1252's bytes 0x80 to 0x9F (0 where it has none).
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one UTF-8 sequence at text[pos] (RFC 3629); none for a malformed
// one (overlong forms, surrogates and values above U+10FFFF included). pos
// moves past the whole sequence, or past the longest start of a malformed one,
// so that each malformed part stands for one character.
std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& pos) {
    unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= text.size()) return std::nullopt;
        unsigned char next = static_cast<unsigned char>(text[pos]);
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
        ++pos;
    }
    return c;
}

// The character a reference such as "&#8217;", "&#x2019;" or "&rsquo;" at
// text[pos] names, when it is one this converter transliterates; length gets
// the reference's length.
std::optional<char32_t> CharacterReference(std::string_view text, std::size_t pos,
                                           std::size_t& length) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos || end - pos > 10) return std::nullopt;
    std::string_view body = text.substr(pos + 1, end - pos - 1);
    length = end - pos + 1;
    if (body.size() >= 2 && body[0] == '#') {
        bool hex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        char32_t value = 0;
        for (char d : digits) {
            int v;
            if (d >= '0' && d <= '9')
                v = d - '0';
            else if (hex && std::isxdigit(static_cast<unsigned char>(d)))
                v = std::tolower(static_cast<unsigned char>(d)) - 'a' + 10;
            else
                return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
            if (value > 0x10FFFF) return std::nullopt;
        }
        // Old pages name Windows-1252 punctuation by its byte value.
        if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80]) return kWindows1252[value - 0x80];
        if (value >= 0x80 && value <= 0xFF) return std::nullopt; // Latin-1: the widget's own
        if (value < 0x80) return std::nullopt;
        return value;
    }
    static const struct {
        const char* name;
        char32_t code;
    } kNames[] = {{"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},
                  {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"ndash", 0x2013}, {"mdash", 0x2014},
                  {"hellip", 0x2026}, {"minus", 0x2212}, {"prime", 0x2032}, {"Prime", 0x2033},
                  {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwnj", 0x200C},
                  {"zwj", 0x200D},   {"lrm", 0x200E},   {"rlm", 0x200F}};
    for (const auto& entry : kNames)
        if (body == entry.name) return entry.code;
    return std::nullopt;
}

// Where a character of an HTML page stands, so that quotes put in its place
// cannot end an attribute value early.
enum class Place { kText, kTag, kDoubleQuoted, kSingleQuoted, kComment };

using StopTable = std::array<bool, 256>;
constexpr StopTable Stops(std::string_view bytes) {
    StopTable table{};
    for (int b = 0x80; b < 256; ++b)
        table[b] = true;
    for (char b : bytes)
        table[static_cast<unsigned char>(b)] = true;
    return table;
}
// For plain text, then for each place of a page in Place order: the bytes at which
// Latin1Writer::CopyRun stops, those beyond ASCII and those that change the place.
constexpr std::array<StopTable, 6> kStops = {
    Stops(""), Stops("<&"), Stops("\"'>-"), Stops("\""), Stops("'"), Stops(">")};

class Latin1Writer {
  public:
    Latin1Writer(bool html, std::size_t size) : html_(html) { out_.reserve(size); }

    // One byte of the page as it is (ASCII or an ISO 8859-1 character).
    void Byte(char b) {
        out_.push_back(b);
        if (html_) Track(b);
    }
    void Character(char32_t c) {
        if (c <= 0xFF && !(c >= 0x80 && c <= 0x9F)) {
            Byte(static_cast<char>(static_cast<unsigned char>(c)));
            return;
        }
        for (char t : Transliterate(c)) {
            if (place_ == Place::kDoubleQuoted && t == '"') t = '\'';
            if (place_ == Place::kSingleQuoted && t == '\'') t = '"';
            out_.push_back(t);
        }
    }
    bool InText() const { return place_ == Place::kText; }
    std::string Take() { return std::move(out_); }

    // Copies at once the bytes from pos on that are plain ASCII and cannot change
    // the place (nor start a reference in text); returns where the run ends.
    std::size_t CopyRun(std::string_view text, std::size_t pos) {
        const bool* stops = kStops[html_ ? static_cast<int>(place_) + 1 : 0].data();
        std::size_t end = pos;
        while (end < text.size() && !stops[static_cast<unsigned char>(text[end])])
            ++end;
        out_.append(text.data() + pos, end - pos);
        return end;
    }

  private:
    void Track(char b) {
        switch (place_) {
        case Place::kText:
            if (b == '<') place_ = Place::kTag;
            break;
        case Place::kTag:
            if (b == '"') place_ = Place::kDoubleQuoted;
            else if (b == '\'') place_ = Place::kSingleQuoted;
            else if (b == '>') place_ = Place::kText;
            else if (b == '-' && out_.size() >= 4 && out_.compare(out_.size() - 4, 4, "<!--") == 0)
                place_ = Place::kComment;
            break;
        case Place::kDoubleQuoted:
            if (b == '"') place_ = Place::kTag;
            break;
        case Place::kSingleQuoted:
            if (b == '\'') place_ = Place::kTag;
            break;
        case Place::kComment:
            if (b == '>' && out_.size() >= 3 && out_.compare(out_.size() - 3, 3, "-->") == 0)
                place_ = Place::kText;
            break;
        }
    }

    bool html_;
    Place place_ = Place::kText;
    std::string out_;
};

} // namespace

Charset CharsetByName(std::string_view name) {
    static const struct {
        const char* name;
        Charset charset;
    } kNames[] = {{"utf-8", Charset::kUTF8},          {"utf8", Charset::kUTF8},
                  {"iso-8859-1", Charset::kLatin1},   {"iso8859-1", Charset::kLatin1},
                  {"iso_8859-1", Charset::kLatin1},   {"latin1", Charset::kLatin1},
                  {"l1", Charset::kLatin1},           {"us-ascii", Charset::kLatin1},
                  {"ascii", Charset::kLatin1},        {"windows-1252", Charset::kWindows1252},
                  {"cp1252", Charset::kWindows1252},  {"x-cp1252", Charset::kWindows1252}};
    for (const auto& entry : kNames)
        if (EqualNoCase(name, entry.name)) return entry.charset;
    return Charset::kUnknown;
}

Charset DeclaredCharset(std::string_view html) {
    std::string lower(html.substr(0, 4096));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t meta = lower.find("<meta"); meta != std::string::npos;
         meta = lower.find("<meta", meta + 5)) {
        std::size_t end = lower.find('>', meta);
        if (end == std::string::npos) break;
        std::size_t at = lower.find("charset", meta);
        if (at == std::string::npos || at > end) continue;
        at += 7;
        while (at < end && (lower[at] == ' ' || lower[at] == '\t' || lower[at] == '\n' || lower[at] == '\r'))
            ++at;
        if (at >= end || lower[at] != '=') continue;
        ++at;
        while (at < end && (lower[at] == ' ' || lower[at] == '"' || lower[at] == '\''))
            ++at;
        std::size_t stop = at;
        while (stop < end && (std::isalnum(static_cast<unsigned char>(lower[stop])) ||
                              lower[stop] == '-' || lower[stop] == '_' || lower[stop] == '.' ||
                              lower[stop] == ':'))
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

std::string_view Transliterate(char32_t c) {
    switch (c) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x2035:
        return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x2036:
        return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:
    case 0x2212: case 0xFE58: case 0xFE63: case 0xFF0D:
        return "-";
    case 0x2026:
        return "...";
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x202F:
    case 0x205F: case 0x3000:
        return " ";
    // Zero-width marks (spaces, joiners, direction marks, the byte-order mark)
    // stand in words; a "?" there would split them.
    case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F: case 0x2060:
    case 0xFEFF:
        return "";
    default:
        return "?";
    }
}

std::string ToLatin1(std::string_view text, Charset from, bool html) {
    if (from != Charset::kUTF8 && from != Charset::kWindows1252) return std::string(text);
    Latin1Writer out(html, text.size());
    std::size_t pos = 0;
    if (from == Charset::kUTF8 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
        pos = out.CopyRun(text, pos);
        if (pos >= text.size()) break;
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (html && b == '&' && out.InText()) {
            std::size_t length = 0;
            if (auto c = CharacterReference(text, pos, length)) {
                out.Character(*c);
                pos += length;
                continue;
            }
        }
        if (b < 0x80) {
            out.Byte(static_cast<char>(b));
            ++pos;
        } else if (from == Charset::kWindows1252) {
            char32_t c = b <= 0x9F ? kWindows1252[b - 0x80] : b;
            out.Character(c ? c : 0xFFFD);
            ++pos;
        } else if (auto c = DecodeUTF8(text, pos)) {
            out.Character(*c);
        } else {
            out.Character(0xFFFD); // one "?" for each byte that is not UTF-8
        }
    }
    return out.Take();
}

std::string ConvertPage(std::string_view text, bool plain, const char* named) {
    Charset charset = named ? CharsetByName(named) : Charset::kUnknown;
    if (charset == Charset::kUnknown && !plain) charset = DeclaredCharset(text);
    if (charset == Charset::kUnknown && (text.substr(0, 3) == "\xEF\xBB\xBF" || LooksLikeUTF8(text)))
        charset = Charset::kUTF8;
    if (plain) return "<plaintext>" + ToLatin1(text.substr(0, text.find('\0')), charset, false);
    std::string out = ToLatin1(text, charset, true);
    if (out.empty()) out = "\n";
    return out;
}
