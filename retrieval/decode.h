// Decoding of a page's bytes in its charset into UTF-8 (glibc iconv in-process), and
// the choice of that charset from the reply's type, the page's <meta> and its bytes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The name of the charset a label stands for as browsers read labels ("latin1",
// "us-ascii" and "iso-8859-1" name "windows-1252", "sjis" and "x-sjis" name
// "shift_jis", "gb2312" names "gbk", ...), or an empty view for labels no decoder
// takes. Case and surrounding blanks do not matter.
std::string_view CanonicalCharset(std::string_view label);

// The bytes, in the charset named by CanonicalCharset, as UTF-8. A byte-order mark
// of UTF-8 or UTF-16 at the start is dropped. Every malformed sequence becomes one
// U+FFFD and decoding goes on after it; an incomplete sequence at the end becomes
// U+FFFD. A charset this decoder does not know is read as Windows-1252.
std::string DecodeToUTF8(std::string_view bytes, std::string_view charset);

// Decodes one UTF-8 sequence at text[pos] (RFC 3629); none for a malformed one
// (overlong forms, surrogates and values above U+10FFFF included). pos moves past
// the whole sequence, or past the longest start of a malformed one, so that each
// malformed part stands for one character.
std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& pos);

// What decided a page's charset.
enum class CharsetSource { kByteOrderMark, kType, kMeta, kUTF8Check, kDefault };

struct SniffedCharset {
    std::string_view charset; // a CanonicalCharset name
    CharsetSource source;
};

// The charset of a page: a byte-order mark, else the label of the reply's type
// (empty for none), else (for HTML) a <meta charset> or http-equiv Content-Type
// declaration in the first 4096 bytes, else "utf-8" for well-formed UTF-8 with a
// character beyond ASCII, else "windows-1252". Labels no decoder takes are passed over.
SniffedCharset SniffCharset(std::string_view bytes, std::string_view type_label, bool html);

// The charset a <meta> declaration in the first 4096 bytes of the page names, read as
// browsers prescan a page (comments and other tags' attributes are skipped), or an
// empty view. A declared UTF-16 means UTF-8: the bytes read as ASCII got it this far.
std::string_view MetaCharset(std::string_view html);

// The UTF-8 text in the charset named by CanonicalCharset, as a form sends it: every
// character the charset lacks becomes a decimal reference "&#N;", as browsers write
// it; malformed UTF-8 is U+FFFD first. UTF-16 and charsets this decoder does not know
// send UTF-8, the text as it is.
std::string EncodeFromUTF8(std::string_view utf8, std::string_view charset);

// The charset a form is sent in: the first label of its accept-charset list (blanks or
// commas between labels) that names a charset, else the page's charset, else UTF-8.
std::string_view FormCharset(std::string_view accept_charset, std::string_view page_charset);
