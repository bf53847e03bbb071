// The rule for what a document may load on its own (redirects, pictures, refreshes).
#include "retrieval/origin.h"

#include <cctype>

#include "core/ascii.h"
#include "core/stringdb.h"
#include "core/util.h"

namespace {

bool OneOf(const std::string& scheme, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (scheme == name) return true;
    return false;
}

// Schemes the browser fetches from a server itself.
bool IsNetworkScheme(const std::string& scheme) {
    return OneOf(scheme, {"http", "https", "ftp", "gopher", "gopherp", "wais", "news", "nntp"});
}

} // namespace

std::string OriginScheme(const URLParts* url, bool pushed) {
    if (pushed) return "push";
    if (!url || !url->protocol) return {};
    return Lower(*url->protocol);
}

bool IsLocalScheme(std::string_view scheme) {
    std::string s = Lower(scheme);
    // A document the browser made itself has no scheme; "push" is the input port.
    if (s.empty() || s == "push") return false;
    return !IsNetworkScheme(s);
}

OriginVerdict CheckOrigin(std::string_view from_scheme, const URLParts& to, OriginUse use) {
    std::string from = Lower(from_scheme);
    std::string target = to.protocol ? Lower(*to.protocol) : std::string();
    // The user's own request, or a local document (a file's page may show its own pictures).
    if (from.empty() || (from != "push" && IsLocalScheme(from))) return OriginVerdict::kAllow;
    // From here on the asking document came from the network or the input port.
    if (target.empty() || target == "file" || IsLocalScheme(target)) {
        // A local target is never loaded; telnet and the like are offered as a link,
        // since following one only starts a viewer the user can see, while a file
        // is named but not linked.
        if (use == OriginUse::kEmbed || target.empty() || target == "file")
            return OriginVerdict::kRefuse;
        return OriginVerdict::kOffer;
    }
    if (use == OriginUse::kEmbed)
        return OneOf(target, {"http", "https", "ftp", "gopher", "gopherp"})
                   ? OriginVerdict::kAllow
                   : OriginVerdict::kRefuse;
    if (target == from) return OriginVerdict::kAllow;
    if (OneOf(target, {"http", "https", "ftp"})) return OriginVerdict::kAllow;
    return OriginVerdict::kOffer;
}

std::string OriginMessage(const URLParts& to, OriginVerdict verdict) {
    std::string address = MakeURL(to, true);
    std::string shown = EscapeHTML(address);
    if (verdict == OriginVerdict::kOffer) {
        const char* text = NGetFromStringDB("originoffer");
        if (!text)
            text = "<h1>Not followed</h1>The document asked to go on to an address of another "
                   "kind. Follow it only if you trust it:<p>";
        // The address goes into a quoted attribute, so escaping it keeps it whole.
        return std::string(text) + "<a href=\"" + shown + "\">" + shown + "</a>";
    }
    const char* text = NGetFromStringDB("originrefuse");
    if (!text)
        text = "<h1>Not followed</h1>A document from the network may not open local files "
               "or programs. It asked for:<p>";
    return std::string(text) + shown;
}

namespace {

bool HostCharacters(std::string_view text) {
    for (char c : text)
        if (!AsciiIsAlnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    return true;
}

} // namespace

bool IsSafeTerminalHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    if (!AsciiIsAlnum(host[0]) && host[0] != ':') return false;
    return HostCharacters(host);
}

bool IsSafeTerminalPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool IsSafeTerminalUser(std::string_view user) {
    if (user.empty()) return true;
    if (user.size() > 64 || user[0] == '-' || user[0] == ':') return false;
    return HostCharacters(user);
}
