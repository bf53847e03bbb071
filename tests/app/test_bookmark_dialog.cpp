// Tests of the bookmark dialog with real widgets: its buttons, lists and name requests, when it
// writes the file, and the application's glue (warning pages, the remembered group).
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/ListP.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Bookmark.h"
#include "app/commands.h"
#include "app/driver.h"
#include "app/main.h"
#include "core/stringdb.h"
#include "app/widget.h"
#include "tests/app/main_window.h"
#include "tests/app/xt_fixture.h"

namespace {

const std::string kMarker = std::string(kBookmarkMarker) + "\n";
const std::string kNoCurrentGroup = "There is no current bookmark group.";
const std::string kNoCurrentMark = "There is no current bookmark.";

// Event times only ever grow, and separate clicks lie far apart, so that the
// toolkit sees a double click exactly where a test makes one.
Time NextClickTime() {
    static Time last = 100000;
    return last += 10000;
}

void Dispatch(XEvent& ev) {
    XtDispatchEvent(&ev);
}

// A press and release on a Command button (which acts only after an Enter).
void Press(Widget w) {
    ASSERT_TRUE(w);
    Time t = NextClickTime();
    XCrossingEvent enter{};
    enter.type = EnterNotify;
    enter.display = XtDisplay(w);
    enter.window = XtWindow(w);
    enter.time = t;
    enter.mode = NotifyNormal;
    enter.detail = NotifyAncestor;
    enter.same_screen = True;
    XEvent ev{};
    ev.xcrossing = enter;
    Dispatch(ev);
    XButtonEvent button{};
    button.type = ButtonPress;
    button.display = XtDisplay(w);
    button.window = XtWindow(w);
    button.root = DefaultRootWindow(XtDisplay(w));
    button.time = t + 1;
    button.x = w->core.width / 2;
    button.y = w->core.height / 2;
    button.button = Button1;
    button.same_screen = True;
    ev.xbutton = button;
    Dispatch(ev);
    button.type = ButtonRelease;
    button.state = Button1Mask;
    button.time = t + 2;
    ev.xbutton = button;
    Dispatch(ev);
}

// Button 1 pressed and released over a list's item (an index past the end is
// below the items), `clicks` times in quick succession.
void ClickItem(Widget list, int index, int clicks = 1) {
    ASSERT_TRUE(list);
    auto* lw = reinterpret_cast<ListWidget>(list);
    Time t = NextClickTime();
    XButtonEvent button{};
    button.display = XtDisplay(list);
    button.window = XtWindow(list);
    button.root = DefaultRootWindow(XtDisplay(list));
    button.x = lw->list.internal_width + 3;
    button.y = lw->list.internal_height + index * lw->list.row_height + lw->list.row_height / 2;
    button.button = Button1;
    button.same_screen = True;
    for (int i = 0; i < clicks; i++) {
        XEvent ev{};
        button.type = ButtonPress;
        button.state = 0;
        button.time = t++;
        ev.xbutton = button;
        Dispatch(ev);
        button.type = ButtonRelease;
        button.state = Button1Mask;
        button.time = t++;
        ev.xbutton = button;
        Dispatch(ev);
    }
}

// What a list shows. An Athena list cannot be empty: the dialog shows an empty
// one as a single blank line, which counts as nothing here.
std::vector<std::string> Shown(Widget list) {
    String* items = nullptr;
    int count = 0;
    XtVaGetValues(list, XtNlist, &items, XtNnumberStrings, &count, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.emplace_back(items && items[i] ? items[i] : "<null>");
    if (names == std::vector<std::string>{""}) names.clear();
    return names;
}

using Names = std::vector<std::string>;

int Highlighted(Widget list) {
    return reinterpret_cast<ListWidget>(list)->list.highlight;
}

std::string CurrentGroup(Widget dialog) {
    String group = nullptr;
    XtVaGetValues(dialog, XtNcurrentGroup, &group, nullptr);
    return group ? group : "<none>";
}

Widget GroupList(Widget d) {
    return XtNameToWidget(d, "paned.groupform.groupview.grouplist");
}
Widget MarkList(Widget d) {
    return XtNameToWidget(d, "paned.markform.markview.marklist");
}
Widget Button(Widget d, const char* name) {
    Widget w = XtNameToWidget(d, (std::string("paned.*.") + name).c_str());
    EXPECT_TRUE(w) << name;
    return w;
}

// The name request the dialog opened (a child of it), as the user finds it.
struct Request {
    std::string prompt;
    std::string text;
};

Request Look(Widget dialog, const char* name) {
    Widget req = XtNameToWidget(dialog, name);
    if (!req) return {"<no request>", ""};
    Widget label = XtNameToWidget(req, "paned.form.label");
    return {label ? Label(label) : "<no label>",
            TextOf(XtNameToWidget(req, "paned.form.field.text"))};
}

// Replaces the text of the open request and presses its OK.
void Answer(Widget dialog, const char* name, const char* text) {
    Widget req = XtNameToWidget(dialog, name);
    ASSERT_TRUE(req) << name << " is not open";
    XtVaSetValues(XtNameToWidget(req, "paned.form.field.text"), XtNstring, text, nullptr);
    Press(XtNameToWidget(req, "paned.box.ok"));
    EXPECT_EQ(XtNameToWidget(dialog, name), nullptr) << name << " stayed open after OK";
}

std::vector<std::string>* warnings_seen = nullptr;
void CollectWarning(String message) {
    if (warnings_seen) warnings_seen->emplace_back(message ? message : "");
}

// The page the "bookmarkProc" reports.
struct Page {
    const char* title;
    const char* url;
};
void ReportPage(XtPointer data, char** title, char** url) {
    auto* page = static_cast<Page*>(data);
    *title = page->title ? XtNewString(page->title) : nullptr;
    *url = page->url ? XtNewString(page->url) : nullptr;
}

struct Picks {
    std::vector<std::string> urls;
    int destroyed = 0;
};
void OnPick(Widget, XtPointer client, XtPointer call) {
    static_cast<Picks*>(client)->urls.emplace_back(call ? static_cast<const char*>(call)
                                                        : "<none>");
}
void OnDestroy(Widget, XtPointer client, XtPointer) {
    static_cast<Picks*>(client)->destroyed++;
}

// A bookmark file in a fresh directory, and dialogs made on the test display
// whose toolkit warnings are collected.
class BookmarkDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        char templ[] = "/tmp/tvbmdlgXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        file_ = dir_ + "/bookmarks";
        warnings_seen = &warnings_;
        XtAppSetWarningHandler(x_.app(), CollectWarning);
    }
    void TearDown() override {
        XtAppSetWarningHandler(x_.app(), nullptr);
        warnings_seen = nullptr;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    void WriteFile(const std::string& text) { std::ofstream(file_) << text; }
    std::string ReadFile() const {
        std::ifstream in(file_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A dialog on the bookmark file, popped up; extra resources as name/value pairs.
    Widget Make(std::vector<Arg> args = {}) {
        args.push_back(
            {const_cast<String>(XtNfilename), reinterpret_cast<XtArgVal>(file_.c_str())});
        args.push_back(
            {const_cast<String>(XtNbookmarkProc), reinterpret_cast<XtArgVal>(ReportPage)});
        args.push_back(
            {const_cast<String>(XtNbookmarkProcData), reinterpret_cast<XtArgVal>(&page_)});
        Widget d = XtCreatePopupShell("bookmark", bookmarkWidgetClass, x_.shell(), args.data(),
                                      static_cast<Cardinal>(args.size()));
        XtRealizeWidget(d);
        XtPopup(d, XtGrabNone);
        return d;
    }

    int Count(const std::string& warning) const {
        int n = 0;
        for (const std::string& w : warnings_)
            n += w == warning;
        return n;
    }

    XtApp x_;
    std::string dir_;
    std::string file_;
    std::vector<std::string> warnings_;
    Page page_{"Page title", "http://host/page.html"};
};

} // namespace

// "groupadd": the new group goes to the front of the list and of the file and becomes current,
// whichever group was current before.
TEST_F(BookmarkDialog, AddedGroupComesFirstAndBecomesCurrent) {
    WriteFile(kMarker + "group Work\nmark http://w/ W page\ngroup Home\nmark http://h/ H page\n");
    Widget d = Make();
    Widget groups = GroupList(d);
    EXPECT_EQ(Shown(groups), (Names{"Work", "Home"}));
    EXPECT_EQ(Highlighted(groups), 0);
    EXPECT_EQ(CurrentGroup(d), "Work");

    ClickItem(groups, 1);
    EXPECT_EQ(CurrentGroup(d), "Home");
    EXPECT_EQ(Shown(MarkList(d)), (Names{"H page"}));

    Press(Button(d, "groupadd"));
    Request asked = Look(d, "srgroupadd");
    EXPECT_EQ(asked.prompt, "Enter Group Name");
    EXPECT_EQ(asked.text, "");
    Answer(d, "srgroupadd", "Later reading");
    EXPECT_EQ(Shown(groups), (Names{"Later reading", "Work", "Home"}));
    EXPECT_EQ(Highlighted(groups), 0);
    EXPECT_EQ(CurrentGroup(d), "Later reading");
    EXPECT_EQ(Shown(MarkList(d)), Names{});
    EXPECT_EQ(ReadFile(), kMarker + "group Later reading\ngroup Work\nmark http://w/ W page\n"
                                    "group Home\nmark http://h/ H page\n");

    // A bookmark added now goes into the new group.
    Press(Button(d, "markadd"));
    Answer(d, "srmarkadd", "Here");
    EXPECT_EQ(Shown(MarkList(d)), (Names{"Here"}));
    EXPECT_EQ(ReadFile(), kMarker + "group Later reading\nmark http://host/page.html Here\n"
                                    "group Work\nmark http://w/ W page\n"
                                    "group Home\nmark http://h/ H page\n");
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
    XtDestroyWidget(d);
}

// Deleting the only group leaves nothing current: every step that needs a group or a
// bookmark warns, nothing is written into the file, and the dialog stays usable.
TEST_F(BookmarkDialog, DeletingTheLastGroupLeavesNoCurrentGroup) {
    WriteFile(kMarker + "group only\nmark http://a/ A\n");
    Picks picks;
    Widget d = Make();
    XtAddCallback(d, XtNcallback, OnPick, &picks);

    Press(Button(d, "groupdel"));
    EXPECT_EQ(Shown(GroupList(d)), Names{});
    EXPECT_EQ(Shown(MarkList(d)), Names{});
    EXPECT_EQ(CurrentGroup(d), "<none>");
    EXPECT_EQ(ReadFile(), kMarker);
    EXPECT_EQ(Count(kNoCurrentGroup), 1);

    Press(Button(d, "groupdel"));
    EXPECT_EQ(Count(kNoCurrentGroup), 2);

    // The name is still asked for, but OK adds nothing.
    Press(Button(d, "markadd"));
    EXPECT_EQ(Look(d, "srmarkadd").text, "Page title");
    Answer(d, "srmarkadd", "Nowhere");
    EXPECT_EQ(Count(kNoCurrentGroup), 3);
    EXPECT_EQ(Shown(MarkList(d)), Names{});
    EXPECT_EQ(ReadFile(), kMarker);

    Press(Button(d, "markdel"));
    EXPECT_EQ(Count(kNoCurrentMark), 1);
    ClickItem(MarkList(d), 0, 2); // the blank line of the empty list
    EXPECT_EQ(Count(kNoCurrentMark), 2);
    EXPECT_TRUE(picks.urls.empty());

    // A new group makes the dialog whole again.
    Press(Button(d, "groupadd"));
    Answer(d, "srgroupadd", "fresh");
    EXPECT_EQ(Shown(GroupList(d)), (Names{"fresh"}));
    EXPECT_EQ(CurrentGroup(d), "fresh");
    Press(Button(d, "markadd"));
    Answer(d, "srmarkadd", "Back again");
    EXPECT_EQ(ReadFile(), kMarker + "group fresh\nmark http://host/page.html Back again\n");
    EXPECT_EQ(Count(kNoCurrentGroup), 3);
    XtDestroyWidget(d);
}

// Names the file leaves empty are shown as "(unnamed)" for a group and as the URL for a
// bookmark; names left empty in the requests get the same, so what the dialog shows is
// what the next dialog reads back from the file.
TEST_F(BookmarkDialog, EmptyNamesGetAVisibleName) {
    WriteFile(kMarker + "group\nmark http://b/\nmark http://c/ \nmark http://d/ D\ngroup \n");
    Widget d = Make();
    EXPECT_EQ(Shown(GroupList(d)), (Names{"(unnamed)", "(unnamed)"}));
    EXPECT_EQ(Shown(MarkList(d)), (Names{"http://b/", "http://c/", "D"}));

    Press(Button(d, "markadd"));
    Answer(d, "srmarkadd", "");
    Press(Button(d, "groupadd"));
    Answer(d, "srgroupadd", "");
    const Names groups{"(unnamed)", "(unnamed)", "(unnamed)"};
    EXPECT_EQ(Shown(GroupList(d)), groups);
    ClickItem(GroupList(d), 1);
    const Names marks{"http://host/page.html", "http://b/", "http://c/", "D"};
    EXPECT_EQ(Shown(MarkList(d)), marks);
    XtDestroyWidget(d);

    Widget again = Make();
    EXPECT_EQ(Shown(GroupList(again)), groups);
    ClickItem(GroupList(again), 1);
    EXPECT_EQ(Shown(MarkList(again)), marks);
    XtDestroyWidget(again);
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// Without "delayWrite" every change rewrites the file at once; with it the file is
// written only when the dialog is destroyed, then with all the changes.
TEST_F(BookmarkDialog, DelayWriteWritesWhenTheDialogCloses) {
    const std::string before = kMarker + "group g\nmark http://one/ One\nmark http://two/ Two\n";
    const std::string after = kMarker + "group new\ngroup g\nmark http://two/ Two\n";
    for (bool delay : {false, true}) {
        SCOPED_TRACE(delay ? "delayWrite" : "no delayWrite");
        WriteFile(before);
        Picks picks;
        Widget d = Make({{const_cast<String>(XtNdelayWrite), static_cast<XtArgVal>(delay)}});
        XtAddCallback(d, XtNdestroyCallback, OnDestroy, &picks);
        ClickItem(MarkList(d), 0);
        Press(Button(d, "markdel"));
        EXPECT_EQ(Shown(MarkList(d)), (Names{"Two"}));
        Press(Button(d, "groupadd"));
        Answer(d, "srgroupadd", "new");
        EXPECT_EQ(ReadFile(), delay ? before : after);
        Press(Button(d, "dismiss"));
        EXPECT_EQ(picks.destroyed, 1);
        if (!picks.destroyed) XtDestroyWidget(d);
        EXPECT_EQ(ReadFile(), after);
    }
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// A double click on a bookmark reports its URL; with "pickDestroys" the dialog then closes.
// A single click only highlights.
TEST_F(BookmarkDialog, DoubleClickPicksAndPickDestroysCloses) {
    WriteFile(kMarker + "group g\nmark http://one/ One\nmark http://two/ Two\n");
    for (bool destroys : {false, true}) {
        SCOPED_TRACE(destroys ? "pickDestroys" : "no pickDestroys");
        Picks picks;
        Widget d = Make({{const_cast<String>(XtNpickDestroys), static_cast<XtArgVal>(destroys)}});
        XtAddCallback(d, XtNcallback, OnPick, &picks);
        XtAddCallback(d, XtNdestroyCallback, OnDestroy, &picks);
        Widget marks = MarkList(d);
        ClickItem(marks, 0);
        EXPECT_EQ(Highlighted(marks), 0);
        EXPECT_TRUE(picks.urls.empty());
        ClickItem(marks, 1, 2);
        EXPECT_EQ(picks.urls, (Names{"http://two/"}));
        EXPECT_EQ(picks.destroyed, destroys ? 1 : 0);
        if (picks.destroyed) continue;
        ClickItem(marks, 0, 2);
        EXPECT_EQ(picks.urls, (Names{"http://two/", "http://one/"}));
        EXPECT_EQ(picks.destroyed, 0);
        XtDestroyWidget(d);
    }
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

namespace {

// The browser's main window on the test display with the program's warning handler, and its
// bookmark file in the test directory.
class BookmarkApp : public BookmarkDialog {
  protected:
    void SetUp() override {
        BookmarkDialog::SetUp();
        ResetStringDB();
        AddLanguage(nullptr);
        root.bookmarkFile = const_cast<String>(file_.c_str());
        root.bookmarkGroup.reset();
        ShowMainWindow(x_);
        XtAppSetWarningHandler(x_.app(), WarningHandler);
        x_.Settle();
    }
    void TearDown() override {
        x_.Settle(); // shows any warning still waiting
        // The remaining dialogs go now, while the state they report to is still there.
        for (Widget d = Dialog(); d; d = Dialog())
            XtDestroyWidget(d);
        root.bookmarkFile = nullptr;
        root.bookmarkGroup.reset();
        ForgetMainWindow();
        BookmarkDialog::TearDown();
    }

    // The "bookmark" command's dialog, or nullptr when none is open.
    Widget Dialog() const { return XtNameToWidget(x_.shell(), "bookmark"); }

    Widget Open() {
        BookmarkAction(nullptr, nullptr, nullptr, nullptr);
        Widget d = Dialog();
        EXPECT_TRUE(d) << "the bookmark command opened no dialog";
        return d;
    }

    static void Show(const char* html, const char* url) {
        std::string page = html;
        DocPtr doc = BuildDocument(page, static_cast<int>(page.size()), "text/html", true);
        doc->url = ParseURL(url);
        HandleDoc(std::move(doc), false);
    }

    static std::string PageText() {
        const HistoryEntry* entry = root.history.get();
        return entry && entry->doc && entry->doc->data ? *entry->doc->data : "<none>";
    }

    static std::string WarningPage(const std::string& text) {
        return FormatMessage(GetFromStringDB("xwarning"), text.c_str());
    }
};

} // namespace

// The warnings of a dialog without groups reach the user as "X Warning" pages, and a
// bookmark asked for then is not added anywhere.
TEST_F(BookmarkApp, NoCurrentGroupIsShownAsAWarningPage) {
    WriteFile(kMarker + "group only\nmark http://a/ A\n");
    Show("<title>Marked page</title><p>text", "http://host/marked.html#part");
    Widget d = Open();
    ASSERT_TRUE(d);
    Press(Button(d, "groupdel"));
    x_.Settle();
    EXPECT_EQ(PageText(), WarningPage(kNoCurrentGroup));
    EXPECT_EQ(ReadFile(), kMarker);

    Show("<title>Marked page</title><p>text", "http://host/marked.html#part");
    Press(Button(d, "markadd"));
    EXPECT_EQ(Look(d, "srmarkadd").text, "Marked page");
    Answer(d, "srmarkadd", "Marked");
    x_.Settle();
    EXPECT_EQ(PageText(), WarningPage(kNoCurrentGroup));
    EXPECT_EQ(ReadFile(), kMarker);

    // With a group again, the bookmark is the page's URL with its fragment.
    Press(Button(d, "groupadd"));
    Answer(d, "srgroupadd", "g");
    Show("<title>Marked page</title><p>text", "http://host/marked.html#part");
    Press(Button(d, "markadd"));
    Answer(d, "srmarkadd", "Marked");
    x_.Settle();
    EXPECT_EQ(ReadFile(), kMarker + "group g\nmark http://host/marked.html#part Marked\n");
    EXPECT_EQ(PageText().find("X Warning"), std::string::npos) << PageText();
}

// Each dialog opens at the group that was current when the previous one was destroyed
// (compared ignoring case); a remembered group that is gone gives the first group.
TEST_F(BookmarkApp, ReopensAtTheGroupLastShown) {
    WriteFile(kMarker + "group A\nmark http://a/ a1\ngroup B\nmark http://b1/ b1\n"
                        "mark http://b2/ b2\ngroup C\n");
    Widget d = Open();
    ASSERT_TRUE(d);
    EXPECT_EQ(CurrentGroup(d), "A");
    ClickItem(GroupList(d), 1);
    Press(Button(d, "dismiss"));
    EXPECT_EQ(Dialog(), nullptr);
    ASSERT_TRUE(root.bookmarkGroup);
    EXPECT_EQ(*root.bookmarkGroup, "B");

    const struct {
        const char* remembered;
        int index;
        Names marks;
        const char* group; // remembered after this dialog
    } cases[] = {
        {"B", 1, {"b1", "b2"}, "B"},
        {"c", 2, {}, "C"},
        {"gone", 0, {"a1"}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        root.bookmarkGroup = std::string(c.remembered);
        d = Open();
        ASSERT_TRUE(d);
        EXPECT_EQ(Highlighted(GroupList(d)), c.index);
        EXPECT_EQ(Shown(MarkList(d)), c.marks);
        Press(Button(d, "dismiss"));
        ASSERT_TRUE(root.bookmarkGroup);
        EXPECT_EQ(*root.bookmarkGroup, c.group);
    }

    // Deleting the current group makes the first one current, and that is remembered.
    root.bookmarkGroup = std::string("B");
    d = Open();
    Press(Button(d, "groupdel"));
    Press(Button(d, "dismiss"));
    EXPECT_EQ(*root.bookmarkGroup, "A");
    d = Open();
    EXPECT_EQ(Shown(GroupList(d)), (Names{"A", "C"}));
    EXPECT_EQ(Highlighted(GroupList(d)), 0);
}
