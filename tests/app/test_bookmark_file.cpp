// Reading and writing the bookmark file: both formats, the command form, and safe replacement.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Bookmark.h"

namespace {

// Each test gets a fresh directory and checks the bookmark functions against raw file text. Write
// and Read use plain streams instead of the bookmark code, so an error shared by the reader and
// the writer cannot hide itself.
class BookmarkFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a string literal.
        char templ[] = "/tmp/tvbookXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    // A file that cannot be opened gives an empty string, so a comparison with expected text
    // fails.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(BookmarkFile, ReadsTheCurrentFormat) {
    // The first mark has no group to go into and is dropped, and the unknown "comment line" is
    // skipped. That leaves two groups, with two marks and one.
    std::string path = Write("b", "talvira_bookmarkv2\n"
                                  "mark http://early/ ignored before any group\n"
                                  "group Work stuff\n"
                                  "mark http://a/ Page A\n"
                                  "mark http://b/\n"
                                  "comment line\n"
                                  "group\n"
                                  "mark file:/x X  with  blanks\n");
    BookmarkList groups;
    EXPECT_EQ(ReadBookmarkFile(path.c_str(), groups), BookmarkStatus::ok);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Work stuff");
    ASSERT_EQ(groups[0].marks.size(), 2u);
    EXPECT_EQ(groups[0].marks[0].url, "http://a/");
    EXPECT_EQ(groups[0].marks[0].name, "Page A");
    // A mark without a name is shown under its URL; a group without one gets a visible name.
    EXPECT_EQ(groups[0].marks[1].name, "http://b/");
    EXPECT_EQ(groups[1].name, "(unnamed)");
    ASSERT_EQ(groups[1].marks.size(), 1u);
    // Only the blank after the URL separates; the rest of the line is the name, double blanks
    // included.
    EXPECT_EQ(groups[1].marks[0].name, "X  with  blanks");
}

TEST_F(BookmarkFile, MarkerOnlyAndMissingFiles) {
    BookmarkList groups;
    std::string path = Write("b", "talvira_bookmarkv2\n");
    EXPECT_EQ(ReadBookmarkFile(path.c_str(), groups), BookmarkStatus::ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "default");
    EXPECT_TRUE(groups[0].marks.empty());

    // The list still holds the group from the first read, so a size of one also shows that a
    // failed read does not append a second "default".
    EXPECT_EQ(ReadBookmarkFile((dir + "/none").c_str(), groups), BookmarkStatus::cannot_read);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "default");

    EXPECT_EQ(ReadBookmarkFile("   ", groups), BookmarkStatus::bad_filename);
}

TEST_F(BookmarkFile, OlderFormatIsWrittenBackInTheCurrentOne) {
    // Without the marker line, each line is a URL, a blank and a name, and all marks land in one
    // group.
    std::string path = Write("b", "http://one/ First page\nhttp://two/ Second\n");
    BookmarkList groups;
    ASSERT_EQ(ReadBookmarkFile(path.c_str(), groups), BookmarkStatus::ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "default");
    ASSERT_EQ(groups[0].marks.size(), 2u);
    EXPECT_EQ(groups[0].marks[1].url, "http://two/");
    ASSERT_EQ(WriteBookmarkFile(path.c_str(), groups), BookmarkStatus::ok);
    EXPECT_EQ(Read(path), "talvira_bookmarkv2\ngroup default\nmark http://one/ First page\n"
                          "mark http://two/ Second\n");
}

TEST_F(BookmarkFile, GroupNamesWithBlanksRoundTrip) {
    // The second group has no marks, so this also covers an empty group surviving the round trip.
    BookmarkList groups = {{"My  group name", {{"http://h/p", "A name"}}}, {"second", {}}};
    std::string path = dir + "/b";
    ASSERT_EQ(WriteBookmarkFile(path.c_str(), groups), BookmarkStatus::ok);
    BookmarkList back;
    ASSERT_EQ(ReadBookmarkFile(path.c_str(), back), BookmarkStatus::ok);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "My  group name");
    EXPECT_EQ(back[0].marks[0].name, "A name");
    EXPECT_EQ(back[1].name, "second");
}

TEST_F(BookmarkFile, CommandFormReadsWithRAndWritesWithW) {
    // Given "r", the script prints a bookmark file; otherwise it copies its input to "written"
    // beside itself. The doubled backslashes leave \n for the shell's printf to expand.
    std::string script =
        Write("cmd.sh", "#!/bin/sh\n"
                        "if [ \"$1\" = r ]; then printf 'talvira_bookmarkv2\\ngroup g\\n"
                        "mark http://c/ C\\n'; else cat > \"$(dirname \"$0\")/written\"; fi\n");
    chmod(script.c_str(), 0755);
    // The leading "|" makes the name a command to run instead of a path.
    std::string name = "|" + script;
    BookmarkList groups;
    ASSERT_EQ(ReadBookmarkFile(name.c_str(), groups), BookmarkStatus::ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].marks[0].url, "http://c/");
    groups[0].marks.push_back({"http://d/", "D"});
    ASSERT_EQ(WriteBookmarkFile(name.c_str(), groups), BookmarkStatus::ok);
    // This reads at once, so WriteBookmarkFile must not return before the command has finished.
    EXPECT_EQ(Read(dir + "/written"),
              "talvira_bookmarkv2\ngroup g\nmark http://c/ C\nmark http://d/ D\n");
}

TEST_F(BookmarkFile, WriteKeepsPermissionsAndFollowsALink) {
    std::string real = Write("real", "talvira_bookmarkv2\n");
    chmod(real.c_str(), 0640);
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    BookmarkList groups = {{"g", {{"http://x/", "X"}}}};
    ASSERT_EQ(WriteBookmarkFile(link.c_str(), groups), BookmarkStatus::ok);
    struct stat st;
    // lstat looks at the link itself, while stat below follows it to the file. Renaming a new file
    // over the link's name would fail the first check.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself must stay a link";
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Read(real), "talvira_bookmarkv2\ngroup g\nmark http://x/ X\n");
}

TEST_F(BookmarkFile, FailedWriteLeavesTheOldFileIntact) {
    const std::string old = "talvira_bookmarkv2\ngroup keep\nmark http://k/ K\n";
    std::string path = Write("b", old);
    BookmarkList groups = {{"big", {}}};
    // Each mark takes at least 120 bytes in the file, so 2000 of them come to over 240,000, far
    // past the 4096 limit set below.
    for (int i = 0; i < 2000; i++)
        groups[0].marks.push_back({"http://host/" + std::to_string(i), std::string(100, 'n')});
    // The limit is set in a child process so that it cannot affect the test runner.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file size limit makes the write fail part way, as a full disk would.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the limit returns an error instead of killing the
        // child.
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // _exit skips the exit handlers and stream flushing inherited from the parent; status 0
        // means the expected cannot_write came back.
        _exit(WriteBookmarkFile(path.c_str(), groups) == BookmarkStatus::cannot_write ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read(path), old);
    // No temporary file is left behind: the directory holds the bookmark file only.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"b"});
}

} // namespace
