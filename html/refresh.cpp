// Finding and reading a page's refresh request.
#include "html/refresh.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "html/HTMLparse.h"

namespace {

// Turns the text of a page into an optional delay and URL. FindPageRefresh gives up early on text
// without the word, then parses the page into marks and hands the content of each matching meta
// mark to ParseRefreshContent until one yields a result. That parser eats its view from the front:
// delay, separator, then URL. The strings ParseMarkTag returns and the mark list are held by
// owners that free them on every return path.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void SkipSpace(std::string_view& s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
}

// Whether text holds word, ignoring case: a cheap test before a page is tokenized.
bool Mentions(const char* text, const char* word) {
    const std::size_t n = std::strlen(word);
    for (const char* p = text; *p != '\0'; ++p) {
        // Only the text is lowered, so word must be given in lower case.
        if (Lower(*p) != word[0]) continue;
        std::size_t i = 1;
        while (i < n && p[i] != '\0' && Lower(p[i]) == word[i])
            ++i;
        if (i == n) return true;
    }
    return false;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

struct ListDeleter {
    void operator()(MarkUp* list) const { FreeObjList(list); }
};

} // namespace

std::optional<PageRefresh> ParseRefreshContent(std::string_view s) {
    SkipSpace(s);
    // A leading point is enough: ".5" reads no digits below and gives a delay of 0.
    if (s.empty() || (!IsDigit(s.front()) && s.front() != '.')) return std::nullopt;
    PageRefresh refresh;
    unsigned long seconds = 0;
    while (!s.empty() && IsDigit(s.front())) {
        seconds = seconds * 10 + static_cast<unsigned>(s.front() - '0');
        // Cutting after each digit keeps the product small however long the number is: "999999"
        // reaches 99999, is cut to 86400, then 864009 is cut again.
        if (seconds > kMaxRefreshSeconds) seconds = kMaxRefreshSeconds;
        s.remove_prefix(1);
    }
    refresh.seconds = static_cast<unsigned>(seconds);
    while (!s.empty() && (IsDigit(s.front()) || s.front() == '.'))
        s.remove_prefix(1);
    if (!s.empty() && !IsSpace(s.front()) && s.front() != ';' && s.front() != ',')
        return std::nullopt; // "5x": no delay
    SkipSpace(s);
    if (!s.empty() && (s.front() == ';' || s.front() == ',')) s.remove_prefix(1);
    SkipSpace(s);
    // The prefix is dropped only when "=" follows, tried on a copy, so a plain address such as
    // "urls.html" stays whole.
    if (s.size() >= 3 && Lower(s[0]) == 'u' && Lower(s[1]) == 'r' && Lower(s[2]) == 'l') {
        std::string_view rest = s.substr(3);
        SkipSpace(rest);
        if (!rest.empty() && rest.front() == '=') {
            rest.remove_prefix(1);
            SkipSpace(rest);
            s = rest;
        }
    }
    if (!s.empty() && (s.front() == '"' || s.front() == '\'')) {
        char quote = s.front();
        s.remove_prefix(1);
        std::size_t end = s.find(quote);
        // Without a closing quote the rest of the value is taken.
        if (end != std::string_view::npos) s = s.substr(0, end);
    }
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    if (!s.empty()) refresh.url = std::string(s);
    return refresh;
}

std::optional<PageRefresh> FindPageRefresh(const char* html) {
    if (html == nullptr || !Mentions(html, "refresh")) return std::nullopt;
    std::unique_ptr<MarkUp, ListDeleter> list(HTMLParse(nullptr, html));
    for (const MarkUp* m = list.get(); m != nullptr; m = m->next) {
        if (m->is_end || m->tag == nullptr || !caseless_equal(m->tag, "meta")) continue;
        Owned equiv(ParseMarkTag(m->tag, "meta", "http-equiv"));
        if (!equiv) continue;
        std::string_view name(equiv.get());
        SkipSpace(name);
        while (!name.empty() && IsSpace(name.back()))
            name.remove_suffix(1);
        if (name.size() != 7 || !caseless_equal(name, "refresh")) continue;
        Owned content(ParseMarkTag(m->tag, "meta", "content"));
        if (!content) continue;
        // Content that gives no delay does not end the search; a later mark may still supply one.
        if (auto refresh = ParseRefreshContent(content.get())) return refresh;
    }
    return std::nullopt;
}
