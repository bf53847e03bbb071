// Reader of CSS declaration lists: the style attribute's "property: value" pairs.
#include "html/CSSdecl.h"

namespace {

// Plain comparisons, so neither the locale nor a negative char matters, as they would for
// std::isspace.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes only A to Z; the bytes of UTF-8 text pass unaltered.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// For an all-blank string b runs up to e, the second loop does nothing and the result is empty.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b]))
        ++b;
    while (e > b && IsSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Reads one declaration's raw text up to a ";" at the top level (outside
// strings, comments and brackets), dropping comments. Returns where reading
// goes on.
std::size_t ReadDeclaration(std::string_view text, std::size_t i, std::string* out) {
    int depth = 0; // (), [] and {} nesting; a ";" inside does not end the declaration
    while (i < text.size()) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t close = text.find("*/", i + 2);
            // A comment that is never closed swallows the rest of the text.
            i = close == std::string_view::npos ? text.size() : close + 2;
            *out += ' ';
            continue;
        }
        // Both characters are copied together, so an escaped ";", quote or bracket gets no special
        // meaning.
        if (c == '\\' && i + 1 < text.size()) {
            *out += c;
            *out += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            *out += c;
            ++i;
            // A newline also ends the string, so a missing quote cannot swallow the lines after
            // it.
            while (i < text.size() && text[i] != c && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < text.size()) *out += text[i++];
                *out += text[i++];
            }
            if (i < text.size() && text[i] == c) *out += text[i++];
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        // A stray closer leaves depth at 0; a negative depth would keep the next ";" from ending
        // the declaration.
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        if (c == ';' && depth == 0) return i + 1;
        *out += c;
        ++i;
    }
    return i;
}

} // namespace

// "Color: Red; x; top: 1px ! Important" gives color with "Red" and top with "1px", marked
// important; "x" has no colon and is dropped.
std::vector<CSSDeclaration> ParseCSSDeclarations(std::string_view text) {
    std::vector<CSSDeclaration> list;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string raw;
        i = ReadDeclaration(text, i, &raw);
        // The first colon splits, so "background: url(a:b)" keeps the second one in its value.
        std::size_t colon = raw.find(':');
        if (colon == std::string::npos) continue;
        std::string name = Trim(raw.substr(0, colon));
        if (name.empty()) continue;
        bool valid_name = true;
        for (char& c : name) {
            c = Lower(c);
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                valid_name = false;
        }
        if (!valid_name) continue;
        CSSDeclaration d;
        d.property = std::move(name);
        d.value = Trim(raw.substr(colon + 1));
        // "!important", with any white space between "!" and the word.
        std::size_t bang = d.value.rfind('!');
        // The last "!" counts; if another word follows it, the value stays whole.
        if (bang != std::string::npos) {
            std::string word = Trim(d.value.substr(bang + 1));
            if (EqualsIgnoringCase(word, "important")) {
                d.important = true;
                d.value = Trim(d.value.substr(0, bang));
            }
        }
        list.push_back(std::move(d));
    }
    return list;
}

std::string CSSValue(const std::vector<CSSDeclaration>& list, std::string_view property) {
    const CSSDeclaration* found = nullptr;
    for (const CSSDeclaration& d : list) {
        if (d.property != property) continue;
        // With "red !important" and then "blue", blue fails the tests and red stays; without the
        // mark the later one wins.
        if (found == nullptr || d.important || !found->important) found = &d;
    }
    return found != nullptr ? found->value : std::string();
}

// Without a display declaration the value is empty, which does not match.
bool CSSDisplayNone(std::string_view style) {
    return EqualsIgnoringCase(CSSValue(ParseCSSDeclarations(style), "display"), "none");
}

char CSSTextAlign(std::string_view style) {
    std::string v = CSSValue(ParseCSSDeclarations(style), "text-align");
    if (EqualsIgnoringCase(v, "center") || EqualsIgnoringCase(v, "-webkit-center")) return 'c';
    // "end" counts as right and "start" as left, whatever the direction of the text.
    if (EqualsIgnoringCase(v, "right") || EqualsIgnoringCase(v, "end")) return 'r';
    if (EqualsIgnoringCase(v, "left") || EqualsIgnoringCase(v, "start") ||
        EqualsIgnoringCase(v, "justify"))
        return 'l';
    return 0;
}
