// The HTTP/1.0 client (RFC 1945), direct, through a proxy, or for external programs.
#pragma once
#include "retrieval/document.h"

DocPtr http(const URLParts& url, const MIMETypeList* mime_types);
DocPtr http_proxy(const URLParts& proxy, const URLParts& url, const MIMETypeList* mime_types,
                  bool reload);
// Reads an HTTP reply (status line, header, body) from fd.
DocPtr ParseHTTPResponse(int fd, const MIMETypeList* mime_types);
// Reads a pushed message on the input port.
DocPtr ParseHTTPRequest(int fd);
// Writes the request for url to fd in the external-program form; 0 or -1.
int http_request_external(int fd, const URLParts& url);
