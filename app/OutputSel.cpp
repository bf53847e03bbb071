// The output selection dialog: two radio rows (format, destination), a name field, OK, Clear,
// Dismiss.
#include "app/OutputSelP.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Paned.h>
#include <X11/Xaw/Toggle.h>

#include "app/ScrollText.h"
#include "app/dialog_util.h"
#include "app/dialog_class.h"

// Builds a dialog that collects an output format, a destination and a name, and hands them to the
// application through okCallback. Initialize creates the child widgets and sets the toggles from
// the resources; after that the toggle callbacks keep output_type and output_device in step with
// the buttons. Choosing another destination also replaces the field's text with that destination's
// default. The OK button and the Return key both end in CallOk, which reads the field at that
// moment and leaves the dialog open.
#define Offset(field) XtOffsetOf(OutputSelRec, outputsel.field)

static XtResource resources[] = {
    {DialogString(XtNdefaultPrinter), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(default_printer), DialogString(XtRString), DialogString("")},
    {DialogString(XtNdefaultFilename), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(default_filename), DialogString(XtRString), DialogString("")},
    {DialogString(XtNdefaultEmail), DialogString(XtCString), DialogString(XtRString),
     sizeof(String), Offset(default_email), DialogString(XtRString), DialogString("")},
    {DialogString(XtNoutputType), DialogString(XtCIndex), DialogString(XtRInt), sizeof(int),
     Offset(output_type), DialogString(XtRImmediate), reinterpret_cast<XtPointer>(0)},
    {DialogString(XtNoutputDevice), DialogString(XtCIndex), DialogString(XtRInt), sizeof(int),
     Offset(output_device), DialogString(XtRImmediate), reinterpret_cast<XtPointer>(0)},
    {DialogString(XtNokCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(ok_callback), DialogString(XtRCallback), nullptr},
    {DialogString(XtNdismissCallback), DialogString(XtCCallback), DialogString(XtRCallback),
     sizeof(XtCallbackList), Offset(dismiss_callback), DialogString(XtRCallback), nullptr},
};
#undef Offset

static void OSPressReturn(Widget w, XEvent* event, String* params, Cardinal* num_params);

// The translation naming this action is installed on the inner text widget, whose own class does
// not define it. Xt searches the action tables of a widget's ancestors too, and so finds it here
// on the dialog's class.
static XtActionsRec actions[] = {
    {DialogString("OSPressReturn"), OSPressReturn},
};

static void ClassInitialize();
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes);
static void Destroy(Widget w);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);

OutputSelClassRec outputSelClassRec = {
    DialogCoreClass({
        .superclass = reinterpret_cast<WidgetClass>(&transientShellClassRec),
        .class_name = "OutputSel",
        .widget_size = sizeof(OutputSelRec),
        .class_initialize = ClassInitialize,
        .initialize = Initialize,
        .realize = Realize,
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
    {nullptr}, // outputsel_class: text_translations
};

WidgetClass outputSelWidgetClass = reinterpret_cast<WidgetClass>(&outputSelClassRec);

// The position in each table is the value stored in output_type or output_device, so the order
// must match the OUTPUT_ and DEVICE_ enums. The strings also serve as widget names, by which
// resource files address the toggles.
static const char* const type_names[4] = {"plain", "pretty", "ps", "raw"};
static const char* const device_names[3] = {"printer", "file", "email"};

// Xt runs this once, before the first dialog is initialized, so the parsed table is ready when
// Initialize installs it.
static void ClassInitialize() {
    outputSelClassRec.outputsel_class.text_translations =
        XtParseTranslationTable("<Key>Return: OSPressReturn() \n ");
}

static const char* DeviceDefault(OutputSelWidget os, int device) {
    switch (device) {
    case DEVICE_FILE:
        return os->outputsel.default_filename;
    case DEVICE_EMAIL:
        return os->outputsel.default_email;
    default:
        return os->outputsel.default_printer;
    }
}

// The data record lives on the stack and its text belongs to the field, so a callback that needs
// either later must copy it. With "out.ps" in the field, format ps and destination file, the
// callback receives {"out.ps", 2, 1}.
static void CallOk(OutputSelWidget os) {
    OutputSelData data{DialogTextString(os->outputsel.text), os->outputsel.output_type,
                       os->outputsel.output_device};
    XtCallCallbackList(reinterpret_cast<Widget>(os), os->outputsel.ok_callback, &data);
}

// One row of toggles acting as a radio group: the one set stays set, the
// others are unset, and current records its index.
static bool RadioChoose(Widget toggle, bool state, Widget* row, int count, int* current) {
    int index = -1;
    for (int i = 0; i < count; i++)
        if (row[i] == toggle) index = i;
    // A widget outside the row changes nothing.
    if (index < 0) return false;
    if (!state) {
        // One choice always stays selected.
        XtVaSetValues(toggle, XtNstate, True, nullptr);
        // Returning false tells DeviceToggled that no new choice was made, so pressing the
        // selected destination again keeps the text already typed.
        return false;
    }
    // Choosing file in the destination row gives index 1: toggles 0 and 2 are unset and the
    // recorded index becomes 1.
    for (int i = 0; i < count; i++)
        if (i != index) XtVaSetValues(row[i], XtNstate, False, nullptr);
    *current = index;
    return true;
}

static void TypeToggled(Widget w, XtPointer client, XtPointer call) {
    auto os = static_cast<OutputSelWidget>(client);
    // The Toggle widget passes its new state as the call data itself, not as a pointer to it, so
    // non-null means set.
    RadioChoose(w, call != nullptr, os->outputsel.types, 4, &os->outputsel.output_type);
}

static void DeviceToggled(Widget w, XtPointer client, XtPointer call) {
    auto os = static_cast<OutputSelWidget>(client);
    // RadioChoose stores the new index before DeviceDefault reads it. Whatever was typed for the
    // previous destination is discarded.
    if (RadioChoose(w, call != nullptr, os->outputsel.devices, 3, &os->outputsel.output_device))
        DialogSetText(os->outputsel.text, DeviceDefault(os, os->outputsel.output_device));
}

static void OkPressed(Widget, XtPointer client, XtPointer) {
    CallOk(static_cast<OutputSelWidget>(client));
}

static void ClearPressed(Widget, XtPointer client, XtPointer) {
    DialogSetText(static_cast<OutputSelWidget>(client)->outputsel.text, "");
}

static void DismissPressed(Widget, XtPointer client, XtPointer) {
    auto os = static_cast<OutputSelWidget>(client);
    auto w = reinterpret_cast<Widget>(os);
    // When callbacks are registered, closing the dialog is left to them.
    if (os->outputsel.dismiss_callback)
        XtCallCallbackList(w, os->outputsel.dismiss_callback, nullptr);
    else
        DialogClose(w);
}

static void OSPressReturn(Widget w, XEvent*, String*, Cardinal*) {
    // The action runs with the text widget as w, so the dialog is found by climbing its parents;
    // outside such a dialog the key does nothing.
    if (Widget dialog = DialogAncestor(w, outputSelWidgetClass))
        CallOk(reinterpret_cast<OutputSelWidget>(dialog));
}

// A null resource becomes an allocated empty string, which lets DeviceDefault's result be used
// without a null check.
static String CopyString(String text) {
    return XtNewString(text ? text : DialogString(""));
}

static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    auto os = reinterpret_cast<OutputSelWidget>(neww);
    OutputSelPart& part = os->outputsel;
    // The resource values point to memory the dialog does not own. Copying them lets the caller
    // free or reuse its strings, and gives Destroy something it may free.
    part.default_printer = CopyString(part.default_printer);
    part.default_filename = CopyString(part.default_filename);
    part.default_email = CopyString(part.default_email);
    // An out-of-range index, such as 5, falls back to 0. This must precede the loops below, which
    // would otherwise leave a row with no toggle set.
    if (part.output_device < 0 || part.output_device > 2) part.output_device = 0;
    if (part.output_type < 0 || part.output_type > 3) part.output_type = 0;

    Widget paned = XtCreateManagedWidget("paned", panedWidgetClass, neww, nullptr, 0);
    Widget tbox = XtCreateManagedWidget("tbox", boxWidgetClass, paned, nullptr, 0);
    for (int i = 0; i < 4; i++) {
        part.types[i] =
            XtVaCreateManagedWidget(type_names[i], toggleWidgetClass, tbox, XtNstate,
                                    static_cast<Boolean>(i == part.output_type), nullptr);
        XtAddCallback(part.types[i], XtNcallback, TypeToggled, os);
    }
    Widget obox = XtCreateManagedWidget("obox", boxWidgetClass, paned, nullptr, 0);
    for (int i = 0; i < 3; i++) {
        part.devices[i] =
            XtVaCreateManagedWidget(device_names[i], toggleWidgetClass, obox, XtNstate,
                                    static_cast<Boolean>(i == part.output_device), nullptr);
        XtAddCallback(part.devices[i], XtNcallback, DeviceToggled, os);
    }
    Widget form = XtCreateManagedWidget("form", formWidgetClass, paned, nullptr, 0);
    Widget field = XtCreateManagedWidget("field", scrollingTextWidgetClass, form, nullptr, 0);
    // The field is only the porthole around the text, so translations, edit mode and contents must
    // be applied to the inner widget.
    part.text = ScrollingTextGetText(field);
    // The scrolling field has already bound Return to no-op; overriding afterwards replaces that
    // binding and leaves its Linefeed binding in place.
    XtOverrideTranslations(part.text, outputSelClassRec.outputsel_class.text_translations);
    // AsciiText is read-only by default.
    XtVaSetValues(part.text, XtNeditType, XawtextEdit, nullptr);
    DialogSetText(part.text, DeviceDefault(os, part.output_device));

    Widget box = XtCreateManagedWidget("box", boxWidgetClass, paned, nullptr, 0);
    Widget ok = XtCreateManagedWidget("ok", commandWidgetClass, box, nullptr, 0);
    Widget clear = XtCreateManagedWidget("clear", commandWidgetClass, box, nullptr, 0);
    Widget dismiss = XtCreateManagedWidget("dismiss", commandWidgetClass, box, nullptr, 0);
    XtAddCallback(ok, XtNcallback, OkPressed, os);
    XtAddCallback(clear, XtNcallback, ClearPressed, os);
    XtAddCallback(dismiss, XtNcallback, DismissPressed, os);
}

static void Realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes) {
    // Xt does not chain realize, so the superclass method must be called here to create the
    // shell's window.
    transientShellClassRec.core_class.realize(w, mask, attributes);
    // Keys pressed anywhere in the dialog go to the text, so typing and Return work without
    // clicking the field first.
    XtSetKeyboardFocus(w, reinterpret_cast<OutputSelWidget>(w)->outputsel.text);
}

// Frees just the three copies made in Initialize; Xt destroys the child widgets itself.
static void Destroy(Widget w) {
    OutputSelPart& part = reinterpret_cast<OutputSelWidget>(w)->outputsel;
    XtFree(part.default_printer);
    XtFree(part.default_filename);
    XtFree(part.default_email);
}

static Boolean SetValues(Widget current, Widget, Widget neww, ArgList, Cardinal*) {
    // The defaults are fixed once the dialog is built; keep the owned copies.
    OutputSelPart& old_part = reinterpret_cast<OutputSelWidget>(current)->outputsel;
    // XtSetValues may have put the caller's pointers into the new record. Restoring the old ones
    // keeps Destroy from freeing foreign memory and the copies from leaking.
    OutputSelPart& part = reinterpret_cast<OutputSelWidget>(neww)->outputsel;
    part.default_printer = old_part.default_printer;
    part.default_filename = old_part.default_filename;
    part.default_email = old_part.default_email;
    // Restored as well, since a changed index would no longer agree with the toggles on screen.
    // The callback lists are not restored and can be replaced.
    part.output_type = old_part.output_type;
    part.output_device = old_part.output_device;
    return False;
}
