// Local files and directory listings, and the terminal-session documents of telnet URLs.
#include "retrieval/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/ftp.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/origin.h"
#include "core/ascii.h"

namespace {

std::vector<std::string> index_filenames;

DocPtr LocalAccessMessage(int status) {
    DocPtr doc = BuildMessageDocument(GetFromStringDB("localaccess"));
    doc->status = status;
    return doc;
}

// Byte order (std::string compares its chars as unsigned), so that upper-case
// names sort before lower-case ones.
bool local_strcmp(const std::string& a, const std::string& b) {
    return a < b;
}

// A path for an href: every byte but letters, digits and "/-_." is
// percent-escaped, so blanks, quotes, "#", "?", "%", "~", "<" and "&" cannot
// change what the link names; the file handler decodes it again.
std::string EscapePath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        if (AsciiIsAlnum(u) || std::strchr("/-_.", c))
            out.push_back(c);
        else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

// Decodes the "%HH" escapes of a file URL's path. Anything else, a lone "%"
// included, stays as it is, and "%00" is not decoded: a 0 byte would cut the
// name short and name another file.
std::string DecodePath(std::string_view path) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 &&
            hex(path[i + 2]) >= 0) {
            int byte = hex(path[i + 1]) * 16 + hex(path[i + 2]);
            if (byte != 0) {
                out.push_back(static_cast<char>(byte));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

bool IsLocalHost(const std::string& host, bool& lookup_failed) {
    lookup_failed = false;
    if (EqualNoCase(host, "localhost")) return true;
    auto official = net_gethostname();
    if (!official) {
        lookup_failed = true;
        return false;
    }
    if (EqualNoCase(host, *official)) return true;
    char name[257];
    if (gethostname(name, sizeof name - 1) == 0) {
        name[sizeof name - 1] = '\0';
        if (EqualNoCase(host, name)) return true;
    }
    return false;
}

DocPtr telnet_main(const URLParts& url, const char* type) {
    if (!url.hostname || url.hostname->empty()) return nullptr;
    // The document's words become the terminal program's arguments: a host, port
    // or user that could pass for an option (or hold blanks, which would shift the
    // words) is refused.
    std::string port = std::to_string(url.port ? url.port : 23);
    if (!IsSafeTerminalHost(*url.hostname) || !IsSafeTerminalPort(port) ||
        !IsSafeTerminalUser(url.username.value_or("")) ||
        url.password.value_or("").find_first_of(" \t\r\n") != std::string::npos) {
        const char* text = NGetFromStringDB("badterminal");
        if (!text)
            text = "<h1>Error</h1>This terminal session names a host, port or user that "
                   "is not a plain name or number:<p>";
        return BuildMessageDocument(std::string(text) + EscapeHTML(MakeURL(url, false)));
    }
    std::string text = *url.hostname + " " + std::to_string(url.port ? url.port : 23) + " " +
                       url.username.value_or("") + " " + url.password.value_or("") + "\n";
    int length = static_cast<int>(text.size());
    return BuildDocument(std::move(text), length, type, false);
}

} // namespace

void ReadIndexFilenames(const char* names) {
    index_filenames.clear();
    if (!names) return;
    std::string_view list(names);
    while (true) {
        std::size_t colon = list.find(':');
        index_filenames.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
}

DocPtr LoadFile(const std::string& path, off_t size, const MIMETypeList* mime_types) {
    // Not blocking on open keeps a named pipe from hanging the browser.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LocalAccessMessage(DS_ERROR);
    if (size < 0 || size >= INT_MAX) {
        close(fd);
        return LocalAccessMessage(DS_ERROR);
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // A file that gave fewer bytes than it claimed yields no document.
    if (got < buffer.size()) return nullptr;
    const char* type = Ext2Content(mime_types, path.c_str());
    int length = static_cast<int>(size);
    return BuildDocument(std::move(buffer), length, type ? type : "text/plain", false);
}

DocPtr LoadDir(const std::string& path, const MIMETypeList* mime_types) {
    bool slash = !path.empty() && path.back() == '/';
    for (const std::string& name : index_filenames) {
        if (name.empty()) continue;
        std::string joined = path + (slash ? "" : "/") + name;
        struct stat st;
        if (stat(joined.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return LoadFile(joined, st.st_size, mime_types);
    }

    DIR* dir = opendir(path.c_str());
    if (!dir) return LocalAccessMessage(DS_ERROR);
    std::vector<std::string> names;
    names.reserve(15);
    while (dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    if (names.empty()) return LocalAccessMessage(DS_ERROR);
    std::sort(names.begin(), names.end(), local_strcmp);

    // Each name is shown as text and linked by its escaped bytes, so whatever
    // characters it holds it names itself.
    std::string shown_path = EscapeHTML(path);
    std::string link_path = EscapePath(path);
    std::string text = FillTemplate(GetFromStringDB("localheader"), {shown_path, shown_path});
    for (const std::string& name : names) {
        text += "<li> <a href=\"file:";
        text += link_path;
        if (!slash) text += '/';
        text += EscapePath(name);
        text += "\"> ";
        text += EscapeHTML(name);
        text += " </a>\n";
    }
    int length = static_cast<int>(text.size());
    return BuildDocument(std::move(text), length, "text/html", false);
}

DocPtr file(const URLParts& url, const MIMETypeList* mime_types) {
    std::string host = url.hostname && !url.hostname->empty() ? *url.hostname : "localhost";
    bool lookup_failed = false;
    if (!IsLocalHost(host, lookup_failed)) {
        if (lookup_failed) return nullptr;
        return ftp(url, mime_types);
    }

    // "~" is expanded before escapes are decoded, so an escaped "~" names a file.
    auto fixed = FixFilename(url.filename ? *url.filename : "/");
    if (!fixed) return LocalAccessMessage(DS_ERROR);
    std::string path = DecodePath(*fixed);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return LocalAccessMessage(DS_ERROR);

    DocPtr doc =
        S_ISDIR(st.st_mode) ? LoadDir(path, mime_types) : LoadFile(path, st.st_size, mime_types);
    if (doc) doc->cacheable = false;
    return doc;
}

DocPtr telnet(const URLParts& url, const MIMETypeList*) {
    return telnet_main(url, "application/x-telnet");
}

DocPtr tn3270(const URLParts& url, const MIMETypeList*) {
    return telnet_main(url, "application/x-tn3270");
}
