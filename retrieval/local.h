// Local files and directories, and terminal sessions for telnet and tn3270 URLs.
#pragma once
#include "retrieval/document.h"

DocPtr file(const URLParts& url, const MIMETypeList* mime_types);
DocPtr telnet(const URLParts& url, const MIMETypeList* mime_types);
DocPtr tn3270(const URLParts& url, const MIMETypeList* mime_types);
void ReadIndexFilenames(const char* names);
