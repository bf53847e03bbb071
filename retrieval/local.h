// Local files and directories, and terminal sessions for telnet and tn3270 URLs.
#pragma once
#include <sys/types.h>

#include <string>

#include "retrieval/document.h"

DocPtr file(const URLParts& url, const MIMETypeList* mime_types);
DocPtr telnet(const URLParts& url, const MIMETypeList* mime_types);
DocPtr tn3270(const URLParts& url, const MIMETypeList* mime_types);
// Sets the index file names from a ":"-separated list (none: no index files).
void ReadIndexFilenames(const char* names);
// The size bytes of a regular file, or none after a short read.
DocPtr LoadFile(const std::string& path, off_t size, const MIMETypeList* mime_types);
// A directory's index file, or its listing.
DocPtr LoadDir(const std::string& path, const MIMETypeList* mime_types);
