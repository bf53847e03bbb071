// UTF-8, the text of the browser from the page converter to the screen: reading and
// writing characters, and the ISO 8859-1 forms of UTF-8 text for the outputs that
// have only that set (core fonts, PostScript fonts, the STRING selection target).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF give U+FFFD.
void AppendUTF8(std::string& out, char32_t c);

// Reads the character at s[pos] and moves pos past it. Malformed UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate) reads as one U+FFFD per
// byte, so text after it is never lost. pos must be below s.size().
char32_t NextUTF8(std::string_view s, std::size_t& pos);

// The number of bytes of the character that starts at s[pos] (1 for a malformed one),
// as NextUTF8 reads it.
inline std::size_t UTF8Length(std::string_view s, std::size_t pos) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
    std::size_t end = pos;
    NextUTF8(s, end);
    return end - pos;
}

// The start of the character that holds byte pos (pos itself when it starts one).
std::size_t UTF8Start(std::string_view s, std::size_t pos);

// Whether the bytes are well-formed UTF-8.
bool IsUTF8(std::string_view s);

// The text with its well-formed UTF-8 kept and every byte that is not part of one
// read as Windows-1252: what a text field holds when ISO 8859-1 keys were typed
// into UTF-8 text.
std::string RepairUTF8(std::string_view s);

// Windows-1252 text (as browsers read ISO 8859-1) in UTF-8; the five bytes that set
// leaves undefined stand for the C1 controls of their value.
std::string Windows1252ToUTF8(std::string_view s);

// Whether c is a combining mark that belongs to the character before it (it never
// starts a line, a selection or a search match of its own).
bool IsCombining(char32_t c);

// Whether a line may break before and after c as between words: the ideographs,
// kana and hangul of Chinese, Japanese and Korean, and their wide punctuation.
bool IsWideBreak(char32_t c);

// How the characters ISO 8859-1 lacks are written by UTF8ToLatin1.
enum class Latin1Fallback {
    kAsciiForm, // their readable ASCII form (AsciiForm)
    kQuestion,  // "?"
};

// The UTF-8 text in ISO 8859-1: ASCII as it stands, the characters U+00A0 to U+00FF as
// their byte, the rest per fallback (combining marks with "?" vanish: the letter
// before them stands for them).
std::string UTF8ToLatin1(std::string_view text, Latin1Fallback fallback);
