// The HTTP/1.0 client (placeholder until the client lands).
#include "retrieval/http.h"

DocPtr http(const URLParts&, const MIMETypeList*) { return nullptr; }  // FIXME: not built yet
DocPtr http_proxy(const URLParts&, const URLParts&, const MIMETypeList*, bool) { return nullptr; }
DocPtr ParseHTTPResponse(int, const MIMETypeList*) { return nullptr; }
DocPtr ParseHTTPRequest(int) { return nullptr; }
int http_request_external(int, const URLParts&) { return -1; }
