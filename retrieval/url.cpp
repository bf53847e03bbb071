// The URL model: parsing, resolving against a base, printing and percent-escaping.
#include "retrieval/url.h"

#include <climits>
#include <cstring>
#include <strings.h>
#include "core/ascii.h"

namespace {

// Splits URL text into optional parts, completes a relative URL from a base and joins parts back
// into text. ParseURL removes all whitespace and then peels parts off from the left; a part that
// was not written stays unset. MakeURLParts depends on that difference, since an unset protocol or
// host may be taken from the base. MakeURL prints the outcome, while EscapeURL and UnescapeURL
// work on plain bytes and know nothing of the parts.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsSchemeChar(unsigned char c) {
    return IsAlnum(c) || c == '-' || c == '+' || c == '.';
}

bool StartsWithUrn(const OptString& protocol) {
    return protocol && protocol->compare(0, 3, "urn") == 0;
}

// The decimal number at the start of text; 0 when there is none or it does
// not fit into an int.
int LeadingPort(std::string_view text) {
    // The limit is tested after each digit, so a long run of digits stops early: "8080/x" gives
    // 8080 and "99999999999" gives 0.
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

URLPtr CreateURLParts() {
    return std::make_unique<URLParts>();
}

// A text such as "//host/x" names a host but no protocol, so it still counts as relative.
bool IsAbsoluteURL(const URLParts& url) {
    return url.protocol.has_value();
}

URLPtr ParseURL(std::string_view text) {
    URLPtr url = CreateURLParts();
    std::string copy;
    copy.reserve(text.size());
    for (char c : text)
        if (!IsSpace(c)) copy.push_back(c);
    // s and the views cut from it point into copy, which ends with this function, so each part is
    // stored as a string of its own.
    std::string_view s = copy;

    // The rest of a urn is kept whole, without looking for a host or an anchor.
    if (StartsWithNoCase(s, "urn:")) {
        url->protocol = "urn";
        url->filename = std::string(s.substr(4));
        return url;
    }
    if (StartsWithNoCase(s, "url:")) s.remove_prefix(4);

    // The run ends at the first character a scheme cannot contain, so "a/b:c" stops at the slash
    // and is read as a path without a protocol.
    std::size_t run = 0;
    while (run < s.size() && IsSchemeChar(static_cast<unsigned char>(s[run])))
        ++run;
    if (run < s.size() && s[run] == ':') {
        url->protocol = std::string(s.substr(0, run));
        s.remove_prefix(run + 1);
    }

    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        std::size_t slash = s.find('/');
        std::string_view host = s.substr(0, slash);
        std::size_t at = host.find('@');
        if (at != std::string_view::npos) {
            std::string_view user = host.substr(0, at);
            host.remove_prefix(at + 1);
            std::size_t colon = user.find(':');
            if (colon != std::string_view::npos) {
                url->username = std::string(user.substr(0, colon));
                url->password = std::string(user.substr(colon + 1));
            } else {
                url->username = std::string(user);
            }
        }
        std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            url->port = LeadingPort(host.substr(colon + 1));
            host = host.substr(0, colon);
        }
        url->hostname = std::string(host);
        if (slash == std::string_view::npos) {
            url->filename = "/";
            return url;
        }
        // The slash stays in s, so the filename of a URL with a host begins with "/".
        s.remove_prefix(slash);
    }

    std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) {
        url->anchor = std::string(s.substr(hash + 1));
        s = s.substr(0, hash);
    }
    url->filename = std::string(s);
    return url;
}

URLParts& CopyURLAttributes(URLParts& dst, const URLParts& src) {
    if (src.attribute_count > 0) {
        auto count = static_cast<std::size_t>(src.attribute_count);
        // Both lists first get the full count of unset entries, so a source list shorter than its
        // count leaves unset entries at the end instead of being read past its end.
        dst.attribute_names.assign(count, std::nullopt);
        dst.attribute_values.assign(count, std::nullopt);
        for (std::size_t i = 0; i < count && i < src.attribute_names.size(); ++i)
            dst.attribute_names[i] = src.attribute_names[i];
        for (std::size_t i = 0; i < count && i < src.attribute_values.size(); ++i)
            dst.attribute_values[i] = src.attribute_values[i];
    }
    dst.attribute_count = src.attribute_count;
    return dst;
}

URLPtr DupURLParts(const URLParts& url) {
    URLPtr copy = CreateURLParts();
    copy->protocol = url.protocol;
    copy->hostname = url.hostname;
    copy->port = url.port;
    // The one part that is not copied as it stands: an unset filename becomes the root path.
    copy->filename = url.filename ? url.filename : OptString("/");
    copy->anchor = url.anchor;
    copy->method = url.method;
    copy->content_type = url.content_type;
    copy->auth_type = url.auth_type;
    copy->username = url.username;
    copy->password = url.password;
    CopyURLAttributes(*copy, url);
    return copy;
}

namespace {

// The path of a relative url resolved against the base path: leading "." and
// ".." segments climb the base path, which never goes above its root.
std::string ResolvePath(std::string_view path, std::string_view base) {
    // Only the dots at the front are interpreted: "../../x" gives up = 2 and leaves "x", while the
    // dots in "a/../x" stay in the result.
    int up = 0;
    std::size_t p = 0;
    while (p < path.size() && path[p] == '.') {
        std::string_view at = path.substr(p);
        if (at.substr(0, 3) == "../") {
            p += 3;
            ++up;
        } else if (at == "..") {
            p += 2;
            ++up;
        } else if (at.substr(0, 2) == "./") {
            p += 2;
        } else if (at == ".") {
            p += 1;
        } else {
            break;
        }
    }

    // Length of the base path kept in front of the rest.
    std::size_t keep = 0;
    bool found = false;
    // Walks back over the slashes of the base; the first one drops the file name and each further
    // one a directory. For base "/a/b/c.html" and path "../x", up is 1: the slash at 4 lowers it
    // to 0, the one at 2 to -1, so keep is 3 and the result is "/a/x".
    for (std::size_t i = base.size(); i-- > 0;) {
        if (base[i] == '/' && --up < 0) {
            keep = i + 1;
            found = true;
            break;
        }
    }
    // With more ".." than directories only the leading slash is kept, or nothing when the base has
    // none.
    if (!found) keep = (!base.empty() && base[0] == '/') ? 1 : 0;

    std::string result(base.substr(0, keep));
    result.append(path.substr(p));
    return result;
}

} // namespace

URLPtr MakeURLParts(const URLParts& url, const URLParts& base) {
    if (StartsWithUrn(url.protocol)) return DupURLParts(url);

    URLPtr result = CreateURLParts();
    result->protocol = url.protocol ? url.protocol : base.protocol ? base.protocol : "file";
    const std::string& protocol = *result->protocol;

    if (url.hostname) {
        // Host and port travel together: a URL with its own host never picks up the base's port,
        // even when its own is 0.
        result->hostname = url.hostname;
        result->port = url.port;
    } else if (base.hostname && base.protocol && EqualNoCase(protocol, *base.protocol)) {
        result->hostname = base.hostname;
        result->port = base.port;
    }

    if (!url.filename) {
        result->filename = "/";
    } else if (!base.protocol || !EqualNoCase(protocol, *base.protocol) ||
               url.filename->starts_with('/')) {
        // A path under another protocol, or one that starts at the root, owes nothing to the
        // base's directories.
        result->filename = url.filename;
    } else if (url.filename->starts_with('~')) {
        // A home directory hangs from the root, not from the base's directory: "~joe/x" becomes
        // "/~joe/x".
        result->filename = "/" + *url.filename;
    } else {
        result->filename = ResolvePath(*url.filename, base.filename.value_or(std::string()));
    }

    // From here on everything comes from url alone; the base's anchor, user name and password are
    // not inherited.
    result->anchor = url.anchor;
    result->method = url.method;
    result->content_type = url.content_type;
    result->auth_type = url.auth_type;
    result->username = url.username;
    result->password = url.password;
    CopyURLAttributes(*result, url);
    return result;
}

// User name and password are left out of the text. An unset or empty protocol prints as "file" and
// an unset or empty filename as "/"; port 0 means none and is not printed.
std::string MakeURL(const URLParts& url, bool with_anchor) {
    std::string text;
    if (StartsWithUrn(url.protocol)) {
        text = "urn:";
        if (url.filename) text += *url.filename;
        return text;
    }
    text = url.protocol && !url.protocol->empty() ? *url.protocol : "file";
    text += ':';
    if (url.hostname && !url.hostname->empty()) {
        text += "//";
        text += *url.hostname;
    }
    if (url.port != 0) {
        text += ':';
        text += std::to_string(url.port);
    }
    text += url.filename && !url.filename->empty() ? *url.filename : "/";
    if (with_anchor && url.anchor) {
        text += '#';
        text += *url.anchor;
    }
    return text;
}

std::string EscapeURL(std::string_view text, bool form) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // Three characters for each byte is the worst case, when everything is escaped, so the string
    // does not grow in the loop.
    escaped.reserve(text.size() * 3 + 2);
    for (char ch : text) {
        // The unsigned value keeps the shift below in range for bytes above 127: 0xE9 gives the
        // digits 14 and 9, hence "%E9". A zero byte is tested apart because strchr would find the
        // string's terminator. In a form "+" stands for a space, so a real plus sign is escaped
        // there as "%2B".
        auto c = static_cast<unsigned char>(ch);
        if (form && c == ' ') {
            escaped.push_back('+');
        } else if (IsAlnum(c) || (c != 0 && std::strchr("$-_.!*'(),", c)) || (!form && c == '+')) {
            escaped.push_back(ch);
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 15]);
        }
    }
    return escaped;
}

// Reverses only the percent escapes; a "+" stays a plus sign, so text escaped as a form does not
// get its spaces back here.
std::string UnescapeURL(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A doubled percent sign stands for one: "100%%" gives "100%".
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (i + 2 >= text.size()) {
            // A cut-off escape at the end is kept as it stands.
            out.append(text.substr(i));
            break;
        }
        // Hexadecimal reading stops at the first non-digit; a value of 0
        // ends the decoded text.
        int value = 0;
        // For "%41" the value goes from 4 to 4 * 16 + 1 = 65, the letter A. Both positions exist,
        // since the cut-off case was handled above.
        for (std::size_t k = i + 1; k <= i + 2; ++k) {
            int digit = HexValue(text[k]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        if (value == 0) break;
        out.push_back(static_cast<char>(value));
        // Skips both characters after the percent sign, even when only the first was a digit; the
        // loop itself steps over the third.
        i += 2;
    }
    return out;
}
