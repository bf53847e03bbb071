// The disk cache: one file per document, named by the MD5 digest of its URL, in the
// directory that the cacheinfo rules pick for the URL's host.
#include "retrieval/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <md5.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "core/util.h"
#include "retrieval/cookies.h"
#include "retrieval/mime.h"
#include "core/ascii.h"

namespace {

// Header lines longer than this are read in pieces, as every header reader does.
constexpr std::size_t kMaxLine = 5119;

bool cache_ready = false;
unsigned long generation = 0; // see CacheGeneration
bool ignore_expires = false;
std::vector<std::unique_ptr<CacheInfo>> info_records; // from the cacheinfo files
CacheInfo default_cache;

bool HasHost(const URLParts& url) {
    return url.hostname && !url.hostname->empty();
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The file name for a URL already printed without its anchor.
std::string CacheName(const CacheInfo& cache, const std::string& printed) {
    char hex[MD5_DIGEST_STRING_LENGTH];
    MD5Data(reinterpret_cast<const std::uint8_t*>(printed.data()), printed.size(), hex);
    return cache.directory + "/ccf" + std::string(hex, 11);
}

// Cache files are ours only when they are regular files of the running user: in a shared
// directory such as /tmp anyone can plant a file, a link or a pipe under a cache name.
bool IsOwnCacheFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Opens a cache file for reading without following a link; -1 when it is not our own
// regular file.
int OpenCacheFile(const std::string& path, struct stat& st) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !IsOwnCacheFile(st)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Buffered reading of a cache file: header lines in pieces of at most kMaxLine characters,
// then blocks of exact length.
class CacheFileReader {
  public:
    explicit CacheFileReader(int fd) : fd_(fd) {}
    CacheFileReader(const CacheFileReader&) = delete;
    CacheFileReader& operator=(const CacheFileReader&) = delete;
    ~CacheFileReader() { close(fd_); }

    // The next line with its line feed, cut after kMaxLine characters; false at end of file.
    bool ReadLine(std::string& line) {
        line.clear();
        while (line.size() < kMaxLine) {
            if (pos_ == buffer_.size() && !Fill()) break;
            char c = buffer_[pos_++];
            line += c;
            if (c == '\n') break;
        }
        return !line.empty();
    }

    // Exactly count bytes appended to out; false on a short read.
    bool ReadExact(std::size_t count, std::string& out) {
        out.reserve(out.size() + count);
        while (count > 0) {
            if (pos_ == buffer_.size() && !Fill()) return false;
            std::size_t take = std::min(count, buffer_.size() - pos_);
            out.append(buffer_, pos_, take);
            pos_ += take;
            count -= take;
        }
        return true;
    }

  private:
    bool Fill() {
        buffer_.resize(65536);
        ssize_t got;
        do {
            got = read(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        pos_ = 0;
        return got > 0;
    }

    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Whether the name begins, ignoring case, with a word that reading the file acts on with the
// value of the browser's own lines (ParseMIMEField's prefix test).
bool IsOwnHeaderName(std::string_view name) {
    for (std::string_view word :
         {"content-type", "x-pcontent-type", "content-length", "x-pcontent-length", "x-url"})
        if (StartsWithNoCase(name, word)) return true;
    return false;
}

// The converted data is stored only when there is some.
bool HasConverted(const Document& doc) {
    return doc.pdata && doc.plength > 0;
}

// The cache file as laid down: the browser's header lines, the document's other fields in
// list order, an empty line.
std::string CacheFileHeader(const Document& doc, std::size_t length, std::size_t plength) {
    std::string head = "X-URL: " + MakeURL(*doc.url, true) + "\n";
    head += "Content-type: " + doc.content_type.value_or("x-unknown/x-unknown") + "\n";
    head += "Content-length: " + std::to_string(length) + "\n";
    if (HasConverted(doc)) {
        head += "X-PContent-length: " + std::to_string(plength) + "\n";
        head += "X-PContent-type: " + doc.pcontent_type.value_or("x-unknown/x-unknown") + "\n";
    }
    for (const MIMEField& field : doc.mime_fields) {
        // Reading applies every line whose name begins with one of the browser's own words,
        // so a document field such as "X-PContent-length" or "Content-length " would replace
        // the stored lengths; a field that would break the line structure would forge lines.
        // The data is stored decoded, so an encoding already undone is not stored with
        // it: reading the file back would decode the data a second time.
        if (IsOwnHeaderName(field.name) || !field.value || field.applied ||
            HasLineBreak(field.name) || HasLineBreak(*field.value))
            continue;
        head += field.name + ": " + *field.value + "\n";
    }
    head += "\n";
    return head;
}

// Writes the file under a fresh name in the same directory and renames it into place:
// the new file never follows a link, has mode 0600, and a reader never sees half a file.
bool StoreCacheFile(const std::string& directory, const std::string& path, const std::string& head,
                    std::string_view data, std::string_view pdata) {
    std::string temp = directory + "/.ccf.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok =
        fchmod(fd, 0600) == 0 && WriteAll(fd, head) && WriteAll(fd, data) && WriteAll(fd, pdata);
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

// Every running browser holds a shared lock on a file in each cache directory it uses. One that
// can turn its lock into an exclusive one is the only browser left using the directory.
std::map<std::string, int> directory_locks;

void LockDirectory(const std::string& directory) {
    if (directory.empty() || directory_locks.count(directory)) return;
    std::string path = directory + "/.talvira-lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_SH) != 0) {
        close(fd);
        return;
    }
    directory_locks[directory] = fd;
}

bool AloneIn(const std::string& directory) {
    auto it = directory_locks.find(directory);
    return it != directory_locks.end() && flock(it->second, LOCK_EX | LOCK_NB) == 0;
}

void UnlockDirectories() {
    for (auto& [directory, fd] : directory_locks)
        close(fd);
    directory_locks.clear();
}

void ScanCacheFile(const std::string& path);

// What quitting removes: expired entries, and when no other browser uses the directory, the
// oldest entries beyond the size limit. Everything else stays for the next run (so visited links
// keep their colour) and for the other browsers that share the directory.
void TrimAtExit(CacheInfo& cache) {
    std::vector<std::string> expired;
    for (auto& [key, entry] : cache.entries)
        if (HasExpired(entry.expires, cache.time_to_live, entry.stamp))
            expired.push_back(entry.path);
    for (const std::string& path : expired)
        if (CacheEntry* entry = FindCacheEntry(cache, path)) DeleteCacheEntry(cache, *entry);
    if (cache.size_limit <= 0 || cache.directory.empty() || !AloneIn(cache.directory)) return;
    // Files that other browsers wrote since the start count against the limit as well.
    if (DIR* dir = opendir(cache.directory.c_str())) {
        std::vector<std::string> names;
        while (struct dirent* de = readdir(dir))
            if (std::strncmp(de->d_name, "ccf", 3) == 0) names.emplace_back(de->d_name);
        closedir(dir);
        for (const std::string& name : names)
            ScanCacheFile(cache.directory + "/" + name);
    }
    while (cache.current_size > cache.size_limit && FlushCache(cache)) {
    }
}

void ReleaseRecord(CacheInfo& cache) {
    ++generation;
    if (cache.clean_at_exit) TrimAtExit(cache);
    cache.entries.clear();
    cache.index.clear();
    cache.current_size = 0;
}

// Reads the header of one file found by the scan and admits or deletes it.
void ScanCacheFile(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !IsOwnCacheFile(st)) return;
    int fd = OpenCacheFile(path, st);
    if (fd < 0) return;
    std::time_t expires = 0;
    URLPtr url;
    {
        CacheFileReader reader(fd);
        std::string line;
        bool have_expires = false;
        while (reader.ReadLine(line) && line != "\n") {
            std::optional<MIMEField> field = CreateMIMEField(line);
            if (!field || !field->value) continue;
            if (!have_expires && EqualNoCase(field->name, "expires")) {
                expires = ParseExpiresDate(field->value->c_str());
                have_expires = true;
            } else if (!url && EqualNoCase(field->name, "x-url")) {
                url = ParseURL(*field->value);
            }
        }
    }
    CacheInfo& cache = url && HasHost(*url) ? FindCacheInfo(url->hostname->c_str()) : default_cache;
    if (HasExpired(expires, cache.time_to_live, st.st_mtime)) {
        unlink(path.c_str());
        return;
    }
    if (FindCacheEntry(cache, path)) return;
    InsertCacheEntry(cache, path, st.st_atime, st.st_mtime, st.st_size, expires,
                     url ? MakeURL(*url, false) : std::string());
    cache.current_size += st.st_size;
}

} // namespace

std::vector<CacheInfo*> CacheList() {
    std::vector<CacheInfo*> list;
    if (!cache_ready) return list;
    for (auto& record : info_records)
        list.push_back(record.get());
    if (list.empty()) list.push_back(&default_cache);
    return list;
}

CacheInfo& DefaultCache() {
    return default_cache;
}

std::vector<std::unique_ptr<CacheInfo>> ReadCacheInfoFile(const char* file) {
    std::vector<std::unique_ptr<CacheInfo>> records;
    std::FILE* fp = std::fopen(file, "re");
    if (!fp) return records;
    char line[kMaxLine + 1];
    while (std::fgets(line, sizeof line, fp)) {
        if (line[0] == '#' || line[0] == '\n') continue;
        char directory[kMaxLine + 1], pattern[kMaxLine + 1];
        int size_limit, time_to_live, clean;
        if (std::sscanf(line, "%5119s %5119s %d %d %d", directory, pattern, &size_limit,
                        &time_to_live, &clean) != 5)
            continue;
        std::optional<std::string> fixed = FixFilename(directory);
        if (!fixed) continue;
        DIR* dir = opendir(fixed->c_str());
        if (!dir) continue;
        closedir(dir);
        auto record = std::make_unique<CacheInfo>();
        record->directory = *fixed;
        record->host_pattern = pattern;
        record->size_limit = size_limit;
        record->time_to_live = time_to_live;
        record->clean_at_exit = clean != 0;
        records.push_back(std::move(record));
    }
    std::fclose(fp);
    return records;
}

void InitCache(const char* directory, int size_limit, int time_to_live, bool clean_at_exit,
               bool ignore, const char* cacheinfo_files) {
    if (cache_ready) {
        // Set up again: forget the old records without touching their files.
        for (CacheInfo* cache : CacheList())
            cache->clean_at_exit = false;
        default_cache.clean_at_exit = false;
        CleanCache();
    }
    ignore_expires = ignore;
    info_records.clear();
    std::string_view files = cacheinfo_files ? cacheinfo_files : "";
    while (!files.empty()) {
        std::size_t colon = files.find(':');
        std::string_view name = files.substr(0, colon);
        files = colon == std::string_view::npos ? std::string_view() : files.substr(colon + 1);
        if (name.empty()) continue;
        std::optional<std::string> fixed = FixFilename(name);
        if (!fixed) continue;
        for (auto& record : ReadCacheInfoFile(fixed->c_str()))
            info_records.push_back(std::move(record));
    }
    default_cache.directory.clear();
    if (directory) {
        if (std::optional<std::string> fixed = FixFilename(directory))
            default_cache.directory = *fixed;
    }
    default_cache.host_pattern = "*";
    default_cache.size_limit = size_limit;
    default_cache.time_to_live = time_to_live;
    default_cache.clean_at_exit = clean_at_exit;
    default_cache.current_size = 0;
    default_cache.entries.clear();
    default_cache.index.clear();
    cache_ready = true;
    ++generation;
    ScanCacheDirectories();
}

void ScanCacheDirectories() {
    // The default directory is scanned as well when cacheinfo records exist: the default
    // cache takes every host they do not match, and its files from the last run would
    // otherwise be neither found nor counted against its size limit.
    std::vector<std::string> directories;
    std::vector<CacheInfo*> list = CacheList();
    if (cache_ready && !info_records.empty()) list.push_back(&default_cache);
    for (CacheInfo* cache : list) {
        if (cache->directory.empty()) continue;
        bool seen = false;
        for (const std::string& d : directories)
            seen = seen || d == cache->directory;
        if (!seen) directories.push_back(cache->directory);
    }
    for (const std::string& directory : directories) {
        LockDirectory(directory);
        DIR* dir = opendir(directory.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (struct dirent* de = readdir(dir))
            if (std::strncmp(de->d_name, "ccf", 3) == 0) names.emplace_back(de->d_name);
        closedir(dir);
        for (const std::string& name : names)
            ScanCacheFile(directory + "/" + name);
    }
}

CacheInfo& FindCacheInfo(const char* host) {
    std::string_view name = host ? host : "";
    for (CacheInfo* cache : CacheList()) {
        const std::string& pattern = cache->host_pattern;
        if (!pattern.empty() && pattern[0] == '*') return *cache;
        if (pattern.size() <= name.size() &&
            EqualNoCase(name.substr(name.size() - pattern.size()), pattern))
            return *cache;
    }
    return default_cache;
}

CacheEntry* FindCacheEntry(CacheInfo& cache, const std::string& path) {
    auto it = cache.index.find(path);
    return it == cache.index.end() ? nullptr : &it->second->second;
}

CacheEntry& InsertCacheEntry(CacheInfo& cache, const std::string& path, std::time_t sort_key,
                             std::time_t stamp, long long size, std::time_t expires,
                             std::string url) {
    ++generation;
    if (auto old = cache.index.find(path); old != cache.index.end()) {
        cache.current_size -= old->second->second.size;
        cache.entries.erase(old->second);
        cache.index.erase(old);
    }
    // A multimap puts a new key after the equal ones, so equal keys keep the older first.
    auto it = cache.entries.emplace(
        sort_key, CacheEntry{path, sort_key, size, expires, stamp, std::move(url)});
    cache.index.emplace(path, it);
    return it->second;
}

void DeleteCacheEntry(CacheInfo& cache, CacheEntry& entry) {
    auto found = cache.index.find(entry.path);
    if (found == cache.index.end()) return;
    ++generation;
    unlink(entry.path.c_str());
    cache.current_size -= entry.size;
    auto it = found->second;
    cache.index.erase(found);
    cache.entries.erase(it);
}

bool FlushCache(CacheInfo& cache) {
    if (cache.entries.empty()) return false;
    DeleteCacheEntry(cache, cache.entries.begin()->second);
    return true;
}

bool HasExpired(std::time_t expires, int time_to_live, std::time_t stamp) {
    if (ignore_expires) expires = 0;
    auto now = static_cast<std::uint64_t>(std::time(nullptr));
    if (expires != 0 && static_cast<std::uint64_t>(expires) < now) return true;
    // File times can run a moment ahead of time(), so a stamp slightly in the future is
    // measured the other way; one further ahead than the lifetime is as stale as ever.
    auto written = static_cast<std::uint64_t>(stamp);
    std::uint64_t age = now >= written ? now - written : written - now;
    return time_to_live != 0 && age > static_cast<unsigned>(time_to_live);
}

std::string urlToCacheName(const CacheInfo& cache, const URLParts& url) {
    return CacheName(cache, MakeURL(url, false));
}

DocPtr ReadCache(const URLParts& url) {
    if (!cache_ready || url.attribute_count > 0 || !HasHost(url)) return nullptr;
    // What a server answers to a request with cookies depends on them: it is asked again.
    if (CookiesApply(url)) return nullptr;
    CacheInfo& cache = FindCacheInfo(url.hostname->c_str());
    if (cache.directory.empty()) return nullptr;
    std::string printed = MakeURL(url, false);
    std::string path = CacheName(cache, printed);
    struct stat st;
    int fd = OpenCacheFile(path, st);
    if (fd < 0) return nullptr;
    CacheFileReader reader(fd);
    CacheEntry* entry = FindCacheEntry(cache, path);
    if (!entry) {
        // Written by another browser that shares the directory: taken in when it is valid.
        ScanCacheFile(path);
        entry = FindCacheEntry(cache, path);
        if (!entry) return nullptr;
    }
    if (HasExpired(entry->expires, cache.time_to_live, entry->stamp)) {
        DeleteCacheEntry(cache, *entry);
        return nullptr;
    }
    // Another URL with the same 11 digits: its file stays, this URL is just not cached.
    if (!entry->url.empty() && entry->url != printed) return nullptr;

    DocPtr doc = CreateDocument();
    std::string line;
    bool header_ended = false;
    while (reader.ReadLine(line)) {
        if (line == "\n") {
            header_ended = true;
            break;
        }
        if (std::optional<MIMEField> field = CreateMIMEField(line))
            AddMIMEField(*doc, std::move(*field));
    }
    // A file without its end of header or its stored URL, or with lengths that its size
    // cannot hold, is broken; one for another URL is left alone.
    auto available = static_cast<long long>(st.st_size);
    bool broken = !header_ended || !doc->url || doc->length <= 0 || doc->plength < 0 ||
                  static_cast<long long>(doc->length) + doc->plength > available;
    if (!broken && MakeURL(*doc->url, false) != printed) return nullptr;
    std::string data, pdata;
    if (!broken) broken = !reader.ReadExact(static_cast<std::size_t>(doc->length), data);
    if (!broken && doc->plength > 0)
        broken = !reader.ReadExact(static_cast<std::size_t>(doc->plength), pdata);
    if (broken) {
        DeleteCacheEntry(cache, *entry);
        return nullptr;
    }
    if (url.anchor) doc->url->anchor = url.anchor;
    doc->data = std::move(data);
    if (doc->plength > 0) {
        doc->pdata = std::move(pdata);
    } else {
        doc->pcontent_type.reset();
    }
    doc->from_cache = true;
    return doc;
}

void WriteCache(const Document& doc) {
    if (!cache_ready) return;
    const char* expires_text = GetMIMEValue(doc.mime_fields, "expires");
    std::time_t expires = expires_text ? ParseExpiresDate(expires_text) : 0;
    if (!doc.cacheable || !doc.url || doc.from_cache) return;
    if (HasExpired(expires, 0, 0)) return;
    const URLParts& url = *doc.url;
    if (!HasHost(url) || url.attribute_count > 0) return;
    // An empty document would be deleted by the first read; nothing is gained by storing it.
    if (!doc.data || doc.length <= 0) return;
    std::string full = MakeURL(url, true);
    if (HasLineBreak(full) || HasLineBreak(doc.content_type.value_or("")) ||
        HasLineBreak(doc.pcontent_type.value_or("")))
        return;

    CacheInfo& cache = FindCacheInfo(url.hostname->c_str());
    if (cache.directory.empty()) return;
    std::string printed = MakeURL(url, false);
    std::string path = CacheName(cache, printed);
    std::string_view data(*doc.data);
    data = data.substr(0, static_cast<std::size_t>(doc.length));
    std::string_view pdata;
    if (HasConverted(doc))
        pdata = std::string_view(*doc.pdata).substr(0, static_cast<std::size_t>(doc.plength));
    long long size = static_cast<long long>(data.size() + pdata.size());

    // The old copy of this URL goes first, so that it is neither counted twice nor flushed
    // later in place of the new file.
    if (CacheEntry* old = FindCacheEntry(cache, path)) DeleteCacheEntry(cache, *old);
    // A document that can never fit is not stored, and it does not empty the cache either.
    if (cache.size_limit > 0 && size > cache.size_limit) return;
    while (cache.size_limit > 0 && cache.size_limit < size + cache.current_size)
        if (!FlushCache(cache)) return;

    if (!StoreCacheFile(cache.directory, path, CacheFileHeader(doc, data.size(), pdata.size()),
                        data, pdata))
        return;
    std::time_t now = std::time(nullptr);
    cache.current_size += size;
    InsertCacheEntry(cache, path, now, now, size, expires, printed);
}

unsigned long CacheGeneration() {
    return generation;
}

bool IsCached(const URLParts& url) {
    if (!cache_ready || url.attribute_count > 0 || !HasHost(url)) return false;
    CacheInfo& cache = FindCacheInfo(url.hostname->c_str());
    if (cache.directory.empty()) return false;
    std::string printed = MakeURL(url, false);
    std::string path = CacheName(cache, printed);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !IsOwnCacheFile(st)) return false;
    CacheEntry* entry = FindCacheEntry(cache, path);
    if (!entry) {
        ScanCacheFile(path);
        entry = FindCacheEntry(cache, path);
        if (!entry) return false;
    }
    if (HasExpired(entry->expires, cache.time_to_live, entry->stamp) || entry->url.empty()) {
        DeleteCacheEntry(cache, *entry);
        return false;
    }
    return entry->url == printed;
}

void CleanCache() {
    for (CacheInfo* cache : CacheList())
        ReleaseRecord(*cache);
    if (!info_records.empty()) ReleaseRecord(default_cache);
    info_records.clear();
    UnlockDirectories();
    cache_ready = false;
}
