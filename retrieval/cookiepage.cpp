// The built-in about: pages: about:cookies lists the jar and deletes cookies.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "core/util.h"
#include "retrieval/cookies.h"

namespace {

// The longest part of a value the page shows.
constexpr std::size_t kShownValue = 60;

// Gives UTC, so 0 becomes "1970-01-01 00:00 UTC". A time whose year does not fit makes gmtime_r
// fail, and the bare number is shown.
std::string FormatTime(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(when);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// The value of name in a query "a=b&c=d", unescaped; none when absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        // Compares the whole name, so "delete" does not match "delete-all=x". The first match
        // counts, and a name without "=" gives an empty string, distinct from none.
        if (pair.substr(0, eq) == name)
            return UnescapeURL(eq == std::string_view::npos ? std::string_view()
                                                            : pair.substr(eq + 1));
    }
    return std::nullopt;
}

DocPtr Page(std::string html) {
    // Taken before the call, since the text is moved away in it.
    int length = static_cast<int>(html.size());
    DocPtr doc = BuildDocument(std::move(html), length, "text/html", false);
    doc->status = DS_OK;
    return doc;
}

} // namespace

// Made at the first call and then the same for the life of the process. The page puts it into its
// delete links and about() compares it, so a link without this process's token deletes nothing.
// The 12 bytes give 24 hex digits.
const std::string& CookiePageToken() {
    static const std::string token = [] {
        unsigned char bytes[12] = {};
        bool filled = false;
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // A short read counts as a failure, and the fallback then fills all the bytes afresh.
            filled = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
            close(fd);
        }
        if (!filled) {
            std::random_device device;
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(device());
        }
        std::string text;
        // Two digits and the terminating zero.
        char hex[3];
        for (unsigned char b : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            text += hex;
        }
        return text;
    }();
    return token;
}

// Builds the page from the jar as it is now, so deletions have to come before the call. A null jar
// means cookies are off. Names, values, domains, paths and the note are escaped here, so callers
// pass them raw.
std::string CookiePage(CookieJar* jar, const CookieSettings& settings, std::string_view note,
                       std::int64_t now) {
    std::string html = "<html><head><title>Cookies</title></head><body>\n<h1>Cookies</h1>\n";
    if (!note.empty()) html += "<p><b>" + EscapeHTML(note) + "</b></p>\n";
    if (!jar) return html + "<p>Cookies are turned off.</p>\n</body></html>\n";
    html += "<p>Policy: <b>" + std::string(CookiePolicyName(settings.policy)) + "</b>.";
    if (!settings.allow.empty()) {
        html += " Always allowed:";
        for (const std::string& d : settings.allow)
            html += " " + EscapeHTML(d);
        html += ".";
    }
    if (!settings.deny.empty()) {
        html += " Always refused:";
        for (const std::string& d : settings.deny)
            html += " " + EscapeHTML(d);
        html += ".";
    }
    html +=
        jar->file().empty() ? " Kept in memory only." : " Kept in " + EscapeHTML(jar->file()) + ".";
    html += "</p>\n";
    if (!jar->file_problem().empty()) html += "<p>" + EscapeHTML(jar->file_problem()) + "</p>\n";

    std::vector<Cookie> cookies = jar->List(now);
    const std::string& token = CookiePageToken();
    if (cookies.empty()) return html + "<p>No cookies are stored.</p>\n</body></html>\n";
    std::size_t sites = 0;
    // The rows collect in body, because the totals above them are known only after the loop.
    std::string last_site, body;
    for (const Cookie& c : cookies) {
        std::string site = jar->suffixes().Site(c.domain);
        // A new heading and table start whenever the site changes, so one site gets a single table
        // only if List returns its cookies side by side. Testing sites == 0 opens the first table
        // even when the site is an empty string.
        if (sites == 0 || site != last_site) {
            if (sites) body += "</table>\n";
            ++sites;
            last_site = site;
            // The site is escaped first for the URL and then for the HTML attribute; QueryValue
            // undoes the URL step when the link is followed.
            body += "<h2>" + EscapeHTML(site) + "</h2>\n<p><a href=\"about:cookies?delete=" +
                    EscapeHTML(EscapeURL(site, true)) + "&amp;token=" + token +
                    "\">Delete the cookies of " + EscapeHTML(site) + "</a></p>\n" +
                    "<table border=\"1\">\n<tr><th>Name</th><th>Value</th><th>Domain</th>"
                    "<th>Path</th><th>Expires</th><th>Flags</th></tr>\n";
        }
        // A value of 75 bytes shows its first 60 and "...", while one of exactly 60 is shown
        // whole.
        std::string value =
            c.value.size() > kShownValue ? c.value.substr(0, kShownValue) + "..." : c.value;
        std::string flags;
        if (c.secure) flags += "Secure ";
        if (c.http_only) flags += "HttpOnly ";
        if (!c.same_site.empty()) flags += "SameSite=" + c.same_site + " ";
        if (flags.empty()) flags = "-";
        body += "<tr><td>" + EscapeHTML(c.name) + "</td><td>" + EscapeHTML(value) + "</td><td>" +
                (c.host_only ? "" : ".") + EscapeHTML(c.domain) + "</td><td>" + EscapeHTML(c.path) +
                "</td><td>" +
                (c.persistent ? FormatTime(c.expiry) : std::string("end of session")) +
                "</td><td>" + flags + "</td></tr>\n";
    }
    body += "</table>\n";
    html += "<p>" + std::to_string(cookies.size()) + " cookie" + (cookies.size() == 1 ? "" : "s") +
            " of " + std::to_string(sites) + " site" + (sites == 1 ? "" : "s") +
            ". <a href=\"about:cookies?delete-all=" + token + "\">Delete all cookies</a></p>\n";
    return html + body + "</body></html>\n";
}

// Answers about:NAME?QUERY. For "cookies" it first carries out a deletion the query asks for, then
// builds the page, which so lists what is left and shows the outcome as a note.
DocPtr about(const URLParts& url, const MIMETypeList*) {
    // A built-in page is never a picture of another page.
    if (InInlineLoad()) return nullptr;
    std::string text = url.filename.value_or("");
    std::size_t question = text.find('?');
    std::string name = text.substr(0, question);
    std::string query = question == std::string::npos ? "" : text.substr(question + 1);
    if (name != "cookies")
        return BuildMessageDocument(
            "<h1>Error</h1>There is no built-in page about:" + EscapeHTML(name) + ".");
    CookieJar* jar = ActiveCookieJar();
    std::string note;
    const std::string& token = CookiePageToken();
    // With cookies off the query is ignored, and CookiePage says that they are off.
    if (jar) {
        if (auto all = QueryValue(query, "delete-all")) {
            // Here the token is itself the value of "delete-all"; a "delete" link carries the site
            // as its value and the token as a separate parameter. If both names occur,
            // "delete-all" decides.
            if (*all == token) {
                std::size_t n = jar->RemoveAll();
                note = "Deleted all cookies (" + std::to_string(n) + ").";
            } else {
                note = "This link to delete cookies is not from this window; nothing was deleted.";
            }
        } else if (auto site = QueryValue(query, "delete")) {
            // A missing token becomes "", which cannot equal the 24 digits, so the link is
            // refused.
            if (QueryValue(query, "token").value_or("") == token) {
                std::size_t n = jar->RemoveSite(*site);
                note = "Deleted " + std::to_string(n) + " cookie" + (n == 1 ? "" : "s") + " of " +
                       *site + ".";
            } else {
                note = "This link to delete cookies is not from this window; nothing was deleted.";
            }
        }
    }
    return Page(CookiePage(jar, ActiveCookieSettings(), note, std::time(nullptr)));
}
