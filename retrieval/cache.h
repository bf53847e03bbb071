// The disk cache: documents stored as files named by the MD5 digest of their URL.
#pragma once
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "retrieval/document.h"

// One cached file.
struct CacheEntry {
    std::string path;         // full file name
    std::time_t sort_key = 0; // last access when found at start-up, write time when stored
    long long size = 0;       // bytes counted for it
    std::time_t expires = 0;  // from an Expires header; 0: none
    std::time_t stamp = 0;    // modification time when found, write time when stored
    std::string url;          // the stored URL printed without anchor; empty: none stored
};

// One cache directory with its rules.
struct CacheInfo {
    using EntryList = std::multimap<std::time_t, CacheEntry>; // by sort key, oldest first

    CacheInfo() = default;
    CacheInfo(const CacheInfo&) = delete; // the index points into this record's entries
    CacheInfo& operator=(const CacheInfo&) = delete;

    std::string directory;
    std::string host_pattern; // host-name suffix, or "*..." for every host
    int size_limit = 0;       // bytes; 0: no limit
    int time_to_live = 0;     // seconds; 0: no limit
    bool clean_at_exit = false;
    long long current_size = 0;
    EntryList entries;
    // path -> entry, so that lookups do not grow with the number of entries.
    std::unordered_map<std::string, EntryList::iterator> index;
};

void InitCache(const char* directory, int size_limit, int time_to_live, bool clean_at_exit,
               bool ignore_expires, const char* cacheinfo_files);
// A cached copy of the URL's document, or nullptr (also when the cache is not set up).
DocPtr ReadCache(const URLParts& url);
void WriteCache(const Document& doc);
bool IsCached(const URLParts& url);
// A number that changes whenever an entry is added or removed or the cache is set up
// or released, so that callers may keep answers of IsCached while it stays the same.
unsigned long CacheGeneration();
// Releases every record. Caches with clean_at_exit lose their expired files and, when no other
// browser uses their directory, their oldest files beyond the size limit.
void CleanCache();

// The records of one cacheinfo file, in line order.
std::vector<std::unique_ptr<CacheInfo>> ReadCacheInfoFile(const char* file);
void ScanCacheDirectories();
// The configured records (just the default one when no cacheinfo file gave any); empty
// while the cache is not set up.
std::vector<CacheInfo*> CacheList();
CacheInfo& DefaultCache();
CacheInfo& FindCacheInfo(const char* host);
CacheEntry* FindCacheEntry(CacheInfo& cache, const std::string& path);
CacheEntry& InsertCacheEntry(CacheInfo& cache, const std::string& path, std::time_t sort_key,
                             std::time_t stamp, long long size, std::time_t expires,
                             std::string url = {});
// Removes the file and the entry.
void DeleteCacheEntry(CacheInfo& cache, CacheEntry& entry);
// Removes the oldest entry; false when there was none.
bool FlushCache(CacheInfo& cache);
bool HasExpired(std::time_t expires, int time_to_live, std::time_t stamp);
// directory + "/ccf" + the first 11 hex digits of the MD5 digest of the URL without anchor.
std::string urlToCacheName(const CacheInfo& cache, const URLParts& url);
