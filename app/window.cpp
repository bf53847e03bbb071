// Behaviour of the program's windows as a whole: keyboard focus of the text fields, placement of
// dialogs, the question dialog, the status line and the input that arrives during a load.
#include "app/window.h"

#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Dialog.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/Text.h>
#include <X11/Xaw/Viewport.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "app/main.h"
#include "html/HTML.h"

namespace {

// ------------------------------------------------------------------ focus
XtEventDispatchProc default_press_dispatcher = nullptr;
Widget focused_field = nullptr;    // the main window's focused text field
Window dialog_focus_window = None; // a dialog window this program gave the display's keyboard

Widget ShellOf(Widget w) {
    while (w && !XtIsShell(w))
        w = XtParent(w);
    return w;
}

void FocusedFieldDestroyed(Widget w, XtPointer, XtPointer) {
    if (w == focused_field) focused_field = nullptr;
}

// When one of this program's dialogs holds the display's keyboard and the user clicks into
// another of its windows, the keyboard follows the pointer again, as it did before the dialog.
void FollowClick(Widget shell) {
    if (dialog_focus_window == None || !shell || !XtIsRealized(shell)) return;
    if (XtWindow(shell) == dialog_focus_window) return;
    Display* dpy = XtDisplay(shell);
    Window current = None;
    int revert = 0;
    XGetInputFocus(dpy, &current, &revert);
    if (current == dialog_focus_window)
        XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    dialog_focus_window = None;
}

void Pressed(Widget w) {
    Widget shell = ShellOf(w);
    FollowClick(shell);
    if (IsEditableText(w)) {
        FocusTextField(w);
        return;
    }
    // Anything else in the main window (the page, a button, a scroll bar, a label) takes the
    // keys away from the field, so that the page's keys work again.
    // (Only when a field has them: setting the focus again would reset the multi-click count of
    // the widget clicked.)
    if (shell == root.toplevel && focused_field) ReleaseTextFocus();
}

Boolean PressDispatcher(XEvent* event) {
    if (event->type == ButtonPress) {
        Widget w = XtWindowToWidget(event->xany.display, event->xbutton.window);
        // The wheel over a list (the dialogs' lists, a form's select list) scrolls it, three
        // rows a step: Xaw's lists have no binding of their own for it.
        unsigned int button = event->xbutton.button;
        bool wheel = button >= Button4 && button <= 7;
        if (w && (button == Button4 || button == Button5) && XtIsSubclass(w, listWidgetClass) &&
            ScrollViewportOf(w, button == Button4 ? -3 : 3))
            return True;
        // The wheel scrolls what is under the pointer; it moves no keyboard focus.
        if (w && !wheel) Pressed(w);
    }
    return default_press_dispatcher(event);
}

// Gives a dialog the display's keyboard once it is on the screen: it opens away from the
// pointer, and without this its keys would go to the window under the pointer.
void DialogMapped(Widget w, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    XtRemoveEventHandler(w, StructureNotifyMask, False, DialogMapped, nullptr);
    XSetInputFocus(XtDisplay(w), XtWindow(w), RevertToPointerRoot, CurrentTime);
    dialog_focus_window = XtWindow(w);
}

void DialogGone(Widget w, XtPointer, XtPointer) {
    if (XtIsRealized(w) && XtWindow(w) == dialog_focus_window) dialog_focus_window = None;
}

// A character typed into an editable field replaces the field's selected text, as in every
// other program's text fields (a dialog opens with its old text selected in full).
void TypingReplacesSelection(Widget w, XtPointer, String action, XEvent* event, String*,
                             Cardinal*) {
    if (!event || event->type != KeyPress || std::strcmp(action, "insert-char") != 0) return;
    if (!IsEditableText(w)) return;
    char buffer[8];
    KeySym sym = NoSymbol;
    if (XLookupString(&event->xkey, buffer, sizeof buffer, &sym, nullptr) <= 0) return;
    XawTextPosition left = 0, right = 0;
    XawTextGetSelectionPos(w, &left, &right);
    if (left >= right) return;
    XawTextBlock empty{0, 0, const_cast<char*>(""), FMT8BIT};
    if (XawTextReplace(w, left, right, &empty) != XawEditDone) return;
    XawTextUnsetSelection(w);
    XawTextSetInsertionPoint(w, left);
}

// ------------------------------------------------------------------ question dialog
struct Question {
    std::function<void()> yes;
};

void CloseQuestion(Widget dialog) {
    Widget shell = ShellOf(dialog);
    XtPopdown(shell);
    XtDestroyWidget(shell);
}

void YesPressed(Widget button, XtPointer client, XtPointer) {
    auto* q = static_cast<Question*>(client);
    std::function<void()> action = q->yes;
    CloseQuestion(XtParent(button));
    if (action) action();
}

void NoPressed(Widget button, XtPointer, XtPointer) {
    CloseQuestion(XtParent(button));
}

void QuestionGone(Widget, XtPointer client, XtPointer) {
    delete static_cast<Question*>(client);
}

// The key actions of the question dialog: w is the Dialog widget the keys are sent to.
void QuestionKey(Widget w, XEvent*, String* params, Cardinal* count) {
    bool yes = count && *count > 0 && params[0][0] == 'y';
    Widget button = XtNameToWidget(w, yes ? "yes" : "no");
    if (button) XtCallCallbacks(button, XtNcallback, nullptr);
}

XtActionsRec question_actions[] = {
    {const_cast<String>("question-answer"), QuestionKey},
};

// ------------------------------------------------------------------ busy times
int busy_depth = 0;

Bool IsInputEvent(Display*, XEvent* event, XPointer) {
    switch (event->type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        return True;
    default:
        return False;
    }
}

void SetCursor(Cursor cursor) {
    if (!root.toplevel || !XtIsRealized(root.toplevel) || !cursor) return;
    Display* dpy = XtDisplay(root.toplevel);
    XDefineCursor(dpy, XtWindow(root.toplevel), cursor);
    // The page's own window sets a cursor of its own over links; it shows the busy one too.
    if (root.html && XtIsRealized(root.html)) {
        Widget view = nullptr;
        XtVaGetValues(root.html, XtNview, &view, nullptr);
        if (view && XtIsRealized(view))
            XDefineCursor(dpy, XtWindow(view), cursor == root.busyCursor ? cursor : None);
    }
    XFlush(dpy);
}

} // namespace

// ------------------------------------------------------------------ focus
bool IsEditableText(Widget w) {
    if (!w || !XtIsSubclass(w, textWidgetClass) || !XtIsSensitive(w)) return false;
    XawTextEditType type = XawtextRead;
    XtVaGetValues(w, XtNeditType, &type, nullptr);
    return type != XawtextRead;
}

void InstallFocusHandling(Widget toplevel) {
    static Display* installed = nullptr;
    if (installed == XtDisplay(toplevel)) return;
    installed = XtDisplay(toplevel);
    XtAppAddActionHook(XtWidgetToApplicationContext(toplevel), TypingReplacesSelection, nullptr);
    XtEventDispatchProc previous = XtSetEventDispatcher(installed, ButtonPress, PressDispatcher);
    if (previous != PressDispatcher) default_press_dispatcher = previous;
}

void FocusTextField(Widget text) {
    if (!IsEditableText(text)) return;
    Widget shell = ShellOf(text);
    if (!shell) return;
    FollowClick(shell);
    XtSetKeyboardFocus(shell, text);
    if (shell == root.toplevel && text != focused_field) {
        if (focused_field)
            XtRemoveCallback(focused_field, XtNdestroyCallback, FocusedFieldDestroyed, nullptr);
        focused_field = text;
        XtAddCallback(text, XtNdestroyCallback, FocusedFieldDestroyed, nullptr);
    }
}

void ReleaseTextFocus() {
    if (!root.toplevel) return;
    if (focused_field) {
        XtRemoveCallback(focused_field, XtNdestroyCallback, FocusedFieldDestroyed, nullptr);
        focused_field = nullptr;
    }
    XtSetKeyboardFocus(root.toplevel, None);
}

Widget FocusedTextField() {
    return focused_field;
}

bool ScrollViewportOf(Widget w, int lines) {
    Widget child = w, viewport = w ? XtParent(w) : nullptr;
    while (viewport && !XtIsSubclass(viewport, viewportWidgetClass)) {
        child = viewport;
        viewport = XtParent(viewport);
    }
    if (!viewport || lines == 0) return false;
    int row = 16;
    if (XtIsSubclass(w, listWidgetClass)) {
        XFontStruct* font = nullptr;
        Dimension spacing = 0;
        XtVaGetValues(w, XtNfont, &font, XtNrowSpacing, &spacing, nullptr);
        if (font) row = font->max_bounds.ascent + font->max_bounds.descent + spacing;
    }
    int target = -child->core.y + lines * row;
    int limit =
        std::max(0, static_cast<int>(child->core.height) - static_cast<int>(viewport->core.height));
    target = std::clamp(target, 0, limit);
    XawViewportSetCoordinates(viewport, static_cast<Position>(-child->core.x),
                              static_cast<Position>(target));
    return true;
}

// ------------------------------------------------------------------ dialogs
void PlaceDialog(Widget shell) {
    if (!shell || !root.toplevel || !XtIsRealized(root.toplevel)) return;
    Dimension width = 0, height = 0, border = 0;
    XtVaGetValues(shell, XtNwidth, &width, XtNheight, &height, XtNborderWidth, &border, nullptr);
    Dimension main_width = 0, main_height = 0;
    XtVaGetValues(root.toplevel, XtNwidth, &main_width, XtNheight, &main_height, nullptr);
    Position main_x = 0, main_y = 0;
    XtTranslateCoords(root.toplevel, 0, 0, &main_x, &main_y);
    Screen* screen = XtScreen(root.toplevel);
    int outer_w = width + 2 * border, outer_h = height + 2 * border;
    int x = main_x + (static_cast<int>(main_width) - outer_w) / 2;
    int y = main_y + (static_cast<int>(main_height) - outer_h) / 2;
    x = std::max(0, std::min(x, WidthOfScreen(screen) - outer_w));
    y = std::max(0, std::min(y, HeightOfScreen(screen) - outer_h));
    XtVaSetValues(shell, XtNx, static_cast<Position>(x), XtNy, static_cast<Position>(y), nullptr);
    // The window manager is told the place was chosen, so it keeps it.
    if (XtIsSubclass(shell, wmShellWidgetClass)) {
        auto* wm = reinterpret_cast<WMShellWidget>(shell);
        wm->wm.size_hints.flags |= PPosition;
        wm->wm.size_hints.x = x;
        wm->wm.size_hints.y = y;
    }
    XtAddEventHandler(shell, StructureNotifyMask, False, DialogMapped, nullptr);
    XtAddCallback(shell, XtNdestroyCallback, DialogGone, nullptr);
}

void AskConfirm(const char* name, const char* question, std::function<void()> yes,
                const char* confirm_key) {
    static bool actions_added = false;
    if (!actions_added) {
        XtAppAddActions(root.appContext, question_actions, XtNumber(question_actions));
        actions_added = true;
    }
    Widget shell = XtVaCreatePopupShell(name, transientShellWidgetClass, root.toplevel, XtNtitle,
                                        question, nullptr);
    Widget dialog =
        XtVaCreateManagedWidget("question", dialogWidgetClass, shell, XtNlabel, question, nullptr);
    auto* q = new Question{std::move(yes)};
    XawDialogAddButton(dialog, "yes", YesPressed, q);
    XawDialogAddButton(dialog, "no", NoPressed, q);
    XtAddCallback(shell, XtNdestroyCallback, QuestionGone, q);
    std::string keys = "<Key>Return: question-answer(yes)\n"
                       "<Key>KP_Enter: question-answer(yes)\n"
                       "<Key>y: question-answer(yes)\n"
                       "<Key>Escape: question-answer(no)\n"
                       "<Key>n: question-answer(no)\n";
    if (confirm_key && *confirm_key)
        keys += std::string("<Key>") + confirm_key + ": question-answer(yes)\n";
    // Each table is parsed once and kept: the toolkit never frees parsed tables.
    // (The map lives to the end as they do, never destroyed.)
    static auto* tables = new std::map<std::string, XtTranslations>;
    XtTranslations& table = (*tables)[keys];
    if (!table) table = XtParseTranslationTable(keys.c_str());
    XtOverrideTranslations(dialog, table);
    XtRealizeWidget(shell);
    XtSetKeyboardFocus(shell, dialog);
    PlaceDialog(shell);
    XtPopup(shell, XtGrabNone);
}

// ------------------------------------------------------------------ status line
namespace {
std::string status_message;   // what the last command said
bool status_overlaid = false; // a passing text stands over it

void PutStatus(const char* text) {
    if (!root.statusWidget) return;
    // The line shows the start of a long text (a link of 300,000 characters): more is far wider
    // than any screen and does not fit one X request.
    constexpr std::size_t kShown = 2000;
    std::string clipped;
    if (std::strlen(text) > kShown) {
        clipped.assign(text, kShown);
        clipped += " ...";
        text = clipped.c_str();
    }
    XtVaSetValues(root.statusWidget, XtNstring, text, nullptr);
    XawTextSetInsertionPoint(root.statusWidget, 0);
    XFlush(XtDisplay(root.statusWidget));
}
} // namespace

void ShowStatus(const char* text) {
    status_message = text ? text : "";
    status_overlaid = false;
    PutStatus(status_message.c_str());
}

void ShowStatusOverlay(const char* text) {
    if (!text) {
        if (status_overlaid) PutStatus(status_message.c_str());
        status_overlaid = false;
        return;
    }
    status_overlaid = true;
    PutStatus(text);
}

void ClearStatus() {
    ShowStatus(nullptr);
}

const char* StatusText() {
    if (!root.statusWidget) return "";
    String text = nullptr;
    XtVaGetValues(root.statusWidget, XtNstring, &text, nullptr);
    return text ? text : "";
}

// ------------------------------------------------------------------ busy times
void BeginBusy() {
    if (busy_depth++ == 0) SetCursor(root.busyCursor);
}

void EndBusy() {
    if (busy_depth == 0) return;
    if (--busy_depth != 0) return;
    SetCursor(root.normalCursor);
    if (root.toplevel && XtIsRealized(root.toplevel)) DropQueuedInput(XtDisplay(root.toplevel));
}

int DropQueuedInput(Display* dpy) {
    // Everything the server has sent so far is in the queue after the round trip; events
    // that come later were made after the load and are kept.
    XSync(dpy, False);
    int dropped = 0;
    XEvent event;
    while (XCheckIfEvent(dpy, &event, IsInputEvent, nullptr))
        dropped++;
    return dropped;
}
