// Tests of the disk cache: stored files, eviction, expiry, cacheinfo rules and unsafe files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "retrieval/cache.h"
#include "retrieval/document.h"
#include "retrieval/url.h"

namespace fs = std::filesystem;

namespace {

// Drives the disk cache in a temporary directory and checks the files, the records in memory and
// what can be read back. Documents come from MakeDoc and AddField, go in through WriteCache and
// are looked up with ReadCache or IsCached, while ReadFile and WriteFile bypass the cache to
// inspect or alter its files. CacheTest supplies the directory, but each test sets the cache up
// itself because the settings differ. The cache is shared by the whole process, so CleanCache
// comes before each further set-up. Two tests need root to involve a second user and are skipped
// otherwise.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An existing file is emptied and rewritten in place, so it keeps its owner and mode and only the
// content changes for the cache.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An Expires value as the HTTP date form, in the local time that the reader assumes.
std::string ExpiresText(std::time_t when) {
    char buf[64];
    std::tm tm{};
    localtime_r(&when, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Sets access and modification time alike; the modification time is what the scan at set-up goes
// by. A failed assertion leaves only this helper, and the test goes on.
void SetModified(const std::string& path, std::time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The parse result is used unchecked, so the text must be a URL that parses.
URLParts Url(const char* text) {
    return *ParseURL(text);
}

// The length is taken before the data is moved away. A null type leaves content_type unset, which
// is different from an empty one.
DocPtr MakeDoc(const char* url, std::string data, const char* type = "text/html") {
    DocPtr doc = CreateDocument();
    doc->url = ParseURL(url);
    doc->length = static_cast<int>(data.size());
    doc->data = std::move(data);
    if (type) doc->content_type = type;
    return doc;
}

// The data read back for a URL, or "<miss>".
std::string CachedData(const char* url) {
    // A miss and a document without data give the same answer.
    DocPtr doc = ReadCache(Url(url));
    return doc && doc->data ? *doc->data : "<miss>";
}

// The new field goes to the head of the list, so mime_fields.front() is the one just added; the
// encoding test relies on that.
void AddField(Document& doc, const char* name, const std::string& value) {
    doc.mime_fields.insert(doc.mime_fields.begin(), MIMEField{name, value, false});
}

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char templ[] = "/tmp/tv-cache-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The cache is released while its directory still exists, since the release may delete
        // files in it. Several tests have released it already, so a second release must do no
        // harm.
        CleanCache();
        fs::remove_all(dir_);
    }

    // A limit or lifetime of 0 means none. The info files are given as one list separated by
    // colons, and an empty list gives no rules.
    void Init(int size_limit = 0, int ttl = 0, bool clean = false, bool ignore = false,
              const std::string& info_files = "") {
        InitCache(dir_.c_str(), size_limit, ttl, clean, ignore, info_files.c_str());
    }
    // Leaves the files in place and sets the cache up again, as a restart does.
    void Restart(int size_limit = 0, int ttl = 0, bool ignore = false,
                 const std::string& info_files = "") {
        // The flag is cleared because a release with it set deletes expired files. CacheList holds
        // just the caches made by rules, so the default cache needs its own line below.
        for (CacheInfo* cache : CacheList())
            cache->clean_at_exit = false;
        DefaultCache().clean_at_exit = false;
        CleanCache();
        Init(size_limit, ttl, false, ignore, info_files);
    }
    // The full path in the default cache, worked out from the URL whether or not such a file
    // exists. It can be asked for after a release as well.
    std::string NameOf(const char* url) { return urlToCacheName(DefaultCache(), Url(url)); }
    std::vector<std::string> CacheFiles(const std::string& dir) const {
        std::vector<std::string> names;
        // The lock that tells running browsers apart is not a cache file.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != ".talvira-lock") names.push_back(e.path().filename());
        // A directory is read in no particular order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> CacheFiles() const { return CacheFiles(dir_); }

    std::string dir_;
};

TEST_F(CacheTest, FileIsLaidDownByteForByteAndReadBack) {
    Init();
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The blank line inside the data must not be taken for the end of the header.
    std::string data("<p>a\0b\n\nend", 11);
    DocPtr doc = MakeDoc("http://Host.example:8080/a/b?q=1#top", data);
    doc->pdata = std::string("converted\0!", 11);
    doc->plength = 11;
    doc->pcontent_type = "text/plain";
    // The list holds the most recent field first.
    AddField(*doc, "Server", "first");
    // This field must not reach the file, where the type line is written from content_type.
    AddField(*doc, "Content-Type", "ignored/here");
    AddField(*doc, "Last-Modified", "second");
    WriteCache(*doc);

    // The name is asked for without the anchor and must still be that of the document stored with
    // #top.
    std::string path = NameOf("http://Host.example:8080/a/b?q=1");
    std::string base = fs::path(path).filename();
    // The prefix ccf and 11 hex digits.
    ASSERT_EQ(base.size(), 14u);
    EXPECT_EQ(base.substr(0, 3), "ccf");
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{base});

    // The cache's own lines come first, then the document's fields in list order, then a blank
    // line. The data and the converted data follow with nothing between them, so only the two
    // lengths tell where one ends.
    std::string expected = "X-URL: " + MakeURL(*doc->url, true) +
                           "\n"
                           "Content-type: text/html\n"
                           "Content-length: 11\n"
                           "X-PContent-length: 11\n"
                           "X-PContent-type: text/plain\n"
                           "Last-Modified: second\n"
                           "Server: first\n"
                           "\n" +
                           data + std::string("converted\0!", 11);
    EXPECT_EQ(ReadFile(path), expected);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and
    // write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    DocPtr back = ReadCache(Url("http://Host.example:8080/a/b?q=1"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->from_cache);
    EXPECT_EQ(back->length, 11);
    EXPECT_EQ(*back->data, data);
    EXPECT_EQ(back->content_type.value_or(""), "text/html");
    EXPECT_EQ(back->plength, 11);
    EXPECT_EQ(back->pdata.value_or(""), std::string("converted\0!", 11));
    EXPECT_EQ(back->pcontent_type.value_or(""), "text/plain");
    EXPECT_EQ(MakeURL(*back->url, false), MakeURL(*doc->url, false));
    // Without an anchor in the request the stored one stays.
    EXPECT_EQ(back->url->anchor.value_or(""), "top");
    // Reading puts each line at the head again, so the arrival order comes back.
    ASSERT_EQ(back->mime_fields.size(), 7u);
    // The seven header lines of the file all become fields, the cache's own included: Server was
    // the last line and has index 0, X-URL was the first and has index 6.
    EXPECT_EQ(back->mime_fields[0].name, "Server");
    EXPECT_EQ(back->mime_fields[1].name, "Last-Modified");
    EXPECT_EQ(back->mime_fields[6].name, "X-URL");
}

TEST_F(CacheTest, DocumentWithoutTypeOrConvertedData) {
    Init();
    DocPtr doc = MakeDoc("http://h/raw", "xyz", nullptr);
    WriteCache(*doc);
    std::string path = NameOf("http://h/raw");
    // RFC 1321 digest of "http://h/raw", first 11 hex digits.
    EXPECT_EQ(path, dir_ + "/ccfcde5c7cc9e3");
    EXPECT_EQ(ReadFile(path), "X-URL: " + MakeURL(*doc->url, true) +
                                  "\nContent-type: x-unknown/x-unknown\n"
                                  "Content-length: 3\n\nxyz");
    DocPtr back = ReadCache(Url("http://h/raw"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->data, "xyz");
    // No X-PContent lines were written, so the converted data is unset on return and not merely
    // empty.
    EXPECT_FALSE(back->pdata);
    EXPECT_EQ(back->plength, 0);
}

// The data is stored decoded, so an encoding field that was applied to it is left
// out; one that was only looked at (no rule decoded it) stays with the data.
TEST_F(CacheTest, AppliedEncodingIsNotStoredWithTheDecodedData) {
    Init();
    DocPtr decoded = MakeDoc("http://h.example/d.gif", "GIF89a", "image/gif");
    AddField(*decoded, "Content-Encoding", "gzip");
    decoded->mime_fields.front().used = true;
    decoded->mime_fields.front().applied = true;
    WriteCache(*decoded);
    DocPtr back = ReadCache(Url("http://h.example/d.gif"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, "GIF89a");
    EXPECT_EQ(GetMIMEValue(back->mime_fields, "content-encoding"), nullptr);

    DocPtr encoded = MakeDoc("http://h.example/e.gif", "\x1f\x8b?", "image/gif");
    AddField(*encoded, "Content-Encoding", "x-unknown");
    encoded->mime_fields.front().used = true;
    WriteCache(*encoded);
    back = ReadCache(Url("http://h.example/e.gif"));
    ASSERT_TRUE(back);
    // The field was added as Content-Encoding and is found in lower case, so the lookup ignores
    // case.
    ASSERT_NE(GetMIMEValue(back->mime_fields, "content-encoding"), nullptr);
    EXPECT_STREQ(GetMIMEValue(back->mime_fields, "content-encoding"), "x-unknown");
}

// The anchor takes no part in the file name, so #b and #c find the page stored with #a. The
// document that comes back carries the anchor that was asked for.
TEST_F(CacheTest, AnchorsShareOneFileAndTheRequestedAnchorWins) {
    Init();
    WriteCache(*MakeDoc("http://h/x#a", "page"));
    EXPECT_EQ(CacheFiles().size(), 1u);
    DocPtr back = ReadCache(Url("http://h/x#b"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->url->anchor.value_or(""), "b");
    EXPECT_TRUE(IsCached(Url("http://h/x#c")));
    EXPECT_FALSE(IsCached(Url("http://h/y")));
}

// A document's own fields are written into the same header that later gives the lengths and the
// URL. Fields with the cache's names must therefore have no effect, even with a blank at the end
// of the name. The line breaks in X-Note would end the header early and turn the rest of its value
// into data.
TEST_F(CacheTest, DocumentFieldsCannotChangeTheStoredLayout) {
    Init();
    DocPtr doc = MakeDoc("http://h/f", "0123456789");
    AddField(*doc, "X-PContent-length", "99999");
    AddField(*doc, "Content-length ", "3");
    AddField(*doc, "X-URL", "http://evil/");
    AddField(*doc, "X-Note", "line\n\nContent-length: 1");
    WriteCache(*doc);
    // The field is left out whole, not shortened at the line break.
    EXPECT_EQ(ReadFile(NameOf("http://h/f")).find("X-Note"), std::string::npos);
    DocPtr back = ReadCache(Url("http://h/f"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->data, "0123456789");
    EXPECT_EQ(back->length, 10);
    EXPECT_FALSE(back->pdata);
    EXPECT_EQ(back->url->hostname.value_or(""), "h");
}

TEST_F(CacheTest, DocumentsThatAreNeverWritten) {
    Init();
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*change)(Document&);
    };
    const Case cases[] = {
        {"form result",
         [](Document& d) {
             d.url->attribute_names.push_back("q");
             d.url->attribute_values.push_back("1");
             d.url->attribute_count = 1;
         }},
        {"no host", [](Document& d) { d.url->hostname.reset(); }},
        {"empty host", [](Document& d) { d.url->hostname = ""; }},
        {"no url", [](Document& d) { d.url.reset(); }},
        {"not cacheable", [](Document& d) { d.cacheable = false; }},
        {"from the cache", [](Document& d) { d.from_cache = true; }},
        {"already expired",
         [](Document& d) { AddField(d, "Expires", ExpiresText(std::time(nullptr) - 3600)); }},
        {"no data",
         [](Document& d) {
             d.data.reset();
             d.length = 0;
         }},
    };
    // The cases share one URL and one set-up, so a file or size left by one of them would make the
    // later checks fail too.
    for (const Case& c : cases) {
        DocPtr doc = MakeDoc("http://h/never", "data");
        c.change(*doc);
        WriteCache(*doc);
        EXPECT_TRUE(CacheFiles().empty()) << c.what;
        EXPECT_EQ(DefaultCache().current_size, 0) << c.what;
    }
}

// The attributes mark the URL as a form request, which is refused although a file for the same
// address exists. The refusal leaves that file alone, as the plain request afterwards shows.
TEST_F(CacheTest, FormRequestIsNotReadFromTheCache) {
    Init();
    WriteCache(*MakeDoc("http://h/search", "plain"));
    URLParts form = Url("http://h/search");
    form.method = "GET";
    form.attribute_names.push_back("q");
    form.attribute_values.push_back("x");
    form.attribute_count = 1;
    EXPECT_EQ(ReadCache(form), nullptr);
    EXPECT_NE(ReadCache(Url("http://h/search")), nullptr);
}

TEST_F(CacheTest, PastExpiresIsStoredWhenExpiresAreIgnored) {
    Init(0, 0, false, /*ignore=*/true);
    DocPtr doc = MakeDoc("http://h/old", "stale");
    AddField(*doc, "Expires", ExpiresText(std::time(nullptr) - 3600));
    WriteCache(*doc);
    // No lifetime is set yet, so with the date ignored nothing can make the entry expire.
    EXPECT_NE(ReadCache(Url("http://h/old")), nullptr);
    // It then lives by the lifetime alone.
    Restart(0, 100, /*ignore=*/true);
    EXPECT_TRUE(IsCached(Url("http://h/old")));
    // The scan takes the modification time as the age of the entry: 1000 seconds against a
    // lifetime of 100, so the file is deleted.
    SetModified(NameOf("http://h/old"), std::time(nullptr) - 1000);
    Restart(0, 100, /*ignore=*/true);
    EXPECT_FALSE(IsCached(Url("http://h/old")));
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(CacheTest, SizeLimitEvictsOldestFirst) {
    Init(250);
    // The size of a written entry is its data without the header, so two of 100 make 200. Writes
    // within one second may get equal stamps; equal ones stay in the order of insertion, which
    // keeps the first written the first to go.
    WriteCache(*MakeDoc("http://h/a", std::string(100, 'a')));
    WriteCache(*MakeDoc("http://h/b", std::string(100, 'b')));
    EXPECT_EQ(DefaultCache().current_size, 200);
    DocPtr c = MakeDoc("http://h/c", std::string(60, 'c'));
    c->pdata = std::string(40, 'p'); // converted data counts as well
    c->plength = 40;
    // 200 + 100 is over 250, so the oldest, a, is removed and b and c make 200 again.
    WriteCache(*c);
    EXPECT_FALSE(IsCached(Url("http://h/a")));
    EXPECT_TRUE(IsCached(Url("http://h/b")));
    EXPECT_TRUE(IsCached(Url("http://h/c")));
    EXPECT_EQ(DefaultCache().current_size, 200);
    EXPECT_EQ(CacheFiles().size(), 2u);

    // Rewriting a URL replaces its entry instead of counting it twice.
    WriteCache(*MakeDoc("http://h/b", std::string(50, 'B')));
    // The 100 bytes of the old b are taken off before the new 50 are added: 100 + 50.
    EXPECT_EQ(DefaultCache().current_size, 150);
    EXPECT_EQ(CachedData("http://h/b"), std::string(50, 'B'));
    // 150 + 101 is one over the limit. The rewrite made b newer than c, so c goes and 50 + 101 =
    // 151 remain.
    WriteCache(*MakeDoc("http://h/d", std::string(101, 'd')));
    EXPECT_TRUE(IsCached(Url("http://h/b"))) << "b was written after c";
    EXPECT_FALSE(IsCached(Url("http://h/c")));

    // A document larger than the whole limit is not stored and flushes nothing.
    WriteCache(*MakeDoc("http://h/huge", std::string(251, 'h')));
    EXPECT_FALSE(IsCached(Url("http://h/huge")));
    EXPECT_TRUE(IsCached(Url("http://h/b")));
    EXPECT_TRUE(IsCached(Url("http://h/d")));
    EXPECT_EQ(DefaultCache().current_size, 151);
    EXPECT_EQ(CacheFiles().size(), 2u);
}

TEST_F(CacheTest, RestartFindsFilesAndDropsThoseOlderThanTheLifetime) {
    Init();
    WriteCache(*MakeDoc("http://h/new", "new"));
    WriteCache(*MakeDoc("http://h/old", "old"));
    std::string old_path = NameOf("http://h/old");
    SetModified(old_path, std::time(nullptr) - 1000);
    // With a lifetime of 500 the file aged by 1000 seconds is deleted by the scan, and the fresh
    // one is kept.
    Restart(0, 500);
    EXPECT_TRUE(IsCached(Url("http://h/new")));
    EXPECT_FALSE(fs::exists(old_path));
    CacheEntry* entry = FindCacheEntry(DefaultCache(), NameOf("http://h/new"));
    ASSERT_NE(entry, nullptr);
    // An entry found by the scan counts the whole file, header included, whereas one made by
    // WriteCache counts only the data.
    EXPECT_EQ(entry->size, static_cast<long long>(fs::file_size(NameOf("http://h/new"))));
    EXPECT_EQ(DefaultCache().current_size, entry->size);
    EXPECT_EQ(CachedData("http://h/new"), "new");
}

TEST_F(CacheTest, ExpiresDateIsHonouredAtScan) {
    Init();
    DocPtr doc = MakeDoc("http://h/e", "soon");
    // The date has to lie ahead at first, because a document that has already expired is not
    // written.
    AddField(*doc, "Expires", ExpiresText(std::time(nullptr) + 3600));
    WriteCache(*doc);
    std::string path = NameOf("http://h/e");
    Restart();
    EXPECT_TRUE(IsCached(Url("http://h/e")));
    // The same file with a date that has passed meanwhile.
    std::string text = ReadFile(path);
    std::string past = ExpiresText(std::time(nullptr) - 3600);
    auto at = text.find("Expires: ");
    ASSERT_NE(at, std::string::npos);
    // The 9 is the length of "Expires: ", so just the date is replaced, up to the end of its line.
    text.replace(at + 9, text.find('\n', at) - at - 9, past);
    WriteFile(path, text);
    // This restart must come before the one that honours the date, since that one deletes the
    // file.
    Restart(0, 0, /*ignore=*/true);
    EXPECT_TRUE(IsCached(Url("http://h/e"))) << "ignored Expires";
    Restart();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CacheTest, ExpiryAtReadDeletesTheFile) {
    struct Case {
        const char* what;
        // Changes the record in memory and not the file, so the expiry has to be noticed at the
        // lookup and not by a scan.
        void (*age)(CacheEntry&);
        // Both lookups must remove an expired entry, so each way of ageing is tried with each of
        // them.
        bool use_is_cached;
    };
    const Case cases[] = {
        {"lifetime, read", [](CacheEntry& e) { e.stamp -= 200; }, false},
        {"lifetime, IsCached", [](CacheEntry& e) { e.stamp -= 200; }, true},
        {"Expires, read", [](CacheEntry& e) { e.expires = std::time(nullptr) - 10; }, false},
        {"Expires, IsCached", [](CacheEntry& e) { e.expires = std::time(nullptr) - 10; }, true},
    };
    for (const Case& c : cases) {
        // An entry moved back by 200 seconds is past this lifetime. In the Expires cases the stamp
        // stays fresh, so the date alone decides.
        Init(0, 100);
        WriteCache(*MakeDoc("http://h/t", "ttl"));
        std::string path = NameOf("http://h/t");
        CacheEntry* entry = FindCacheEntry(DefaultCache(), path);
        ASSERT_NE(entry, nullptr) << c.what;
        c.age(*entry);
        if (c.use_is_cached)
            EXPECT_FALSE(IsCached(Url("http://h/t"))) << c.what;
        else
            EXPECT_EQ(ReadCache(Url("http://h/t")), nullptr) << c.what;
        EXPECT_FALSE(fs::exists(path)) << c.what;
        EXPECT_EQ(DefaultCache().current_size, 0) << c.what;
        // The lookup has removed the record, so the pointer taken earlier is no longer valid and
        // the entry is sought again by its path.
        EXPECT_EQ(FindCacheEntry(DefaultCache(), path), nullptr) << c.what;
        CleanCache();
    }
}

TEST_F(CacheTest, CacheinfoRulesChooseTheDirectory) {
    std::string lan = dir_ + "/lan", all = dir_ + "/all", def = dir_ + "/default";
    for (const auto& d : {lan, all, def})
        fs::create_directory(d);
    std::string info = dir_ + "/cacheinfo";
    // A line gives a directory, a host pattern, a size limit, a lifetime and the clean flag. The
    // one whose directory does not exist and the one with too few numbers are dropped, so three of
    // the five rules remain.
    WriteFile(info, "# comment\n"
                    "\n" +
                        lan + " .LAN 1000000 3600 0\n" + dir_ + "/missing .gone 0 0 0\n" + all +
                        " .short 5\n" + all + " *rest 0 0 1\n" + lan + " .never 0 0 0\n");
    // The first name in the list is a file that does not exist; it is passed over and the second
    // is still read.
    InitCache(def.c_str(), 0, 0, false, false, (dir_ + "/nothing:" + info).c_str());
    std::vector<CacheInfo*> list = CacheList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->directory, lan);
    EXPECT_EQ(list[0]->size_limit, 1000000);
    EXPECT_EQ(list[0]->time_to_live, 3600);
    EXPECT_FALSE(list[0]->clean_at_exit);
    EXPECT_EQ(list[1]->directory, all);
    EXPECT_TRUE(list[1]->clean_at_exit);

    struct Row {
        const char* host;
        const std::string* directory;
    };
    // The first rule that fits wins, so x.never goes to the *rest rule, which stands before its
    // own. A pattern such as .LAN fits hosts that end in it, whatever their case, but not the bare
    // name lan.
    const Row rows[] = {{"www.lan", &lan},
                        {"WWW.Lan", &lan},
                        {"lan", &all},
                        {"x.never", &all},
                        {"example.org", &all}};
    for (const Row& r : rows)
        EXPECT_EQ(FindCacheInfo(r.host).directory, *r.directory) << r.host;

    WriteCache(*MakeDoc("http://www.lan/p", "lan page"));
    WriteCache(*MakeDoc("http://example.org/p", "other page"));
    // A rule decides where a document is written as well as where it is looked up, so each
    // directory has one file.
    EXPECT_EQ(CacheFiles(lan).size(), 1u);
    EXPECT_EQ(CacheFiles(all).size(), 1u);
    // At exit the cache with the clean flag loses its expired files only: these stay.
    CleanCache();
    EXPECT_EQ(CacheFiles(lan).size(), 1u);
    EXPECT_EQ(CacheFiles(all).size(), 1u);
}

TEST_F(CacheTest, HostsWithoutARuleUseTheDefaultCacheAcrossRestarts) {
    std::string lan = dir_ + "/lan", def = dir_ + "/default";
    fs::create_directory(lan);
    fs::create_directory(def);
    std::string info = dir_ + "/cacheinfo";
    WriteFile(info, lan + " .lan 0 0 0\n");
    InitCache(def.c_str(), 0, 0, false, false, info.c_str());
    // The default cache is not in the list, although hosts that no rule fits use it.
    ASSERT_EQ(CacheList().size(), 1u);
    // The addresses are compared, so it must be the same object and not merely a cache with the
    // same directory.
    EXPECT_EQ(&FindCacheInfo("example.org"), &DefaultCache());
    WriteCache(*MakeDoc("http://example.org/p", "kept"));
    EXPECT_EQ(CacheFiles(def).size(), 1u);
    for (CacheInfo* cache : CacheList())
        cache->clean_at_exit = false;
    CleanCache();
    InitCache(def.c_str(), 0, 0, false, false, info.c_str());
    EXPECT_TRUE(IsCached(Url("http://example.org/p")));
    // With the clean flag the default cache's expired files go at exit too.
    DefaultCache().clean_at_exit = true;
    DefaultCache().time_to_live = 60;
    // An hour back is well past the lifetime of 60 seconds. The file itself keeps its fresh time,
    // so the record is enough for the release to remove it.
    for (auto& [key, entry] : DefaultCache().entries)
        entry.stamp -= 3600;
    CleanCache();
    EXPECT_TRUE(CacheFiles(def).empty());
}

// Quitting keeps what is still valid, so that the next run (and every other browser on the same
// directory) still has it and its links stay visited: the clean flag removes the expired entries,
// and the oldest ones beyond the size limit only when no other browser holds the directory.
TEST_F(CacheTest, CleanAtExitRemovesOnlyExpiredAndOverLimitEntries) {
    const struct {
        const char* what;
        bool clean;
        // Zero means no limit. With 8, the three fresh entries of 4 bytes each make 12 once the
        // expired one is gone, so h/1 goes and the remaining 8 just fit.
        int size_limit;
        bool other_browser;
        // Names the files left after the release, which can include one that has expired.
        std::vector<const char*> kept;
    } cases[] = {
        {"no clean flag",
         false,
         0,
         false,
         {"http://h/old", "http://h/1", "http://h/2", "http://h/3"}},
        {"fresh entries stay", true, 0, false, {"http://h/1", "http://h/2", "http://h/3"}},
        {"oldest over the limit go", true, 8, false, {"http://h/2", "http://h/3"}},
        {"another browser keeps them", true, 8, true, {"http://h/1", "http://h/2", "http://h/3"}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty directory, without files or a lock from the case before.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Init(0, 3600, c.clean);
        WriteCache(*MakeDoc("http://h/old", "old."));
        // Written two hours ago: expired, in the record and on the disk.
        for (auto& [key, entry] : DefaultCache().entries)
            entry.stamp -= 7200;
        // UTIME_OMIT leaves the access time alone; only the modification time, the second one, is
        // set back.
        struct timespec old_times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 7200, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, NameOf("http://h/old").c_str(), old_times, 0), 0);
        // Written in this order, so h/1 is the oldest of the three.
        for (const char* url : {"http://h/1", "http://h/2", "http://h/3"})
            WriteCache(*MakeDoc(url, "four"));
        ASSERT_EQ(CacheFiles().size(), 4u) << c.what;
        // Set only now, because a limit in force earlier would already have evicted entries while
        // they were being written.
        DefaultCache().size_limit = c.size_limit;
        int other = -1;
        if (c.other_browser) {
            // The file is opened without being created, so it must already be there from the
            // set-up. A lock taken with flock belongs to the opening of the file, so this second
            // opening counts as another browser although it is in the same process.
            other = open((dir_ + "/.talvira-lock").c_str(), O_RDWR);
            ASSERT_GE(other, 0);
            // The lock is shared, like that of a browser running beside this one; the call would
            // wait if the cache held an exclusive lock.
            ASSERT_EQ(flock(other, LOCK_SH), 0);
        }
        CleanCache();
        // Closing gives up the lock, so that it does not reach into the next case.
        if (other >= 0) close(other);
        std::vector<std::string> expected;
        for (const char* url : c.kept)
            expected.push_back(fs::path(NameOf(url)).filename());
        // CacheFiles returns sorted names, so the expected ones must be in the same order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(CacheFiles(), expected) << c.what;
        // After a restart the kept entries are found again: visited links stay visited (the
        // expired one that no clean flag removed is dropped by the scan).
        Init(0, 3600, false);
        for (const char* url : c.kept)
            EXPECT_EQ(IsCached(Url(url)), std::string(url) != "http://h/old")
                << c.what << " " << url;
        CleanCache();
    }
}

TEST_F(CacheTest, ReleasedCacheFindsAndStoresNothing) {
    Init(0, 0, /*clean=*/false);
    WriteCache(*MakeDoc("http://h/1", "one"));
    // Without the clean flag the release only drops the records, and the file stays for the next
    // set-up.
    CleanCache();
    EXPECT_EQ(CacheFiles().size(), 1u);
    // Once released, nothing is found or stored until the cache is set up again.
    EXPECT_EQ(ReadCache(Url("http://h/1")), nullptr);
    EXPECT_FALSE(IsCached(Url("http://h/1")));
    WriteCache(*MakeDoc("http://h/2", "two"));
    // The count is still 1, so the write after the release left no file.
    EXPECT_EQ(CacheFiles().size(), 1u);
    Init();
    EXPECT_TRUE(IsCached(Url("http://h/1")));
}

// A file that another browser on the same directory wrote after this one started is taken in,
// not deleted; one that has expired goes.
TEST_F(CacheTest, FileOfAnotherBrowserIsTakenInWhenLookedUp) {
    Init(0, 3600);
    WriteCache(*MakeDoc("http://h/known", "k"));
    std::string text = ReadFile(NameOf("http://h/known"));
    // Each lookup function gets a URL of its own, because the first lookup enters the file in the
    // records and the second would not meet an unknown one.
    for (bool is_cached : {false, true}) {
        std::string url = is_cached ? "http://h/other1" : "http://h/other2";
        std::string path = NameOf(url.c_str());
        std::string copy = text;
        copy.replace(copy.find("http://h/known"), 14, url);
        WriteFile(path, copy);
        if (is_cached)
            EXPECT_TRUE(IsCached(Url(url.c_str())));
        else
            EXPECT_EQ(CachedData(url.c_str()), "k");
        EXPECT_TRUE(fs::exists(path));
        // The lookup has added the record that was missing, so the file now counts as one of this
        // cache's own.
        EXPECT_NE(FindCacheEntry(DefaultCache(), path), nullptr);
    }
    std::string stale = NameOf("http://h/stale");
    std::string copy = text;
    copy.replace(copy.find("http://h/known"), 14, "http://h/stale");
    WriteFile(stale, copy);
    // Two hours back against a lifetime of one hour; the access time is left as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
    EXPECT_FALSE(IsCached(Url("http://h/stale")));
    EXPECT_FALSE(fs::exists(stale));
}

// Callers keep IsCached answers while the generation stays: it must move with every
// change of the entries, and lookups that change nothing leave it.
TEST_F(CacheTest, GenerationMovesWithTheEntries) {
    Init();
    // Taken again after each change. The checks ask only whether it differs, so how far it moves
    // is left open.
    unsigned long g = CacheGeneration();
    EXPECT_FALSE(IsCached(Url("http://h/a")));
    EXPECT_EQ(CacheGeneration(), g) << "a miss";
    WriteCache(*MakeDoc("http://h/a", "a"));
    EXPECT_NE(CacheGeneration(), g) << "a write";
    g = CacheGeneration();
    EXPECT_TRUE(IsCached(Url("http://h/a")));
    EXPECT_NE(ReadCache(Url("http://h/a")), nullptr);
    EXPECT_EQ(CacheGeneration(), g) << "hits";
    // FlushCache returns true when it has removed an entry.
    EXPECT_TRUE(FlushCache(DefaultCache()));
    EXPECT_NE(CacheGeneration(), g) << "an eviction";
    g = CacheGeneration();
    Restart();
    EXPECT_NE(CacheGeneration(), g) << "a new set-up";
    g = CacheGeneration();
    CleanCache();
    EXPECT_NE(CacheGeneration(), g) << "the release";
}

TEST_F(CacheTest, BrokenFilesAreMissesAndRemoved) {
    struct Case {
        const char* what;
        // Gets the whole file, which ends in 5 bytes of data and 4 of converted data. Cutting 6
        // bytes takes all the converted data and 2 bytes of the data; cutting 2 leaves the data
        // whole and shortens just the converted part.
        std::string (*damage)(const std::string& file);
    };
    const Case cases[] = {
        {"data cut short", [](const std::string& f) { return f.substr(0, f.size() - 6); }},
        {"converted data cut short",
         [](const std::string& f) { return f.substr(0, f.size() - 2); }},
        {"no end of header", [](const std::string& f) { return f.substr(0, f.find("\n\n") + 1); }},
        {"empty file", [](const std::string&) { return std::string(); }},
        {"length 0",
         [](const std::string& f) {
             // The 17 is the length of the text sought. The converted length is 4, so the search
             // cannot hit the X-PContent-length line.
             std::string s = f;
             return s.replace(s.find("Content-length: 5"), 17, "Content-length: 0");
         }},
        {"length beyond the file",
         [](const std::string& f) {
             std::string s = f;
             // The number still fits a 32-bit int, so it is the comparison with the file that must
             // refuse it and not the parsing.
             return s.replace(s.find("Content-length: 5"), 17, "Content-length: 2000000000");
         }},
        {"negative length",
         [](const std::string& f) {
             std::string s = f;
             return s.replace(s.find("Content-length: 5"), 17, "Content-length: -5");
         }},
        {"no stored URL", [](const std::string& f) { return f.substr(f.find('\n') + 1); }},
    };
    for (const Case& c : cases) {
        Init();
        DocPtr doc = MakeDoc("http://h/broken", "12345");
        doc->pdata = "conv";
        doc->plength = 4;
        WriteCache(*doc);
        std::string path = NameOf("http://h/broken");
        // The record from the write is still there, so the damage has to be noticed while the file
        // is read.
        WriteFile(path, c.damage(ReadFile(path)));
        EXPECT_EQ(ReadCache(Url("http://h/broken")), nullptr) << c.what;
        EXPECT_FALSE(fs::exists(path)) << c.what;
        // The entry's size must be taken off along with the file, or the cache would seem fuller
        // than it is.
        EXPECT_EQ(DefaultCache().current_size, 0) << c.what;
        EXPECT_FALSE(IsCached(Url("http://h/broken"))) << c.what;
        CleanCache();
    }
}

TEST_F(CacheTest, FileOfAnotherUrlUnderTheSameNameIsAMiss) {
    Init();
    WriteCache(*MakeDoc("http://h/a", "page a"));
    WriteCache(*MakeDoc("http://h/b", "page b"));
    std::string a = NameOf("http://h/a"), b = NameOf("http://h/b");
    // The file under b's name holds a's document, as when two URLs share the 11 digits.
    std::string text_a = ReadFile(a);
    WriteFile(b, text_a);
    // The URL stored in the file is compared with the one asked for, since the name holds only
    // part of a digest and two URLs can share it.
    EXPECT_EQ(ReadCache(Url("http://h/b")), nullptr);
    EXPECT_EQ(ReadFile(b), text_a) << "the other URL's file stays";

    // After a restart the scan admits it under b's name, still for a.
    fs::remove(a);
    Restart();
    EXPECT_FALSE(IsCached(Url("http://h/b")));
    EXPECT_EQ(ReadCache(Url("http://h/b")), nullptr);
    EXPECT_TRUE(fs::exists(b));
    // A lookup goes by the name worked out from the URL. The file under a's name is gone, so the
    // copy under b's is not found.
    EXPECT_EQ(ReadCache(Url("http://h/a")), nullptr);
}

TEST_F(CacheTest, PlantedLinkIsNeverWrittenThroughOrRead) {
    Init();
    std::string victim = dir_ + "/victim";
    WriteFile(victim, "precious");
    std::string path = NameOf("http://h/link");
    // The cache name now leads to the victim, so an ordinary open for writing would empty that
    // file.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    WriteCache(*MakeDoc("http://h/link", "cache data"));
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link and describe its target.
    if (lstat(path.c_str(), &st) == 0) {
        // If the name exists, it must be a new file in place of the link, with the mode the cache
        // gives its files.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    // A link to a good cache file is not read, not admitted, and its target not removed.
    std::string good = dir_ + "/good";
    // What WriteCache left is a proper cache file for this URL, so after the move a refusal can
    // only be due to the link.
    fs::rename(path, good);
    std::string link = NameOf("http://h/link");
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReadCache(Url("http://h/link")), nullptr);
    // The scan is a second way in, so a link has to be passed over there as well as at a lookup.
    Restart();
    EXPECT_EQ(FindCacheEntry(DefaultCache(), link), nullptr);
    EXPECT_FALSE(IsCached(Url("http://h/link")));
    EXPECT_EQ(ReadCache(Url("http://h/link")), nullptr);
    EXPECT_TRUE(fs::exists(good));
    EXPECT_EQ(ReadFile(victim), "precious");
}

TEST_F(CacheTest, FileOfAnotherUserIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Init();
    WriteCache(*MakeDoc("http://h/theirs", "their data"));
    std::string path = NameOf("http://h/theirs");
    std::string text = ReadFile(path);
    // Content and mode stay as the cache wrote them, and root could still read the file, so only
    // the owner can be the cause of the refusal.
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Needed because the record made by the write would otherwise still be there; now the scan has
    // to judge the file.
    Restart();
    EXPECT_EQ(FindCacheEntry(DefaultCache(), path), nullptr);
    EXPECT_EQ(DefaultCache().current_size, 0);
    EXPECT_EQ(ReadCache(Url("http://h/theirs")), nullptr);
    EXPECT_FALSE(IsCached(Url("http://h/theirs")));
    // The file is passed over but not deleted, unlike a damaged one of the user's own.
    EXPECT_EQ(ReadFile(path), text);
}

// The /tmp case: a shared sticky directory where another user planted a link under the
// cache name. The browser runs as nobody here; the link's owner is root.
TEST_F(CacheTest, LinkPlantedByAnotherUserInASharedDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // As in /tmp, everyone may create files here, but only the owner of a file or of the directory
    // may remove or rename it.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    std::string victim = dir_ + "/victim";
    WriteFile(victim, "precious");
    // Anyone may write to this file, so permissions would not protect it if the link were
    // followed.
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    Init();
    std::string path = NameOf("http://h/shared");
    // The set-up was needed just for the name. It is released before the fork so that the child
    // starts with a cache of its own.
    CleanCache();
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must be changed first, because the process may no longer do so once it has
        // given up root. The code 2 keeps a failure here apart from the 1 for a link that was
        // accepted.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        Init();
        WriteCache(*MakeDoc("http://h/shared", "cache data"));
        bool found = IsCached(Url("http://h/shared")) || ReadCache(Url("http://h/shared"));
        CleanCache();
        // Leaves at once: a plain return would take the child through TearDown, which would remove
        // the directory that the parent still has to check.
        _exit(found ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status read next is only meaningful if the child ended by itself and not by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the link was taken for a cache file";
    EXPECT_EQ(ReadFile(victim), "precious");
    for (const std::string& name : CacheFiles())
        EXPECT_NE(name.substr(0, 5), ".ccf.") << "temporary file left behind";
}

TEST_F(CacheTest, InternalOperations) {
    Init();
    CacheInfo& cache = DefaultCache();
    // Equal sort keys keep the older entry first.
    InsertCacheEntry(cache, dir_ + "/ccf1", 20, 0, 1, 0);
    // The number after the path is the sort key, so this entry with 10 goes ahead of the one with
    // 20 that was put in first.
    InsertCacheEntry(cache, dir_ + "/ccf2", 10, 0, 1, 0);
    InsertCacheEntry(cache, dir_ + "/ccf3", 20, 0, 1, 0);
    std::vector<std::string> order;
    for (const auto& [key, entry] : cache.entries)
        order.push_back(entry.path);
    EXPECT_EQ(order, (std::vector<std::string>{dir_ + "/ccf2", dir_ + "/ccf1", dir_ + "/ccf3"}));
    // Takes the entry at the front, ccf2. No such files were ever created, so a missing file does
    // not make the call fail.
    EXPECT_TRUE(FlushCache(cache));
    EXPECT_EQ(FindCacheEntry(cache, dir_ + "/ccf2"), nullptr);
    EXPECT_TRUE(FlushCache(cache));
    EXPECT_TRUE(FlushCache(cache));
    // The three entries are gone, and false says that nothing was left to remove.
    EXPECT_FALSE(FlushCache(cache));

    // HasExpired reads the clock itself, slightly later than this, so the rows keep some distance
    // from their limits.
    std::time_t now = std::time(nullptr);
    struct Row {
        // 0 means that the document gave no date.
        std::time_t expires;
        // 0 means that there is no lifetime, so even a stamp of 0 does not expire.
        int ttl;
        std::time_t stamp;
        bool expired;
    };
    // Either limit is enough on its own: in the sixth row the date is still 60 seconds ahead, but
    // the entry is 200 seconds old against a lifetime of 100.
    const Row rows[] = {
        {0, 0, 0, false},          {now - 5, 0, 0, true},     {now + 60, 0, 0, false},
        {0, 100, now - 50, false}, {0, 100, now - 200, true}, {now + 60, 100, now - 200, true},
        {0, 100, now + 500, true}, // a stamp far in the future counts as long ago
        {0, 100, now + 2, false},  // one just ahead of the clock is fresh
    };
    for (const Row& r : rows)
        EXPECT_EQ(HasExpired(r.expires, r.ttl, r.stamp), r.expired)
            << r.expires - now << " " << r.ttl << " " << r.stamp - now;
}

} // namespace
