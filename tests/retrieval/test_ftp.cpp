// Tests of the FTP client against pyftpdlib and against scripted misbehaving servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../peers/ftpgopher_process.h"
#include "core/stringdb.h"
#include "retrieval/document.h"
#include "retrieval/ftp.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/url.h"
#include "tests/support/tcp_server.h"

namespace {

// Runs the FTP client against server processes on loopback ports, some well behaved and some
// scripted to misbehave. A test starts a server, fetches a path through ftp() and compares the
// document with the fixture file or the exact page text; where the server keeps a log, the
// commands it received are checked too. The fixture class resets the string database, status hooks
// and environment before each of its tests, because the client reads all three. The soak tests
// need no server: they use a socket pair and play the other side themselves.
const std::string kRoot = std::string(TALVIRA_TEST_DIR) + "/fixtures/ftp";
// The whole page is fixed text with nothing from the server in it, so the tests can compare it
// exactly.
const std::string kWeirdPage =
    "<h1>FTP Error</h1>\n<pre><h1>Error</h1>The reply to the FTP PASV command was weird.</pre>";

int data_steps = 0;
// Cancels a transfer of the data connection (expected 0, not a reply line) after a few steps.
int CancelDataWaits(int, int expected, int done) {
    // The count stands last in the condition, so a call with a nonzero expected or done leaves it
    // alone. The first three matching calls return 0 and the fourth returns 1, which cancels the
    // transfer.
    if (expected == 0 && done == 0 && ++data_steps >= 4) return 1;
    return 0;
}

class FtpTest : public ::testing::Test {
  protected:
    // The variables are cleared because a proxy would reroute the fetches and EMAIL changes the
    // anonymous password. The reset must come before AddLanguage, or it would throw away the
    // messages just loaded.
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ResetStringDB();
        AddLanguage(nullptr);
        SetStatusHooks(nullptr, nullptr);
        for (const char* name : {"ftp_proxy", "all_proxy", "no_proxy", "EMAIL"})
            unsetenv(name);
        data_steps = 0;
    }
    // Runs after a failed ASSERT too, so a cancelling hook cannot reach the next test.
    void TearDown() override { SetStatusHooks(nullptr, nullptr); }

    // Calls the client directly, past the dispatcher and its proxies, so a null result arrives
    // here as null and not as a message page.
    static DocPtr Fetch(int port, const std::string& path) {
        URLPtr url = ParseURL("ftp://127.0.0.1:" + std::to_string(port) + path);
        return ftp(*url, nullptr);
    }
    static std::string Text(const DocPtr& doc) {
        return doc && doc->data ? *doc->data : std::string("<no document>");
    }
};

// The commands a logging server received, one per line.
std::vector<std::string> Commands(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(FtpTest, RetrievesFilesWithAndWithoutSize) {
    struct Case {
        const char* path;
        const char* content_type;
    };
    const Case cases[] = {
        {"/pub/dot.gif", "image/gif"},
        {"/readme.txt", "text/plain"},
        {"/pub/data.bin", nullptr}, // whatever the tables say, else text/plain
    };
    // The client sends SIZE in both rounds and must cope when the server does not support it, so
    // the expected commands are the same.
    for (bool size_support : {true, false}) {
        TempDir dir;
        std::vector<std::string> args{"ftpd.py", kRoot, "--log", dir.file("log")};
        if (!size_support) args.push_back("--no-size");
        PeerProcess server(args);
        ASSERT_NE(server.port(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (size_support ? " with SIZE" : " without SIZE"));
            DocPtr doc = Fetch(server.port(), c.path);
            ASSERT_TRUE(doc && doc->data);
            std::string expected = ReadWholeFile(kRoot + c.path);
            EXPECT_EQ(*doc->data, expected);
            // The length has to match the bytes received even when the server gave no size in
            // advance.
            EXPECT_EQ(doc->length, static_cast<int>(expected.size()));
            // For the file without a fixed type the expectation comes from the same lookup table,
            // with text/plain when the table knows nothing.
            const char* type = c.content_type ? c.content_type : Ext2Content(nullptr, c.path);
            EXPECT_EQ(doc->content_type.value_or(""), type ? type : "text/plain");
            EXPECT_EQ(doc->status, DS_OK);
            EXPECT_TRUE(doc->cacheable);
        }
        std::vector<std::string> log = Commands(ReadWholeFile(dir.file("log")));
        // Guards the indexing below. The first six entries belong to the first case, dot.gif. The
        // password line, log[1], is left out because it depends on the user and host.
        ASSERT_GE(log.size(), 6u);
        EXPECT_EQ(log[0], "USER anonymous");
        EXPECT_EQ(log[2], "TYPE I");
        EXPECT_EQ(log[3], "PASV");
        EXPECT_EQ(log[4], "SIZE /pub/dot.gif");
        EXPECT_EQ(log[5], "RETR /pub/dot.gif");
    }
}

TEST_F(FtpTest, ListsRootAndSubdirectory) {
    TempDir dir;
    PeerProcess server({"ftpd.py", kRoot, "--log", dir.file("log")});
    ASSERT_NE(server.port(), 0);
    std::string at = "127.0.0.1:" + std::to_string(server.port());

    DocPtr root = Fetch(server.port(), "/");
    ASSERT_TRUE(root);
    // The title is the path with a slash added, so the root shows as two slashes, while the links
    // get just one.
    EXPECT_EQ(Text(root), "<title>FTP directory // on 127.0.0.1</title>\n"
                          "<h1> FTP directory // </h1>\n<ul>\n"
                          "<li> <a href=ftp://" +
                              at +
                              "/pub> pub </a>\n"
                              "<li> <a href=ftp://" +
                              at + "/readme.txt> readme.txt </a>\n");
    EXPECT_EQ(root->content_type.value_or(""), "text/html");
    EXPECT_EQ(root->status, DS_OK);

    DocPtr pub = Fetch(server.port(), "/pub");
    ASSERT_TRUE(pub);
    // Entries come in byte order, data.bin, docs, dot.gif, odd dir. The link writes the blank as
    // %20 and the visible name keeps it.
    EXPECT_EQ(Text(pub), "<title>FTP directory /pub/ on 127.0.0.1</title>\n"
                         "<h1> FTP directory /pub/ </h1>\n<ul>\n"
                         "<li> <a href=ftp://" +
                             at +
                             "/pub/data.bin> data.bin </a>\n"
                             "<li> <a href=ftp://" +
                             at +
                             "/pub/docs> docs </a>\n"
                             "<li> <a href=ftp://" +
                             at +
                             "/pub/dot.gif> dot.gif </a>\n"
                             "<li> <a href=ftp://" +
                             at + "/pub/odd%20dir> odd dir </a>\n");

    std::string log = ReadWholeFile(dir.file("log"));
    // The client cannot tell a directory from a file by its path. It tries RETR first, and after
    // the refusal changes into the directory and asks for the names.
    EXPECT_NE(log.find("RETR /pub\nCWD /pub\nNLST\n"), std::string::npos) << log;
}

// A name full of characters that mean something in HTML or in URLs shows as
// itself, and following its link fetches exactly that file.
TEST_F(FtpTest, OddNamesShowAsThemselvesAndTheirLinksWork) {
    PeerProcess server({"ftpd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    std::string at = "127.0.0.1:" + std::to_string(server.port());

    DocPtr pub = Fetch(server.port(), "/pub/odd%20dir");
    ASSERT_TRUE(pub);
    std::string page = Text(pub);
    EXPECT_NE(page.find("<title>FTP directory /pub/odd dir/ on 127.0.0.1</title>"),
              std::string::npos)
        << page;
    // The same name is escaped in two ways. In the link each special character becomes a percent
    // code, so a literal %25 in the name turns into %2525 and decoding once gives it back. In the
    // visible text only the HTML characters change.
    const std::string entry =
        "<li> <a href=ftp://" + at +
        "/pub/odd%20dir/a%20b%20%26%20%3Cc%3E%20%231%20%2525%20%25%20%22q%22.txt>"
        " a b &amp; &lt;c&gt; #1 %25 % \"q\".txt </a>\n";
    EXPECT_NE(page.find(entry), std::string::npos) << page;

    std::smatch href;
    // The href has no quotation marks, so a blank or > would end it; the pattern stops at both.
    // The link is taken from the page itself, which tests what a user would follow.
    ASSERT_TRUE(std::regex_search(page, href, std::regex("href=(ftp://[^ >]*q%22\\.txt)>")));
    URLPtr link = ParseURL(href[1].str());
    // The # in the name was written as %23. Left bare, it would start an anchor and cut the file
    // name short.
    EXPECT_FALSE(link->anchor);
    DocPtr file = ftp(*link, nullptr);
    EXPECT_EQ(Text(file), "odd name contents\n");
}

TEST_F(FtpTest, ServerRefusalsAreQuotedInTheErrorPage) {
    PeerProcess server({"ftpd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    DocPtr missing = Fetch(server.port(), "/no/such/thing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, DS_ERROR);
    EXPECT_FALSE(missing->cacheable);
    EXPECT_EQ(missing->content_type.value_or(""), "text/html");
    // Only the code and the one-line shape are fixed, as the wording of the refusal belongs to the
    // server.
    EXPECT_TRUE(std::regex_match(Text(missing),
                                 std::regex("<h1>FTP Error</h1>\n<pre>550 [^\r\n]*\r\n</pre>")))
        << Text(missing);

    // The reply is quoted as the server sent it, all lines, its HTML characters escaped.
    PeerProcess refusing({"ftp_hostile.py", "refuse"});
    ASSERT_NE(refusing.port(), 0);
    DocPtr refused = Fetch(refusing.port(), "/x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, DS_ERROR);
    // Both lines of the reply appear with their line ends. The angle brackets and the ampersand
    // are escaped, and the quotation marks stay as they are.
    EXPECT_EQ(Text(refused), "<h1>FTP Error</h1>\n<pre>421-Too many &lt;users&gt; &amp; "
                             "\"friends\"\r\n421 Service not available.\r\n</pre>");
}

TEST_F(FtpTest, WeirdPassiveRepliesGiveTheWeirdnessPage) {
    struct Case {
        const char* reply;
        std::string page;
    };
    // The client wants code 227, some text, then six numbers from 0 to 255 in parentheses. The
    // last two give the port, so 4,1 would mean 4 * 256 + 1 = 1025. The very long number checks
    // that a value too big for an integer is rejected as well. A plain refusal such as the 500 is
    // quoted and does not count as weird.
    const Case cases[] = {
        {"227 Entering Passive Mode 127,0,0,1,4,1", kWeirdPage},     // no parentheses
        {"227 (127,0,0,1,4,1)", kWeirdPage},                         // no text before them
        {"227 Entering Passive Mode (127,0,0,1,4)", kWeirdPage},     // five numbers
        {"227 Entering Passive Mode (127,0,0,1,999,1)", kWeirdPage}, // not a byte
        {"227 Entering Passive Mode (127,0,0,1,-1,1)", kWeirdPage},
        {"227 Mode (99999999999999999999999999,0,0,1,4,1)", kWeirdPage},
        {"229 Entering Extended Passive Mode (|||4000|)", kWeirdPage}, // not 227
        {"500 PASV not understood.", "<h1>FTP Error</h1>\n<pre>500 PASV not understood.\r\n</pre>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The scripted reply is fixed when the process starts, so each case needs its own server.
        PeerProcess server({"ftp_hostile.py", "pasv", "--pasv", c.reply});
        ASSERT_NE(server.port(), 0);
        DocPtr doc = Fetch(server.port(), "/file");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_ERROR);
        EXPECT_EQ(Text(doc), c.page);
    }
}

// A PASV reply naming another address (here one nobody listens on) must not
// steer the data connection away from the server the user asked for.
TEST_F(FtpTest, DataConnectionGoesToTheControlPeerOnly) {
    PeerProcess server({"ftpd.py", kRoot, "--masquerade", "127.0.0.2"});
    ASSERT_NE(server.port(), 0);
    DocPtr doc = Fetch(server.port(), "/readme.txt");
    EXPECT_EQ(Text(doc), ReadWholeFile(kRoot + "/readme.txt"));
}

TEST_F(FtpTest, AnonymousPasswordChoices) {
    std::optional<std::string> host = net_gethostname();
    ASSERT_TRUE(host);
    struct Case {
        const char* catalogue; // "email" entry
        const char* email;     // $EMAIL
        const char* user;      // $USER
        std::string password;
    };
    // The cases go down the order of choice: the catalogue entry, then $EMAIL, then $USER at this
    // host, then nobody at this host. Each one removes the source that won before it.
    const Case cases[] = {
        {"cat@example.org", "env@example.org", "alice", "PASS -cat@example.org"},
        {nullptr, "env@example.org", "alice", "PASS -env@example.org"},
        {nullptr, nullptr, "alice", "PASS -alice@" + *host},
        {nullptr, nullptr, nullptr, "PASS -nobody@" + *host},
        // A line break in the address must not start a command of its own.
        {"a@b\r\nDELE /readme.txt", nullptr, nullptr, "PASS -a@b"},
    };
    const char* saved_user = std::getenv("USER");
    // The value is copied because the pointer from getenv need not stay valid once the loop
    // changes USER.
    std::string user_copy = saved_user ? saved_user : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Without this reset the "email" entry of one case would still win in the next.
        ResetStringDB();
        AddLanguage(nullptr);
        if (c.catalogue) AddToStringDB("email", c.catalogue);
        if (c.email)
            setenv("EMAIL", c.email, 1);
        else
            unsetenv("EMAIL");
        if (c.user)
            setenv("USER", c.user, 1);
        else
            unsetenv("USER");

        TempDir dir;
        PeerProcess server({"ftpd.py", kRoot, "--log", dir.file("log")});
        ASSERT_NE(server.port(), 0);
        DocPtr doc = Fetch(server.port(), "/readme.txt");
        EXPECT_TRUE(doc && doc->status == DS_OK);
        std::vector<std::string> log = Commands(ReadWholeFile(dir.file("log")));
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1], c.password);
        EXPECT_EQ(log[2], "TYPE I");
    }
    if (saved_user)
        setenv("USER", user_copy.c_str(), 1);
    else
        unsetenv("USER");
    unsetenv("EMAIL");
}

TEST_F(FtpTest, LineBreaksInThePathNeverReachTheServer) {
    TempDir dir;
    PeerProcess server({"ftpd.py", kRoot, "--log", dir.file("log")});
    ASSERT_NE(server.port(), 0);
    // %0D%0A decodes to a line end, which would split the path into two commands. The client gives
    // no document, and the empty log shows that not even USER was sent.
    EXPECT_FALSE(Fetch(server.port(), "/readme.txt%0D%0ADELE%20/readme.txt"));
    EXPECT_EQ(ReadWholeFile(dir.file("log")), "");
}

TEST_F(FtpTest, EndlessGreetingEndsInAnErrorPage) {
    PeerProcess server({"ftp_hostile.py", "endless"});
    ASSERT_NE(server.port(), 0);
    DocPtr doc = Fetch(server.port(), "/x");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_ERROR);
    // Only the start is compared, because where the reply is cut off depends on the limit.
    EXPECT_EQ(
        Text(doc).rfind("<h1>FTP Error</h1>\n<pre>220-This greeting never ends, line 0\r\n", 0),
        0u);
    // The page wraps the reply in markup and may therefore be somewhat longer than kMaxFtpReply.
    // What matters is that the size is bounded at all.
    EXPECT_LT(Text(doc).size(), kMaxFtpReply + 6000);
}

TEST_F(FtpTest, HugeListingIsSortedAndComplete) {
    const int names = 100000;
    PeerProcess server({"ftp_hostile.py", "biglist", "--names", std::to_string(names)});
    ASSERT_NE(server.port(), 0);
    DocPtr doc = Fetch(server.port(), "/big");
    ASSERT_TRUE(doc);
    // Text returns by value; binding the result to a const reference keeps that string alive to
    // the end of the test.
    const std::string& page = Text(doc);
    std::string at = "127.0.0.1:" + std::to_string(server.port());
    std::size_t first = page.find("<li> ");
    ASSERT_NE(first, std::string::npos);
    // The numbers are padded with zeros to seven digits, so byte order and numeric order agree:
    // the first entry must be 0 and the last 99999.
    const std::string lowest = "<li> <a href=ftp://" + at + "/big/name0000000> name0000000 </a>\n";
    EXPECT_EQ(page.compare(first, lowest.size(), lowest), 0);
    const std::string highest = "/big/name0099999> name0099999 </a>\n";
    EXPECT_EQ(page.compare(page.size() - highest.size(), highest.size(), highest), 0);
    std::size_t entries = 0;
    // Searching on from one character past each match finds the next entry, and the total shows
    // that none was lost.
    for (std::size_t at_entry = page.find("<li> "); at_entry != std::string::npos;
         at_entry = page.find("<li> ", at_entry + 1))
        ++entries;
    EXPECT_EQ(entries, static_cast<std::size_t>(names));
}

TEST_F(FtpTest, DataConnectionThatStaysOpen) {
    // With a size the transfer ends after that many bytes.
    PeerProcess sized({"ftp_hostile.py", "neverclose", "--size", "213 5", "--data", "hello"});
    ASSERT_NE(sized.port(), 0);
    DocPtr doc = Fetch(sized.port(), "/f");
    EXPECT_EQ(Text(doc), "hello");

    // Without one it waits for the user, who can cancel.
    PeerProcess unsized({"ftp_hostile.py", "neverclose", "--size", "500 No SIZE.", "--data", "hi"});
    ASSERT_NE(unsized.port(), 0);
    // Set only now, so that the sized transfer above runs without any cancelling.
    SetStatusHooks(nullptr, CancelDataWaits);
    auto start = std::chrono::steady_clock::now();
    // A cancelled transfer gives no document, and the bytes already received are not passed off as
    // the whole file.
    EXPECT_FALSE(Fetch(unsized.port(), "/f"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FtpTest, UnreachableServerGivesNoDocument) {
    int port = FreeLoopbackPort(); // nobody listens on that port
    ASSERT_NE(port, 0);
    // With no reply to quote there is no error page either; the null leaves it to the caller to
    // find a message.
    EXPECT_FALSE(Fetch(port, "/x"));
}

TEST_F(FtpTest, ThroughLoadDocument) {
    PeerProcess server({"ftpd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    std::string base = "ftp://127.0.0.1:" + std::to_string(server.port());
    URLPtr url = ParseURL(base + "/pub/docs/notes.txt");
    DocPtr doc = LoadDocument(*url, nullptr, nullptr, false);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(doc), "first\nsecond\n");
    // The direct calls above do not look at the URL; through the dispatcher the document must
    // carry the one it was loaded from.
    ASSERT_TRUE(doc->url);
    EXPECT_EQ(MakeURL(*doc->url, false), base + "/pub/docs/notes.txt");

    // A refusal stays the FTP error page.
    URLPtr missing = ParseURL(base + "/nothing");
    DocPtr error = LoadDocument(*missing, nullptr, nullptr, false);
    EXPECT_EQ(error->status, DS_ERROR);
    EXPECT_EQ(Text(error).rfind("<h1>FTP Error</h1>", 0), 0u);
}

// soak reads one whole reply: continuation lines ("ddd-", indented) up to the
// "ddd " line, and no further.
TEST(FtpSoak, ReadsExactlyOneReply) {
    struct Case {
        std::string sent;
        int code;
        std::string reply;
    };
    // The code of the first line decides which line ends the reply: for "211-Status" only a line
    // starting with "211 " does, so the indented one is skipped. If the stream ends inside a
    // reply, its code still counts. With no complete line at all the code is 999 and the reply
    // empty.
    const Case cases[] = {
        {"220 Ready.\r\nNEXT", 220, "220 Ready.\r\n"},
        {"230-Welcome\r\n  to the\r\n230-server\r\n230 Go on.\r\n331 next", 230,
         "230-Welcome\r\n  to the\r\n230-server\r\n230 Go on.\r\n"},
        {"211-Status\r\n 211 indented is not the end\r\n211 End\r\n", 211,
         "211-Status\r\n 211 indented is not the end\r\n211 End\r\n"},
        {"550-Partial\r\n", 550, "550-Partial\r\n"}, // the stream ended inside it
        {"", 999, ""},
        {"no newline at all", 999, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The whole answer is queued before soak runs, so one thread can play both sides.
        ASSERT_EQ(write(fds[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        // Closes only the sending direction. soak then meets the end of the stream instead of
        // waiting, and the command can still be read from this end.
        shutdown(fds[1], SHUT_WR);
        // The old content must be gone afterwards, even in the cases where no reply was read.
        std::string reply = "stale";
        EXPECT_EQ(soak(fds[0], "NOOP\r\n", &reply), c.code);
        EXPECT_EQ(reply, c.reply);
        char command[16] = {};
        // The command is 6 bytes long. Reading at most 15 into the zeroed buffer leaves a
        // terminator for the comparison below.
        EXPECT_EQ(read(fds[1], command, sizeof command - 1), 6);
        EXPECT_STREQ(command, "NOOP\r\n");
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(FtpSoak, UnwritableCommandIs999) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // This test does not use the fixture class, so it has to ignore the signal itself; otherwise
    // the failing write would end the process.
    signal(SIGPIPE, SIG_IGN);
    close(fds[1]);
    shutdown(fds[0], SHUT_WR);
    // The reply pointer may be null when the caller wants the code alone.
    EXPECT_EQ(soak(fds[0], "NOOP\r\n", nullptr), 999);
    close(fds[0]);
}

TEST(FtpStrcmp, ComparesBytes) {
    // There is no case folding: B is 66 and a is 97, so upper case sorts first.
    EXPECT_LT(ftp_strcmp("B", "a"), 0);
    EXPECT_LT(ftp_strcmp("a", "ab"), 0);
    // 0xE9 must count as 233, above z at 122. Compared as a signed char it would be negative and
    // come first.
    EXPECT_GT(ftp_strcmp("\xe9t\xe9", "zebra"), 0); // bytes above 127 come last
    EXPECT_EQ(ftp_strcmp("same", "same"), 0);
    // The strings are built with a length of 3, so the difference lies behind a 0 byte. A
    // comparison that stopped there would call them equal.
    EXPECT_LT(ftp_strcmp(std::string("a\0b", 3), std::string("a\0c", 3)), 0);
}

} // namespace
