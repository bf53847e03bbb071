// The message catalogue: a list of key/text entries searched from the newest one.
#include "core/stringdb.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <string>

namespace {

// The built-in texts, in the order in which lookups meet them.
StringDBEntry builtin_table[] = {
    {"enterurl", "Enter URL", nullptr},
    {"enterfilename", "Enter filename", nullptr},
    {"enterusername", "Enter username", nullptr},
    {"enterpw", "Enter password", nullptr},
    {"entersearch", "Enter search string", nullptr},
    {"entergroup", "Enter group name", nullptr},
    {"g<index>",
     "<h1>Search</h1>Enter a search "
     "speci"
     "fication. <isindex>",
     nullptr},
    {"Bookmarks", "Bookmarks", nullptr},
    {"crash", "Crash and burn on default URL.  Send email to talvira-bugs@localhost\n", nullptr},
    {"DNSquery", "Looking up host %s ...", nullptr},
    {"TCPconnecting", "Connecting to %s ...", nullptr},
    {"TCPconnected", "Connected to %s", nullptr},
    {"TCPsendreq", "Connected to %s, sending request...", nullptr},
    {"TCPsentawait", "Sent request, awaiting response...", nullptr},
    {"download", "Downloading document...", nullptr},
    {"byte01", "Reading response: 1 byte", nullptr},
    {"byte0", "Reading response: %d bytes", nullptr},
    {"byte21", "1 byte out of %d loaded", nullptr},
    {"byte2", "%d bytes out of %d loaded", nullptr},
    {"byte11", "1 byte loaded", nullptr},
    {"byte1", "%d bytes loaded", nullptr},
    {"display", "Displaying document...", nullptr},
    {"nofirst",
     "<h1>Error</h1>Could not load the first document because the document did not exist or "
     "the URL was incorrect.",
     nullptr},
    {"badurl", "<h1>Error</h1>Invalid URL.", nullptr},
    {"emptyurl", "<h1>Error</h1>Empty URL.  Document not loaded.", nullptr},
    {"invalidurl", "<h1>Error</h1>Invalid URL.", nullptr},
    {"absurl", "<h1>Error</h1>Invalid URL.  You must specify an absolute URL.", nullptr},
    {"absrurl", "<h1>Error</h1>The proxy URL must be an absolute URL.", nullptr},
    {"noload", "<h1>Error</h1>Could not load document:<p>", nullptr},
    {"invlocation", "<h1>Error</h1>Invalid relocation in reply header.", nullptr},
    {"ftperror", "<h1>FTP Error</h1>\n<pre>%s</pre>", nullptr},
    {"ftpweirdness", "<h1>Error</h1>The reply to the FTP PASV command was weird.", nullptr},
    {"invalidaction", "<h1>Error</h1>Invalid ACTION (URL) in FORM.", nullptr},
    {"convfail", "<h1>Error</h1>Internal conversion of document failed.", nullptr},
    {"xerror", "<h1>X Error</h1><pre>%s</pre>", nullptr},
    {"xwarning", "<h1>X Warning</h1><pre>%s</pre>", nullptr},
    {"emptyfilename", "<h1>Error</h1>Empty filename.  Document not saved.", nullptr},
    {"invalidfilename", "<h1>Error</h1>Invalid filename.  Document not saved.", nullptr},
    {"notsaved",
     "<h1>Error</h1>There was an error while the document was being saved.  Could not save "
     "document.",
     nullptr},
    {"nosave",
     "<h1>Error</h1>Could not save temporary file.  Make sure that you have enough temporary "
     "disk space.",
     nullptr},
    {"localaccess",
     "<h1>Error</h1>Could not access local file/directory.  Either the file/directory does not "
     "exist or you do not have permission to access it",
     nullptr},
    {"emptystring", "<h1>Error</h1>Empty search string.", nullptr},
    {"searchfailed", "<h1>Error</h1>Search failed.", nullptr},
    {"onegroup", "<h1>Error</h1>There must be at least one bookmark group.", nullptr},
    {"emptyprinter", "<h1>Error</h1>Empty printer name.  Document not printed.", nullptr},
    {"notppipe", "<h1>Error</h1>Could not open a pipe to the print command.", nullptr},
    {"notpdata", "<h1>Error</h1>Could not send data to the print command.", nullptr},
    {"nopipe", "<h1>Error</h1>Could not open pipe to ", nullptr},
    {"nopipedata", "<h1>Error</h1>No data read from ", nullptr},
    {"noexec", "<h1>Error</h1>Could not execute ", nullptr},
    {"emptyemail", "<h1>Error</h1>Empty email address.  Email not sent.", nullptr},
    {"notepipe", "<h1>Error</h1>Could not open a pipe to the mail command. Email not sent.",
     nullptr},
    {"notedata", "<h1>Error</h1>Could not send data to the mail command.  Email not sent.",
     nullptr},
    {"notsaveext",
     "<h1>Error</h1>Could not save data for external viewer.  Check to make sure that you have "
     "enough temporary diskspace.",
     nullptr},
    {"nodoc", "<h1>Error</h1>Reached DisplayCurrent() without a document.", nullptr},
    {"abort",
     "<h1>Info/Error</h1>The transfer was either aborted by the user or an error occurred "
     "during the download.",
     nullptr},
    {"needpw", "<h1>Info</h1>This document requires a password.", nullptr},
    {"nodata", "<h1>Info</h1>No data available.", nullptr},
    {"loops", "<h1>Info</h1>Document loops to itself.", nullptr},
    {"bookconfig",
     "<h1>Info</h1>It is possible that there is a problem with your bookmark configuration.  "
     "Bookmark list not available.",
     nullptr},
    {"savebook",
     "<h1>Info</h1>There was an error while the bookmark file was being written.  Make sure "
     "that you have enough diskspace to save your bookmarks.",
     nullptr},
    {"emptygroup", "<h1>Info</h1>Empty group name.  Group not added.", nullptr},
    {"nowhite", "<h1>Info</h1>Group names cannot have whitespace in them.", nullptr},
    {"emptybookmark", "<h1>Info</h1>Empty bookmark name.  Bookmark not added.", nullptr},
    {"ftpheader", "<title>FTP directory %s/ on %s</title>\n<h1> FTP directory %s/ </h1>\n<ul>\n",
     nullptr},
    {"localheader", "<title>Local Directory %s</title>\n<h1>Local Directory %s</h1>\n<ul>\n",
     nullptr},
    {"nothing", "nothing", nullptr},
};
// A row added to or dropped from the table stops the build here until this number is changed too;
// stringdb.h states the same count.
static_assert(sizeof(builtin_table) / sizeof(builtin_table[0]) == 67);

// An entry made by AddToStringDB together with the strings it points into.
struct OwnedEntry {
    // key and text hold the characters that entry points at, so they must not change, and the
    // object must not be copied or moved, once entry is filled: a short string may keep its
    // characters inside itself.
    std::string key;
    std::string text;
    StringDBEntry entry;
};

// The newest entry, where lookups begin, or null for an empty catalogue. Rows of the built-in
// table and nodes inside OwnedEntry objects hang in the same chain.
StringDBEntry* head = nullptr;

// Entries live for the whole program, also after ResetStringDB: callers keep
// the returned texts. The store is never destroyed, so no exit-time lookup can
// see freed texts, and it stays reachable for leak checkers.
std::deque<OwnedEntry>& Store() {
    // A deque leaves its elements in place when more are added at the end. The chain depends on
    // this, since head and the next pointers point straight into the stored objects; a vector
    // would move them as it grows.
    static auto* store = new std::deque<OwnedEntry>;
    return *store;
}

bool Reachable(const StringDBEntry* entry) {
    for (const StringDBEntry* e = head; e; e = e->next)
        if (e == entry) return true;
    return false;
}

} // namespace

StringDBEntry* BuiltinStringDB() {
    // The initializer links the rows on the first call; later calls only return the first row, so
    // links made since then stay as they are.
    static StringDBEntry* list = [] {
        constexpr std::size_t n = sizeof(builtin_table) / sizeof(builtin_table[0]);
        // The loop stops one row short: with 67 rows, i runs from 0 to 65, and row 66 keeps its
        // own next, which AddListToStringDB and ResetStringDB set.
        for (std::size_t i = 0; i + 1 < n; ++i)
            builtin_table[i].next = &builtin_table[i + 1];
        return &builtin_table[0];
    }();
    return list;
}

// A null key or text is stored as an empty string, which keeps null pointers away from strcmp in
// the lookup. A key added twice gets two entries, and the newer one hides the older without
// removing it.
StringDBEntry* AddToStringDB(const char* key, const char* text) {
    OwnedEntry& owned = Store().emplace_back();
    owned.key = key ? key : "";
    owned.text = text ? text : "";
    owned.entry = {owned.key.c_str(), owned.text.c_str(), head};
    head = &owned.entry;
    return head;
}

// The nodes are linked in, not copied, so they and their strings must outlive their use in the
// catalogue. A null list changes nothing. The list keeps its own order, and its entries hide older
// ones with the same keys.
StringDBEntry* AddListToStringDB(StringDBEntry* list) {
    if (!list) return list;
    StringDBEntry* last = list;
    // Testing the last node is enough for the check below: if any node of list were already in the
    // chain, following next from it would lead through the chain to this last one.
    while (last->next)
        last = last->next;
    // A list that is already part of the catalogue stays where it is: linking
    // it again would make the catalogue circular and lookups of absent keys
    // would never end.
    if (Reachable(last)) return list;
    last->next = head;
    head = list;
    return list;
}

// The comparison is exact, letter case included, and the first match from head wins, so an entry
// added after the built-in list replaces its text. An entry with empty text counts as found. The
// result points into the catalogue and is not a copy.
const char* NGetFromStringDB(const char* key) {
    if (!key) return nullptr;
    for (const StringDBEntry* e = head; e; e = e->next)
        if (std::strcmp(e->key, key) == 0) return e->text;
    return nullptr;
}

// For an absent key the result is the caller's own pointer, so it lives only as long as that
// string does. A null key gives null.
const char* GetFromStringDB(const char* key) {
    const char* text = NGetFromStringDB(key);
    return text ? text : key;
}

void ResetStringDB() {
    head = nullptr;
    // The built-in list may be linked in again later; its end must not point
    // at entries of the catalogue that is being dropped.
    BuiltinStringDB();
    // This is the last row, where AddListToStringDB may have put the old head. Left as it was,
    // adding the built-in list again would walk on from row 66 into the dropped entries and bring
    // them back.
    std::end(builtin_table)[-1].next = nullptr;
}
