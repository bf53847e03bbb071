// The URL model: parsing, resolving against a base, printing and percent-escaping.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using OptString = std::optional<std::string>;

struct URLParts {
    OptString protocol; // scheme as written, without ":"; none: relative
    OptString hostname; // may be empty
    int port = 0;       // 0: none given
    OptString filename; // path with any query; set by ParseURL/MakeURLParts/DupURLParts
    OptString anchor;   // fragment without "#"
    OptString method;   // "GET" or "POST" for a form submission
    std::vector<OptString> attribute_names;
    std::vector<OptString> attribute_values;
    int attribute_count = 0;
    OptString content_type; // POST body type; none: application/x-www-form-urlencoded
    OptString auth_type;
    OptString username;
    OptString password;
};
using URLPtr = std::unique_ptr<URLParts>;

URLPtr CreateURLParts();
URLPtr ParseURL(std::string_view text);
bool IsAbsoluteURL(const URLParts& url);
URLPtr MakeURLParts(const URLParts& url, const URLParts& base);
std::string MakeURL(const URLParts& url, bool with_anchor);
std::string EscapeURL(std::string_view text, bool form);
std::string UnescapeURL(std::string_view text);
URLPtr DupURLParts(const URLParts& url);
URLParts& CopyURLAttributes(URLParts& dst, const URLParts& src);
inline void DestroyURLParts(URLPtr url) {
    url.reset();
}
