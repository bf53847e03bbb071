// Reads XLFD names and core font aliases into font requests.
#include "fonts/fontname.h"

#include <cstdlib>
#include <vector>

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool Wild(std::string_view field) {
    return field.empty() || field.find('*') != field.npos;
}

// A whole decimal number of at most 6 digits, else nullopt (wildcards, "?", garbage).
std::optional<int> Number(std::string_view field) {
    if (field.empty() || field.size() > 6) return std::nullopt;
    int n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Core families with no fontconfig alias of their own, mapped to the generic family of the
// same kind. The others (times, helvetica, courier, new century schoolbook...) are left to
// fontconfig's own aliases.
struct FamilyAlias {
    const char* core;
    const char* generic;
};
constexpr FamilyAlias kFamilies[] = {
    {"lucida", "sans-serif"},
    {"lucidatypewriter", "monospace"},
    {"lucidabright", "serif"},
    {"fixed", "monospace"},
    {"clean", "monospace"},
    {"terminal", "monospace"},
    {"charter", "serif"},
    {"utopia", "serif"},
    {"new century schoolbook", "serif"}, // the URW clone is found by fontconfig when installed
};

int Weight(const std::string& w) {
    struct Row {
        const char* name;
        int weight;
    };
    static constexpr Row kRows[] = {
        {"thin", 0},        {"extralight", 40}, {"ultralight", 40}, {"light", 50},
        {"book", 75},       {"regular", 80},    {"normal", 80},     {"medium", 80},
        {"demi", 180},      {"demibold", 180},  {"semibold", 180},  {"bold", 200},
        {"extrabold", 205}, {"ultrabold", 205}, {"heavy", 210},     {"black", 210},
    };
    for (const Row& r : kRows)
        if (w == r.name) return r.weight;
    return 80;
}

int Slant(const std::string& s) {
    if (s == "i" || s == "ri") return 100;
    if (s == "o" || s == "ro") return 110;
    return 0;
}

} // namespace

std::optional<FontRequest> ParseXLFD(std::string_view name) {
    // Core aliases: "fixed" is 6x13; "WxH" is a fixed font H pixels high.
    std::string lower = LowerCopy(name);
    if (lower == "fixed" || lower == "variable") {
        FontRequest r;
        r.family = lower == "fixed" ? "monospace" : "sans-serif";
        r.monospace = lower == "fixed";
        r.pixel_size = 13;
        return r;
    }
    if (std::size_t x = lower.find('x'); x != lower.npos && x > 0) {
        std::optional<int> w = Number(std::string_view(lower).substr(0, x));
        std::string_view rest = std::string_view(lower).substr(x + 1);
        if (rest.ends_with("bold")) rest.remove_suffix(4);
        std::optional<int> h = Number(rest);
        if (w && h && *h > 0 && *h <= 1000) {
            FontRequest r;
            r.family = "monospace";
            r.monospace = true;
            r.pixel_size = *h;
            if (lower.ends_with("bold")) r.weight = 200;
            return r;
        }
    }
    if (name.empty() || name[0] != '-') return std::nullopt;
    std::vector<std::string> f;
    std::size_t start = 1;
    while (f.size() < 14) {
        std::size_t dash = name.find('-', start);
        f.push_back(LowerCopy(name.substr(start, dash == name.npos ? name.npos : dash - start)));
        if (dash == name.npos) break;
        start = dash + 1;
    }
    // A trailing "*" stands for every field left out.
    while (f.size() < 14)
        f.emplace_back("*");
    FontRequest r;
    const std::string& family = f[1];
    const std::string& spacing = f[10];
    r.monospace = spacing == "m" || spacing == "c";
    if (Wild(family)) {
        r.family = r.monospace ? "monospace" : "sans-serif";
    } else {
        r.family = family;
        for (const FamilyAlias& a : kFamilies)
            if (family == a.core) r.family = a.generic;
    }
    if (r.family == "monospace") r.monospace = true;
    if (!Wild(f[2])) r.weight = Weight(f[2]);
    if (!Wild(f[3])) r.slant = Slant(f[3]);
    const int pixels = Wild(f[6]) ? 0 : Number(f[6]).value_or(0);
    const int points = Wild(f[7]) ? 0 : Number(f[7]).value_or(0);
    const int resy = Wild(f[9]) ? 0 : Number(f[9]).value_or(0);
    if (pixels > 0 && pixels <= 2000) {
        r.pixel_size = pixels;
    } else if (points > 0 && points <= 20000) {
        double dpi = resy > 0 && resy <= 2000 ? resy : kXlfdDefaultDpi;
        r.pixel_size = points / 10.0 * dpi / 72.0;
    }
    return r;
}
