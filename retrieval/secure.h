// The built-in https client: TLS in the browser, with the checks and the replies of the
// HTTPS protocol program.
#pragma once
#include "retrieval/document.h"

// Fetches an https URL. The request is the one the browser writes to a protocol program,
// and the reply is read by the same reader, in the form that program gives it (chunks
// removed, relocations absolute, private replies marked not to be kept, failures as
// short HTML error pages). Waits in half-second steps with the connection stages and
// byte counts on the status display, so that Cancel ends the transfer (then the result
// is null and LastNetFailure says so).
DocPtr https(const URLParts& url, const MIMETypeList* mime_types);
