// Form controls of the HTML widget: building, placing, releasing, submission and reset.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiSinkP.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/MenuButton.h>
#include <X11/Xaw/SimpleMenu.h>
#include <X11/Xaw/SmeBSB.h>
#include <X11/Xaw/Toggle.h>
#include <X11/Xaw/Viewport.h>
// The input method records of Athena's shells; the header declares no C linkage.
extern "C" {
#include <X11/Xaw/XawImP.h>
}

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/dmem.h"
#include "html/HTMLparse.h"
#include "html/HTMLwidget.h"
#include "html/forms.h"
#include "html/layout.h"

namespace {

// ------------------------------------------------------------ small helpers

// Zeroed memory from malloc's heap (the records are released with free); no memory is fatal.
void* Allocate(std::size_t count, std::size_t size) {
    return calloc_mem(count, size);
}

char* CopyString(const char* text) {
    return alloc_string(text);
}

bool SameCaseless(const char* a, const char* b) {
    return a != nullptr && b != nullptr && EqualNoCase(a, b);
}

// One attribute of an input mark text; null when absent, "" when present without value.
char* Attribute(const char* mark_text, const char* name) {
    return ParseMarkTag(mark_text, "input", name);
}

bool HasAttribute(const char* mark_text, const char* name) {
    char* value = Attribute(mark_text, name);
    bool present = value != nullptr;
    std::free(value);
    return present;
}

// A decimal integer from the start of text (optional sign, digits); 0 without digits.
int ReadNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > 1000000) n = 1000000; // keeps absurd sizes from overflowing
    }
    return static_cast<int>(negative ? -n : n);
}

// The numeric attribute, or fallback when it is absent.
int NumberAttribute(const char* mark_text, const char* name, int fallback) {
    char* value = Attribute(mark_text, name);
    if (value == nullptr) return fallback;
    int n = ReadNumber(value);
    std::free(value);
    return n;
}

Dimension ToDimension(long n) {
    return static_cast<Dimension>(std::clamp<long>(n, 1, 32767));
}

HTMLWidget OwnerOf(FormInfo* form) {
    return form != nullptr ? reinterpret_cast<HTMLWidget>(form->widget) : nullptr;
}

// The parent of the controls: the document view when it can hold children. A
// view that is no composite cannot, so the controls go onto the HTML widget itself.
Widget ControlParent(HTMLWidget hw) {
    Widget view = hw->html.view;
    if (view != nullptr && XtIsComposite(view)) return view;
    return reinterpret_cast<Widget>(hw);
}

// The list inside a scrolled list's viewport.
Widget ListOf(Widget viewport) {
    if (viewport == nullptr || !XtIsComposite(viewport)) return nullptr;
    CompositeWidget cw = reinterpret_cast<CompositeWidget>(viewport);
    for (Cardinal i = 0; i < cw->composite.num_children; ++i)
        if (XtIsSubclass(cw->composite.children[i], listWidgetClass))
            return cw->composite.children[i];
    return nullptr;
}

XFontStruct* FontOf(Widget w) {
    XFontStruct* font = nullptr;
    if (w != nullptr) XtVaGetValues(w, XtNfont, &font, nullptr);
    return font;
}

Boolean StateOf(Widget w) {
    Boolean state = False;
    XtVaGetValues(w, XtNstate, &state, nullptr);
    return state;
}

const char* TextOf(Widget w) {
    String text = nullptr;
    XtVaGetValues(w, XtNstring, &text, nullptr);
    return text;
}

// The comma list as strings (escapes resolved).
std::vector<std::string> CommaItems(const char* text) {
    int count = 0;
    char** list = ParseCommaList(text, &count);
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i)
        items.emplace_back(list[i]);
    FreeCommaList(list, count);
    return items;
}

char** MallocStrings(const std::vector<std::string>& items) {
    auto** array = static_cast<char**>(Allocate(items.size() + 1, sizeof(char*)));
    for (std::size_t i = 0; i < items.size(); ++i)
        array[i] = CopyString(items[i].c_str());
    return array;
}

// Creates a control as a child of the view, named, at the document position.
// AddNewWidget manages it once its size is set (a managed control would have
// to ask the view for every change), but it stays unmapped until its element
// is first painted.
Widget CreateControl(HTMLWidget hw, const char* name, WidgetClass cls, int x, int y,
                     std::vector<Arg> args) {
    Arg position[2];
    XtSetArg(position[0], XtNx, static_cast<Position>(std::clamp(x, -32768, 32767)));
    XtSetArg(position[1], XtNy, static_cast<Position>(std::clamp(y, -32768, 32767)));
    args.insert(args.begin(), position, position + 2);
    Widget w = XtCreateWidget(name != nullptr ? name : "", cls, ControlParent(hw), args.data(),
                              static_cast<Cardinal>(args.size()));
    XtSetMappedWhenManaged(w, False);
    return w;
}

// ------------------------------------------------------------ shared text GCs

// Text fields of equal colours and font draw with one set of GCs. The Athena text sink
// asks the toolkit for GCs that no other sink may share (it puts its own address into
// each), and the toolkit keeps every GC in one list that it searches in full for each
// GC asked for, so every field made the next one slower: a page of n fields cost n^2
// list steps (10,000 fields a minute). The sink sets clip rectangles on its GCs only for
// the span of one paint and sets the clip back to none after it, so sinks of equal values
// can take turns with the same GCs. Each field's own GCs go back to the toolkit as soon as
// it is made, which keeps the toolkit's list short; the shared ones belong to the HTML
// widget and are freed when it is destroyed, after which no field of it draws.
struct SharedGC {
    Screen* screen;
    Cardinal depth;
    XGCValues values;
    GC gc;
};
constexpr unsigned long kSharedGCMask =
    GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFont | GCGraphicsExposures;

std::unordered_map<Widget, std::vector<SharedGC>>& SharedGCs() {
    // Never destroyed: the GCs of widgets alive at exit stay reachable, as the display's are.
    static auto* pools = new std::unordered_map<Widget, std::vector<SharedGC>>;
    return *pools;
}

void CBFreeSharedGCs(Widget w, XtPointer, XtPointer) {
    auto& pools = SharedGCs();
    auto found = pools.find(w);
    if (found == pools.end()) return;
    for (const SharedGC& shared : found->second)
        XFreeGC(XtDisplay(w), shared.gc);
    pools.erase(found);
}

bool SameValues(const XGCValues& a, const XGCValues& b) {
    return a.function == b.function && a.plane_mask == b.plane_mask &&
           a.foreground == b.foreground && a.background == b.background && a.font == b.font &&
           a.graphics_exposures == b.graphics_exposures;
}

// The owner's GC with the values of gc, made when it has none yet.
GC SharedTextGC(Widget owner, Widget sink, GC gc) {
    Display* dpy = XtDisplayOfObject(sink);
    XGCValues values{};
    if (!XGetGCValues(dpy, gc, kSharedGCMask, &values)) return nullptr;
    Screen* screen = XtScreenOfObject(sink);
    Cardinal depth = XtParent(sink) != nullptr ? XtParent(sink)->core.depth : 0;
    auto& pools = SharedGCs();
    auto found = pools.find(owner);
    if (found == pools.end()) {
        XtAddCallback(owner, XtNdestroyCallback, CBFreeSharedGCs, nullptr);
        found = pools.emplace(owner, std::vector<SharedGC>{}).first;
    }
    for (const SharedGC& shared : found->second)
        if (shared.screen == screen && shared.depth == depth && SameValues(shared.values, values))
            return shared.gc;
    // A GC serves drawables of the depth it was made for.
    Window root = RootWindowOfScreen(screen);
    GC made = nullptr;
    if (depth == static_cast<Cardinal>(DefaultDepthOfScreen(screen))) {
        made = XCreateGC(dpy, root, kSharedGCMask, &values);
    } else {
        Pixmap drawable = XCreatePixmap(dpy, root, 1, 1, depth);
        made = XCreateGC(dpy, drawable, kSharedGCMask, &values);
        XFreePixmap(dpy, drawable);
    }
    found->second.push_back({screen, depth, values, made});
    return made;
}

// A text widget registers itself with its shell's input method records, a list that
// each registration searches in full and each field's destruction searches again. A
// widget that does not use an input method (one that is not "international") gains
// nothing from the record and leaves the list at once; it is the newest entry, so that
// is one step. Athena closes the input method when the last registered widget leaves
// and opens it again for the next, so each HTML widget keeps one unmanaged text widget
// registered for as long as it lives.
std::unordered_map<Widget, Widget>& InputMethodKeepers() {
    static std::unordered_map<Widget, Widget> keepers;
    return keepers;
}

void CBForgetKeeper(Widget w, XtPointer, XtPointer) {
    InputMethodKeepers().erase(w);
}

void LeaveInputMethodList(HTMLWidget hw, Widget text) {
    Boolean international = False;
    XtVaGetValues(text, XtNinternational, &international, nullptr);
    if (international) return;
    Widget owner = reinterpret_cast<Widget>(hw);
    auto& keepers = InputMethodKeepers();
    if (keepers.find(owner) == keepers.end()) {
        keepers[owner] = XtCreateWidget("inputMethodKeeper", asciiTextWidgetClass,
                                        ControlParent(hw), nullptr, 0);
        XtAddCallback(owner, XtNdestroyCallback, CBForgetKeeper, nullptr);
    }
    _XawImUnregister(text);
}

// Gives a text widget's sink the shared GCs in place of its own. Called again after a
// change of the widget's colours or font, which makes the sink allocate new GCs.
void ShareTextGCs(HTMLWidget hw, Widget text) {
    if (text == nullptr || !XtIsSubclass(text, asciiTextWidgetClass)) return;
    Widget sink = nullptr;
    XtVaGetValues(text, XtNtextSink, &sink, nullptr);
    if (sink == nullptr || !XtIsSubclass(sink, asciiSinkObjectClass)) return;
    auto* ascii = reinterpret_cast<AsciiSinkObject>(sink);
    Widget owner = reinterpret_cast<Widget>(hw);
    for (GC* slot :
         {&ascii->ascii_sink.normgc, &ascii->ascii_sink.invgc, &ascii->ascii_sink.xorgc}) {
        if (*slot == nullptr) continue;
        GC shared = SharedTextGC(owner, sink, *slot);
        if (shared == nullptr || shared == *slot) continue;
        // The sink's own GC leaves the toolkit's list; releasing the shared one later
        // (when the sink is destroyed) finds nothing there and does nothing.
        XtReleaseGC(sink, *slot);
        *slot = shared;
    }
}

Arg MakeArg(String name, XtArgVal value) {
    Arg a;
    XtSetArg(a, name, value);
    return a;
}

// Return and Linefeed insert no line break into a one-line field.
XtTranslations OneLineTranslations() {
    static XtTranslations table =
        XtParseTranslationTable("<Key>Return:no-op() \n <Key>Linefeed:no-op()");
    return table;
}

// ------------------------------------------------------------ toolkit callbacks

// Frees the text buffer a field was given (its client data).
void CBTextDestroy(Widget, XtPointer client, XtPointer) {
    std::free(client);
}

// Frees the items a list owns.
void CBListDestroy(Widget w, XtPointer, XtPointer) {
    String* items = nullptr;
    int count = 0;
    XtVaGetValues(w, XtNlist, &items, XtNnumberStrings, &count, nullptr);
    if (items == nullptr) return;
    for (int i = 0; i < count; ++i)
        std::free(items[i]);
    std::free(items);
}

// An option menu entry was chosen: its label becomes the button's.
void CBoption(Widget entry, XtPointer client, XtPointer) {
    String label = nullptr;
    XtVaGetValues(entry, XtNlabel, &label, nullptr);
    XtVaSetValues(static_cast<Widget>(client), XtNlabel, label, nullptr);
}

void CBSubmitForm(Widget w, XtPointer client, XtPointer);
void CBResetForm(Widget w, XtPointer client, XtPointer);
void CBChangeRadio(Widget w, XtPointer client, XtPointer);

void PrepareFormEnd(HTMLWidget, Widget w, FormInfo* form) {
    XtAddCallback(w, XtNcallback, CBSubmitForm, form);
}

void PrepareFormReset(HTMLWidget, Widget w, FormInfo* form) {
    XtAddCallback(w, XtNcallback, CBResetForm, form);
}

// ------------------------------------------------------------ records

// The last record of a control list and its records by id, so that a page of n
// controls is built and laid out again in about n steps rather than n^2. Kept for each
// list under its first record; HTMLFreeWidgetInfo drops it with the list.
struct ControlIndex {
    WidgetInfo* tail = nullptr;
    std::unordered_map<int, WidgetInfo*> byId; // the first record of each id
};

std::unordered_map<const WidgetInfo*, ControlIndex>& ControlIndexes() {
    static std::unordered_map<const WidgetInfo*, ControlIndex> indexes;
    return indexes;
}

// The index of a list that is not empty, brought up to date with any records added to
// the list since it was last seen.
ControlIndex& IndexOf(WidgetInfo* head) {
    ControlIndex& index = ControlIndexes()[head];
    for (WidgetInfo* wp = index.tail != nullptr ? index.tail->next : head; wp != nullptr;
         wp = wp->next) {
        index.byId.emplace(wp->id, wp);
        index.tail = wp;
    }
    return index;
}

WidgetInfo* AddNewWidget(HTMLWidget hw, Widget w, int type, int id, int x, int y, char* name,
                         char* value, char** mapping, Boolean checked) {
    Dimension width = 0, height = 0;
    if (w != nullptr) {
        XtManageChild(w);
        XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
    }
    auto* info = static_cast<WidgetInfo*>(Allocate(1, sizeof(WidgetInfo)));
    info->w = w;
    info->type = type;
    info->id = id;
    info->x = x;
    info->y = y;
    info->width = width;
    info->height = height;
    info->name = name;
    info->value = value;
    info->mapping = mapping;
    info->checked = checked;
    info->mapped = False;
    info->next = nullptr;
    if (hw->html.widgetList == nullptr) {
        hw->html.widgetList = info;
    } else {
        ControlIndex& index = IndexOf(hw->html.widgetList);
        index.tail->next = info;
        index.tail = info;
        index.byId.emplace(id, info);
    }
    return info;
}

bool AlreadyChecked(HTMLWidget hw, FormInfo* form, const char* name) {
    int start = form != nullptr ? form->start : 0;
    for (WidgetInfo* wp = hw->html.widgetList; wp != nullptr; wp = wp->next)
        if (wp->type == WIDGET_RADIO && wp->id >= start && wp->checked &&
            SameCaseless(wp->name, name))
            return true;
    return false;
}

// The controls of a form: the run of widgetList after the control with the
// form's start id (from the head for 0), end - start of them (all while open).
std::vector<WidgetInfo*> FormControls(FormInfo* form) {
    std::vector<WidgetInfo*> run;
    HTMLWidget hw = OwnerOf(form);
    if (hw == nullptr) return run;
    WidgetInfo* first = hw->html.widgetList;
    if (form->start != 0) {
        WidgetInfo* wp = hw->html.widgetList;
        while (wp != nullptr && wp->id != form->start)
            wp = wp->next;
        first = wp != nullptr ? wp->next : nullptr;
    }
    long count = form->end - form->start;
    if (form->end == -1) {
        count = 0;
        for (WidgetInfo* wp = hw->html.widgetList; wp != nullptr; wp = wp->next)
            ++count;
    }
    for (WidgetInfo* wp = first; wp != nullptr && count > 0; wp = wp->next, --count)
        run.push_back(wp);
    return run;
}

Widget GetAsciiTextWidget(Widget w) {
    // One-line fields are AsciiText widgets themselves; a composite field
    // (a scrolling text) keeps its text widget under the name "text".
    if (w != nullptr && XtIsComposite(w)) {
        Widget inner = XtNameToWidget(w, "text");
        if (inner != nullptr) return inner;
    }
    return w;
}

void setTextSize(Widget w, int columns, int rows) {
    Widget text = GetAsciiTextWidget(w);
    XFontStruct* font = nullptr;
    Position left = 0, right = 0, top = 0, bottom = 0;
    XtVaGetValues(text, XtNfont, &font, XtNleftMargin, &left, XtNrightMargin, &right, XtNtopMargin,
                  &top, XtNbottomMargin, &bottom, nullptr);
    long width = 200, height = 25;
    if (font != nullptr) {
        width = left + right + static_cast<long>(columns) * XTextWidth(font, "0", 1);
        height = top + bottom +
                 static_cast<long>(rows) * (font->max_bounds.ascent + font->max_bounds.descent);
    }
    XtVaSetValues(w, XtNwidth, ToDimension(width), XtNheight, ToDimension(height), nullptr);
}

// A buffer for a text widget: the value, with room for at least length
// characters, so that a widget editing its string in place stays inside it.
char* TextBuffer(const char* value, int length) {
    std::size_t n = std::strlen(value);
    std::size_t size =
        std::max<std::size_t>(n, length > 0 ? static_cast<std::size_t>(length) : 0) + 1;
    char* buffer = static_cast<char*>(Allocate(size, 1));
    std::memcpy(buffer, value, n);
    return buffer;
}

// A one-line editable field holding value.
Widget MakeOneLineText(HTMLWidget hw, const char* name, int x, int y, const char* value,
                       int max_length, bool hidden) {
    char* buffer = TextBuffer(value, max_length);
    std::vector<Arg> args = {MakeArg(XtNeditType, XawtextEdit),
                             MakeArg(XtNstring, reinterpret_cast<XtArgVal>(buffer))};
    if (max_length > 0) args.push_back(MakeArg(XtNlength, max_length));
    Widget w = CreateControl(hw, name, asciiTextWidgetClass, x, y, args);
    XtAddCallback(w, XtNdestroyCallback, CBTextDestroy, buffer);
    XtOverrideTranslations(w, OneLineTranslations());
    if (hidden) {
        // Typed characters are drawn in the background colour.
        Pixel background = 0;
        XtVaGetValues(w, XtNbackground, &background, nullptr);
        XtVaSetValues(w, XtNforeground, background, nullptr);
    }
    ShareTextGCs(hw, w);
    LeaveInputMethodList(hw, w);
    return w;
}

Widget MakeMultiLineText(HTMLWidget hw, const char* name, int x, int y, const char* value,
                         int columns, int rows) {
    char* buffer = TextBuffer(value != nullptr ? value : "", 0);
    Widget w = CreateControl(hw, name, asciiTextWidgetClass, x, y,
                             {MakeArg(XtNeditType, XawtextEdit),
                              MakeArg(XtNstring, reinterpret_cast<XtArgVal>(buffer))});
    XtAddCallback(w, XtNdestroyCallback, CBTextDestroy, buffer);
    ShareTextGCs(hw, w);
    LeaveInputMethodList(hw, w);
    setTextSize(w, columns > 0 ? columns : 20, rows < 1 ? 1 : rows);
    return w;
}

// ------------------------------------------------------------ constructors

using Constructor = WidgetInfo* (*)(char* name, HTMLWidget hw, char* mark_text, int x, int y,
                                    int id, FormInfo* form);

WidgetInfo* MakeTextFieldWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                                FormInfo*) {
    std::vector<std::string> size;
    if (char* text = Attribute(mark_text, "SIZE")) {
        size = CommaItems(text);
        std::free(text);
    }
    int columns = size.empty() ? -1 : ReadNumber(size[0].c_str());
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("");
    if (size.size() >= 2) {
        int rows = ReadNumber(size[1].c_str());
        Widget w = MakeMultiLineText(hw, name, x, y, value, columns, rows);
        return AddNewWidget(hw, w, WIDGET_TEXTAREA, id, x, y, name, value, nullptr, False);
    }
    int max_length = NumberAttribute(mark_text, "MAXLENGTH", 0);
    Widget w = MakeOneLineText(hw, name, x, y, value, max_length, false);
    setTextSize(w, columns > 0 ? columns : 20, 1);
    return AddNewWidget(hw, w, WIDGET_TEXTFIELD, id, x, y, name, value, nullptr, False);
}

WidgetInfo* MakePasswordWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                               FormInfo*) {
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("");
    int columns = NumberAttribute(mark_text, "SIZE", 0);
    int max_length = NumberAttribute(mark_text, "MAXLENGTH", 0);
    Widget w = MakeOneLineText(hw, name, x, y, value, max_length, true);
    setTextSize(w, columns > 0 ? columns : 20, 1);
    return AddNewWidget(hw, w, WIDGET_PASSWORD, id, x, y, name, value, nullptr, False);
}

WidgetInfo* MakeTextAreaWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                               FormInfo*) {
    int columns = -1, rows = -1;
    if (char* size = Attribute(mark_text, "SIZE")) {
        std::vector<std::string> items = CommaItems(size);
        std::free(size);
        if (!items.empty()) columns = ReadNumber(items[0].c_str());
        if (items.size() >= 2) rows = ReadNumber(items[1].c_str());
    } else {
        rows = NumberAttribute(mark_text, "ROWS", -1);
        columns = NumberAttribute(mark_text, "COLS", -1);
    }
    char* value = Attribute(mark_text, "VALUE");
    UnMuckTextAreaValue(value);
    Widget w = MakeMultiLineText(hw, name, x, y, value, columns, rows);
    return AddNewWidget(hw, w, WIDGET_TEXTAREA, id, x, y, name, value, nullptr, False);
}

WidgetInfo* MakeCheckWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                            FormInfo*) {
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("on");
    bool checked = HasAttribute(mark_text, "CHECKED");
    std::vector<Arg> args = {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(""))};
    if (checked) args.push_back(MakeArg(XtNstate, True));
    Widget w = CreateControl(hw, name, toggleWidgetClass, x, y, args);
    return AddNewWidget(hw, w, WIDGET_CHECKBOX, id, x, y, name, value, nullptr, checked);
}

WidgetInfo* MakeRadioBoxWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                               FormInfo* form) {
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("on");
    bool checked = HasAttribute(mark_text, "CHECKED") && !AlreadyChecked(hw, form, name);
    std::vector<Arg> args = {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(""))};
    if (checked) args.push_back(MakeArg(XtNstate, True));
    Widget w = CreateControl(hw, name, toggleWidgetClass, x, y, args);
    XtAddCallback(w, XtNcallback, CBChangeRadio, form);
    return AddNewWidget(hw, w, WIDGET_RADIO, id, x, y, name, value, nullptr, checked);
}

WidgetInfo* MakeHiddenWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                             FormInfo*) {
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("");
    return AddNewWidget(hw, nullptr, WIDGET_HIDDEN, id, x, y, name, value, nullptr, False);
}

// The VALUE of a button when present and not empty, else fallback.
char* ButtonLabel(const char* mark_text, const char* fallback) {
    char* value = Attribute(mark_text, "VALUE");
    if (value != nullptr && *value != '\0') return value;
    std::free(value);
    return CopyString(fallback);
}

// The label of a BUTTON element (its content, which the layout passes as BUTTONTEXT);
// null for an INPUT. An empty content shows fallback.
char* ButtonContent(const char* mark_text, const char* fallback) {
    char* text = Attribute(mark_text, "BUTTONTEXT");
    if (text == nullptr) return nullptr;
    UnMuckTextAreaValue(text);
    if (*text != '\0' || fallback == nullptr) return text;
    std::free(text);
    return CopyString(fallback);
}

// A BUTTON element: a Command widget showing its content; the record's value, which a
// pressed submit button sends, is VALUE (empty when absent).
WidgetInfo* MakeContentButton(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                              char* label, const char* widget_name) {
    Widget w = CreateControl(hw, widget_name, commandWidgetClass, x, y,
                             {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(label))});
    std::free(label); // the widget keeps a copy
    char* value = Attribute(mark_text, "VALUE");
    if (value == nullptr) value = CopyString("");
    return AddNewWidget(hw, w, WIDGET_PUSHBUTTON, id, x, y, name, value, nullptr, False);
}

WidgetInfo* MakeSubmitWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                             FormInfo* form) {
    if (char* content = ButtonContent(mark_text, "Submit Query")) {
        WidgetInfo* info = MakeContentButton(name, hw, mark_text, x, y, id, content,
                                             name != nullptr ? name : "submit");
        PrepareFormEnd(hw, info->w, form);
        return info;
    }
    char* label = ButtonLabel(mark_text, "Submit Query");
    Widget w = CreateControl(hw, name != nullptr ? name : "submit", commandWidgetClass, x, y,
                             {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(label))});
    PrepareFormEnd(hw, w, form);
    return AddNewWidget(hw, w, WIDGET_PUSHBUTTON, id, x, y, name, label, nullptr, False);
}

WidgetInfo* MakeResetWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                            FormInfo* form) {
    if (char* content = ButtonContent(mark_text, "Reset")) {
        WidgetInfo* info = MakeContentButton(name, hw, mark_text, x, y, id, content, name);
        PrepareFormReset(hw, info->w, form);
        return info;
    }
    char* label = ButtonLabel(mark_text, "Reset");
    Widget w = CreateControl(hw, name, commandWidgetClass, x, y,
                             {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(label))});
    PrepareFormReset(hw, w, form);
    return AddNewWidget(hw, w, WIDGET_PUSHBUTTON, id, x, y, name, label, nullptr, False);
}

WidgetInfo* MakePushButtonWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                                 FormInfo*) {
    if (char* content = ButtonContent(mark_text, nullptr))
        return MakeContentButton(name, hw, mark_text, x, y, id, content, name);
    char* value = Attribute(mark_text, "VALUE");
    std::vector<Arg> args;
    if (value != nullptr) args.push_back(MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(value)));
    Widget w = CreateControl(hw, name, commandWidgetClass, x, y, args);
    return AddNewWidget(hw, w, WIDGET_PUSHBUTTON, id, x, y, name, value, nullptr, False);
}

char** MakeOptionMappings(const std::vector<std::string>& options,
                          const std::vector<std::optional<std::string>>& returns) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < options.size() && i < returns.size(); ++i) {
        if (!returns[i] || returns[i]->empty()) continue;
        pairs.push_back(options[i]);
        pairs.push_back(*returns[i]);
    }
    if (pairs.empty()) return nullptr;
    return MallocStrings(pairs);
}

// The value a shown label submits.
const char* MapOptionReturn(const char* label, char** mapping) {
    if (mapping == nullptr) return label;
    for (char** p = mapping; p[0] != nullptr; p += 2)
        if (EqualNoCase(p[0], label)) return p[1];
    return label;
}

WidgetInfo* MakeSelectWidget(char* name, HTMLWidget hw, char* mark_text, int x, int y, int id,
                             FormInfo*) {
    enum { UNDECIDED, MENU, LIST } form_of = UNDECIDED;
    if (char* hint = Attribute(mark_text, "HINT")) {
        if (EqualNoCase(hint, "list"))
            form_of = LIST;
        else if (EqualNoCase(hint, "menu"))
            form_of = MENU;
        std::free(hint);
    }
    // SIZE above 1 asks for a list; without SIZE a list shows up to 5 rows, and
    // the select is a menu unless HINT or MULTIPLE says otherwise.
    int size = NumberAttribute(mark_text, "SIZE", 5);
    if (form_of == UNDECIDED && size > 1 && HasAttribute(mark_text, "SIZE")) form_of = LIST;
    bool multiple = HasAttribute(mark_text, "MULTIPLE");
    if (form_of == UNDECIDED && multiple) form_of = LIST;
    if (form_of == UNDECIDED) form_of = MENU;

    char* text = Attribute(mark_text, "OPTIONS");
    std::vector<std::string> options = CommaItems(text);
    std::free(text);
    text = Attribute(mark_text, "RETURNS");
    std::vector<std::optional<std::string>> returns;
    for (std::string& r : CommaItems(text))
        returns.emplace_back(std::move(r));
    std::free(text);
    returns.resize(options.size());
    char* value = Attribute(mark_text, "VALUE");
    std::vector<std::string> values = CommaItems(value);
    size = std::min<int>(size, static_cast<int>(options.size()));
    if (size < 1) size = 1;

    char** mapping = MakeOptionMappings(options, returns);

    if (form_of == MENU) {
        std::free(value);
        const char* first = options.empty() ? "" : options[0].c_str();
        Widget button = CreateControl(hw, name, menuButtonWidgetClass, x, y,
                                      {MakeArg(XtNlabel, reinterpret_cast<XtArgVal>(first))});
        Widget menu = XtCreatePopupShell("menu", simpleMenuWidgetClass, button, nullptr, 0);
        Widget chosen = nullptr;
        const char* chosen_label = nullptr;
        for (std::size_t i = 0; i < options.size(); ++i) {
            std::string entry_name = "Button" + std::to_string(i + 1);
            Arg arg;
            XtSetArg(arg, XtNlabel, options[i].c_str());
            Widget entry =
                XtCreateManagedWidget(entry_name.c_str(), smeBSBObjectClass, menu, &arg, 1);
            XtAddCallback(entry, XtNcallback, CBoption, button);
            if (i == 0) chosen = entry;
            if (!values.empty() && EqualNoCase(options[i], values[0])) {
                chosen = entry;
                chosen_label = options[i].c_str();
            }
        }
        if (chosen_label != nullptr) XtVaSetValues(button, XtNlabel, chosen_label, nullptr);
        XFontStruct* font = FontOf(button);
        Dimension internal = 0;
        XtVaGetValues(button, XtNinternalWidth, &internal, nullptr);
        int widest = 0;
        if (font != nullptr)
            for (const std::string& o : options)
                widest = std::max(widest, XTextWidth(font, o.c_str(), static_cast<int>(o.size())));
        if (!options.empty())
            XtVaSetValues(button, XtNwidth, ToDimension(widest + 4L * internal), nullptr);
        return AddNewWidget(hw, button, WIDGET_OPTIONMENU, id, x, y, name,
                            reinterpret_cast<char*>(chosen), mapping, False);
    }

    std::vector<std::string> items = options;
    std::vector<std::string> selected = values;
    if (options.empty()) {
        items.assign(static_cast<std::size_t>(size), "");
        selected.assign(static_cast<std::size_t>(size), "");
    } else if (!multiple && values.size() > 1) {
        std::free(value);
        value = CopyString(values[0].c_str());
    }
    // The width below leaves room for the vertical bar; a horizontal one would
    // only cover the last row.
    Widget viewport = CreateControl(hw, "Scroll", viewportWidgetClass, x, y,
                                    {MakeArg(XtNallowVert, True), MakeArg(XtNallowHoriz, False),
                                     MakeArg(XtNwidth, 200), MakeArg(XtNheight, 100)});
    // One column always: a list free to choose its columns spreads the items over
    // the viewport's width, where some end up out of reach of the scroll bar.
    Arg args[2];
    XtSetArg(args[0], XtNdefaultColumns, 1);
    XtSetArg(args[1], XtNforceColumns, True);
    Widget list =
        XtCreateManagedWidget(name != nullptr ? name : "", listWidgetClass, viewport, args, 2);
    XtAddCallback(list, XtNdestroyCallback, CBListDestroy, nullptr);
    char** strings = MallocStrings(items);
    XawListChange(list, const_cast<const char**>(strings), static_cast<int>(items.size()), 0, True);
    if (selected.size() > 1) std::fputs("HTML: only a single selection allowed!\n", stderr);
    if (!selected.empty()) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (EqualNoCase(items[i], selected[0])) {
                XawListHighlight(list, static_cast<int>(i));
                break;
            }
    }
    size = std::min<int>(size, static_cast<int>(items.size()));
    if (size > 1) {
        Dimension internal = 0, spacing = 0, list_width = 0;
        XFontStruct* font = nullptr;
        XtVaGetValues(list, XtNinternalHeight, &internal, XtNrowSpacing, &spacing, XtNfont, &font,
                      XtNwidth, &list_width, nullptr);
        int row = font != nullptr ? font->max_bounds.ascent + font->max_bounds.descent : 0;
        XtVaSetValues(viewport, XtNheight,
                      ToDimension(internal + static_cast<long>(size) * (spacing + row)), XtNwidth,
                      ToDimension(list_width + 20L), nullptr);
    }
    return AddNewWidget(hw, viewport, WIDGET_LIST, id, x, y, name, value, mapping, False);
}

struct TypeFunc {
    const char* type;
    Constructor make;
};

const TypeFunc typefunclist[] = {
    {"checkbox", MakeCheckWidget},    {"hidden", MakeHiddenWidget},
    {"radio", MakeRadioBoxWidget},    {"submit", MakeSubmitWidget},
    {"reset", MakeResetWidget},       {"button", MakePushButtonWidget},
    {"select", MakeSelectWidget},     {"textarea", MakeTextAreaWidget},
    {"password", MakePasswordWidget},
};

// ------------------------------------------------------------ submission

// The pairs of a form, in control order, with their values kept for the call.
struct Pairs {
    std::vector<char*> names;
    std::vector<std::optional<std::string>> values;
    void Add(char* name, const char* value) {
        names.push_back(name);
        values.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
};

Pairs CollectSubmitInfo(Widget pressed, FormInfo* form) {
    Pairs pairs;
    for (WidgetInfo* wp : FormControls(form)) {
        if (wp->name == nullptr) continue;
        if (wp->type == WIDGET_PUSHBUTTON && (wp->w == nullptr || wp->w != pressed)) continue;
        switch (wp->type) {
        case WIDGET_TEXTFIELD:
        case WIDGET_PASSWORD:
        case WIDGET_TEXTAREA: {
            const char* text = wp->w != nullptr ? TextOf(GetAsciiTextWidget(wp->w)) : nullptr;
            pairs.Add(wp->name, text != nullptr && *text != '\0' ? text : nullptr);
            break;
        }
        case WIDGET_LIST: {
            Widget list = ListOf(wp->w);
            if (list == nullptr) break;
            XawListReturnStruct* current = XawListShowCurrent(list);
            if (current == nullptr) break;
            if (current->list_index != XAW_LIST_NONE) {
                const char* item = current->string;
                pairs.Add(wp->name, item != nullptr && *item != '\0'
                                        ? MapOptionReturn(item, wp->mapping)
                                        : nullptr);
            }
            XtFree(reinterpret_cast<char*>(current));
            break;
        }
        case WIDGET_OPTIONMENU: {
            String label = nullptr;
            if (wp->w != nullptr) XtVaGetValues(wp->w, XtNlabel, &label, nullptr);
            pairs.Add(wp->name, label != nullptr && *label != '\0'
                                    ? MapOptionReturn(label, wp->mapping)
                                    : nullptr);
            break;
        }
        case WIDGET_CHECKBOX:
        case WIDGET_RADIO:
            if (wp->w != nullptr && StateOf(wp->w)) pairs.Add(wp->name, wp->value);
            break;
        case WIDGET_HIDDEN:
        case WIDGET_PUSHBUTTON:
            pairs.Add(wp->name, wp->value);
            break;
        default:
            break;
        }
    }
    return pairs;
}

// Hands the pairs to the HTML widget's "submitFormCallback".
void CallSubmit(FormInfo* form, XEvent* event, Pairs& pairs) {
    HTMLWidget hw = OwnerOf(form);
    if (hw == nullptr) return;
    std::vector<char*> values;
    for (auto& v : pairs.values)
        values.push_back(v ? v->data() : nullptr);
    // Never empty arrays: a form without pairs still gets valid pointers.
    pairs.names.push_back(nullptr);
    values.push_back(nullptr);
    FormCallbackData data;
    data.event = event;
    data.href = form->action;
    data.method = form->method;
    data.enctype = form->enctype;
    data.enc_entity = form->enc_entity;
    data.accept_charset = form->accept_charset;
    data.attribute_count = static_cast<int>(values.size()) - 1;
    data.attribute_names = pairs.names.data();
    data.attribute_values = values.data();
    XtCallCallbacks(reinterpret_cast<Widget>(hw), XtNsubmitFormCallback, &data);
}

void CBSubmitForm(Widget w, XtPointer client, XtPointer) {
    auto* form = static_cast<FormInfo*>(client);
    Pairs pairs = CollectSubmitInfo(w, form);
    CallSubmit(form, nullptr, pairs);
}

void CBChangeRadio(Widget w, XtPointer client, XtPointer) {
    auto* form = static_cast<FormInfo*>(client);
    if (!StateOf(w)) {
        // A radio button cannot be cleared by clicking it.
        XtVaSetValues(w, XtNstate, True, nullptr);
        return;
    }
    std::vector<WidgetInfo*> controls = FormControls(form);
    const char* name = nullptr;
    for (WidgetInfo* wp : controls)
        if (wp->w == w) {
            name = wp->name;
            break;
        }
    for (WidgetInfo* wp : controls)
        if (wp->type == WIDGET_RADIO && wp->w != nullptr && wp->w != w &&
            SameCaseless(wp->name, name) && StateOf(wp->w))
            XtVaSetValues(wp->w, XtNstate, False, nullptr);
}

void ResetText(Widget text, const char* value) {
    Boolean in_place = False;
    XtVaGetValues(text, XtNuseStringInPlace, &in_place, nullptr);
    if (!in_place) {
        XtVaSetValues(text, XtNstring, value, nullptr);
        return;
    }
    // The widget edits its own buffer, which holds "length" characters and the terminator.
    String buffer = nullptr;
    int length = 0;
    XtVaGetValues(text, XtNstring, &buffer, XtNlength, &length, nullptr);
    if (buffer == nullptr || length < 0) return;
    std::size_t n = std::min(std::strlen(value), static_cast<std::size_t>(length));
    std::memmove(buffer, value, n);
    buffer[n] = '\0';
    XtVaSetValues(text, XtNstring, buffer, nullptr);
}

void CBResetForm(Widget, XtPointer client, XtPointer) {
    auto* form = static_cast<FormInfo*>(client);
    for (WidgetInfo* wp : FormControls(form)) {
        if (wp->w == nullptr) continue;
        const char* value = wp->value != nullptr ? wp->value : "";
        switch (wp->type) {
        case WIDGET_TEXTFIELD:
            ResetText(GetAsciiTextWidget(wp->w), value);
            break;
        case WIDGET_PASSWORD:
            XtVaSetValues(GetAsciiTextWidget(wp->w), XtNstring, value, nullptr);
            break;
        case WIDGET_TEXTAREA:
            XtVaSetValues(wp->w, XtNstring, value, nullptr);
            break;
        case WIDGET_LIST: {
            Widget list = ListOf(wp->w);
            if (list == nullptr) break;
            XawListUnhighlight(list);
            std::vector<std::string> values = CommaItems(wp->value);
            if (values.empty()) break;
            if (values.size() > 1) std::fputs("HTML: only a single selection allowed!\n", stderr);
            String* items = nullptr;
            int count = 0;
            XtVaGetValues(list, XtNlist, &items, XtNnumberStrings, &count, nullptr);
            for (int i = 0; items != nullptr && i < count; ++i)
                if (items[i] != nullptr && EqualNoCase(items[i], values[0])) {
                    XawListHighlight(list, i);
                    break;
                }
            break;
        }
        case WIDGET_OPTIONMENU: {
            Widget entry = reinterpret_cast<Widget>(wp->value);
            if (entry == nullptr) break;
            String label = nullptr;
            XtVaGetValues(entry, XtNlabel, &label, nullptr);
            XtVaSetValues(wp->w, XtNlabel, label, nullptr);
            break;
        }
        case WIDGET_CHECKBOX:
        case WIDGET_RADIO:
            XtVaSetValues(wp->w, XtNstate, wp->checked, nullptr);
            break;
        default:
            break;
        }
    }
}

} // namespace

// ------------------------------------------------------------ comma lists

char* NextComma(char* p) {
    while (*p != '\0' && *p != ',') {
        if (*p == '\\') {
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            if (*p == '\0') break;
        } else if (*p == '\'') {
            *p = '"';
        }
        ++p;
    }
    return p;
}

char** ParseCommaList(const char* text, int* count) {
    *count = 0;
    if (text == nullptr || *text == '\0') return nullptr;
    std::string copy = text;
    std::vector<std::string> items;
    char* p = copy.data();
    for (;;) {
        char* end = NextComma(p);
        bool more = *end == ',';
        items.emplace_back(p, static_cast<std::size_t>(end - p));
        if (!more) break;
        p = end + 1;
    }
    *count = static_cast<int>(items.size());
    return MallocStrings(items);
}

void FreeCommaList(char** list, int count) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i)
        std::free(list[i]);
    std::free(list);
}

char* ComposeCommaList(char** list, int count) {
    std::string out;
    out.reserve(1024);
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        for (const char* p = list != nullptr ? list[i] : nullptr; p != nullptr && *p != '\0'; ++p) {
            if (*p == '\\' || *p == ',' || *p == '\'') {
                out += '\\';
                out += *p;
            } else if (*p == '"') {
                out += '\'';
            } else {
                out += *p;
            }
        }
    }
    return CopyString(out.c_str());
}

void UnMuckTextAreaValue(char* text) {
    if (text == nullptr) return;
    char* out = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') break;
            *out++ = *++p;
        } else {
            *out++ = *p == '\'' ? '"' : *p;
        }
    }
    *out = '\0';
}

// ------------------------------------------------------------ interface of the layout

WidgetInfo* MakeWidget(HTMLWidget hw, char* mark_text, int x, int y, int id, FormInfo* form) {
    if (hw->html.widgetList != nullptr) {
        ControlIndex& index = IndexOf(hw->html.widgetList);
        auto found = index.byId.find(id);
        if (found != index.byId.end()) {
            MoveWidget(hw, found->second, x, y);
            return found->second;
        }
    }
    // Controls live on the document view; a widget record without one (as a
    // bare layout has) gets none.
    if (hw->html.view == nullptr || mark_text == nullptr) return nullptr;
    char* name = Attribute(mark_text, "NAME");
    char* type = Attribute(mark_text, "TYPE");
    Constructor make = MakeTextFieldWidget;
    if (type != nullptr)
        for (const TypeFunc& entry : typefunclist)
            if (EqualNoCase(entry.type, type)) {
                make = entry.make;
                break;
            }
    std::free(type);
    return make(name, hw, mark_text, x, y, id, form);
}

XFontStruct* GetWidgetFont(HTMLWidget, WidgetInfo* info) {
    if (info == nullptr || info->w == nullptr) return nullptr;
    switch (info->type) {
    case WIDGET_LIST:
        return FontOf(ListOf(info->w));
    case WIDGET_TEXTFIELD:
    case WIDGET_PASSWORD:
        return FontOf(GetAsciiTextWidget(info->w));
    default:
        return FontOf(info->w);
    }
}

void MoveWidget(HTMLWidget, WidgetInfo* info, int x, int y) {
    if (info == nullptr) return;
    info->x = x;
    info->y = y;
    if (info->w == nullptr) return;
    XtUnmanageChild(info->w);
    XtVaSetValues(info->w, XtNx, static_cast<Position>(std::clamp(x, -32768, 32767)), XtNy,
                  static_cast<Position>(std::clamp(y, -32768, 32767)), nullptr);
    XtManageChild(info->w);
}

void AddNewForm(HTMLWidget hw, FormInfo* form) {
    if (form == nullptr) return;
    form->next = nullptr;
    FormInfo** link = &hw->html.formList;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = form;
}

void FreeOneForm(FormInfo* form) {
    if (form == nullptr) return;
    std::free(form->action);
    std::free(form->method);
    std::free(form->enctype);
    std::free(form->enc_entity);
    std::free(form->accept_charset);
    std::free(form);
}

void WidgetPlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width) {
    LayoutState& L = layout;
    ElementRecord* remembered = L.Current;
    int right = L.CurrentTable != nullptr ? 0 : L.MarginW;
    IfNeedSpaceDo(hw, x, y);
    ElementRecord* before = L.Current;
    AddFElement(hw, ELEM_WIDGET, L.currentFont, *x, *y, mark_text);
    WidgetInfo* info = L.Current->widget;
    if (info == nullptr) {
        L.PF_LF_State = 0;
        L.NeedSpace = 1;
        return;
    }
    bool first_on_line = before == nullptr || before->line_number != L.LineNumber;
    if (!L.Preformat && *x + info->width + 4 + right > width && !first_on_line) {
        // The control does not fit: the same control (same id) goes to the next line.
        L.Current = remembered;
        LineFeed(hw, x, y);
        L.WidgetId -= 1;
        AddFElement(hw, ELEM_WIDGET, L.currentFont, *x, *y, mark_text);
        info = L.Current->widget;
        if (info == nullptr) {
            L.PF_LF_State = 0;
            L.NeedSpace = 1;
            return;
        }
    }
    ElementRecord* e = L.Current;
    int h = info->height + 4;
    int offset = h;
    if (XFontStruct* font = GetWidgetFont(hw, info)) {
        int ascent = font->max_bounds.ascent;
        int descent = font->max_bounds.descent;
        offset = ascent + (h - (ascent + descent)) / 2;
    }
    if (L.BaseLine < 0) {
        L.BaseLine = offset;
        L.LineBottom = std::max(L.LineBottom, h) - offset;
    } else {
        if (L.BaseLine >= offset) {
            e->y_offset = L.BaseLine - offset;
        } else {
            ShiftLineElements(offset - L.BaseLine);
            L.BaseLine = offset;
        }
        L.LineBottom = std::max(L.LineBottom, h - offset);
    }
    *x += info->width + 4;
    L.PF_LF_State = 0;
    L.NeedSpace = 1;
}

// ------------------------------------------------------------ interface of the widget

void WidgetRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (eptr == nullptr || eptr->widget == nullptr) return;
    WidgetInfo* info = eptr->widget;
    if (info->w == nullptr) return;
    // The line's baseline may have moved the element down after the control
    // was placed; put the control where its element is.
    int x = eptr->x + 2, y = eptr->y + eptr->y_offset + 2;
    if (info->x != x || info->y != y) {
        MoveWidget(hw, info, x, y);
        // Controls on the HTML widget itself (a view that holds no children)
        // are placed relative to the view's corner.
        Widget view = hw->html.view;
        int dx = 0, dy = 0;
        if (view != nullptr && XtParent(info->w) != view) {
            dx = view->core.x + view->core.border_width;
            dy = view->core.y + view->core.border_width;
        }
        XtMoveWidget(info->w, static_cast<Position>(dx + x - hw->html.horizontalScrollBarPos),
                     static_cast<Position>(dy + y - hw->html.verticalScrollBarPos));
    }
    if (!info->mapped) {
        info->mapped = True;
        XtSetMappedWhenManaged(info->w, True);
    }
}

void HTMLFreeWidgetInfo(WidgetInfo* list) {
    ControlIndexes().erase(list);
    while (list != nullptr) {
        WidgetInfo* next = list->next;
        if (list->w != nullptr) {
            // Out of sight until the toolkit finishes the destruction.
            XtMoveWidget(list->w, -1000, -1000);
            XtDestroyWidget(list->w);
        }
        if (list->type != WIDGET_OPTIONMENU) std::free(list->value);
        if (list->mapping != nullptr) {
            for (char** p = list->mapping; *p != nullptr; p += 2) {
                std::free(p[0]);
                std::free(p[1]);
            }
            std::free(list->mapping);
        }
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

void FreeForms(FormInfo* list) {
    while (list != nullptr) {
        FormInfo* next = list->next;
        FreeOneForm(list);
        list = next;
    }
}

void ImageSubmitForm(FormInfo* form, XEvent* event, char* name, int x, int y) {
    if (form == nullptr) return;
    Pairs pairs = CollectSubmitInfo(nullptr, form);
    std::string base = name != nullptr && *name != '\0' ? std::string(name) + "." : std::string();
    std::string x_name = base + "x", y_name = base + "y";
    pairs.Add(x_name.data(), std::to_string(x).c_str());
    pairs.Add(y_name.data(), std::to_string(y).c_str());
    CallSubmit(form, event, pairs);
}
