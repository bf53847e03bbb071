// The disk cache: documents stored as files named by the MD5 digest of their URL.
#pragma once
#include "retrieval/document.h"

void InitCache(const char* directory, int size_limit, int time_to_live, bool clean_at_exit,
               bool ignore_expires, const char* cacheinfo_files);
// A cached copy of the URL's document, or nullptr (also when the cache is not set up).
DocPtr ReadCache(const URLParts& url);
void WriteCache(const Document& doc);
bool IsCached(const URLParts& url);
void CleanCache();
