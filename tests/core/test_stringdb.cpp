// Tests of the message catalogue: built-in texts, lookups, language files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/stringdb.h"

namespace {

// TALVIRA_TEST_DIR has to come from the build as a string; the language file lang.txt is looked
// for below it.
const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/core";

// The catalogue is shared by the whole process. Resetting it on both sides of a test keeps entries
// from leaking between tests, whatever order they run in.
class StringDBTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetStringDB(); }
    void TearDown() override { ResetStringDB(); }
};

// The built-in list is walked directly, without AddLanguage, so this checks the table itself and
// not the catalogue. Adding or removing a message means changing the count here.
TEST_F(StringDBTest, BuiltinTableHasAllEntriesInOrder) {
    int count = 0;
    const StringDBEntry* last = nullptr;
    for (const StringDBEntry* e = BuiltinStringDB(); e; e = e->next) {
        ++count;
        last = e;
    }
    EXPECT_EQ(count, 67);
    EXPECT_STREQ(BuiltinStringDB()->key, "enterurl");
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->key, "nothing");
}

TEST_F(StringDBTest, BuiltinLookups) {
    // A null name puts the built-in table into the catalogue, which SetUp has left empty. Without
    // this call the lookups below would only hand back their keys.
    AddLanguage(nullptr);
    EXPECT_STREQ(GetFromStringDB("emptyurl"), "<h1>Error</h1>Empty URL.  Document not loaded.");
    // The Gopher search prompt page, word for word.
    EXPECT_STREQ(GetFromStringDB("g<index>"), "<h1>Search</h1>Enter a search "
                                              "speci"
                                              "fication. <isindex>");
    // The text is returned as a format with its "%s" still in place; filling it in is the caller's
    // work, so the number and order of the marks matter.
    EXPECT_STREQ(GetFromStringDB("ftpheader"),
                 "<title>FTP directory %s/ on %s</title>\n<h1> FTP directory %s/ </h1>\n<ul>\n");
    EXPECT_STREQ(GetFromStringDB("nothing"), "nothing");
    const char* crash = GetFromStringDB("crash");
    // Only the fixed first 46 characters are compared; of what follows, just the closing newline
    // is checked.
    EXPECT_EQ(std::strncmp(crash, "Crash and burn on default URL.  Send email to ", 46), 0);
    EXPECT_EQ(crash[std::strlen(crash) - 1], '\n');

    const char* absent = "no-such-key";
    // This compares addresses, not characters. As the result can be the caller's own pointer, it
    // is valid only as long as the key is; NGetFromStringDB gives null instead and so tells a
    // missing key apart.
    EXPECT_EQ(GetFromStringDB(absent), absent); // the very key comes back
    EXPECT_EQ(NGetFromStringDB(absent), nullptr);
    EXPECT_EQ(NGetFromStringDB("http_proxy"), nullptr);
    EXPECT_STREQ(GetFromStringDB("Display"), "Display"); // keys are case-sensitive
}

TEST_F(StringDBTest, NewerEntriesHideOlderOnesAndOwnTheirCopies) {
    AddLanguage(nullptr);
    char key[] = "display";
    // An array and not a literal, because it is overwritten after the call to prove that the
    // catalogue kept its own copy. The new text has the same 10 characters, so it just fits.
    char text[] = "Showing it";
    AddToStringDB(key, text);
    std::strcpy(text, "changed!!!");
    EXPECT_STREQ(GetFromStringDB("display"), "Showing it");
    AddToStringDB("http_proxy", "http://proxy:3128/");
    EXPECT_STREQ(NGetFromStringDB("http_proxy"), "http://proxy:3128/");
    // The new entries hide only their own keys; the rest of the built-in table stays visible.
    EXPECT_STREQ(GetFromStringDB("download"), "Downloading document...");
}

TEST_F(StringDBTest, AddListLinksInFrontOfTheCatalogue) {
    AddToStringDB("old", "old text");
    AddToStringDB("shared", "from the catalogue");
    StringDBEntry second{"shared", "from the list", nullptr};
    // The head of the list points at "second", which therefore has to be declared first. These
    // nodes themselves join the catalogue, unlike the strings given to AddToStringDB, so the
    // caller has to keep them alive while lookups can reach them.
    StringDBEntry first{"fresh", "fresh text", &second};
    EXPECT_EQ(AddListToStringDB(&first), &first);
    EXPECT_STREQ(GetFromStringDB("shared"), "from the list");
    EXPECT_STREQ(GetFromStringDB("old"), "old text"); // still reachable behind the list
    EXPECT_STREQ(GetFromStringDB("fresh"), "fresh text");
    // TearDown would be too late for this, since it runs after the test body has returned and the
    // nodes are gone.
    ResetStringDB(); // the list lives on this stack frame only
}

TEST_F(StringDBTest, InstallingTheBuiltinTableTwiceKeepsLookupsFinite) {
    AddLanguage(nullptr);
    AddToStringDB("email", "me@example.org");
    // If the table were simply linked in front again, its last entry would lead back into itself.
    // A search for a key that is absent would then go round for ever, which is why "absent" is
    // looked up first. The entry added between the two calls must survive as well.
    AddLanguage(nullptr);
    EXPECT_STREQ(GetFromStringDB("absent"), "absent");
    EXPECT_STREQ(GetFromStringDB("email"), "me@example.org");
    EXPECT_STREQ(GetFromStringDB("display"), "Displaying document...");
}

TEST_F(StringDBTest, LanguageFileReplacesTheBuiltinTable) {
    AddLanguage((kFixtures + "/lang.txt").c_str());
    // The file holds more than one line for this key; later lines are added in front of earlier
    // ones and so hide them.
    EXPECT_STREQ(GetFromStringDB("display"), "Second display text"); // the later line wins
    EXPECT_STREQ(GetFromStringDB("TCPconnected"), "Verbunden mit %s");
    // Everything after the first colon is the text, further colons included.
    EXPECT_STREQ(GetFromStringDB("ftperror"), "<h1>FTP-Fehler</h1>Antwort: 550: no such file");
    // Keys the file leaves out are not taken from the built-in table.
    EXPECT_STREQ(GetFromStringDB("TCPconnecting"), "TCPconnecting");
    // Lines without a key, a text or a colon add nothing.
    EXPECT_EQ(NGetFromStringDB("keyonly"), nullptr);
    EXPECT_EQ(NGetFromStringDB(""), nullptr);
    EXPECT_EQ(NGetFromStringDB("a line without any colon"), nullptr);
    EXPECT_EQ(NGetFromStringDB("a line without any colon\n"), nullptr);

    // Entries added by the program go in front of those from the file, just as with the built-in
    // table.
    AddToStringDB("display", "set later");
    EXPECT_STREQ(GetFromStringDB("display"), "set later");
}

TEST_F(StringDBTest, LanguageFileNamedFromHome) {
    const char* saved = std::getenv("HOME");
    // Copied at once, because the setenv below may overwrite or free the memory that getenv points
    // to.
    std::string saved_home = saved ? saved : "";
    setenv("HOME", kFixtures.c_str(), 1);
    AddLanguage("~/lang.txt");
    EXPECT_STREQ(GetFromStringDB("display"), "Second display text");

    ResetStringDB();
    // Without HOME the "~/" cannot be expanded, so no file is read. The built-in table does not
    // step in: even "display" has no entry.
    unsetenv("HOME");
    AddLanguage("~/lang.txt");
    EXPECT_EQ(NGetFromStringDB("display"), nullptr);
    // If HOME was unset at the start nothing needs doing, as it has just been unset.
    if (saved) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(StringDBTest, MissingLanguageFileLeavesTheCatalogueEmpty) {
    // Naming a file is a choice against the built-in table, even if the file turns out not to
    // exist. "emptyurl" has a built-in text, yet its key comes back.
    AddLanguage((kFixtures + "/no-such-language-file").c_str());
    EXPECT_STREQ(GetFromStringDB("emptyurl"), "emptyurl");
    AddLanguage(kFixtures.c_str()); // a directory reads as nothing
    EXPECT_STREQ(GetFromStringDB("emptyurl"), "emptyurl");
}

TEST_F(StringDBTest, LongLinesAreReadInPiecesOf5119Characters) {
    // The process id in the name keeps test runs going on at the same time from sharing the file.
    auto path =
        std::filesystem::temp_directory_path() / ("talvira-lang-" + std::to_string(getpid()));
    {
        // The block ends the stream's life, which writes out its buffer and closes the file before
        // AddLanguage reads it.
        std::ofstream out(path);
        // 2 + 5117 characters fill the first piece; the rest of the line is
        // read as a line of its own.
        out << "k:" << std::string(5117, 'a') << "tail:more\n";
        // "long:" and 5114 letters make up 5119 characters. The other 886 form a piece without a
        // colon and add nothing, so the text is cut at 5114 letters.
        out << "long:" << std::string(6000, 'x') << "\n";
        out << "after:fine\n";
    }
    AddLanguage(path.c_str());
    // Removed before the checks, so a failing one leaves no file behind; the catalogue no longer
    // needs it once AddLanguage has returned.
    std::filesystem::remove(path);
    EXPECT_EQ(std::string(GetFromStringDB("k")), std::string(5117, 'a'));
    EXPECT_STREQ(GetFromStringDB("tail"), "more");
    EXPECT_EQ(std::string(GetFromStringDB("long")), std::string(5114, 'x'));
    // The end of the overlong line is found again, so the next line is read from its start.
    EXPECT_STREQ(GetFromStringDB("after"), "fine");
}

} // namespace
