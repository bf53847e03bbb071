// The one-line text field: an AsciiText inside a porthole, moved sideways to keep the cursor in
// view.
#include "app/ScrollTextP.h"
#include "app/dialog_class.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/TextP.h>
#include <X11/Xaw/TextSink.h>
#include <X11/Xaw/TextSrc.h>

#include <algorithm>
#include <cstring>
#include <string>

#define Offset(field) XtOffsetOf(ScrollingTextRec, scrollingText.field)

static XtResource resources[] = {
    {const_cast<String>(XtNscrollOnMovement), const_cast<String>(XtCScrollOnMovement),
     const_cast<String>(XtRBoolean), sizeof(Boolean), Offset(scroll_on_movement),
     const_cast<String>(XtRImmediate), reinterpret_cast<XtPointer>(True)},
    {const_cast<String>(XtNtextWidget), const_cast<String>(XtCTextWidget),
     const_cast<String>(XtRWidget), sizeof(Widget), Offset(text), const_cast<String>(XtRImmediate),
     nullptr},
};
#undef Offset

static void ClassInitialize();
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Destroy(Widget w);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);

ScrollingTextClassRec scrollingTextClassRec = {
    DialogCoreClass({
        .superclass = reinterpret_cast<WidgetClass>(&portholeClassRec),
        .class_name = "ScrollingText",
        .widget_size = sizeof(ScrollingTextRec),
        .class_initialize = ClassInitialize,
        .initialize = Initialize,
        .resources = resources,
        .num_resources = XtNumber(resources),
        .destroy = Destroy,
        .set_values = SetValues,
    }),
    InheritedCompositeClass(),
    {
        // porthole_class
        nullptr, // extension
    },
    {
        // scrollingText_class
        nullptr, // text_translations
    },
};

WidgetClass scrollingTextWidgetClass = reinterpret_cast<WidgetClass>(&scrollingTextClassRec);

static const char text_translations[] = "<Key>Return:no-op() \n <Key>Linefeed:no-op()";

static void ClassInitialize() {
    scrollingTextClassRec.scrollingText_class.text_translations =
        XtParseTranslationTable(text_translations);
}

Widget ScrollingTextGetText(Widget w) {
    if (!w || !XtIsSubclass(w, scrollingTextWidgetClass)) return nullptr;
    return reinterpret_cast<ScrollingTextWidget>(w)->scrollingText.text;
}

// The whole text of the source, read in the pieces the source hands out.
static std::string SourceText(Widget src) {
    std::string text;
    XawTextPosition end = XawTextSourceScan(src, 0, XawstAll, XawsdRight, 1, True);
    XawTextPosition pos = 0;
    while (pos < end) {
        XawTextBlock block;
        XawTextPosition next = XawTextSourceRead(src, pos, &block, static_cast<int>(end - pos));
        if (next <= pos || block.length <= 0) break;
        text.append(block.ptr, static_cast<std::size_t>(block.length));
        pos = next;
    }
    return text;
}

// A one-line field never keeps a line break: each becomes a blank.
static void CleanNewlines(Widget text) {
    std::string content = SourceText(XawTextGetSource(text));
    char blank[] = " ";
    for (std::size_t i = content.find('\n'); i != std::string::npos;
         i = content.find('\n', i + 1)) {
        XawTextBlock block{0, 1, blank, XawFmt8Bit};
        auto pos = static_cast<XawTextPosition>(i);
        XawTextReplace(text, pos, pos + 1, &block);
    }
}

// Moves the text so the insertion point stays inside the porthole and makes
// the text exactly as wide as its content plus a margin. Runs once.
static Boolean Adjust(XtPointer client) {
    auto sw = static_cast<ScrollingTextWidget>(client);
    sw->scrollingText.adjust_proc = 0;
    Widget text = sw->scrollingText.text;
    if (!text || text->core.being_destroyed) return True;
    if (sw->scrollingText.clean_pending) {
        sw->scrollingText.clean_pending = False;
        CleanNewlines(text);
    }

    Widget sink = nullptr;
    Position left_margin = 0;
    XtVaGetValues(text, XtNtextSink, &sink, XtNleftMargin, &left_margin, nullptr);
    if (!sink) return True;
    Widget src = XawTextGetSource(text);
    XawTextPosition insert = XawTextGetInsertionPoint(text);
    XawTextPosition end = XawTextSourceScan(src, 0, XawstAll, XawsdRight, 1, True);
    int d = 0, e = 0, height = 0;
    XawTextPosition reached = 0;
    XawTextSinkFindDistance(sink, 0, left_margin, insert, &d, &reached, &height);
    XawTextSinkFindDistance(sink, 0, left_margin, end, &e, &reached, &height);

    int m = sw->scrollingText.margin;
    int w = static_cast<int>(sw->core.width) - 2 * m;
    int x = text->core.x;
    if (x + d > w)
        x = w - d;
    else if (x + d < m)
        x = m - d;
    if (x != text->core.x) XtMoveWidget(text, static_cast<Position>(x), text->core.y);
    // The text is as wide as its content plus the margin, and at least as wide
    // as the part of the porthole right of it: a text set through its "string"
    // resource does not call the source's callbacks, so a later, longer text
    // would otherwise be cut at the old width.
    int visible = static_cast<int>(sw->core.width) - x;
    auto width = static_cast<Dimension>(std::clamp(std::max(e + m, visible), 1, 32767));
    if (width != text->core.width)
        XtResizeWidget(text, width, text->core.height, text->core.border_width);
    // The text scrolls itself sideways when typing reaches its own right edge;
    // now that it is wide enough, undo that so the porthole alone does the scrolling.
    auto tw = reinterpret_cast<TextWidget>(text);
    if (tw->text.left_margin != tw->text.r_margin.left) {
        Position real = tw->text.r_margin.left;
        XtVaSetValues(text, XtNleftMargin, real + 1, nullptr);
        XtVaSetValues(text, XtNleftMargin, real, nullptr);
    }
    return True;
}

static void ScheduleAdjust(ScrollingTextWidget sw, bool clean) {
    if (clean) sw->scrollingText.clean_pending = True;
    if (sw->scrollingText.adjust_proc) return;
    sw->scrollingText.adjust_proc =
        XtAppAddWorkProc(XtWidgetToApplicationContext(reinterpret_cast<Widget>(sw)), Adjust, sw);
}

static void SourceChanged(Widget, XtPointer client, XtPointer) {
    ScheduleAdjust(static_cast<ScrollingTextWidget>(client), true);
}

// Follows the cursor-movement actions run on this field's text.
static void MovementHook(Widget w, XtPointer client, String action, XEvent*, String*, Cardinal*) {
    auto sw = static_cast<ScrollingTextWidget>(client);
    if (w != sw->scrollingText.text || !action) return;
    static const char* const moves[] = {"forward-character", "backward-character", "forward-word",
                                        "backward-word",     "beginning-of-line",  "end-of-line"};
    for (const char* name : moves) {
        if (std::strcmp(action, name) == 0) {
            ScheduleAdjust(sw, false);
            return;
        }
    }
}

static void SetHook(ScrollingTextWidget sw, bool on) {
    XtAppContext app = XtWidgetToApplicationContext(reinterpret_cast<Widget>(sw));
    if (on && !sw->scrollingText.hook) {
        sw->scrollingText.hook = XtAppAddActionHook(app, MovementHook, sw);
    } else if (!on && sw->scrollingText.hook) {
        XtRemoveActionHook(sw->scrollingText.hook);
        sw->scrollingText.hook = nullptr;
    }
}

static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    auto sw = reinterpret_cast<ScrollingTextWidget>(neww);
    sw->scrollingText.hook = nullptr;
    sw->scrollingText.adjust_proc = 0;
    sw->scrollingText.clean_pending = False;

    Widget text = XtCreateManagedWidget("text", asciiTextWidgetClass, neww, nullptr, 0);
    sw->scrollingText.text = text;
    XtOverrideTranslations(text, scrollingTextClassRec.scrollingText_class.text_translations);
    XtAddCallback(XawTextGetSource(text), XtNcallback, SourceChanged, sw);
    if (sw->scrollingText.scroll_on_movement) SetHook(sw, true);

    XFontStruct* font = nullptr;
    XtVaGetValues(text, XtNfont, &font, nullptr);
    sw->scrollingText.margin =
        font ? static_cast<Dimension>(std::max<int>(font->max_bounds.width, 1)) : 8;

    if (sw->core.width == 0) sw->core.width = std::max<Dimension>(text->core.width, 1);
    if (sw->core.height == 0) sw->core.height = std::max<Dimension>(text->core.height, 1);
    // Size the text to whatever it was created with.
    ScheduleAdjust(sw, true);
}

static void Destroy(Widget w) {
    auto sw = reinterpret_cast<ScrollingTextWidget>(w);
    SetHook(sw, false);
    if (sw->scrollingText.adjust_proc) {
        XtRemoveWorkProc(sw->scrollingText.adjust_proc);
        sw->scrollingText.adjust_proc = 0;
    }
}

static Boolean SetValues(Widget current, Widget, Widget neww, ArgList, Cardinal*) {
    auto old_sw = reinterpret_cast<ScrollingTextWidget>(current);
    auto sw = reinterpret_cast<ScrollingTextWidget>(neww);
    // The inner text is fixed for the widget's life.
    sw->scrollingText.text = old_sw->scrollingText.text;
    if (sw->scrollingText.scroll_on_movement != old_sw->scrollingText.scroll_on_movement)
        SetHook(sw, sw->scrollingText.scroll_on_movement);
    return False;
}
