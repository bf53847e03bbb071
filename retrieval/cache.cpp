// The disk cache (placeholder until the cache lands).
#include "retrieval/cache.h"

void InitCache(const char*, int, int, bool, bool, const char*) {}  // FIXME: not built yet
DocPtr ReadCache(const URLParts&) { return nullptr; }
void WriteCache(const Document&) {}
bool IsCached(const URLParts&) { return false; }
void CleanCache() {}
