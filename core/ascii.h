// Locale-free ASCII helpers for every parser: character classes, case folding and
// case-insensitive comparison. Names in marks, headers, types and charsets compare
// and classify the same under every locale; bytes 128..255 belong to no class.
#pragma once

#include <string>
#include <string_view>

inline bool AsciiIsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool AsciiIsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool AsciiIsAlpha(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool AsciiIsAlnum(unsigned char c) {
    return AsciiIsAlpha(c) || AsciiIsDigit(c);
}
inline bool AsciiIsXDigit(unsigned char c) {
    return AsciiIsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// A printing character, the space included.
inline bool AsciiIsPrint(unsigned char c) {
    return c >= 0x20 && c < 0x7f;
}

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}
