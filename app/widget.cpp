// The main window: builds the button rows, the title and URL lines, the anchor display and the view.
#include "app/widget.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Paned.h>
#include <X11/Xaw/Toggle.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "app/ScrollText.h"

// Rows whose callback is null name commands that are not built yet: AddButtons
// leaves them out rather than showing buttons that do nothing. When a command
// lands, put its function in its row (the names are those of the commands:
// OpenAction, Home, Back, Source, Reload, FileAction, Help, Cancel,
// BookmarkAction, SearchAction, DeferPix).
ButtonRow ButtonTable[] = {
    {"quit", nullptr, false, Quit},
    {"open", nullptr, false, nullptr},      // OpenAction, open dialog
    {"home", nullptr, false, nullptr},      // Home
    {"back", nullptr, false, nullptr},      // Back
    {"source", nullptr, false, nullptr},    // Source
    {"reload", nullptr, false, nullptr},    // Reload
    {"file", nullptr, false, nullptr},      // FileAction, output selection
    {"help", nullptr, false, nullptr},      // Help
    {"cancel", nullptr, false, nullptr},    // Cancel
    {"bookmark", nullptr, false, nullptr},  // BookmarkAction
    {"search", nullptr, false, nullptr},    // SearchAction
    {"deferpix", nullptr, true, nullptr},   // DeferPix, deferred images
    {nullptr, nullptr, false, nullptr},
};

void AddButtons(Root& root, Widget box, const char* list)
{
    if (!list) return;
    const std::string copy(list);
    const char* p = copy.c_str();
    char name[256];
    // Each name runs from the first non-blank to the next comma; trailing
    // blanks stay part of it, so such a name matches no button.
    while (std::sscanf(p, " %255[^,]", name) == 1) {
        for (ButtonRow* row = ButtonTable; row->name; row++) {
            if (strcasecmp(row->name, name) != 0) continue;
            if (!row->callback) break;  // command not built yet
            WidgetClass cls = row->toggle ? toggleWidgetClass : commandWidgetClass;
            Widget button = XtCreateManagedWidget(row->name, cls, box, nullptr, 0);
            row->widget = button;
            XtAddCallback(button, XtNcallback, row->callback, &root);
            if (strcasecmp(name, "back") == 0) {
                root.backButton = button;
                XtSetSensitive(button, False);
            } else if (strcasecmp(name, "home") == 0) {
                root.homeButton = button;
                XtSetSensitive(button, False);
            } else if (strcasecmp(name, "cancel") == 0) {
                root.cancelButton = button;
            } else if (strcasecmp(name, "deferpix") == 0) {
                root.deferpixButton = button;
            }
            break;
        }
        p = std::strchr(p, ',');
        if (!p) break;
        p++;
    }
}

// A Form holding a Label and a one-line field; returns the field's inner text.
static Widget MakeLine(Widget paned, const char* form, const char* label, const char* display)
{
    Widget box = XtCreateManagedWidget(form, formWidgetClass, paned, nullptr, 0);
    XtCreateManagedWidget(label, labelWidgetClass, box, nullptr, 0);
    Widget field = XtCreateManagedWidget(display, scrollingTextWidgetClass, box, nullptr, 0);
    return XtNameToWidget(field, "text");
}

// The document view.
// FIXME: a read-only text stands in for the HTML widget. Once html/HTML.h
// declares htmlWidgetClass (and html/HTML.cpp defines it), create it here
// instead, named "html", and install the application's hooks:
//   root.html = XtCreateManagedWidget("html", htmlWidgetClass, paned, nullptr, 0);
//   XtAddCallback(root.html, WbNanchorCallback, Anchor, &root);
//   if (root.anchorDisplay)
//       XtVaSetValues(root.html, WbNpointerMotionCallback, AnchorURLDisplay, nullptr);
//   XtVaSetValues(root.html, WbNresolveImageFunction, ImageResolve,
//                 WbNpreviouslyVisitedTestFunction, VisitTest, nullptr);
//   XtAddCallback(root.html, WbNlinkCallback, LinkCB, nullptr);
//   XtAddCallback(root.html, WbNsubmitFormCallback, SubmitForm, nullptr);
// and drop ShowDocumentText below.
static Widget CreateDocumentView(Widget paned)
{
    return XtVaCreateManagedWidget("html", asciiTextWidgetClass, paned, XtNeditType, XawtextRead,
                                   XtNscrollVertical, XawtextScrollAlways, XtNwrap,
                                   XawtextWrapWord, XtNdisplayCaret, False, nullptr);
}

void CreateWidgets(Root& root)
{
    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, root.toplevel, nullptr, 0);
    if (root.button1Box && *root.button1Box) {
        Widget box = XtCreateManagedWidget("box1", boxWidgetClass, paned, nullptr, 0);
        AddButtons(root, box, root.button1Box);
    }
    if (root.button2Box && *root.button2Box) {
        Widget box = XtCreateManagedWidget("box3", boxWidgetClass, paned, nullptr, 0);
        AddButtons(root, box, root.button2Box);
    }
    root.titleWidget =
        root.showTitle ? MakeLine(paned, "box5", "titlelabel", "titledisplay") : nullptr;
    root.urlWidget = root.showURL ? MakeLine(paned, "box4", "urllabel", "urldisplay") : nullptr;
    root.anchorWidget = nullptr;
    if (root.anchorDisplay)
        root.anchorWidget = XtVaCreateManagedWidget("anchordisplay", labelWidgetClass, paned,
                                                    XtNjustify, XtJustifyLeft, XtNlabel, " ",
                                                    XtNskipAdjust, True, nullptr);
    root.html = CreateDocumentView(paned);
}

void ShowDocumentText(Root& root, const Document& doc)
{
    const bool converted =
        doc.pdata && doc.pcontent_type && strcasecmp(doc.pcontent_type->c_str(), "text/html") == 0;
    const std::optional<std::string>& text = converted ? doc.pdata : doc.data;
    if (root.html) XtVaSetValues(root.html, XtNstring, text ? text->c_str() : "", nullptr);
    if (root.urlWidget) {
        std::string url = doc.url ? MakeURL(*doc.url, true) : std::string();
        XtVaSetValues(root.urlWidget, XtNstring, url.c_str(), nullptr);
    }
}
