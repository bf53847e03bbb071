// The Gopher (RFC 1436) and Gopher+ client.
#pragma once
#include "retrieval/document.h"

DocPtr gopherplain(const URLParts& url, const MIMETypeList* mime_types);
DocPtr gopherplus(const URLParts& url, const MIMETypeList* mime_types);
