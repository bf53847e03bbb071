// Browsing from the keyboard and the wheel: the page's bindings, Forward, the URL field from the
// keyboard, search again, bookmarking the page at once, the middle button, the wheel in lists and
// the window's titles.
#include "app/browse.h"

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/Xaw/Text.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/Bookmark.h"
#include "app/commands.h"
#include "app/driver.h"
#include "app/images.h"
#include "app/main.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "app/window.h"
#include "html/HTML.h"
#include "html/zoom.h"

namespace {

bool browse_actions_registered = false;
Time link_followed_at = 0; // button-2 release that followed a link
std::string hovered_link;  // the link under the pointer, or ""

// The modern bindings of the page's view. Lines with modifiers come before the same key without
// any: a line without modifiers takes the key with any modifiers.
const char kBrowseBindings[] = "Shift<Btn4Down>: scroll-view(left, 3)\n"
                               "Shift<Btn5Down>: scroll-view(right, 3)\n"
                               "Ctrl<Btn4Down>: zoom(in)\n"
                               "Ctrl<Btn5Down>: zoom(out)\n"
                               "<Btn4Down>: scroll-view(up, 3)\n"
                               "<Btn5Down>: scroll-view(down, 3)\n"
                               "<Btn2Up>: extend-end(PRIMARY, CUT_BUFFER0) open-primary()\n"
                               "Ctrl<Key>l: focus-url()\n"
                               "<Key>F6: focus-url()\n"
                               "Alt<Key>Left: back()\n"
                               "Alt<Key>Right: forward()\n"
                               "Ctrl<Key>f: search()\n"
                               ":<Key>slash: search()\n"
                               "<Key>F3: search-again()\n"
                               "Ctrl<Key>g: search-again()\n"
                               "Ctrl<Key>r: reload()\n"
                               "<Key>F5: reload()\n"
                               "Ctrl<Key>plus: zoom(in)\n"
                               "Ctrl<Key>equal: zoom(in)\n"
                               "Ctrl<Key>KP_Add: zoom(in)\n"
                               "Ctrl<Key>minus: zoom(out)\n"
                               "Ctrl<Key>KP_Subtract: zoom(out)\n"
                               "Ctrl<Key>0x30: zoom(reset)\n"
                               "Ctrl<Key>KP_0: zoom(reset)\n"
                               "Ctrl<Key>d: bookmark-page()\n"
                               "Shift<Key>space: scroll-view(up, page)\n"
                               "<Key>space: scroll-view(down, page)\n"
                               "<Key>Prior: scroll-view(up, page)\n"
                               "<Key>Next: scroll-view(down, page)\n"
                               "<Key>Home: scroll-view(top)\n"
                               "<Key>End: scroll-view(bottom)\n"
                               "<Key>Up: scroll-view(up)\n"
                               "<Key>Down: scroll-view(down)\n"
                               "<Key>Left: scroll-view(left)\n"
                               "<Key>Right: scroll-view(right)\n"
                               "Shift<Key>Tab: focus-previous()\n"
                               ":<Key>ISO_Left_Tab: focus-previous()\n"
                               "<Key>Tab: focus-next()\n"
                               "<Key>Return: follow-focus()\n"
                               "<Key>KP_Enter: follow-focus()\n"
                               "<Key>Escape: stop()\n";

// ------------------------------------------------------------------ the URL field
void FocusURL(Widget, XEvent*, String*, Cardinal*) {
    Guarded("going to the URL field", [] {
        Widget field = root.urlWidget;
        if (!field || !IsEditableText(field)) return;
        FocusTextField(field);
        XawTextPosition end = XawTextLastPosition(field);
        XawTextSetInsertionPoint(field, end);
        XawTextSetSelection(field, 0, end);
    });
}

// ------------------------------------------------------------------ search again
void SearchAgain(Widget w, XEvent* event, String* params, Cardinal* count) {
    Guarded("searching again", [&] {
        if (!root.lastSearch) {
            SearchAction(w, event, params, count);
            return;
        }
        std::string text = *root.lastSearch;
        SearchCallback(nullptr, nullptr, text.data());
    });
}

// ------------------------------------------------------------------ stop
// A running load sees Escape through its Cancel check (the status display); between loads the
// key does nothing.
void Stop(Widget, XEvent*, String*, Cardinal*) {}

// ------------------------------------------------------------------ bookmark the page
void BookmarkPage(Widget, XEvent*, String*, Cardinal*) {
    Guarded("bookmarking the page", [] {
        if (!root.history || !root.history->url) return;
        std::optional<std::string> file = FixFilename(root.bookmarkFile ? root.bookmarkFile : "");
        if (!file || file->empty()) {
            AddMessage("invalidfilename");
            return;
        }
        BookmarkList groups;
        BookmarkStatus read = ReadBookmarkFile(file->c_str(), groups);
        (void)read; // a missing file gives one empty group
        if (groups.empty()) groups.push_back({"default", {}});
        BookmarkGroup* group = &groups.front();
        if (root.bookmarkGroup)
            for (BookmarkGroup& g : groups)
                if (g.name == *root.bookmarkGroup) group = &g;
        std::string url = MakeURL(*root.history->url, true);
        std::string title = GetTitle(root.html);
        if (title.empty()) title = url;
        group->marks.push_back({url, title});
        if (WriteBookmarkFile(file->c_str(), groups) != BookmarkStatus::ok) {
            ShowStatus(("The bookmark file " + *file + " could not be written").c_str());
            return;
        }
        ShowStatus(("Bookmarked: " + title).c_str());
    });
}

// ------------------------------------------------------------------ the middle button
// client is null for the first request (UTF-8 text), else the second (Latin-1 text).
void PrimaryArrived(Widget w, XtPointer client, Atom*, Atom* type, XtPointer value,
                    unsigned long* length, int* format) {
    Guarded("opening the selected URL", [&] {
        bool have =
            value && *type != None && *type != XT_CONVERT_FAIL && *format == 8 && *length > 0;
        if (!have) {
            XtFree(static_cast<char*>(value));
            // Owners that give no UTF-8 text may still give Latin-1 text.
            if (!client)
                XtGetSelectionValue(w, XA_PRIMARY, XA_STRING, PrimaryArrived,
                                    reinterpret_cast<XtPointer>(1),
                                    XtLastTimestampProcessed(XtDisplay(w)));
            return;
        }
        std::string text(static_cast<const char*>(value), std::min<unsigned long>(*length, 16384));
        XtFree(static_cast<char*>(value));
        // The first line, without the blanks around it.
        text = text.substr(0, text.find_first_of("\r\n"));
        std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos) return;
        std::size_t last = text.find_last_not_of(" \t");
        text = text.substr(first, last - first + 1);
        OpenDocument(text.c_str());
    });
}

void OpenPrimary(Widget w, XEvent* event, String*, Cardinal*) {
    if (!event || event->type != ButtonRelease) return;
    Time when = event->xbutton.time;
    // The press followed a link (or the pointer is on one): the anchor callback had it.
    if (when == link_followed_at || !hovered_link.empty()) return;
    Atom utf8 = XInternAtom(XtDisplay(w), "UTF8_STRING", False);
    XtGetSelectionValue(w, XA_PRIMARY, utf8, PrimaryArrived, nullptr, when);
}

// ------------------------------------------------------------------ the wheel in lists
// wheel-scroll(up|down[, lines]) on a widget inside a Viewport (a list, a form) moves the
// viewport by lines of the widget's font (three by default).
void WheelScroll(Widget w, XEvent*, String* params, Cardinal* count) {
    Guarded("scrolling a list", [&] {
        if (!count || *count < 1) return;
        int sign = std::strcmp(params[0], "up") == 0 ? -1 : 1;
        int lines = *count > 1 ? std::atoi(params[1]) : 3;
        if (lines < 1 || lines > 100) lines = 3;
        ScrollViewportOf(w, sign * lines);
    });
}

// zoom(in), zoom(out), zoom(reset): the text one step larger, smaller, or as its fonts are set;
// the page is laid out again with the line at the top of the view kept there.
void Zoom(Widget, XEvent*, String* params, Cardinal* count) {
    Guarded("zooming", [&] {
        if (!count || *count != 1 || !root.html) return;
        std::string how = params[0];
        int direction = how == "in" ? 1 : how == "out" ? -1 : 0;
        if (direction == 0 && how != "reset") return;
        int next = NextZoom(root.zoom, direction);
        if (next == root.zoom) return;
        root.zoom = next;
        BeginBusy();
        HTMLSetZoom(root.html, root.zoom, root.zoomPictures);
        EndBusy();
        ShowStatus(("Zoom " + std::to_string(root.zoom) + " %").c_str());
    });
}

XtActionsRec browse_actions[] = {
    {const_cast<String>("forward"), ForwardAction},
    {const_cast<String>("focus-url"), FocusURL},
    {const_cast<String>("search-again"), SearchAgain},
    {const_cast<String>("stop"), Stop},
    {const_cast<String>("bookmark-page"), BookmarkPage},
    {const_cast<String>("open-primary"), OpenPrimary},
    {const_cast<String>("wheel-scroll"), WheelScroll},
    {const_cast<String>("zoom"), Zoom},
};

} // namespace

std::string DefaultBrowseTranslations() {
    std::string table = kBrowseBindings;
    if (ActionRegistered("new-window")) table = "Ctrl<Key>n: new-window()\n" + table;
    if (ActionRegistered("close-window")) table = "Ctrl<Key>w: close-window()\n" + table;
    return table;
}

void RegisterBrowseActions(XtAppContext app) {
    XtAppAddActions(app, browse_actions, XtNumber(browse_actions));
    browse_actions_registered = true;
    // Return on a form's text field with the page's focus gives it the keys as a click does.
    HTMLSetFieldFocusFunction(FocusTextField);
}

void InstallBrowseTranslations(Widget html) {
    // Without the actions the table would only raise warnings.
    if (!html || !browse_actions_registered) return;
    Widget view = nullptr;
    XtVaGetValues(html, XtNview, &view, nullptr);
    if (!view) return;
    // Installed over the key translations each time they are: a binding of a key with
    // modifiers (Ctrl+F) comes before the same key without (f), which takes any modifiers.
    // Parsed once: the toolkit never frees a parsed table.
    static XtTranslations table = [] {
        std::string text = root.browseTrans ? root.browseTrans : DefaultBrowseTranslations();
        return XtParseTranslationTable(text.c_str());
    }();
    if (table) XtOverrideTranslations(view, table);
}

namespace {

bool IsUTF8(const std::string& s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0 || (more == 1 && c < 0xC2) || (more > 0 && i + more >= n)) return false;
        for (int k = 1; k <= more; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::string Latin1ToUTF8(const std::string& s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string WindowTitleText(const std::string& title, const std::string& url) {
    std::string name = title.empty() ? url : title;
    if (!IsUTF8(name)) name = Latin1ToUTF8(name);
    return name.empty() ? std::string("Talvira") : name + " - Talvira";
}

void ShowWindowTitle(const std::string& title, const std::string& url) {
    Widget shell = root.toplevel;
    if (!shell || !XtIsRealized(shell)) return;
    // A title the user gave (-title, -name or a resource) stays.
    static int ours = -1;
    if (ours < 0) {
        String given = nullptr;
        XtVaGetValues(shell, XtNtitle, &given, nullptr);
        ours = !given || std::strcmp(given, XtName(shell)) == 0;
    }
    if (!ours) return;
    std::string text = WindowTitleText(title, url);
    if (text.size() > 1000) {
        // Cut at the start of a character.
        std::size_t cut = 1000;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            cut--;
        text.resize(cut);
    }
    Display* dpy = XtDisplay(shell);
    Window win = XtWindow(shell);
    char* list[] = {text.data()};
    XTextProperty prop{};
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &prop) >= Success) {
        XSetWMName(dpy, win, &prop);
        XSetWMIconName(dpy, win, &prop);
        XFree(prop.value);
    }
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        XChangeProperty(dpy, win, XInternAtom(dpy, name, False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
}

void StartZoom() {
    root.zoom = ClampZoom(root.zoom);
    if (root.html && root.zoom != 100) HTMLSetZoom(root.html, root.zoom, root.zoomPictures);
}

void NoteLinkFollowed(Time when) {
    link_followed_at = when;
}

void ShowHoveredLink(const char* href) {
    hovered_link = href ? href : "";
    if (hovered_link.empty()) {
        ShowStatusOverlay(nullptr);
        return;
    }
    std::string shown = hovered_link;
    // The start of a very long target is shown as it stands.
    if (hovered_link.size() <= 4096)
        if (URLPtr url = ParseURL(hovered_link))
            if (URLPtr resolved = ResolveOnPage(*url)) shown = MakeURL(*resolved, true);
    ShowStatusOverlay(shown.c_str());
}
