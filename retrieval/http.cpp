// The HTTP/1.0 client (RFC 1945): requests, reply and pushed-request readers, status mapping.
#include "retrieval/http.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/ascii.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/cookies.h"
#include "retrieval/loader.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"

namespace {

constexpr const char* kUserAgent = "Talvira/1.70p0";
constexpr std::size_t kLineBuffer = 5120;
// A header larger than this is taken as one that never ends.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

constexpr const char* format_get = "GET %s HTTP/1.0\n%sUser-Agent: %s\nAccept: */*\n%s%s\n";
constexpr const char* format_get2 = "GET %s?%s HTTP/1.0\n%sUser-Agent: %s\nAccept: */*\n%s%s\n";
constexpr const char* format_post = "POST %s HTTP/1.0\n%sUser-Agent: %s\nAccept: */*\n"
                                    "Content-length: %s\nContent-type: %s\n%s%s\n%s\n";
constexpr const char* format_get_crlf =
    "GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n%s%s\r\n";
constexpr const char* format_get2_crlf =
    "GET %s?%s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n%s%s\r\n";
// The User-Agent line of this one ends with a bare line feed.
constexpr const char* format_post_crlf =
    "POST %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\nAccept: */*\r\nContent-length: "
    "%s\r\nContent-type: %s\r\n%s%s\r\n%s\r\n";
constexpr const char* format_external =
    "URI: %s\nX-protocol: %s\nX-hostname: %s\nX-port: %s\nX-filename: %s\n";

// The version of the last reply's status line: 0 for HTTP/1.0, 1 for 1.1, -1 for none.
int last_reply_minor = -1;

constexpr const char six2pr[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A carriage return or line feed in a field would end its header line early and let
// the rest pose as header lines of its own.
bool BreaksLine(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}
bool OptBreaksLine(const OptString& text) {
    return text && BreaksLine(*text);
}

bool EqualsIgnoreCase(const OptString& text, const char* word) {
    return text && EqualNoCase(text->c_str(), word);
}

// The first decimal number in text, 0 when there is none.
int FirstNumber(const char* text) {
    while (*text && !AsciiIsDigit(*text))
        ++text;
    long value = 0;
    for (; AsciiIsDigit(*text); ++text)
        if (value < 100000000) value = value * 10 + (*text - '0');
    return static_cast<int>(value);
}

// How reading a header ended.
enum class HeaderEnd { kComplete, kFailed, kTooLarge };

// Reads one line in buffer-sized pieces and keeps only the first piece, adding every
// byte to total. kTooLarge once total passes the header limit.
HeaderEnd ReadCappedLine(int fd, char* line, std::size_t size, std::size_t& total) {
    if (ReadLine(fd, line, size) < 0) return HeaderEnd::kFailed;
    std::size_t n = std::strlen(line);
    total += n;
    // The rest of a line longer than the buffer is not part of the header.
    char rest[kLineBuffer];
    const char* piece = line;
    while (n > 0 && piece[n - 1] != '\n') {
        if (total > kMaxHeaderBytes) return HeaderEnd::kTooLarge;
        if (ReadLine(fd, rest, sizeof rest) < 0) return HeaderEnd::kFailed;
        piece = rest;
        n = std::strlen(rest);
        total += n;
    }
    return total > kMaxHeaderBytes ? HeaderEnd::kTooLarge : HeaderEnd::kComplete;
}

// Reads header lines up to the empty line that ends the header. kFailed when the
// stream ended, failed or was cancelled first; kTooLarge when the header (with the
// status line already counted in total) grew too large.
HeaderEnd ReadHeader(int fd, Document& doc, std::size_t total = 0) {
    char line[kLineBuffer];
    bool continued = false; // the previous piece was cut before its line feed
    for (;;) {
        if (ReadLine(fd, line, sizeof line) < 0) return HeaderEnd::kFailed;
        std::size_t n = std::strlen(line);
        total += n;
        if (total > kMaxHeaderBytes) return HeaderEnd::kTooLarge;
        // The rest of a cut line never ends the header, even when it is only the line end.
        if (!continued && (line[0] == '\r' || line[0] == '\n')) return HeaderEnd::kComplete;
        continued = n == 0 || line[n - 1] != '\n';
        auto field = CreateMIMEField(std::string_view(line, n));
        if (field) AddMIMEField(doc, std::move(*field));
    }
}

// Reads the end of a framing line at pos (a CR LF, or a bare LF); false when other
// bytes stand there.
bool TakeLineEnd(const std::string& body, std::size_t& pos) {
    if (pos < body.size() && body[pos] == '\r') ++pos;
    if (pos < body.size() && body[pos] == '\n') {
        ++pos;
        return true;
    }
    return false;
}

struct Dechunked {
    std::string data;
    bool complete = false; // the last chunk came and no framing was broken
};

// Removes the chunk framing of a "Transfer-Encoding: chunked" body (RFC 7230
// section 4.1). A size line must be hexadecimal digits, optionally followed by
// an extension after ";", and every chunk's data must be followed by its line
// end. A broken framing ends the data at the last whole chunk, so that no
// framing bytes or what follows them reach the page; the data then counts as
// incomplete, as does a body that ends before the last (zero) chunk.
Dechunked Dechunk(const std::string& body) {
    Dechunked out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t eol = body.find('\n', pos);
        if (eol == std::string::npos) return out;
        std::size_t line_end = eol > pos && body[eol - 1] == '\r' ? eol - 1 : eol;
        std::size_t p = pos;
        std::size_t size = 0;
        bool digits = false;
        for (; p < line_end && AsciiIsXDigit(body[p]); ++p) {
            digits = true;
            int c = AsciiLower(body[p]);
            std::size_t d = static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            if (size > (body.size() + 16) / 16)
                size = body.size(); // larger than anything left: the body is cut short
            else
                size = size * 16 + d;
        }
        while (p < line_end && (body[p] == ' ' || body[p] == '\t'))
            ++p;
        if (!digits || (p < line_end && body[p] != ';')) return out; // not a size line
        pos = eol + 1;
        if (size == 0) {
            out.complete = true; // trailers, if any, are not needed
            return out;
        }
        if (size > body.size() - pos) {
            out.data.append(body, pos, std::string::npos); // cut short inside a chunk
            return out;
        }
        out.data.append(body, pos, size);
        pos += size;
        if (!TakeLineEnd(body, pos)) return out;
    }
    return out;
}

bool IsChunked(const Document& doc) {
    const char* te = GetMIMEValue(doc.mime_fields, "transfer-encoding");
    if (te == nullptr) return false;
    for (const char* p = te; *p; ++p)
        if (StartsWithNoCase(p, "chunked")) return true;
    return false;
}

// Marks a document whose body came short; such a document is never cached.
void MarkTruncated(Document& doc, const char* why) {
    doc.truncated = why;
    doc.cacheable = false;
}

// Reads the body to the end of the stream. A body that stops early (a reset, fewer
// bytes than Content-Length announced, a broken chunked framing) is kept but marked
// as truncated. A body past the document limit or a silent server gives the message
// page in place of the document.
DocPtr ReadBody(int fd, Document& doc) {
    const int announced = doc.length;
    auto body = ReadBuffer(fd, 0, doc.length);
    NetFailure failure = LastNetFailure();
    if (failure == NetFailure::kTooLarge || failure == NetFailure::kSilent)
        return BuildMessageDocument(NetFailureText(failure, ""));
    if (failure == NetFailure::kReset) {
        if (!body) return BuildMessageDocument(NetFailureText(failure, ""));
        MarkTruncated(doc, "the connection was reset");
    }
    if (body && IsChunked(doc)) {
        Dechunked plain = Dechunk(*body);
        if (!plain.complete) MarkTruncated(doc, "the chunked framing is broken or cut short");
        *body = std::move(plain.data);
        std::erase_if(doc.mime_fields,
                      [](const MIMEField& f) { return EqualNoCase(f.name, "transfer-encoding"); });
        if (body->empty()) body.reset();
    } else if (!doc.truncated && announced > 0 &&
               (!body || body->size() < static_cast<std::size_t>(announced)) &&
               failure != NetFailure::kCancelled) {
        MarkTruncated(doc, "fewer bytes came than Content-Length announced");
    }
    if (body) {
        doc.length = static_cast<int>(body->size());
        doc.data = std::move(body);
    } else {
        doc.length = 0;
        doc.data.reset();
    }
    return nullptr;
}

// The message page for a status line or header beyond the limit.
DocPtr HeaderTooLargeDocument() {
    const char* text = NGetFromStringDB("headertoolarge");
    if (!text)
        text =
            "<h1>Error</h1>The server's reply header is larger than 256 KB; the load was stopped.";
    return BuildMessageDocument(text);
}

// The page for a header that could not be read: the abort page after a cancel,
// else the reason.
DocPtr HeaderFailedDocument(HeaderEnd end) {
    if (end == HeaderEnd::kTooLarge) return HeaderTooLargeDocument();
    NetFailure failure = LastNetFailure();
    if (failure == NetFailure::kSilent || failure == NetFailure::kReset)
        return BuildMessageDocument(NetFailureText(failure, ""));
    if (failure == NetFailure::kCancelled) return nullptr;
    const char* text = NGetFromStringDB("headercut");
    if (!text) text = "<h1>Error</h1>The server ended the connection inside its reply header.";
    return BuildMessageDocument(text);
}

DocPtr AbortDocument() {
    const char* text = GetFromStringDB("abort");
    DocPtr doc =
        BuildDocument(std::string(text), static_cast<int>(std::strlen(text)), "text/html", false);
    doc->status = DS_OK;
    return doc;
}

int DefaultPort(const OptString& protocol) {
    if (EqualsIgnoreCase(protocol, "http")) return 80;
    if (EqualsIgnoreCase(protocol, "https")) return 443;
    if (EqualsIgnoreCase(protocol, "ftp")) return 21;
    if (EqualsIgnoreCase(protocol, "gopher") || EqualsIgnoreCase(protocol, "gopherp")) return 70;
    return 0;
}

} // namespace

int uuencode(const unsigned char* bytes, std::size_t count, char* out) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 2 < count; i += 3) {
        *o++ = six2pr[bytes[i] >> 2];
        *o++ = six2pr[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
        *o++ = six2pr[((bytes[i + 1] & 0x0f) << 2) | (bytes[i + 2] >> 6)];
        *o++ = six2pr[bytes[i + 2] & 0x3f];
    }
    if (i < count) {
        *o++ = six2pr[bytes[i] >> 2];
        if (i + 1 < count) {
            *o++ = six2pr[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
            *o++ = six2pr[(bytes[i + 1] & 0x0f) << 2];
        } else {
            *o++ = six2pr[(bytes[i] & 0x03) << 4];
            *o++ = '=';
        }
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

std::string build_auth_info(const char* scheme, const char* user, const char* password) {
    std::string credentials = user ? user : "";
    if (password) credentials += std::string(":") + password;
    if (scheme && std::strcmp(scheme, "Basic") == 0) {
        std::string encoded((credentials.size() + 2) / 3 * 4 + 1, '\0');
        int n = uuencode(reinterpret_cast<const unsigned char*>(credentials.data()),
                         credentials.size(), encoded.data());
        encoded.resize(static_cast<std::size_t>(n));
        credentials = std::move(encoded);
    }
    return FillTemplate("Authorization: %s %s\n", {scheme ? scheme : "", credentials});
}

OptString GetHTTPRequestData(const URLParts& url) {
    const auto& names = url.attribute_names;
    const auto& values = url.attribute_values;
    if (names.empty() || values.empty()) return std::nullopt;
    std::size_t count = std::min(
        {static_cast<std::size_t>(std::max(url.attribute_count, 0)), names.size(), values.size()});
    if (count == 1 && EqualsIgnoreCase(names[0], "isindex"))
        return values[0] ? EscapeURL(*values[0], true) : std::string();
    OptString data;
    for (std::size_t i = 0; i < count; ++i) {
        if (!names[i]) continue;
        std::string pair = EscapeURL(*names[i], false) + "=";
        if (values[i]) pair += EscapeURL(*values[i], true);
        data = data ? *data + "&" + pair : pair;
    }
    return data;
}

OptString build_request(const URLParts& url, const char* target_text, const char* extra,
                        bool crlf) {
    std::string type = url.content_type ? *url.content_type : "application/x-www-form-urlencoded";
    std::string target = target_text ? target_text : url.filename ? *url.filename : "";
    if (target.empty()) target = "/";
    std::string extra_lines = extra ? extra : "";

    std::string auth;
    if (url.auth_type && url.username) {
        // Basic credentials travel in Base64, others as they are.
        bool encoded = *url.auth_type == "Basic";
        if (BreaksLine(*url.auth_type) ||
            (!encoded && (BreaksLine(*url.username) || OptBreaksLine(url.password))))
            return std::nullopt;
        auth = build_auth_info(url.auth_type->c_str(), url.username->c_str(),
                               url.password ? url.password->c_str() : nullptr);
    }

    std::string host;
    if (crlf) {
        host = url.hostname ? *url.hostname : "";
        if (url.port != 0 && url.port != 80) host += ":" + std::to_string(url.port);
    }
    if (BreaksLine(target) || BreaksLine(host) || BreaksLine(type)) return std::nullopt;

    if (url.attribute_count < 1)
        return FillTemplate(crlf ? format_get_crlf : format_get,
                            {target, host, kUserAgent, extra_lines, auth});

    std::string data = GetHTTPRequestData(url).value_or("");
    if (EqualsIgnoreCase(url.method, "GET"))
        return FillTemplate(crlf ? format_get2_crlf : format_get2,
                            {target, data, host, kUserAgent, extra_lines, auth});
    if (EqualsIgnoreCase(url.method, "POST"))
        return FillTemplate(
            crlf ? format_post_crlf : format_post,
            {target, host, kUserAgent, std::to_string(data.size()), type, extra_lines, auth, data});
    return std::nullopt;
}

int http_request(int fd, const URLParts& url, int mode, bool no_cache) {
    std::string extra = no_cache ? "Pragma: no-cache\n" : "";
    // The jar's Cookie line goes with the extra header lines on every route.
    std::string cookie = CookieRequestLine(url, mode != kHTTPExternal);
    extra += cookie;
    OptString request;
    switch (mode) {
    case kHTTPDirect:
        request = build_request(url, nullptr, extra.c_str(), true);
        break;
    case kHTTPProxy: {
        std::string whole = MakeURL(url, false);
        if (BreaksLine(whole)) return -1;
        request = build_request(url, whole.c_str(), extra.c_str(), true);
        break;
    }
    case kHTTPExternal: {
        std::string whole = MakeURL(url, false);
        std::string protocol = url.protocol.value_or("");
        std::string hostname = url.hostname.value_or("");
        std::string filename = url.filename ? *url.filename : "/";
        if (BreaksLine(whole) || BreaksLine(protocol) || BreaksLine(hostname) ||
            BreaksLine(filename))
            return -1;
        extra = FillTemplate(format_external,
                             {whole, protocol, hostname, std::to_string(url.port), filename}) +
                cookie;
        request = build_request(url, nullptr, extra.c_str(), false);
        break;
    }
    default:
        return -1;
    }
    if (!request) return -1;
    return WriteBuffer(fd, request->data(), request->size()) < 0 ? -1 : 0;
}

int http_request_external(int fd, const URLParts& url) {
    return http_request(fd, url, kHTTPExternal, false);
}

Document& ECToDS(Document& doc, int code) {
    if (code >= 200 && code <= 299) {
        doc.status = code == 204 ? DS_NOTHING : DS_OK;
    } else if (code >= 300 && code <= 399) {
        if (code == 304) {
            doc.status = DS_NOTHING;
        } else {
            doc.status = DS_RELOCATE;
            if (code == 302) doc.cacheable = false;
        }
    } else if (code >= 400 && code <= 499) {
        doc.status = code == 401 ? DS_AUTH : DS_ERROR;
    } else {
        doc.status = DS_ERROR;
    }
    return doc;
}

DocPtr ParseHTTPResponse(int fd, const MIMETypeList*) {
    last_reply_minor = -1;
    auto start = ReadBuffer(fd, 8, -8);
    if (!start) return nullptr;
    if (start->size() >= 8 && start->compare(0, 7, "HTTP/1.") == 0)
        last_reply_minor = (*start)[7] == '0' ? 0 : 1;

    if (start->compare(0, 7, "HTTP/1.") != 0 || start->size() < 7) {
        // No status line and no header: everything is the document.
        std::string data = std::move(*start);
        if (auto rest = ReadBuffer(fd, 0, 0)) data += *rest;
        int length = static_cast<int>(data.size());
        return BuildDocument(std::move(data), length, nullptr, true);
    }

    char line[kLineBuffer];
    std::size_t total = 0;
    HeaderEnd end = ReadCappedLine(fd, line, sizeof line, total);
    // No status line: nothing usable came (the network layer noted why).
    if (end == HeaderEnd::kFailed) return nullptr;
    if (end == HeaderEnd::kTooLarge) return HeaderTooLargeDocument();
    int code = FirstNumber(line);

    DocPtr doc = CreateDocument();
    end = ReadHeader(fd, *doc, total);
    if (end != HeaderEnd::kComplete) {
        DocPtr failed = HeaderFailedDocument(end);
        return failed ? std::move(failed) : AbortDocument();
    }
    if (DocPtr failed = ReadBody(fd, *doc)) return failed;
    ECToDS(*doc, code);
    return doc;
}

DocPtr ParseHTTPRequest(int fd) {
    char line[kLineBuffer];
    std::size_t total = 0;
    HeaderEnd end = ReadCappedLine(fd, line, sizeof line, total);
    if (end == HeaderEnd::kFailed) return nullptr;
    if (end == HeaderEnd::kTooLarge) return HeaderTooLargeDocument();
    DocPtr doc = CreateDocument();
    end = ReadHeader(fd, *doc, total);
    if (end != HeaderEnd::kComplete) {
        DocPtr failed = HeaderFailedDocument(end);
        return failed ? std::move(failed) : AbortDocument();
    }
    if (DocPtr failed = ReadBody(fd, *doc)) return failed;
    // A pushed message that names a URL asks the browser to load it; one that
    // carries a body is shown; anything else is dropped by the caller.
    doc->cacheable = false;
    if (GetMIMEValue(doc->mime_fields, "location") || GetMIMEValue(doc->mime_fields, "uri")) {
        doc->status = DS_RELOCATE;
    } else if (doc->data) {
        doc->status = DS_OK;
        if (!doc->content_type) doc->content_type = "text/html";
    } else {
        ECToDS(*doc, 0);
    }
    return doc;
}

DocPtr http_main(const URLParts& server, const URLParts* target, const MIMETypeList* mime_types,
                 bool reload) {
    std::string host =
        server.hostname && !server.hostname->empty() ? *server.hostname : std::string("www");
    int port = server.port != 0 ? server.port : 80;
    int s = net_open(host.c_str(), port);
    if (s < 0) return nullptr;

    const URLParts& wanted = target ? *target : server;
    if (http_request(s, wanted, target ? kHTTPProxy : kHTTPDirect, reload) < 0) {
        net_close(s);
        return nullptr;
    }
    DocPtr doc = ParseHTTPResponse(s, mime_types);
    net_close(s);
    // What an origin server answered with decides the form of the pictures' requests.
    if (!target) NoteServerVersion(host, port, last_reply_minor);
    if (!doc) return nullptr;

    if (!doc->content_type) {
        const char* type =
            wanted.filename ? Ext2Content(mime_types, wanted.filename->c_str()) : nullptr;
        doc->content_type = type ? type : "text/html";
    }
    if (wanted.attribute_count > 0) doc->cacheable = false;
    return doc;
}

DocPtr http(const URLParts& url, const MIMETypeList* mime_types) {
    return http_main(url, nullptr, mime_types, false);
}

DocPtr http_proxy(const URLParts& proxy, const URLParts& url, const MIMETypeList* mime_types,
                  bool reload) {
    return http_main(proxy, &url, mime_types, reload);
}

bool SameServer(const URLParts& from, const URLParts& to) {
    if (!from.protocol || !to.protocol || !EqualNoCase(*from.protocol, *to.protocol)) return false;
    std::string a = from.hostname.value_or(""), b = to.hostname.value_or("");
    if (!EqualNoCase(a, b)) return false;
    int pa = from.port ? from.port : DefaultPort(from.protocol);
    int pb = to.port ? to.port : DefaultPort(to.protocol);
    return pa == pb;
}
