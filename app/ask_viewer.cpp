// The confirmation dialog before an external viewer starts for a redirected or pushed document.
#include "app/ask_viewer.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Dialog.h>
#include <unistd.h>

#include "app/dialog_util.h"
#include "app/driver.h"
#include "app/main.h"
#include "core/util.h"
#include "retrieval/mime.h"

namespace {

// Asks whether a document already saved to a file may be passed to an external viewer.
// AskBeforeViewer puts up the question and returns without waiting; the answer arrives later
// through a button callback. Both buttons share one heap record, which Finish uses to start the
// viewer or remove the file, and then frees.
struct PendingViewer {
    std::string file;
    std::string type;
};

// Ends the question: pops the shell down, destroys it (and with it the other
// button, which shares the record) and frees the record.
void Finish(Widget button, PendingViewer* pending, bool start) {
    Widget dialog = DialogAncestor(button, dialogWidgetClass);
    if (!dialog || !pending) return;
    // The Dialog widget is a child of the popup shell, and it is the shell that must be closed.
    DialogClose(XtParent(dialog));
    Guarded("starting a viewer", [pending, start] {
        // Cancel short-circuits before DisplayExternal. A nonzero result counts as not started, so
        // the file is removed in both cases; after a successful start it is left for the viewer.
        bool started = start && DisplayExternal(pending->file.c_str(), pending->type.c_str(),
                                                root.path, &root.mailcapList) == 0;
        if (!started) unlink(pending->file.c_str());
    });
    delete pending;
}

void StartCallback(Widget w, XtPointer client, XtPointer) {
    Finish(w, static_cast<PendingViewer*>(client), true);
}
void CancelCallback(Widget w, XtPointer client, XtPointer) {
    Finish(w, static_cast<PendingViewer*>(client), false);
}

} // namespace

Widget AskBeforeViewer(const std::string& file, const std::string& type,
                       const std::string& address) {
    // Without a realized main window there is nothing to centre on, and no callback would ever
    // dispose of the file.
    if (!root.toplevel || !XtIsRealized(root.toplevel)) {
        unlink(file.c_str());
        return nullptr;
    }
    // An address of 200 bytes is shown whole; one of 250 is cut to its first 200 plus "...".
    std::string shown = address.size() > 200 ? address.substr(0, 200) + "..." : address;
    std::string question = "Start an external viewer for this " + type + " document?\n" + shown +
                           "\n(You did not open it yourself: it came through a redirect or "
                           "was pushed to the browser.)";
    // Centred on the main window.
    Dimension width = 0, height = 0;
    Position x = 0, y = 0;
    XtVaGetValues(root.toplevel, XtNwidth, &width, XtNheight, &height, nullptr);
    XtTranslateCoords(root.toplevel, 0, 0, &x, &y);
    Widget shell = XtVaCreatePopupShell("askViewer", transientShellWidgetClass, root.toplevel,
                                        XtNtitle, "Start a viewer?", nullptr);
    Widget dialog = XtVaCreateManagedWidget("dialog", dialogWidgetClass, shell, XtNlabel,
                                            question.c_str(), nullptr);
    // The record holds copies, since the caller's strings may be gone when a button is pressed.
    auto* pending = new PendingViewer{file, type};
    XawDialogAddButton(dialog, "start", StartCallback, pending);
    XawDialogAddButton(dialog, "cancel", CancelCallback, pending);
    if (Widget b = XtNameToWidget(dialog, "start")) XtVaSetValues(b, XtNlabel, "Start", nullptr);
    if (Widget b = XtNameToWidget(dialog, "cancel")) XtVaSetValues(b, XtNlabel, "Cancel", nullptr);
    // The shell takes its size from its children when realized, so this comes before the size is
    // read.
    XtRealizeWidget(shell);
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XtNwidth, &w, XtNheight, &h, nullptr);
    // The arithmetic is done in int: with x 100 and width 600, a 400 wide dialog lands at 200, and
    // an 800 wide one at 0.
    XtVaSetValues(shell, XtNx, static_cast<Position>(x + (width - w) / 2), XtNy,
                  static_cast<Position>(y + (height - h) / 2), nullptr);
    // The exclusive grab keeps user input from the program's other windows until the question is
    // answered.
    XtPopup(shell, XtGrabExclusive);
    return dialog;
}
