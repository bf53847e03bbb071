// The string-request dialog: asks for one line of text (a URL, a file name, a search string).
#include "app/StrReqP.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Paned.h>
#include <X11/Xaw/TextSink.h>

#include <cstring>

#include "app/ScrollText.h"
#include "app/dialog_util.h"
#include "app/dialog_class.h"

// Builds a transient shell that asks for one line of text and hands it to its creator through
// callbacks. Initialize creates the children and stores the inner text widget in the instance
// record, where the handlers and Realize find it. The OK button and the Return key both end in
// CallOk, which reports the text and does not close the dialog itself. The Return binding is
// parsed in ClassInitialize, which Xt runs before it initializes the first instance.
#define Offset(field) XtOffsetOf(StrReqRec, strreq.field)

// Xt stores a String resource as a bare pointer without copying the characters, so both strings
// belong to whoever supplied them. XtRImmediate makes the default of hidden_text the value itself
// instead of an address to read it from.
static XtResource resources[] = {
    {DialogString(XtNstrreqMessage), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(message), DialogString(XtRString), DialogString("")},
    {DialogString(XtNdefaultString), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(default_string), DialogString(XtRString), DialogString("")},
    {DialogString(XtNhiddenText), DialogString(XtCBoolean), DialogString(XtRBoolean),
     sizeof(Boolean), Offset(hidden_text), DialogString(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
    {DialogString(XtNokCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(ok_callback), DialogString(XtRCallback), nullptr},
    {DialogString(XtNdismissCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(dismiss_callback), DialogString(XtRCallback), nullptr},
};
#undef Offset

static void SRPressReturn(Widget w, XEvent* event, String* params, Cardinal* num_params);

// Xt looks an action up in the widget's own class and then in the classes of its ancestors. That
// is how a binding on the inner text reaches this table.
static XtActionsRec actions[] = {
    {DialogString("SRPressReturn"), SRPressReturn},
};

static void ClassInitialize();
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);

StrReqClassRec strReqClassRec = {
    DialogCoreClass({
        .superclass = reinterpret_cast<WidgetClass>(&transientShellClassRec),
        .class_name = "StrReq",
        .widget_size = sizeof(StrReqRec),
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
    {nullptr}, // shell_class: extension
    {nullptr}, // wm_shell_class: extension
    {nullptr}, // vendor_shell_class: extension
    {nullptr}, // transient_shell_class: extension
    {nullptr}, // strreq_class: text_translations
};

WidgetClass strReqWidgetClass = reinterpret_cast<WidgetClass>(&strReqClassRec);

static void ClassInitialize() {
    strReqClassRec.strreq_class.text_translations =
        XtParseTranslationTable("<Key>Return: SRPressReturn() \n ");
}

// The text is read at the moment of the call and passed as call data. With no okCallback the list
// is null and Xt calls nothing.
static void CallOk(StrReqWidget sr) {
    XtCallCallbackList(reinterpret_cast<Widget>(sr), sr->strreq.ok_callback,
                       DialogTextString(sr->strreq.text));
}

static void OkPressed(Widget, XtPointer client, XtPointer) {
    CallOk(static_cast<StrReqWidget>(client));
}

static void ClearPressed(Widget, XtPointer client, XtPointer) {
    DialogSetText(static_cast<StrReqWidget>(client)->strreq.text, "");
}

static void DismissPressed(Widget, XtPointer client, XtPointer) {
    // The client data is the dialog, not the pressed button, so no search through the ancestors is
    // needed here.
    auto sr = static_cast<StrReqWidget>(client);
    auto w = reinterpret_cast<Widget>(sr);
    // A dismissCallback replaces the default closing: the dialog then stays up unless the callback
    // closes it.
    if (sr->strreq.dismiss_callback) {
        XtCallCallbackList(w, sr->strreq.dismiss_callback, nullptr);
        return;
    }
    // The display is fetched first because w must not be used once the dialog is closed. The flush
    // sends the closing requests to the server without waiting for the next pass of the event
    // loop.
    Display* dpy = XtDisplay(w);
    DialogClose(w);
    XFlush(dpy);
}

// Here w is the inner text that received the key, so the dialog has to be found by climbing.
// Without such an ancestor the key does nothing.
static void SRPressReturn(Widget w, XEvent*, String*, Cardinal*) {
    if (Widget dialog = DialogAncestor(w, strReqWidgetClass))
        CallOk(reinterpret_cast<StrReqWidget>(dialog));
}

static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    auto sr = reinterpret_cast<StrReqWidget>(neww);
    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, neww, nullptr, 0);
    Widget form = XtCreateManagedWidget("form", formWidgetClass, paned, nullptr, 0);
    Widget label = nullptr;
    if (sr->strreq.message && *sr->strreq.message)
        label = XtVaCreateManagedWidget("label", labelWidgetClass, form, XtNlabel,
                                        sr->strreq.message, nullptr);
    // With no message, label is still null and the form puts the field at its top edge instead of
    // below a label.
    sr->strreq.field = XtVaCreateManagedWidget("field", scrollingTextWidgetClass, form, XtNfromVert,
                                               label, nullptr);
    Widget text = ScrollingTextGetText(sr->strreq.field);
    sr->strreq.text = text;
    // This must follow the creation of the field, whose own translations make Return do nothing.
    // Overriding replaces just the Return binding and keeps the other editing keys.
    XtOverrideTranslations(text, strReqClassRec.strreq_class.text_translations);
    XtVaSetValues(text, XtNeditType, XawtextEdit, XtNstring,
                  sr->strreq.default_string ? sr->strreq.default_string : "", nullptr);
    XawTextSetInsertionPoint(text, 0);
    if (sr->strreq.hidden_text) {
        // Draw the text in the background colour so typed characters stay invisible.
        Pixel background = 0;
        Widget sink = nullptr;
        XtVaGetValues(text, XtNbackground, &background, XtNtextSink, &sink, nullptr);
        XtVaSetValues(text, XtNforeground, background, nullptr);
        // The sink does the drawing and has a foreground of its own, so changing the text widget
        // alone is not enough.
        if (sink) XtVaSetValues(sink, XtNforeground, background, nullptr);
    }
    // The Label and the text source keep their own copies.
    sr->strreq.message = nullptr;
    // With both pointers cleared, nothing later can read strings that their owner may have freed.
    sr->strreq.default_string = nullptr;

    Widget box = XtCreateManagedWidget("box", boxWidgetClass, paned, nullptr, 0);
    Widget ok = XtCreateManagedWidget("ok", commandWidgetClass, box, nullptr, 0);
    Widget clear = XtCreateManagedWidget("clear", commandWidgetClass, box, nullptr, 0);
    Widget dismiss = XtCreateManagedWidget("dismiss", commandWidgetClass, box, nullptr, 0);
    // Passing sr is sound because the buttons are descendants of the dialog and are destroyed with
    // it.
    XtAddCallback(ok, XtNcallback, OkPressed, sr);
    XtAddCallback(clear, XtNcallback, ClearPressed, sr);
    XtAddCallback(dismiss, XtNcallback, DismissPressed, sr);
}

static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes) {
    // Xt does not chain realize methods, so the superclass must be called explicitly; it creates
    // the shell's window.
    transientShellClassRec.core_class.realize(w, mask, attributes);
    Widget text = reinterpret_cast<StrReqWidget>(w)->strreq.text;
    // Keys typed anywhere in the dialog go to the text, so the user need not click it first.
    XtSetKeyboardFocus(w, text);
    // The old text is selected in full with the cursor at its end, so that typing replaces it
    // and the arrow keys edit it.
    String value = DialogTextString(text);
    // For the initial text "abc" length is 3: the cursor goes to 3 and the selection covers 0 to
    // 3. An empty or null text gives 0 and no selection.
    auto length = static_cast<XawTextPosition>(value ? std::strlen(value) : 0);
    XawTextSetInsertionPoint(text, length);
    if (length > 0) XawTextSetSelection(text, 0, length);
}

// The children are built once from the resources, so a later change of message, default string or
// hiddenText does not reach them. False tells Xt that no redisplay is needed.
static Boolean SetValues(Widget, Widget, Widget, ArgList, Cardinal*) {
    return False;
}
