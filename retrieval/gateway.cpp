// Request and reply handling of HTTPS fetches (the helper program and the built-in client), without
// the TLS connection itself.
#include "retrieval/gateway.h"

#include <cctype>
#include <cstdio>

#include "retrieval/charset.h"
#include "core/ascii.h"

namespace {

// Turns the text forms of an HTTPS fetch into structures and back, working only on strings and
// opening no connection. ParseGatewayRequest fills a GatewayRequest from the browser's head, and
// BuildServerRequest writes that out for the server once the body has been put in. ParseReplyHead
// then fills a ServerReply, IsChunked tells whether the body has to go through a ChunkDecoder, and
// BuildBrowserReply joins head and decoded body into the answer. ChunkDecoder is the one part that
// keeps state between calls. Trim, which removes blanks at both ends and a carriage return only at
// the back, underlies most of the parsing.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits text into lines at line feeds, dropping a carriage return before them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a line feed, end is npos: substr then takes all that is left, and the loop stops
        // after storing it. Text that ends in a line feed gives no extra empty line.
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The accepted host is copied into the Host line and into URLs, so only letters, digits, dots,
// hyphens and underscores pass. Colons and brackets are refused, which rules out IPv6 literals and
// a port written into the name.
bool ValidHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!AsciiIsAlnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// The request target with blanks and control characters escaped, so that a
// path holding them cannot break the request line.
std::string SafeTarget(std::string_view target) {
    std::string out;
    for (char c : target) {
        // The cast keeps bytes above 0x7F from turning negative where char is signed; they would
        // otherwise compare as below 0x20 and be escaped. Such bytes pass unchanged, while a blank
        // becomes %20.
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Accepts decimal digits only, with blanks around them allowed, and fails on empty text or a sign.
// On failure value may already hold part of the number, so callers use it only after true.
bool ParseNumber(std::string_view text, unsigned long long limit, unsigned long long& value) {
    text = Trim(text);
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after every digit keeps the value from overflowing however long the text is.
        // With a limit of 65535, the text 65536 fails at its last digit, and leading zeros do no
        // harm.
        if (value > limit) return false;
    }
    return true;
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
    // Segments move from path to out, each with its leading slash, so that a later ".." can take
    // the last one off again. For /a/b/../c, out grows to /a/b, shrinks to /a at /../ and ends as
    // /a/c.
    std::string out;
    while (!path.empty()) {
        if (path.substr(0, 3) == "../") {
            path.remove_prefix(3);
        } else if (path.substr(0, 2) == "./") {
            path.remove_prefix(2);
        } else if (path.substr(0, 3) == "/./") {
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.substr(0, 4) == "/../" || path == "/..") {
            // The slash after the dots stays in path as the start of the next segment; a path that
            // ends in /.. leaves a single slash, so the result still names a directory.
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            std::size_t slash = out.rfind('/');
            // A ".." at the root finds no slash in out and just leaves it empty, so the path
            // cannot climb above the root.
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // The search starts behind a leading slash, since finding that slash itself would move
            // an empty segment and never shorten path.
            std::size_t next = path.find('/', path.front() == '/' ? 1 : 0);
            out += path.substr(0, next);
            path = next == std::string_view::npos ? std::string_view() : path.substr(next);
        }
    }
    return out;
}

// True only when a colon follows a letter and further scheme characters. A slash, question mark or
// hash before the colon ends the search, so a/b:c counts as a relative reference.
bool HasScheme(std::string_view text) {
    if (text.empty() || !AsciiIsAlpha(text[0])) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return true;
        if (!AsciiIsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

} // namespace

std::optional<std::string> ParseGatewayRequest(std::string_view head, GatewayRequest& request) {
    std::vector<std::string_view> lines = Lines(head);
    if (lines.empty()) return "The request is empty.";
    std::string_view first = lines[0];
    std::size_t space = first.find(' ');
    // The target is whatever lies between the first and the last blank, so blanks inside it
    // survive to be escaped: "GET /a b HTTP/1.0" gives /a%20b. A line with a single blank has no
    // version and is refused.
    std::size_t last = first.rfind(' ');
    if (space == std::string_view::npos || last == space) return "The request line is malformed.";
    request.method = first.substr(0, space);
    request.target = SafeTarget(Trim(first.substr(space + 1, last - space - 1)));
    if (request.method != "GET" && request.method != "POST")
        return "The method " + EscapeHTML(request.method) + " is not supported.";
    // Host and port come from header lines, so the target must be a plain path; an empty one
    // becomes "/".
    if (request.target.empty() || request.target[0] != '/') request.target = "/" + request.target;

    // Lines without a colon and names not listed below are skipped without an error. For the X-
    // lines and the length a repeated line overrides the earlier one, while forwarded lines are
    // all kept in their order.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(0, colon));
        std::string_view value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "X-hostname")) {
            request.host = value;
        } else if (EqualNoCase(name, "X-port")) {
            unsigned long long port = 0;
            if (!ParseNumber(value, 65535, port)) return "The port is not a number.";
            // Port 0 stands for "not given" and selects the HTTPS default.
            request.port = port ? static_cast<int>(port) : 443;
        } else if (EqualNoCase(name, "Content-length")) {
            unsigned long long length = 0;
            if (!ParseNumber(value, kMaxRequestBody, length))
                return "The length of the form data is not acceptable.";
            request.content_length = static_cast<std::size_t>(length);
        } else if (EqualNoCase(name, "User-Agent") || EqualNoCase(name, "Accept") ||
                   EqualNoCase(name, "Authorization") || EqualNoCase(name, "Content-type") ||
                   EqualNoCase(name, "Cookie")) {
            request.forward.emplace_back(std::string(name), std::string(value));
        }
    }
    // The host is checked after the loop because its line may stand anywhere in the head, or be
    // absent.
    if (request.host.empty()) return "The URL names no host.";
    if (!ValidHost(request.host))
        return "The host name " + EscapeHTML(request.host) + " is not valid.";
    return std::nullopt;
}

std::string BuildServerRequest(const GatewayRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + request.host;
    // The port is named only when it differs from the HTTPS default, 443.
    if (request.port != 443) text += ":" + std::to_string(request.port);
    text += "\r\n";
    bool agent = false, accept = false;
    for (const auto& [name, value] : request.forward) {
        // Content-type describes a body, so it is left out for GET, which is sent without a
        // Content-Length.
        if (EqualNoCase(name, "Content-type") && request.method != "POST") continue;
        agent = agent || EqualNoCase(name, "User-Agent");
        accept = accept || EqualNoCase(name, "Accept");
        text += name + ": " + value + "\r\n";
    }
    if (!agent) text += "User-Agent: Talvira/1.70p0\r\n";
    if (!accept) text += "Accept: */*\r\n";
    text += "Accept-Encoding: identity\r\nConnection: close\r\n";
    // The length is counted from the body itself and not taken from content_length, so the body
    // must be complete before this call.
    if (request.method == "POST")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "\r\n";
    text += request.body;
    return text;
}

bool ParseReplyHead(std::string_view head, ServerReply& reply) {
    std::vector<std::string_view> lines = Lines(head);
    if (lines.empty() || lines[0].substr(0, 7) != "HTTP/1.") return false;
    // For "HTTP/1.1 200 OK" this leaves "1 200 OK"; the text up to the blank is the minor version,
    // which is dropped unread, so any 1.x reply is accepted.
    std::string_view status = lines[0].substr(7);
    std::size_t space = status.find(' ');
    if (space == std::string_view::npos) return false;
    status.remove_prefix(space + 1);
    if (status.size() < 3 || !AsciiIsDigit(status[0]) || !AsciiIsDigit(status[1]) ||
        !AsciiIsDigit(status[2]))
        return false;
    reply.code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    reply.reason = Trim(status.substr(3));
    // Headers of an earlier reply are removed only once the status line has proved valid; on
    // false, reply keeps its old contents.
    reply.headers.clear();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if ((line.front() == ' ' || line.front() == '\t') && !reply.headers.empty()) {
            // An obsolete folded line continues the previous value.
            reply.headers.back().second += " " + std::string(Trim(line));
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        reply.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
    }
    return true;
}

// Gives the first header of that name, compared without regard to case, or null. The pointer leads
// into the list and is valid only while the list stays unchanged.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (EqualNoCase(key, name)) return &value;
    return nullptr;
}

bool IsChunked(const ServerReply& reply) {
    const std::string* coding = FindHeader(reply.headers, "Transfer-Encoding");
    if (!coding) return false;
    std::string lower = Lower(*coding);
    std::size_t end = lower.find_last_not_of(" \t");
    // The last seven characters before trailing blanks must read "chunked". For "gzip, chunked"
    // end is 12, so the comparison starts at 6; the test for at least 6 keeps the subtraction from
    // wrapping.
    return end != std::string::npos && end >= 6 && lower.compare(end - 6, 7, "chunked") == 0;
}

// Data may be cut at any byte, since state_, line_ and remaining_ carry the position over to the
// next call. Bytes after the final chunk are ignored, and after bad framing every further call
// returns false. True means only that nothing is wrong so far; done() tells whether the body is
// complete.
bool ChunkDecoder::Feed(std::string_view data, std::string& out) {
    while (!data.empty() && state_ != State::kDone && state_ != State::kBad) {
        if (state_ == State::kData) {
            std::size_t take =
                static_cast<std::size_t>(std::min<unsigned long long>(remaining_, data.size()));
            out.append(data.substr(0, take));
            data.remove_prefix(take);
            remaining_ -= take;
            // The chunk's data must be followed by a line end of its own, which kDataEnd checks
            // before the next size is read.
            if (remaining_ == 0) state_ = State::kDataEnd;
            continue;
        }
        // The other states read lines.
        std::size_t end = data.find('\n');
        line_.append(data.substr(0, end));
        // Caps what is collected for one framing line, so a server that never sends a line feed
        // cannot make line_ grow without end.
        if (line_.size() > 4096) {
            state_ = State::kBad;
            break;
        }
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
        // The carriage return is removed only when the line is whole, because it may have come at
        // the end of an earlier call's data.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        std::string line = std::move(line_);
        line_.clear();
        switch (state_) {
        case State::kSize: {
            unsigned long long size = 0;
            std::size_t i = 0;
            for (; i < line.size() && AsciiIsXDigit(line[i]); ++i) {
                // Tested before the multiplication, so a long row of digits cannot overflow size.
                // A size of 1A gives 1 and then 1 * 16 + 10 = 26.
                if (size > (kMaxReplyBody >> 4)) {
                    state_ = State::kBad;
                    return false;
                }
                char c = AsciiLower(line[i]);
                size = size * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            std::string_view rest = Trim(std::string_view(line).substr(i));
            // At least one digit is required, and only blanks or an extension after a semicolon
            // may follow; the extension is ignored.
            if (i == 0 || (!rest.empty() && rest.front() != ';')) {
                state_ = State::kBad;
                return false;
            }
            remaining_ = size;
            state_ = size ? State::kData : State::kTrailer;
            break;
        }
        case State::kDataEnd:
            if (!line.empty()) {
                state_ = State::kBad;
                return false;
            }
            state_ = State::kSize;
            break;
        case State::kTrailer:
            // Trailer lines are read and thrown away; the empty line after them completes the
            // body.
            if (line.empty()) state_ = State::kDone;
            break;
        default:
            break;
        }
    }
    return state_ != State::kBad;
}

std::string ResolveLocation(std::string_view base, std::string_view reference) {
    reference = Trim(reference);
    // A reference with a scheme of its own is returned as it is, without removing dot segments.
    if (HasScheme(reference)) return std::string(reference);
    std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos) return std::string(reference);
    std::string_view scheme = base.substr(0, scheme_end);
    std::size_t path_start = base.find('/', scheme_end + 3);
    std::string_view authority = base.substr(scheme_end + 3, path_start == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : path_start - scheme_end - 3);
    std::string_view rest = path_start == std::string_view::npos ? "/" : base.substr(path_start);
    std::string_view base_path = rest.substr(0, rest.find_first_of("?#"));
    std::string_view base_query;
    if (std::size_t q = rest.find('?'); q != std::string_view::npos)
        base_query = rest.substr(q, rest.find('#', q) - q);
    std::string prefix = std::string(scheme) + "://" + std::string(authority);

    if (reference.substr(0, 2) == "//") return std::string(scheme) + ":" + std::string(reference);
    if (reference.empty()) return prefix + std::string(base_path) + std::string(base_query);
    if (reference.front() == '#')
        return prefix + std::string(base_path) + std::string(base_query) + std::string(reference);
    if (reference.front() == '?') return prefix + std::string(base_path) + std::string(reference);

    std::size_t split = reference.find_first_of("?#");
    // Never empty here: an empty reference and one starting with "?" or "#" have returned above,
    // which makes the front() below valid.
    std::string_view ref_path = reference.substr(0, split);
    std::string_view ref_tail = split == std::string_view::npos ? "" : reference.substr(split);
    std::string merged;
    if (ref_path.front() == '/') {
        merged = ref_path;
    } else {
        std::size_t slash = base_path.rfind('/');
        // The base path is kept up to its last slash, so "c" against /a/b gives /a/c. Query and
        // fragment are split off first, so dots and slashes in them stay untouched.
        merged = std::string(base_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
        if (merged.empty()) merged = "/";
        merged += ref_path;
    }
    return prefix + RemoveDotSegments(merged) + std::string(ref_tail);
}

std::string NormaliseContentType(std::string_view value) {
    std::string out;
    std::size_t start = 0;
    bool first = true;
    // Using <= lets an empty value pass through once, and a value ending in a semicolon end with
    // an empty part, which is skipped.
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        std::string_view part = Trim(value.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (first) {
            out = Lower(part);
            first = false;
        } else if (!part.empty()) {
            std::size_t eq = part.find('=');
            std::string name = Lower(Trim(part.substr(0, eq)));
            std::string_view param =
                eq == std::string_view::npos ? std::string_view() : Trim(part.substr(eq + 1));
            // Quotes go before the charset lookup, so that Charset="UTF-8" and charset=utf-8 both
            // come out as charset=utf-8.
            if (param.size() >= 2 && param.front() == '"' && param.back() == '"')
                param = param.substr(1, param.size() - 2);
            std::string text(param);
            if (name == "charset") {
                switch (CharsetByName(text)) {
                case Charset::kUTF8:
                    text = "utf-8";
                    break;
                case Charset::kLatin1:
                    text = "iso-8859-1";
                    break;
                case Charset::kWindows1252:
                    text = "windows-1252";
                    break;
                default:
                    text = Lower(text);
                    break;
                }
            }
            out += ";" + name;
            // A parameter without "=" keeps only its name. Values other than charset keep their
            // case, which can matter, as in a multipart boundary.
            if (eq != std::string_view::npos) out += "=" + text;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Blanks inside a quoted value would split a convert rule's type; they are dropped.
    std::string compact;
    for (char c : out)
        if (c != ' ' && c != '\t') compact.push_back(c);
    return compact;
}

bool StartsWithBasic(std::string_view value) {
    value = Trim(value);
    // The word must end after five letters or be followed by a blank, so that a longer scheme name
    // starting with "Basic" does not match.
    return value.size() >= 5 && EqualNoCase(value.substr(0, 5), "Basic") &&
           (value.size() == 5 || value[5] == ' ');
}

std::string BuildBrowserReply(const ServerReply& reply, std::string_view body,
                              std::string_view requested_url, bool with_credentials) {
    std::string text = "HTTP/1.0 " + std::to_string(reply.code) + " " +
                       (reply.reason.empty() ? std::string("Reply") : reply.reason) + "\r\n";
    // The connection and framing lines are this helper's business; the two
    // X-pcontent lines are the browser's own notes about converted data, which a
    // server must not be able to set.
    static const char* const kDropped[] = {"Transfer-Encoding", "Connection",       "Keep-Alive",
                                           "Content-Length",    "Trailer",          "Upgrade",
                                           "X-pcontent-type",   "X-pcontent-length"};
    bool basic = false;
    bool private_reply = with_credentials;
    // The headers are gone through once before any is written, since a Basic challenge may come
    // after others that it causes to be dropped.
    for (const auto& [name, value] : reply.headers) {
        if (EqualNoCase(name, "WWW-Authenticate") && StartsWithBasic(value)) basic = true;
        if (EqualNoCase(name, "Cache-Control")) {
            std::string lower = Lower(value);
            if (lower.find("no-store") != std::string::npos ||
                lower.find("private") != std::string::npos)
                private_reply = true;
        }
    }
    for (const auto& [name, value] : reply.headers) {
        bool dropped = false;
        for (const char* drop : kDropped)
            dropped = dropped || EqualNoCase(name, drop);
        // Other challenges are dropped only if a Basic one is present; without one they all go to
        // the browser.
        if (basic && EqualNoCase(name, "WWW-Authenticate") && !StartsWithBasic(value))
            dropped = true;
        if (dropped) continue;
        std::string line = value;
        if (EqualNoCase(name, "Location") || EqualNoCase(name, "URI"))
            line = ResolveLocation(requested_url, value);
        else if (EqualNoCase(name, "Content-Type"))
            line = NormaliseContentType(value);
        text += name + ": " + line + "\r\n";
    }
    if (private_reply) text += "Pragma: no-cache\r\n";
    // The server's own length was dropped above because it need not match the decoded body; this
    // one counts the bytes that follow.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

// The message goes into the page unescaped, so callers must escape any foreign text first, as
// ParseGatewayRequest does with the method and host it quotes.
std::string ErrorReply(int code, std::string_view reason, std::string_view message) {
    std::string body = "<html><head><title>HTTPS error</title></head><body><h1>Error</h1>" +
                       std::string(message) + "</body></html>\n";
    return "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason) +
           "\r\nContent-Type: text/html\r\nPragma: no-cache\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}
