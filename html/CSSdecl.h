// Reader of CSS declaration lists, as found in a style attribute (no X).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One declaration: the property name in lower case and its value with
// comments removed, white space trimmed and a trailing "!important" dropped.
struct CSSDeclaration {
    std::string property;
    std::string value;
    bool important = false;
};

// Splits "a: b; c: d" into declarations. Comments, quoted strings (which may
// hold ";" and ":"), escapes and blocks in brackets are honoured; a
// declaration without a name or a colon is skipped, as CSS error recovery does.
std::vector<CSSDeclaration> ParseCSSDeclarations(std::string_view text);

// The value that wins for property (lower case): the last declaration of it,
// the last "!important" one when there is one; empty when none.
std::string CSSValue(const std::vector<CSSDeclaration>& list, std::string_view property);

// True when the style text makes the element invisible ("display: none").
bool CSSDisplayNone(std::string_view style);

// Text alignment asked by the style text: 'c' centre, 'r' right, 'l' left,
// 0 when it says nothing.
char CSSTextAlign(std::string_view style);
