// Fuzz target: every configuration reader on one arbitrary file (language, mime.types,
// mailcap, convert, protocol, cacheinfo, cache file, bookmark file) and the small
// text parsers for Expires dates and comma lists.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/Bookmark.h"
#include "core/stringdb.h"
#include "fuzz/fuzz_stream.h"
#include "html/HTMLwidget.h"
#include "retrieval/cache.h"
#include "retrieval/convert.h"
#include "retrieval/document.h"
#include "retrieval/mime.h"
#include "retrieval/url.h"

namespace {

// A private directory for the files; removed at exit.
const std::string& Directory() {
    // Never destroyed: the exit handler still needs the name.
    static const std::string& directory = *new std::string([] {
        // Memory-backed when there is such a file system: files are made by the thousand.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/talvira-fuzz-config-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Directory(), ignored);
        });
        return pattern;
    }());
    return directory;
}

// "@DIR@" in the input stands for the private directory, so that seed
// cacheinfo lines can name it.
std::string WithDirectory(std::string text) {
    for (std::size_t at = text.find("@DIR@"); at != std::string::npos;
         at = text.find("@DIR@", at + Directory().size()))
        text.replace(at, 5, Directory());
    return text;
}

// Whether every record of the cacheinfo file names the private directory: the
// cache deletes files in the directories it is given, so no other may reach it.
bool OnlyPrivateDirectory(const char* cacheinfo) {
    char own[PATH_MAX];
    if (realpath(Directory().c_str(), own) == nullptr) return false;
    for (const auto& record : ReadCacheInfoFile(cacheinfo)) {
        char real[PATH_MAX];
        if (realpath(record->directory.c_str(), real) == nullptr || std::strcmp(real, own) != 0)
            return false;
    }
    return true;
}

std::uint32_t Fnv(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

void Catalogue(const std::string& file) {
    ResetStringDB();
    AddLanguage(nullptr);
    AddLanguage(file.c_str());
    for (const char* key : {"ftperror", "g<index>", "email", "no_such_key"}) {
        const char* text = GetFromStringDB(key);
        if (text == nullptr) __builtin_trap(); // an absent key gives the key
        [[maybe_unused]] volatile std::size_t length = std::strlen(text); // ends in bounds
    }
}

void Tables(const std::string& file, const std::string& input) {
    MIMETypeList types = ReadMIMETypeFiles(file.c_str());
    Ext2Content(&types, input.c_str());
    Ext2Content(&types, "index.html");
    ViewerList viewers = ReadMailCapFiles(file.c_str());
    ConverterList converters = ReadConvertFiles(file.c_str());
    GetConvert(&converters, "gzip", "text/html");
    ReadProtocolFiles(file.c_str());
}

void Cache(const std::string& input) {
    URLPtr url = ParseURL("http://www.example.org/page.html#part");
    if (!url) std::abort();
    InitCache(Directory().c_str(), 0, 0, false, false, nullptr);
    const std::string cache_file = urlToCacheName(DefaultCache(), *url);
    const std::string cacheinfo = Directory() + "/cacheinfo";
    const std::string text = WithDirectory(input);
    if (!fuzz::WriteFile(cache_file, text.data(), text.size())) return;
    if (!fuzz::WriteFile(cacheinfo, text.data(), text.size())) return;
    InitCache(Directory().c_str(), 0, 0, false, false,
              OnlyPrivateDirectory(cacheinfo.c_str()) ? cacheinfo.c_str() : nullptr);
    if (DocPtr doc = ReadCache(*url)) {
        if (!doc->from_cache || !doc->data) __builtin_trap();
        if (doc->length != static_cast<int>(doc->data->size())) __builtin_trap();
        if (doc->pdata && doc->plength != static_cast<int>(doc->pdata->size())) __builtin_trap();
    }
    IsCached(*url);
    // The file that a cacheinfo record of a host suffix sends it to.
    URLPtr other = ParseURL("http://host.lan/x");
    if (other) ReadCache(*other);
    std::remove(cache_file.c_str());
    std::remove(cacheinfo.c_str());
    InitCache(Directory().c_str(), 0, 0, false, false, nullptr);
}

void Bookmarks(const std::string& file) {
    BookmarkList groups;
    ReadBookmarkFile(file.c_str(), groups);
    if (groups.empty()) __builtin_trap();
    // What was read is written and read back unchanged.
    const std::string copy = file + ".copy";
    if (WriteBookmarkFile(copy.c_str(), groups) == BookmarkStatus::ok) {
        BookmarkList again;
        ReadBookmarkFile(copy.c_str(), again);
        std::remove(copy.c_str());
        if (again.size() != groups.size()) __builtin_trap();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (again[g].name != groups[g].name) __builtin_trap();
            if (again[g].marks.size() != groups[g].marks.size()) __builtin_trap();
            for (std::size_t m = 0; m < groups[g].marks.size(); ++m)
                if (again[g].marks[m].url != groups[g].marks[m].url ||
                    again[g].marks[m].name != groups[g].marks[m].name)
                    __builtin_trap();
        }
    }
}

void Lines(const std::string& input) {
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        ParseExpiresDate(line.c_str());
        int count = -1;
        char** items = ParseCommaList(line.c_str(), &count);
        if (count < 0 || (items == nullptr) != (count == 0)) __builtin_trap();
        if (items != nullptr && items[count] != nullptr) __builtin_trap();
        for (int i = 0; i < count; ++i)
            if (std::strlen(items[i]) > line.size()) __builtin_trap();
        FreeCommaList(items, count);
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const std::string file = Directory() + "/input";
    if (!fuzz::WriteFile(file, bytes, size)) return 0;
    // Catalogue entries stay allocated for the whole run, so every input that adds
    // some costs the fuzzer a leak scan; a fixed quarter of the inputs is enough.
    if (Fnv(input) % 4 == 0) Catalogue(file);
    Tables(file, input);
    Bookmarks(file);
    std::remove(file.c_str());
    Cache(input);
    Lines(input);
    return 0;
}
