// Tests of the small services: file name expansion, saving, the reaper, tokens, command lines.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dmem.h"
#include "core/util.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets HOME for one test and puts the old value back.
class ScopedHome {
  public:
    // A null value unsets HOME, which differs from setting it to "". The old value is copied
    // before the change, since getenv's pointer may not outlive it.
    explicit ScopedHome(const char* value) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    // Runs even when an ASSERT leaves the test early, so a failure does not pass a changed HOME on
    // to later tests.
    ~ScopedHome() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    // Empty if HOME was not set at all; the destructor then unsets it again.
    std::optional<std::string> saved_;
};

// A fresh directory for files a test writes, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so it needs this modifiable buffer and
        // not a literal.
        std::string pattern = (fs::temp_directory_path() / "talvira-util-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Read in binary so that zero bytes and line ends arrive unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "~" counts only at the start or right after a leading "/", which is then dropped: "/~/x"
// becomes "/home/u/x", but "a~/b" stays as it is. A user who does not exist gives no result, not
// the unexpanded name.
TEST(FixFilename, ExpandsHome) {
    ScopedHome home("/home/u");
    struct Case {
        const char* name;
        // Null means that no result is expected.
        const char* expanded;
    } cases[] = {
        {"~/.mailcap", "/home/u/.mailcap"},
        {"/~/x", "/home/u/x"},
        {"~", "/home/u"},
        {"/etc/mime.types", "/etc/mime.types"},
        {"relative/name", "relative/name"},
        {"", ""},
        {"a~/b", "a~/b"},
        {"~no-such-user-talvira/x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = FixFilename(c.name);
        if (c.expanded) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, c.expanded);
        } else {
            EXPECT_FALSE(result);
        }
    }
}

TEST(FixFilename, UnsetHomeGivesNone) {
    ScopedHome home(nullptr);
    // The password database does not fill in for a missing HOME. Names without "~" do not depend
    // on it and still work.
    EXPECT_FALSE(FixFilename("~/.mailcap"));
    EXPECT_FALSE(FixFilename("/~/x"));
    ASSERT_TRUE(FixFilename("/plain"));
    EXPECT_EQ(*FixFilename("/plain"), "/plain");
}

TEST(FixFilename, ExpandsOtherUsersFromThePasswordDatabase) {
    // The expected directory is asked of the same database, as root's home is not the same on all
    // systems.
    const struct passwd* pw = getpwnam("root");
    ASSERT_NE(pw, nullptr);
    auto result = FixFilename("~root/etc");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::string(pw->pw_dir) + "/etc");
    ASSERT_TRUE(FixFilename("/~root"));
    EXPECT_EQ(*FixFilename("/~root"), pw->pw_dir);
    EXPECT_FALSE(FixFilename("~" + std::string(6000, 'u') + "/x"));
}

TEST(FixFilename, ResultsAreAtMost260Characters) {
    std::string at_limit = "/" + std::string(259, 'n');
    ASSERT_TRUE(FixFilename(at_limit));
    EXPECT_EQ(*FixFilename(at_limit), at_limit);
    EXPECT_FALSE(FixFilename(at_limit + "n"));

    // The limit applies to the expanded name and not to the given one: "~" and 258 characters are
    // 259 going in, but 260 once "~" has become "/h". One more makes 261 and gives no result.
    ScopedHome home("/h");
    std::string rest = "/" + std::string(257, 'r'); // "/h" + rest = 260
    ASSERT_TRUE(FixFilename("~" + rest));
    EXPECT_EQ(FixFilename("~" + rest)->size(), 260u);
    EXPECT_FALSE(FixFilename("~" + rest + "r"));
}

TEST(SaveData, WritesAFileAndTruncatesAnOldOne) {
    TempDir dir;
    auto path = dir / "saved";
    std::ofstream(path) << "an older and much longer content";
    const char data[] = "bytes\0with a zero";
    // The size leaves out only the literal's closing zero. The zero in the middle is part of the
    // 17 bytes, so SaveData has to go by the length given and must not treat the data as a C
    // string.
    ASSERT_EQ(SaveData(data, sizeof data - 1, path.string()), 0);
    EXPECT_EQ(ReadFile(path), std::string(data, sizeof data - 1));
    // Zero bytes are a valid save and leave an empty file, not the old content.
    ASSERT_EQ(SaveData("", 0, path.string()), 0);
    EXPECT_EQ(ReadFile(path), "");
}

TEST(SaveData, WritesToACommand) {
    TempDir dir;
    auto out = dir / "piped out";
    std::string data = "line one\nline two\n";
    // A leading "|" makes the rest of the target a shell command that gets the data as its input.
    // SaveData has to wait for the command to finish, as the next line already reads its output.
    // The blank in the file name needs the quoting.
    ASSERT_EQ(SaveData(data.data(), data.size(), "|cat > " + ShellQuote(out.string())), 0);
    EXPECT_EQ(ReadFile(out), data);
}

TEST(SaveData, UnopenableTargetsFail) {
    TempDir dir;
    EXPECT_EQ(SaveData("x", 1, (dir / "no-dir/file").string()), -1);
    fs::create_directory(dir / "sub");
    // The target exists but is a directory: the save must fail and leave it in place.
    EXPECT_EQ(SaveData("x", 1, (dir / "sub").string()), -1);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(SaveData, CommandThatStopsReadingFails) {
    std::string data(1 << 20, 'd'); // far more than a pipe holds
    // The command itself ends with status 0, so the failure has to come from the data that could
    // not be delivered.
    EXPECT_EQ(SaveData(data.data(), data.size(), "|exit 0"), -1);
    // The program is still here: the broken pipe did not kill it.
    EXPECT_EQ(SaveData(data.data(), 10, "|cat > /dev/null"), 0);
}

TEST(SaveData, ShortWriteRemovesThePartialFile) {
    TempDir dir;
    auto path = dir / "partial";
    // The size limit and the ignored signal belong to the process, so they are set in a child
    // where they cannot disturb other tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit makes the write stop after 100 bytes.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit comes back as an error instead of killing
        // the process, and SaveData gets the chance to clean up.
        struct rlimit limit {
            100, 100
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string data(100000, 'p');
        int result = SaveData(data.data(), data.size(), path.string());
        // _exit leaves without running destructors, so the child does not remove the directory the
        // parent still uses. The status carries the verdict: 0 means that SaveData returned -1 as
        // expected.
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(path));
}

// A save that fails half way leaves the old file as it was, and no temporary file behind; a
// replaced file keeps its permissions, and a link is followed to the file it names.
TEST(SaveData, ReplacesByRenamingAFinishedFile) {
    TempDir dir;
    auto path = dir / "kept";
    std::ofstream(path) << "the old content";
    // Read and write for the owner, read for the group: a mode that a newly created file would
    // hardly get by chance, so finding it after the save shows that it was carried over.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            100, 100
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string data(100000, 'p');
        _exit(SaveData(data.data(), data.size(), path.string()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), "the old content");
    // Listing the whole directory finds a leftover under whatever name it was given.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"kept"}) << "no temporary file is left";

    ASSERT_EQ(SaveData("new", 3, path.string()), 0);
    EXPECT_EQ(ReadFile(path), "new");
    // Masking with perms::all leaves just the nine read, write and execute bits to compare.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto link = dir / "link";
    // Renaming the finished file onto the link would replace the link by a plain file and leave
    // its target old. The save must therefore find the target first, and both sides are checked
    // below.
    fs::create_symlink(path, link);
    ASSERT_EQ(SaveData("via link", 8, link.string()), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(path), "via link");
}

// The end of a heading becomes ": ", other marks count as blanks, and runs of white space shrink
// to one blank. An unclosed heading gets no colon, and an unclosed mark swallows the rest of the
// text. References are decoded only for known names with their ";", so "&amp" at the end stays as
// written.
TEST(MessageText, MessagePagesBecomeOneLine) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<h1>Error</h1>Search failed.", "Error: Search failed."},
        {"<h1>Error</h1>Could not load document:<p>http://a/&lt;b&gt;&amp;c",
         "Error: Could not load document: http://a/<b>&c"},
        {"<h1>FTP Error</h1>\n<pre>550 No such\n   file</pre>", "FTP Error: 550 No such file"},
        {"plain  text\n", "plain text"},
        {"", ""},
        {"<h1>unclosed", "unclosed"},
        {"a <unclosed mark", "a"},
        {"&unknown; &amp", "&unknown; &amp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageText(c.html), c.text) << c.html;
    // The result is cut at 400 characters, so a long page from a server still gives a short
    // message.
    EXPECT_EQ(MessageText(std::string(1000, 'x')).size(), 400u);
}

TEST(MakePrivateDirectory, MakesMissingParentsPrivate) {
    TempDir dir;
    auto deep = dir / "a" / "b" / "talvira";
    ASSERT_TRUE(MakePrivateDirectory(deep.string()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
    // The parents made on the way get the same owner-only mode as the last directory.
    EXPECT_EQ(fs::status(dir / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(MakePrivateDirectory(deep.string())) << "an existing directory is fine";
    std::ofstream(dir / "file") << "x";
    // Something that exists but is not a directory is a failure, both as the target itself and as
    // one of its parents.
    EXPECT_FALSE(MakePrivateDirectory((dir / "file").string()));
    EXPECT_FALSE(MakePrivateDirectory((dir / "file" / "sub").string()));
    EXPECT_FALSE(MakePrivateDirectory(""));
}

TEST(Reaper, CollectsFinishedChildrenAndKeepsErrno) {
    // This installs a SIGCHLD handler for the whole process, which collects children no matter who
    // started them.
    StartReaper();
    pid_t children[3];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(0);
    }
    // Give the handler time to run for all of them (signals may merge).
    for (int i = 0; i < 100; ++i) {
        bool all_gone = true;
        // Signal 0 sends nothing and only asks whether the process exists. A finished child still
        // counts as existing until somebody has waited for it, so the call fails only after the
        // reaper has done its work.
        for (pid_t child : children)
            if (kill(child, 0) == 0) all_gone = false;
        if (all_gone) break;
        // A wait of 20 ms, repeated up to 100 times, allows about two seconds; an arriving SIGCHLD
        // may cut a wait short, which does no harm here.
        usleep(20000);
    }
    for (pid_t child : children) {
        errno = 0;
        // -1 with ECHILD means that the child was already collected; 0 would mean that it is still
        // running.
        EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "child " << child << " was left";
        EXPECT_EQ(errno, ECHILD);
    }

    // With the reaper in place, saving to a command still reports success.
    std::string data = "reaped\n";
    // The reaper may collect the command before SaveData can ask for its status, and that must not
    // be taken for a failed save.
    EXPECT_EQ(SaveData(data.data(), data.size(), "|cat > /dev/null"), 0);

    // A handler can run between a system call and the caller's look at errno. With no children
    // left the wait inside sets ECHILD, so ReapChild has to put the old value back.
    errno = EINTR;
    ReapChild(SIGCHLD); // nothing to collect
    EXPECT_EQ(errno, EINTR);
    // With the handler still in place, a later test's waitpid for its own child could find it
    // already taken.
    signal(SIGCHLD, SIG_DFL);
}

// In "x:y:::z" the first call gives "x" and leaves "y:::z"; the second gives "y" and skips all
// three colons. Delimiters at the start give one empty token, but those at the end give none:
// after "a:" the rest is null straight away.
TEST(Mystrtok, SplitsOnRunsOfDelimiters) {
    struct Step {
        const char* token;
        const char* rest; // nullptr: end of text
    };
    struct Case {
        const char* text;
        std::vector<Step> steps;
    } cases[] = {
        {"a::b", {{"a", "b"}, {"b", nullptr}}},
        {":a", {{"", "a"}, {"a", nullptr}}},
        {"a:", {{"a", nullptr}}},
        {"abc", {{"abc", nullptr}}},
        {"", {{"", nullptr}}},
        {"x:y:::z", {{"x", "y:::z"}, {"y", "z"}, {"z", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* text = c.text;
        for (const Step& step : c.steps) {
            // A value that is neither null nor part of the text shows that the function really
            // sets rest, also at the end of the text.
            const char* rest = "untouched";
            auto token = mystrtok(text, ':', &rest);
            ASSERT_TRUE(token);
            EXPECT_EQ(*token, step.token);
            if (step.rest) {
                ASSERT_NE(rest, nullptr);
                EXPECT_STREQ(rest, step.rest);
            } else {
                EXPECT_EQ(rest, nullptr);
            }
            text = rest;
        }
    }
    const char* rest = "untouched";
    EXPECT_FALSE(mystrtok(nullptr, ':', &rest));
    // With no text there is no token, and rest is left alone.
    EXPECT_STREQ(rest, "untouched");
}

TEST(Mystrtok, CutsOverlongTokens) {
    std::string text = std::string(6000, 't') + ";next";
    const char* rest = nullptr;
    auto token = mystrtok(text.c_str(), ';', &rest);
    ASSERT_TRUE(token);
    // The other 881 letters are dropped and not returned as a further token: rest already points
    // behind the ";".
    EXPECT_EQ(*token, std::string(5119, 't'));
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "next");
}

// A null or empty path leaves out the PATH prefix. "$PATH" stays literal for the shell to expand.
// "%s" is filled in wherever it occurs and "%%" gives one "%", but an unknown "%d" and a lone "%"
// at the end are copied as they are. A template without "%s" does not get the file name added.
TEST(CreateCommandLine, FillsTheTemplate) {
    struct Case {
        const char* templ;
        const char* path;
        const char* file;
        const char* command;
    } cases[] = {
        {"xv %s", "/opt/bin", "/tmp/f", "PATH=$PATH:/opt/bin; export PATH; xv /tmp/f"},
        {"xv %s", nullptr, "/tmp/f", "xv /tmp/f"},
        {"xv %s", "", "/tmp/f", "xv /tmp/f"},
        {"convert -quality 90%% %s", nullptr, "in", "convert -quality 90% in"},
        {"lpr", nullptr, "/tmp/f", "lpr"},
        {"trail %", nullptr, "f", "trail %"},
        {"a %s b %s", nullptr, "f", "a f b f"},
        {"%d %s", nullptr, "f", "%d f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(CreateCommandLine(c.templ, c.path, c.file), c.command);
    }
}

TEST(EscapeHTML, ReplacesTheThreeSpecialCharacters) {
    EXPECT_EQ(EscapeHTML("x<y & z>"), "x&lt;y &amp; z&gt;");
    // Text that is already escaped is escaped again, so this must be applied exactly once.
    // Quotation marks are left as they are.
    EXPECT_EQ(EscapeHTML("&amp;"), "&amp;amp;");
    EXPECT_EQ(EscapeHTML("plain \"text\""), "plain \"text\"");
}

TEST(ShellQuote, WordReachesTheCommandUnchanged) {
    TempDir dir;
    auto out = dir / "echoed";
    const std::string words[] = {
        "plain",
        "",
        "it's",
        "a b\tc",
        "$(touch gotcha) `id` ; rm -rf x | y & z",
        "'",
        "\"double\" \\back\\ *?[]~#!",
        "new\nline",
    };
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        // printf with '%s' prints the word without adding a newline or interpreting backslashes,
        // so the file must hold exactly the bytes of the word. The file name goes through
        // ShellQuote as well.
        std::string command = "printf '%s' " + ShellQuote(word) + " > " + ShellQuote(out.string());
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReadFile(out), word);
    }
    // Had the shell carried out the "$(touch gotcha)" in one of the words, the file would now be
    // in the current directory.
    EXPECT_FALSE(fs::exists("gotcha"));
}

TEST(Memory, BlocksAndStrings) {
    // Null in gives null out, so an optional string can be copied without a check.
    EXPECT_EQ(alloc_string(nullptr), nullptr);
    char* copy = alloc_string("text");
    EXPECT_STREQ(copy, "text");
    // The block may move, so the pointer is replaced by the result; the old content has to come
    // along.
    copy = static_cast<char*>(realloc_mem(copy, 100));
    EXPECT_STREQ(copy, "text");
    free_mem(copy);
    auto* zeroed = static_cast<unsigned char*>(calloc_mem(16, 4));
    // calloc_mem takes a count and a size: 16 times 4 gives the 64 bytes checked here.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zeroed[i], 0);
    free_mem(zeroed);
    void* empty = alloc_mem(0);
    // Plain malloc may return null for size 0; alloc_mem must not, so its callers need not handle
    // that case.
    EXPECT_NE(empty, nullptr);
    free_mem(empty);
}

} // namespace
