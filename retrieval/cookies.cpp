// The cookie jar: Set-Cookie parsing and storage, the Cookie line, matching and policy.
#include "retrieval/cookies.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "retrieval/document.h"
#include "core/ascii.h"

namespace {

// Times of cookies that expire "now" and the bound of times far ahead.
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min() / 2;
// About 34,800 years in seconds. Expiry times are capped here, so adding a capped Max-Age to the
// present time stays far from overflow.
constexpr std::int64_t kLatest = std::int64_t{1} << 40;

// Only spaces and tabs go, and only at the ends. The result is a view into the caller's text and
// may be empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A byte the cookie date algorithm splits at.
bool IsDateDelimiter(unsigned char c) {
    // The colon (0x3A) falls between the ranges, so "08:49:37" stays one token. Digits, letters
    // and bytes from 0x7F up are not delimiters either.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// 1*2DIGIT or the like at the start of text: the number and how many digits, else 0 digits.
std::size_t LeadingDigits(std::string_view text, std::size_t min, std::size_t max, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && IsDigit(text[n])) {
        // A run longer than max fails as a whole instead of being cut: "12345" with max 4 gives 0.
        // By then value has been overwritten, so callers may use it only when the result is not 0.
        if (n == max) return 0;
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    return n >= min ? n : 0;
}

// digits followed by the end or a non-digit.
bool NumberToken(std::string_view token, std::size_t min, std::size_t max, int& value) {
    std::size_t n = LeadingDigits(token, min, max, value);
    // Text after the number is accepted, so "15th" counts as 15.
    return n > 0 && (n == token.size() || !IsDigit(token[n]));
}

// Reads h:m:s with one or two digits each, so "8:5:03" passes. Ranges are left to ParseCookieDate.
// The outputs may be partly written on failure, which is why the caller passes temporaries.
bool TimeToken(std::string_view token, int& h, int& m, int& s) {
    std::size_t a = LeadingDigits(token, 1, 2, h);
    if (!a || a >= token.size() || token[a] != ':') return false;
    token.remove_prefix(a + 1);
    std::size_t b = LeadingDigits(token, 1, 2, m);
    if (!b || b >= token.size() || token[b] != ':') return false;
    token.remove_prefix(b + 1);
    std::size_t c = LeadingDigits(token, 1, 2, s);
    return c > 0 && (c == token.size() || !IsDigit(token[c]));
}

// The month from 1 to 12, or 0 when the token names none. Only the first three letters count, so
// "nov" and "November" both give 11.
int MonthToken(std::string_view token) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return 0;
    for (int i = 0; i < 12; ++i)
        if (EqualNoCase(token.substr(0, 3), kMonths[i])) return i + 1;
    return 0;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// month must be 1 to 12, since it indexes the table. ParseCookieDate calls this only after
// MonthToken has found a month.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Counts dots plus one: "example.co.uk" has 3 labels, an empty name 0.
std::size_t Labels(std::string_view domain) {
    if (domain.empty()) return 0;
    return static_cast<std::size_t>(std::count(domain.begin(), domain.end(), '.')) + 1;
}

// The last n labels of domain.
std::string_view LastLabels(std::string_view domain, std::size_t n) {
    std::size_t pos = domain.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t dot = pos == 0 ? std::string_view::npos : domain.rfind('.', pos - 1);
        if (dot == std::string_view::npos) return domain;
        pos = dot;
    }
    return domain.substr(pos + 1);
}

bool ValidCookieText(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Rejects CR, LF, NUL and the other control characters, which could otherwise break up a
        // header or a line of the cookie file. Tabs pass here because they may surround
        // attributes; Store refuses them inside the fields it keeps.
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

// Colons and square brackets are allowed for IPv6 hosts. Blanks, tabs and line ends are not, as
// they would upset the fields of a cookie file line.
bool FileSafeDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    for (char c : domain)
        if (!AsciiIsAlnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' &&
            c != ']')
            return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of text, so a text shorter than prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// The least recently used of the cookies that pred selects.
template <typename Pred>
std::vector<Cookie>::iterator LeastRecentlyUsed(std::vector<Cookie>& cookies, Pred pred) {
    auto best = cookies.end();
    for (auto it = cookies.begin(); it != cookies.end(); ++it) {
        if (!pred(*it)) continue;
        // Equal access times are common, as they are whole seconds; the lower order then decides,
        // so the choice does not depend on the position in the vector. When pred selects nothing
        // the result is end(), which must not be erased.
        if (best == cookies.end() || it->last_access < best->last_access ||
            (it->last_access == best->last_access && it->order < best->order))
            best = it;
    }
    return best;
}

} // namespace

// ---------------------------------------------------------------- parsing
std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
    // Each token fills the first slot still open that it fits, tried as time, day, month, year. In
    // "Sun, 06 Nov 1994 08:49:37 GMT", "06" becomes the day, "1994" is too long for a day and
    // becomes the year, and "Sun" and "GMT" fit nothing. The result is 784111777. Zone names are
    // ignored, so the time is read as UTC.
    bool found_time = false, found_day = false, found_month = false, found_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[pos])))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[end])))
            ++end;
        // Delimiters at the end of the text leave an empty token, which ends the scan.
        if (end == pos) break;
        std::string_view token = text.substr(pos, end - pos);
        pos = end;
        int h, m, s, value;
        if (!found_time && TimeToken(token, h, m, s)) {
            found_time = true;
            hour = h;
            minute = m;
            second = s;
        } else if (!found_day && NumberToken(token, 1, 2, value)) {
            found_day = true;
            day = value;
        } else if (!found_month && MonthToken(token)) {
            found_month = true;
            month = MonthToken(token);
        } else if (!found_year && NumberToken(token, 2, 4, value)) {
            found_year = true;
            year = value;
        }
    }
    // Two-digit years: 94 becomes 1994 and 37 becomes 2037. A missing year is 0 and turns into
    // 2000 here, but the found_year test below still rejects it.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Catches days such as 30 February or 29 February 2023, which pass the plain limit of 31.
    if (day > DaysInMonth(year, month)) return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::optional<SetCookie> ParseSetCookie(std::string_view line) {
    // The length limit covers the whole line with its attributes, not just name and value.
    if (line.size() > kMaxCookieBytes || !ValidCookieText(line)) return std::nullopt;
    std::size_t semi = line.find(';');
    std::string_view pair = line.substr(0, semi);
    // Only the first "=" splits, so "a=b=c" gives the value "b=c". An empty value is accepted, an
    // empty name is not. Quotes stay part of the value.
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    SetCookie cookie;
    cookie.name = TrimBlanks(pair.substr(0, equals));
    cookie.value = TrimBlanks(pair.substr(equals + 1));
    if (cookie.name.empty()) return std::nullopt;
    std::string_view rest =
        semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    // Attributes are taken in order and a later valid one replaces an earlier one of the same
    // name. Unknown names are skipped and never make the cookie fail.
    while (!rest.empty()) {
        std::size_t next = rest.find(';');
        std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        std::size_t eq = av.find('=');
        std::string_view name = TrimBlanks(av.substr(0, eq));
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : TrimBlanks(av.substr(eq + 1));
        if (EqualNoCase(name, "expires")) {
            // A date that cannot be read leaves expires as it was, so the cookie may end up a
            // session cookie instead of being refused.
            if (auto when = ParseCookieDate(value)) cookie.expires = *when;
        } else if (EqualNoCase(name, "max-age")) {
            // Only an optional minus and digits count: "3600" and "-1" are taken, "3600x" and "+5"
            // are ignored as if the attribute were missing.
            if (value.empty() || !(IsDigit(value[0]) || value[0] == '-')) continue;
            bool negative = value[0] == '-';
            std::string_view digits = negative ? value.substr(1) : value;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) continue;
            std::int64_t delta = 0;
            // Capping after each digit keeps delta * 10 small, so a number of any length ends at
            // kLatest instead of overflowing.
            for (char c : digits)
                delta = std::min<std::int64_t>(delta * 10 + (c - '0'), kLatest);
            cookie.max_age = negative ? -delta : delta;
        } else if (EqualNoCase(name, "domain")) {
            if (value.empty()) continue;
            if (value.front() == '.') value.remove_prefix(1);
            cookie.domain = Lower(value);
        } else if (EqualNoCase(name, "path")) {
            // A Path without a leading slash also undoes an earlier good one, so Store falls back
            // to the default path.
            if (value.empty() || value.front() != '/')
                cookie.path.reset();
            else
                cookie.path = std::string(value);
        } else if (EqualNoCase(name, "secure")) {
            cookie.secure = true;
        } else if (EqualNoCase(name, "httponly")) {
            cookie.http_only = true;
        } else if (EqualNoCase(name, "samesite")) {
            // An unknown SameSite value changes nothing. The spelling is made uniform because
            // CookieHeader compares it exactly.
            if (EqualNoCase(value, "strict"))
                cookie.same_site = "Strict";
            else if (EqualNoCase(value, "lax"))
                cookie.same_site = "Lax";
            else if (EqualNoCase(value, "none"))
                cookie.same_site = "None";
        }
    }
    return cookie;
}

bool IsIPAddress(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.size() > 64) return false;
    // inet_pton needs a terminated string, which a view does not promise. The 16 bytes of buffer
    // hold the larger, IPv6, form.
    std::string text(host);
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool DomainMatch(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // host must be longer than domain, which keeps the index of the dot below from going under
    // zero.
    if (domain.empty() || host.size() <= domain.size()) return false;
    return host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.' && !IsIPAddress(host);
}

bool PathMatch(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!StartsWith(request_path, cookie_path)) return false;
    // A match must end at a slash: "/docs" covers "/docs/a" but not "/docsets". The index is
    // valid, since request_path begins with cookie_path and differs from it, so it is longer.
    return (!cookie_path.empty() && cookie_path.back() == '/') ||
           request_path[cookie_path.size()] == '/';
}

std::string DefaultPath(std::string_view request_path) {
    if (request_path.empty() || request_path.front() != '/') return "/";
    // Cuts at the last slash: "/a/b" and "/a/" both give "/a", while "/a" gives "/".
    std::size_t slash = request_path.rfind('/');
    if (slash == 0) return "/";
    return std::string(request_path.substr(0, slash));
}

// ---------------------------------------------------------------- public suffixes
std::size_t PublicSuffixList::Load(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (StartsWith(line, "//")) continue;
        // A rule ends at the first blank; the rest of its line is ignored. Lower case matters,
        // because lookups compare exactly.
        std::string rule = Lower(line.substr(0, line.find_first_of(" \t\r")));
        if (rule.empty() || rule.size() > 253) continue;
        if (rule[0] == '!') {
            if (rule.size() > 1) exceptions_.insert(rule.substr(1));
        } else if (StartsWith(rule, "*.")) {
            if (rule.size() > 2) wildcards_.insert(rule.substr(2));
        } else if (rule.find('*') == std::string::npos) {
            rules_.insert(rule);
        } else {
            continue;
        }
        ++count;
    }
    // Text without a single rule leaves loaded_ alone, so an empty list does not switch off the
    // one-label fallback.
    if (count > 0) loaded_ = true;
    return count;
}

bool PublicSuffixList::LoadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    // A file that opens but holds no rules also gives false.
    return Load(text.str()) > 0;
}

std::size_t PublicSuffixList::SuffixLabels(std::string_view domain) const {
    if (!loaded_) return 1;
    std::size_t total = Labels(domain);
    // An exception rule wins: its suffix is the rule without its first label.
    for (std::size_t n = total; n >= 1; --n)
        if (exceptions_.count(std::string(LastLabels(domain, n)))) return n - 1;
    for (std::size_t n = total; n >= 1; --n) {
        std::string_view suffix = LastLabels(domain, n);
        if (rules_.count(std::string(suffix))) return n;
        // A wildcard stands for exactly one more label, so the name without its first label is
        // looked up. The test n >= 2 also keeps LastLabels from being asked for 0 labels.
        if (n >= 2 && wildcards_.count(std::string(LastLabels(domain, n - 1)))) return n;
    }
    return 1; // the implicit rule "*"
}

bool PublicSuffixList::IsPublicSuffix(std::string_view domain) const {
    // An empty domain counts as a suffix, so no cookie can be set for it. An address does not, so
    // a Domain attribute equal to an address host is accepted.
    if (domain.empty()) return true;
    if (IsIPAddress(domain)) return false;
    return Labels(domain) <= SuffixLabels(domain);
}

std::string PublicSuffixList::Site(std::string_view host) const {
    std::string lower = Lower(host);
    if (lower.empty() || IsIPAddress(lower)) return lower;
    std::size_t suffix = SuffixLabels(lower);
    if (Labels(lower) <= suffix) return lower;
    return std::string(LastLabels(lower, suffix + 1));
}

const PublicSuffixList& SystemPublicSuffixes() {
    // Loaded once, at the first call, and kept until the program ends, so a CookieJar may hold a
    // reference to it. If the file cannot be loaded the list stays empty and is not tried again.
    static const PublicSuffixList list = [] {
        PublicSuffixList l;
        const char* file = std::getenv("TALVIRA_PUBLIC_SUFFIX_FILE");
        l.LoadFile(file && *file ? file : "/usr/share/publicsuffix/public_suffix_list.dat");
        return l;
    }();
    return list;
}

// ---------------------------------------------------------------- the jar
std::optional<CookieTarget> CookieTargetOf(const URLParts& url) {
    if (!url.protocol || !url.hostname || url.hostname->empty()) return std::nullopt;
    bool https = EqualNoCase(*url.protocol, "https");
    if (!https && !EqualNoCase(*url.protocol, "http")) return std::nullopt;
    CookieTarget target;
    target.host = Lower(*url.hostname);
    // "example.com." and "example.com" are the same host, so they must share cookies. One trailing
    // dot is removed; a host that is only a dot is left alone.
    if (target.host.size() > 1 && target.host.back() == '.') target.host.pop_back();
    std::string path = url.filename ? *url.filename : "/";
    // The query goes first, then the slash is added if needed: "?q=1" becomes "" and then "/".
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.front() != '/') path = "/" + path;
    target.path = std::move(path);
    target.secure = https;
    return target;
}

// Destroying a jar writes nothing. Call Flush first if times of use still have to reach the file.
CookieJar::~CookieJar() = default;

bool CookieJar::Set(const CookieTarget& target, std::string_view header, std::int64_t now) {
    // Sync comes before the change, so that changes made to the file by another program are taken
    // in before Save writes it. SetAll, RemoveSite and RemoveAll keep the same order.
    Sync();
    bool stored = Store(target, header, now);
    if (stored) Save();
    return stored;
}

std::size_t CookieJar::SetAll(const CookieTarget& target, const std::vector<std::string>& headers,
                              std::int64_t now) {
    Sync();
    std::size_t stored = 0;
    for (const std::string& header : headers)
        if (Store(target, header, now)) ++stored;
    if (stored) Save();
    return stored;
}

// Checks and stores one cookie without touching the file; Set and SetAll do the Sync and Save
// around it. Every refusal comes before the first change to cookies_, so a refused cookie leaves
// the stored ones as they were. True also covers a cookie that only deleted another.
bool CookieJar::Store(const CookieTarget& target, std::string_view header, std::int64_t now) {
    std::optional<SetCookie> parsed = ParseSetCookie(header);
    if (!parsed || target.host.empty()) return false;
    Cookie cookie;
    cookie.name = std::move(parsed->name);
    cookie.value = std::move(parsed->value);
    cookie.creation = cookie.last_access = now;
    // Max-Age wins over Expires when both are given. With neither, persistent stays false and the
    // cookie lasts only as long as the jar is in memory.
    if (parsed->max_age) {
        cookie.persistent = true;
        cookie.expiry =
            *parsed->max_age <= 0 ? kEarliest : std::min(now + *parsed->max_age, kLatest);
    } else if (parsed->expires) {
        cookie.persistent = true;
        cookie.expiry = std::min(*parsed->expires, kLatest);
    }
    std::string domain = parsed->domain.value_or("");
    if (!domain.empty() && suffixes_.IsPublicSuffix(domain)) {
        // A cookie for a whole public suffix is refused, unless that suffix is the
        // host itself (then it stays with that host alone).
        if (domain != target.host) return false;
        // With the domain cleared, the host-only branch below takes the cookie.
        domain.clear();
    }
    if (!domain.empty()) {
        // The host may set cookies for itself or a parent: "a.example.com" may name "example.com",
        // but not "b.example.com" or "x.a.example.com".
        if (!DomainMatch(target.host, domain)) return false;
        cookie.host_only = false;
        cookie.domain = std::move(domain);
    } else {
        cookie.host_only = true;
        cookie.domain = target.host;
    }
    cookie.path = parsed->path ? *parsed->path : DefaultPath(target.path);
    // What the cookie file cannot hold is not kept: tabs separate its fields.
    if (cookie.name.find('\t') != std::string::npos ||
        cookie.value.find('\t') != std::string::npos ||
        cookie.path.find('\t') != std::string::npos || !FileSafeDomain(cookie.domain))
        return false;
    cookie.secure = parsed->secure;
    cookie.http_only = parsed->http_only;
    cookie.same_site = parsed->same_site;
    // A secure cookie can only come over https; the name prefixes promise more.
    if (cookie.secure && !target.secure) return false;
    if (StartsWith(cookie.name, "__Secure-") && !cookie.secure) return false;
    // A "__Host-" cookie must belong to one host and its whole path. The path tested is the final
    // one, so "/" may also come from DefaultPath. The prefixes are compared with case.
    if (StartsWith(cookie.name, "__Host-") &&
        (!cookie.secure || !cookie.host_only || cookie.path != "/"))
        return false;
    // Over http a cookie never replaces or shadows a secure one of the same name.
    if (!target.secure) {
        for (const Cookie& old : cookies_)
            if (old.secure && old.name == cookie.name &&
                (DomainMatch(cookie.domain, old.domain) ||
                 DomainMatch(old.domain, cookie.domain)) &&
                PathMatch(cookie.path, old.path))
                return false;
    }
    cookie.order = next_order_++;
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        // Name, domain and path together identify a cookie. The replacement inherits creation and
        // order, so it keeps its place in the Cookie line. The loop must stop after erase, which
        // makes the iterator invalid.
        if (it->name == cookie.name && it->domain == cookie.domain && it->path == cookie.path) {
            cookie.creation = it->creation;
            cookie.order = it->order;
            cookies_.erase(it);
            break;
        }
    }
    // An expiry in the past only deletes.
    if (cookie.persistent && cookie.expiry <= now) return true;
    cookies_.push_back(std::move(cookie));
    // The new cookie has not expired and erase_if keeps the order, so it is still the last element
    // when Evict reads its domain from there.
    DropExpired(now);
    Evict();
    return true;
}

void CookieJar::DropExpired(std::int64_t now) {
    std::erase_if(cookies_, [now](const Cookie& c) { return c.persistent && c.expiry <= now; });
}

void CookieJar::Evict() {
    if (cookies_.empty()) return;
    // A copy, not a reference: erasing moves the elements and would change the name that same
    // compares with. Only this domain is checked, since it is the one that just gained a cookie.
    const std::string domain = cookies_.back().domain;
    auto same = [&domain](const Cookie& c) { return c.domain == domain; };
    while (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), same)) >
           kMaxCookiesPerDomain)
        cookies_.erase(LeastRecentlyUsed(cookies_, same));
    // The limit for the whole jar comes second, so cookies already removed for the domain count
    // towards it.
    while (cookies_.size() > kMaxCookies)
        cookies_.erase(LeastRecentlyUsed(cookies_, [](const Cookie&) { return true; }));
}

std::string CookieJar::CookieHeader(const CookieTarget& target, bool cross_site, std::int64_t now) {
    Sync();
    DropExpired(now);
    // These point into cookies_, so nothing may add or remove cookies before the last loop ends.
    // That is why expired ones are dropped first.
    std::vector<Cookie*> chosen;
    for (Cookie& c : cookies_) {
        bool domain_ok = c.host_only ? target.host == c.domain : DomainMatch(target.host, c.domain);
        if (!domain_ok || !PathMatch(target.path, c.path)) continue;
        if (c.secure && !target.secure) continue;
        // Cookies with SameSite "None" or no SameSite at all still go to another site.
        if (cross_site && (c.same_site == "Strict" || c.same_site == "Lax")) continue;
        chosen.push_back(&c);
    }
    // Longer paths come first, so a cookie for "/docs" stands before one of the same name for "/".
    // Equal lengths go oldest first, with order deciding within one second.
    std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        if (a->creation != b->creation) return a->creation < b->creation;
        return a->order < b->order;
    });
    std::string header;
    for (Cookie* c : chosen) {
        if (!header.empty()) header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
        // Sending a cookie counts as use, which Evict goes by. The change is only marked in
        // unsaved_, so a request does not rewrite the file; session cookies need no mark because
        // they are not in it.
        if (c->last_access != now) {
            c->last_access = now;
            if (c->persistent) unsaved_ = true;
        }
    }
    return header;
}

// Selects like CookieHeader but leaves SameSite out, and neither drops cookies nor touches their
// times of use. Keep the shared conditions of the two in step.
bool CookieJar::HasCookiesFor(const CookieTarget& target, std::int64_t now) {
    Sync();
    for (const Cookie& c : cookies_) {
        if (c.persistent && c.expiry <= now) continue;
        bool domain_ok = c.host_only ? target.host == c.domain : DomainMatch(target.host, c.domain);
        if (domain_ok && PathMatch(target.path, c.path) && (!c.secure || target.secure))
            return true;
    }
    return false;
}

std::vector<Cookie> CookieJar::List(std::int64_t now) {
    Sync();
    DropExpired(now);
    // Sorts a copy, so the order of cookies_ and the times of use are not disturbed.
    std::vector<Cookie> list = cookies_;
    std::sort(list.begin(), list.end(), [this](const Cookie& a, const Cookie& b) {
        std::string sa = suffixes_.Site(a.domain), sb = suffixes_.Site(b.domain);
        if (sa != sb) return sa < sb;
        if (a.domain != b.domain) return a.domain < b.domain;
        if (a.path != b.path) return a.path < b.path;
        return a.name < b.name;
    });
    return list;
}

std::size_t CookieJar::RemoveSite(std::string_view site) {
    Sync();
    std::string wanted = Lower(site);
    std::size_t removed = std::erase_if(
        cookies_, [&](const Cookie& c) { return suffixes_.Site(c.domain) == wanted; });
    if (removed) Save();
    return removed;
}

std::size_t CookieJar::RemoveAll() {
    Sync();
    std::size_t removed = cookies_.size();
    cookies_.clear();
    // Saves even when the jar was already empty, unlike RemoveSite.
    Save();
    return removed;
}

// ---------------------------------------------------------------- policy
std::optional<CookiePolicy> ParseCookiePolicy(std::string_view text) {
    text = TrimBlanks(text);
    if (EqualNoCase(text, "all")) return CookiePolicy::kAll;
    if (EqualNoCase(text, "firstParty")) return CookiePolicy::kFirstParty;
    if (EqualNoCase(text, "none")) return CookiePolicy::kNone;
    return std::nullopt;
}

// The names are ones ParseCookiePolicy accepts, so a policy can be written out and read back.
const char* CookiePolicyName(CookiePolicy policy) {
    switch (policy) {
    case CookiePolicy::kAll:
        return "all";
    case CookiePolicy::kNone:
        return "none";
    default:
        return "firstParty";
    }
}

std::vector<std::string> ParseDomainList(std::string_view text) {
    std::vector<std::string> list;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (AsciiIsSpace(text[pos]) || text[pos] == ','))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !AsciiIsSpace(text[end]) && text[end] != ',')
            ++end;
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        // Settings may say ".example.com", but DomainMatch expects no leading dot. A word made
        // only of dots becomes empty and is dropped, as is the empty word after a final separator.
        while (!word.empty() && word.front() == '.')
            word.remove_prefix(1);
        if (!word.empty()) list.push_back(Lower(word));
    }
    return list;
}

namespace {

std::unique_ptr<CookieJar> active_jar;
CookieSettings active_settings;
// The site of the page whose inline loads run now; none: a load of a page itself.
std::optional<std::string> inline_page_site;

bool Listed(const std::vector<std::string>& list, std::string_view host) {
    for (const std::string& domain : list)
        if (DomainMatch(host, domain)) return true;
    return false;
}

} // namespace

void InstallCookieJar(std::unique_ptr<CookieJar> jar, CookieSettings settings) {
    // The jar installed before is destroyed here, so pointers from ActiveCookieJar and references
    // from its suffixes() end with it. A null jar turns cookies off.
    active_jar = std::move(jar);
    active_settings = std::move(settings);
}

CookieJar* ActiveCookieJar() {
    return active_jar.get();
}

const CookieSettings& ActiveCookieSettings() {
    return active_settings;
}

// The previous site is saved before it is replaced, so scopes can nest; they must end in reverse
// order of creation for the right site to come back.
InlineLoadScope::InlineLoadScope(const URLParts* page_url) : saved_(inline_page_site) {
    std::string site;
    if (page_url && page_url->hostname) {
        const PublicSuffixList& suffixes =
            active_jar ? active_jar->suffixes() : SystemPublicSuffixes();
        site = suffixes.Site(*page_url->hostname);
    }
    // Without a page or host name the site is empty, yet still set. No target host has an empty
    // site, so such loads count as cross-site rather than as page loads.
    inline_page_site = site;
}

InlineLoadScope::~InlineLoadScope() {
    inline_page_site = saved_;
}

bool InInlineLoad() {
    return inline_page_site.has_value();
}

CookieDecision DecideCookies(const CookieTarget& target) {
    CookieDecision decision;
    const PublicSuffixList& suffixes = active_jar ? active_jar->suffixes() : SystemPublicSuffixes();
    // Set before the early returns, because CookieHeader needs it to hold back SameSite cookies
    // even for a host on the allow list. The suffix list is chosen as in InlineLoadScope, so both
    // sites are worked out by the same rules.
    decision.cross_site = inline_page_site && *inline_page_site != suffixes.Site(target.host);
    // deny is asked before allow, so a host on both lists gets no cookies. Either list overrides
    // the policy.
    if (Listed(active_settings.deny, target.host)) return decision;
    if (Listed(active_settings.allow, target.host)) {
        decision.allowed = true;
        return decision;
    }
    switch (active_settings.policy) {
    case CookiePolicy::kAll:
        decision.allowed = true;
        break;
    case CookiePolicy::kFirstParty:
        // Outside an inline load cross_site is false, so pages may always use their cookies. For a
        // page on "example.com", pictures from "img.example.com" qualify and those from
        // "example.net" do not.
        decision.allowed = !decision.cross_site;
        break;
    case CookiePolicy::kNone:
        decision.allowed = false;
        break;
    }
    return decision;
}

// Gives a whole line with its ending or nothing at all, so a request never gets an empty Cookie
// line.
std::string CookieRequestLine(const URLParts& url, bool crlf) {
    if (!active_jar) return {};
    std::optional<CookieTarget> target = CookieTargetOf(url);
    if (!target) return {};
    CookieDecision decision = DecideCookies(*target);
    if (!decision.allowed) return {};
    std::string value = active_jar->CookieHeader(*target, decision.cross_site, std::time(nullptr));
    if (value.empty()) return {};
    return "Cookie: " + value + (crlf ? "\r\n" : "\n");
}

void TakeSetCookies(const URLParts& url, Document& doc) {
    if (!active_jar) return;
    std::optional<CookieTarget> target = CookieTargetOf(url);
    if (!target) return;
    std::vector<std::string> headers;
    // The list holds the newest header line first.
    for (auto it = doc.mime_fields.rbegin(); it != doc.mime_fields.rend(); ++it)
        if (EqualNoCase(it->name, "set-cookie") && it->value) headers.push_back(*it->value);
    CookieDecision decision = DecideCookies(*target);
    std::int64_t now = std::time(nullptr);
    if (!headers.empty()) {
        // The reply stays out of the cache even when the policy refuses its cookies, as it was
        // still made for one visitor.
        doc.cacheable = false;
        if (decision.allowed) active_jar->SetAll(*target, headers, now);
    } else if (!InInlineLoad() && decision.allowed && active_jar->HasCookiesFor(*target, now)) {
        doc.cacheable = false;
    }
}

bool CookiesApply(const URLParts& url) {
    // Pictures are taken from the cache all the same: only pages show who is signed in.
    if (!active_jar || InInlineLoad()) return false;
    std::optional<CookieTarget> target = CookieTargetOf(url);
    if (!target) return false;
    // The same conditions as in TakeSetCookies: a page whose reply is kept out of the cache must
    // not be looked up there either. The policy is asked first, so the jar is not synced for a
    // host that gets no cookies.
    return DecideCookies(*target).allowed && active_jar->HasCookiesFor(*target, std::time(nullptr));
}

void FlushCookies() {
    if (active_jar) active_jar->Flush();
}
