// Fuzzes the cookie file reader: the text as a cookies.txt file, read directly
// and by a jar from disk. What it keeps must survive being written and read again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "retrieval/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string input(reinterpret_cast<const char*>(bytes), size);
    const std::int64_t now = 1735689600;
    std::size_t bad = 0;
    std::vector<Cookie> cookies = ParseCookieFile(input, now, &bad);
    std::size_t persistent = 0;
    for (const Cookie& c : cookies)
        persistent += c.persistent;
    std::size_t bad_again = 0;
    std::vector<Cookie> again = ParseCookieFile(FormatCookieFile(cookies), now, &bad_again);
    if (bad_again != 0 || again.size() != persistent) std::abort();

    static const std::string path = "/tmp/talvira-fuzz-cookies-" + std::to_string(getpid());
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), out);
        std::fclose(out);
        PublicSuffixList none;
        CookieJar jar(none);
        jar.SetFile(path);
        URLPtr url = ParseURL("http://example.com/");
        jar.CookieHeader(*CookieTargetOf(*url), false, now);
        jar.Set(*CookieTargetOf(*url), "n=v; Max-Age=60", std::time(nullptr));
        jar.List(now);
        std::remove(path.c_str());
    }
    return 0;
}
