// Tests of file URLs, directory listings and telnet session documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include "../peers/ftpgopher_process.h"
#include "core/stringdb.h"
#include "retrieval/local.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"

namespace {

// Sets up the message table once, before the first test runs, since several tests compare a page
// with the text that GetFromStringDB gives.
class Catalogue : public ::testing::Environment {
  public:
    void SetUp() override {
        ResetStringDB();
        AddLanguage(nullptr);
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment and deletes it.
const auto* const catalogue = ::testing::AddGlobalTestEnvironment(new Catalogue);

// A document without data reads as empty text, so a comparison fails in the ordinary way and no
// null pointer is followed.
std::string Text(const Document& doc) {
    return doc.data ? *doc.data : std::string();
}

// A fresh directory, removed with everything in it at the end of the test.
class LocalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/talvira-local-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // The index names are kept outside the fixture and one test changes them, so each test
        // starts again from the same list.
        ReadIndexFilenames("index.html");
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may leave entries with no permissions at all, and a directory that cannot be read
        // cannot be emptied. Access is therefore restored before the removal, and errors are
        // ignored so that cleaning up never throws.
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    void Write(const std::string& name, const std::string& text) {
        // The unnamed stream closes at the end of the statement, so the whole text is on disk
        // before a test fetches it. Directories in the name must already exist.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    DocPtr Fetch(const std::string& url_text) {
        URLPtr url = ParseURL(url_text);
        return file(*url, nullptr);
    }
    std::string dir_;
};

TEST_F(LocalTest, FilesGetTheirTypeFromTheName) {
    struct Case {
        const char* name;
        const char* type;
    };
    // The case of an extension does not matter, and names without a known ending are plain text.
    // "quiz" has no dot and still gets a type, so the match is not confined to what follows a dot.
    const Case cases[] = {
        {"x.gif", "image/gif"},
        {"page.HTML", "text/html"},
        {"notes.unknownext", "text/plain"},
        {"plain", "text/plain"},
        {"quiz", "application/x-compress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit length of 9 keeps the 0 byte and what follows it; without it the string
        // would stop after "bytes". For x.gif the document must then be 9 + 5 = 14 bytes long.
        Write(c.name, std::string("bytes\0of ", 9) + c.name);
        DocPtr doc = Fetch("file:" + dir_ + "/" + c.name);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_EQ(doc->content_type, c.type);
        EXPECT_EQ(Text(*doc), std::string("bytes\0of ", 9) + c.name);
        EXPECT_EQ(doc->length, static_cast<int>(9 + std::strlen(c.name)));
        EXPECT_FALSE(doc->cacheable);
    }
    // The user's table is asked first.
    MIMETypeList types = {{"application/x-foo", ".gif"}};
    Write("y.gif", "GIF");
    URLPtr url = ParseURL("file:" + dir_ + "/y.gif");
    EXPECT_EQ(file(*url, &types)->content_type, "application/x-foo");
}

TEST_F(LocalTest, LocalHostNamesAndOtherHosts) {
    Write("motd", "hello");
    // Four spellings of this machine: no host part, localhost in either case, and an empty host.
    for (const std::string& prefix :
         {"file:" + dir_, "file://localhost" + dir_, "file://LOCALHOST" + dir_, "file://" + dir_}) {
        SCOPED_TRACE(prefix);
        DocPtr doc = Fetch(prefix + "/motd");
        ASSERT_TRUE(doc);
        EXPECT_EQ(Text(*doc), "hello");
    }
    char name[257] = {};
    // One byte less than the array is offered, so the last one stays 0 even where gethostname cuts
    // a long name without ending it.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    if (!net_gethostname()) GTEST_SKIP() << "the host's own name does not resolve";
    DocPtr doc = Fetch("file://" + std::string(name) + dir_ + "/motd");
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc), "hello");
}

// A file URL naming another host is fetched from that host by anonymous FTP.
TEST_F(LocalTest, OtherHostsAreAskedByFTP) {
    // The numeric address counts as another host even though it is this machine, which lets a
    // server in a child process play the remote side.
    PeerProcess server({"ftpd.py", std::string(TALVIRA_TEST_DIR) + "/fixtures/ftp"});
    ASSERT_NE(server.port(), 0);
    DocPtr doc = Fetch("file://127.0.0.1:" + std::to_string(server.port()) + "/readme.txt");
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc), "Hello from the FTP fixture tree.\n");

    // The same path on the local disk is not what is read.
    Write("readme.txt", "local copy");
    doc = Fetch("file://127.0.0.1:" + std::to_string(server.port()) + dir_ + "/readme.txt");
    // The reply may be no document or a message page. The one thing that matters is that the local
    // text does not come back.
    if (doc) {
        EXPECT_NE(Text(*doc), "local copy");
    }
}

TEST_F(LocalTest, MissingAndUnreadablePaths) {
    DocPtr doc = Fetch("file:" + dir_ + "/no/such/file");
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc), GetFromStringDB("localaccess"));
    // A path that does not exist is a failure like any other, not a page that loaded.
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(doc->content_type, "text/html");

    doc = Fetch("file:~nosuchuser-talvira/x"); // the name cannot be expanded
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc), GetFromStringDB("localaccess"));
    EXPECT_EQ(doc->status, DS_ERROR);

    // The loaders called directly give an error document for a missing path and not a null
    // pointer, so a caller can tell it from the short read below.
    doc = LoadFile(dir_ + "/absent", 10, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    doc = LoadDir(dir_ + "/absent", nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(Text(*doc), GetFromStringDB("localaccess"));

    // A file that gives fewer bytes than its size yields no document.
    Write("short", "12345");
    // The size passed in is one more than the five bytes written, as if the file had shrunk after
    // it was measured. The same file with its true size loads.
    EXPECT_EQ(LoadFile(dir_ + "/short", 6, nullptr), nullptr);
    ASSERT_TRUE(LoadFile(dir_ + "/short", 5, nullptr));

    // A named pipe without writer neither hangs nor fails: it has no bytes.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    doc = Fetch("file:" + dir_ + "/fifo");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->length, 0);
}

TEST_F(LocalTest, PathsWithoutPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not keep root out";
    Write("secret", "x");
    // Mode 0 takes away even the owner's right to read; TearDown gives it back before the files
    // are removed.
    chmod((dir_ + "/secret").c_str(), 0);
    DocPtr doc = Fetch("file:" + dir_ + "/secret");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    std::filesystem::create_directory(dir_ + "/closed");
    chmod((dir_ + "/closed").c_str(), 0);
    doc = Fetch("file:" + dir_ + "/closed");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(Text(*doc), GetFromStringDB("localaccess"));
}

TEST_F(LocalTest, IndexFileStandsForItsDirectory) {
    std::filesystem::create_directory(dir_ + "/site");
    Write("site/index.html", "<h1>index</h1>");
    Write("site/other.html", "other");
    DocPtr doc = Fetch("file:" + dir_ + "/site/");
    EXPECT_EQ(Text(*doc), "<h1>index</h1>");
    EXPECT_EQ(doc->content_type, "text/html");
    EXPECT_FALSE(doc->cacheable);

    // Names are tried in order; empty ones and directories are passed over.
    std::filesystem::create_directory(dir_ + "/site/welcome.html");
    // Colons separate the names, so the leading one and the double one each give an empty name.
    // welcome.html is a directory here, and other.html then wins over index.html because it stands
    // earlier in the list.
    ReadIndexFilenames(":welcome.html::other.html:index.html");
    EXPECT_EQ(Text(*Fetch("file:" + dir_ + "/site")), "other");

    // With no index names at all, the same directory is shown as a listing although it still holds
    // index.html.
    ReadIndexFilenames(nullptr);
    EXPECT_NE(Text(*Fetch("file:" + dir_ + "/site")).find("<li>"), std::string::npos);
}

TEST_F(LocalTest, ListingIsSortedByBytesAndKeepsItsFormat) {
    std::filesystem::create_directory(dir_ + "/list");
    for (const char* name : {"b", "B", "a.txt", "Zed"})
        Write(std::string("list/") + name, "x");
    std::string path = dir_ + "/list";
    std::string expected = "<title>Local Directory " + path + "</title>\n<h1>Local Directory " +
                           path + "</h1>\n<ul>\n";
    // In byte order "." comes before the capitals and these before the small letters, so B and Zed
    // precede a.txt. Sorting by a language's rules would put a.txt ahead of B.
    for (const char* name : {".", "..", "B", "Zed", "a.txt", "b"})
        expected += "<li> <a href=\"file:" + path + "/" + name + "\"> " + name + " </a>\n";
    DocPtr doc = Fetch("file:" + path);
    EXPECT_EQ(Text(*doc), expected);
    EXPECT_EQ(doc->content_type, "text/html");
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_FALSE(doc->cacheable);

    // With a final "/" the links are the same: no doubled slash.
    EXPECT_EQ(
        Text(*Fetch("file:" + path + "/")),
        std::regex_replace(expected, std::regex("Directory " + path), "Directory " + path + "/"));
}

// Every entry shows its own name and its link leads back to that very file,
// whatever characters the name holds.
TEST_F(LocalTest, OddNamesInListingsNameThemselves) {
    std::filesystem::create_directory(dir_ + "/odd dir&<x>");
    std::string path = dir_ + "/odd dir&<x>";
    // Each name holds a character with a meaning in HTML or in a URL. "pct%41" is the subtle one:
    // unless its own percent sign is escaped in the link, following it would ask for "pctA".
    const std::vector<std::string> names = {"a b",
                                            "q\"uote",
                                            "it's",
                                            "<tag>",
                                            "a&b",
                                            "hash#1",
                                            "pct%41",
                                            "what?x",
                                            "plus+1",
                                            "\xc3\xbc"
                                            "mlaut",
                                            "semi;colon",
                                            "~tilde",
                                            "back\\slash"};
    for (const std::string& name : names)
        Write("odd dir&<x>/" + name, "content of " + name);

    // Blanks would be dropped from a typed URL, so the directory is named escaped.
    DocPtr doc = Fetch("file:" + dir_ + "/odd%20dir%26%3Cx%3E");
    ASSERT_TRUE(doc);
    std::string text = Text(*doc);
    EXPECT_NE(text.find("<h1>Local Directory " + dir_ + "/odd dir&amp;&lt;x&gt;</h1>"),
              std::string::npos)
        << text;

    // The dot matches no line break, so each match stays within one entry. Group 1 is the link and
    // group 2 the text shown.
    std::regex entry("<li> <a href=\"([^\"]*)\"> (.*) </a>\n");
    std::map<std::string, std::string> shown; // shown text -> href
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        shown[(*it)[2]] = (*it)[1];
    // The two extra entries are "." and "..".
    EXPECT_EQ(shown.size(), names.size() + 2);

    // Works one character at a time on the input only, so the "&" of an "&lt;" it has just written
    // is not escaped a second time. Quotes stay as they are in shown text.
    auto escape = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '&')
                out += "&amp;";
            else
                out += c;
        }
        return out;
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto found = shown.find(escape(name));
        ASSERT_NE(found, shown.end()) << text;
        const std::string& href = found->second;
        // A quote would end the attribute early, and a bare "#" or "?" would cut the path off as a
        // fragment or a query, so these must be in their escaped form.
        EXPECT_EQ(href.find_first_of(" \"'<>&#?"), std::string::npos) << href;
        DocPtr target = Fetch(href);
        ASSERT_TRUE(target);
        EXPECT_EQ(Text(*target), "content of " + name) << href;
    }
    // The links to "." and ".." lead to listings again.
    EXPECT_NE(Text(*Fetch(shown[".."])).find("Local Directory"), std::string::npos);
}

// Only well-formed escapes are decoded, so a typed "%" that starts none, or an
// escaped 0 byte, still names the file spelled out and never a shorter name.
TEST_F(LocalTest, TypedPathsDecodeOnlyValidEscapes) {
    struct Case {
        const char* file;
        const char* typed;
    };
    // "%of" is not two hex digits, and "%4" and "%" are cut short, so all three stay as typed.
    // "pct%2541" is decoded once, to "pct%41", and not again to "pctA".
    const Case cases[] = {
        {"a b", "a%20b"}, {"50%off", "50%off"},   {"a%00b", "a%00b"},           {"end%", "end%"},
        {"x%4", "x%4"},   {"pct%41", "pct%2541"}, {"caf\xc3\xa9", "caf%C3%A9"},
    };
    // If "%00" were decoded, the name a%00b would end at its 0 byte and open this file instead,
    // whose different text would give that away.
    Write("a", "the short name");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Write(c.file, std::string("file ") + c.file);
        DocPtr doc = Fetch("file:" + dir_ + "/" + c.typed);
        ASSERT_TRUE(doc);
        EXPECT_EQ(Text(*doc), std::string("file ") + c.file);
    }
}

TEST(Telnet, SessionLineAndType) {
    struct Case {
        const char* url;
        const char* text; // nullptr: no document
    };
    // The line holds host, port, user and password with a blank between each, and a missing field
    // leaves its blanks in place. Without a port, telnet gives 23. A URL with no host yields no
    // document.
    const Case cases[] = {
        {"telnet://guest@host:2323", "host 2323 guest \n"},
        {"telnet://host", "host 23  \n"},
        {"telnet://u:pw@host/", "host 23 u pw\n"},
        {"telnet:", nullptr},
        {"telnet:///", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        URLPtr url = ParseURL(c.url);
        DocPtr doc = telnet(*url, nullptr);
        if (!c.text) {
            EXPECT_EQ(doc, nullptr);
            continue;
        }
        ASSERT_TRUE(doc);
        EXPECT_EQ(Text(*doc), c.text);
        EXPECT_EQ(doc->content_type, "application/x-telnet");
        EXPECT_FALSE(doc->cacheable);
    }
    URLPtr url = ParseURL("tn3270://mainframe:992");
    DocPtr doc = tn3270(*url, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc), "mainframe 992  \n");
    EXPECT_EQ(doc->content_type, "application/x-tn3270");
}

// A session whose host, port or user a terminal program could read as an option is
// refused with a message page: its words would become the program's arguments.
TEST(Telnet, HostsThatPassForOptionsAreRefused) {
    // The escapes are decoded before the check: %2F lets a slash into the host, and %20 would
    // split it into two words of the blank-separated session line. In the second URL it is the
    // user that starts with a dash.
    for (const char* text : {"telnet://--trace=%2Fhome%2Fu%2Fnotes.txt/", "telnet://-lroot@host/",
                             "tn3270://-e/", "telnet://ho%20st/"}) {
        SCOPED_TRACE(text);
        URLPtr url = ParseURL(text);
        ASSERT_TRUE(url);
        DocPtr doc = std::string(text).rfind("tn3270", 0) == 0 ? tn3270(*url, nullptr)
                                                               : telnet(*url, nullptr);
        ASSERT_TRUE(doc);
        // A refusal is a page the user can read, unlike a missing host, which gives no document at
        // all.
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_EQ(doc->content_type, "text/html");
        EXPECT_NE(Text(*doc).find("not a plain name or number"), std::string::npos) << Text(*doc);
    }
}

} // namespace
