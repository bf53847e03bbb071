// Tests of media types by file name, mailcap viewers and Expires dates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "retrieval/mime.h"

namespace {

// Checks how media types are found from file names, how viewers are chosen and run from mailcap
// entries, and how Expires dates become times. The first tests call the parsers and matchers
// directly, on fixture files and on the shipped data files, and compare results with tables of
// cases. The viewer tests go further and start real shell commands in a temporary directory. Those
// commands run in child processes that outlive the call, so results are read from files they leave
// behind, after WaitFor has seen them appear or vanish.
const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/retrieval";
// The environment variable, read once at program start, takes precedence; otherwise the data
// directory is looked for beside the compiled-in test directory. The variable is tested before use
// because a std::string must not be built from a null pointer.
const std::string kData =
    std::string(std::getenv("TALVIRA_SOURCE_DIR") ? std::getenv("TALVIRA_SOURCE_DIR")
                                                  : TALVIRA_TEST_DIR "/..") +
    "/data";

// Turns a null answer into "(none)", so that cases without a type can stand in the same tables and
// a mismatch prints as text.
std::string Type(const MIMETypeList* list, const char* name) {
    const char* type = Ext2Content(list, name);
    return type ? type : "(none)";
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers check
// first that the file exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to five seconds for a condition that a child process brings about.
template <typename Pred> bool WaitFor(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check after the last sleep, for a condition that came true during it.
    return pred();
}

TEST(MIMETypes, FileEntriesThenBuiltInSuffixes) {
    // The missing first path must be skipped without ending the read: all five entries come from
    // the second path.
    std::string files = "/no/such/file:" + kFixtures + "/mime.types";
    MIMETypeList list = ReadMIMETypeFiles(files.c_str());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].suffix, ".foo");
    EXPECT_EQ(list[2].suffix, ".one\ttwo"); // a tab does not separate suffixes

    struct Case {
        const char* name;
        const char* type;
    };
    // A suffix is compared with the end of the name, whatever stands before it: "plateau" ends in
    // "au" and is audio, "quiz" ends in "z" and counts as compressed. Double endings go before
    // single ones, so "x.html.gz" gives text/x-gzip-html, while "x.tar.gz" falls back to
    // application/x-gzip. "B.BAR" and "x.HTM" show that case is ignored.
    const Case cases[] = {
        {"a.foo", "application/x-foo"},
        {"B.BAR", "application/x-foo"},
        {"x.baz", "application/x-second"},
        {"afoo", "(none)"},    // file suffixes carry their "."
        {"xgif", "image/gif"}, // built-in ones do not
        {"/d/x.html.Z", "text/x-compress-html"},
        {"x.html.gz", "text/x-gzip-html"},
        {"x.tar.Z", "application/x-compress"},
        {"x.tar.gz", "application/x-gzip"},
        {"quiz", "application/x-compress"},
        {"plateau", "audio/basic"},
        {"x.HTM", "text/html"},
        {"x.xpm", "image/x-xpimap"},
        {"x.one", "(none)"},
        {"", "(none)"},
        {"Z", "application/x-compress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Type(&list, c.name), c.type);
    }
    EXPECT_EQ(Ext2Content(&list, nullptr), nullptr);
    // Without a list only the built-in suffixes apply, which shows that "a.foo" got its type from
    // the file above.
    EXPECT_EQ(Type(nullptr, "a.foo"), "(none)");
    EXPECT_TRUE(ReadMIMETypeFiles("/no/such:").empty());
}

// The shipped mime.types adds types but leaves the built-in ones as they were,
// apart from the X pixmap name the image reader knows.
TEST(MIMETypes, ShippedFileKeepsBuiltInTypes) {
    std::string path = kData + "/mime.types";
    MIMETypeList shipped = ReadMIMETypeFiles(path.c_str());
    ASSERT_FALSE(shipped.empty()) << path;
    for (const char* name :
         {"x.html", "x.htm",    "x.txt",     "x.gif",  "x.xbm",   "x.pnm",      "x.pbm", "x.pgm",
          "x.ppm",  "x.jpg",    "x.jpeg",    "x.tiff", "x.fit",   "x.fits",     "x.fts", "x.au",
          "x.snd",  "x.html.Z", "x.html.gz", "x.ps",   "x.dvi",   "x.gz",       "x.Z",   "x.tar",
          "x.mpeg", "x.mpg",    "x.tar.gz",  "x.tgz",  "x.xhtml", "index.shtml"}) {
        SCOPED_TRACE(name);
        // A null list gives the built-in answer, so the expected types need not be repeated here.
        EXPECT_EQ(Type(&shipped, name), Type(nullptr, name));
    }
    EXPECT_EQ(Type(&shipped, "x.xpm"), "image/x-xpixmap");
    EXPECT_EQ(Type(&shipped, "x.png"), "image/png");
    EXPECT_EQ(Type(&shipped, "main.c"), "text/plain");
}

TEST(Mailcap, LinesSplitAtSemicolons) {
    std::string files = kFixtures + "/mailcap:/no/such/mailcap";
    ViewerList list = ReadMailCapFiles(files.c_str());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].type_pattern, "image/gif");
    EXPECT_EQ(list[0].command, "cp %s gif-viewer");
    // Blanks around the ";" are kept on both sides: this pattern ends in a space, and the command
    // of the next entry but one, "  run %s", begins with two.
    EXPECT_EQ(list[1].type_pattern, "image/gif ");
    EXPECT_EQ(list[2].type_pattern, "text/plain");
    EXPECT_EQ(list[2].command, "  run %s");
    EXPECT_EQ(list[3].type_pattern, "*/postscript");
    EXPECT_EQ(list[4].type_pattern, "audio/*");
}

// Every shipped viewer line is read whole: none is cut short at a ";".
TEST(Mailcap, ShippedFileReadsEveryLine) {
    std::string path = kData + "/mailcap";
    std::ifstream in(path);
    int lines = 0;
    // Counts the lines that should yield an entry, leaving out empty ones and those that start
    // with "#".
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') ++lines;
    ViewerList shipped = ReadMailCapFiles(path.c_str());
    ASSERT_EQ(static_cast<int>(shipped.size()), lines);
    for (const Viewer& viewer : shipped) {
        SCOPED_TRACE(viewer.type_pattern);
        // A command cut off too early could lose its "%s", and the viewer would then never be
        // given the file.
        EXPECT_NE(viewer.command.find("%s"), std::string::npos);
        // A space would become part of the pattern, and "image/gif " does not match "image/gif".
        EXPECT_EQ(viewer.type_pattern.find(' '), std::string::npos);
    }
}

TEST(Mailcap, PatternMatching) {
    struct Case {
        const char* pattern;
        const char* type;
        bool match;
    };
    // A pattern without "*" needs to match only the start of the type: "image/gif" accepts
    // "image/gifx" but not the shorter "image/gi". Case is ignored on both sides.
    const Case cases[] = {
        {"image/*", "image/gif", true},
        {"image/*", "IMAGE/JPEG", true},
        {"image/*", "video/mpeg", false},
        {"*/postscript", "application/postscript", true},
        {"*/postscript", "application/pdf", false},
        {"*", "anything/at-all", true},
        {"image/gif", "image/gif", true},
        {"image/gif", "image/gifx", true},
        {"IMAGE/GIF", "image/gif", true},
        {"image/gif ", "image/gif", false},
        {"image/gif", "image/gi", false},
        {"text/plain", "text/html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.type);
        Viewer viewer{c.pattern, "true"};
        // FindViewer returns 0 when the entry matches and its command has been started, so "true"
        // serves as a command without effect and the file need not exist.
        EXPECT_EQ(FindViewer(viewer, c.type, nullptr, "/nonexistent/talvira-file") == 0, c.match);
    }
    // Even "*" does not match a null type.
    EXPECT_EQ(FindViewer({"*", "true"}, nullptr, nullptr, "/nonexistent/x"), -1);
}

class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/talvira-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// The user's entry comes before the built-in list, the viewer gets the file,
// and the file is gone once the viewer has returned.
TEST_F(ViewerTest, UserViewerRunsOnTheFileAndTheFileIsRemoved) {
    std::string out = dir_ + "/seen";
    // The first entry must be passed over because its type differs. The second copies to a ".tmp"
    // name and then renames it within the same directory, so "seen" appears only with its whole
    // content and WaitFor cannot catch it half written.
    ViewerList viewers = {
        {"text/html", "false %s"},
        {"image/gif", "cat %s > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'"}};
    // The second name is full of characters the shell acts on. If the path reached the command
    // unquoted, cat would miss the file or "touch pwned" would run; the checks after the loop look
    // for that file in both the working directory and the temporary one.
    for (const std::string name : {"plain", "it's a \"file\" $(touch pwned) `x`; &"}) {
        SCOPED_TRACE(name);
        std::string file = dir_ + "/" + name;
        std::ofstream(file) << "GIF89a data";
        EXPECT_EQ(DisplayExternal(file.c_str(), "image/gif", "/opt/none", &viewers), 0);
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
        EXPECT_EQ(ReadAll(out), "GIF89a data");
        EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(file); }));
        // Otherwise the next round would find this round's output and not wait for its own viewer.
        std::filesystem::remove(out);
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

TEST_F(ViewerTest, NoMatchingEntryReportsMinusOne) {
    ViewerList viewers = {{"image/gif", "true"}};
    std::string file = dir_ + "/kept";
    std::ofstream(file) << "x";
    EXPECT_EQ(DisplayExternal(file.c_str(), "x-none/x-none", nullptr, &viewers), -1);
    EXPECT_EQ(DisplayExternal(file.c_str(), "x-none/x-none", nullptr, nullptr), -1);
    // The file is removed only after a viewer has run; with no match it stays for the caller.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(ExpiresDate, ReadsOnlyTheFixedForm) {
    // Builds the expected value in local time, with months counted from 0, so 11 is December. The
    // -1 lets mktime work out whether daylight saving time applies on that date.
    auto local = [](int year, int mon, int day, int h, int m, int s) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = mon;
        tm.tm_mday = day;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    };
    struct Case {
        const char* text;
        std::time_t value;
    };
    // The weekday and the zone must be present, but their text is not checked: "Xyz" and "PST"
    // pass, and the zone does not shift the result. A two-digit year is added to 1900, so "94" is
    // 1994 and "00" is 1900. Month names are case-sensitive, and any other layout gives 0.
    const Case cases[] = {
        {"Thu, 01 Dec 1994 16:00:00 GMT", local(1994, 11, 1, 16, 0, 0)},
        {"Sun, 06 Nov 94 08:49:37 GMT", local(1994, 10, 6, 8, 49, 37)},
        {"Xyz, 31 Jan 2030 23:59:59 PST", local(2030, 0, 31, 23, 59, 59)},
        {"Mon, 01 Jan 00 00:00:00 GMT", local(1900, 0, 1, 0, 0, 0)},
        {"Thursday, 01-Dec-94 16:00:00 GMT", 0},
        {"Thu, 01 dec 1994 16:00:00 GMT", 0},
        {"Thu, 01 Dec 1994 16:00:00", 0},
        {"Thu Dec  1 16:00:00 1994", 0},
        {"", 0},
        {"0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseExpiresDate(c.text), c.value);
    }
    EXPECT_EQ(ParseExpiresDate(nullptr), 0);
    // Words of 100000 characters in the weekday and zone places must neither overrun a buffer nor
    // spoil the fields between them.
    std::string long_word(100000, 'W');
    EXPECT_EQ(ParseExpiresDate((long_word + " 01 Dec 1994 16:00:00 " + long_word).c_str()),
              local(1994, 11, 1, 16, 0, 0));
}

// The shipped terminal viewers read "host port user password" from a file that may
// come from a server. With stand-ins for xterm and telnet on the search path, a plain
// host reaches telnet after "--"; a host that would be an option starts nothing.
TEST_F(ViewerTest, ShippedTelnetViewerPassesOnlyPlainHostsAfterTheOptions) {
    std::string path = kData + "/mailcap";
    ViewerList shipped = ReadMailCapFiles(path.c_str());
    const Viewer* telnet = nullptr;
    // The pointer refers into the list, so shipped must stay unchanged while telnet is in use.
    for (const Viewer& viewer : shipped)
        if (viewer.type_pattern == "application/x-telnet") telnet = &viewer;
    ASSERT_TRUE(telnet);
    std::string bin = dir_ + "/bin";
    std::filesystem::create_directory(bin);
    std::string args = dir_ + "/args";
    auto script = [&](const std::string& name, const std::string& body) {
        std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    };
    // Drops a leading "-e" and becomes the command that follows, as a terminal would run it but
    // without a window.
    script("xterm", "[ \"$1\" = -e ] && shift\nexec \"$@\"\n");
    // Writes each argument followed by "|", so "--", "lib.example" and "23" are recorded as
    // "--|lib.example|23|" and a wrongly split or joined argument shows.
    script("telnet",
           "printf '%s|' \"$@\" > '" + args + ".tmp'; mv '" + args + ".tmp' '" + args + "'\n");
    const char* old_path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin + ":" + saved).c_str(), 1);
    // In the first case the user name must not reach telnet. The bodies marked nullptr have a host
    // or port that starts with "-" or holds shell characters; "${IFS}" stands in for a blank, so
    // that the text stays one word when the line is split.
    const struct {
        const char* body;
        const char* args; // nullptr: telnet must not start
    } cases[] = {
        {"lib.example 23 guest \n", "--|lib.example|23|"},
        {"127.0.0.1 2323  \n", "--|127.0.0.1|2323|"},
        {"--trace=/home/u/notes.txt 127.0.0.1 23\n", nullptr},
        {"-l root\n", nullptr},
        {"host -23\n", nullptr},
        {"host 23;touch${IFS}pwned\n", nullptr},
        {"$(touch pwned) 23\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string file = dir_ + "/session";
        std::ofstream(file) << c.body;
        // The result is 0 for refused hosts too, since it tells only that the viewer was started;
        // the args file shows whether telnet ran.
        EXPECT_EQ(start_viewer(nullptr, telnet->command.c_str(), file.c_str()), 0);
        // The viewer's process removes the file once the command has returned.
        ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(file); }));
        if (c.args) {
            ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(args); }));
            EXPECT_EQ(ReadAll(args), c.args);
        } else {
            // This check means something only after the wait above: the command has returned by
            // then, so telnet had its chance to start.
            EXPECT_FALSE(std::filesystem::exists(args)) << ReadAll(args);
        }
        // Clears the record for the next case; removing a file that is not there is no error.
        std::filesystem::remove(args);
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

} // namespace
