// Simple case folding of Unicode characters for caseless search: Latin (ASCII,
// ISO 8859-1, Latin Extended-A and Additional), Greek, Cyrillic, Armenian and the
// fullwidth Latin letters. One character folds to one character (no "ß" to "ss").
#pragma once

#include <string>
#include <string_view>

// The folded (lower-case) form of c; c itself when it has no other case.
char32_t FoldCase(char32_t c);

// The UTF-8 text with every character folded (malformed bytes become U+FFFD).
std::string FoldUTF8(std::string_view text);
