// Tests of the document record, header lines, protocol files and the fetch dispatcher.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/stringdb.h"
#include "peer.h"
#include "retrieval/document.h"
#include "retrieval/local.h"
#include "tests/support/tcp_server.h"

namespace {

// Exercises the header-line parser, the document record, the protocol-file reader and the fetch
// dispatcher. A fetch test parses a URL, hands it to LoadDocument or one of its routes, and
// compares the resulting document's status, type and text with fixtures or with messages from the
// string database. A shell script plays the external program for a scheme, and closed loopback
// ports play refusing proxies. String database and environment variables are shared by the whole
// process: the messages must be loaded before the first test, and a test that changes proxy
// variables holds a ProxyEnv for its whole body.
const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/retrieval";
// This is a command line and not a path: sh reads the script, so the fixture needs no execute
// permission.
const std::string kExternal = "sh " + kFixtures + "/ext-protocol.sh";

class Catalogue : public ::testing::Environment {
  public:
    // Runs before the first test, not before each one, so an entry that a test here adds to the
    // string database is still there for the tests after it. Ignoring SIGPIPE turns a write to a
    // closed pipe or socket into an error return; by default the signal would end the whole test
    // run.
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ResetStringDB();
        AddLanguage(nullptr);
    }
};
// The variable exists so that registration happens during static initialization, before the tests
// start. googletest takes ownership of the object, so nothing here may delete it.
const auto* const catalogue = ::testing::AddGlobalTestEnvironment(new Catalogue);

// Clears the proxy variables for a test and puts the old values back after it.
class ProxyEnv {
  public:
    // Saves one entry per name, in the order of kNames, so saved_[i] belongs to kNames[i]. An
    // unset variable is kept as nullopt, apart from one that is set but empty. The value is copied
    // because the pointer from getenv need not survive the change to the environment.
    ProxyEnv() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value ? OptString(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // Also runs when a failed ASSERT leaves the test early. It undoes later setenv calls on these
    // names too, so a test may set a proxy and simply return.
    ~ProxyEnv() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static constexpr const char* kNames[] = {"http_proxy", "ftp_proxy", "gopher_proxy",
                                             "all_proxy",  "no_proxy",  "wais_proxy"};

  private:
    std::vector<OptString> saved_;
};

// A document without data and one with empty data both read as an empty string here; a test that
// must tell them apart looks at doc.data itself.
std::string Text(const Document& doc) {
    return doc.data ? *doc.data : std::string();
}

// mkdtemp writes the unique name over the six X characters, so the template has to be a writable
// array. The returned string is a copy, and the directory stays until the caller removes it.
std::string TempDir() {
    char templ[] = "/tmp/talvira-doc-XXXXXX";
    return mkdtemp(templ) ? templ : "/tmp";
}

TEST(MIMEField, SplitsLinesLikeTheHeaderScan) {
    struct Case {
        const char* line;
        const char* name; // nullptr: no field
        const char* value;
    };
    // The name ends at the first colon and keeps a blank before it. Further colons and blanks are
    // then skipped, and the value runs to the line end with its trailing blanks. "X-Odd:::  a: b
    // :c" thus splits into "X-Odd" and "a: b :c". A line lacking a colon, a name or a value gives
    // no field.
    const Case cases[] = {
        {"Content-Type: text/html\r\n", "Content-Type", "text/html"},
        {"Content-Type : text/plain\n", "Content-Type ", "text/plain"},
        {"X-Odd:::  a: b :c\r\n", "X-Odd", "a: b :c"},
        {"Name:value", "Name", "value"},
        {"Server:\t Apache  \r\n", "Server", "Apache  "},
        {"No colon here\r\n", nullptr, nullptr},
        {"Empty:\r\n", nullptr, nullptr},
        {"Blank:   \r\n", nullptr, nullptr},
        {": no name\r\n", nullptr, nullptr},
        {"\r\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto field = CreateMIMEField(c.line);
        if (!c.name) {
            EXPECT_FALSE(field);
            continue;
        }
        // ASSERT rather than EXPECT, because the checks below dereference the field.
        ASSERT_TRUE(field);
        EXPECT_EQ(field->name, c.name);
        EXPECT_EQ(field->value, c.value);
        EXPECT_FALSE(field->used);
    }
}

TEST(MIMEField, GetMIMEValueComparesWholeNamesAndHonoursOnce) {
    Document doc;
    // AddMIMEField does two things: it links the field into the list and applies it to the
    // document, which is why content_type is set without a separate ParseMIMEField call.
    AddMIMEField(doc, *CreateMIMEField("Content-Encoding: x-gzip"));
    AddMIMEField(doc, *CreateMIMEField("Content-Type : text/plain"));
    EXPECT_EQ(doc.content_type, "text/plain"); // prefix match sets the type
    // The stored name still ends in a blank, so the lookup has to include that blank to find it.
    // Case is ignored, but a mere prefix such as "content" finds nothing.
    EXPECT_EQ(GetMIMEValue(doc.mime_fields, "content-type"), nullptr);
    EXPECT_STREQ(GetMIMEValue(doc.mime_fields, "content-type "), "text/plain");
    EXPECT_EQ(GetMIMEValue(doc.mime_fields, "content"), nullptr);

    // With the once argument the first lookup hands out the value and the next such lookup gets
    // null. Plain lookups neither see nor change that.
    EXPECT_STREQ(GetMIMEValue(doc.mime_fields, "CONTENT-ENCODING", true), "x-gzip");
    EXPECT_EQ(GetMIMEValue(doc.mime_fields, "content-encoding", true), nullptr);
    // A lookup without once still sees the value.
    EXPECT_STREQ(GetMIMEValue(doc.mime_fields, "content-encoding", false), "x-gzip");
}

TEST(MIMEField, ParseMIMEFieldAppliesKnownHeaders) {
    Document doc;
    for (const char* line :
         {"Content-Type: text/plain", "Content-type: image/gif", "Content-Length: 1234 bytes",
          "X-PContent-Type: text/html", "X-PContent-Length: 77", "X-URL: http://h/x.html",
          "X-URL: http://other/", "Pragma: fast  No-Cache", "Server: whatever"})
        AddMIMEField(doc, *CreateMIMEField(line));
    // Repeated headers follow different rules: the later Content-Type replaces the earlier one,
    // while the first X-URL stays and the second has no effect.
    EXPECT_EQ(doc.content_type, "image/gif");
    // The number is read up to the first character that is not a digit, so "1234 bytes" gives
    // 1234.
    EXPECT_EQ(doc.length, 1234);
    EXPECT_EQ(doc.pcontent_type, "text/html");
    EXPECT_EQ(doc.plength, 77);
    ASSERT_TRUE(doc.url);
    EXPECT_EQ(MakeURL(*doc.url, false), "http://h/x.html");
    EXPECT_FALSE(doc.cacheable);
    EXPECT_EQ(doc.status, DS_OK);
    // Fields are kept even when they repeat an earlier one or mean nothing to the parser, so nine
    // lines give nine entries.
    ASSERT_EQ(doc.mime_fields.size(), 9u);
    EXPECT_EQ(doc.mime_fields.front().name, "Server"); // newest first

    Document nothing;
    // This word changes the status alone, and the document stays cacheable.
    ParseMIMEField(nothing, *CreateMIMEField("pragma: NOTHING"));
    EXPECT_EQ(nothing.status, DS_NOTHING);
    EXPECT_TRUE(nothing.cacheable);
    EXPECT_TRUE(nothing.mime_fields.empty()); // ParseMIMEField does not link the field
}

TEST(MIMEField, WWWAuthenticateGivesSchemeAndQuotedRealm) {
    struct Case {
        const char* line;
        const char* scheme;
        const char* realm; // nullptr: none
    };
    // The realm keeps its quotation marks, and a doubled equals sign is skipped like a single one.
    // With nothing after the equals sign the realm stays unset rather than becoming an empty
    // string.
    const Case cases[] = {
        {"WWW-Authenticate: Basic realm=\"Staff\"", "Basic", "\"Staff\""},
        {"WWW-Authenticate: Basic realm==\"Two Words\"", "Basic", "\"Two Words\""},
        {"www-authenticate: Digest", "Digest", nullptr},
        {"WWW-Authenticate: Basic realm=", "Basic", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Document doc;
        ParseMIMEField(doc, *CreateMIMEField(c.line));
        // Holds for a challenge without a realm as well: the header itself bars caching.
        EXPECT_FALSE(doc.cacheable);
        EXPECT_EQ(doc.auth_type, c.scheme);
        if (c.realm)
            EXPECT_EQ(doc.realm, c.realm);
        else
            EXPECT_FALSE(doc.realm);
    }
}

TEST(DocumentRecord, BuildDocumentAndInfo) {
    DocPtr empty = CreateDocument();
    EXPECT_TRUE(empty->cacheable);
    EXPECT_FALSE(empty->data);
    EXPECT_EQ(BuildDocumentInfo(*empty), "\n");

    // Without data the length passed in is dropped, so 99 becomes 0 and the record never claims
    // bytes it does not hold.
    DocPtr none = BuildDocument(std::nullopt, 99, "text/html", false);
    EXPECT_EQ(none->length, 0);
    EXPECT_EQ(none->content_type, "text/html");
    EXPECT_FALSE(none->cacheable);

    // The explicit count of 7 is needed, since a plain literal would end at the 0 byte and leave
    // three characters. The record's length covers all seven, while the info text treats the data
    // as a C string.
    DocPtr doc = BuildDocument(std::string("abc\0def", 7), 7, nullptr, true);
    EXPECT_EQ(doc->length, 7);
    EXPECT_FALSE(doc->content_type);
    EXPECT_EQ(BuildDocumentInfo(*doc), "\nabc"); // stops at the 0 byte
    AddMIMEField(*doc, *CreateMIMEField("A: 1"));
    AddMIMEField(*doc, *CreateMIMEField("B: 2"));
    // Header lines come newest first, then an empty line, then the data. With no fields, the
    // leading newline seen above is that empty line alone.
    EXPECT_EQ(BuildDocumentInfo(*doc), "B: 2\nA: 1\n\nabc");

    DocPtr message = BuildMessageDocument("<h1>x</h1>");
    EXPECT_EQ(message->status, DS_ERROR);
    EXPECT_EQ(message->content_type, "text/html");
    EXPECT_FALSE(message->cacheable);
    EXPECT_EQ(message->length, 10);
}

TEST(ProtocolFiles, EarlierFilesAndLinesWinAndBadLinesAreSkipped) {
    std::string dir = TempDir();
    {
        // Both streams live in this inner block so that they are closed, and their text is on
        // disk, before the files are read.
        std::ofstream first(dir + "/first");
        // Two of these lines are entries. The first blank or tab ends the protocol name, blanks
        // before the command are dropped, and those inside it stay. "lonely" has no command and is
        // skipped, as are comment and blank lines.
        first << "# comment\n\nhttp   /bin/fetch --all  args\nlonely\n   \nftp\tftp-cmd\n";
        std::ofstream second(dir + "/second");
        second << "HTTP second-http\nwais wais-cmd\n";
    }
    // A missing file and the empty element between the two colons are passed over without ending
    // the scan.
    std::string list = dir + "/missing:" + dir + "/first::" + dir + "/second";
    // This local list hides the global table of the same name, which the table test below indexes.
    // The HTTP entry of the second file is not dropped as a duplicate; it merely stands behind
    // http, so a search from the front meets the first file's command.
    ProtocolList protocols = ReadProtocolFiles(list.c_str());
    ASSERT_EQ(protocols.size(), 4u);
    EXPECT_EQ(protocols[0].protocol, "http");
    EXPECT_EQ(protocols[0].command, "/bin/fetch --all  args");
    EXPECT_EQ(protocols[1].protocol, "ftp");
    EXPECT_EQ(protocols[1].command, "ftp-cmd");
    EXPECT_EQ(protocols[2].protocol, "HTTP");
    EXPECT_EQ(protocols[3].command, "wais-cmd");
    EXPECT_TRUE(ReadProtocolFiles("").empty());
    EXPECT_TRUE(ReadProtocolFiles(nullptr).empty());
    std::filesystem::remove_all(dir);
}

// Pins positions in the built-in table, so a scheme inserted in the middle shifts the indexes used
// here. A null proxy_key marks a scheme that is not sent to a proxy.
TEST(Dispatch, TableOrderAndProxyKeys) {
    ASSERT_EQ(protocol_count, 13);
    EXPECT_STREQ(protocols[0].protocol, "ftp");
    EXPECT_STREQ(protocols[4].protocol, "file");
    EXPECT_EQ(protocols[4].proxy_key, nullptr);
    // This row has a proxy key but no handler: the scheme can be loaded through a proxy and in no
    // other built-in way.
    EXPECT_EQ(protocols[7].handler, nullptr);
    EXPECT_STREQ(protocols[7].proxy_key, "wais_proxy");
    EXPECT_STREQ(protocols[11].protocol, "about");
    EXPECT_EQ(protocols[11].proxy_key, nullptr);
    // https is the browser's own and never goes to a proxy, which would see the request.
    EXPECT_STREQ(protocols[12].protocol, "https");
    EXPECT_NE(protocols[12].handler, nullptr);
    EXPECT_EQ(protocols[12].proxy_key, nullptr);
}

TEST(Dispatch, MessagesForRelativeURLsAndUnknownSchemes) {
    ProxyEnv env;
    URLPtr relative = ParseURL("just/a/path");
    DocPtr doc = LoadDocument(*relative, nullptr, nullptr, false);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(Text(*doc), GetFromStringDB("absurl"));

    // With no handler and no proxy set, the answer is the "noload" text followed by the URL. The
    // URL goes into an HTML page, so its special characters must come out escaped.
    URLPtr unknown = ParseURL("wais://h/<x>&");
    doc = LoadDocument(*unknown, nullptr, nullptr, false);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_FALSE(doc->cacheable);
    EXPECT_EQ(Text(*doc), std::string(GetFromStringDB("noload")) + "wais://h/&lt;x&gt;&amp;");

    // A proxy address without a scheme gives a message of its own. Its key, "absrurl", differs by
    // one letter from "absurl", the key for a relative request.
    setenv("wais_proxy", "no-scheme-here", 1);
    doc = LoadDocument(*unknown, nullptr, nullptr, false);
    EXPECT_EQ(Text(*doc), GetFromStringDB("absrurl"));
}

// The external program takes its scheme before any proxy and before the built-in client.
TEST(Dispatch, ExternalProgramComesFirstAndGetsTheRequestBlock) {
    ProxyEnv env;
    // Nothing is expected to listen on this port, so a detour through the proxy could not produce
    // the answer checked below.
    setenv("http_proxy", "http://127.0.0.1:1/", 1);
    // The ftp entry stands first to show that it is passed over, and the upper-case name shows
    // that schemes match without regard to case.
    ProtocolList list = {{"ftp", "false"}, {"HTTP", kExternal}};
    // The .invalid domain is reserved and does not resolve, so the text can only come from the
    // script, which sends back the request it was given.
    URLPtr url = ParseURL("http://example.invalid:8080/echo#part");
    DocPtr doc = LoadDocument(*url, &list, nullptr, false);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->content_type, "text/plain");
    std::string text = Text(*doc);
    // Lines of this block end in a bare newline, unlike HTTP on the wire. The fragment is left out
    // of the request but kept in the URL of the returned document.
    EXPECT_NE(text.find("GET /echo HTTP/1.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("URI: http://example.invalid:8080/echo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-protocol: http\nX-hostname: example.invalid\nX-port: 8080\n"
                        "X-filename: /echo\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("User-Agent: Talvira/1.70p0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Host:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Pragma"), std::string::npos) << text;
    ASSERT_TRUE(doc->url);
    EXPECT_EQ(MakeURL(*doc->url, true), "http://example.invalid:8080/echo#part");

    // A bare answer is the document, with no type.
    url = ParseURL("http://h/bare");
    doc = LoadDocument(*url, &list, nullptr, false);
    EXPECT_EQ(Text(*doc), "<html>bare</html>\n");
    EXPECT_FALSE(doc->content_type);
}

TEST(Dispatch, ExternalProgramThatAnswersNothingGivesNoLoad) {
    ProtocolList list = {{"ext", "exit 0"}};
    URLPtr url = ParseURL("ext://h/x");
    // Null is how this route reports that it has nothing; LoadDocument then turns it into the
    // "noload" message.
    EXPECT_EQ(ExternalProtocol(*url, &list), nullptr);
    DocPtr doc = LoadDocument(*url, &list, nullptr, false);
    EXPECT_EQ(Text(*doc), std::string(GetFromStringDB("noload")) + "ext://h/x");

    // An answer without body has no data either.
    list = {{"ext", kExternal}};
    url = ParseURL("ext://h/nobody");
    doc = LoadDocument(*url, &list, nullptr, false);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(Text(*doc), std::string(GetFromStringDB("noload")) + "ext://h/nobody");
    // A 204 with a body keeps its status.
    url = ParseURL("ext://h/nocontent");
    doc = LoadDocument(*url, &list, nullptr, false);
    EXPECT_EQ(doc->status, DS_NOTHING);
}

TEST(Relocation, ChainsAreFollowedAndLoopsEnd) {
    std::string dir = TempDir();
    std::string log = dir + "/log";
    setenv("EXT_LOG", log.c_str(), 1);
    ProtocolList list = {{"ext", kExternal}};
    // Counts the requests since the last call, as the script logs one line for each. Removing the
    // log restarts the count at zero, which is why some calls below ignore the result.
    auto requests = [&log] {
        std::ifstream in(log);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        std::filesystem::remove(log);
        return count;
    };

    // Five requests are the first one, three hops between, and the final target, whose URL the
    // document then carries.
    URLPtr url = ParseURL("ext://h/chain3");
    DocPtr doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(Text(*doc), "final\n");
    ASSERT_TRUE(doc->url);
    EXPECT_EQ(MakeURL(*doc->url, false), "ext://h/final");
    EXPECT_EQ(requests(), 5);

    url = ParseURL("ext://h/uri");
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), "final\n");
    requests();

    // A target equal to the current URL is caught at once, so the log shows one request and not a
    // run up to the bound.
    url = ParseURL("ext://h/self");
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), GetFromStringDB("loops"));
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_EQ(requests(), 1);

    url = ParseURL("ext://h/rel");
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), GetFromStringDB("invlocation"));
    requests();

    // A relocation that names no target is not an error: the document comes back with its own
    // status and body.
    url = ParseURL("ext://h/noloc");
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(doc->status, DS_RELOCATE);
    EXPECT_EQ(Text(*doc), "nowhere\n");
    requests();

    // A cycle through two URLs ends after the bound with a message naming the next target.
    url = ParseURL("ext://h/a");
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(doc->status, DS_ERROR);
    EXPECT_FALSE(doc->cacheable);
    // Which of the two URLs is named depends on whether the bound is odd or even, so only their
    // common beginning is checked.
    EXPECT_NE(Text(*doc).find("ext://h/"), std::string::npos) << Text(*doc);
    // The first request is not a relocation, hence the one on top of the bound.
    EXPECT_EQ(requests(), kMaxRelocations + 1);

    unsetenv("EXT_LOG");
    std::filesystem::remove_all(dir);
}

TEST(Relocation, CredentialsTravelOnlyWhenCompleteAndToTheSameServer) {
    ProtocolList list = {{"ext", kExternal}};
    URLPtr url = ParseURL("ext://alice:secret@h/chain0");
    // The URL text carries the user and password; the scheme is the third part and has to be set
    // by hand. All three are needed before an Authorization line goes out with the relocated
    // request.
    url->auth_type = "Basic";
    DocPtr doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), "final\nAuthorization: Basic YWxpY2U6c2VjcmV0");

    // Not to another server, even with all three.
    url = ParseURL("ext://alice:secret@h/away");
    url->auth_type = "Basic";
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), "final\n");
    ASSERT_TRUE(doc->url);
    EXPECT_EQ(MakeURL(*doc->url, false), "ext://other.h/final");

    // Without a password the set is incomplete, so the target is still fetched but gets no
    // credentials.
    url = ParseURL("ext://alice@h/chain0");
    url->auth_type = "Basic";
    doc = LoadDocument(*url, &list, nullptr, true);
    EXPECT_EQ(Text(*doc), "final\n");
}

TEST(Proxy, LookupOrderAndExclusions) {
    ProxyEnv env;
    int closed = FreeLoopbackPort();
    std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/";
    // Each route is told apart by its message: an address without scheme gives
    // "absrurl", a usable one a (refused) proxy request, no proxy at all null.
    URLPtr ftp_url = ParseURL("ftp://files.example.org/pub/x");
    URLPtr gopher_url = ParseURL("gopher://hole.example.org/1");
    auto absrurl = [](const DocPtr& doc) {
        return doc && Text(*doc) == GetFromStringDB("absrurl");
    };

    EXPECT_EQ(ProxyProtocol(*ftp_url, nullptr, false), nullptr);

    AddToStringDB("ftp_proxy", "from-resource");
    EXPECT_TRUE(absrurl(ProxyProtocol(*ftp_url, nullptr, false)));
    setenv("ftp_proxy", refused.c_str(), 1); // the environment wins over the resource
    EXPECT_FALSE(absrurl(ProxyProtocol(*ftp_url, nullptr, false)));
    AddToStringDB("ftp_proxy", ""); // an empty setting counts as none

    setenv("all_proxy", "all-without-scheme", 1);
    EXPECT_TRUE(absrurl(ProxyProtocol(*gopher_url, nullptr, false)));
    // With the variable gone, the empty resource is passed over and all_proxy applies to ftp as
    // well.
    unsetenv("ftp_proxy");
    EXPECT_TRUE(absrurl(ProxyProtocol(*ftp_url, nullptr, false)));

    struct Case {
        const char* no_proxy;
        bool direct;
    };
    // Entries are separated by commas and compared with the end of the host name, ignoring case.
    // There is no check for a dot, so "ple.org" excludes files.example.org. An empty first entry
    // matches too, while an entry longer than the host does not.
    const Case cases[] = {
        {"example.org", true},
        {".net,,EXAMPLE.ORG", true},
        {"other.com,.net", false},
        {"", true},
        {",x.com", true},
        {"ple.org", true},
        {"files.example.org.uk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_proxy);
        setenv("no_proxy", c.no_proxy, 1);
        // all_proxy still holds an address without a scheme, so a URL that is not excluded gives a
        // message document and null can only mean a direct connection.
        DocPtr doc = ProxyProtocol(*ftp_url, nullptr, false);
        EXPECT_EQ(doc == nullptr, c.direct);
    }
    unsetenv("no_proxy");
    AddToStringDB("no_proxy", "example.org");
    EXPECT_EQ(ProxyProtocol(*gopher_url, nullptr, false), nullptr);
    // This value outlives the test and matches no host used here. all_proxy is still set as well,
    // so the null below comes from the file scheme itself.
    AddToStringDB("no_proxy", "nothing.matches");

    URLPtr file_url = ParseURL("file:/tmp");
    EXPECT_EQ(ProxyProtocol(*file_url, nullptr, false), nullptr); // never proxied
}

// A proxy that refuses the connection leaves the URL to the built-in client.
TEST(Proxy, RefusedProxyFallsBackToTheBuiltInClient) {
    ProxyEnv env;
    Peer nginx("nginx.sh");
    ASSERT_NE(nginx.port(), 0);
    // The port is picked while the web server already holds its own, so the two cannot be the
    // same.
    std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    setenv("http_proxy", refused.c_str(), 1);
    URLPtr url = ParseURL("http://127.0.0.1:" + std::to_string(nginx.port()) + "/index.html");
    DocPtr doc = LoadDocument(*url, nullptr, nullptr, false);
    EXPECT_EQ(doc->status, DS_OK) << Text(*doc);
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/http/index.html");
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(Text(*doc), expected.str());
}

TEST(Dispatch, LocalFilesAreServedByTheBuiltInHandler) {
    ProxyEnv env;
    setenv("all_proxy", "http://127.0.0.1:1/", 1); // file URLs are never proxied
    std::string dir = TempDir();
    // The temporary stream closes at the end of the statement, so the page is complete before it
    // is loaded.
    std::ofstream(dir + "/page.html") << "<b>local</b>";
    URLPtr url = ParseURL("file:" + dir + "/page.html");
    DocPtr doc = LoadDocument(*url, nullptr, nullptr, false);
    EXPECT_EQ(Text(*doc), "<b>local</b>");
    EXPECT_EQ(doc->content_type, "text/html");
    EXPECT_FALSE(doc->cacheable);
    ASSERT_TRUE(doc->url);
    std::filesystem::remove_all(dir);
}

} // namespace
