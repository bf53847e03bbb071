// Charset labels, decoding into UTF-8 through iconv, and the page charset sniffer.
#include "retrieval/decode.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "charref/charref.h"
#include "core/ascii.h"

namespace {

// A charset: its name, the name iconv knows it by, its code unit in bytes (a
// malformed unit is skipped whole) and its labels, blank-separated.
struct CharsetEntry {
    // CanonicalCharset hands this name out as a view, which stays valid because the table holds
    // string literals. The name also stands among the row's own labels, so a name passed through
    // CanonicalCharset again comes back unchanged.
    const char* name;
    // Two rows may share one decoder: "gbk" and "gb18030" both open GB18030. Rows are therefore
    // found by name, not by this field.
    const char* iconv_name;
    // It is 2 for the two UTF-16 rows and 1 for the rest, multi-byte charsets such as "euc-jp"
    // included. EncodeFromUTF8 also relies on it to tell UTF-16 from charsets a form can be sent
    // in.
    int unit;
    // Labels must be in lower case with single blanks between them, since CanonicalCharset lowers
    // the label it is given and compares it with each piece between blanks.
    const char* labels;
};

// The labels browsers take, each mapped to the decoder they use for it.
constexpr CharsetEntry kCharsets[] = {
    {"utf-8", "UTF-8", 1,
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"windows-1252", "CP1252", 1,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"utf-16le", "UTF-16LE", 2,
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"utf-16be", "UTF-16BE", 2, "unicodefffe utf-16be"},
    {"iso-8859-2", "ISO-8859-2", 1,
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3", "ISO-8859-3", 1,
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4", "ISO-8859-4", 1,
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5", "ISO-8859-5", 1,
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"iso-8859-6", "ISO-8859-6", 1,
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7", "ISO-8859-7", 1,
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8", "ISO-8859-8", 1,
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"iso-8859-8-i", "ISO-8859-8", 1, "csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "ISO-8859-10", 1,
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "ISO-8859-13", 1, "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "ISO-8859-14", 1, "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "ISO-8859-15", 1,
     "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "ISO-8859-16", 1, "iso-8859-16 iso8859-16 iso885916 latin10 l10"},
    // Browsers read ISO 8859-9 and ISO 8859-11 as their Windows supersets.
    {"windows-874", "CP874", 1, "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "CP1250", 1, "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "CP1251", 1, "cp1251 windows-1251 x-cp1251"},
    {"windows-1253", "CP1253", 1, "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "CP1254", 1,
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "CP1255", 1, "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "CP1256", 1, "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "CP1257", 1, "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "CP1258", 1, "cp1258 windows-1258 x-cp1258"},
    {"koi8-r", "KOI8-R", 1, "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "KOI8-U", 1, "koi8-ru koi8-u"},
    {"ibm866", "IBM866", 1, "866 cp866 csibm866 ibm866"},
    {"macintosh", "MACINTOSH", 1, "csmacintosh mac macintosh x-mac-roman"},
    // Shift_JIS, EUC-KR and GBK as the web writes them: Microsoft's supersets.
    {"shift_jis", "CP932", 1,
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"euc-jp", "EUC-JP", 1, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "ISO-2022-JP", 1, "csiso2022jp iso-2022-jp"},
    {"euc-kr", "CP949", 1,
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    // GB18030 takes every GBK (and GB 2312) sequence.
    {"gbk", "GB18030", 1,
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "GB18030", 1, "gb18030"},
    {"big5", "BIG5-HKSCS", 1, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
};

// Matches the exact name only, not the labels, so callers pass what CanonicalCharset returned. On
// null, DecodeToUTF8 falls back to Windows-1252 and EncodeFromUTF8 to UTF-8.
const CharsetEntry* FindCharset(std::string_view name) {
    for (const CharsetEntry& entry : kCharsets)
        if (name == entry.name) return &entry;
    return nullptr;
}

// Vertical tab is not in the set, unlike in the C library's isspace.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Picks the shortest form by the size of the value and does not check for surrogates or values out
// of range. U+20AC takes the third branch: 0xE0|0x2, 0x80|0x02 and 0x80|0x2C give E2 82 AC.
void AppendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// UTF-8 in, checked: each malformed part becomes U+FFFD.
std::string CleanUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The loop ends because DecodeUTF8 moves pos by at least one byte even when it fails.
    // Well-formed sequences are copied as they stand, not encoded again. In "E2 82 7A" the first
    // two bytes become one U+FFFD and the "z" is kept.
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t start = pos;
        if (DecodeUTF8(bytes, pos))
            out.append(bytes.data() + start, pos - start);
        else
            out += kReplacement;
    }
    return out;
}

// Windows-1252 as browsers read it: the five bytes it leaves undefined are the C1
// controls of the same value.
std::string DecodeWindows1252(std::string_view bytes) {
    std::string out;
    // The extra quarter is only an estimate: bytes from 0x80 up grow to two or more bytes, and the
    // string grows further if needed.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char b : bytes) {
        unsigned char byte = static_cast<unsigned char>(b);
        char32_t c = byte;
        // A zero from Windows1252 leaves c at the byte's own value. Outside 0x80 to 0x9F the byte
        // is the code point already, so 0xE9 is U+00E9 and comes out as C3 A9.
        if (byte >= 0x80 && byte <= 0x9F && Windows1252(byte)) c = Windows1252(byte);
        AppendUTF8(out, c);
    }
    return out;
}

// Owns an iconv conversion descriptor.
class Converter {
  public:
    // iconv_open reports failure as the value -1 and not as null, which is what ok() tests.
    // Callers must check ok() before they use get().
    explicit Converter(const char* from) : cd_(iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// Converts in rounds through a fixed buffer. iconv moves in, in_left, to and to_left itself, so
// after any stop they show how far it came, and the errno value decides how to go on.
std::string DecodeWithIconv(std::string_view bytes, const CharsetEntry& entry) {
    Converter converter(entry.iconv_name);
    if (!converter.ok()) return DecodeWindows1252(bytes); // gconv modules missing
    std::string out;
    char buffer[4096];
    // iconv's signature wants a pointer to non-const characters, though it only reads the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    auto flush = [&](char* end) { out.append(buffer, static_cast<std::size_t>(end - buffer)); };
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        std::size_t done = iconv(converter.get(), &in, &in_left, &to, &to_left);
        // What was converted before a stop is kept first, so that a U+FFFD added below lands in
        // its right place.
        flush(to);
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer is full but the input is sound: the next round goes on from the moved in with
        // an empty buffer.
        if (errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break; // an incomplete sequence at the end
        // A malformed sequence (EILSEQ): one code unit is skipped and the rest read on.
        std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(entry.unit), in_left);
        if (skip == 0) skip = in_left; // never loop in place
        in += skip;
        // Skipping one unit, not a whole multi-byte character, lets the byte after a bad lead byte
        // be read on its own. For UTF-16 the unit of 2 keeps the rest aligned; a wrong step of one
        // byte would garble all that follows.
        in_left -= skip;
    }
    // A stateful or combining decoder may still hold a character.
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    iconv(converter.get(), nullptr, nullptr, &to, &to_left);
    flush(to);
    return out;
}

// The charset a byte-order mark at the start names, with the mark's length.
std::string_view ByteOrderMark(std::string_view bytes, std::size_t* length = nullptr) {
    // Without a mark the name stays empty and the length 0. substr cuts at the end of the text, so
    // input shorter than a mark simply fails to match.
    std::string_view name;
    std::size_t size = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        name = "utf-8";
        size = 3;
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        name = "utf-16le";
        size = 2;
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        name = "utf-16be";
        size = 2;
    }
    if (length) *length = size;
    return name;
}

// One attribute of a tag, read as the prescan reads them: names lowered, values
// lowered with their quotes removed.
struct Attribute {
    std::string name;
    std::string value;
};

// Reads the next attribute of the tag whose attributes start at text[pos]; none at the
// tag's end ">" (pos then past it) or at the end of the text.
std::optional<Attribute> NextAttribute(std::string_view text, std::size_t& pos) {
    // A "/" counts as a separator here, so "<meta/charset=x>" is read like "<meta charset=x>" and
    // the "/" of "/>" is passed over.
    while (pos < text.size() && (IsBlank(text[pos]) || text[pos] == '/'))
        ++pos;
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '>') {
        ++pos;
        return std::nullopt;
    }
    Attribute attribute;
    // The first character is part of the name even when it is "=".
    do {
        // The body runs at least once, so each call that returns an attribute has moved pos. The
        // loops in MetaTagCharset and MetaCharset depend on this to end.
        attribute.name.push_back(text[pos++]);
    } while (pos < text.size() && text[pos] != '=' && text[pos] != '/' && text[pos] != '>' &&
             !IsBlank(text[pos]));
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    // Blanks may stand before the "=", so they are skipped before the test. With no "=", pos
    // already stands at the next attribute or the ">", and the attribute is returned with an empty
    // value.
    if (pos >= text.size() || text[pos] != '=') {
        attribute.name = Lower(attribute.name);
        return attribute;
    }
    ++pos;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        char quote = text[pos++];
        std::size_t end = text.find(quote, pos);
        // A quote that never closes swallows the rest of the text: the attribute is dropped and
        // the scan of the page ends with it.
        if (end == std::string_view::npos) {
            pos = text.size();
            return std::nullopt;
        }
        attribute.value = text.substr(pos, end - pos);
        pos = end + 1;
    } else {
        // A "/" belongs to an unquoted value, as in content=text/html. The ">" is left in place
        // for the next call, which ends the tag there.
        while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>')
            attribute.value.push_back(text[pos++]);
    }
    attribute.name = Lower(attribute.name);
    attribute.value = Lower(attribute.value);
    return attribute;
}

// The charset named in a Content-Type value ("text/html; charset=koi8-r"): the word
// after "charset", blanks and "=", unquoted.
std::string CharsetOfContent(std::string_view content) {
    // The search is for lower case, which holds because NextAttribute lowers values. In
    // "text/html; charset=koi8-r" the word is found at 11, the "=" at 18, and the result runs from
    // 19 to 25.
    for (std::size_t at = content.find("charset"); at != std::string_view::npos;
         at = content.find("charset", at + 1)) {
        std::size_t pos = at + 7;
        while (pos < content.size() && IsBlank(content[pos]))
            ++pos;
        // A "charset" without "=" after it does not end the search: in "charset charset=x" the
        // second one is used.
        if (pos >= content.size() || content[pos] != '=') continue;
        ++pos;
        while (pos < content.size() && IsBlank(content[pos]))
            ++pos;
        if (pos < content.size() && (content[pos] == '"' || content[pos] == '\'')) {
            char quote = content[pos++];
            std::size_t end = content.find(quote, pos);
            // An unclosed quote yields nothing, and no later "charset" is tried.
            if (end == std::string_view::npos) return {};
            return std::string(content.substr(pos, end - pos));
        }
        std::size_t end = pos;
        while (end < content.size() && !IsBlank(content[end]) && content[end] != ';')
            ++end;
        return std::string(content.substr(pos, end - pos));
    }
    return {};
}

// The charset a <meta> tag's attributes declare, or an empty view.
std::string_view MetaTagCharset(std::string_view text, std::size_t& pos) {
    // Attributes may come in any order, so all are gathered before the choice is made. A content
    // charset counts only when the same tag has http-equiv="content-type".
    bool pragma = false;
    std::string charset, content_charset;
    bool have_charset = false;
    while (auto attribute = NextAttribute(text, pos)) {
        if (attribute->name == "http-equiv") {
            if (attribute->value == "content-type") pragma = true;
        } else if (attribute->name == "charset" && !have_charset) {
            charset = attribute->value;
            // The flag is kept apart from the string because charset="" also counts as a
            // declaration. The first charset attribute wins, and even when its label is unknown
            // the content attribute is not consulted.
            have_charset = true;
        } else if (attribute->name == "content" && content_charset.empty()) {
            content_charset = CharsetOfContent(attribute->value);
        }
    }
    // It comes to point at a name in the charset table or a literal, never into the local strings,
    // so it may be returned.
    std::string_view found;
    if (have_charset)
        found = CanonicalCharset(charset);
    else if (pragma && !content_charset.empty())
        found = CanonicalCharset(content_charset);
    if (found == "utf-16le" || found == "utf-16be") found = "utf-8";
    return found;
}

} // namespace

// The caller must ensure pos < text.size(), as the first byte is read unchecked. For E2 82 AC, c
// goes from 0x2 to 0x82 to 0x20AC, six bits for each further byte.
std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& pos) {
    unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c;
    // Only the second byte needs a narrower range. After E0 and F0 the raised low end shuts out
    // overlong forms, after ED the lowered high end shuts out surrogates, and after F4 it stops at
    // U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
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
        // A stray continuation byte or a lead that cannot occur is used up alone.
        return std::nullopt;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= text.size()) return std::nullopt;
        unsigned char next = static_cast<unsigned char>(text[pos]);
        // The byte that does not fit is not consumed, so it can start the next sequence. ED A0 80
        // fails at A0, and then A0 and 80 fail as leads, which makes three malformed parts.
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
        ++pos;
    }
    return c;
}

std::string_view CanonicalCharset(std::string_view label) {
    while (!label.empty() && IsBlank(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && IsBlank(label.back()))
        label.remove_suffix(1);
    // Every label in the table is shorter than 40 characters, so the limit turns away no known
    // label and spares lowering and comparing long text.
    if (label.empty() || label.size() > 40) return {};
    std::string lower = Lower(label);
    for (const CharsetEntry& entry : kCharsets) {
        std::string_view labels = entry.labels;
        for (std::size_t at = 0; at < labels.size();) {
            std::size_t end = labels.find(' ', at);
            if (end == std::string_view::npos) end = labels.size();
            // Whole labels are compared, so "iso-8859-1" does not match the start of
            // "iso-8859-15".
            if (labels.substr(at, end - at) == lower) return entry.name;
            at = end + 1;
        }
    }
    return {};
}

std::string DecodeToUTF8(std::string_view bytes, std::string_view charset) {
    std::size_t mark = 0;
    std::string_view marked = ByteOrderMark(bytes, &mark);
    // The mark is removed only when it fits the charset. For "utf-16le" with FE FF at the start,
    // the text is read as "utf-16be"; for "koi8-r" with a UTF-8 mark, the three bytes stay and are
    // decoded as KOI8-R.
    if (!marked.empty() && (marked == charset || (charset.substr(0, 6) == "utf-16" &&
                                                  marked.substr(0, 6) == "utf-16"))) {
        // A UTF-16 mark says which byte order the text has.
        charset = marked;
        bytes.remove_prefix(mark);
    }
    if (charset == "utf-8") return CleanUTF8(bytes);
    const CharsetEntry* entry = FindCharset(charset);
    // Windows-1252 has a table row but does not go through iconv, so that its undefined bytes
    // become C1 controls and not U+FFFD.
    if (!entry || charset == "windows-1252") return DecodeWindows1252(bytes);
    return DecodeWithIconv(bytes, *entry);
}

std::string_view MetaCharset(std::string_view html) {
    std::string_view text = html.substr(0, 4096);
    std::size_t pos = 0;
    // The text is lowered and the argument is not, so the argument must be in lower case. The
    // subtraction cannot wrap, since it is called only while pos < text.size().
    auto starts = [&](std::string_view what) {
        if (text.size() - pos < what.size()) return false;
        for (std::size_t i = 0; i < what.size(); ++i)
            if (AsciiLower(text[pos + i]) != what[i]) return false;
        return true;
    };
    // The order of the branches matters: "<!--" would also match "<!", and "<meta" would also
    // match the general tag branch. Each branch moves pos forward.
    while (pos < text.size()) {
        if (text[pos] != '<') {
            ++pos;
        } else if (starts("<!--")) {
            // Searching from pos + 2 lets the opening dashes serve as the closing ones, so "<!-->"
            // is a complete comment.
            std::size_t end = text.find("-->", pos + 2);
            pos = end == std::string_view::npos ? text.size() : end + 3;
        } else if (starts("<meta") && pos + 5 < text.size() &&
                   (IsBlank(text[pos + 5]) || text[pos + 5] == '/')) {
            pos += 5;
            std::string_view found = MetaTagCharset(text, pos);
            // A <meta> that names no known charset does not stop the scan: pos is already past its
            // attributes, and a later one may still decide.
            if (!found.empty()) return found;
        } else if (pos + 1 < text.size() &&
                   (AsciiIsAlpha(text[pos + 1]) || (text[pos + 1] == '/' && pos + 2 < text.size() &&
                                                    AsciiIsAlpha(text[pos + 2])))) {
            // Another tag: its attributes are read past, so a quoted "<meta" is no tag.
            while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>')
                ++pos;
            // The empty body is intended: the calls are made for their effect on pos, which ends
            // past the tag's ">" or at the end of the text.
            while (NextAttribute(text, pos)) {
            }
        } else if (starts("<!") || starts("</") || starts("<?")) {
            // Here are left a doctype, a processing instruction or a "</" with no letter after it,
            // which have no attributes to read and end at the first ">".
            std::size_t end = text.find('>', pos);
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            // A lone "<", as in "a < b", is plain text.
            ++pos;
        }
    }
    return {};
}

SniffedCharset SniffCharset(std::string_view bytes, std::string_view type_label, bool html) {
    std::string_view marked = ByteOrderMark(bytes);
    if (!marked.empty()) return {marked, CharsetSource::kByteOrderMark};
    // An unknown label gives an empty view, the same as no label, and the next source is asked.
    std::string_view typed = CanonicalCharset(type_label);
    if (!typed.empty()) return {typed, CharsetSource::kType};
    if (html) {
        std::string_view declared = MetaCharset(bytes);
        if (!declared.empty()) return {declared, CharsetSource::kMeta};
    }
    bool beyond_ascii = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto c = DecodeUTF8(bytes, pos);
        // One malformed part settles it for the whole page: in "caf", E9 and a blank, E9 calls for
        // a continuation byte and the blank is none.
        if (!c) return {"windows-1252", CharsetSource::kDefault};
        if (*c >= 0x80) beyond_ascii = true;
    }
    if (beyond_ascii) return {"utf-8", CharsetSource::kUTF8Check};
    return {"windows-1252", CharsetSource::kDefault};
}

std::string EncodeFromUTF8(std::string_view utf8, std::string_view charset) {
    const CharsetEntry* entry = FindCharset(charset);
    // Cleaning comes first so that, in the loop below, iconv stops on a character only because the
    // target charset lacks it.
    std::string text = CleanUTF8(utf8);
    if (!entry || charset == "utf-8" || entry->unit != 1) return text;
    // From UTF-8: iconv takes the text a character at a time only where it fails.
    iconv_t cd = iconv_open(entry->iconv_name, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    out.reserve(text.size());
    char buffer[4096];
    // The pointer goes into text, so text must not change while the loop runs.
    char* in = text.data();
    std::size_t in_left = text.size();
    auto flush = [&](char* end) { out.append(buffer, static_cast<std::size_t>(end - buffer)); };
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
        flush(to);
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A character the charset lacks (or, never in cleaned text, a broken one).
        std::string_view rest(in, in_left);
        std::size_t pos = 0;
        // After the failure, in stands at the start of the refused character, so decoding there
        // gives both its code point and its length. U+20AC in ISO-8859-2 becomes "&#8364;" and in
        // moves on by three bytes.
        auto c = DecodeUTF8(rest, pos);
        out += "&#" + std::to_string(static_cast<unsigned long>(c ? *c : 0xFFFD)) + ";";
        if (pos == 0) pos = 1;
        in += pos;
        in_left -= pos;
    }
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &to_left); // a stateful charset returns to ASCII
    flush(to);
    // The descriptor is closed by hand here; the returns above come before a successful
    // iconv_open.
    iconv_close(cd);
    return out;
}

std::string_view FormCharset(std::string_view accept_charset, std::string_view page_charset) {
    for (std::size_t at = 0; at < accept_charset.size();) {
        std::size_t end = accept_charset.find_first_of(" \t\n\r\f,", at);
        if (end == std::string_view::npos) end = accept_charset.size();
        // Neighbouring separators give empty pieces, for which CanonicalCharset returns an empty
        // view. In "foo, sjis" the pieces are "foo", an empty one and "sjis", and the result is
        // "shift_jis".
        std::string_view found = CanonicalCharset(accept_charset.substr(at, end - at));
        if (!found.empty()) return found;
        at = end + 1;
    }
    // The page's charset is looked up too, so a label serves as well as a canonical name, and an
    // unknown or empty one leads to UTF-8.
    std::string_view page = CanonicalCharset(page_charset);
    return page.empty() ? std::string_view("utf-8") : page;
}
