// Start-up filling of the message catalogue from the built-in table or a language file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/stringdb.h"
#include "core/util.h"

namespace {

// Lines are read in pieces of at most this many bytes, terminator included.
constexpr int kLineBuffer = 5120;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Splits "key:text" the way "%[^:]:%[^\n]" would: the key is everything up to
// the first colon, the text everything after it up to a newline. Both must be
// non-empty.
bool SplitLine(std::string_view line, std::string& key, std::string& text) {
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view rest = line.substr(colon + 1);
    rest = rest.substr(0, rest.find('\n'));
    if (rest.empty()) return false;
    key.assign(line.substr(0, colon));
    text.assign(rest);
    return true;
}

} // namespace

void AddLanguage(const char* filename) {
    if (!filename) {
        AddListToStringDB(BuiltinStringDB());
        return;
    }
    std::optional<std::string> path = FixFilename(filename);
    if (!path) return;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path->c_str(), "r"));
    if (!file) return;

    char buffer[kLineBuffer];
    std::string key, text;
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        // Like the scanf format, the piece ends at its first NUL byte.
        if (SplitLine(std::string_view(buffer, std::strlen(buffer)), key, text))
            AddToStringDB(key.c_str(), text.c_str());
    }
}
