// The bookmark dialog and the bookmark file: groups of named URLs, added, deleted and followed.
#include "app/BookmarkP.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/Paned.h>
#include <X11/Xaw/Viewport.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/StrReq.h"
#include "app/dialog_class.h"
#include "app/dialog_util.h"
#include "app/window.h"
#include "core/ascii.h"

// ------------------------------------------------------------------ the file
namespace {

// Name given to a group or bookmark the file leaves without one.
constexpr const char* kUnnamed = "(unnamed)";

// Takes off every trailing newline and carriage return, so "abc\r\n" and "abc\n" both give "abc".
// Trailing blanks stay, and a line without a newline comes back unchanged.
std::string StripNewline(const char* line) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Splits "word<blanks>rest"; rest may be empty.
void SplitWord(const std::string& line, std::size_t from, std::string& word, std::string& rest) {
    // The start position may equal the length of the line but not exceed it, or substr throws.
    // With from 0, "mark  u1 My page" gives the word "mark" and the rest "u1 My page": the blanks
    // between the two are dropped, while those inside the rest are kept.
    std::size_t i = from;
    while (i < line.size() && AsciiIsSpace(line[i]))
        i++;
    std::size_t start = i;
    while (i < line.size() && !AsciiIsSpace(line[i]))
        i++;
    word = line.substr(start, i - start);
    while (i < line.size() && AsciiIsSpace(line[i]))
        i++;
    rest = line.substr(i);
}

// A null pointer comes back as null, which lets the read and write functions reject a missing name
// and an empty one with a single test.
const char* SkipBlanks(const char* s) {
    while (s && AsciiIsSpace(*s))
        s++;
    return s;
}

// The marker line has already been consumed by the caller, so reading starts at the second line.
// Each "mark" belongs to the latest "group" before it, and lines starting with another word are
// ignored.
void ParseCurrentFormat(FILE* fp, BookmarkList& groups) {
    char line[5120];
    while (std::fgets(line, sizeof line, fp)) {
        std::string text = StripNewline(line);
        std::string word, rest;
        SplitWord(text, 0, word, rest);
        if (word == "group") {
            // The name is everything after the first blank, blanks included.
            std::size_t blank = text.find(' ');
            std::string name = blank == std::string::npos ? std::string() : text.substr(blank + 1);
            groups.push_back({name.empty() ? kUnnamed : name, {}});
        } else if (word == "mark") {
            // A mark ahead of the first group has nowhere to go and is dropped; without this test
            // back() would be called on an empty vector.
            if (groups.empty()) continue;
            std::string url, name;
            std::size_t blank = text.find(' ');
            if (blank == std::string::npos) continue;
            SplitWord(text, blank + 1, url, name);
            if (url.empty()) continue;
            // A mark without a name shows its URL instead: "mark u1" is stored with both URL and
            // name "u1", while "mark u1 My page" gets the name "My page".
            groups.back().marks.push_back({url, name.empty() ? url : name});
        }
    }
}

// This format has no groups and no marker: each line is a URL followed by an optional name, and
// everything lands in one group called "default". The caller had to read the first line to tell
// the formats apart, so it is passed in and taken like the others.
void ParseOlderFormat(const std::string& first, FILE* fp, BookmarkList& groups) {
    BookmarkGroup group{"default", {}};
    auto take = [&group](const std::string& text) {
        std::string url, name;
        SplitWord(text, 0, url, name);
        if (!url.empty()) group.marks.push_back({url, name.empty() ? url : name});
    };
    take(first);
    char line[5120];
    while (std::fgets(line, sizeof line, fp))
        take(StripNewline(line));
    groups.push_back(std::move(group));
}

// Produces what ParseCurrentFormat reads back. A group "Work" holding one mark becomes the marker
// line, then "group Work", then "mark u1 My page". The URL must hold no blanks and no text may
// hold a newline, or the line would be split differently when read.
std::string FormatBookmarks(const BookmarkList& groups) {
    std::string out = std::string(kBookmarkMarker) + "\n";
    for (const BookmarkGroup& g : groups) {
        out += "group " + g.name + "\n";
        for (const BookmarkEntry& m : g.marks)
            out += "mark " + m.url + " " + m.name + "\n";
    }
    return out;
}

// The file a name finally refers to, so that a link to the bookmark file keeps working.
std::string ResolveLinks(const std::string& name) {
    std::string current = name;
    // The limit ends the walk when links form a loop; after 16 steps the name reached so far is
    // returned.
    for (int depth = 0; depth < 16; depth++) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char buf[PATH_MAX];
        // readlink does not terminate its result, so one byte of the buffer is held back for the
        // zero written below.
        ssize_t n = readlink(current.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return current;
        buf[n] = 0;
        if (buf[0] == '/') {
            current = buf;
        } else {
            // A relative target counts from the directory of the link, not from the working
            // directory: "dir/marks" pointing to "real/marks" becomes "dir/real/marks". A link
            // name without a slash is replaced by its target alone.
            std::size_t slash = current.rfind('/');
            current =
                (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + buf;
        }
    }
    return current;
}

// One write may accept only part of the data, so the loop continues from the first byte not yet
// written. Empty data succeeds without a call.
bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Apart from a bad filename, which leaves the list empty, the caller gets at least one group even
// when reading fails. A name starting with '|' is run as a command with "r" as its last argument,
// and its output is parsed like a file.
BookmarkStatus ReadBookmarkFile(const char* filename, BookmarkList& groups) {
    groups.clear();
    const char* name = SkipBlanks(filename);
    if (!name || !*name) return BookmarkStatus::bad_filename;
    FILE* fp = nullptr;
    bool pipe = *name == '|';
    if (pipe)
        fp = popen((std::string(name + 1) + " r").c_str(), "r");
    else
        fp = std::fopen(name, "r");
    BookmarkStatus status = BookmarkStatus::ok;
    char first[5120];
    // An existing but empty file also ends up here, because there is no first line to read.
    if (!fp || !std::fgets(first, sizeof first, fp)) {
        status = BookmarkStatus::cannot_read;
    } else if (std::strncmp(first, kBookmarkMarker, 18) == 0) {
        ParseCurrentFormat(fp, groups);
    } else {
        ParseOlderFormat(StripNewline(first), fp, groups);
    }
    if (fp) {
        // A stream from popen must be closed with pclose, which also waits for the command; fclose
        // would not collect the child process.
        if (pipe)
            pclose(fp);
        else
            std::fclose(fp);
    }
    // A file holding just the marker line parses without error but yields no groups. It gets an
    // empty "default" group, as a failed read does, so that bookmarks can be added at once.
    if (groups.empty()) groups.push_back({"default", {}});
    return status;
}

BookmarkStatus WriteBookmarkFile(const char* filename, const BookmarkList& groups) {
    const char* name = SkipBlanks(filename);
    if (!name || !*name) return BookmarkStatus::bad_filename;
    // The whole text is built before a file or command is opened, so both branches write the same
    // bytes and can compare against a known size.
    std::string contents = FormatBookmarks(groups);
    if (*name == '|') {
        FILE* fp = popen((std::string(name + 1) + " w").c_str(), "w");
        if (!fp) return BookmarkStatus::cannot_write;
        // A command that exits early would otherwise end this program with SIGPIPE on the next
        // write; ignored, the signal turns into a failed fwrite or fflush. The change comes after
        // popen so that the command does not inherit it, and the old handling returns only after
        // pclose, which may still write buffered data.
        auto old = std::signal(SIGPIPE, SIG_IGN);
        // fwrite may only fill the stdio buffer, so the flush is needed to bring a write error to
        // light while it can still change the result.
        bool ok = std::fwrite(contents.data(), 1, contents.size(), fp) == contents.size() &&
                  std::fflush(fp) == 0;
        pclose(fp);
        std::signal(SIGPIPE, old);
        return ok ? BookmarkStatus::ok : BookmarkStatus::cannot_write;
    }
    // Write a new file beside the old one and put it in place only when it is complete,
    // so that a full disk or a crash never loses the bookmarks already saved.
    std::string target = ResolveLinks(name);
    struct stat st;
    mode_t mode = 0;
    // The file is about to be replaced by a new one, so its permission bits are taken over here;
    // otherwise each save would reset them.
    bool existed = stat(target.c_str(), &st) == 0;
    if (existed) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, hence the second call that puts it back. A new
        // file then gets the mode an ordinary open would give it: with mask 022, 0666 becomes
        // 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // The temporary file shares the target's directory because rename cannot move a file across
    // file systems. mkstemp replaces the six X characters in the string itself, so temp holds the
    // real name afterwards.
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return BookmarkStatus::cannot_write;
    // mkstemp creates the file readable by its owner only, so the mode must be set explicitly. The
    // data is forced to disk before the rename, so that the new name never refers to contents that
    // have not been stored.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
    // close can report a delayed write error, so it has to succeed before the old file is
    // replaced.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        // On failure the target is still the old file; only the partial new one is removed.
        unlink(temp.c_str());
        return BookmarkStatus::cannot_write;
    }
    return BookmarkStatus::ok;
}

// ------------------------------------------------------------------ the dialog
struct BookmarkState {
    // Owns the strings that group_names and mark_names point into. After groups or marks are
    // inserted or erased, those pointers may dangle until RefreshGroups or RefreshMarks rebuilds
    // them.
    BookmarkList groups;
    int current = -1;                // index of the current group, -1 when none
    std::vector<String> group_names; // what the two lists show, null-terminated
    std::vector<String> mark_names;
    std::string pending_url; // between "markadd" and the name dialog's OK
};

#define Offset(field) XtOffsetOf(BookmarkRec, bookmark.field)
// Makes each warning text a string resource, so an application can reword or translate it; the
// last argument is the default.
#define WARNING(name, field, text)                                                                 \
    {                                                                                              \
        DialogString(name), DialogString(XtCString), DialogString(XtRString), sizeof(String),      \
            Offset(field), DialogString(XtRString), DialogString(text)                             \
    }

// Xt stores string resources as plain pointers without copying the text. Initialize therefore
// duplicates the filename and the current group, the two strings that Destroy frees.
static XtResource resources[] = {
    {DialogString(XtNfilename), DialogString(XtCString), DialogString(XtRString), sizeof(String),
     Offset(filename), DialogString(XtRString), DialogString("")},
    {DialogString(XtNcallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(callback), DialogString(XtRCallback), nullptr},
    {DialogString(XtNdelayWrite), DialogString(XtCBoolean), DialogString(XtRBoolean),
     sizeof(Boolean), Offset(delay_write), DialogString(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
    {DialogString(XtNbookmarkMessage), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(message), DialogString(XtRString), DialogString("")},
    {DialogString(XtNbookmarkProc), DialogString(XtCBookmarkProc), DialogString(XtRFunction),
     sizeof(BookmarkProc), Offset(proc), DialogString(XtRImmediate), nullptr},
    {DialogString(XtNbookmarkProcData), DialogString(XtCBookmarkProcData), DialogString(XtRPointer),
     sizeof(XtPointer), Offset(proc_data), DialogString(XtRImmediate), nullptr},
    {DialogString(XtNpickDestroys), DialogString(XtCBoolean), DialogString(XtRBoolean),
     sizeof(Boolean), Offset(pick_destroys), DialogString(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
    {DialogString(XtNcurrentGroup), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(current_group), DialogString(XtRImmediate), nullptr},
    WARNING(XtNnullURL, null_url, "NULL or Empty URL...could not add bookmark."),
    WARNING(XtNnoBookmarkProc, no_bookmark_proc, "Application did not supply a bookmark function."),
    WARNING(XtNnoCurrentGroup, no_current_group, "There is no current bookmark group."),
    WARNING(XtNnoCurrentMark, no_current_mark, "There is no current bookmark."),
    WARNING(XtNcantReadBookmarkFile, cant_read, "Cannot read the bookmark file."),
    WARNING(XtNcantWriteBookmarkFile, cant_write, "Cannot write the bookmark file."),
    WARNING(XtNbadBookmarkFilename, bad_filename, "Bad bookmark filename."),
};
#undef WARNING
#undef Offset

static void MarkSelect(Widget w, XEvent* event, String* params, Cardinal* num_params);

static XtActionsRec actions[] = {
    {DialogString("MarkSelect"), MarkSelect},
};

static void ClassInitialize();
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Destroy(Widget w);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);

// The parts must stay in superclass order, ending with the dialog's own, whose translations
// ClassInitialize fills in before the first instance is created.
BookmarkClassRec bookmarkClassRec = {
    DialogCoreClass({
        .superclass = reinterpret_cast<WidgetClass>(&transientShellClassRec),
        .class_name = "Bookmark",
        .widget_size = sizeof(BookmarkRec),
        .class_initialize = ClassInitialize,
        .initialize = Initialize,
        .actions = actions,
        .num_actions = XtNumber(actions),
        .resources = resources,
        .num_resources = XtNumber(resources),
        .destroy = Destroy,
        .set_values = SetValues,
    }),
    InheritedCompositeClass(),
    {nullptr}, // shell_class: extension
    {nullptr}, // wm_shell_class: extension
    {nullptr}, // vendor_shell_class: extension
    {nullptr}, // transient_shell_class: extension
    {nullptr}, // bookmark_class: mark_translations
};

WidgetClass bookmarkWidgetClass = reinterpret_cast<WidgetClass>(&bookmarkClassRec);

static void ClassInitialize() {
    // Binds a double click in the bookmark list. Set must come first, because it highlights the
    // line under the pointer and MarkSelect works on the highlighted entry; Unset then removes the
    // highlight.
    bookmarkClassRec.bookmark_class.mark_translations =
        XtParseTranslationTable("<Btn1Up>(2): Set()  MarkSelect() Unset() \n");
}

namespace {

BookmarkWidget AsBookmark(XtPointer p) {
    return static_cast<BookmarkWidget>(p);
}

void Warn(BookmarkWidget bw, const char* text) {
    XtAppWarning(XtWidgetToApplicationContext(reinterpret_cast<Widget>(bw)), text ? text : "");
}

// True for a plain file name (not a command) that names no file yet.
bool NotYetCreated(const char* filename) {
    const char* name = filename;
    while (name && AsciiIsSpace(*name))
        name++;
    // A command has no file to look for, so a failing one is still reported to the user.
    if (!name || !*name || *name == '|') return false;
    struct stat st;
    // lstat looks at a link itself, so a link to a missing file counts as existing. Other errors,
    // such as a directory that may not be searched, do not count as a first use either.
    return lstat(name, &st) != 0 && errno == ENOENT;
}

void WarnStatus(BookmarkWidget bw, BookmarkStatus status) {
    switch (status) {
    case BookmarkStatus::cannot_read:
        Warn(bw, bw->bookmark.cant_read);
        break;
    case BookmarkStatus::cannot_write:
        Warn(bw, bw->bookmark.cant_write);
        break;
    case BookmarkStatus::bad_filename:
        Warn(bw, bw->bookmark.bad_filename);
        break;
    case BookmarkStatus::ok:
        break;
    }
}

// Called after each change to the groups or marks, and writes the complete file every time. With
// delayWrite set nothing is written here, and Destroy saves once at the end.
void Save(BookmarkWidget bw) {
    if (bw->bookmark.delay_write) return;
    WarnStatus(bw, WriteBookmarkFile(bw->bookmark.filename, bw->bookmark.state->groups));
}

// Shows names in an Athena list; an empty list shows one empty line.
void ShowNames(Widget list, std::vector<String>& names) {
    static char blank[] = "";
    if (names.empty()) names.push_back(blank);
    // The null only ends the array and is left out of the count: two names give three pointers and
    // a count of 2, and an empty list gives the blank line, the null and a count of 1. The list
    // widget keeps using this array without copying it, which is why the vectors live in the
    // dialog state.
    names.push_back(nullptr);
    XawListChange(list, const_cast<const char**>(names.data()), static_cast<int>(names.size() - 1),
                  0, True);
}

void RefreshGroups(BookmarkWidget bw) {
    BookmarkState& s = *bw->bookmark.state;
    s.group_names.clear();
    for (BookmarkGroup& g : s.groups)
        s.group_names.push_back(const_cast<String>(g.name.c_str()));
    ShowNames(bw->bookmark.group_list, s.group_names);
    // Changing the list clears its highlight, so the current group has to be highlighted again.
    if (s.current >= 0) XawListHighlight(bw->bookmark.group_list, s.current);
}

// Shows the marks of the current group and republishes that group's name as the currentGroup
// resource. Must run after each change of the current index or of the marks; without a valid group
// it shows an empty list and issues the warning.
void RefreshMarks(BookmarkWidget bw) {
    BookmarkState& s = *bw->bookmark.state;
    s.mark_names.clear();
    if (s.current >= 0 && s.current < static_cast<int>(s.groups.size()))
        for (BookmarkEntry& m : s.groups[s.current].marks)
            s.mark_names.push_back(const_cast<String>(m.name.c_str()));
    ShowNames(bw->bookmark.mark_list, s.mark_names);
    XtFree(bw->bookmark.current_group);
    bw->bookmark.current_group = nullptr;
    if (s.current >= 0 && s.current < static_cast<int>(s.groups.size()))
        bw->bookmark.current_group = XtNewString(s.groups[s.current].name.c_str());
    else
        Warn(bw, bw->bookmark.no_current_group);
}

// The highlighted bookmark's index, or -1.
int CurrentMark(BookmarkWidget bw) {
    BookmarkState& s = *bw->bookmark.state;
    // The list hands out a newly allocated answer.
    XawListReturnStruct* r = XawListShowCurrent(bw->bookmark.mark_list);
    int index = r ? r->list_index : XAW_LIST_NONE;
    XtFree(reinterpret_cast<char*>(r));
    if (index == XAW_LIST_NONE || s.current < 0) return -1;
    // An empty list still shows one blank line that can be highlighted: index 0 against a size of
    // 0 gives -1 here instead of an access past the end.
    if (index >= static_cast<int>(s.groups[s.current].marks.size())) return -1;
    return index;
}

// Returns as soon as the dialog is up; the answer arrives later through the callback, which must
// close the dialog itself. As a popup child of the bookmark shell, the dialog is destroyed along
// with it, so the pointer given as client data does not outlive its target.
Widget AskName(BookmarkWidget bw, const char* name, const char* default_text, XtCallbackProc ok) {
    Widget self = reinterpret_cast<Widget>(bw);
    int rx = 0, ry = 0;
    PointerPosition(self, &rx, &ry);
    Widget dialog = XtVaCreatePopupShell(name, strReqWidgetClass, self, XtNdefaultString,
                                         default_text ? default_text : "", XtNhiddenText, False,
                                         XtNx, rx - 2, XtNy, ry - 2, nullptr);
    XtAddCallback(dialog, XtNokCallback, ok, bw);
    XtRealizeWidget(dialog);
    // Centred on the main window and on the screen, where there is one.
    PlaceDialog(dialog);
    XtPopup(dialog, XtGrabNone);
    return dialog;
}

void GroupSelected(Widget, XtPointer client, XtPointer call) {
    BookmarkWidget bw = AsBookmark(client);
    auto* r = static_cast<XawListReturnStruct*>(call);
    BookmarkState& s = *bw->bookmark.state;
    int index = r ? r->list_index : -1;
    // With no groups, the blank line reports index 0, which is not below the size of 0 and so
    // becomes "none".
    if (index >= static_cast<int>(s.groups.size())) index = -1;
    s.current = index;
    RefreshMarks(bw);
}

void GroupNameEntered(Widget w, XtPointer client, XtPointer call) {
    BookmarkWidget bw = AsBookmark(client);
    BookmarkState& s = *bw->bookmark.state;
    const char* name = static_cast<const char*>(call);
    // New groups go to the front, so the new one is always index 0 and becomes the current group.
    // The insertion moves the existing groups, so both lists must be refreshed afterwards.
    s.groups.insert(s.groups.begin(), {name && *name ? name : kUnnamed, {}});
    s.current = 0;
    Save(bw);
    RefreshGroups(bw);
    RefreshMarks(bw);
    DialogClose(w);
}

void GroupAdd(Widget, XtPointer client, XtPointer) {
    AskName(AsBookmark(client), "srgroupadd", "", GroupNameEntered);
}

void GroupDel(Widget, XtPointer client, XtPointer) {
    BookmarkWidget bw = AsBookmark(client);
    BookmarkState& s = *bw->bookmark.state;
    if (s.current >= 0 && s.current < static_cast<int>(s.groups.size())) {
        s.groups.erase(s.groups.begin() + s.current);
        // Deleting a group selects the first remaining one, whichever was deleted: removing index
        // 2 of three leaves 0 current, and removing the last group leaves -1.
        s.current = s.groups.empty() ? -1 : 0;
        RefreshGroups(bw);
        Save(bw);
    }
    // Also runs when there was nothing to delete, because RefreshMarks is what issues the "no
    // current group" warning.
    RefreshMarks(bw);
}

void MarkNameEntered(Widget w, XtPointer client, XtPointer call) {
    BookmarkWidget bw = AsBookmark(client);
    BookmarkState& s = *bw->bookmark.state;
    const char* name = static_cast<const char*>(call);
    // The name dialog does not block the main one, so the group may have been deleted or changed
    // in the meantime. The bookmark goes into the group that is current now, and is dropped if
    // there is none.
    if (s.current >= 0 && s.current < static_cast<int>(s.groups.size())) {
        std::string label = name && *name ? name : s.pending_url;
        auto& marks = s.groups[s.current].marks;
        marks.insert(marks.begin(), {s.pending_url, label});
        Save(bw);
    }
    RefreshMarks(bw);
    DialogClose(w);
}

void MarkAdd(Widget, XtPointer client, XtPointer) {
    BookmarkWidget bw = AsBookmark(client);
    if (!bw->bookmark.proc) {
        Warn(bw, bw->bookmark.no_bookmark_proc);
        return;
    }
    char* title = nullptr;
    char* url = nullptr;
    // The application's function supplies both strings and passes on their ownership: they are
    // released with XtFree on each path below, so they must come from Xt's allocator.
    bw->bookmark.proc(bw->bookmark.proc_data, &title, &url);
    if (!url || !*url) {
        XtFree(title);
        XtFree(url);
        Warn(bw, bw->bookmark.null_url);
        return;
    }
    // A URL never holds blanks in the file: each separates the URL from the name.
    std::string clean;
    for (const char* p = url; *p; ++p)
        if (!AsciiIsSpace(*p)) clean += *p;
    bw->bookmark.state->pending_url = clean;
    std::string label = title ? title : "";
    // A line break in a page title would split the bookmark over two lines of the file, so each
    // one becomes a blank.
    for (char& c : label)
        if (c == '\n' || c == '\r') c = ' ';
    XtFree(title);
    XtFree(url);
    AskName(bw, "srmarkadd", label.c_str(), MarkNameEntered);
}

void MarkDel(Widget, XtPointer client, XtPointer) {
    BookmarkWidget bw = AsBookmark(client);
    BookmarkState& s = *bw->bookmark.state;
    int index = CurrentMark(bw);
    if (index < 0) {
        Warn(bw, bw->bookmark.no_current_mark);
        return;
    }
    auto& marks = s.groups[s.current].marks;
    marks.erase(marks.begin() + index);
    Save(bw);
    RefreshMarks(bw);
}

void DismissPressed(Widget, XtPointer client, XtPointer) {
    DialogClose(reinterpret_cast<Widget>(AsBookmark(client)));
}

} // namespace

static void MarkSelect(Widget w, XEvent*, String*, Cardinal*) {
    Widget dialog = DialogAncestor(w, bookmarkWidgetClass);
    if (!dialog) return;
    BookmarkWidget bw = reinterpret_cast<BookmarkWidget>(dialog);
    int index = CurrentMark(bw);
    if (index < 0) {
        Warn(bw, bw->bookmark.no_current_mark);
        return;
    }
    BookmarkState& s = *bw->bookmark.state;
    // The URL is copied and the flag read before the callbacks run, so a change they make to the
    // bookmarks or resources affects neither the string they are given nor the decision to close.
    std::string url = s.groups[s.current].marks[index].url;
    bool destroys = bw->bookmark.pick_destroys;
    XtCallCallbackList(dialog, bw->bookmark.callback, const_cast<char*>(url.c_str()));
    if (destroys) DialogClose(dialog);
}

static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    BookmarkWidget bw = reinterpret_cast<BookmarkWidget>(neww);
    bw->bookmark.state = new BookmarkState;
    bw->bookmark.filename = XtNewString(bw->bookmark.filename ? bw->bookmark.filename : "");
    if (bw->bookmark.current_group)
        bw->bookmark.current_group = XtNewString(bw->bookmark.current_group);
    // MarkSelect comes from the class action table, which Xt also searches for the
    // lists inside the dialog; registering that table again would hand Xt the
    // array it has already compiled in place.

    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, neww, nullptr, 0);
    if (bw->bookmark.message && *bw->bookmark.message)
        XtVaCreateManagedWidget("label", labelWidgetClass, paned, XtNlabel, bw->bookmark.message,
                                nullptr);
    Widget groupform = XtCreateManagedWidget("groupform", formWidgetClass, paned, nullptr, 0);
    Widget groupview = XtVaCreateManagedWidget("groupview", viewportWidgetClass, groupform,
                                               XtNallowVert, True, nullptr);
    bw->bookmark.group_list =
        XtVaCreateManagedWidget("grouplist", listWidgetClass, groupview, XtNdefaultColumns, 1,
                                XtNforceColumns, True, nullptr);
    XtAddCallback(bw->bookmark.group_list, XtNcallback, GroupSelected, bw);
    Widget groupbox = XtCreateManagedWidget("groupbox", boxWidgetClass, paned, nullptr, 0);
    Widget groupadd = XtCreateManagedWidget("groupadd", commandWidgetClass, groupbox, nullptr, 0);
    Widget groupdel = XtCreateManagedWidget("groupdel", commandWidgetClass, groupbox, nullptr, 0);
    XtAddCallback(groupadd, XtNcallback, GroupAdd, bw);
    XtAddCallback(groupdel, XtNcallback, GroupDel, bw);

    Widget markform = XtCreateManagedWidget("markform", formWidgetClass, paned, nullptr, 0);
    Widget markview = XtVaCreateManagedWidget("markview", viewportWidgetClass, markform,
                                              XtNallowVert, True, nullptr);
    bw->bookmark.mark_list =
        XtVaCreateManagedWidget("marklist", listWidgetClass, markview, XtNdefaultColumns, 1,
                                XtNforceColumns, True, nullptr);
    // The action table belongs to the dialog class, but the binding has to sit on the list, where
    // the clicks arrive.
    XtOverrideTranslations(bw->bookmark.mark_list,
                           bookmarkClassRec.bookmark_class.mark_translations);
    Widget markbox = XtCreateManagedWidget("markbox", boxWidgetClass, paned, nullptr, 0);
    Widget markadd = XtCreateManagedWidget("markadd", commandWidgetClass, markbox, nullptr, 0);
    Widget markdel = XtCreateManagedWidget("markdel", commandWidgetClass, markbox, nullptr, 0);
    Widget dismiss = XtCreateManagedWidget("dismiss", commandWidgetClass, markbox, nullptr, 0);
    XtAddCallback(markadd, XtNcallback, MarkAdd, bw);
    XtAddCallback(markdel, XtNcallback, MarkDel, bw);
    XtAddCallback(dismiss, XtNcallback, DismissPressed, bw);

    BookmarkState& s = *bw->bookmark.state;
    // Loading waits until both list widgets exist, since the refresh calls below need them.
    BookmarkStatus status = ReadBookmarkFile(bw->bookmark.filename, s.groups);
    if (status == BookmarkStatus::bad_filename) s.groups.clear();
    // A bookmark file that does not exist yet is the normal first use, not a fault:
    // the warning page would replace the page the user is about to bookmark.
    if (status != BookmarkStatus::cannot_read || !NotYetCreated(bw->bookmark.filename))
        WarnStatus(bw, status);
    s.current = s.groups.empty() ? -1 : 0;
    // The requested group is matched without regard to case and the first match wins; an unknown
    // name leaves the first group current. This must precede RefreshMarks, which frees the
    // requested name and stores the name of the group actually chosen.
    if (bw->bookmark.current_group)
        for (std::size_t i = 0; i < s.groups.size(); i++)
            if (EqualNoCase(s.groups[i].name, bw->bookmark.current_group)) {
                s.current = static_cast<int>(i);
                break;
            }
    RefreshGroups(bw);
    RefreshMarks(bw);
}

static void Destroy(Widget w) {
    BookmarkWidget bw = reinterpret_cast<BookmarkWidget>(w);
    // With delayWrite this is the only save, so it has to come before the state and the filename
    // are released.
    if (bw->bookmark.delay_write && bw->bookmark.state)
        WarnStatus(bw, WriteBookmarkFile(bw->bookmark.filename, bw->bookmark.state->groups));
    delete bw->bookmark.state;
    bw->bookmark.state = nullptr;
    XtFree(bw->bookmark.filename);
    XtFree(bw->bookmark.current_group);
    bw->bookmark.filename = nullptr;
    bw->bookmark.current_group = nullptr;
}

static Boolean SetValues(Widget current, Widget, Widget neww, ArgList, Cardinal*) {
    // Only the current group can be changed after creation; the copy stays owned.
    BookmarkWidget cw = reinterpret_cast<BookmarkWidget>(current);
    BookmarkWidget nw = reinterpret_cast<BookmarkWidget>(neww);
    // Comparing pointers is enough to see whether a new value was set. The caller keeps its own
    // string, so a copy is taken before the old one is freed, in case the new value points into
    // the old.
    if (nw->bookmark.current_group != cw->bookmark.current_group) {
        String fresh =
            nw->bookmark.current_group ? XtNewString(nw->bookmark.current_group) : nullptr;
        XtFree(cw->bookmark.current_group);
        nw->bookmark.current_group = fresh;
    }
    // Puts back the dialog's own copy, so a filename passed in later is ignored and Destroy never
    // frees a caller's string.
    nw->bookmark.filename = cw->bookmark.filename;
    return False;
}
