// Tests of the Gopher and Gopher+ client against pygopherd and a fixed-answer server.
#include <signal.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../peers/ftpgopher_process.h"
#include "core/stringdb.h"
#include "retrieval/document.h"
#include "retrieval/gopher.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/url.h"

namespace {

// Fixture tree that gopherd.py serves and that the tests also read directly with ReadWholeFile, so
// a served item is compared with the same file on disk.
const std::string kRoot = std::string(TALVIRA_TEST_DIR) + "/fixtures/gopher";

class GopherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Writing to a socket whose other end has closed raises SIGPIPE, which by default kills
        // the whole test program; ignored, it becomes an ordinary write error.
        signal(SIGPIPE, SIG_IGN);
        ResetStringDB();
        AddLanguage(nullptr);
        SetStatusHooks(nullptr, nullptr);
        // Clears the proxy settings inherited from the shell, so that the environment of whoever
        // runs the tests cannot change where the requests go.
        for (const char* name : {"gopher_proxy", "all_proxy", "no_proxy"})
            unsetenv(name);
    }

    // A server answering every request with answer; requests go to log().
    std::unique_ptr<PeerProcess> StaticServer(const std::string& answer) {
        // The peer takes the answer as a file name, so the file has to exist before the process
        // starts. Both file names are fixed within dir_, which means two of these servers in one
        // test would share one answer and one log; a second server needs a TempDir of its own.
        WriteWholeFile(dir_.file("answer"), answer);
        return std::make_unique<PeerProcess>(std::vector<std::string>{
            "gopher_static.py", dir_.file("answer"), "--log", dir_.file("log")});
    }
    // Returns what the log holds at this moment, not just the latest request, so expectations
    // later in a test have to include the requests made before them.
    std::string Requests() const { return ReadWholeFile(dir_.file("log")); }

    // The path carries the Gopher item type as its first character after the slash:
    // "/0/readme.txt" asks for type 0 and sends the selector "/readme.txt".
    static URLPtr Url(int port, const std::string& path) {
        return ParseURL("gopher://127.0.0.1:" + std::to_string(port) + path);
    }
    static std::string Text(const DocPtr& doc) {
        // A missing document becomes a visible marker instead of a null dereference, so a
        // comparison fails with a readable message and the test goes on.
        return doc && doc->data ? *doc->data : std::string("<no document>");
    }

    TempDir dir_;
};

// The href of the entry whose display text is shown.
std::string HrefOf(const std::string& page, const std::string& shown) {
    std::size_t at = page.find(">" + shown + "</a>");
    if (at == std::string::npos) return "";
    std::size_t start = page.rfind("href=", at);
    return start == std::string::npos ? "" : page.substr(start + 5, at - start - 5);
}

// Sends every row as one menu and builds the expected page from the same rows, so order counts as
// well as content: a lost, added or misplaced entry breaks the comparison of the whole page.
TEST_F(GopherTest, MenuLinesBecomeLinks) {
    struct Line {
        const char* sent;
        const char* entry; // nullptr: no entry
    };
    // In a link the first character after the port's slash is the item type and the rest is the
    // selector, percent-encoded. The first row has type 1 and selector "1/docs", hence
    // "11%2Fdocs". A trailing "+" field turns the scheme into gopherp, apart from the exceptions
    // noted below.
    const Line lines[] = {
        {"1Docs\t1/docs\tg\t70\r\n", "<li><a href=gopher://g:70/11%2Fdocs>Docs</a>\n"},
        {"0Plus\t0/x\tg\t70\t+\r\n", "<li><a href=gopherp://g:70/00%2Fx>Plus</a>\n"},
        // A selector beginning with "1" and a search stay plain Gopher.
        {"1Dir\t1/d\tg\t70\t+\r\n", "<li><a href=gopher://g:70/11%2Fd>Dir</a>\n"},
        {"7Search\t/s\tg\t70\t+\r\n", "<li><a href=gopher://g:70/7%2Fs>Search</a>\n"},
        {"0Extra\t/e\tg\t70\t+\tjunk\tmore\r\n", "<li><a href=gopherp://g:70/0%2Fe>Extra</a>\n"},
        {"8Library\tguest\tlib.example\t23\r\n",
         "<li><a href=telnet://guest@lib.example:23/>Telnet to Library</a>\n"},
        {"TMainframe\tops\tibm.example\t992\r\n",
         "<li><a href=tn3270://ops@ibm.example:992/>TN3270 to Mainframe</a>\n"},
        // An empty host field names the menu's own host.
        {"0Local\t/here\t\t7070\r\n", "<li><a href=gopher://127.0.0.1:7070/0%2Fhere>Local</a>\n"},
        {"\r\n", nullptr},
        {"0Unix line end\t/u\tg\t70\n", "<li><a href=gopher://g:70/0%2Fu>Unix line end</a>\n"},
        // Text shows as itself and links stay links, whatever the server sends.
        {"0Odd <b>&amp;\t/a b#%\"q\"\tg\t70\r\n",
         "<li><a href=gopher://g:70/0%2Fa%20b%23%25%22q%22>Odd &lt;b&gt;&amp;amp;</a>\n"},
        {"0Host\t/x\tg onclick=x>\t70\r\n",
         "<li><a href=gopher://g%20onclick%3Dx%3E:70/0%2Fx>Host</a>\n"},
        // A login, host or port that a terminal program could read as an option, or
        // that is not a plain name or number, is not linked.
        {"8Telnet odd\ta@b c\tt\t23 x\r\n",
         "<li>Telnet odd (not a plain host, port or login name)\n"},
        {"8Trace\tu\t--trace=/home/u/notes.txt\t23\r\n",
         "<li>Trace (not a plain host, port or login name)\n"},
        {"TOption user\t-lroot\th\t23\r\n",
         "<li>Option user (not a plain host, port or login name)\n"},
        {".\r\n", nullptr},
        {"0After the end\t/z\tg\t70\r\n", nullptr},
    };
    std::string menu, page = "<html><title>Gopher directory on /</title>"
                             "<h1>Gopher directory on 127.0.0.1</h1><ul>\n";
    // Rows without an entry are still sent but add nothing to the expected page. That is how the
    // blank line, the "." line and the item after it are shown to leave no trace.
    for (const Line& line : lines) {
        menu += line.sent;
        if (line.entry) page += line.entry;
    }
    page += "</ul></html>";

    auto server = StaticServer(menu);
    ASSERT_NE(server->port(), 0);
    DocPtr doc = gopherplain(*Url(server->port(), "/"), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(doc), page);
    EXPECT_EQ(doc->content_type.value_or(""), "text/html");
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(Requests(), "\r\n"); // the root sends the empty selector
}

TEST_F(GopherTest, BrokenMenuLinesStillGiveAPage) {
    // An overlong line is cut into pieces, each read as a line of its own; lines
    // with missing or surplus fields and a menu without its "." line still work.
    std::string menu = "0" + std::string(6000, 'x') + "\r\n" + "\t\t\t\t\t\t\t\r\n" + "0\r\n" +
                       "1Only display\r\n" + "9Last\t/l\tg\t70";
    auto server = StaticServer(menu);
    ASSERT_NE(server->port(), 0);
    std::string page = Text(gopherplain(*Url(server->port(), "/"), nullptr));
    EXPECT_EQ(page.rfind("<html><title>Gopher directory on /</title>", 0), 0u);
    // The first piece is the type character plus 5118 of the 6000 x's; the other 882 start a new
    // line. With no fields after the text, the link falls back to the menu's own host, an empty
    // port and an empty selector. The closing tag in the pattern pins the exact cut, so a change
    // of the client's line length changes this number.
    EXPECT_NE(page.find("<li><a href=gopher://127.0.0.1:/0>" + std::string(5118, 'x') + "</a>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<li><a href=gopher://127.0.0.1:/1>Only display</a>\n"), std::string::npos);
    EXPECT_EQ(page.find("Last"), std::string::npos); // no line feed: never a whole line
    // The two closing tags are 12 characters long. Even the "<no document>" marker has 13, so the
    // subtraction cannot wrap around when the load gave nothing.
    EXPECT_EQ(page.substr(page.size() - 12), "</ul></html>");
}

TEST_F(GopherTest, MenuHeadings) {
    auto server = StaticServer("0Item\t/i\tg\t70\r\n");
    ASSERT_NE(server->port(), 0);
    // The title names the selector, the heading the host.
    EXPECT_EQ(Text(gopherplain(*Url(server->port(), "/1/pub<x>"), nullptr)),
              "<html><title>Gopher directory on /pub&lt;x&gt;</title>"
              "<h1>Gopher directory on 127.0.0.1</h1><ul>\n"
              "<li><a href=gopher://g:70/0%2Fi>Item</a>\n</ul></html>");
    // The request carries the selector raw, although the title above shows it escaped: escaping
    // belongs to the page and must not leak into what the server is asked.
    EXPECT_EQ(Requests(), "/pub<x>\r\n");
}

TEST_F(GopherTest, MenusFromARealServer) {
    PeerProcess server({"gopherd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    // The server's port differs from run to run, so the expected links are put together from the
    // port it reports.
    std::string at = "127.0.0.1:" + std::to_string(server.port());

    DocPtr root = gopherplain(*Url(server.port(), "/"), nullptr);
    std::string page = Text(root);
    EXPECT_EQ(page.rfind("<html><title>Gopher directory on /</title>"
                         "<h1>Gopher directory on 127.0.0.1</h1><ul>\n",
                         0),
              0u)
        << page;
    for (const std::string& entry :
         {"<li><a href=gopherp://" + at + "/0%2Freadme.txt>Read me</a>\n",
          "<li><a href=gopherp://" + at + "/1%2Fdocs>Documents</a>\n",
          "<li><a href=gopher://" + at + "/7%2Ffind>Find things</a>\n",
          "<li><a href=gopherp://" + at + "/g%2Fdot.gif>A small picture</a>\n"})
        EXPECT_NE(page.find(entry), std::string::npos) << entry << page;
    EXPECT_EQ(page.substr(page.size() - 12), "</ul></html>");

    // Following a link of a subdirectory menu to a file with an odd name.
    DocPtr docs = gopherplain(*ParseURL(HrefOf(page, "Documents")), nullptr);
    // The file name is looked up in its escaped form because HrefOf searches the page's markup.
    // The name mixes a space, an ampersand, angle brackets, "#", percent signs and quotes, each of
    // which could damage the link if it were copied unencoded.
    std::string href = HrefOf(Text(docs), "a b &amp; &lt;c&gt; #1 %25 % \"q\"");
    ASSERT_FALSE(href.empty()) << Text(docs);
    URLPtr link = ParseURL(href);
    // A bare "#" in the href would make the parser split the rest off as an anchor, and the
    // request would then name a file that does not exist.
    EXPECT_FALSE(link->anchor);
    EXPECT_EQ(Text(gopherplain(*link, nullptr)), "odd name contents\n");
}

TEST_F(GopherTest, ItemsFromARealServer) {
    PeerProcess server({"gopherd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char* path;
        const char* file;
        const char* content_type; // nullptr: none
    };
    const Case cases[] = {
        {"/0/readme.txt", "/readme.txt", "text/plain"},
        {"/g/dot.gif", "/dot.gif", "image/gif"},
        {"/9/data.bin", "/data.bin", Ext2Content(nullptr, "/data.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DocPtr doc = gopherplain(*Url(server.port(), c.path), nullptr);
        ASSERT_TRUE(doc && doc->data);
        std::string expected = ReadWholeFile(kRoot + c.file);
        EXPECT_EQ(*doc->data, expected);
        EXPECT_EQ(doc->length, static_cast<int>(expected.size()));
        // The null pointer in the table means that no type is expected. It has to be turned into
        // nullopt, since building a string from a null pointer is undefined.
        EXPECT_EQ(doc->content_type, c.content_type ? OptString(c.content_type) : std::nullopt);
        EXPECT_TRUE(doc->cacheable);
    }
}

TEST_F(GopherTest, MediaTypeFromItemTypeUnlessTheNameTellsIt) {
    struct Case {
        const char* path;
        const char* content_type; // nullptr: none
    };
    const Case cases[] = {
        {"/0/item", "text/plain"},
        {"/2/item", "text/plain"},
        {"/3/item", nullptr},
        {"/4/item", "application/mac-binhex40"},
        {"/5/item", nullptr},
        {"/9/item", nullptr},
        {"/c/item", nullptr},
        {"/e/item", nullptr},
        {"/s/item", "audio/basic"},
        {"/I/item", "image/"},
        {"/M/item", "multipart/mixed"},
        {"/g/item", "image/gif"},
        {"/h/item", "text/html"},
        {"/Z/item", "text/plain"},
        {"/9/page.html", "text/html"}, // the name's suffix comes first
        {"/0/picture.gif", "image/gif"},
        {"0item", "text/plain"}, // no leading "/": the whole path is the selector
    };
    auto server = StaticServer("some bytes\n.\r\n");
    ASSERT_NE(server->port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URLPtr url = Url(server->port(), "/");
        // The path is set after parsing because "0item" has no leading slash: appended to the port
        // by Url(), it would run into the port number.
        url->filename = c.path;
        DocPtr doc = gopherplain(*url, nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(Text(doc), "some bytes\n.\r\n"); // taken as received
        EXPECT_EQ(doc->content_type, c.content_type ? OptString(c.content_type) : std::nullopt);
    }
    // Two requests of 7 characters each, "/item" and its line end, make up the first 14. The type
    // character between the slashes is absent, so it was used by the client and not sent.
    EXPECT_EQ(Requests().substr(0, 14), "/item\r\n/item\r\n");
    // For a path without a leading slash the type is not split off: the last 7 characters of the
    // log are the whole "0item" and its line end.
    EXPECT_EQ(Requests().substr(Requests().size() - 7), "0item\r\n");
}

TEST_F(GopherTest, SearchPromptThenQuery) {
    auto server = StaticServer("0Result\t/r\tg\t70\r\n.\r\n");
    ASSERT_NE(server->port(), 0);
    URLPtr url = Url(server->port(), "/7/find");
    // Without an isindex attribute in the URL a search item yields the prompt page from the string
    // database; the same URL with the attribute, further down, sends the query.
    DocPtr prompt = gopherplain(*url, nullptr);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(Text(prompt), GetFromStringDB("g<index>"));
    EXPECT_EQ(prompt->content_type.value_or(""), "text/html");
    EXPECT_FALSE(prompt->cacheable);
    EXPECT_EQ(Requests(), ""); // no connection for the prompt

    // Names and values are parallel lists and attribute_count has to agree with their length, so
    // the three are set together.
    url->attribute_names = {OptString("isindex")};
    url->attribute_values = {OptString("big cats & dogs")};
    url->attribute_count = 1;
    DocPtr result = gopherplain(*url, nullptr);
    EXPECT_EQ(Text(result), "<html><title>Gopher directory on /find</title>"
                            "<h1>Gopher directory on 127.0.0.1</h1><ul>\n"
                            "<li><a href=gopher://g:70/0%2Fr>Result</a>\n</ul></html>");
    EXPECT_EQ(Requests(), "/find\tbig cats & dogs\r\n"); // the query goes as typed

    // A selector that itself begins with "7" gets the search heading.
    URLPtr other = Url(server->port(), "/77find");
    CopyURLAttributes(*other, *url);
    // The first 7 is the item type, the second belongs to the selector "7find", and that alone
    // switches title and heading. The two spaces in the expected heading are part of the page.
    EXPECT_EQ(Text(gopherplain(*other, nullptr))
                  .rfind("<html><title>Gopher search for big cats &amp; dogs</title>"
                         "<h1>Gopher search  for big cats &amp; dogs</h1><ul>\n",
                         0),
              0u);
}

TEST_F(GopherTest, SearchOnARealServer) {
    PeerProcess server({"gopherd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    URLPtr url = Url(server.port(), "/7/find");
    url->attribute_names = {OptString("isindex")};
    url->attribute_values = {OptString("cats")};
    url->attribute_count = 1;
    std::string page = Text(gopherplain(*url, nullptr));
    EXPECT_NE(page.find("<li><a href=gopher://127.0.0.1:" + std::to_string(server.port()) +
                        "/0%2Freadme.txt>Result for cats</a>\n"),
              std::string::npos)
        << page;
}

TEST_F(GopherTest, GopherPlusAsksForAttributesOnASecondConnection) {
    TempDir logs;
    PeerProcess server({"gopherd.py", kRoot, "--log", logs.file("log")});
    ASSERT_NE(server.port(), 0);
    DocPtr plain = gopherplain(*Url(server.port(), "/0/readme.txt"), nullptr);
    EXPECT_EQ(ReadWholeFile(logs.file("log")), "GopherProtocol: /readme.txt\n");
    DocPtr plus = gopherplus(*Url(server.port(), "/0/readme.txt"), nullptr);
    // The log keeps growing: the first line is from gopherplain, the next two are from gopherplus,
    // which fetches the item as plain Gopher and then asks again for its attributes.
    EXPECT_EQ(ReadWholeFile(logs.file("log")), "GopherProtocol: /readme.txt\n"
                                               "GopherProtocol: /readme.txt\n"
                                               "GopherPlusProtocol: /readme.txt\n");
    ASSERT_TRUE(plain && plus);
    EXPECT_EQ(Text(plus), Text(plain));
    EXPECT_EQ(plus->content_type, plain->content_type);

    // Menus ask for nothing more.
    gopherplus(*Url(server.port(), "/1/docs"), nullptr);
    std::string log = ReadWholeFile(logs.file("log"));
    // Cuts out the last line. Searching from size - 2 skips the final line feed and finds the one
    // before it: for "A\nB\n" it starts at 2, finds 1 and returns "B\n".
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1), "GopherProtocol: /docs\n");
}

TEST_F(GopherTest, GopherPlusRequestLines) {
    // A server without Gopher+ answers the attribute request with the item again.
    auto server = StaticServer("bytes");
    ASSERT_NE(server->port(), 0);
    DocPtr doc = gopherplus(*Url(server->port(), "/0/x%20y"), nullptr);
    EXPECT_EQ(Text(doc), "bytes");
    // The "%20" of the URL reaches the server as a space. The second request is the same selector
    // with a tab and "!", the Gopher+ form for asking about an item's attributes; its answer must
    // not replace the bytes already received.
    EXPECT_EQ(Requests(), "/x y\r\n/x y\t!\r\n");
}

TEST_F(GopherTest, FailuresGiveNoDocument) {
    auto empty = StaticServer("");
    ASSERT_NE(empty->port(), 0);
    EXPECT_FALSE(gopherplain(*Url(empty->port(), "/0/nothing"), nullptr));
    EXPECT_FALSE(gopherplain(*Url(empty->port(), "/1/nothing"), nullptr));
    // Terminal items are links, not documents.
    EXPECT_FALSE(gopherplain(*Url(empty->port(), "/8guest"), nullptr));
    EXPECT_EQ(Requests().rfind("/nothing\r\n/nothing\r\n", 0), 0u);

    // A line break would make the request speak another protocol to the server.
    TempDir other;
    // This server gets its own directory, so its log stays apart from the one checked above and an
    // empty log means that nothing was sent to it.
    WriteWholeFile(other.file("answer"), "x");
    PeerProcess logging({"gopher_static.py", other.file("answer"), "--log", other.file("log")});
    ASSERT_NE(logging.port(), 0);
    // The line break comes once percent-encoded in the selector and once, below, raw in the search
    // words. Both ways of getting it into the request line have to be refused before anything is
    // sent, which the empty log confirms.
    EXPECT_FALSE(gopherplain(*Url(logging.port(), "/0/x%0D%0AQUIT"), nullptr));
    URLPtr search = Url(logging.port(), "/7/s");
    search->attribute_names = {OptString("isindex")};
    search->attribute_values = {OptString("a\r\nQUIT")};
    search->attribute_count = 1;
    EXPECT_FALSE(gopherplain(*search, nullptr));
    EXPECT_EQ(ReadWholeFile(other.file("log")), "");
}

TEST_F(GopherTest, ThroughLoadDocument) {
    PeerProcess server({"gopherd.py", kRoot});
    ASSERT_NE(server.port(), 0);
    std::string base = "gopher://127.0.0.1:" + std::to_string(server.port());
    DocPtr doc = LoadDocument(*ParseURL(base + "/0/docs/notes.txt"), nullptr, nullptr, false);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(doc), "Notes in a subdirectory.\n");
    ASSERT_TRUE(doc->url);
    // The document's URL has to come back in the form in which it was given, with the item type
    // still in front of the selector.
    EXPECT_EQ(MakeURL(*doc->url, false), base + "/0/docs/notes.txt");

    DocPtr plus = LoadDocument(
        *ParseURL("gopherp://127.0.0.1:" + std::to_string(server.port()) + "/0/readme.txt"),
        nullptr, nullptr, false);
    EXPECT_EQ(Text(plus), ReadWholeFile(kRoot + "/readme.txt"));
}

} // namespace
