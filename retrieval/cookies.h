// The cookie jar (RFC 6265): Set-Cookie parsing, domain and path matching, the
// Cookie request line, limits, the public-suffix guard and the cookie policy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "retrieval/document.h"
#include "retrieval/url.h"

// Limits of the jar: a Set-Cookie line (name, value and attributes), cookies of
// one domain, cookies in all. Past the last two the least recently used go first.
constexpr std::size_t kMaxCookieBytes = 4096;
constexpr std::size_t kMaxCookiesPerDomain = 50;
constexpr std::size_t kMaxCookies = 3000;

struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // lower case, no leading dot
    std::string path;
    bool host_only = true; // sent to the domain itself only, not to its subdomains
    bool secure = false;
    bool http_only = false;
    bool persistent = false;
    std::int64_t expiry = 0; // seconds since the epoch; persistent cookies only
    std::int64_t creation = 0;
    std::int64_t last_access = 0;
    std::string same_site;   // "Strict", "Lax", "None" as the server gave it; empty: none
    std::uint64_t order = 0; // tells apart cookies made in the same second
};

// A Set-Cookie value taken apart (RFC 6265 section 5.2), not yet tied to a request.
struct SetCookie {
    std::string name;
    std::string value;
    std::optional<std::int64_t> expires; // from a valid Expires date
    std::optional<std::int64_t> max_age; // delta seconds, 0 or below: expire now
    std::optional<std::string> domain;   // lower case, leading dot removed; empty: none given
    std::optional<std::string> path;     // only a value that begins with "/"
    bool secure = false;
    bool http_only = false;
    std::string same_site;
};

// None when the line is not a cookie: no "=" in the first part, an empty name,
// a control character, or longer than kMaxCookieBytes.
std::optional<SetCookie> ParseSetCookie(std::string_view line);
// The cookie date algorithm of RFC 6265 section 5.1.1: RFC 1123, RFC 850 and
// asctime dates and the usual variants. Seconds since the epoch, or none.
std::optional<std::int64_t> ParseCookieDate(std::string_view text);
// Whether host domain-matches domain (section 5.1.3); both in lower case.
bool DomainMatch(std::string_view host, std::string_view domain);
// Whether the request path path-matches the cookie path (section 5.1.4).
bool PathMatch(std::string_view request_path, std::string_view cookie_path);
// The default path of a request path (section 5.1.4).
std::string DefaultPath(std::string_view request_path);
// Whether the text is an IPv4 or IPv6 address (brackets allowed).
bool IsIPAddress(std::string_view host);

// The public suffix list ("com", "co.uk", "*.ck", "!www.ck"). Without a loaded
// list every name of one label counts as a public suffix.
class PublicSuffixList {
  public:
    // Takes the rules of a list in the publicsuffix.org format; the rule count.
    std::size_t Load(std::string_view text);
    // Reads the list from a file; false when it cannot be read.
    bool LoadFile(const char* path);
    bool loaded() const { return loaded_; }
    bool IsPublicSuffix(std::string_view domain) const;
    // The registrable domain ("example.co.uk" of "www.example.co.uk"); an IP address
    // or a name that is itself a public suffix is its own site.
    std::string Site(std::string_view host) const;

  private:
    // The number of labels of the public suffix of domain.
    std::size_t SuffixLabels(std::string_view domain) const;
    std::unordered_set<std::string> rules_, wildcards_, exceptions_;
    bool loaded_ = false;
};
// Debian's list (package publicsuffix), read on first use; the fallback rule when
// it is not installed. TALVIRA_PUBLIC_SUFFIX_FILE names another file.
const PublicSuffixList& SystemPublicSuffixes();

// Where a request goes, as the jar sees it.
struct CookieTarget {
    std::string host; // lower case
    std::string path; // without the query
    bool secure = false;
};
// Only http and https URLs with a host take part.
std::optional<CookieTarget> CookieTargetOf(const URLParts& url);

class CookieJar {
  public:
    explicit CookieJar(const PublicSuffixList& suffixes) : suffixes_(suffixes) {}
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Stores the cookie of one Set-Cookie value received for target (section 5.3);
    // false when it is refused.
    bool Set(const CookieTarget& target, std::string_view header, std::int64_t now);
    // Several values of one reply, in the order received; written to the file once.
    std::size_t SetAll(const CookieTarget& target, const std::vector<std::string>& headers,
                       std::int64_t now);
    // The value of the Cookie line for target (section 5.4), "" when none applies.
    // cross_site: an inline load for a page of another site (SameSite cookies stay).
    std::string CookieHeader(const CookieTarget& target, bool cross_site, std::int64_t now);
    bool HasCookiesFor(const CookieTarget& target, std::int64_t now);

    // All cookies that have not expired, sorted by site, domain, path and name.
    std::vector<Cookie> List(std::int64_t now);
    // Removes the cookies whose site is site; their number.
    std::size_t RemoveSite(std::string_view site);
    std::size_t RemoveAll();
    const PublicSuffixList& suffixes() const { return suffixes_; }

    // Keeps the persistent cookies in file (cookies.txt format); empty: memory only.
    // Reads the file at once.
    void SetFile(std::string file);
    const std::string& file() const { return file_; }
    // Reads the file again when another program changed it since it was last seen.
    void Sync();
    // Writes the file when something not yet written changed (the times of use).
    void Flush();
    // The last problem with the file, for the cookie page; empty when none.
    const std::string& file_problem() const { return problem_; }

  private:
    struct Stamp {
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtime_sec = 0, mtime_nsec = 0;
        bool exists = false;
        bool operator==(const Stamp&) const = default;
    };
    bool Store(const CookieTarget& target, std::string_view header, std::int64_t now);
    void DropExpired(std::int64_t now);
    void Evict();
    void EnforceLimits();
    void Save();
    void Load();
    void Problem(std::string text);

    const PublicSuffixList& suffixes_;
    std::vector<Cookie> cookies_;
    std::uint64_t next_order_ = 1;
    std::string file_;
    Stamp stamp_;
    bool usable_ = true;      // false once the file was found unsafe to read or write
    bool unsaved_ = false;    // times of use changed since the last write
    std::size_t written_ = 0; // hash of the text last written or read
    std::string problem_;
};

// Reads cookies.txt text: the cookies of its valid lines (those expired at now
// dropped), and the number of lines that were not valid.
std::vector<Cookie> ParseCookieFile(std::string_view text, std::int64_t now,
                                    std::size_t* bad_lines);
// The cookies.txt text of the persistent cookies.
std::string FormatCookieFile(const std::vector<Cookie>& cookies);

// ---------------------------------------------------------------- policy
enum class CookiePolicy { kAll, kFirstParty, kNone };
// "all", "firstParty" or "none" (case ignored); none for anything else.
std::optional<CookiePolicy> ParseCookiePolicy(std::string_view text);
const char* CookiePolicyName(CookiePolicy policy);

struct CookieSettings {
    CookiePolicy policy = CookiePolicy::kFirstParty;
    std::vector<std::string> allow; // domains whose cookies are always kept and sent
    std::vector<std::string> deny;  // domains whose cookies are never kept nor sent
};
// A list of domains separated by blanks or commas, lower case, leading dots removed.
std::vector<std::string> ParseDomainList(std::string_view text);

// The browser's jar and settings; none installed: no cookies at all.
void InstallCookieJar(std::unique_ptr<CookieJar> jar, CookieSettings settings);
CookieJar* ActiveCookieJar();
const CookieSettings& ActiveCookieSettings();

// While one lives, loads are inline loads (pictures) for the page at page_url:
// under firstParty those for another site send and keep no cookies.
class InlineLoadScope {
  public:
    explicit InlineLoadScope(const URLParts* page_url);
    ~InlineLoadScope();
    InlineLoadScope(const InlineLoadScope&) = delete;
    InlineLoadScope& operator=(const InlineLoadScope&) = delete;

  private:
    std::optional<std::string> saved_;
};
// Whether the current load for url may send and keep cookies, and whether it is
// a cross-site one.
struct CookieDecision {
    bool allowed = false;
    bool cross_site = false;
};
CookieDecision DecideCookies(const CookieTarget& target);
// Whether an InlineLoadScope is alive.
bool InInlineLoad();

// The handler of about: URLs. "about:cookies" lists the cookies by site with
// links that delete a site's cookies or all of them; those links carry a number
// known only to this process, so that no other page can have cookies deleted.
DocPtr about(const URLParts& url, const MIMETypeList* mime_types);
// The HTML of the cookie page; note is shown above the list.
std::string CookiePage(CookieJar* jar, const CookieSettings& settings, std::string_view note,
                       std::int64_t now);
const std::string& CookiePageToken();

// The hooks of the request path. The Cookie line for a request for url (ended
// by CR LF or LF), "" when none applies.
std::string CookieRequestLine(const URLParts& url, bool crlf);
// Hands the Set-Cookie lines of a reply for url to the jar; a reply that sets
// cookies, or a page requested with cookies, is kept out of the disk cache.
void TakeSetCookies(const URLParts& url, Document& doc);
// Whether a page load of url would carry cookies now (then the cache is not asked;
// never for inline loads).
bool CookiesApply(const URLParts& url);
// Writes what is not yet written, at the end of the program.
void FlushCookies();
