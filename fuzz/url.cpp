// Fuzz target for URL parsing, resolving, printing and percent-escaping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "retrieval/url.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Properties every record made by the resolver must have.
void CheckResolved(const URLParts& url) {
    Check(url.protocol.has_value());
    Check(url.filename.has_value());
    Check(url.attribute_names.size() == url.attribute_values.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    URLPtr url = ParseURL(text);
    Check(url && url->filename.has_value());
    std::string printed = MakeURL(*url, true);
    MakeURL(*url, false);

    static const URLPtr base = ParseURL("http://user:pw@h:8080/a/b/c.html?q=1#top");
    URLPtr resolved = MakeURLParts(*url, *base);
    CheckResolved(*resolved);
    MakeURL(*resolved, true);

    URLPtr self = MakeURLParts(*url, *url);
    CheckResolved(*self);
    MakeURL(*self, false);

    // Printed text parses again; it need not give the same record (a host
    // part may hold "@", a printed "url:" scheme is skipped).
    URLPtr again = ParseURL(printed);
    Check(again->filename.has_value());

    for (bool form : {false, true}) {
        std::string escaped = EscapeURL(text, form);
        Check(escaped.size() <= size * 3);
        for (char c : escaped)
            Check(c != ' ' && static_cast<unsigned char>(c) < 128);
        std::string decoded = UnescapeURL(escaped);
        if (!form) {
            // Without the form rules decoding undoes the escaping up to the first zero byte.
            Check(decoded == text.substr(0, text.find('\0')));
        }
    }
    std::string unescaped = UnescapeURL(text);
    Check(unescaped.size() <= size);

    DestroyURLParts(std::move(url));
    return 0;
}
