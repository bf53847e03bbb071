// The refresh a page asks for with <meta http-equiv="refresh" content="N; url=...">; no X needed.
#pragma once
#include <optional>
#include <string>
#include <string_view>

struct PageRefresh {
    unsigned seconds = 0;           // at most kMaxRefreshSeconds
    std::optional<std::string> url; // as written (may be relative); none: the page itself
};

// Longer delays are cut to this (a day), which keeps the delay in milliseconds in range.
inline constexpr unsigned kMaxRefreshSeconds = 86400;

// Reads a content value: a delay in whole seconds (a fraction after it is ignored), then
// optionally ";" or ",", and a URL that may be written "url=..." and may be quoted. None
// when the value does not start with a delay.
std::optional<PageRefresh> ParseRefreshContent(std::string_view content);

// The first refresh that a META mark of the page asks for, with its attributes in any
// case and order; none when there is none.
std::optional<PageRefresh> FindPageRefresh(const char* html);
