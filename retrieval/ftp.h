// The FTP client (RFC 959): anonymous login, passive mode, files and directory lists.
#pragma once
#include "retrieval/document.h"

DocPtr ftp(const URLParts& url, const MIMETypeList* mime_types);
