// The cookie file: the cookies.txt format that curl and wget read, written
// atomically, read only when it is a regular file of this user.
//
// Each line holds one cookie in seven fields separated by tabs: domain (with a
// leading dot when subdomains get the cookie too), TRUE/FALSE for subdomains,
// path, TRUE/FALSE for secure, expiry in seconds since the epoch, name, value.
// "#HttpOnly_" before the domain marks an HttpOnly cookie. A comment line
// "# talvira: CREATED USED SAMESITE" before a cookie keeps what the format has
// no field for; other programs skip it as a comment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "core/ascii.h"
#include "retrieval/cookies.h"

namespace {

// A file larger than this is not a cookie file of ours (3,000 cookies of 4 KiB).
constexpr std::size_t kMaxFileBytes = 16u << 20;
// Ends in a space, so what follows the prefix begins directly with the creation time.
// FormatCookieFile and ParseCookieFile share this constant, and ParseMeta accepts no extra blank.
constexpr std::string_view kMetaPrefix = "# talvira: ";
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Keeps empty fields, so field numbers stay fixed: "a\t\tb" gives "a", "", "b", and a trailing tab
// gives an empty last field. The views point into the caller's text and live no longer than it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

// Just these two spellings count; anything else, "True" included, gives none, and ParseLine then
// rejects the whole line.
std::optional<bool> Flag(std::string_view text) {
    if (text == "TRUE" || text == "true") return true;
    if (text == "FALSE" || text == "false") return false;
    return std::nullopt;
}

// A whole decimal number with an optional minus. The limit of 18 digits keeps the value below
// 10^18, which fits in 64 bits, so the multiplication cannot overflow. An empty text, a lone "-"
// or a "+" gives none.
std::optional<std::int64_t> Number(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Expects the domain without its leading dot. The colon and brackets admit IPv6 addresses used as
// hosts.
bool ValidDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    for (char c : domain) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!AsciiIsAlnum(u) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' &&
            c != ']')
            return false;
    }
    return true;
}

// Control characters would break the line and tab layout of the file, and a semicolon ends a value
// in a cookie header. Bytes from 0x80 up pass, and so does an empty text.
bool ValidText(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ';') return false;
    }
    return true;
}

// The times count only when present is set; otherwise ParseLine uses the current time for both.
struct Meta {
    std::int64_t creation = 0, last_access = 0;
    std::string same_site;
    bool present = false;
};

// Reads "1700000000 1700003600 Lax", where the last word may be absent. Both times must parse, or
// the result stays as if there had been no such line. An unknown third word is dropped while the
// times are kept.
Meta ParseMeta(std::string_view text) {
    Meta meta;
    std::size_t space = text.find(' ');
    auto creation = Number(text.substr(0, space));
    if (!creation || space == std::string_view::npos) return meta;
    text.remove_prefix(space + 1);
    space = text.find(' ');
    auto used = Number(text.substr(0, space));
    if (!used) return meta;
    std::string_view same_site = space == std::string_view::npos ? "" : text.substr(space + 1);
    if (same_site == "Strict" || same_site == "Lax" || same_site == "None")
        meta.same_site = same_site;
    meta.creation = *creation;
    meta.last_access = *used;
    meta.present = true;
    return meta;
}

// The cookie of one line, or none when the line is not a valid one (expired
// says whether it was a valid one that has expired).
std::optional<Cookie> ParseLine(std::string_view line, const Meta& meta, std::int64_t now,
                                bool& expired) {
    // Set before the first return, so a malformed line is never taken for an expired one.
    expired = false;
    Cookie cookie;
    // The prefix has to go before the split, because it stands directly before the domain within
    // the first field.
    if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) {
        cookie.http_only = true;
        line.remove_prefix(kHttpOnlyPrefix.size());
    }
    std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() == 6) fields.push_back(""); // a cookie with an empty value
    if (fields.size() != 7) return std::nullopt;
    std::string_view domain = fields[0];
    auto subdomains = Flag(fields[1]);
    auto secure = Flag(fields[3]);
    auto expiry = Number(fields[4]);
    if (!subdomains || !secure || !expiry) return std::nullopt;
    // The dot is only notation: whether subdomains get the cookie is decided by the TRUE/FALSE
    // field, which sets host_only below.
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (!ValidDomain(domain)) return std::nullopt;
    std::string_view path = fields[2], name = fields[5], value = fields[6];
    if (path.empty() || path.front() != '/' || !ValidText(path)) return std::nullopt;
    // An "=" in the name would move the border between name and value once the two are joined as
    // "name=value". The value may contain one.
    if (name.empty() || name.find('=') != std::string_view::npos || !ValidText(name) ||
        !ValidText(value))
        return std::nullopt;
    // Name and value share one limit, while the path is measured alone.
    if (name.size() + value.size() > kMaxCookieBytes || path.size() > kMaxCookieBytes)
        return std::nullopt;
    // Lower case makes "Example.org" and "example.org" the same domain in Key and in the
    // per-domain count.
    for (char c : domain)
        cookie.domain.push_back(AsciiLower(c));
    cookie.host_only = !*subdomains;
    cookie.path = path;
    cookie.secure = *secure;
    cookie.name = name;
    cookie.value = value;
    // An expiry of 0 marks a session cookie in files that other programs wrote.
    cookie.persistent = *expiry != 0;
    // A negative expiry is persistent too, so the next test drops it as expired. An expiry equal
    // to now has also passed.
    cookie.expiry = *expiry;
    if (cookie.persistent && cookie.expiry <= now) {
        expired = true;
        return std::nullopt;
    }
    // Without a comment line the cookie counts as made and used now; Load then corrects this from
    // the copy in memory, if there is one.
    cookie.creation = meta.present ? meta.creation : now;
    cookie.last_access = meta.present ? meta.last_access : now;
    cookie.same_site = meta.same_site;
    return cookie;
}

// Identifies a cookie: a later one with the same name, domain and path replaces the earlier,
// whatever its value or flags. Fields read from the file hold no tab, so different triples cannot
// run together into one key.
std::string Key(const Cookie& c) {
    return c.name + '\t' + c.domain + '\t' + c.path;
}

} // namespace

// Returns the valid, unexpired cookies in file order. Duplicates stay in, since Load settles them,
// and the order numbers from 1 up are replaced there as well. bad_lines may be null.
std::vector<Cookie> ParseCookieFile(std::string_view text, std::int64_t now,
                                    std::size_t* bad_lines) {
    std::vector<Cookie> cookies;
    std::size_t bad = 0;
    Meta meta;
    std::uint64_t order = 1;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still handled; the emptied text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Accepts files with CRLF line ends, where the "\r" would otherwise become part of the
        // value.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, kMetaPrefix.size()) == kMetaPrefix) {
            meta = ParseMeta(line.substr(kMetaPrefix.size()));
            // Skips the reset at the end of the loop, so the times survive until the next line.
            continue;
        }
        bool is_cookie =
            !line.empty() &&
            (line.front() != '#' || line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix);
        if (is_cookie) {
            bool expired = false;
            if (std::optional<Cookie> cookie = ParseLine(line, meta, now, expired)) {
                cookie->order = order++;
                cookies.push_back(std::move(*cookie));
            } else if (!expired && line.find_first_not_of(" \t") != std::string_view::npos) {
                // Expired cookies and blank lines are dropped without being counted as damage.
                ++bad;
            }
        }
        // The times belong to the very next line only. A blank line, another comment or a bad
        // cookie in between discards them, so they cannot attach to a different cookie.
        meta = Meta();
    }
    if (bad_lines) *bad_lines = bad;
    return cookies;
}

// Writes persistent cookies only. The header must stay free of tabs, because Save takes a tab in
// the text as the sign that there is at least one cookie.
std::string FormatCookieFile(const std::vector<Cookie>& cookies) {
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# The cookies Talvira keeps between sessions. Lines: domain, subdomains too, path,\n"
        "# secure, expiry (seconds since 1970), name, value.\n\n";
    for (const Cookie& c : cookies) {
        if (!c.persistent) continue;
        text += std::string(kMetaPrefix) + std::to_string(c.creation) + " " +
                std::to_string(c.last_access) + (c.same_site.empty() ? "" : " " + c.same_site) +
                "\n";
        if (c.http_only) text += kHttpOnlyPrefix;
        // An expiry of 0 would be read back as a session cookie, so anything below 1 is written as
        // 1, which reads back as long expired.
        text += (c.host_only ? "" : ".") + c.domain + "\t" + (c.host_only ? "FALSE" : "TRUE") +
                "\t" + c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" +
                std::to_string(std::max<std::int64_t>(c.expiry, 1)) + "\t" + c.name + "\t" +
                c.value + "\n";
    }
    return text;
}

// Reports a problem once while it lasts: the same text again prints nothing. An empty text clears
// it silently, after which the same problem would be printed anew.
void CookieJar::Problem(std::string text) {
    if (text == problem_) return;
    problem_ = std::move(text);
    if (!problem_.empty()) std::fprintf(stderr, "talvira: cookies: %s\n", problem_.c_str());
}

// Forgets everything known about the previous file, including a refusal to use it, then loads the
// new one. Cookies in memory go through Load's merge. An empty name means memory only.
void CookieJar::SetFile(std::string file) {
    file_ = std::move(file);
    usable_ = true;
    stamp_ = Stamp();
    written_ = 0;
    problem_.clear();
    Sync();
}

// Loads only when the device, inode, size or modification time differs from the last load or save.
// lstat looks at a link itself, so a file replaced by a link is noticed too, and Load refuses it.
void CookieJar::Sync() {
    if (file_.empty() || !usable_) return;
    struct stat st;
    if (lstat(file_.c_str(), &st) != 0) {
        // A file that vanished took its cookies with it.
        if (errno == ENOENT && stamp_.exists) Load();
        return;
    }
    Stamp now{
        static_cast<unsigned long long>(st.st_dev),  static_cast<unsigned long long>(st.st_ino),
        static_cast<unsigned long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec),  true};
    if (now == stamp_) return;
    Load();
}

// Merges the file into the jar. A refused file sets usable_ to false, which turns Sync and Save
// into no-ops until SetFile is called again.
void CookieJar::Load() {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from waiting
    // for a writer if the name is a FIFO.
    int fd = open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // Without a file the persistent cookies go, while session cookies, which the file
            // never holds, stay.
            std::erase_if(cookies_, [](const Cookie& c) { return c.persistent; });
            stamp_ = Stamp();
            return;
        }
        usable_ = false;
        Problem(
            file_ +
            (errno == ELOOP ? " is a symbolic link" : ": " + std::string(std::strerror(errno))) +
            "; cookies are kept in memory only");
        return;
    }
    struct stat st;
    std::string problem;
    // Checks the opened descriptor and not the path, so the file tested is the one read, even if
    // the name is replaced meanwhile.
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "is not a regular file";
    else if (st.st_uid != geteuid())
        problem = "belongs to another user";
    else if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes)
        problem = "is too large for a cookie file";
    std::string text;
    if (problem.empty()) {
        char chunk[65536];
        while (true) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            // Tested again while reading, because the file may have grown since fstat.
            if (text.size() > kMaxFileBytes) {
                problem = "is too large for a cookie file";
                break;
            }
        }
    }
    close(fd);
    if (!problem.empty()) {
        usable_ = false;
        Problem(file_ + " " + problem + "; it is left alone and cookies are kept in memory only");
        return;
    }
    // These values were taken before the reading, so a file changed during it differs from the
    // stamp and is loaded again at the next Sync.
    stamp_ = Stamp{
        static_cast<unsigned long long>(st.st_dev),  static_cast<unsigned long long>(st.st_ino),
        static_cast<unsigned long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec),  true};

    std::int64_t now = std::time(nullptr);
    std::size_t bad = 0;
    std::vector<Cookie> loaded = ParseCookieFile(text, now, &bad);
    // What this process knows keeps its newer times of use; its session cookies stay
    // unless the file now holds a cookie of the same name, domain and path.
    std::map<std::string, const Cookie*> known;
    // The map points into cookies_, which must therefore stay unchanged until the merge is done.
    for (const Cookie& c : cookies_)
        known[Key(c)] = &c;
    std::map<std::string, bool> in_file;
    for (Cookie& c : loaded) {
        std::string key = Key(c);
        in_file[key] = true;
        auto it = known.find(key);
        if (it != known.end()) {
            // With a use at 100 in the file and 150 in memory, 150 stays; with creation at 90 and
            // 50, 50 stays. The value and flags come from the file.
            c.last_access = std::max(c.last_access, it->second->last_access);
            c.creation = std::min(c.creation, it->second->creation);
        }
        c.order = next_order_++;
    }
    for (const Cookie& c : cookies_)
        if (!c.persistent && !in_file.count(Key(c))) loaded.push_back(c);
    // Several lines for one cookie: the last one counts.
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < loaded.size(); ++i)
        last[Key(loaded[i])] = i;
    std::vector<Cookie> unique;
    // An index survives only if it is the last for its key: with the same key at 0 and 2, last
    // holds 2 and entry 0 is dropped. The key is computed before the entry is moved from.
    for (std::size_t i = 0; i < loaded.size(); ++i)
        if (last[Key(loaded[i])] == i) unique.push_back(std::move(loaded[i]));
    cookies_ = std::move(unique);
    EnforceLimits();
    // Hashes what would be written from the merged jar, not the bytes read, so a file laid out
    // differently by another program is not rewritten for that alone.
    written_ = std::hash<std::string>()(FormatCookieFile(cookies_));
    if (bad)
        Problem(std::to_string(bad) + " damaged line" + (bad == 1 ? "" : "s") + " in " + file_ +
                " skipped");
    else
        Problem("");
}

// Trims each domain first, then the whole jar. The cookie unused for longest goes first; among
// equal times, the one with the lowest order.
void CookieJar::EnforceLimits() {
    std::map<std::string, std::size_t> per_domain;
    for (const Cookie& c : cookies_)
        ++per_domain[c.domain];
    for (auto& [domain, count] : per_domain) {
        const std::string& d = domain;
        for (; count > kMaxCookiesPerDomain; --count) {
            // Cookies of domain d sort before all others, so the minimum is the least recently
            // used cookie of d. One exists, as count is above the limit here.
            auto it = std::min_element(cookies_.begin(), cookies_.end(),
                                       [&d](const Cookie& a, const Cookie& b) {
                                           if ((a.domain == d) != (b.domain == d))
                                               return a.domain == d;
                                           if (a.last_access != b.last_access)
                                               return a.last_access < b.last_access;
                                           return a.order < b.order;
                                       });
            cookies_.erase(it);
        }
    }
    while (cookies_.size() > kMaxCookies) {
        auto it = std::min_element(cookies_.begin(), cookies_.end(),
                                   [](const Cookie& a, const Cookie& b) {
                                       if (a.last_access != b.last_access)
                                           return a.last_access < b.last_access;
                                       return a.order < b.order;
                                   });
        cookies_.erase(it);
    }
}

void CookieJar::Save() {
    if (file_.empty() || !usable_) return;
    std::string text = FormatCookieFile(cookies_);
    std::size_t hash = std::hash<std::string>()(text);
    struct stat st;
    bool exists = lstat(file_.c_str(), &st) == 0;
    // Nothing is written when the text matches the last load or save and the file is still there,
    // or there is no cookie to store. If the file has vanished but cookies remain, it is written
    // again.
    if (hash == written_ && (exists || text.find('\t') == std::string::npos)) {
        unsaved_ = false;
        return;
    }
    // Checked before writing, because the rename would replace a link or a foreign file by a file
    // of ours.
    if (exists && (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        usable_ = false;
        Problem(
            file_ +
            (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file of this user") +
            "; it is left alone and cookies are kept in memory only");
        return;
    }
    // A new file beside the old one, renamed over it once it is complete: a reader
    // sees the old jar or the new one, never a part.
    std::string temp = file_ + ".XXXXXX";
    // Replaces the X's in temp with the name actually created, which the rename and the unlink
    // below rely on.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Problem(file_ + " could not be written: " + std::strerror(errno));
        return;
    }
    // The new file takes the place of the old with these permissions, whatever the old one had:
    // only the owner can read the cookies.
    fchmod(fd, 0600);
    bool ok = true;
    // write may take only part: of 100000 bytes it may accept 65536, and the loop goes on with the
    // other 34464.
    for (std::string_view left = text; ok && !left.empty();) {
        ssize_t n = write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            left.remove_prefix(static_cast<std::size_t>(n));
    }
    int error = ok ? 0 : errno;
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    struct stat written;
    // Taken while the descriptor is open. The rename keeps inode, size and modification time, so
    // the stamp fits the final file and the next Sync does not reload our own write.
    if (ok && fstat(fd, &written) != 0) {
        ok = false;
        error = errno;
    }
    // close stands first in the condition so that it runs even after a failure; it can itself
    // report a late write error.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), file_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // stamp_, written_ and unsaved_ keep their values, so the next Flush tries again.
    if (!ok) {
        unlink(temp.c_str());
        Problem(file_ + " could not be written: " + std::strerror(error ? error : EIO));
        return;
    }
    stamp_ = Stamp{static_cast<unsigned long long>(written.st_dev),
                   static_cast<unsigned long long>(written.st_ino),
                   static_cast<unsigned long long>(written.st_size),
                   static_cast<long long>(written.st_mtim.tv_sec),
                   static_cast<long long>(written.st_mtim.tv_nsec),
                   true};
    written_ = hash;
    unsaved_ = false;
}

// Sync comes first, so that a file changed by another process is read before Save replaces it.
void CookieJar::Flush() {
    if (!unsaved_) return;
    Sync();
    Save();
}
