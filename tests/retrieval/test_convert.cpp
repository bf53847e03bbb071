// Tests of the converters: rules from files, decoding once, then conversion.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/stringdb.h"
#include "retrieval/convert.h"

namespace {

// TALVIRA_TEST_DIR comes from outside this source as a compile-time string, so the fixtures are
// found whatever directory the tests are started from.
const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/retrieval";

// Process-wide setup that googletest runs once, before the first test. Ignoring SIGPIPE makes a
// write to a pipe whose reader has gone fail with an error instead of ending the test process. The
// string database is prepared here because FailuresBecomeMessagePages looks up its message texts.
class Catalogue : public ::testing::Environment {
  public:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ResetStringDB();
        AddLanguage(nullptr);
    }
};
// The variable exists for its initializer: registration has to happen before the tests are run.
// Googletest takes ownership of the environment, so nothing here deletes it.
const auto* const catalogue = ::testing::AddGlobalTestEnvironment(new Catalogue);

// Passes the size explicitly, so bytes may contain NULs, as gzip data does. With a null url,
// doc->url is left as BuildDocument made it.
DocPtr MakeDoc(const std::string& bytes, const char* type, const char* url) {
    DocPtr doc = BuildDocument(bytes, static_cast<int>(bytes.size()), type, true);
    if (url) doc->url = ParseURL(url);
    return doc;
}

// The bytes that gzip makes of the text.
std::string Gzip(const std::string& text) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char templ[] = "/tmp/talvira-gz-XXXXXX";
    int fd = mkstemp(templ);
    EXPECT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gzip reads it.
    std::ofstream(templ, std::ios::binary) << text;
    // The -n option keeps name and time out of the header, so separate calls with the same text
    // give equal bytes; ContentEncodingIsDecodedOnce compares such calls.
    std::string command = std::string("gzip -nc < ") + templ;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(templ);
    return out;
}

// The path list is separated by colons, and its second entry does not exist. The tests that use
// this list therefore also depend on a missing file being passed over.
ConverterList Fixture() {
    std::string files = kFixtures + "/convert:/no/such/convert";
    return ReadConvertFiles(files.c_str());
}

TEST(ConvertFiles, ReadsFourFieldsAndNone) {
    ConverterList list = Fixture();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].key, "x-gzip");
    EXPECT_EQ(list[0].input_type, "*");
    EXPECT_EQ(list[0].command, "gzip -dc %s");
    EXPECT_EQ(list[1].key, "file");
    EXPECT_FALSE(list[1].command); // "NONE"
    EXPECT_EQ(list[2].output_type, "image/gif");
    EXPECT_EQ(list[3].command, "tr a-z A-Z < %s");
    EXPECT_TRUE(ReadConvertFiles(nullptr).empty());
}

TEST(ConvertFiles, GetConvertMatchesKeyAndTypePrefix) {
    ConverterList list = Fixture();
    // Appended after the four fixture rules, with a type that ends at the slash: "image/png" under
    // key "ftp" matches it by prefix.
    list.push_back({"ftp", "image/", "image/gif", std::string("to-gif %s"), nullptr});
    struct Case {
        const char* key;
        const char* type;
        const char* output; // nullptr: no rule
        bool builtin;
    };
    // The first two rows show that case is ignored in key and type, and that parameters after the
    // semicolon do not prevent a match. The "file" and "http" rows for text/plain differ only in
    // key: the first stops at the rule without a command, the second falls through to the built-in
    // one.
    const Case cases[] = {
        {"X-GZIP", "text/html", "*", false},
        {"inline", "IMAGE/X-FOO; x=1", "image/gif", false},
        {"http", "image/x-foo", nullptr, false},
        {"ftp", "image/png", "image/gif", false},
        {"anything", "text/x-shout", "text/html", false},
        {"file", "text/plain", "text/html", false}, // the "none" rule
        {"http", "text/plain", "text/html", true},
        {"http", "image/gif", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.type);
        const Converter* rule = GetConvert(&list, c.key, c.type);
        if (!c.output) {
            EXPECT_EQ(rule, nullptr);
            continue;
        }
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->output_type, c.output);
        // Of the rules reachable here, only the built-in one carries a function; those from the
        // files and the one added above have none.
        EXPECT_EQ(rule->function != nullptr, c.builtin);
    }
    // Without a list the built-in text/plain rule is still found, whatever the key.
    EXPECT_NE(GetConvert(nullptr, "none", "text/plain"), nullptr);
}

TEST(Conversion, PlainTextBecomesHTMLWhateverTheScheme) {
    // The cast is needed because the elements of the braced list must all deduce to the same type;
    // a bare nullptr would not compile.
    for (const char* url : {"http://h/x.txt", "gopher://h/0x", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(url ? url : "no url");
        DocPtr doc = ConvertDocument(MakeDoc(std::string("a<b\0hidden", 10), "text/plain", url),
                                     nullptr, nullptr, nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->pdata, "<plaintext>a<b");
        // The tag has 11 characters and the text before the NUL has 3, giving 14.
        EXPECT_EQ(doc->plength, 14);
        EXPECT_EQ(doc->pcontent_type, "text/html");
        EXPECT_EQ(doc->data, std::string("a<b\0hidden", 10)); // the received data stays
    }
    DocPtr gif = ConvertDocument(MakeDoc("GIF89a", "image/gif", "http://h/x.gif"), nullptr, nullptr,
                                 nullptr);
    // Having no matching rule is not an error: the document comes back with its converted fields
    // unset.
    EXPECT_FALSE(gif->pdata);
    EXPECT_FALSE(gif->pcontent_type);

    // A "none" rule matches and hides the built-in one for its key.
    ConverterList list = Fixture();
    DocPtr local =
        ConvertDocument(MakeDoc("text", "text/plain", "file:/x"), &list, nullptr, nullptr);
    EXPECT_FALSE(local->pdata);
    DocPtr remote =
        ConvertDocument(MakeDoc("text", "text/plain", "http://h/x"), &list, nullptr, nullptr);
    EXPECT_EQ(remote->pdata, "<plaintext>text");
}

TEST(Conversion, ContentEncodingIsDecodedOnce) {
    const std::string text = "<html>decoded body</html>\n";
    ConverterList list = Fixture();
    // Packed twice on purpose: after one decoding the data is still valid gzip, so a wrongly
    // repeated decoding would succeed and show up as the bare text.
    DocPtr doc = MakeDoc(Gzip(Gzip(text)), "text/html", "http://h/x.html");
    AddMIMEField(*doc, *CreateMIMEField("Content-Encoding: x-gzip"));
    doc = ConvertDocument(std::move(doc), &list, nullptr, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_OK);
    EXPECT_EQ(doc->data, Gzip(text)); // one layer taken off
    EXPECT_EQ(doc->length, static_cast<int>(Gzip(text).size()));
    doc = ConvertDocument(std::move(doc), &list, nullptr, nullptr);
    EXPECT_EQ(doc->data, Gzip(text)); // and not a second time
    ASSERT_FALSE(doc->mime_fields.empty());
    EXPECT_TRUE(doc->mime_fields.front().applied); // so the cache does not store it

    // An encoding without a rule is looked at but not applied.
    DocPtr odd = MakeDoc("bytes", "image/gif", "http://h/x.gif");
    AddMIMEField(*odd, *CreateMIMEField("Content-Encoding: x-odd"));
    odd = ConvertDocument(std::move(odd), &list, nullptr, nullptr);
    EXPECT_EQ(odd->data, "bytes");
    EXPECT_FALSE(odd->mime_fields.front().applied);

    // Transfer encoding first, then content encoding; the conversion still
    // chooses by the type the document arrived with.
    DocPtr both = MakeDoc(Gzip(Gzip("shout me")), "text/x-shout", "http://h/y");
    AddMIMEField(*both, *CreateMIMEField("Content-Transfer-Encoding: x-gzip"));
    AddMIMEField(*both, *CreateMIMEField("Content-Encoding: x-gzip"));
    both = ConvertDocument(std::move(both), &list, nullptr, nullptr);
    EXPECT_EQ(both->data, "shout me");
    EXPECT_EQ(both->pdata, "SHOUT ME");
    EXPECT_EQ(both->pcontent_type, "text/html");
}

// The shipped rules unpack compressed replies and compressed local HTML, and
// leave plain text to the built-in rule.
TEST(Conversion, ShippedRules) {
    std::string source = std::getenv("TALVIRA_SOURCE_DIR") ? std::getenv("TALVIRA_SOURCE_DIR")
                                                           : TALVIRA_TEST_DIR "/..";
    std::string path = source + "/data/convert";
    ConverterList shipped = ReadConvertFiles(path.c_str());
    ASSERT_FALSE(shipped.empty()) << path;

    // There is no encoding header here, so unpacking is done by the conversion rule for this type
    // and the result is in pdata. The reply below is unpacked by its header instead, which changes
    // data before the built-in rule fills pdata.
    DocPtr page = MakeDoc(Gzip("<p>packed</p>"), "text/x-gzip-html", "file:/x.html.gz");
    page = ConvertDocument(std::move(page), &shipped, nullptr, nullptr);
    EXPECT_EQ(page->pdata, "<p>packed</p>");
    EXPECT_EQ(page->pcontent_type, "text/html");

    DocPtr reply = MakeDoc(Gzip("plain words"), "text/plain", "http://h/a.txt");
    AddMIMEField(*reply, *CreateMIMEField("Content-Encoding: gzip"));
    reply = ConvertDocument(std::move(reply), &shipped, nullptr, nullptr);
    EXPECT_EQ(reply->data, "plain words");
    EXPECT_EQ(reply->pdata, "<plaintext>plain words");

    EXPECT_EQ(GetConvert(&shipped, "http", "image/gif"), nullptr);
}

TEST(Conversion, PurposeChoosesTheRule) {
    ConverterList list;
    // The command prints a fixed picture and discards its input, so the expected output does not
    // depend on the document's bytes.
    list.push_back({"inline", "image/x-odd", "image/x-portable-anymap",
                    std::string("printf 'P1 1 1 1' ; cat %s > /dev/null"), nullptr});
    DocPtr picture =
        ConvertDocument(MakeDoc("odd", "image/x-odd", "http://h/p.odd"), &list, "inline", nullptr);
    EXPECT_EQ(picture->pdata, "P1 1 1 1");
    EXPECT_EQ(picture->pcontent_type, "image/x-portable-anymap");
    // Without a purpose the "inline" key is not matched, so the same document stays unconverted.
    DocPtr direct =
        ConvertDocument(MakeDoc("odd", "image/x-odd", "http://h/p.odd"), &list, nullptr, nullptr);
    EXPECT_FALSE(direct->pdata);
}

TEST(Conversion, FailuresBecomeMessagePages) {
    ConverterList list;
    // This command succeeds but prints nothing, and empty output counts as a failure.
    list.push_back(
        {"http", "text/x-quiet", "text/html", std::string("cat %s > /dev/null"), nullptr});
    list.push_back({"bad", "*", "*", std::string("exit 3; %s"), nullptr});
    DocPtr doc = MakeDoc("input", "text/x-quiet", "http://h/q");
    // The in-place form returns a separate error document and leaves the caller's own, whereas
    // ConvertDocument takes the document over and returns the result.
    DocPtr error = ConvertDocumentInPlace(*doc, &list, nullptr, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, DS_ERROR);
    EXPECT_FALSE(error->cacheable);
    EXPECT_EQ(error->content_type, "text/html");
    const std::string prefix = GetFromStringDB("nopipedata");
    // Calling rfind with position 0 tests whether the text starts with the prefix. The file name
    // put in for %s varies, so only the parts of the command around it are compared.
    ASSERT_EQ(error->data->rfind(prefix + "cat ", 0), 0u) << *error->data;
    EXPECT_NE(error->data->find(" > /dev/null"), std::string::npos);
    EXPECT_EQ(doc->data, "input"); // the document itself is kept unchanged
    EXPECT_FALSE(doc->pdata);

    // A failing decoder stops before the conversion.
    DocPtr encoded = MakeDoc("raw", "text/plain", "http://h/e");
    // The encoding name serves as the rule key, which selects the "exit 3" command. Had conversion
    // gone on, the built-in text/plain rule would have applied.
    AddMIMEField(*encoded, *CreateMIMEField("Content-Encoding: bad"));
    DocPtr result = ConvertDocument(std::move(encoded), &list, nullptr, nullptr);
    EXPECT_EQ(result->status, DS_ERROR);
    EXPECT_EQ(result->data->rfind(prefix, 0), 0u);

    // The built-in converter reports success; a failing function gives "convfail".
    std::string out;
    EXPECT_EQ(PlainTextToHTML(nullptr, 0, out), 0);
    EXPECT_EQ(out, "<plaintext>");
    list.clear();
    // A rule can hold a function instead of a command; a nonzero return means failure. The "*" key
    // lets it match a document that has no URL.
    list.push_back({"*", "text/x-fail", "text/html", std::nullopt,
                    [](const char*, int, std::string&) { return 1; }});
    DocPtr failed = ConvertDocument(MakeDoc("x", "text/x-fail", nullptr), &list, nullptr, nullptr);
    EXPECT_EQ(failed->data, GetFromStringDB("convfail"));
}

} // namespace
