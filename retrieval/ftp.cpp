// The FTP client (RFC 959): anonymous login, passive mode, files and directory lists.
#include "retrieval/ftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/url.h"

namespace {

constexpr int kNoReply = 999;
constexpr int kDefaultPort = 21;
constexpr std::size_t kLineSize = 5120;

// A path for use inside a link: each segment percent-escaped, the slashes kept,
// so that the link decodes back to exactly this path.
std::string EscapePath(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        out += EscapeURL(segment, false);
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// A leading decimal number as scanf's "%d" reads it (white space, a sign,
// digits), clamped to the int range; none when no digit comes.
std::optional<int> ScanInt(const char*& p) {
    while (AsciiIsSpace(*p))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    if (!AsciiIsDigit(*p)) {
        p = start;
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(start, &end, 10);
    p = end;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

struct PassiveAddress {
    int numbers[6];
};

// Scans a PASV reply like "%d %*[^(] (%d,%d,%d,%d,%d,%d)": the code must be
// 227 and all six numbers present, each a byte value, the port not 0.
std::optional<PassiveAddress> ScanPassiveReply(const std::string& reply) {
    const char* p = reply.c_str();
    std::optional<int> code = ScanInt(p);
    if (!code || *code != 227) return std::nullopt;
    while (AsciiIsSpace(*p))
        ++p;
    if (*p == '(' || *p == '\0') return std::nullopt; // "%*[^(]" needs one character
    while (*p != '(' && *p != '\0')
        ++p;
    if (*p != '(') return std::nullopt;
    ++p;
    PassiveAddress address{};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',') return std::nullopt;
            ++p;
        }
        std::optional<int> n = ScanInt(p);
        if (!n || *n < 0 || *n > 255) return std::nullopt;
        address.numbers[i] = *n;
    }
    if (address.numbers[4] == 0 && address.numbers[5] == 0) return std::nullopt;
    return address;
}

// The size a "213 <size>" reply announces, or 0 when it is unknown.
int ScanSizeReply(const std::string& reply) {
    const char* p = reply.c_str();
    std::optional<int> code = ScanInt(p);
    if (!code || *code != 213) return 0;
    std::optional<int> size = ScanInt(p);
    if (!size || *size <= 0 || *size == INT_MAX) return 0;
    return *size;
}

// The address the control connection is connected to, as dotted text. The data
// connection goes there whatever address a PASV reply names, so that a server
// cannot aim the browser at a third host.
std::optional<std::string> PeerAddress(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
    if (peer.sin_family != AF_INET) return std::nullopt;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

// The anonymous password: the configured e-mail address, else $EMAIL, else
// user@host. A line break would start another command, so it ends the text.
std::string AnonymousPassword(const std::string& official_host) {
    std::string password;
    if (const char* email = NGetFromStringDB("email")) {
        password = email;
    } else if (const char* env = std::getenv("EMAIL")) {
        password = env;
    } else {
        const char* user = std::getenv("USER");
        password = std::string(user ? user : "nobody") + "@" + official_host;
    }
    password.erase(std::min(password.find_first_of("\r\n"), password.size()));
    return password;
}

bool Failed(int code) {
    return code >= 400;
}

} // namespace

int ftp_strcmp(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int soak(int fd, const char* command, std::string* reply_out) {
    if (reply_out) reply_out->clear();
    if (command && WriteBuffer(fd, command, std::strlen(command)) != 0) return kNoReply;

    std::string reply;
    char line[kLineSize];
    bool any = false;
    bool capped = false;
    int code = kNoReply;
    while (ReadLine(fd, line, sizeof line) == 0) {
        std::size_t length = std::strlen(line);
        if (!any) code = std::atoi(line);
        any = true;
        reply.append(line, length);
        // "ddd " ends a reply; "ddd-" and indented lines continue it.
        if (length >= 4 && line[3] == ' ' && AsciiIsPrint(line[0]) && line[0] != ' ') break;
        if (reply.size() >= kMaxFtpReply) { // a reply without end: take it as none
            capped = true;
            break;
        }
    }
    if (reply_out) *reply_out = std::move(reply);
    return any && !capped ? code : kNoReply;
}

DocPtr fixup_ftp_message(const std::string& reply) {
    return BuildMessageDocument(FillTemplate(GetFromStringDB("ftperror"), {EscapeHTML(reply)}));
}

std::optional<std::string> ftp_dir(int data_fd, const std::string& host, int port,
                                   const std::string& path) {
    std::vector<std::string> names;
    names.reserve(15);
    char line[kLineSize];
    std::size_t total = 0;
    const std::size_t limit = MaxDocumentBytes();
    while (ReadLine(data_fd, line, sizeof line) == 0) {
        // A name list holds one name per line; names may hold blanks.
        std::size_t length = std::strlen(line);
        // Each name costs its length again (and more) in the page.
        total += length + 32;
        if (limit > 0 && total > limit) {
            SetNetFailure(NetFailure::kTooLarge);
            return std::nullopt;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            --length;
        names.emplace_back(line, length);
    }
    if (LastNetFailure() == NetFailure::kSilent) return std::nullopt;
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ftp_strcmp(a, b) < 0; });

    std::string shown_path = EscapeHTML(path);
    std::string page =
        FillTemplate(GetFromStringDB("ftpheader"), {shown_path, EscapeHTML(host), shown_path});
    // The root "/" gives links of the form ftp://host:port/name.
    std::string link_path = path.size() == 1 ? std::string() : EscapePath(path);
    std::string prefix =
        "<li> <a href=ftp://" + host + ":" + std::to_string(port) + link_path + "/";
    for (const std::string& name : names) {
        page += prefix;
        page += EscapeURL(name, false);
        page += "> ";
        page += EscapeHTML(name);
        page += " </a>\n";
    }
    return page;
}

namespace {

// The page for a reply that did not come: the reason when the server went silent
// or broke the connection off, else the FTP error page with what came.
DocPtr ReplyFailure(const std::string& reply, const std::string& host) {
    NetFailure failure = LastNetFailure();
    if (failure == NetFailure::kSilent || failure == NetFailure::kReset)
        return BuildMessageDocument(NetFailureText(failure, host));
    return fixup_ftp_message(reply);
}

} // namespace

DocPtr ftp(const URLParts& url, const MIMETypeList* mime_types) {
    // The path goes to the server decoded, so that the escaped links of a listing
    // reach names with blanks, "#" or "%" in them. A line break inside it would
    // smuggle in another command.
    std::string path = UnescapeURL(url.filename.value_or("/"));
    if (path.empty()) path = "/";
    if (path.find_first_of("\r\n") != std::string::npos) return nullptr;

    std::string host = url.hostname && !url.hostname->empty() ? *url.hostname : "ftp";
    int port = url.port ? url.port : kDefaultPort;

    Connection control(net_open(host.c_str(), port));
    if (!control.ok()) return nullptr;
    std::string reply;
    if (Failed(soak(control.fd(), nullptr, &reply))) return ReplyFailure(reply, host);
    if (Failed(soak(control.fd(), "USER anonymous\r\n", &reply))) return ReplyFailure(reply, host);

    std::optional<std::string> official_host = net_gethostname();
    if (!official_host) return nullptr;
    std::string pass = "PASS -" + AnonymousPassword(*official_host) + "\r\n";
    if (Failed(soak(control.fd(), pass.c_str(), &reply))) return ReplyFailure(reply, host);

    if (Failed(soak(control.fd(), "TYPE I\r\n", &reply))) return ReplyFailure(reply, host);
    if (Failed(soak(control.fd(), "PASV\r\n", &reply))) return ReplyFailure(reply, host);
    std::optional<PassiveAddress> passive = ScanPassiveReply(reply);
    if (!passive)
        return BuildMessageDocument(
            FillTemplate(GetFromStringDB("ftperror"), {GetFromStringDB("ftpweirdness")}));

    std::optional<std::string> peer = PeerAddress(control.fd());
    if (!peer) return nullptr;
    Connection data(net_open(peer->c_str(), passive->numbers[4] * 256 + passive->numbers[5]));
    if (!data.ok()) return nullptr;

    std::string size_command = "SIZE " + path + "\r\n";
    int code = soak(control.fd(), size_command.c_str(), &reply);
    if (code == kNoReply) return ReplyFailure(reply, host);
    int size = ScanSizeReply(reply); // a refused SIZE only leaves the size unknown

    std::string retr_command = "RETR " + path + "\r\n";
    code = soak(control.fd(), retr_command.c_str(), &reply);
    if (code == kNoReply) return ReplyFailure(reply, host);

    std::optional<std::string> bytes;
    const char* content_type = nullptr;
    const char* truncated = nullptr;
    if (!Failed(code)) {
        bytes = ReadBuffer(data.fd(), size, size);
        if (!bytes) return nullptr;
        if (LastNetFailure() == NetFailure::kReset ||
            (size > 0 && bytes->size() < static_cast<std::size_t>(size)))
            truncated = "fewer bytes came than the server announced";
        content_type = Ext2Content(mime_types, path.c_str());
        if (!content_type) content_type = "text/plain";
    } else {
        // Not a file: list it as a directory.
        std::string cwd_command = "CWD " + path + "\r\n";
        if (Failed(soak(control.fd(), cwd_command.c_str(), &reply)))
            return ReplyFailure(reply, host);
        if (Failed(soak(control.fd(), "NLST\r\n", &reply))) return ReplyFailure(reply, host);
        bytes = ftp_dir(data.fd(), host, port, path);
        if (!bytes) return nullptr;
        content_type = "text/html";
    }
    int length = static_cast<int>(bytes->size());
    DocPtr doc = BuildDocument(std::move(bytes), length, content_type, truncated == nullptr);
    if (truncated) doc->truncated = truncated;
    return doc;
}
