// The authentication dialog: asks for a user name and a password that is never shown.
#include "app/AuthReqP.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiSink.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Paned.h>

#include "app/ScrollText.h"
#include "app/dialog_util.h"
#include "app/dialog_class.h"

// Builds a transient shell with two labelled one-line fields above a row of three buttons, and
// hands what was typed to the OK callbacks. Initialize creates the children and keeps the two
// inner text widgets, which the buttons and the Return actions later read, clear or focus. Return
// in the user name field moves the focus to the password; Return there and the OK button both end
// in Submit, which runs the callbacks before it closes the dialog. ClassInitialize must have
// parsed the Return bindings before Initialize applies them.
#define Offset(field) XtOffsetOf(AuthReqRec, authreq.field)

static XtResource resources[] = {
    {DialogString(XtNdefaultUsername), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(default_username), DialogString(XtRString), DialogString("")},
    {DialogString(XtNokCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(ok_callback), DialogString(XtRCallback), nullptr},
    {DialogString(XtNdismissCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(dismiss_callback), DialogString(XtRCallback), nullptr},
};
#undef Offset

static void AUsernameReturn(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void APasswordReturn(Widget w, XEvent* event, String* params, Cardinal* num_params);

static XtActionsRec actions[] = {
    {DialogString("AUsernameReturn"), AUsernameReturn},
    {DialogString("APasswordReturn"), APasswordReturn},
};

static void ClassInitialize();
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);

// The parts must follow the superclass chain in the order of the record type, since Xt reads each
// superclass part at its fixed offset. The two null translations at the end are filled in by
// ClassInitialize.
AuthReqClassRec authReqClassRec = {
    DialogCoreClass({
        .superclass = reinterpret_cast<WidgetClass>(&transientShellClassRec),
        .class_name = "AuthReq",
        .widget_size = sizeof(AuthReqRec),
        .class_initialize = ClassInitialize,
        .initialize = Initialize,
        .realize = Realize,
        .actions = actions,
        .num_actions = XtNumber(actions),
        .resources = resources,
        .num_resources = XtNumber(resources),
        .set_values = SetValues,
    }),
    InheritedCompositeClass(),
    {nullptr},          // shell_class: extension
    {nullptr},          // wm_shell_class: extension
    {nullptr},          // vendor_shell_class: extension
    {nullptr},          // transient_shell_class: extension
    {nullptr, nullptr}, // authreq_class: username_translations, password_translations
};

WidgetClass authReqWidgetClass = reinterpret_cast<WidgetClass>(&authReqClassRec);

static void ClassInitialize() {
    authReqClassRec.authreq_class.username_translations =
        XtParseTranslationTable("<Key>Return: AUsernameReturn() \n ");
    authReqClassRec.authreq_class.password_translations =
        XtParseTranslationTable("<Key>Return: APasswordReturn() \n ");
}

// Hands both texts to the OK callbacks, then closes the dialog.
static void Submit(AuthReqWidget ar) {
    auto w = reinterpret_cast<Widget>(ar);
    // The order is part of the interface: index 0 is the user name, index 1 the password. The
    // array lives in this stack frame, so a callback must not keep a pointer to it after
    // returning.
    String pair[2] = {DialogTextString(ar->authreq.username),
                      DialogTextString(ar->authreq.password)};
    XtCallCallbackList(w, ar->authreq.ok_callback, pair);
    // The callback may have destroyed the dialog already; a second destroy is harmless.
    if (!w->core.being_destroyed) DialogClose(w);
}

// The widget passed in is the button, so the dialog has to come from the client data registered in
// Initialize.
static void OkPressed(Widget, XtPointer client, XtPointer) {
    Submit(static_cast<AuthReqWidget>(client));
}

static void ClearPressed(Widget, XtPointer client, XtPointer) {
    auto ar = static_cast<AuthReqWidget>(client);
    DialogSetText(ar->authreq.username, "");
    DialogSetText(ar->authreq.password, "");
    // Clicking the button leaves the user with two empty fields, so typing starts again at the
    // user name.
    XtSetKeyboardFocus(reinterpret_cast<Widget>(ar), ar->authreq.username);
}

static void DismissPressed(Widget, XtPointer client, XtPointer) {
    auto ar = static_cast<AuthReqWidget>(client);
    auto w = reinterpret_cast<Widget>(ar);
    // Once a dismiss callback is registered, closing the dialog is left to it; the dialog closes
    // itself only when the list is empty.
    if (ar->authreq.dismiss_callback)
        XtCallCallbackList(w, ar->authreq.dismiss_callback, nullptr);
    else
        DialogClose(w);
}

// The action runs on the inner text widget, several levels below the shell, so the dialog is
// looked up through the ancestors. Nothing happens when none is found.
static void AUsernameReturn(Widget w, XEvent*, String*, Cardinal*) {
    if (Widget dialog = DialogAncestor(w, authReqWidgetClass))
        XtSetKeyboardFocus(dialog, reinterpret_cast<AuthReqWidget>(dialog)->authreq.password);
}

static void APasswordReturn(Widget w, XEvent*, String*, Cardinal*) {
    if (Widget dialog = DialogAncestor(w, authReqWidgetClass))
        Submit(reinterpret_cast<AuthReqWidget>(dialog));
}

// A Form holding a Label and, right of it, a one-line field; returns the field's text.
static Widget MakeRow(Widget paned, const char* form_name, const char* label_name,
                      const char* field_name) {
    Widget form = XtCreateManagedWidget(form_name, formWidgetClass, paned, nullptr, 0);
    Widget label = XtCreateManagedWidget(label_name, labelWidgetClass, form, nullptr, 0);
    // The field is placed relative to the label, which must therefore exist already and be a child
    // of the same Form.
    Widget field = XtVaCreateManagedWidget(field_name, scrollingTextWidgetClass, form, XtNfromHoriz,
                                           label, nullptr);
    return ScrollingTextGetText(field);
}

static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    auto ar = reinterpret_cast<AuthReqWidget>(neww);
    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, neww, nullptr, 0);
    Widget user = MakeRow(paned, "uform", "ulabel", "username");
    Widget pass = MakeRow(paned, "pform", "plabel", "password");
    ar->authreq.username = user;
    ar->authreq.password = pass;

    // Overriding replaces only the Return binding, which would otherwise insert a newline; the
    // other editing keys keep their normal actions.
    XtOverrideTranslations(user, authReqClassRec.authreq_class.username_translations);
    XtVaSetValues(user, XtNeditType, XawtextEdit, XtNstring,
                  ar->authreq.default_username ? ar->authreq.default_username : "", nullptr);
    XawTextSetInsertionPoint(user, 0);
    ar->authreq.default_username = nullptr; // the text source keeps its own copy

    XtOverrideTranslations(pass, authReqClassRec.authreq_class.password_translations);
    XtVaSetValues(pass, XtNeditType, XawtextEdit, nullptr);
    // The sink draws nothing of the password.
    Widget sink = nullptr;
    // The sink is a separate object that does the drawing, so echo is turned off on it as well as
    // on the text widget. The typed characters still reach the text source.
    XtVaGetValues(pass, XtNtextSink, &sink, nullptr);
    XtVaSetValues(pass, XtNecho, False, nullptr);
    if (sink) XtVaSetValues(sink, XtNecho, False, nullptr);

    Widget box = XtCreateManagedWidget("box", boxWidgetClass, paned, nullptr, 0);
    Widget ok = XtCreateManagedWidget("ok", commandWidgetClass, box, nullptr, 0);
    Widget clear = XtCreateManagedWidget("clear", commandWidgetClass, box, nullptr, 0);
    Widget dismiss = XtCreateManagedWidget("dismiss", commandWidgetClass, box, nullptr, 0);
    XtAddCallback(ok, XtNcallback, OkPressed, ar);
    XtAddCallback(clear, XtNcallback, ClearPressed, ar);
    XtAddCallback(dismiss, XtNcallback, DismissPressed, ar);
}

static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes) {
    // Xt does not chain realize methods, so the shell's own must be called here to create the
    // window before the focus is set.
    transientShellClassRec.core_class.realize(w, mask, attributes);
    XtSetKeyboardFocus(w, reinterpret_cast<AuthReqWidget>(w)->authreq.username);
}

// The default user name is read only in Initialize, so later changes to the resources need no
// redisplay.
static Boolean SetValues(Widget, Widget, Widget, ArgList, Cardinal*) {
    return False;
}
