// The HTTP/1.0 client (RFC 1945), direct, through a proxy, or for external programs.
#pragma once
#include <cstddef>

#include "retrieval/document.h"

DocPtr http(const URLParts& url, const MIMETypeList* mime_types);
DocPtr http_proxy(const URLParts& proxy, const URLParts& url, const MIMETypeList* mime_types,
                  bool reload);
// Fetches target (or server itself when target is null) from server.
DocPtr http_main(const URLParts& server, const URLParts* target, const MIMETypeList* mime_types,
                 bool reload);
// Reads an HTTP reply (status line, header, body) from fd.
DocPtr ParseHTTPResponse(int fd, const MIMETypeList* mime_types);
// Reads a message pushed to the input port: status DS_RELOCATE when it names a
// URL in a Location or URI header, DS_OK when it carries a body (type text/html
// unless it says otherwise), DS_ERROR otherwise.
DocPtr ParseHTTPRequest(int fd);
// Writes the request for url to fd in the external-program form; 0 or -1.
int http_request_external(int fd, const URLParts& url);

// How a request is addressed.
enum HTTPRequestMode { kHTTPDirect = 0, kHTTPProxy = 1, kHTTPExternal = 2 };
// Builds and writes the request for url; 0, or -1 when none could be built or written.
int http_request(int fd, const URLParts& url, int mode, bool no_cache);
// The request text; target_text (else the URL's path) as request target, extra
// as additional header lines. crlf: the server and proxy forms with a Host line.
// None for a form method other than GET and POST, or a field that would break
// the request's lines.
OptString build_request(const URLParts& url, const char* target_text, const char* extra, bool crlf);
// The URL's form fields, encoded for a query or a POST body.
OptString GetHTTPRequestData(const URLParts& url);
// "Authorization: <scheme> <credentials>\n"; Basic credentials in Base64.
std::string build_auth_info(const char* scheme, const char* user, const char* password);
// Base64 (RFC 2045) of count bytes into out, which holds 4 characters for every
// started group of 3 bytes plus 1; returns the characters written before the 0 byte.
int uuencode(const unsigned char* bytes, std::size_t count, char* out);
// Sets status (and for 302 cacheable) from an HTTP status code.
Document& ECToDS(Document& doc, int code);

// Whether credentials given for from may be sent with a request for to: the
// same protocol, host and port (a port of 0 counts as the protocol's default).
bool SameServer(const URLParts& from, const URLParts& to);
