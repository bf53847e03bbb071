// The main window: builds the button rows, the title and URL lines, the anchor display and the
// view.
#include "app/widget.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Paned.h>
#include <X11/Xaw/Text.h>
#include <X11/Xaw/Toggle.h>

#include <X11/IntrinsicP.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/ascii.h"
#include "app/ScrollText.h"
#include "app/commands.h"
#include "app/driver.h"
#include "app/images.h"
#include "html/HTML.h"

// A row whose callback is null would name a command that is not built: AddButtons
// leaves such rows out rather than showing a button that does nothing. The
// Open, File, Search and Bookmark commands have their button forms here.
ButtonRow ButtonTable[] = {
    {"quit", nullptr, false, Quit},           {"open", nullptr, false, OpenButton},
    {"home", nullptr, false, Home},           {"back", nullptr, false, Back},
    {"source", nullptr, false, Source},       {"reload", nullptr, false, Reload},
    {"file", nullptr, false, FileButton},     {"help", nullptr, false, Help},
    {"cancel", nullptr, false, Cancel},       {"bookmark", nullptr, false, BookmarkButton},
    {"search", nullptr, false, SearchButton}, {"deferpix", nullptr, true, DeferPix},
    {"forward", nullptr, false, Forward},     {nullptr, nullptr, false, nullptr},
};

void AddButtons(Root& root, Widget box, const char* list) {
    if (!list) return;
    const std::string copy(list);
    const char* p = copy.c_str();
    char name[256];
    // Each name runs from the first non-blank to the next comma; trailing
    // blanks stay part of it, so such a name matches no button.
    while (std::sscanf(p, " %255[^,]", name) == 1) {
        for (ButtonRow* row = ButtonTable; row->name; row++) {
            if (!EqualNoCase(row->name, name)) continue;
            if (!row->callback) break; // command not built yet
            WidgetClass cls = row->toggle ? toggleWidgetClass : commandWidgetClass;
            Widget button = XtCreateManagedWidget(row->name, cls, box, nullptr, 0);
            row->widget = button;
            XtAddCallback(button, XtNcallback, row->callback, &root);
            if (EqualNoCase(name, "back")) {
                root.backButton = button;
                XtSetSensitive(button, False);
            } else if (EqualNoCase(name, "forward")) {
                root.forwardButton = button;
                XtSetSensitive(button, False);
            } else if (EqualNoCase(name, "home")) {
                root.homeButton = button;
                XtSetSensitive(button, False);
            } else if (EqualNoCase(name, "cancel")) {
                root.cancelButton = button;
            } else if (EqualNoCase(name, "deferpix")) {
                root.deferpixButton = button;
            }
            break;
        }
        p = std::strchr(p, ',');
        if (!p) break;
        p++;
    }
}

// A button row keeps the height its buttons need at its width: when the window is too narrow for
// one row the Box wraps them into more rows, and the pane grows to show them all.
static void FitButtonRow(Widget box, XtPointer, XEvent* event, Boolean*) {
    if (event->type != ConfigureNotify) return;
    Dimension width = 0, height = 0, hspace = 4, vspace = 4;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(box, XtNwidth, &width, XtNheight, &height, XtNhSpace, &hspace, XtNvSpace, &vspace,
                  XtNchildren, &children, XtNnumChildren, &count, nullptr);
    // The rows the Box lays its buttons out in at this width, as it fills them from the left.
    int tallest = 0;
    for (Cardinal i = 0; i < count; i++)
        if (XtIsManaged(children[i]))
            tallest =
                std::max(tallest, children[i]->core.height + 2 * children[i]->core.border_width);
    if (tallest == 0) return;
    int x = hspace, y = vspace;
    for (Cardinal i = 0; i < count; i++) {
        Widget child = children[i];
        if (!XtIsManaged(child)) continue;
        int w = child->core.width + 2 * child->core.border_width;
        if (x > hspace && x + w + hspace > width) {
            x = hspace;
            y += tallest + vspace;
        }
        if (child->core.x != x || child->core.y != y) XtMoveWidget(child, x, y);
        x += w + hspace;
    }
    int wanted = y + tallest + vspace;
    if (wanted == height) return;
    auto size = static_cast<Dimension>(wanted);
    XtVaSetValues(box, XtNmin, size, XtNmax, size, nullptr);
}

static Widget MakeButtonRow(Root& root, Widget paned, const char* name, const char* list) {
    Widget box = XtCreateManagedWidget(name, boxWidgetClass, paned, nullptr, 0);
    AddButtons(root, box, list);
    XtAddEventHandler(box, StructureNotifyMask, False, FitButtonRow, nullptr);
    return box;
}

// A Form holding a Label and a one-line field; returns the field's inner text.
static Widget MakeLine(Widget paned, const char* form, const char* label, const char* display) {
    Widget box = XtCreateManagedWidget(form, formWidgetClass, paned, nullptr, 0);
    XtCreateManagedWidget(label, labelWidgetClass, box, nullptr, 0);
    Widget field = XtCreateManagedWidget(display, scrollingTextWidgetClass, box, nullptr, 0);
    return XtNameToWidget(field, "text");
}

// The document view: the HTML widget with the application's hooks.
static Widget CreateDocumentView(Root& root, Widget paned) {
    Widget html = XtCreateManagedWidget("html", htmlWidgetClass, paned, nullptr, 0);
    XtAddCallback(html, XtNanchorCallback, Anchor, &root);
    // The link under the pointer shows in the status line (and in the anchor line if there).
    XtVaSetValues(html, XtNpointerMotionCallback, AnchorURLDisplay, nullptr);
    XtVaSetValues(html, XtNresolveImageFunction, ImageResolve, XtNpreviouslyVisitedTestFunction,
                  VisitTest, nullptr);
    XtAddCallback(html, XtNlinkCallback, LinkCB, nullptr);
    XtAddCallback(html, XtNsubmitFormCallback, SubmitForm, nullptr);
    return html;
}

void CreateWidgets(Root& root) {
    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, root.toplevel, nullptr, 0);
    if (root.button1Box && *root.button1Box) MakeButtonRow(root, paned, "box1", root.button1Box);
    if (root.button2Box && *root.button2Box) MakeButtonRow(root, paned, "box3", root.button2Box);
    root.titleWidget =
        root.showTitle ? MakeLine(paned, "box5", "titlelabel", "titledisplay") : nullptr;
    root.urlWidget = root.showURL ? MakeLine(paned, "box4", "urllabel", "urldisplay") : nullptr;
    root.anchorWidget = nullptr;
    if (root.anchorDisplay)
        root.anchorWidget =
            XtVaCreateManagedWidget("anchordisplay", labelWidgetClass, paned, XtNjustify,
                                    XtJustifyLeft, XtNlabel, " ", XtNskipAdjust, True, nullptr);
    root.html = CreateDocumentView(root, paned);
    // What the last command did (a failed search, a load that did not happen) is said here, so
    // that the page, its title and its URL stay as they are.
    Widget box =
        XtVaCreateManagedWidget("box6", formWidgetClass, paned, XtNskipAdjust, True, nullptr);
    // A read-only text, so that what it says can be selected and copied.
    root.statusWidget =
        XtVaCreateManagedWidget("statusdisplay", asciiTextWidgetClass, box, XtNleft, XtChainLeft,
                                XtNright, XtChainRight, XtNeditType, XawtextRead, XtNdisplayCaret,
                                False, XtNwrap, XawtextWrapNever, XtNwidth, 600, nullptr);
}
