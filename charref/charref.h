// Character references and character forms: the one table of named references, numeric
// references, and what stands for a Unicode character in ISO 8859-1 or ASCII text (no X).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One named reference: its name without "&" and ";", its code point, and whether it
// is also recognised without the ";" (the ISO 8859-1 names and the four of markup,
// as older pages write them).
struct NamedReference {
    const char* name;
    char32_t code;
    bool legacy;
};

// Every named reference, sorted by name (byte order).
extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;

// The code point of a name written with its ";" (case matters), or none.
std::optional<char32_t> NamedCharacter(std::string_view name);

// A reference read from text: the character and how many bytes it took.
struct CharacterReference {
    char32_t code;
    std::size_t length;
};

// Reads the reference whose "&" comes just before text. Decimal ("#8212") and
// hexadecimal ("#x2014") references take every digit and an optional ";"; their value
// 0 is no reference, values above U+10FFFF and surrogates give U+FFFD, and 128 to 159
// name the Windows-1252 characters of those bytes. A name followed by ";" must be in
// the table; without the ";" the longest legacy name that starts the text counts. In
// an attribute a legacy name without ";" followed by "=" or a letter or digit is no
// reference ("?a=1&copy=2" stays). length counts the bytes after the "&".
std::optional<CharacterReference> ReadCharacterReference(std::string_view text, bool in_attribute);

// The character of a Windows-1252 byte from 0x80 to 0x9F, or 0 for the five it leaves
// undefined.
char32_t Windows1252(unsigned char byte);

// A readable ASCII form of a character: printable ASCII, tab, line feed, carriage
// return and form feed as themselves; for others "--" (em dash), "-" (other dashes
// and the minus), straight quotes for curly ones, "..." (ellipsis), "EUR", "(TM)",
// "(C)", "->", "<=", "*" (bullet), letters without their accents, a blank for wide
// blanks, nothing for zero-width marks, joiners and combining accents; "?" when no
// form fits (controls included). Never longer than 4 bytes.
std::string_view AsciiForm(char32_t c);

// What stands for c in ISO 8859-1 text: the character itself when ISO 8859-1 has it
// as a graphic character (or it is tab, line feed, carriage return or form feed),
// as one byte kept in scratch; else AsciiForm (C1 controls included).
std::string_view Latin1Form(char32_t c, char& scratch);

// Appends Latin1Form (c) to out.
void AppendLatin1(std::string& out, char32_t c);

// Makes UTF-8 text written by a text dump safe for a terminal: removes every control
// character but tab, line feed and form feed (carriage returns, escapes, bells, DEL
// and the C1 controls U+0080 to U+009F), writes a no-break space as a blank, drops
// soft hyphens, makes each malformed byte U+FFFD, and ends non-empty text with a
// line feed.
void MakeTerminalSafe(std::string& text);
