// Fuzzes the Set-Cookie parser, the cookie date reader and the public suffix
// list reader, and stores what parses in a jar: every persistent cookie the jar
// keeps must come back from its own file text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "retrieval/cookies.h"

// Runs the parsers on the raw input, then feeds it line by line to a fresh jar and checks what the
// jar gives back. The bare calls test only for crashes, so their results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string input(reinterpret_cast<const char*>(bytes), size);
    ParseCookieDate(input);

    PublicSuffixList suffixes;
    suffixes.Load(input);
    suffixes.IsPublicSuffix(input);
    suffixes.Site(input);

    // Built on the first input and reused, so the jar's rules stay fixed and don't depend on the
    // fuzzed list above.
    static const PublicSuffixList rules = [] {
        PublicSuffixList l;
        l.Load("com\nco.uk\n*.ck\n!www.ck\n");
        return l;
    }();
    CookieJar jar(rules);
    static const char* const kTargets[] = {"http://www.example.com/a/b", "https://example.com/",
                                           "http://127.0.0.1/x", "https://x.www.ck/"};
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty input still gives one empty line, and "a\n" gives "a" and "". At most 64 lines are
    // taken, which bounds the work per input.
    while (start <= input.size() && lines.size() < 64) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::int64_t now = 1735689600;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParseSetCookie(lines[i]);
        URLPtr url = ParseURL(kTargets[i % 4]);
        jar.Set(*CookieTargetOf(*url), lines[i], now);
    }
    for (const char* target : kTargets) {
        URLPtr url = ParseURL(target);
        std::string header = jar.CookieHeader(*CookieTargetOf(*url), false, now);
        // A line end here would let a stored cookie start a header line of its own.
        if (header.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    std::vector<Cookie> kept = jar.List(now);
    std::size_t persistent = 0;
    for (const Cookie& c : kept)
        persistent += c.persistent && c.expiry > now;
    std::size_t bad = 0;
    std::vector<Cookie> back = ParseCookieFile(FormatCookieFile(kept), now, &bad);
    // Session cookies are not expected back, nor is a cookie whose expiry equals now.
    if (bad != 0 || back.size() != persistent) std::abort();
    return 0;
}
