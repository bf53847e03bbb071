// Turns pages in their charsets into UTF-8, the text of the browser; and UTF-8 and
// Windows-1252 text into ISO 8859-1 for the helpers that need that set.
#pragma once
#include <string>
#include <string_view>

enum class Charset { kUnknown, kLatin1, kUTF8, kWindows1252 };

// The charset a name stands for ("UTF-8", "latin1", "us-ascii", "cp1252", ...);
// kUnknown for names this converter does not know.
Charset CharsetByName(std::string_view name);

// The charset a page declares in a <meta> tag within its first 4096 bytes, or kUnknown.
Charset DeclaredCharset(std::string_view html);

// Whether the bytes are well-formed UTF-8 with at least one character beyond ASCII.
bool LooksLikeUTF8(std::string_view text);

// The text in ISO 8859-1. Latin-1 and unknown input is returned unchanged, byte
// for byte, and so is ASCII in any input. With html, a character ISO 8859-1 lacks
// becomes a decimal character reference ("&#8217;"); without, its ASCII form
// (AsciiForm). C1 controls and malformed bytes become "?".
std::string ToLatin1(std::string_view text, Charset from, bool html);

// The page in UTF-8, as talvira-utf8 prints it and the browser reads it. named is
// the charset the reply's type gave, or null. The charset is chosen by SniffCharset
// (decode.h): a byte-order mark, the named one, a <meta> declaration, whether the
// bytes are UTF-8, else Windows-1252; every charset DecodeToUTF8 takes is decoded,
// malformed sequences becoming U+FFFD. With plain the text becomes "<plaintext>"
// and the text up to its first 0 character. An HTML page never comes out empty:
// an empty one is "\n", as the browser takes an empty output for a failed
// conversion. charset, when given, receives the name of the charset chosen.
std::string ConvertPage(std::string_view text, bool plain, const char* named,
                        std::string* charset = nullptr);
