// The Gopher (RFC 1436) and Gopher+ client.
#pragma once
#include <optional>
#include <string>

#include "retrieval/document.h"

DocPtr gopherplain(const URLParts& url, const MIMETypeList* mime_types);
DocPtr gopherplus(const URLParts& url, const MIMETypeList* mime_types);
// Fetches a Gopher item; with plus, also asks a Gopher+ server for its attributes.
DocPtr gopher_main(const URLParts& url, const MIMETypeList* mime_types, bool plus);

// Reads a menu (or search answer) from fd and makes an HTML page of it; none
// when nothing at all came.
std::optional<std::string> gopher_to_html(int fd, const std::string& host, const std::string& port,
                                          const std::string& selector, const std::string& query);
