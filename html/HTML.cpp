// The HTML widget class: resources, children, geometry, scrolling, exposure, drawing, public calls.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Scrollbar.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "html/HTMLimages.h"
#include "html/HTMLparse.h"
#include "charref/utf8.h"
#include "html/HTMLwidget.h"
#include "html/forms.h"
#include "html/layout.h"
#include "html/font_x.h"

// Implements an X Toolkit widget that shows a parsed page in a child window with two scrollbars.
// Text is parsed into markup objects, the layout turns them into a linked list of elements with a
// table of lines, and ReformatWindow derives the document and view sizes. Elements keep document
// coordinates; the two scroll offsets are subtracted while drawing and added while hit testing.
// Scrolling copies the pixels that stay in sight and repaints the uncovered strip. A changed page
// therefore goes through a fixed order: parse, measure, lay out, place the form controls, repaint.
HTMLApplicationHooks html_application_hooks = {nullptr, nullptr, nullptr};

// Stores the callback in the process-wide hooks, so the function set last serves all HTML widgets
// of the program; passing null restores the initial state.
void HTMLSetFieldFocusFunction(void (*focus)(Widget field)) {
    html_application_hooks.focusField = focus;
}

// ------------------------------------------------------------------ resources
#define offset(field) XtOffsetOf(HTMLRec, html.field)
// The default is given as a string, so the toolkit's converter has to load the named font when a
// widget is created. That conversion can fail, and EnsureFonts deals with the empty fields
// afterwards.
#define FONT(name, cls, field, def)                                                                \
    {                                                                                              \
        (char*)name, (char*)cls, XtRFontStruct, sizeof(XFontStruct*), offset(field), XtRString,    \
            (XtPointer)def                                                                         \
    }

// XtRImmediate entries hold the value itself in their last member, while XtRString entries hold
// text that the toolkit converts to the field's type. The size and offset must match the field
// exactly, because the toolkit copies that many bytes to that place in the record.
static XtResource resources[] = {
    {(char*)XtNborderWidth, (char*)XtCBorderWidth, XtRDimension, sizeof(Dimension),
     XtOffsetOf(HTMLRec, core.border_width), XtRImmediate, (XtPointer)0},
    {(char*)XtNverticalScrollBarPos, (char*)XtCVerticalScrollBarPos, XtRInt, sizeof(int),
     offset(verticalScrollBarPos), XtRImmediate, (XtPointer)0},
    {(char*)XtNhorizontalScrollBarPos, (char*)XtCHorizontalScrollBarPos, XtRInt, sizeof(int),
     offset(horizontalScrollBarPos), XtRImmediate, (XtPointer)0},
    {(char*)XtNmarginWidth, (char*)XtCMarginWidth, XtRDimension, sizeof(Dimension),
     offset(marginWidth), XtRImmediate, (XtPointer)20},
    {(char*)XtNmarginHeight, (char*)XtCMarginHeight, XtRDimension, sizeof(Dimension),
     offset(marginHeight), XtRImmediate, (XtPointer)20},
    {(char*)XtNanchorCallback, (char*)XtCCallback, XtRCallback, sizeof(XtCallbackList),
     offset(anchorCallback), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNlinkCallback, (char*)XtCCallback, XtRCallback, sizeof(XtCallbackList),
     offset(linkCallback), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNsubmitFormCallback, (char*)XtCCallback, XtRCallback, sizeof(XtCallbackList),
     offset(submitFormCallback), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNtext, (char*)XtCText, XtRString, sizeof(char*), offset(text), XtRString,
     (XtPointer) nullptr},
    {(char*)XtNheaderText, (char*)XtCHeaderText, XtRString, sizeof(char*), offset(headerText),
     XtRString, (XtPointer) nullptr},
    {(char*)XtNfooterText, (char*)XtCFooterText, XtRString, sizeof(char*), offset(footerText),
     XtRString, (XtPointer) nullptr},
    {(char*)XtNtitleText, (char*)XtCTitleText, XtRString, sizeof(char*), offset(titleText),
     XtRString, (XtPointer) nullptr},
    {(char*)XtNforeground, (char*)XtCForeground, XtRPixel, sizeof(Pixel), offset(foreground),
     XtRString, (XtPointer) "Black"},
    {(char*)XtNanchorUnderlines, (char*)XtCAnchorUnderlines, XtRInt, sizeof(int),
     offset(anchorUnderlines), XtRString, (XtPointer) "0"},
    {(char*)XtNvisitedAnchorUnderlines, (char*)XtCVisitedAnchorUnderlines, XtRInt, sizeof(int),
     offset(visitedAnchorUnderlines), XtRString, (XtPointer) "0"},
    {(char*)XtNdashedAnchorUnderlines, (char*)XtCDashedAnchorUnderlines, XtRBoolean,
     sizeof(Boolean), offset(dashedAnchorUnderlines), XtRString, (XtPointer) "False"},
    {(char*)XtNdashedVisitedAnchorUnderlines, (char*)XtCDashedVisitedAnchorUnderlines, XtRBoolean,
     sizeof(Boolean), offset(dashedVisitedAnchorUnderlines), XtRString, (XtPointer) "False"},
    {(char*)XtNanchorColor, (char*)XtCForeground, XtRPixel, sizeof(Pixel), offset(anchorColor),
     XtRString, (XtPointer) "blue2"},
    {(char*)XtNvisitedAnchorColor, (char*)XtCForeground, XtRPixel, sizeof(Pixel),
     offset(visitedAnchorColor), XtRString, (XtPointer) "purple4"},
    {(char*)XtNactiveAnchorFG, (char*)XtCBackground, XtRPixel, sizeof(Pixel),
     offset(activeAnchorFG), XtRString, (XtPointer) "Red"},
    {(char*)XtNactiveAnchorBG, (char*)XtCForeground, XtRPixel, sizeof(Pixel),
     offset(activeAnchorBG), XtRString, (XtPointer) "White"},
    {(char*)XtNpercentVerticalSpace, (char*)XtCPercentVerticalSpace, XtRInt, sizeof(int),
     offset(percentVerticalSpace), XtRString, (XtPointer) "90"},
    {(char*)XtNhtmlErrorMsgCutoff, (char*)XtCHtmlErrorMsgCutoff, XtRInt, sizeof(int),
     offset(htmlErrorMsgCutoff), XtRString, (XtPointer) "0"},
    {(char*)XtNimageBorders, (char*)XtCImageBorders, XtRBoolean, sizeof(Boolean),
     offset(imageBorders), XtRString, (XtPointer) "False"},
    {(char*)XtNdelayImageLoads, (char*)XtCDelayImageLoads, XtRBoolean, sizeof(Boolean),
     offset(delayImageLoads), XtRString, (XtPointer) "False"},
    {(char*)XtNfancySelections, (char*)XtCFancySelections, XtRBoolean, sizeof(Boolean),
     offset(fancySelections), XtRString, (XtPointer) "False"},
    {(char*)XtNisIndex, (char*)XtCIsIndex, XtRBoolean, sizeof(Boolean), offset(isIndex), XtRString,
     (XtPointer) "False"},
    {(char*)XtNview, (char*)XtCView, XtRWidget, sizeof(Widget), offset(view), XtRImmediate,
     (XtPointer) nullptr},
    {(char*)XtNverticalScrollBar, (char*)XtCVerticalScrollBar, XtRWidget, sizeof(Widget),
     offset(verticalScrollBar), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNhorizontalScrollBar, (char*)XtCHorizontalScrollBar, XtRWidget, sizeof(Widget),
     offset(horizontalScrollBar), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNverticalScrollOnRight, (char*)XtCVerticalScrollOnRight, XtRBoolean, sizeof(Boolean),
     offset(verticalScrollOnRight), XtRString, (XtPointer) "False"},
    {(char*)XtNhorizontalScrollOnTop, (char*)XtCHorizontalScrollOnTop, XtRBoolean, sizeof(Boolean),
     offset(horizontalScrollOnTop), XtRString, (XtPointer) "False"},
    {(char*)XtNpreviouslyVisitedTestFunction, (char*)XtCPreviouslyVisitedTestFunction, XtRPointer,
     sizeof(XtPointer), offset(previouslyVisitedTestFunction), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNresolveImageFunction, (char*)XtCResolveImageFunction, XtRPointer, sizeof(XtPointer),
     offset(resolveImageFunction), XtRImmediate, (XtPointer) nullptr},
    {(char*)XtNpointerMotionCallback, (char*)XtCPointerMotionCallback, XtRPointer,
     sizeof(XtPointer), offset(pointerMotionCallback), XtRImmediate, (XtPointer) nullptr},
    FONT(XtNfont, XtCFont, font, "-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNitalicFont, XtCItalicFont, italicFont,
         "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNboldFont, XtCBoldFont, boldFont, "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNfixedFont, XtCFixedFont, fixedFont,
         "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNfixedboldFont, XtCFixedboldFont, fixedboldFont,
         "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNfixeditalicFont, XtCFixeditalicFont, fixeditalicFont,
         "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNheader1Font, XtCHeader1Font, header1Font,
         "-adobe-times-bold-r-normal-*-24-*-*-*-*-*-*-*"),
    FONT(XtNheader2Font, XtCHeader2Font, header2Font,
         "-adobe-times-bold-r-normal-*-18-*-*-*-*-*-*-*"),
    FONT(XtNheader3Font, XtCHeader3Font, header3Font,
         "-adobe-times-bold-r-normal-*-17-*-*-*-*-*-*-*"),
    FONT(XtNheader4Font, XtCHeader4Font, header4Font,
         "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNheader5Font, XtCHeader5Font, header5Font,
         "-adobe-times-bold-r-normal-*-12-*-*-*-*-*-*-*"),
    FONT(XtNheader6Font, XtCHeader6Font, header6Font,
         "-adobe-times-bold-r-normal-*-10-*-*-*-*-*-*-*"),
    FONT(XtNaddressFont, XtCAddressFont, addressFont,
         "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNplainFont, XtCPlainFont, plainFont,
         "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNplainboldFont, XtCPlainboldFont, plainboldFont,
         "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNplainitalicFont, XtCPlainitalicFont, plainitalicFont,
         "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*"),
    FONT(XtNlistingFont, XtCListingFont, listingFont,
         "-adobe-courier-medium-r-normal-*-12-*-*-*-*-*-*-*"),
};
#undef FONT
#undef offset

// Declared ahead of their definitions because the class record below needs their addresses.
static void Initialize(Widget request, Widget neww, ArgList args, Cardinal* num_args);
static void Resize(Widget w);
static void Destroy(Widget w);
static void Redisplay(Widget w, XEvent* event, Region region);
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList args,
                         Cardinal* num_args);
static XtGeometryResult GeometryManager(Widget child, XtWidgetGeometry* request,
                                        XtWidgetGeometry* reply);

// The record is filled by position, so the order of the entries must follow the toolkit's class
// structures. With change_managed null, managing or unmanaging a child runs no layout of this
// class; ReformatWindow and ConfigScrollBars place the children explicitly. A constraint_size of 0
// means that children carry no constraint record.
HTMLClassRec htmlClassRec = {
    {
        // core_class
        (WidgetClass)&constraintClassRec, /* superclass */
        (char*)"HTML",                    /* class_name */
        sizeof(HTMLRec),                  /* widget_size */
        nullptr,                          /* class_initialize */
        nullptr,                          /* class_part_initialize */
        False,                            /* class_inited */
        Initialize,                       /* initialize */
        nullptr,                          /* initialize_hook */
        XtInheritRealize,                 /* realize */
        actionsList,                      /* actions */
        actionsListCount,                 /* num_actions */
        resources,                        /* resources */
        XtNumber(resources),              /* num_resources */
        NULLQUARK,                        /* xrm_class */
        True,                             /* compress_motion */
        XtExposeNoCompress,               /* compress_exposure */
        True,                             /* compress_enterleave */
        False,                            /* visible_interest */
        Destroy,                          /* destroy */
        Resize,                           /* resize */
        Redisplay,                        /* expose */
        SetValues,                        /* set_values */
        nullptr,                          /* set_values_hook */
        XtInheritSetValuesAlmost,         /* set_values_almost */
        nullptr,                          /* get_values_hook */
        nullptr,                          /* accept_focus */
        XtVersion,                        /* version */
        nullptr,                          /* callback_private */
        (String)defaultTranslations,      /* tm_table */
        XtInheritQueryGeometry,           /* query_geometry */
        XtInheritDisplayAccelerator,      /* display_accelerator */
        nullptr,                          /* extension */
    },
    {
        // composite_class
        GeometryManager,      /* geometry_manager */
        nullptr,              /* change_managed */
        XtInheritInsertChild, /* insert_child */
        XtInheritDeleteChild, /* delete_child */
        nullptr,              /* extension */
    },
    {
        // constraint_class
        nullptr, /* subresources */
        0,       /* subresource_count */
        0,       /* constraint_size */
        nullptr, /* initialize */
        nullptr, /* destroy */
        nullptr, /* set_values */
        nullptr, /* extension */
    },
    {
        // html_class
        0, /* none */
    },
};

// The class pointer that creators pass to the toolkit, and the one AsHTML tests a widget against.
WidgetClass htmlWidgetClass = (WidgetClass)&htmlClassRec;

// The shared hand cursor shown over anchors.
Cursor in_anchor_cursor = None;

// ------------------------------------------------------------------ helpers
static int Clamp03(int n) {
    // Limits an underline count to 0 through 3: -2 gives 0, 2 stays 2 and 7 gives 3.
    return n < 0 ? 0 : (n > 3 ? 3 : n);
}

// Outer width with both borders: a bar 14 wide with a border of 1 takes 16 pixels. The result is 0
// without a bar, but a bar that exists and is unmanaged still reports its width, so callers look
// at useVbar before they leave room for it.
static int VbarWidth(HTMLWidget hw) {
    Widget bar = hw->html.verticalScrollBar;
    return bar ? bar->core.width + 2 * bar->core.border_width : 0;
}

// Counterpart of VbarWidth: a bar that is unmanaged at the moment still has a height here, so
// useHbar decides whether the space is really taken.
static int HbarHeight(HTMLWidget hw) {
    Widget bar = hw->html.horizontalScrollBar;
    return bar ? bar->core.height + 2 * bar->core.border_width : 0;
}

// Creates the one GC that the painters share. XCreateGC needs an existing window, so nothing
// happens before the widget is realized, and other code reads a null drawGC as "not ready to
// paint". The GC is made on the widget's own window and used on the View's, which X permits for
// windows of the same root and depth.
void EnsureDrawGC(HTMLWidget hw) {
    if (hw->html.drawGC || !XtIsRealized((Widget)hw)) return;
    XGCValues values;
    values.function = GXcopy;
    values.plane_mask = AllPlanes;
    values.foreground = hw->html.foreground;
    values.background = hw->core.background_pixel;
    // Graphics exposures stay at their default of on, so an XCopyArea whose source was partly
    // covered by another window reports the missing areas, and DrawExpose paints them.
    hw->html.drawGC = XCreateGC(XtDisplay(hw), XtWindow(hw),
                                GCFunction | GCPlaneMask | GCForeground | GCBackground, &values);
}

// Reports each opening base tag in document order. The LinkInfo lives on the stack and its strings
// are freed as soon as the callback list has run, so a callback that wants to keep them must make
// copies.
static void CallLinkCallbacks(HTMLWidget hw) {
    for (MarkUp* m = hw->html.htmlObjects; m; m = m->next) {
        if (m->type != MARK_BASE || m->is_end) continue;
        LinkInfo info;
        info.href = ParseMarkTag(m->tag, "base", "href");
        info.role = ParseMarkTag(m->tag, "base", "role");
        XtCallCallbackList((Widget)hw, hw->html.linkCallback, (XtPointer)&info);
        free(info.href);
        free(info.role);
    }
}

// Forgets the selection, the pending selection and the active anchor together. It resets the
// widget's fields alone: selected flags on the elements and the pixels on the screen stay as they
// are.
static void ClearSelectionFields(HTMLWidget hw) {
    hw->html.selectStart = hw->html.selectEnd = nullptr;
    hw->html.selectStartPos = hw->html.selectEndPos = 0;
    hw->html.newStart = hw->html.newEnd = nullptr;
    hw->html.newStartPos = hw->html.newEndPos = 0;
    hw->html.activeAnchor = nullptr;
}

// ------------------------------------------------------------------ children
static void DrawExpose(Widget view, XtPointer client, XEvent* event, Boolean* cont);

// Makes the View and the bars unless the resources already supplied them. JumpMove and ScrollMove
// are attached to bars made here, so an application that hands in its own bar has to connect it
// itself. The View's event handler, actions and translations are installed in both cases.
static void CreateScrollbars(HTMLWidget hw) {
    if (!hw->html.view) {
        Arg args[3];
        // The toolkit refuses to realize a widget of zero size, so the View starts at 10 by 10
        // until ConfigScrollBars gives it its real size.
        XtSetArg(args[0], XtNwidth, 10);
        XtSetArg(args[1], XtNheight, 10);
        XtSetArg(args[2], XtNborderWidth, 0);
        hw->html.view = XtCreateWidget("View", widgetClass, (Widget)hw, args, 3);
        XtManageChild(hw->html.view);
    }
    // The True asks for nonmaskable events as well. GraphicsExpose has no bit in the event mask
    // and would otherwise not reach DrawExpose, leaving holes after a scroll with another window
    // on top.
    XtAddEventHandler(hw->html.view, ExposureMask, True, DrawExpose, (XtPointer)hw);
    // The View is a plain core widget with no actions of its own, so the names used in the
    // translations have to be known to the whole application context.
    XtAppAddActions(XtWidgetToApplicationContext(hw->html.view), SpareActionsList,
                    actionsListCount);
    // Xt never frees a parsed table; one parse serves every widget of the process.
    static XtTranslations trans = XtParseTranslationTable(defaultTranslations);
    // Overriding keeps the translations the View already has and lets these win where both name
    // the same event.
    XtOverrideTranslations(hw->html.view, trans);

    if (!hw->html.verticalScrollBar) {
        Arg args[1];
        XtSetArg(args[0], XtNorientation, XtorientVertical);
        hw->html.verticalScrollBar =
            XtCreateWidget("Vbar", scrollbarWidgetClass, (Widget)hw, args, 1);
        XtManageChild(hw->html.verticalScrollBar);
        // The two callbacks deliver their data differently: jumpProc passes a pointer to a float,
        // scrollProc a signed pixel count stored in the pointer itself. Swapping the handlers
        // would misread both.
        XtAddCallback(hw->html.verticalScrollBar, XtNjumpProc, JumpMove, (XtPointer)hw);
        XtAddCallback(hw->html.verticalScrollBar, XtNscrollProc, ScrollMove, (XtPointer)hw);
    }
    if (!hw->html.horizontalScrollBar) {
        Arg args[1];
        XtSetArg(args[0], XtNorientation, XtorientHorizontal);
        hw->html.horizontalScrollBar =
            XtCreateWidget("Hbar", scrollbarWidgetClass, (Widget)hw, args, 1);
        XtManageChild(hw->html.horizontalScrollBar);
        XtAddCallback(hw->html.horizontalScrollBar, XtNjumpProc, JumpMove, (XtPointer)hw);
        XtAddCallback(hw->html.horizontalScrollBar, XtNscrollProc, ScrollMove, (XtPointer)hw);
    }
}

// ------------------------------------------------------------------ geometry
void setScrollBar(Widget bar, int position, int total, int shown) {
    if (!bar) return;
    // The Athena scrollbar takes fractions: position 300 of 1200 with 400 shown gives a top of
    // 0.25 and a size of about 0.33. For a total of 0 or less the thumb fills the bar, which also
    // keeps the division away from zero. A page of 400 in a view of 600 would give 1.5, so the
    // size is cut to 1.
    float top = total > 0 ? (float)position / (float)total : 0.0f;
    float size = total > 0 ? (float)shown / (float)total : 1.0f;
    if (size > 1.0f) size = 1.0f;
    XawScrollbarSetThumb(bar, top, size);
}

// Places the horizontal bar for the current vertical-bar state (top or bottom, left gap).
static void PlaceHbar(HTMLWidget hw, int vw, int hh) {
    Widget hbar = hw->html.horizontalScrollBar;
    Widget vbar = hw->html.verticalScrollBar;
    if (!hbar) return;
    int height = hw->core.height;
    if (hw->html.horizontalScrollOnTop) {
        // ReformatWindow has just put the vertical bar at y 0; with the horizontal bar on top it
        // must start below that bar instead.
        if (hw->html.useVbar && vbar) XtMoveWidget(vbar, vbar->core.x, hh);
        XtMoveWidget(hbar, hw->html.verticalScrollOnRight ? 0 : vw, 0);
    } else {
        // The bar ends at the widget's lower edge: in a widget 500 high, a bar of 16 goes to y
        // 484. Callers pass a vw of 0 when no vertical bar is in use, so no gap is left beside it.
        XtMoveWidget(hbar, hw->html.verticalScrollOnRight ? 0 : vw, height - hh);
    }
}

// Lays the page out again and decides which bars it needs. The first pass reserves the width of a
// vertical bar; if the page turns out to fit, a second pass uses the full width. The sizes end up
// in docWidth, docHeight, viewWidth and viewHeight, and ConfigScrollBars applies them. Form
// controls are not moved and nothing is painted, so callers with a page on screen follow up with
// ScrollWidgets and ViewClearAndRefresh.
void ReformatWindow(HTMLWidget hw) {
    int vw = VbarWidth(hw);
    int hh = HbarHeight(hw);
    // Keeps the layout width positive: with a bar of 16 in a widget 12 wide, the width becomes 26,
    // which leaves 10 pixels for the page.
    if (vw >= (int)hw->core.width) hw->core.width = vw + 10;
    int w = hw->core.width - vw;
    // The width goes in by address and is read again below, so the later steps work with whatever
    // value FormatAll leaves in it.
    int height = FormatAll(hw, &w);

    // The page is measured against the height that remains beside a horizontal bar, although it is
    // not yet known whether one will appear. In a widget 500 high with a bar of 16, a page of 490
    // already gets a vertical bar, so a horizontal bar shown later cannot hide its last lines.
    if (height > (int)hw->core.height - hh) {
        hw->html.useVbar = True;
        if (hw->html.verticalScrollBar) {
            XtMoveWidget(hw->html.verticalScrollBar,
                         hw->html.verticalScrollOnRight ? hw->core.width - vw : 0, 0);
            XtManageChild(hw->html.verticalScrollBar);
        }
        hw->html.viewWidth = hw->core.width - vw;
    } else {
        hw->html.useVbar = False;
        if (hw->html.verticalScrollBar) XtUnmanageChild(hw->html.verticalScrollBar);
        // Drawing subtracts this offset whether or not the bar is in use, so a leftover value
        // would shift a page that now fits.
        hw->html.verticalScrollBarPos = 0;
        w = hw->core.width;
        // The bar's space is free again, so the lines are broken a second time at the full width,
        // and the height is taken anew.
        height = FormatAll(hw, &w);
        hw->html.viewWidth = hw->core.width;
        vw = 0;
    }

    // From here w is the content width without margins. With w 600 and margins of 20 it becomes
    // 560; a maxPreWidth of 700 raises it to 700 and docWidth to 740. Otherwise a fifth of the
    // margin comes off, giving 556 and a docWidth of 596, which is then raised to the view's
    // width.
    w -= 2 * hw->html.marginWidth;
    if (w < hw->html.maxPreWidth)
        w = hw->html.maxPreWidth;
    else
        w -= hw->html.marginWidth / 5;

    hw->html.docHeight = height;
    hw->html.docWidth = w + 2 * hw->html.marginWidth;
    if (hw->html.docWidth < (int)hw->html.viewWidth) hw->html.docWidth = hw->html.viewWidth;
    // Content that ends inside the view needs no horizontal bar, even when its right margin
    // (or a table that reaches into it) does not fit: only cut content is worth scrolling to.
    if (hw->html.docWidth > (int)hw->html.viewWidth &&
        hw->html.docWidth - hw->html.marginWidth <= (int)hw->html.viewWidth)
        hw->html.docWidth = hw->html.viewWidth;

    if (hw->html.docWidth > (int)hw->html.viewWidth) {
        hw->html.useHbar = True;
        // Placed before it is managed, so that the bar shows up in its final position.
        PlaceHbar(hw, vw, hh);
        if (hw->html.horizontalScrollBar) XtManageChild(hw->html.horizontalScrollBar);
        hw->html.viewHeight = hw->core.height - hh;
    } else {
        hw->html.useHbar = False;
        if (hw->html.horizontalScrollBar) XtUnmanageChild(hw->html.horizontalScrollBar);
        hw->html.horizontalScrollBarPos = 0;
        hw->html.viewHeight = hw->core.height;
    }
    ConfigScrollBars(hw);
}

// Applies the sizes that ReformatWindow or Resize worked out: it configures the View, makes each
// bar in use as long as the View's side, and pulls the offsets back into the document. The offsets
// can change here, so form controls must be placed after this call, not before it.
void ConfigScrollBars(HTMLWidget hw) {
    int vw = VbarWidth(hw);
    int hh = HbarHeight(hw);
    // The View begins to the right of a bar on the left and below a bar on top: a left bar of 16
    // gives x 16, a right one gives x 0.
    int x = (hw->html.useVbar && !hw->html.verticalScrollOnRight) ? vw : 0;
    int y = (hw->html.useHbar && hw->html.horizontalScrollOnTop) ? hh : 0;
    // X rejects windows with a width or height of zero, so an empty view is configured as one
    // pixel.
    Dimension vwid = hw->html.viewWidth ? hw->html.viewWidth : 1;
    Dimension vhei = hw->html.viewHeight ? hw->html.viewHeight : 1;
    if (hw->html.view)
        XtConfigureWidget(hw->html.view, x, y, vwid, vhei, hw->html.view->core.border_width);

    if (hw->html.useVbar && hw->html.verticalScrollBar) {
        Widget bar = hw->html.verticalScrollBar;
        XtResizeWidget(bar, bar->core.width, vhei, bar->core.border_width);
        // The furthest offset at which the View is still filled. With a document of 1200 and a
        // view of 400 it is 800, so an offset of 950 left from a longer layout drops to 800. A
        // document shorter than the view gives 0.
        int max = hw->html.docHeight - (int)hw->html.viewHeight;
        if (max < 0) max = 0;
        if (hw->html.verticalScrollBarPos > max) hw->html.verticalScrollBarPos = max;
        if (hw->html.verticalScrollBarPos < 0) hw->html.verticalScrollBarPos = 0;
        setScrollBar(bar, hw->html.verticalScrollBarPos, hw->html.docHeight, hw->html.viewHeight);
    }
    if (hw->html.useHbar && hw->html.horizontalScrollBar) {
        Widget bar = hw->html.horizontalScrollBar;
        XtResizeWidget(bar, vwid, bar->core.height, bar->core.border_width);
        int max = hw->html.docWidth - (int)hw->html.viewWidth;
        if (max < 0) max = 0;
        if (hw->html.horizontalScrollBarPos > max) hw->html.horizontalScrollBarPos = max;
        if (hw->html.horizontalScrollBarPos < 0) hw->html.horizontalScrollBarPos = 0;
        setScrollBar(bar, hw->html.horizontalScrollBarPos, hw->html.docWidth, hw->html.viewWidth);
    }
}

// Form controls are windows of their own, so neither copying pixels nor repainting the View moves
// them. Each one is put at its document position less the scroll offsets, which has to be repeated
// after every scroll and every new layout.
void ScrollWidgets(HTMLWidget hw) {
    for (WidgetInfo* wp = hw->html.widgetList; wp; wp = wp->next) {
        // An entry may have no widget, as in Destroy, which clears these pointers on purpose.
        if (!wp->w) continue;
        // Controls that are not children of the View sit on the widget itself: add the
        // View's place so a bar on the left or on top does not shift them.
        int dx = 0, dy = 0;
        if (hw->html.view && XtParent(wp->w) != hw->html.view) {
            // A child's position is measured from inside its parent, so reaching the View's
            // contents from the outer widget takes the View's corner plus its border.
            dx = hw->html.view->core.x + hw->html.view->core.border_width;
            dy = hw->html.view->core.y + hw->html.view->core.border_width;
        }
        // A control at document y 900 with a vertical offset of 800 lands at 100 in the View; one
        // scrolled out gets a negative or too large position and is clipped by its parent.
        XtMoveWidget(wp->w, wp->x - hw->html.horizontalScrollBarPos + dx,
                     wp->y - hw->html.verticalScrollBarPos + dy);
    }
}

// ------------------------------------------------------------------ scrolling
void ScrollToPos(Widget bar, HTMLWidget hw, int position) {
    // The bar serves to pick the axis, and anything other than the vertical bar counts as
    // horizontal. The position is stored as given, so callers have to clamp it first. The thumb is
    // not touched either; callers pair this with setScrollBar.
    bool vertical = bar == hw->html.verticalScrollBar;
    int* offset = vertical ? &hw->html.verticalScrollBarPos : &hw->html.horizontalScrollBarPos;
    // Before anything is on the screen there are no pixels to move, so the offset is recorded, the
    // controls are placed, and a later exposure draws with the new value. Resize makes use of this
    // path by taking drawGC away for a moment.
    if (!hw->html.drawGC || !hw->html.view || !XtIsRealized(hw->html.view)) {
        *offset = position;
        ScrollWidgets(hw);
        return;
    }
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    int view_w = hw->html.viewWidth, view_h = hw->html.viewHeight;
    int old = *offset;
    int d = position > old ? position - old : old - position;
    int span = vertical ? view_h : view_w;
    // Even without a move the controls are placed again, since a new layout may have given them
    // other positions under the same offset.
    if (d == 0) {
        ScrollWidgets(hw);
        return;
    }
    // After a jump larger than the view nothing of the old picture remains in sight, so copying is
    // pointless and the whole view is drawn.
    if (d > span) {
        *offset = position;
        XClearArea(dpy, win, 0, 0, view_w, view_h, False);
        ViewRedisplay(hw, 0, 0, view_w, view_h);
    } else if (vertical) {
        if (position > old) {
            // Scrolling down by 30 in a view 400 high copies rows 30 to 399 to the top and then
            // paints rows 370 to 399. The offset changes between the copy and the redraw because
            // ViewRedisplay reads it to find the lines. The clear is told not to send exposures,
            // as the strip is painted directly.
            XCopyArea(dpy, win, win, hw->html.drawGC, 0, d, view_w, view_h - d, 0, 0);
            *offset = position;
            XClearArea(dpy, win, 0, view_h - d, view_w, d, False);
            ViewRedisplay(hw, 0, view_h - d, view_w, d);
        } else {
            // Scrolling up is the mirror image: rows 0 to 369 move down by 30 and the top 30 rows
            // are painted. X copies overlapping areas correctly, so no intermediate pixmap is
            // needed.
            XCopyArea(dpy, win, win, hw->html.drawGC, 0, 0, view_w, view_h - d, 0, d);
            *offset = position;
            XClearArea(dpy, win, 0, 0, view_w, d, False);
            ViewRedisplay(hw, 0, 0, view_w, d);
        }
    } else {
        if (position > old) {
            // The same scheme on columns: the part that stays in sight moves left by d and the
            // strip at the right edge is painted.
            XCopyArea(dpy, win, win, hw->html.drawGC, d, 0, view_w - d, view_h, 0, 0);
            *offset = position;
            XClearArea(dpy, win, view_w - d, 0, d, view_h, False);
            ViewRedisplay(hw, view_w - d, 0, d, view_h);
        } else {
            XCopyArea(dpy, win, win, hw->html.drawGC, 0, 0, view_w - d, view_h, d, 0);
            *offset = position;
            XClearArea(dpy, win, 0, 0, d, view_h, False);
            ViewRedisplay(hw, 0, 0, d, view_h);
        }
    }
    ScrollWidgets(hw);
}

// Handles the bar's scrollProc. On the vertical bar a distance of 1 or -1 stands for a step of
// three tenths of the view, and any other value is taken as pixels; in a view of 400 the step is
// 120. On the horizontal bar the size of the value is ignored and its sign gives the direction.
void ScrollMove(Widget bar, XtPointer client, XtPointer call) {
    HTMLWidget hw = (HTMLWidget)client;
    int pixels = (int)(long)call;
    double factor = pixels < 0 ? -0.3 : 0.3;
    int position, total, shown;
    if (bar == hw->html.verticalScrollBar) {
        total = hw->html.docHeight;
        shown = hw->html.viewHeight;
        if (pixels == 1 || pixels == -1)
            position = hw->html.verticalScrollBarPos + (int)(shown * factor);
        else
            position = hw->html.verticalScrollBarPos + pixels;
    } else {
        total = hw->html.docWidth;
        shown = hw->html.viewWidth;
        position = hw->html.horizontalScrollBarPos + (int)(shown * factor);
    }
    // The order of the two limits matters. For a page of 300 in a view of 400 the first yields
    // -100 and the second brings that to 0.
    if (position > total - shown) position = total - shown;
    if (position < 0) position = 0;
    setScrollBar(bar, position, total, shown);
    ScrollToPos(bar, hw, position);
}

void JumpMove(Widget bar, XtPointer client, XtPointer call) {
    HTMLWidget hw = (HTMLWidget)client;
    float fraction = *(float*)call;
    bool vertical = bar == hw->html.verticalScrollBar;
    int total = vertical ? hw->html.docHeight : hw->html.docWidth;
    int shown = vertical ? (int)hw->html.viewHeight : (int)hw->html.viewWidth;
    // The thumb can be dragged down to the bar's end; the view stops where the page ends.
    int position = (int)(fraction * total);
    if (position > total - shown) position = total - shown;
    if (position < 0) position = 0;
    // The bar has already drawn its thumb where the user dragged it. It is corrected when the
    // limit or the rounding to whole pixels led to another position.
    if ((float)position != fraction * total) setScrollBar(bar, position, total, shown);
    ScrollToPos(bar, hw, position);
}

// ------------------------------------------------------------------ exposure
// The height of a font's glyph box: the step of the guess at the line under a point.
static int FontBoxHeight(const TextFont* font) {
    return font->Metrics().max_ascent + font->Metrics().max_descent;
}

// Repaints the damaged rectangle, which is in View coordinates. The first exposure after
// realization is also a point where the GC can be created, so that is tried before drawing.
static void DrawExpose(Widget, XtPointer client, XEvent* event, Boolean*) {
    HTMLWidget hw = (HTMLWidget)client;
    // The handler is registered for nonmaskable events, so NoExpose replies to XCopyArea and
    // others arrive here too and are dropped.
    if (event->type != Expose && event->type != GraphicsExpose) return;
    EnsureDrawGC(hw);
    if (event->type == Expose)
        ViewRedisplay(hw, event->xexpose.x, event->xexpose.y, event->xexpose.width,
                      event->xexpose.height);
    else
        ViewRedisplay(hw, event->xgraphicsexpose.x, event->xgraphicsexpose.y,
                      event->xgraphicsexpose.width, event->xgraphicsexpose.height);
}

// Paints what touches a rectangle given in View coordinates. It converts the rectangle to document
// coordinates, narrows the line table to the lines that can reach it, and leaves the exact test of
// each element to PlaceLine. Background is not cleared here; callers or the X server have done
// that.
void ViewRedisplay(HTMLWidget hw, int x, int y, int width, int height) {
    if (hw->html.lineCount <= 0 || !hw->html.lineArray) return;
    int X = x + (hw->html.useHbar ? hw->html.horizontalScrollBarPos : 0);
    int Y = y + (hw->html.useVbar ? hw->html.verticalScrollBarPos : 0);
    ElementRecord** lines = hw->html.lineArray;
    int count = hw->html.lineCount;

    int line_h = FontBoxHeight(hw->html.fonts.font);
    if (line_h <= 0) line_h = 1;
    int g = Y / line_h;
    if (g > count - 1) g = count - 1;
    while (g > 0 && (!lines[g] || lines[g]->y >= Y))
        g--;
    if (g < 0) g = 0;

    // s ends at the last line that begins above Y, because that line may still hang into the
    // rectangle; e is the one before the first line that begins below its bottom. The break relies
    // on line tops in ascending order.
    int s = 0, e = count - 1;
    for (int i = g; i < count; i++) {
        if (!lines[i]) continue;
        if (lines[i]->y < Y) s = i;
        if (lines[i]->y > Y + height) {
            e = i - 1;
            break;
        }
    }
    if (!hw->html.drawGC) return;
    for (int i = s; i <= e; i++)
        PlaceLine(hw, i, X, Y, X + width, Y + height);
    // Comes after the lines, which would otherwise be painted over it.
    RedrawFocusFrame(hw);
}

// Draws the whole view at once instead of waiting for an exposure. Before the View is realized it
// does nothing, so callers need not check.
void ViewClearAndRefresh(HTMLWidget hw) {
    if (!hw->html.view || !XtIsRealized(hw->html.view)) return;
    EnsureDrawGC(hw);
    // A width and height of 0 mean "to the far edges" for XClearArea, and False suppresses the
    // Expose event, since the next call paints the area anyway.
    XClearArea(XtDisplay(hw), XtWindow(hw->html.view), 0, 0, 0, 0, False);
    ViewRedisplay(hw, 0, 0, hw->html.viewWidth, hw->html.viewHeight);
}

// Gives up the images, control records and forms of the current page, and empties the fields so
// that later code sees no page objects. The markup lists are not freed here: the callers pass them
// to HTMLParse as its first argument.
void DiscardCurPageObjects(HTMLWidget hw) {
    HTMLFreeImageInfo(hw);
    hw->html.imageCache = nullptr;
    HTMLFreeWidgetInfo(hw->html.widgetList);
    hw->html.widgetList = nullptr;
    FreeForms(hw->html.formList);
    hw->html.formList = nullptr;
}

// ------------------------------------------------------------------ class methods
// A font the server could not give leaves its field empty; the page is laid out with
// another font instead (the default font, else "fixed"), and that is said once.
static void EnsureFonts(HTMLWidget hw) {
    // Walks the 17 font fields as an array that starts at font. They must therefore stay declared
    // next to each other in the record; a field put between them would be taken for a font.
    XFontStruct** fonts = &hw->html.font;
    XFontStruct* fallback = nullptr;
    for (int i = 0; i < 17; i++)
        if (fonts[i]) {
            fallback = fonts[i];
            break;
        }
    static bool told = false;
    // Loaded once and shared by every widget, like the hand cursor: no widget frees its fonts.
    static XFontStruct* fixed = nullptr;
    for (int i = 0; i < 17; i++) {
        if (fonts[i]) continue;
        if (!fallback) {
            // Reached when not one of the 17 fields holds a font, since otherwise the first font
            // found is the fallback.
            if (!fixed) fixed = XLoadQueryFont(XtDisplay(hw), "fixed");
            fallback = fixed;
        }
        if (!told) {
            fprintf(stderr, "talvira: a font of the document view is missing; using another\n");
            told = true;
        }
        fonts[i] = fallback;
    }
}

// Wraps the font resources for the layout and drawing (html/font.h): each distinct
// XFontStruct the toolkit gave becomes one CoreFont on the widget's shelf.
static void BindFonts(HTMLWidget hw) {
    HTMLPart& h = hw->html;
    // The shelf is created once and kept until Destroy, so when SetValues changes the fonts the
    // new ones go to the shelf that is already there.
    if (h.fontShelf == nullptr) h.fontShelf = new FontShelf;
    // The order here must be the order of DocumentFonts::kRoles, because the loop pairs the two by
    // index. Adding a font means changing both, and the count of 17 in each loop of this kind.
    XFontStruct* const resources[17] = {
        h.font,          h.italicFont,      h.boldFont,      h.fixedFont,
        h.fixedboldFont, h.fixeditalicFont, h.header1Font,   h.header2Font,
        h.header3Font,   h.header4Font,     h.header5Font,   h.header6Font,
        h.addressFont,   h.plainFont,       h.plainboldFont, h.plainitalicFont,
        h.listingFont};
    for (int i = 0; i < 17; i++)
        h.fonts.*DocumentFonts::kRoles[i].field = h.fontShelf->Wrap(resources[i]);
}

// The order matters: private fields first, then fonts, then parsing, since DocumentWidth measures
// the parsed text with the bound fonts. The children come next and the layout last. Painting has
// to wait for realization, so drawGC stays null here.
static void Initialize(Widget, Widget neww, ArgList, Cardinal*) {
    HTMLWidget hw = (HTMLWidget)neww;
    // A widget of zero size cannot be realized. Without a width from the application, two margins
    // of 20 give 40, and if the margins are 0 as well, 10 is used; the height works the same way.
    if (hw->core.width == 0) hw->core.width = 2 * hw->html.marginWidth;
    if (hw->core.width == 0) hw->core.width = 10;
    if (hw->core.height == 0) hw->core.height = 2 * hw->html.marginHeight;
    if (hw->core.height == 0) hw->core.height = 10;
    hw->html.anchorUnderlines = Clamp03(hw->html.anchorUnderlines);
    hw->html.visitedAnchorUnderlines = Clamp03(hw->html.visitedAnchorUnderlines);

    // Fields that are not resources have no defined value when a widget is created, so each is set
    // before any code can test it.
    hw->html.formattedElements = nullptr;
    hw->html.contentLines = 0;
    hw->html.lineCount = 0;
    hw->html.lineArray = nullptr;
    hw->html.imageCache = nullptr;
    hw->html.widgetList = nullptr;
    hw->html.formList = nullptr;
    hw->html.errorLineElements = nullptr;
    // Destroy passes this field to free, so it must not start out as the string the application
    // gave in the resource.
    hw->html.titleText = nullptr;
    hw->html.useHbar = hw->html.useVbar = False;
    hw->html.viewWidth = hw->html.viewHeight = 0;
    hw->html.docWidth = hw->html.docHeight = 0;
    hw->html.maxPreWidth = 0;
    hw->html.drawGC = nullptr;
    ClearSelectionFields(hw);
    // BindFonts creates a shelf when it finds a null here, so this has to come before that call.
    hw->html.fontShelf = nullptr;
    EnsureFonts(hw);
    BindFonts(hw);

    hw->html.htmlObjects = HTMLParse(nullptr, hw->html.text);
    CallLinkCallbacks(hw);
    hw->html.headerObjects = HTMLParse(nullptr, hw->html.headerText);
    hw->html.footerObjects = HTMLParse(nullptr, hw->html.footerText);
    hw->html.maxPreWidth = DocumentWidth(hw, hw->html.htmlObjects);

    // The bars must exist before the layout, because ReformatWindow subtracts their width and
    // height.
    CreateScrollbars(hw);
    hw->html.verticalScrollBarPos = 0;
    hw->html.horizontalScrollBarPos = 0;
    ReformatWindow(hw);

    hw->html.drawGC = nullptr;
    ClearSelectionFields(hw);
    hw->html.pressX = hw->html.pressY = 0;
    hw->html.pressTime = 0;
    hw->html.selectionTime = 0;
    hw->html.lastMotionElement = nullptr;
    if (in_anchor_cursor == None) in_anchor_cursor = XCreateFontCursor(XtDisplay(hw), XC_hand2);
    if (html_application_hooks.setDeferPixButtonState)
        html_application_hooks.setDeferPixButtonState(hw->html.delayImageLoads);
}

// Releases what the widget owns for its page. Xt destroys the children first and
// frees their records, so the form controls' widgets are not touched here.
static void Destroy(Widget w) {
    HTMLWidget hw = (HTMLWidget)w;
    HTMLPart& h = hw->html;
    // Focus and zoom are forgotten first, while the controls, elements and images of the page
    // still exist.
    ForgetFocus(hw);
    ForgetZoom(hw);
    HTMLFreeImageInfo(hw);
    h.imageCache = nullptr;
    // The child widgets are gone by now, so the pointers are cleared to keep HTMLFreeWidgetInfo
    // from reaching for them; it then has just the records to release.
    for (WidgetInfo* wp = h.widgetList; wp; wp = wp->next)
        wp->w = nullptr;
    HTMLFreeWidgetInfo(h.widgetList);
    h.widgetList = nullptr;
    FreeForms(h.formList);
    h.formList = nullptr;
    FreeObjList(h.htmlObjects);
    FreeObjList(h.headerObjects);
    FreeObjList(h.footerObjects);
    h.htmlObjects = h.headerObjects = h.footerObjects = nullptr;
    FreeLineList(h.formattedElements);
    FreeLineList(h.errorLineElements);
    h.formattedElements = h.errorLineElements = nullptr;
    free(h.lineArray);
    h.lineArray = nullptr;
    h.lineCount = h.contentLines = 0;
    free(h.titleText);
    h.titleText = nullptr;
    if (h.drawGC) XFreeGC(XtDisplay(w), h.drawGC);
    h.drawGC = nullptr;
    // The shelf owns the wrapped fonts, so the pointers to them are dropped before it is deleted.
    h.fonts = DocumentFonts{};
    delete h.fontShelf;
    h.fontShelf = nullptr;
}

static void Redisplay(Widget, XEvent*, Region) {
    // The children cover the widget's window; the View's handler draws the page.
}

// Runs after the toolkit has stored the new size. If the view keeps its width and the need for a
// vertical bar is unchanged, the line breaks still hold and just the view's height, the bars and
// the controls are adjusted. Otherwise the page is laid out again and the reading position is
// restored.
static void Resize(Widget w) {
    HTMLWidget hw = (HTMLWidget)w;
    int vw = VbarWidth(hw);
    int hh = HbarHeight(hw);
    if (vw >= (int)hw->core.width) hw->core.width = vw + 10;
    int new_view_width = hw->html.useVbar ? hw->core.width - vw : hw->core.width;
    if (!hw->html.useVbar) vw = 0;
    // The same test as in ReformatWindow; if the two differed, a resize could keep a layout that a
    // fresh one would not choose.
    bool need_vbar = hw->html.docHeight > (int)hw->core.height - hh;

    if (new_view_width == (int)hw->html.viewWidth && need_vbar == (bool)hw->html.useVbar) {
        int want_h = hw->html.useHbar ? hw->core.height - hh : hw->core.height;
        // With width, bars and height all as before, there is nothing to configure or paint.
        if (want_h == (int)hw->html.viewHeight) return;
        if (hw->html.useHbar) PlaceHbar(hw, vw, hh);
        hw->html.viewHeight = want_h;
        ConfigScrollBars(hw);
        ScrollWidgets(hw);
        ViewClearAndRefresh(hw);
        return;
    }
    // The line at the top of the view stays there through the new layout.
    long reading =
        hw->html.useVbar && hw->html.verticalScrollBarPos > 0 ? HTMLGetReadingPosition(w) : -1;
    ReformatWindow(hw);
    // -1 means that the page stood at its top or had no bar, and 0 that no printed character came
    // before the top element. In both cases the offset stays as ReformatWindow left it.
    if (reading > 0) {
        // Placed without drawing: the whole view is drawn below.
        Boolean had_gc = hw->html.drawGC != nullptr;
        GC gc = hw->html.drawGC;
        // With drawGC null, ScrollToPos records the offset and moves the controls, but copies and
        // paints nothing. The GC is put back right after, or the later redraw would do nothing
        // with it missing.
        hw->html.drawGC = nullptr;
        HTMLSetReadingPosition(w, reading);
        if (had_gc) hw->html.drawGC = gc;
    }
    if (html_application_hooks.setTitle) html_application_hooks.setTitle(nullptr);
    ScrollWidgets(hw);
    ViewClearAndRefresh(hw);
}

// Compares the 17 font pointers as an array, with the same demand on the record's layout as
// EnsureFonts. Pointers are compared, not font names, so the same font loaded twice counts as a
// change.
static bool FontsDiffer(HTMLWidget a, HTMLWidget b) {
    XFontStruct* const* fa = &a->html.font;
    XFontStruct* const* fb = &b->html.font;
    for (int i = 0; i < 17; i++)
        if (fa[i] != fb[i]) return true;
    return false;
}

// current holds the old values, request what was asked for, and neww the record that stays in use.
// A new text replaces the page and starts at its top; new fonts, colours, underlines, borders or
// spacing lay the same page out again. The result is False because the View is repainted here, so
// the toolkit need not cause an exposure.
static Boolean SetValues(Widget current, Widget request, Widget neww, ArgList, Cardinal*) {
    HTMLWidget cw = (HTMLWidget)current;
    HTMLWidget rw = (HTMLWidget)request;
    HTMLWidget nw = (HTMLWidget)neww;
    // The clamped values are the ones compared below, so asking for 7 underlines while 3 are set
    // is not a change and causes no new layout.
    nw->html.anchorUnderlines = Clamp03(rw->html.anchorUnderlines);
    nw->html.visitedAnchorUnderlines = Clamp03(rw->html.visitedAnchorUnderlines);
    if (FontsDiffer(nw, cw)) BindFonts(nw);

    // Texts are compared by address. A buffer changed in place under the same pointer is not
    // noticed here, whereas HTMLSetText parses again whatever the address.
    if (rw->html.text != cw->html.text || rw->html.headerText != cw->html.headerText ||
        rw->html.footerText != cw->html.footerText) {
        DiscardCurPageObjects(nw);
        ForgetFocus(cw);
        ForgetFocus(nw);
        nw->html.htmlObjects = HTMLParse(cw->html.htmlObjects, rw->html.text);
        CallLinkCallbacks(nw);
        nw->html.headerObjects = HTMLParse(cw->html.headerObjects, rw->html.headerText);
        nw->html.footerObjects = HTMLParse(cw->html.footerObjects, rw->html.footerText);
        // The old record still points to the lists that were just handed to HTMLParse, so these
        // copies are cleared.
        cw->html.htmlObjects = cw->html.headerObjects = cw->html.footerObjects = nullptr;
        nw->html.verticalScrollBarPos = 0;
        nw->html.horizontalScrollBarPos = 0;
        nw->html.maxPreWidth = DocumentWidth(nw, nw->html.htmlObjects);
        ReformatWindow(nw);
        ViewClearAndRefresh(nw);
        ClearSelectionFields(nw);
    } else if (FontsDiffer(rw, cw) || rw->html.activeAnchorFG != cw->html.activeAnchorFG ||
               rw->html.activeAnchorBG != cw->html.activeAnchorBG ||
               rw->html.anchorColor != cw->html.anchorColor ||
               rw->html.visitedAnchorColor != cw->html.visitedAnchorColor ||
               rw->html.dashedAnchorUnderlines != cw->html.dashedAnchorUnderlines ||
               rw->html.dashedVisitedAnchorUnderlines != cw->html.dashedVisitedAnchorUnderlines ||
               nw->html.anchorUnderlines != cw->html.anchorUnderlines ||
               nw->html.visitedAnchorUnderlines != cw->html.visitedAnchorUnderlines) {
        // This branch lays the page out again even for a mere change of colour, because each
        // element carries its own colours and underline settings, and a repaint alone would use
        // the old ones.
        if (rw->html.plainFont != cw->html.plainFont ||
            rw->html.listingFont != cw->html.listingFont)
            nw->html.maxPreWidth = DocumentWidth(nw, nw->html.htmlObjects);
        ReformatWindow(nw);
        ScrollWidgets(nw);
        ViewClearAndRefresh(nw);
    }
    // A border adds 2 pixels on each side of a picture, so line widths and heights change and a
    // repaint would not be enough.
    if (rw->html.imageBorders != cw->html.imageBorders) {
        ReformatWindow(nw);
        ScrollWidgets(nw);
        ViewClearAndRefresh(nw);
    }
    if (rw->html.percentVerticalSpace != cw->html.percentVerticalSpace) {
        ReformatWindow(nw);
        ScrollWidgets(nw);
        ViewClearAndRefresh(nw);
    }
    return False;
}

static XtGeometryResult GeometryManager(Widget child, XtWidgetGeometry* request,
                                        XtWidgetGeometry* reply) {
    // Every request is granted as asked, and applied, so the toolkit reconfigures the child.
    if (!(request->request_mode & XtCWQueryOnly)) {
        // Members of the request not named in request_mode hold no valid value, so each is tested
        // before it is copied. A query-only request skips this block and gets the same answer with
        // the child unchanged.
        if (request->request_mode & CWX) child->core.x = request->x;
        if (request->request_mode & CWY) child->core.y = request->y;
        if (request->request_mode & CWWidth) child->core.width = request->width;
        if (request->request_mode & CWHeight) child->core.height = request->height;
        if (request->request_mode & CWBorderWidth) child->core.border_width = request->border_width;
    }
    reply->request_mode = request->request_mode;
    reply->x = request->x;
    reply->y = request->y;
    reply->width = request->width;
    reply->height = request->height;
    reply->border_width = request->border_width;
    return XtGeometryYes;
}

// ------------------------------------------------------------------ drawing
static int ScrollX(HTMLWidget hw) {
    // The offset is used without asking for useHbar, which works because ReformatWindow sets it to
    // 0 whenever the bar goes away.
    return hw->html.horizontalScrollBarPos;
}
static int ScrollY(HTMLWidget hw) {
    return hw->html.verticalScrollBarPos;
}

// The painters below ask this before they use the window or the GC, so callers may refresh an
// element before the page is on the screen; the call then has no effect.
static bool CanDraw(HTMLWidget hw) {
    return hw->html.drawGC && hw->html.view && XtIsRealized(hw->html.view);
}

// Paints one element by itself, whatever part of it is in the view. ViewRedisplay reaches it
// through PlaceLine for elements other than text; HTMLRetestAnchors calls it directly after
// changing colours.
void RefreshElement(HTMLWidget hw, ElementRecord* eptr) {
    switch (eptr->type) {
    case ELEM_TEXT:
        // text_size counts the closing null, so the last index is text_size - 2: "abc" has size 4
        // and ends at 2. Mode 1 paints the background along with the glyphs, so new colours
        // replace the old pixels without a clear.
        TextRefresh(hw, eptr, 0, eptr->text_size > 1 ? eptr->text_size - 2 : 0, 1);
        break;
    case ELEM_BULLET:
        BulletRefresh(hw, eptr);
        break;
    case ELEM_LINEFEED:
        LinefeedRefresh(hw, eptr);
        break;
    case ELEM_IMAGE:
        ImageRefresh(hw, eptr);
        break;
    case ELEM_HRULE:
        HRuleRefresh(hw, eptr);
        break;
    case ELEM_WIDGET:
        WidgetRefresh(hw, eptr);
        break;
    case ELEM_FRAME:
        FrameRefresh(hw, eptr);
        break;
    }
}

// Paints the elements of one line that touch the rectangle, which is in document coordinates. The
// table counts lines from 0 but line_number starts at 1, hence the line + 1. The walk stops at the
// first element of another line, and an empty table entry draws nothing.
void PlaceLine(HTMLWidget hw, int line, int left, int top, int right, int bottom) {
    if (line < 0 || line >= hw->html.lineCount) return;
    for (ElementRecord* e = hw->html.lineArray[line]; e && e->line_number == line + 1;
         e = e->next) {
        if (e->y > bottom || e->x > right || top > e->y + e->y_offset + e->line_height ||
            left > e->x + e->width)
            continue;
        // Mode 0 paints glyphs without background, which suits an area that has just been cleared.
        if (e->type == ELEM_TEXT)
            TextRefresh(hw, e, 0, e->text_size > 1 ? e->text_size - 2 : 0, 0);
        else
            RefreshElement(hw, e);
    }
}

// Paints the characters first to last, both included, split by the selection. With 0 to 9
// requested and 3 to 5 selected, it paints 0 to 2 normally, 3 to 5 with the colours swapped, and 6
// to 9 normally. Adding 2 to the mode makes PartialRefresh fill the background of the selected
// part even when the rest is drawn without one.
void TextRefresh(HTMLWidget hw, ElementRecord* eptr, int first, int last, int mode) {
    if (!eptr->selected) {
        PartialRefresh(hw, eptr, first, last, eptr->fg, eptr->bg, mode);
        return;
    }
    int ss = eptr->select_start, se = eptr->select_end;
    if (ss <= first && se >= last) {
        PartialRefresh(hw, eptr, first, last, eptr->bg, eptr->fg, mode + 2);
        return;
    }
    // Only the requested characters are painted, even where the selected
    // stretch lies partly or wholly outside them.
    if (ss > first)
        PartialRefresh(hw, eptr, first, ss - 1 < last ? ss - 1 : last, eptr->fg, eptr->bg, mode);
    // The selected part cut to the request. With 6 to 9 requested and 3 to 5 selected, this gives
    // 6 to 5, which is empty, and the last call paints 6 to 9.
    int mid_first = ss > first ? ss : first;
    int mid_last = se < last ? se : last;
    if (mid_first <= mid_last)
        PartialRefresh(hw, eptr, mid_first, mid_last, eptr->bg, eptr->fg, mode + 2);
    if (se < last)
        PartialRefresh(hw, eptr, se + 1 > first ? se + 1 : first, last, eptr->fg, eptr->bg, mode);
}

// An underline depth pixels below the baseline from x to x_end, left open by one
// pixel on each side of every character whose ink reaches that deep; the text
// starts at pen_x, which lies left of x when the run starts outside the view.
static void DrawBrokenUnderline(Display* dpy, Window win, GC gc, const TextFont* font,
                                const char* text, int length, int pen_x, int x, int x_end,
                                int baseline, int depth) {
    const int uy = baseline + depth;
    static std::vector<GlyphInk> glyphs; // one thread draws; kept to spare an allocation a run
    int from = x;                        // where the stretch of line not yet drawn starts
    int pen = pen_x;
    // The glyphs are asked for a piece at a time, up to the end of the line.
    constexpr int kPiece = 256;
    const std::string_view run(text, static_cast<std::size_t>(length));
    for (int start = 0, n; start < length && pen <= x_end; start += n) {
        n = std::min(kPiece, length - start);
        // A piece ends between two UTF-8 characters.
        if (start + n < length)
            n = static_cast<int>(UTF8Start(run, static_cast<std::size_t>(start + n))) - start;
        // If the character start found lies at or before the start of this piece, n would be 0 and
        // the loop would not advance; the piece is then taken at its plain length.
        if (n <= 0) n = std::min(kPiece, length - start);
        font->Glyphs(std::string_view(text + start, static_cast<std::size_t>(n)), glyphs);
        for (std::size_t i = 0; i < glyphs.size() && pen <= x_end; i++) {
            const GlyphInk& g = glyphs[i];
            // A glyph interrupts the line when its ink goes deeper than the line's row and has
            // some width; blanks and letters that stay above leave it whole.
            if (g.descent > depth && g.right > g.left) {
                // With the pen at 100 and ink from 1 to 6, the gap begins at 100 and ends at 107:
                // the line is drawn up to 99 and goes on from 107. Where gaps overlap, or the
                // glyph lies left of x, there is no stretch to draw, and the max keeps the start
                // from moving backwards.
                const int gap_from = pen + g.left - 1, gap_to = pen + g.right + 1;
                if (gap_from > from) XDrawLine(dpy, win, gc, from, uy, gap_from - 1, uy);
                from = std::max(from, gap_to);
            }
            pen += g.advance;
        }
    }
    // The rest of the line after the last gap, or the whole line if no glyph interrupted it.
    if (from < x_end) XDrawLine(dpy, win, gc, from, uy, x_end, uy);
}

// Characters per text request: well inside the smallest request a server must take
// (4096 units of 4 bytes), with room for the 2-byte header of every 254-character item.
static int TextPiece(Display* dpy) {
    // The extended size is 0 on a server without big requests, and then the ordinary limit
    // applies. Both are counted in units of 4 bytes.
    long units = XExtendedMaxRequestSize(dpy);
    if (units <= 0) units = XMaxRequestSize(dpy);
    long bytes = units * 4 - 64;
    // With 4096 units there are 16384 - 64 = 16320 bytes, which hold 63 full blocks of 256, so 63
    // * 254 = 16002 characters; the cap then makes it 4096. The lower bound of 254 is one full
    // item.
    long chars = bytes / 256 * 254;
    return static_cast<int>(chars < 254 ? 254 : chars > 4096 ? 4096 : chars);
}

// Keeps the span [x, x + width) to the view and a margin around it, so that no
// coordinate leaves the 16 bits of the protocol.
static void ClipSpanToView(HTMLWidget hw, int& x, int& width) {
    // In a view 600 wide the limits are -64 and 664, so a span from -500 with width 2000 becomes
    // one from -64 with width 728. A span wholly outside ends with width 0.
    int left = -64, right = static_cast<int>(hw->html.view->core.width) + 64;
    int end = x + width;
    if (x < left) x = left;
    if (end > right) end = right;
    width = end > x ? end - x : 0;
}

// Draws length characters from x, in pieces that each fit one request, and only
// those that reach into the view: a run of any length costs what the view shows.
static void DrawTextRun(HTMLWidget hw, const FontCanvas& canvas, const TextFont* font, int x,
                        int baseline, const char* text, int length, bool image) {
    // One widest character is allowed beyond each edge, so a glyph whose pen lies outside but
    // whose ink reaches in is still drawn. A font that reports no width gets a margin of 16.
    const int widest = font->Metrics().max_advance;
    int margin = widest > 0 ? widest : 16;
    int left = -margin, right = static_cast<int>(hw->html.view->core.width) + margin;
    // The text is UTF-8: the walk goes a whole character at a time.
    const std::string_view run(text, static_cast<std::size_t>(length));
    auto char_length = [&](int at) {
        return static_cast<int>(UTF8Length(run, static_cast<std::size_t>(at)));
    };
    int i = 0;
    // Skips the characters that end left of the margin, adding their advances to x, so drawing
    // begins at the true pen position. The condition sets both w, the advance, and n, the byte
    // length, which the loop's body and step then use.
    for (int w, n; i < length && x + (w = font->Advance(text + i, n = char_length(i))) < left;
         i += n)
        x += w;
    int piece = TextPiece(canvas.display);
    while (i < length && x <= right) {
        int n = length - i < piece ? length - i : piece;
        // A piece ends where the view does.
        int width = 0, k = 0;
        while (k < n && x + width <= right) {
            const int c = char_length(i + k);
            width += font->Advance(text + i + k, static_cast<std::size_t>(c));
            k += c;
        }
        // k can pass the piece limit by a few bytes, because the last character is taken whole
        // even when it begins just before the limit.
        n = k;
        font->Draw(canvas, x, baseline, std::string_view(text + i, static_cast<std::size_t>(n)),
                   image);
        x += width;
        i += n;
    }
}

// Paints a stretch of a text element and then its underlines and strikeout. first and last are
// byte positions, both included. Mode 0 draws glyphs alone, mode 1 glyphs with their background,
// and higher modes do both in turn. The horizontal position comes from measuring the text before
// first, so a partial run falls on the same pixels as the full one.
void PartialRefresh(HTMLWidget hw, ElementRecord* eptr, int first, int last, Pixel fg, Pixel bg,
                    int mode) {
    if (!CanDraw(hw) || !eptr->text || !eptr->font) return;
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    GC gc = hw->html.drawGC;
    const TextFont* font = eptr->font;
    const FontMetrics& m = font->Metrics();
    int text_len = (int)strlen(eptr->text);
    if (first < 0) first = 0;
    // Positions are those of UTF-8 characters: first moves on to the start of a
    // character, and last stands for the whole character that holds it.
    while (first < text_len && (static_cast<unsigned char>(eptr->text[first]) & 0xC0) == 0x80)
        ++first;
    if (first >= text_len) return;
    // end is one past the stretch: in "hello" a last of 2 gives 3, and a last of 4 or more gives
    // 5, the whole text.
    int end = (last >= eptr->text_size - 2 || last >= text_len - 1) ? text_len : last + 1;
    while (end < text_len && (static_cast<unsigned char>(eptr->text[end]) & 0xC0) == 0x80)
        ++end;
    if (end <= first) return;
    const int length = end - first;

    int x = eptr->x + TextWidth(font, eptr->text, first) - ScrollX(hw);
    int top = eptr->y + eptr->y_offset - ScrollY(hw);
    int baseline = top + m.max_ascent;
    // The width of the complete text is stored in the element; a part of it, or an element with a
    // stored width of 0, has to be measured.
    int width = (first == 0 && end == text_len && eptr->width != 0)
                    ? eptr->width
                    : TextWidth(font, eptr->text + first, length);
    // Clipping changes x and width, which serve the rectangles and lines. Glyphs and underline
    // gaps must still be counted from the unclipped start, or they would be shifted whenever the
    // run begins left of the view.
    int text_x = x;
    ClipSpanToView(hw, x, width);

    // Fills the rows of the glyph box that lie outside the font's ascent and descent. With
    // max_ascent 14 and ascent 12, two rows at the top get the background colour; the rows between
    // are left to the text drawing.
    XSetForeground(dpy, gc, bg);
    if (m.max_ascent > m.ascent)
        XFillRectangle(dpy, win, gc, x, top, width, m.max_ascent - m.ascent);
    if (m.max_descent > m.descent)
        XFillRectangle(dpy, win, gc, x, top + m.max_ascent + m.descent, width,
                       m.max_descent - m.descent);
    XSetForeground(dpy, gc, fg);
    XSetBackground(dpy, gc, bg);
    const FontCanvas canvas{dpy, win, gc, fg, bg};
    // Selected text comes with mode 2 or 3 and takes both calls: the first lays down the
    // background with the glyphs, the second paints the glyphs once more over the finished
    // background.
    if (mode > 0) DrawTextRun(hw, canvas, font, text_x, baseline, eptr->text + first, length, true);
    if (mode != 1)
        DrawTextRun(hw, canvas, font, text_x, baseline, eptr->text + first, length, false);

    if (eptr->underline_count > 0) {
        // LineDoubleDash paints the gaps between dashes in the GC's background colour, so both
        // colours set above matter here.
        XSetLineAttributes(dpy, gc, 1, eptr->dashed_underline ? LineDoubleDash : LineSolid, CapButt,
                           JoinBevel);
        // The first underline runs just under the baseline and breaks around the
        // characters that reach down to it (descenders, underscores), so that
        // "bit_length" keeps its underscore; further ones stack 2 pixels higher
        // from the bottom row of the glyph box.
        int uy = top + m.max_ascent + m.descent - 1;
        // With a descent of 6, the first underline runs 2 pixels below the baseline and uy starts
        // at 5 below it, so a second underline goes to 3. With a descent of 2 both rows would be 1
        // below, so the plain stacking in the else branch is used.
        const int under = baseline + std::max(1, m.descent / 3);
        if (m.descent >= 2 && under < uy) {
            DrawBrokenUnderline(dpy, win, gc, font, eptr->text + first, length, text_x, x,
                                x + width, baseline, under - baseline);
            uy -= 2;
            for (int i = 1; i < eptr->underline_count; i++, uy -= 2)
                XDrawLine(dpy, win, gc, x, uy, x + width, uy);
        } else {
            for (int i = 0; i < eptr->underline_count; i++, uy -= 2)
                XDrawLine(dpy, win, gc, x, uy, x + width, uy);
        }
    }
    if (eptr->strikeout) {
        XSetLineAttributes(dpy, gc, 1, LineSolid, CapButt, JoinBevel);
        // The height is taken from the default font's box, not from the element's font. With an
        // element descent of 4 and a default box of 16, the line runs 5 pixels above the baseline.
        int half = FontBoxHeight(hw->html.fonts.font) / 2;
        int sy = top + m.max_ascent + m.descent - 1 - half;
        XDrawLine(dpy, win, gc, x, sy, x + width, sy);
    }
}

// Repaints the text elements from one to the other, both included, and passes over other types. If
// to is null or does not follow from, the walk goes on to the end of the list.
void RefreshTextRange(HTMLWidget hw, ElementRecord* from, ElementRecord* to, int mode) {
    for (ElementRecord* e = from; e; e = e->next) {
        if (e->type == ELEM_TEXT)
            TextRefresh(hw, e, 0, e->text_size > 1 ? e->text_size - 2 : 0, mode);
        if (e == to) break;
    }
}

void BulletRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (!CanDraw(hw)) return;
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    GC gc = hw->html.drawGC;
    int w = eptr->width;
    int size = w / 2;
    int x = eptr->x - ScrollX(hw);
    // The mark is half as wide as the element and centred on the line: with a width of 12 and a
    // line of 20 it is 6 pixels high and begins 10 - 3 = 7 below the line's top.
    int y = eptr->y + eptr->y_offset + eptr->line_height / 2 - w / 4 - ScrollY(hw);
    XSetForeground(dpy, gc, eptr->fg);
    XSetBackground(dpy, gc, eptr->bg);
    const int depth = BulletDepth(eptr);
    // The nesting depth picks the shape: a filled disc up to 1, an open square at 2 and an open
    // circle beyond. X counts arc angles in 64ths of a degree, hence 360 * 64 for a full turn.
    if (depth <= 1) {
        XFillArc(dpy, win, gc, x, y, size, size, 0, 360 * 64);
    } else {
        XSetLineAttributes(dpy, gc, 1, LineSolid, CapButt, JoinBevel);
        if (depth == 2)
            XDrawRectangle(dpy, win, gc, x, y, size, size);
        else
            XDrawArc(dpy, win, gc, x, y, size, size, 0, 360 * 64);
    }
}

void HRuleRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (!CanDraw(hw)) return;
    int width = eptr->width;
    // X takes sizes as unsigned, so a negative width would turn into a huge rectangle.
    if (width < 0) {
        fprintf(stderr, "\aBad width (%d) in <hr>\n\a", width);
        width = 0;
    }
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    GC gc = hw->html.drawGC;
    int x = eptr->x - ScrollX(hw);
    int y = eptr->y - ScrollY(hw);
    XSetForeground(dpy, gc, eptr->bg);
    XFillRectangle(dpy, win, gc, x, y, width, eptr->line_height);
    XSetForeground(dpy, gc, eptr->fg);
    XSetLineAttributes(dpy, gc, 1, LineSolid, CapButt, JoinBevel);
    // The rule is two rows at the middle of its line: at y 50 with a height of 10 they are rows 54
    // and 55. The full height was filled with the background first, so a repaint leaves no old
    // pixels.
    int ly = y - 1 + eptr->line_height / 2;
    XDrawLine(dpy, win, gc, x, ly, x + width, ly);
    XDrawLine(dpy, win, gc, x, ly + 1, x + width, ly + 1);
}

// A piece of a table's or a cell's frame: its sides as bands of its thickness.
void FrameRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (!CanDraw(hw)) return;
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    GC gc = hw->html.drawGC;
    const int x = eptr->x - ScrollX(hw);
    const int y = eptr->y - ScrollY(hw);
    const int w = eptr->width;
    const int h = eptr->line_height;
    // The thickness is at least 1 and no more than the piece's own width and height, so a band
    // cannot run out of a small frame: a thickness of 3 in a piece 2 high becomes 2.
    const int t = std::max(1, std::min({FrameThickness(eptr), w, h}));
    // A set of bits, one per side, so a piece can draw a single edge or several. Bottom and right
    // bands are placed back from the far edge by the thickness and stay inside the piece.
    const int sides = FrameSidesOf(eptr);
    XSetForeground(dpy, gc, eptr->fg);
    if (sides & FRAME_TOP) XFillRectangle(dpy, win, gc, x, y, w, t);
    if (sides & FRAME_BOTTOM) XFillRectangle(dpy, win, gc, x, y + h - t, w, t);
    if (sides & FRAME_LEFT) XFillRectangle(dpy, win, gc, x, y, t, h);
    if (sides & FRAME_RIGHT) XFillRectangle(dpy, win, gc, x + w - t, y, t, h);
}

void LinefeedRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (eptr->x < -20000) {
        fprintf(stderr, "\aTABLE BUG!  LF refresh with x=%d\n\a", eptr->x);
        return;
    }
    if (!CanDraw(hw) || eptr->width <= 0 || eptr->line_height <= 0) return;
    Display* dpy = XtDisplay(hw);
    // Selected text swaps its colours, so the gap after it is filled with fg to carry the
    // selection through; otherwise bg erases whatever was there.
    XSetForeground(dpy, hw->html.drawGC, eptr->selected ? eptr->fg : eptr->bg);
    XFillRectangle(dpy, XtWindow(hw->html.view), hw->html.drawGC, eptr->x - ScrollX(hw),
                   eptr->y - ScrollY(hw), eptr->width, eptr->line_height);
}

void ImageRefresh(HTMLWidget hw, ElementRecord* eptr) {
    if (!eptr->image || !eptr->image->image || !CanDraw(hw)) return;
    // FittedImage may hand back a different record from the element's own. The pixmap and its size
    // are therefore read from info, while the reserved box is read from eptr->image.
    ImageInfo* info = FittedImage(hw, eptr);
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    GC gc = hw->html.drawGC;
    // A picture inside a link gets the border even when borders are switched off, so that it can
    // be told from a plain one.
    int b = (hw->html.imageBorders || eptr->anchor_href) ? 2 : 0;
    int x = eptr->x - ScrollX(hw);
    int y = eptr->y + eptr->y_offset - ScrollY(hw);

    // The pixmap is made at the first painting and kept in the record for the next. If it cannot
    // be made, the picture from NoImageData takes its place, and the size below follows that
    // picture.
    if (info->image == None && info->image_data) {
        info->image = InfoToImage(hw, info);
        if (info->image == None) info = NoImageData(hw);
    }
    if (info->internal && info->image == None) BuildInternalImagePixmaps(hw);

    int w = info->width, h = info->height;
    // A box reserved by WIDTH and HEIGHT frames a placeholder of another size, which is
    // drawn in its corner.
    int shown_w = w, shown_h = h;
    if (eptr->image->box_width > 0 && eptr->image->box_height > 0) {
        w = eptr->image->box_width;
        h = eptr->image->box_height;
        // Copies no more than both the picture and the box hold: a placeholder of 32 by 32 in a
        // box of 100 by 80 is copied at 32 by 32, and in a box 20 wide it is cut to 20.
        shown_w = std::min(shown_w, w);
        shown_h = std::min(shown_h, h);
    }
    XSetForeground(dpy, gc, eptr->fg);
    XSetBackground(dpy, gc, eptr->bg);
    if (b > 0) {
        // Four bands around the picture. With a width of 100 and b at 2 the outer width is 104,
        // and the picture itself starts 2 pixels in and 2 down.
        XFillRectangle(dpy, win, gc, x, y, w + 2 * b, b);
        XFillRectangle(dpy, win, gc, x, y + h + b, w + 2 * b, b);
        XFillRectangle(dpy, win, gc, x, y, b, h + 2 * b);
        XFillRectangle(dpy, win, gc, x + w + b, y, b, h + 2 * b);
    }
    if (info->image != None && info->clip != None) {
        // Where the picture is transparent the page stays as it is.
        XSetClipMask(dpy, gc, info->clip);
        // The mask has its own origin, which must follow the picture's place in the window, or the
        // wrong pixels would be let through.
        XSetClipOrigin(dpy, gc, x + b, y + b);
        XCopyArea(dpy, info->image, win, gc, 0, 0, shown_w, shown_h, x + b, y + b);
        // The other painters use the same GC, so a mask left in place would cut off whatever is
        // drawn next.
        XSetClipMask(dpy, gc, None);
        XSetClipOrigin(dpy, gc, 0, 0);
    } else if (info->image != None) {
        XCopyArea(dpy, info->image, win, gc, 0, 0, shown_w, shown_h, x + b, y + b);
    }
    // A delayed picture that is also a link gets one more band across its full width at
    // AnchoredHeight. Here b is 2, since the element has an href.
    if (IsDelayedImage(info) && eptr->anchor_href && !IsDelayedHRef(hw, eptr->anchor_href) &&
        !IsIsMapForm(hw, eptr->anchor_href)) {
        XSetForeground(dpy, gc, eptr->fg);
        XFillRectangle(dpy, win, gc, x, y + AnchoredHeight(hw), w + 2 * b, b);
    }
}

// ------------------------------------------------------------------ hit testing
static bool Locatable(const ElementRecord* e) {
    // The types a point can resolve to. Without a from element, LocateElement returns nothing
    // else; with one, it steps along the list to reach one of these.
    return e->type == ELEM_TEXT || e->type == ELEM_LINEFEED || e->type == ELEM_IMAGE;
}

// Gives a byte offset into the text for an x in document coordinates; elements without text, and
// points left of the element, give 0.
static int CharPosition(const ElementRecord* e, int x) {
    if (e->type != ELEM_TEXT || !e->text || !e->font || x < e->x) return 0;
    int len = (int)strlen(e->text);
    if (len == 0) return 0;
    // The start of the UTF-8 character under the point (of the last one past the
    // end): the pen walks the characters until the next one would pass the point.
    const int offset = x - e->x;
    const std::string_view text(e->text, static_cast<std::size_t>(len));
    int pen = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos + UTF8Length(text, pos);
        // Stops on the last character, so a point to the right of the text gives that character's
        // start and not the text's length.
        if (next >= text.size()) break;
        pen += TextWidth(e->font, e->text + pos, static_cast<int>(next - pos));
        // With three characters each 7 wide and an offset of 10, the pen reaches 7 and pos moves
        // to the second character; then 14 passes 10 and the second character is the answer.
        if (pen > offset) break;
        pos = next;
    }
    return static_cast<int>(pos);
}

// Finds the element at a point given in View coordinates and stores the character position in pos.
// Without from, the point has to hit a text, linefeed or image box, else the result is null. With
// from, a miss is resolved to a neighbouring element, so the far end of a range can follow the
// pointer over margins and gaps.
ElementRecord* LocateElement(HTMLWidget hw, int x, int y, int* pos, ElementRecord* from) {
    *pos = 0;
    if (hw->html.lineCount <= 0 || !hw->html.lineArray) return nullptr;
    x += ScrollX(hw);
    y += ScrollY(hw);
    ElementRecord** lines = hw->html.lineArray;
    // When contentLines is set, the lines of the table after it are left out of the search.
    int last = hw->html.contentLines > 0 ? hw->html.contentLines - 1 : hw->html.lineCount - 1;
    if (last >= hw->html.lineCount) last = hw->html.lineCount - 1;
    if (last < 0) return nullptr;

    int line_h = FontBoxHeight(hw->html.fonts.font);
    if (line_h <= 0) line_h = 1;
    // The same guess and walk back as in ViewRedisplay, except that a line beginning exactly at y
    // already counts as found.
    int g = y / line_h;
    if (g > last) g = last;
    while (g > 0 && (!lines[g] || lines[g]->y > y))
        g--;
    if (g < 0) g = 0;

    // upper is the last line that begins at or above the point and lower the first that begins
    // below it. Above the first line or after the last one of them is missing, and the other
    // serves for both.
    int upper = -1, lower = -1;
    for (int i = g; i <= last; i++) {
        if (!lines[i]) continue;
        if (lines[i]->y <= y)
            upper = i;
        else {
            lower = i;
            break;
        }
    }
    if (upper < 0 && lower < 0) return nullptr;
    if (upper < 0) upper = lower;
    if (lower < 0) lower = upper;

    ElementRecord* chosen = nullptr;
    ElementRecord* tentative = nullptr;
    // Covers everything from upper through lower; line_number counts from 1, so lower + 1 is the
    // number of that line.
    for (ElementRecord* e = lines[upper]; e && e->line_number <= lower + 1; e = e->next) {
        if (e->type == ELEM_FRAME && e->next) continue; // frames are drawn, never pointed at
        int bx1 = e->x, by1 = e->y + e->y_offset;
        int bx2 = e->x + e->width, by2 = by1 + e->line_height;
        // With from, the last element of the list takes points that nothing before it has claimed,
        // such as those below the end of the page.
        if (from && !e->next) {
            chosen = e;
            break;
        }
        if (e->type == ELEM_TEXT || e->type == ELEM_IMAGE) {
            if (x >= bx1 && x <= bx2 && y >= by1 && y <= by2) {
                chosen = e;
                break;
            }
        } else if (e->type == ELEM_LINEFEED) {
            int bottom = by2;
            ElementRecord* n = e->next;
            // A linefeed also owns the empty space down to the next element when that one starts
            // lower, so points between two lines still hit something. A linefeed of width 0 has no
            // right limit.
            if (n && n->y > bottom && (e->width == 0 || bx2 > n->x)) bottom = n->y;
            if (y >= by1 && y <= bottom && x >= bx1 && (e->width == 0 || x <= bx2)) {
                chosen = e;
                break;
            }
        }
        // This element starts left of and above the point, so the one remembered earlier is no
        // longer the best candidate.
        if (tentative && x >= e->x && y >= by1) tentative = nullptr;
        // The first element that ends both right of and below the point lies past it, so the
        // search ends here. With from and no remembered candidate, this element is taken, or the
        // nearest earlier one that is Locatable.
        if (x < bx2 && y < by2) {
            if (from && !tentative) {
                chosen = e;
                if (chosen->element_id > from->element_id) {
                    while (chosen && !Locatable(chosen))
                        chosen = chosen->prev;
                    if (chosen && chosen != e) {
                        // stepped back to the nearest earlier locatable element
                    }
                } else {
                    while (chosen && !Locatable(chosen))
                        chosen = chosen->prev;
                }
            }
            break;
        }
        // The next element starts higher up and to the right of the point, as where a new column
        // begins, so the point belongs to the column that ends here. The element is kept as a
        // candidate while the scan goes on. If from lies later in the list, a candidate that is
        // not Locatable is replaced by the next one that is.
        if (from && !tentative && e->next && e->next->y < e->y && x < e->next->x - 4) {
            tentative = e;
            if (from->element_id > e->element_id)
                while (tentative && !Locatable(tentative))
                    tentative = tentative->next;
        }
    }
    if (!chosen) chosen = tentative;
    if (!chosen) return nullptr;
    if (!from && !Locatable(chosen)) return nullptr;
    *pos = CharPosition(chosen, x);
    return chosen;
}

// ------------------------------------------------------------------ public functions
static HTMLWidget AsHTML(Widget w) {
    // The public calls that take a widget go through this test, so a null widget or one of another
    // class makes them do nothing or return an empty result.
    return (w && XtIsSubclass(w, htmlWidgetClass)) ? (HTMLWidget)w : nullptr;
}

// Replaces the parts that are passed: null leaves a part as it is, and an empty string empties it.
// The widget keeps the pointers themselves, not copies. Unlike a new text through SetValues, the
// scroll offsets are not set to 0, so the page keeps its place as far as its new height permits.
void HTMLSetText(Widget w, char* text, char* header_text, char* footer_text) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || (!text && !header_text && !footer_text)) return;
    // Dropped even when just the header or footer changes, since the layout below goes over the
    // whole page again.
    DiscardCurPageObjects(hw);
    ForgetFocus(hw);
    if (text) {
        hw->html.text = *text ? text : nullptr;
        hw->html.htmlObjects = HTMLParse(hw->html.htmlObjects, hw->html.text);
        CallLinkCallbacks(hw);
    }
    if (header_text) {
        hw->html.headerText = *header_text ? header_text : nullptr;
        hw->html.headerObjects = HTMLParse(hw->html.headerObjects, hw->html.headerText);
    }
    if (footer_text) {
        hw->html.footerText = *footer_text ? footer_text : nullptr;
        hw->html.footerObjects = HTMLParse(hw->html.footerObjects, hw->html.footerText);
    }
    hw->html.maxPreWidth = DocumentWidth(hw, hw->html.htmlObjects);
    // These fields refer to elements of the old page, so they are emptied before the layout
    // replaces those.
    ClearSelectionFields(hw);
    hw->html.lastMotionElement = nullptr;
    ReformatWindow(hw);
    ConfigScrollBars(hw);
    ScrollWidgets(hw);
    ViewClearAndRefresh(hw);
    ClearSelectionFields(hw);
    hw->html.lastMotionElement = nullptr;
}

// Walks the list from its head and returns null for an unknown id, which HTMLGotoId takes as "do
// not move".
static ElementRecord* ElementById(HTMLWidget hw, int id) {
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next)
        if (e->element_id == id) return e;
    return nullptr;
}

static ElementRecord* TopElement(HTMLWidget hw);

// The step of the wheel and the arrow keys: from the line at the top of the view to the next (as
// laid out, with its spacing); 18 pixels where there is none, and never more than a sixth of the
// view, so that a tall picture is not jumped over.
static int LineStep(HTMLWidget hw) {
    int pitch = 0;
    // Elements on the top line share or lie above its y, so the first one further down shows where
    // the next line begins.
    if (ElementRecord* top = TopElement(hw))
        for (ElementRecord* e = top->next; e; e = e->next)
            if (e->y > top->y) {
                pitch = e->y - top->y;
                break;
            }
    if (pitch <= 0) pitch = 18;
    // In a view 600 high, a pitch of 300 is cut to 100. In a view 90 high a sixth is 15, so the
    // upper limit is 18 instead. A pitch of 2 is raised to 4.
    return std::clamp(pitch, 4, std::max(18, (int)hw->html.viewHeight / 6));
}

// Scrolls by lines or pages, with the sign of steps giving the direction; INT_MIN and INT_MAX
// stand for the very start and end. It does nothing when the axis has no bar in use, since the
// whole extent is then in view.
void HTMLScrollView(Widget w, bool vertical, int steps, bool pages) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || steps == 0) return;
    bool used = vertical ? hw->html.useVbar : hw->html.useHbar;
    Widget bar = vertical ? hw->html.verticalScrollBar : hw->html.horizontalScrollBar;
    if (!used || !bar) return;
    int total = vertical ? hw->html.docHeight : hw->html.docWidth;
    int shown = vertical ? (int)hw->html.viewHeight : (int)hw->html.viewWidth;
    int current = vertical ? hw->html.verticalScrollBarPos : hw->html.horizontalScrollBarPos;
    int limit = std::max(0, total - shown);
    long position;
    if (steps == INT_MIN)
        position = 0;
    else if (steps == INT_MAX)
        position = limit;
    else {
        // A page keeps one line of the last view in sight, so that the reader finds the place.
        long step = pages ? std::max(LineStep(hw), shown - LineStep(hw)) : LineStep(hw);
        // In a view of 400 with a line step of 18 a page is 382, so two pages forward add 764
        // before the limits apply. In a very low view a page is still at least one line step.
        position = current + step * steps;
    }
    position = std::clamp<long>(position, 0, limit);
    // Already at the limit or at the wanted place, so neither the thumb nor the view is redrawn.
    if (position == current) return;
    setScrollBar(bar, (int)position, total, shown);
    ScrollToPos(bar, hw, (int)position);
}

// The first element whose line reaches into the view from its top. The search starts at the last
// line that begins above the view's top (the line table is in the order of the lines' tops), so a
// wheel step on a long page does not walk the whole display list.
static ElementRecord* TopElement(HTMLWidget hw) {
    int top = hw->html.useVbar ? hw->html.verticalScrollBarPos : 0;
    ElementRecord* start = hw->html.formattedElements;
    ElementRecord** lines = hw->html.lineArray;
    // A binary search for the last line that begins above top, remembered in start. If there is
    // none, or no table, start stays at the head of the list and the walk below begins there.
    int lo = 0, hi = hw->html.lineCount - 1;
    if (lines)
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int probe = mid;
            // The middle entry may be empty, so the nearest filled one before it is tested, within
            // the range still searched.
            while (probe > lo && !lines[probe])
                probe--;
            if (!lines[probe] || lines[probe]->y >= top) {
                hi = mid - 1;
            } else {
                start = lines[probe];
                lo = mid + 1;
            }
        }
    // Linefeeds are passed over, as they print nothing. An element at y 780 with a height of 30
    // reaches 810 and is taken for a top of 800, even though its first rows are cut off.
    for (ElementRecord* e = start; e; e = e->next)
        if (e->type != ELEM_LINEFEED && e->y + e->line_height > top) return e;
    return nullptr;
}

// Measures an element in a way that does not depend on where lines break: spaces and linefeeds
// count 0, elements other than text count 1. Text is counted in bytes, so a character of several
// UTF-8 bytes counts more than once, the same way in both functions that use this.
static long PrintedChars(const ElementRecord* e) {
    if (e->type != ELEM_TEXT || !e->text) return e->type == ELEM_LINEFEED ? 0 : 1;
    long n = 0;
    for (const char* p = e->text; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\n') n++;
    return n;
}

// Gives the amount of printed matter before the element at the top of the view. Unlike a pixel
// offset, this number still points to the same words after a layout at another width. It is 0 at
// the start of the page and for an empty one.
long HTMLGetReadingPosition(Widget w) {
    HTMLWidget hw = AsHTML(w);
    if (!hw) return 0;
    ElementRecord* top = TopElement(hw);
    if (!top) return 0;
    long count = 0;
    for (ElementRecord* e = hw->html.formattedElements; e && e != top; e = e->next)
        count += PrintedChars(e);
    return count;
}

// The inverse of HTMLGetReadingPosition: finds the element that holds the given character and
// scrolls its line to the top. Without a vertical bar in use it does nothing.
void HTMLSetReadingPosition(Widget w, long position) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || !hw->html.useVbar || !hw->html.verticalScrollBar) return;
    long count = 0;
    int y = 0;
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next) {
        // With elements of 5, 7 and 4 characters and position 5, the first gives 5, which is not
        // above 5, and the second gives 12, so its line is chosen. A position past the end leaves
        // y at the last element that is not a linefeed.
        long n = PrintedChars(e);
        if (e->type != ELEM_LINEFEED) y = e->y;
        // The element that holds the character: its line goes to the top.
        if (count + n > position && e->type != ELEM_LINEFEED) break;
        count += n;
    }
    // The start of the page means its very top, including the margin above the first line.
    if (position <= 0) y = 0;
    int limit = std::max(0, hw->html.docHeight - (int)hw->html.viewHeight);
    y = std::clamp(y, 0, limit);
    setScrollBar(hw->html.verticalScrollBar, y, hw->html.docHeight, hw->html.viewHeight);
    ScrollToPos(hw->html.verticalScrollBar, hw, y);
}

// Id 0 stands for the top of the page, and an id that is not found leaves the view where it is.
// The horizontal offset goes back to 0, so that the target line is seen from its beginning.
void HTMLGotoId(Widget w, int element_id) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || !hw->html.useVbar) return;
    int y = 0;
    if (element_id != 0) {
        ElementRecord* e = ElementById(hw, element_id);
        if (!e) return;
        // The target's line goes to the top of the view, where the reader starts.
        y = e->y;
    }
    int limit = hw->html.docHeight - (int)hw->html.viewHeight;
    if (y > limit) y = limit;
    if (y < 0) y = 0;
    ScrollToPos(hw->html.verticalScrollBar, hw, y);
    if (hw->html.horizontalScrollBar) ScrollToPos(hw->html.horizontalScrollBar, hw, 0);
    setScrollBar(hw->html.verticalScrollBar, y, hw->html.docHeight, hw->html.viewHeight);
}

// Returns 0 for an unknown name. HTMLGotoId takes 0 as the top of the page, so a caller that wants
// to stay in place must test the result first.
int HTMLAnchorToId(Widget w, char* name) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || !name) return 0;
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next)
        if (e->anchor_name && strcmp(e->anchor_name, name) == 0) return e->element_id;
    return 0;
}

// Gives document coordinates, without the scroll offsets. The result is 1 for a name that was
// found and -1 otherwise, with x and y set to 0. Both pointers are written before any test, so
// neither may be null.
int HTMLAnchorToPosition(Widget w, char* name, int* x, int* y) {
    HTMLWidget hw = AsHTML(w);
    *x = *y = 0;
    if (!hw || !name) return -1;
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next)
        if (e->anchor_name && strcmp(e->anchor_name, name) == 0) {
            *x = e->x;
            *y = e->y;
            return 1;
        }
    return -1;
}

// An array of fresh copies of the strings, or null (count 0) when there are none.
static char** StringArray(const std::vector<const char*>& items, int* count) {
    *count = (int)items.size();
    if (items.empty()) return nullptr;
    // The array and each string are separate blocks from the toolkit's allocator, so the caller
    // releases every string and then the array with XtFree.
    char** out = (char**)XtMalloc(sizeof(char*) * items.size());
    for (size_t i = 0; i < items.size(); i++)
        out[i] = XtNewString(items[i]);
    return out;
}

// Lists each link target once, in the order of first appearance. One link can spread over several
// elements, so repeats are common and are compared by exact text. The vector borrows the elements'
// strings, and StringArray copies them before the caller sees them.
char** HTMLGetHRefs(Widget w, int* count) {
    HTMLWidget hw = AsHTML(w);
    *count = 0;
    if (!hw) return nullptr;
    std::vector<const char*> hrefs;
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next) {
        if (!e->anchor_href) continue;
        bool seen = false;
        for (const char* h : hrefs)
            if (strcmp(h, e->anchor_href) == 0) {
                seen = true;
                break;
            }
        if (!seen) hrefs.push_back(e->anchor_href);
    }
    return StringArray(hrefs, count);
}

// Reads the markup and not the formatted elements, so the sources come back as written in the
// tags, in document order and with repeats kept. The caller frees the strings and the array with
// XtFree.
char** HTMLGetImageSrcs(Widget w, int* count) {
    HTMLWidget hw = AsHTML(w);
    *count = 0;
    if (!hw) return nullptr;
    std::vector<char*> srcs;
    for (MarkUp* m = hw->html.htmlObjects; m; m = m->next) {
        if (m->type != MARK_IMG || m->is_end) continue;
        char* src = ParseMarkTag(m->tag, "img", "src");
        // Images without a source, or with an empty one, are left out; free accepts the null of a
        // missing attribute.
        if (src && *src)
            srcs.push_back(src);
        else
            free(src);
    }
    *count = (int)srcs.size();
    if (srcs.empty()) return nullptr;
    char** out = (char**)XtMalloc(sizeof(char*) * srcs.size());
    for (size_t i = 0; i < srcs.size(); i++) {
        // The parser's string is released with free, while callers expect memory for XtFree, so
        // each one is copied across before it is released.
        out[i] = XtNewString(srcs[i]);
        free(srcs[i]);
    }
    return out;
}

// Collects the same tags that CallLinkCallbacks reports, but with copies that belong to the
// caller. The array and its strings come from the toolkit's allocator, and either string is null
// when the tag lacks that attribute.
LinkInfo* HTMLGetLinks(Widget w, int* count) {
    HTMLWidget hw = AsHTML(w);
    *count = 0;
    if (!hw) return nullptr;
    std::vector<LinkInfo> links;
    for (MarkUp* m = hw->html.htmlObjects; m; m = m->next) {
        if (m->type != MARK_BASE || m->is_end) continue;
        LinkInfo info;
        char* href = ParseMarkTag(m->tag, "base", "href");
        char* role = ParseMarkTag(m->tag, "base", "role");
        info.href = href ? XtNewString(href) : nullptr;
        info.role = role ? XtNewString(role) : nullptr;
        free(href);
        free(role);
        links.push_back(info);
    }
    *count = (int)links.size();
    if (links.empty()) return nullptr;
    LinkInfo* out = (LinkInfo*)XtMalloc(sizeof(LinkInfo) * links.size());
    for (size_t i = 0; i < links.size(); i++)
        out[i] = links[i];
    return out;
}

// Asks for each element with a link whether its target was visited, and sets colour and underline
// to match. A null test falls back to the resource function; without either, all links are shown
// as unvisited. Neither property changes the size of the text, so a repaint is enough and no
// layout is needed.
void HTMLRetestAnchors(Widget w, visitTestProc test) {
    HTMLWidget hw = AsHTML(w);
    if (!hw) return;
    if (!test) test = hw->html.previouslyVisitedTestFunction;
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next) {
        if (!e->anchor_href) continue;
        if (test && test((Widget)hw, e->anchor_href)) {
            e->fg = hw->html.visitedAnchorColor;
            e->underline_count = hw->html.visitedAnchorUnderlines;
            e->dashed_underline = hw->html.dashedVisitedAnchorUnderlines;
        } else {
            e->fg = hw->html.anchorColor;
            e->underline_count = hw->html.anchorUnderlines;
            e->dashed_underline = hw->html.dashedAnchorUnderlines;
        }
        if (e->type != ELEM_HRULE && e->type != ELEM_WIDGET) RefreshElement(hw, e);
    }
}

void SetDelayedImageLoading(Widget w, Boolean flag) {
    // Stores the flag and nothing more: the page on screen is neither laid out nor drawn again.
    // The comparison turns any nonzero value into plain true.
    if (HTMLWidget hw = AsHTML(w)) hw->html.delayImageLoads = flag != 0;
}

void ToggleDelayedImageLoading(Widget w) {
    if (HTMLWidget hw = AsHTML(w)) hw->html.delayImageLoads = !hw->html.delayImageLoads;
}
