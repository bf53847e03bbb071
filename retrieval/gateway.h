// The request and reply forms of HTTPS fetches, shared by the HTTPS helper program and the
// browser's own https client: the browser's request, the server's reply, error replies.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util.h" // EscapeHTML

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the browser asked for, read from the request it writes to a protocol program.
struct GatewayRequest {
    std::string method; // GET or POST
    std::string target; // path and query, as the request line gave them
    std::string host;
    int port = 443;
    HeaderList forward; // User-Agent, Accept, Authorization, Content-type, Cookie, as received
    std::size_t content_length = 0;
    std::string body;
};

// Largest request or reply head, POST body and reply body the helper takes.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 64u << 20;
constexpr std::size_t kMaxReplyBody = 256u << 20;

// Parses the head of the browser's request (its lines up to the empty line,
// which is not included). None on success, else the reason for a 400 reply.
std::optional<std::string> ParseGatewayRequest(std::string_view head, GatewayRequest& request);

// The HTTP/1.1 request for the server (RFC 7230): the connection is closed
// after the reply, and no compression is asked for.
std::string BuildServerRequest(const GatewayRequest& request);

struct ServerReply {
    int code = 0;
    std::string reason;
    HeaderList headers;
};
// Parses a reply head (status line and header lines, without the empty line);
// false when the status line is not an HTTP one.
bool ParseReplyHead(std::string_view head, ServerReply& reply);
const std::string* FindHeader(const HeaderList& headers, std::string_view name);
// Whether the reply's Transfer-Encoding ends in "chunked".
bool IsChunked(const ServerReply& reply);

// Removes the chunked framing (RFC 7230 4.1) of a body as it arrives.
class ChunkDecoder {
  public:
    // Adds received bytes; the decoded ones are appended to out. False on bad framing.
    bool Feed(std::string_view data, std::string& out);
    bool done() const { return state_ == State::kDone; }

  private:
    enum class State { kSize, kData, kDataEnd, kTrailer, kDone, kBad };
    State state_ = State::kSize;
    std::string line_;
    unsigned long long remaining_ = 0;
};

// The absolute URL a Location value names, resolved against the URL requested
// (RFC 3986 5.2): the browser follows only absolute relocations.
std::string ResolveLocation(std::string_view base, std::string_view reference);

// A media type without blanks, type and parameter names in lower case and a
// known charset under one name ("text/html;charset=utf-8"), so that convert
// rules can choose by charset.
std::string NormaliseContentType(std::string_view value);

// The reply for the browser: an HTTP/1.0 status line, the server's header lines
// without those about the connection and the framing (and with relocations made
// absolute), the length of the decoded body, and the body. A reply to a request
// with credentials, or one the server marks private or not to be stored, gets
// "Pragma: no-cache" so that the browser keeps it out of its disk cache. Of
// several authentication challenges only the Basic ones are passed on, since the
// browser sends the password of any other scheme as it is.
std::string BuildBrowserReply(const ServerReply& reply, std::string_view body,
                              std::string_view requested_url, bool with_credentials = false);

// An error reply whose body is a short HTML page saying what happened; message
// is HTML already.
std::string ErrorReply(int code, std::string_view reason, std::string_view message);
