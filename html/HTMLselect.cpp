// Pointer and key input of the HTML widget: anchors, text selection, the X selection, search.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/Xmu/Atoms.h>
#include <X11/Xmu/StdSel.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/guarded.h"
#include "html/HTMLimages.h"
#include "charref/casefold.h"
#include "charref/utf8.h"
#include "html/HTMLtext.h"
#include "html/HTMLwidget.h"

// ------------------------------------------------------------------ actions
static void SelectStart(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ExtendStart(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ExtendAdjust(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ExtendEnd(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void TrackMotion(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void _HTMLInput(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ScrollUp(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ScrollDown(Widget w, XEvent* event, String* params, Cardinal* num_params);
static void ScrollView(Widget w, XEvent* event, String* params, Cardinal* num_params);

// Both tables list the same twelve names in the same order. Xt looks up the names used in
// translation strings here, so an action added, renamed or removed in one table has to change in
// the other as well.
XtActionsRec actionsList[] = {
    {(String) "select-start", SelectStart},
    {(String) "extend-start", ExtendStart},
    {(String) "extend-adjust", ExtendAdjust},
    {(String) "extend-end", ExtendEnd},
    {(String) "track-motion", TrackMotion},
    {(String) "HTMLInput", _HTMLInput},
    {(String) "scroll-up", ScrollUp},
    {(String) "scroll-down", ScrollDown},
    {(String) "scroll-view", ScrollView},
    {(String) "focus-next", FocusNextAction},
    {(String) "focus-previous", FocusPreviousAction},
    {(String) "follow-focus", FollowFocusAction},
};

// The same actions once more for the View: Xt may keep and compile the class's
// own table, so the View gets a table of its own.
XtActionsRec SpareActionsList[] = {
    {(String) "select-start", SelectStart},
    {(String) "extend-start", ExtendStart},
    {(String) "extend-adjust", ExtendAdjust},
    {(String) "extend-end", ExtendEnd},
    {(String) "track-motion", TrackMotion},
    {(String) "HTMLInput", _HTMLInput},
    {(String) "scroll-up", ScrollUp},
    {(String) "scroll-down", ScrollDown},
    {(String) "scroll-view", ScrollView},
    {(String) "focus-next", FocusNextAction},
    {(String) "focus-previous", FocusPreviousAction},
    {(String) "follow-focus", FollowFocusAction},
};

// The count is taken from actionsList, the one table whose size is exported here, so it fits
// SpareActionsList just as long as both keep equal length.
const Cardinal actionsListCount = XtNumber(actionsList);

// Motion with a button held comes before plain motion: the first match wins.
const char defaultTranslations[] = "<Btn1Down>:select-start()\n"
                                   "<Btn1Motion>:extend-adjust()\n"
                                   "<Btn1Up>:extend-end(PRIMARY, CUT_BUFFER0)\n"
                                   "<Btn2Down>:select-start()\n"
                                   "<Btn2Motion>:extend-adjust()\n"
                                   "<Btn2Up>:extend-end(PRIMARY, CUT_BUFFER0)\n"
                                   "<Btn3Down>:extend-start()\n"
                                   "<Btn3Motion>:extend-adjust()\n"
                                   "<Btn3Up>:extend-end(PRIMARY, CUT_BUFFER0)\n"
                                   "<Motion>:track-motion()\n"
                                   "<Leave>:track-motion()\n"
                                   "<FocusOut>:track-motion()\n"
                                   "<Expose>:track-motion()\n"
                                   "<Key>space:scroll-up(\"Halfscreen\")\n"
                                   "<Key>b:scroll-down(\"Halfscreen\")\n"
                                   "<Key>j:scroll-up(\"Oneline\")\n"
                                   "<Key>k:scroll-down(\"Oneline\")\n"
                                   "<Key>Down:scroll-up(\"Oneline\")\n"
                                   "<Key>Up:scroll-down(\"Oneline\")";

// ------------------------------------------------------------------ helpers
namespace {

// The HTML widget that owns the View the event arrived at, or null.
HTMLWidget OwnerOf(Widget view) {
    // Actions receive the View, a child of the HTML widget. Anything else, such as a null widget
    // or a parent of another class, yields null and the action returns without effect.
    if (!view) return nullptr;
    Widget parent = XtParent(view);
    return (parent && XtIsSubclass(parent, htmlWidgetClass)) ? (HTMLWidget)parent : nullptr;
}

// Runs an action body; nothing thrown may reach the toolkit.
template <class Body> void Guarded(const char* what, Body body) {
    // A return inside a body leaves only the lambda, not the action around it. Results therefore
    // travel out through captured variables (done, follow, result), which must hold the failure
    // value before the call.
    RunGuarded("HTML widget", what, body);
}

// Coordinates are relative to the window that got the event. Event kinds without a pointer
// position give 0,0 and false; the button and motion actions below ignore the result and go on
// with the values set here.
bool EventPosition(const XEvent* event, int* x, int* y) {
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease:
        *x = event->xbutton.x;
        *y = event->xbutton.y;
        return true;
    case MotionNotify:
        *x = event->xmotion.x;
        *y = event->xmotion.y;
        return true;
    case KeyPress:
    case KeyRelease:
        *x = event->xkey.x;
        *y = event->xkey.y;
        return true;
    case EnterNotify:
    case LeaveNotify:
        *x = event->xcrossing.x;
        *y = event->xcrossing.y;
        return true;
    default:
        *x = *y = 0;
        return false;
    }
}

// Events that carry no timestamp give CurrentTime, which Xt and the server take as "now".
Time EventTime(const XEvent* event) {
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease:
        return event->xbutton.time;
    case MotionNotify:
        return event->xmotion.time;
    case KeyPress:
    case KeyRelease:
        return event->xkey.time;
    case EnterNotify:
    case LeaveNotify:
        return event->xcrossing.time;
    default:
        return CurrentTime;
    }
}

// X numbers buttons from 1, so 0 compares unequal to Button1 and Button2 in the callers.
unsigned int EventButton(const XEvent* event) {
    return (event->type == ButtonPress || event->type == ButtonRelease) ? event->xbutton.button : 0;
}

// Where the last character of an element's text starts; 0 for other kinds.
// Positions in a text are those of the first bytes of its UTF-8 characters.
int LastChar(const ElementRecord* e) {
    // Steps back from the last byte to the first byte of its character: in "aé" (three bytes) the
    // last byte is at 2 and the result is 1. An empty text and a one-character text both give 0,
    // so callers that care must test for empty text themselves.
    if (!e || e->type != ELEM_TEXT || !e->text) return 0;
    std::string_view text = e->text;
    return text.empty() ? 0 : static_cast<int>(UTF8Start(text, text.size() - 1));
}

// At least 1 even with no font loaded or a font that reports no advance, so the text conversion
// gets a positive column width.
int CharWidth(HTMLWidget hw) {
    int w = hw->html.fonts.font ? hw->html.fonts.font->Metrics().max_advance : 1;
    return w > 0 ? w : 1;
}

// Before realization there is no window to set a cursor on. None takes the window's own cursor
// away, and the parent's shows again.
void SetCursor(HTMLWidget hw, Cursor cursor) {
    if (!XtIsRealized((Widget)hw)) return;
    if (cursor == None)
        XUndefineCursor(XtDisplay(hw), XtWindow(hw));
    else
        XDefineCursor(XtDisplay(hw), XtWindow(hw), cursor);
}

// The pending range (newStart to newEnd) is the one being dragged. This only forgets the fields
// and repaints nothing; erase or commit the range first if it is on screen.
void ClearPending(HTMLWidget hw) {
    hw->html.newStart = hw->html.newEnd = nullptr;
    hw->html.newStartPos = hw->html.newEndPos = 0;
}

// The committed range (selectStart to selectEnd) is what other clients receive, and it also holds
// the anchor run while an anchor is pressed. Clearing the fields repaints nothing, and the range
// can't be erased afterwards because its ends are gone.
void ClearCommitted(HTMLWidget hw) {
    hw->html.selectStart = hw->html.selectEnd = nullptr;
    hw->html.selectStartPos = hw->html.selectEndPos = 0;
}

// The text of the committed range as other clients get it.
char* SelectionText(HTMLWidget hw) {
    // The widget is handed over only when fancySelections is on, null otherwise. The result may be
    // null, and the caller releases it with XtFree.
    return ParseTextToString(hw->html.fancySelections ? hw : nullptr, hw->html.selectStart,
                             hw->html.selectEnd, hw->html.selectStartPos, hw->html.selectEndPos,
                             CharWidth(hw), true);
}

// A position in the display list while ranges are compared.
struct Pos {
    // A null element stands for "no position". In the ranges below both ends are inclusive, so the
    // end names the first byte of the last selected character.
    ElementRecord* e;
    int p;
};

bool Before(Pos a, Pos b) {
    return ElementLessThan(a.e, b.e, a.p, b.p);
}
bool Same(Pos a, Pos b) {
    return a.e == b.e && a.p == b.p;
}

Pos CharBefore(Pos at) {
    // The byte before a character may lie inside a longer one, so it is moved back to that
    // character's start: in "éa", position 2 looks at byte 1 and gives 0. At position 0 the result
    // is the last character of the previous element, or a null element at the start of the
    // document.
    if (at.p > 0) {
        if (at.e->type != ELEM_TEXT || !at.e->text) return {at.e, at.p - 1};
        return {at.e, static_cast<int>(UTF8Start(at.e->text, static_cast<std::size_t>(at.p - 1)))};
    }
    ElementRecord* prev = at.e ? at.e->prev : nullptr;
    return {prev, LastChar(prev)};
}

Pos CharAfter(Pos at) {
    // LastChar is the start of the last character, so a smaller position has a successor in the
    // same text: in "éa", position 0 is below 2 and moves on by the two bytes of é. Otherwise the
    // next element's start is taken, with a null element at the end of the document.
    if (at.p < LastChar(at.e))
        return {at.e,
                at.p + static_cast<int>(UTF8Length(at.e->text, static_cast<std::size_t>(at.p)))};
    return {at.e ? at.e->next : nullptr, 0};
}

} // namespace

// ------------------------------------------------------------------ highlighting
namespace {

// A range in document order with its positions limited to the elements' texts;
// false when an end is missing.
bool OrderedRange(ElementRecord*& start, ElementRecord*& end, int& start_pos, int& end_pos) {
    // The parameters are references, so the caller's variables are corrected in place. Positions
    // are limited before any swap because each limit belongs to its own element. SwapElements
    // reports true when the ends are in reverse document order, as after a drag toward the top.
    if (!start || !end) return false;
    if (start_pos < 0) start_pos = 0;
    if (start_pos > LastChar(start)) start_pos = LastChar(start);
    if (end_pos < 0) end_pos = 0;
    if (end_pos > LastChar(end)) end_pos = LastChar(end);
    if (SwapElements(start, end, start_pos, end_pos)) {
        std::swap(start, end);
        std::swap(start_pos, end_pos);
    }
    return true;
}

// Sets or clears the selected state of the range's text and line-feed elements
// without drawing. A text element records its selected characters.
void FlagRange(ElementRecord* start, ElementRecord* end, int start_pos, int end_pos,
               bool selected) {
    if (!OrderedRange(start, end, start_pos, end_pos)) return;
    // The walk follows next until it meets end, which is why the range must be ordered first; from
    // a reversed pair it would run on to the end of the document. A range from character 2 of
    // "hello" to character 1 of "world" records 2 to 4 in the first element and 0 to 1 in the
    // second.
    for (ElementRecord* e = start; e; e = e->next) {
        if (e->type == ELEM_TEXT) {
            e->selected = selected;
            if (selected) {
                e->select_start = e == start ? start_pos : 0;
                e->select_end = e == end ? end_pos : LastChar(e);
            }
        } else if (e->type == ELEM_LINEFEED) {
            e->selected = selected;
        }
        if (e == end) break;
    }
}

// Repaints the range's characters as the elements' selected state says.
void PaintRange(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                int end_pos) {
    // The flags have to be up to date before this call, because the colours come from them and not
    // from an argument. A range with a missing end paints nothing, which lets callers pass empty
    // ranges.
    if (!OrderedRange(start, end, start_pos, end_pos)) return;
    for (ElementRecord* e = start; e; e = e->next) {
        if (e->type == ELEM_TEXT)
            TextRefresh(hw, e, e == start ? start_pos : 0, e == end ? end_pos : LastChar(e), 1);
        else if (e->type == ELEM_LINEFEED)
            LinefeedRefresh(hw, e);
        if (e == end) break;
    }
}

} // namespace

void DrawSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                   int end_pos) {
    // Flags go first, since painting reads them. The ends may come in either order; each helper
    // sorts its own copies.
    FlagRange(start, end, start_pos, end_pos, true);
    PaintRange(hw, start, end, start_pos, end_pos);
}

void EraseSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                    int end_pos) {
    // The same order as for drawing: with the flags still set, the repaint would show the text as
    // selected again.
    FlagRange(start, end, start_pos, end_pos, false);
    PaintRange(hw, start, end, start_pos, end_pos);
}

void SetSelection(HTMLWidget hw) {
    // Draws whatever the committed fields hold, so they must be filled in before the call.
    DrawSelection(hw, hw->html.selectStart, hw->html.selectEnd, hw->html.selectStartPos,
                  hw->html.selectEndPos);
}

void ClearSelection(HTMLWidget hw) {
    // Erasing comes before the fields are cleared, since they are the only record of what is
    // highlighted. The pending range is left alone.
    EraseSelection(hw, hw->html.selectStart, hw->html.selectEnd, hw->html.selectStartPos,
                   hw->html.selectEndPos);
    ClearCommitted(hw);
    hw->html.activeAnchor = nullptr;
}

// Redraws from the pending range to the new one, repainting only the characters
// that change. The selected state of every element is first brought to the new
// range as a whole, so an element that stays partly selected keeps the right
// stretch for later exposures.
void ChangeSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                     int end_pos) {
    // Only draws and flags. The old range is read from the pending fields, so callers must store
    // the new range after this call; stored earlier, old and new would be equal and nothing would
    // be repainted.
    if (!end) return;
    Pos ns{start, start_pos}, ne{end, end_pos};
    Pos os{hw->html.newStart, hw->html.newStartPos}, oe{hw->html.newEnd, hw->html.newEndPos};
    // With no complete old range, as after a press that has not moved yet, there is nothing to
    // compare and the new range is drawn whole.
    if (!oe.e || !os.e) {
        DrawSelection(hw, ns.e, ne.e, ns.p, ne.p);
        return;
    }
    // Only the local copies are put in document order. The caller's start remains the fixed end of
    // the drag, even when the pointer is above it.
    if (SwapElements(ns.e, ne.e, ns.p, ne.p)) std::swap(ns, ne);
    if (SwapElements(os.e, oe.e, os.p, oe.p)) std::swap(os, oe);

    // Clearing must precede setting: the other way round, the elements shared by both ranges would
    // end up unselected.
    FlagRange(os.e, oe.e, os.p, oe.p, false);
    FlagRange(ns.e, ne.e, ns.p, ne.p, true);
    auto paint = [&](Pos from, Pos to) { PaintRange(hw, from.e, to.e, from.p, to.p); };
    if (Before(oe, ns) || Before(ne, os)) {
        // The ranges have no character in common, so the old one is repainted as plain and the new
        // one as selected.
        paint(os, oe);
        paint(ns, ne);
    } else if (Before(os, ns) && Before(oe, ne)) {
        // The range moved toward the end. From 2..5 to 4..8 this repaints 2..3, now plain, and
        // 6..8, now selected; 4..5 keeps its look and is not touched.
        paint(os, CharBefore(ns));
        paint(CharAfter(oe), ne);
    } else if (Before(ns, os) && Before(ne, oe)) {
        // The mirror case, moved toward the start: from 4..8 to 2..5 this repaints 2..3 as
        // selected and 6..8 as plain.
        paint(ns, CharBefore(os));
        paint(CharAfter(ne), oe);
    } else if (!Before(ns, os) && !Before(oe, ne)) {
        // The new range lies within the old one: from 2..8 to 4..6 the strips 2..3 and 7..8 become
        // plain. Equal ends are skipped, so an unchanged range paints nothing; without the test,
        // the strip before an equal start would run backwards and be sorted into a wrong repaint.
        if (!Same(ns, os)) paint(os, CharBefore(ns));
        if (!Same(ne, oe)) paint(CharAfter(ne), oe);
    } else {
        // The new range encloses the old one, which is the usual step of a growing drag: from 2..5
        // to 2..8 the starts are equal and only 6..8 is painted.
        if (!Same(ns, os)) paint(ns, CharBefore(os));
        if (!Same(ne, oe)) paint(CharAfter(oe), ne);
    }
}

// ------------------------------------------------------------------ anchors
static bool SameTarget(const ElementRecord* a, const ElementRecord* b) {
    // Targets are compared as strings, so neighbouring elements with equal href text count as one
    // anchor even if they came from separate tags. A missing neighbour or href ends the run.
    return a && b && a->anchor_href && b->anchor_href &&
           strcmp(a->anchor_href, b->anchor_href) == 0;
}

// Puts the anchor run of the element into the committed selection fields.
void FindSelectAnchor(HTMLWidget hw, ElementRecord* eptr) {
    // Widens the element in both directions while the href stays the same, so an anchor broken
    // over several lines or mixed with images is handled as one piece. The old committed range is
    // overwritten without a repaint; SelectStart erases it beforehand.
    ElementRecord* first = eptr;
    while (SameTarget(first->prev, first))
        first = first->prev;
    ElementRecord* last = eptr;
    while (SameTarget(last->next, last))
        last = last->next;
    hw->html.selectStart = first;
    hw->html.selectStartPos = 0;
    hw->html.selectEnd = last;
    hw->html.selectEndPos = LastChar(last);
}

void SetAnchor(HTMLWidget hw) {
    // The active anchor must be set before the call, since the run is found from it.
    ElementRecord* anchor = hw->html.activeAnchor;
    if (!anchor || !anchor->anchor_href) return;
    FindSelectAnchor(hw, anchor);
    for (ElementRecord* e = hw->html.selectStart; e; e = e->next) {
        if (e->type == ELEM_TEXT || e->type == ELEM_IMAGE) {
            // The active colours are lent to the element only for this one drawing and put back
            // right after, so later exposures and UnsetAnchor draw it in its own colours. The
            // selected flag is not touched.
            Pixel fg = e->fg, bg = e->bg;
            e->fg = hw->html.activeAnchorFG;
            e->bg = hw->html.activeAnchorBG;
            if (e->type == ELEM_TEXT)
                TextRefresh(hw, e, 0, LastChar(e), 1);
            else
                ImageRefresh(hw, e);
            e->fg = fg;
            e->bg = bg;
        }
        if (e == hw->html.selectEnd) break;
    }
}

void UnsetAnchor(HTMLWidget hw) {
    // Images need their own repaint because erasing a selection covers only text and line feeds.
    // This has to run before ClearSelection, which empties the fields that bound the walk and also
    // drops activeAnchor.
    for (ElementRecord* e = hw->html.selectStart; e; e = e->next) {
        if (e->type == ELEM_IMAGE) ImageRefresh(hw, e);
        if (e == hw->html.selectEnd) break;
    }
    ClearSelection(hw);
}

// ------------------------------------------------------------------ X selection
static Boolean ConvertOwnSelection(Widget w, Atom* selection, Atom* target, Atom* type,
                                   XtPointer* value, unsigned long* length, int* format) {
    HTMLWidget hw = (HTMLWidget)w;
    // Without a committed range the request is refused. That is how a selection still owned after
    // a clear is answered.
    if (!hw->html.selectStart) return False;
    Display* dpy = XtDisplay(w);
    Atom targets = XA_TARGETS(dpy), text = XA_TEXT(dpy), ctext = XA_COMPOUND_TEXT(dpy);
    Atom length_atom = XA_LENGTH(dpy), list_length = XA_LIST_LENGTH(dpy);
    Atom utf8 = XA_UTF8_STRING(dpy);

    if (*target == targets) {
        // A null list and a zero count are the starting values, so if no standard targets come
        // back the reply still holds the six targets added here.
        Atom* std_targets = nullptr;
        unsigned long std_length = 0;
        int std_format = 32;
        Atom std_type;
        XmuConvertStandardSelection(w, hw->html.selectionTime, selection, target, &std_type,
                                    (XPointer*)&std_targets, &std_length, &std_format);
        // The reply is allocated with XtMalloc because the toolkit frees it with XtFree after the
        // transfer. The six must match the number of entries stored before the standard ones are
        // appended.
        Atom* list = (Atom*)XtMalloc(sizeof(Atom) * (6 + std_length));
        list[0] = utf8;
        list[1] = XA_STRING;
        list[2] = text;
        list[3] = ctext;
        list[4] = length_atom;
        list[5] = list_length;
        for (unsigned long i = 0; i < std_length; i++)
            list[6 + i] = std_targets[i];
        XtFree((char*)std_targets);
        *value = (XtPointer)list;
        *length = 6 + std_length;
        *type = XA_ATOM;
        *format = 32;
        return True;
    }
    // The text is UTF-8: UTF8_STRING and TEXT get it as it is; STRING and
    // COMPOUND_TEXT (whose default set is ISO 8859-1) get its Latin-1 form.
    if (*target == utf8 || *target == XA_STRING || *target == text || *target == ctext) {
        char* s = SelectionText(hw);
        // A selection without text is answered with an empty string, not with a refusal.
        if (!s) s = XtNewString("");
        // TEXT leaves the encoding to the owner, so it is answered in UTF-8 with the type
        // UTF8_STRING; the reply type below tells the requester what it got.
        if (*target == XA_STRING || *target == ctext) {
            std::string latin1 = UTF8ToLatin1(s, Latin1Fallback::kQuestion);
            XtFree(s);
            s = XtNewString(latin1.c_str());
        }
        *value = (XtPointer)s;
        *length = strlen(s);
        *type = *target == ctext ? ctext : *target == XA_STRING ? XA_STRING : utf8;
        *format = 8;
        return True;
    }
    if (*target == list_length || *target == length_atom) {
        // Data of format 32 is handed to Xlib as an array of long, even where long has 64 bits, so
        // an int would be too small here.
        long* n = (long*)XtMalloc(sizeof(long));
        if (*target == list_length) {
            *n = 1;
        } else {
            // The length counts bytes of the UTF-8 text, not characters. It builds the whole text
            // once just to measure it.
            char* s = SelectionText(hw);
            *n = s ? (long)strlen(s) : 0;
            XtFree(s);
        }
        *value = (XtPointer)n;
        *length = 1;
        *type = XA_INTEGER;
        *format = 32;
        return True;
    }
    // Remaining targets, such as TIMESTAMP, are left to Xmu, which needs the time at which the
    // selection was claimed.
    return XmuConvertStandardSelection(w, hw->html.selectionTime, selection, target, type,
                                       (XPointer*)value, length, format);
}

static Boolean ConvertSelection(Widget w, Atom* selection, Atom* target, Atom* type,
                                XtPointer* value, unsigned long* length, int* format) {
    // Starts as False, so a conversion that throws is reported to the requester as refused.
    Boolean done = False;
    Guarded("selection conversion",
            [&] { done = ConvertOwnSelection(w, selection, target, type, value, length, format); });
    return done;
}

static void LoseSelection(Widget w, Atom*) {
    // Called by the toolkit when another client takes the selection, and by HTMLClearSelection.
    // Only the highlight and the committed fields go; a drag in progress keeps its pending range.
    ClearSelection((HTMLWidget)w);
}

// Offers the committed range under each name: cut buffers get the text at once,
// selections are claimed. The converted values are released by the toolkit
// after each transfer (no done procedure is given), so pasting leaks nothing.
static void PublishSelection(HTMLWidget hw, String* names, Cardinal count, Time time) {
    // The names come from the action's parameters in the translation table, or from
    // HTMLSetSelection. The committed range must be stored before the call, since cut buffers read
    // its text immediately and selection requests read it later.
    if (count == 0) return;
    Atom* atoms = (Atom*)malloc(sizeof(Atom) * count);
    if (!atoms) {
        fprintf(stderr, "cannot allocate atom list\n");
        return;
    }
    Display* dpy = XtDisplay(hw);
    XmuInternStrings(dpy, names, count, atoms);
    // Kept for ConvertOwnSelection, which passes it on when it answers standard targets.
    hw->html.selectionTime = time;
    for (Cardinal i = 0; i < count; i++) {
        int buffer = -1;
        // The cut buffer atoms are predefined by the X protocol with fixed values, so they can
        // serve as case labels. Other atoms leave buffer at -1 and are claimed as selections
        // instead.
        switch (atoms[i]) {
        case XA_CUT_BUFFER0:
            buffer = 0;
            break;
        case XA_CUT_BUFFER1:
            buffer = 1;
            break;
        case XA_CUT_BUFFER2:
            buffer = 2;
            break;
        case XA_CUT_BUFFER3:
            buffer = 3;
            break;
        case XA_CUT_BUFFER4:
            buffer = 4;
            break;
        case XA_CUT_BUFFER5:
            buffer = 5;
            break;
        case XA_CUT_BUFFER6:
            buffer = 6;
            break;
        case XA_CUT_BUFFER7:
            buffer = 7;
            break;
        default:
            break;
        }
        if (buffer >= 0) {
            // Cut buffers hold STRING text: ISO 8859-1.
            char* s = SelectionText(hw);
            std::string latin1 = UTF8ToLatin1(s ? s : "", Latin1Fallback::kQuestion);
            XStoreBuffer(dpy, latin1.data(), (int)latin1.size(), buffer);
            XtFree(s);
        } else if (XtIsRealized((Widget)hw)) {
            // Owning a selection needs a window, so an unrealized widget claims nothing, while cut
            // buffers are stored even then.
            XtOwnSelection((Widget)hw, atoms[i], time, ConvertSelection, LoseSelection, nullptr);
        }
    }
    free(atoms);
}

// ------------------------------------------------------------------ pointer actions
namespace {

// Presses of button 1 in quick succession at one place: 2 selects a word, 3 a line.
struct Clicks {
    HTMLWidget widget = nullptr;
    Time time = 0;
    int x = 0, y = 0;
    int count = 0;
};
// One record serves all HTML widgets of the process. The widget member keeps clicks in two
// different widgets from adding up.
Clicks clicks;

void CountClick(HTMLWidget hw, const XEvent* event, int x, int y) {
    Time now = EventTime(event);
    Time limit = (Time)XtGetMultiClickTime(XtDisplay((Widget)hw));
    // A press continues the series only in the same widget, within the toolkit's multi-click time
    // and at most 4 pixels away in each direction from the previous press, not from the first one.
    bool again = clicks.widget == hw && clicks.count > 0 && (Time)(now - clicks.time) <= limit &&
                 abs(x - clicks.x) <= 4 && abs(y - clicks.y) <= 4;
    // The count runs 1, 2, 3 and then 1 again, so a fourth quick press starts over as a single
    // click.
    clicks.count = again ? (clicks.count % 3) + 1 : 1;
    clicks.widget = hw;
    clicks.time = now;
    clicks.x = x;
    clicks.y = y;
}

bool WordChar(char c) {
    // Only blanks and the terminating null end a word. Punctuation belongs to it, so a double
    // click in "end, then" takes "end," with the comma.
    return c != ' ' && c != '\t' && c != '\n' && c != '\0';
}

// The word or the line at the text element and character; false when there is none.
bool ClickRange(ElementRecord* eptr, int pos, bool line, Pos& from, Pos& to) {
    // On false, from and to keep the values they had. Empty texts are refused here, which the
    // loops below rely on.
    if (!eptr || eptr->type != ELEM_TEXT || !eptr->text || !*eptr->text) return false;
    if (line) {
        // A line is the run of neighbouring elements that share the clicked element's line number;
        // line feeds bound it and are not included.
        ElementRecord* first = eptr;
        while (first->prev && first->prev->line_number == eptr->line_number &&
               first->prev->type != ELEM_LINEFEED)
            first = first->prev;
        ElementRecord* last = eptr;
        while (last->next && last->next->line_number == eptr->line_number &&
               last->next->type != ELEM_LINEFEED)
            last = last->next;
        // Ends without text, such as images, are trimmed because a range end needs a character.
        // The clicked element has text, so both loops stop there at the latest and first->text can
        // be read below.
        while (first != last && (first->type != ELEM_TEXT || !first->text || !*first->text))
            first = first->next;
        while (last != first && (last->type != ELEM_TEXT || !last->text || !*last->text))
            last = last->prev;
        // Leading blanks are left out: "  ab" starts at 2. An element of nothing but blanks starts
        // at 0.
        int start = 0;
        while (first->text[start] == ' ')
            start++;
        from = {first, first->text[start] ? start : 0};
        to = {last, LastChar(last)};
        return true;
    }
    const char* t = eptr->text;
    int n = LastChar(eptr);
    if (pos > n) pos = n;
    // A double click on a blank selects no word, and ExtendEnd goes on as for a plain click.
    if (!WordChar(t[pos])) return false;
    int a = pos, b = pos;
    // Grows from the clicked position to both sides until a blank or the end of the element, so a
    // word split over two elements is selected only in part. In "ab cd", a click at 4 gives 3 to
    // 4.
    while (a > 0 && WordChar(t[a - 1]))
        a--;
    while (b < n && WordChar(t[b + 1]))
        b++;
    from = {eptr, a};
    to = {eptr, b};
    return true;
}

} // namespace

// Begins a gesture: this press fixes the start of the pending range, ExtendAdjust moves its end
// while the pointer is dragged, and ExtendEnd turns the pending range into the committed one. On
// an anchor it highlights the anchor instead.
static void SelectStart(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw) return;
    Guarded("select-start", [&] {
        SetCursor(hw, None);
        EraseSelection(hw, hw->html.newStart, hw->html.newEnd, hw->html.newStartPos,
                       hw->html.newEndPos);
        EraseSelection(hw, hw->html.selectStart, hw->html.selectEnd, hw->html.selectStartPos,
                       hw->html.selectEndPos);
        // Button 2 stops further down with this value, the old committed start, still in place.
        // The committed fields themselves stay filled, although their highlight has just been
        // erased.
        hw->html.newStart = hw->html.selectStart;
        hw->html.newStartPos = hw->html.selectStartPos;
        hw->html.newEnd = nullptr;
        hw->html.newEndPos = 0;

        int x, y, pos;
        EventPosition(event, &x, &y);
        ElementRecord* eptr = LocateElement(hw, x, y, &pos, hw->html.newStart);
        // The press position is the base of the 3-pixel threshold in ExtendAdjust; the press time
        // decides in ExtendEnd whether a click on an anchor was short enough to follow it.
        hw->html.pressX = x;
        hw->html.pressY = y;
        hw->html.pressTime = EventTime(event);
        if (EventButton(event) == Button1) CountClick(hw, event, x, y);

        if (eptr && eptr->anchor_href && eptr->type != ELEM_LINEFEED) {
            // SetAnchor reads activeAnchor, so it is set first. From here until UnsetAnchor the
            // committed fields describe the anchor run, not a user selection.
            hw->html.activeAnchor = eptr;
            SetAnchor(hw);
            return;
        }
        // Images and empty space can't start a text range. ExtendAdjust then begins at the first
        // text the pointer reaches.
        if (!eptr || eptr->type == ELEM_IMAGE) {
            ClearPending(hw);
            return;
        }
        if (EventButton(event) == Button2) return;
        // A start with a null end marks a press without a drag. ExtendEnd tests for exactly this
        // state to recognise clicks, and a later button 3 press extends from this start.
        hw->html.newStart = eptr;
        hw->html.newStartPos = pos;
        hw->html.newEnd = nullptr;
    });
}

// Extends an existing range to the clicked character. It decides which end stays fixed, redraws
// the difference, and leaves the result pending until ExtendEnd commits it.
static void ExtendStart(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw) return;
    Guarded("extend-start", [&] {
        int x, y, pos;
        EventPosition(event, &x, &y);
        ElementRecord* eptr = LocateElement(hw, x, y, &pos, hw->html.newStart);
        if (eptr && eptr->type == ELEM_IMAGE) eptr = nullptr;
        HTMLPart& h = hw->html;
        if (eptr) {
            const bool had_start = h.newStart != nullptr;
            Pos saved_start{h.newStart, h.newStartPos}, saved_end{h.newEnd, h.newEndPos};
            // The candidate range goes into the pending fields only for the comparison that
            // follows. Without a pending start it is the committed range; otherwise it runs from
            // the pending start to the click.
            if (!had_start) {
                h.newStart = h.selectStart;
                h.newStartPos = h.selectStartPos;
                h.newEnd = h.selectEnd;
                h.newEndPos = h.selectEndPos;
            } else {
                h.newEnd = eptr;
                h.newEndPos = pos;
            }
            // The fixed end is chosen by order, not by distance. With a committed range 2..8, a
            // click at 10 keeps 2 and gives 2..10, a click at 5 also keeps 2 and gives 2..5, and a
            // click at 1 keeps 8 and gives 8..1. With a pending start, that start is the one kept.
            Pos anchor;
            if (SwapElements(h.newStart, h.newEnd, h.newStartPos, h.newEndPos)) {
                if (SwapElements(eptr, h.newEnd, pos, h.newEndPos))
                    anchor = {h.newEnd, h.newEndPos};
                else
                    anchor = {h.newStart, h.newStartPos};
            } else {
                if (SwapElements(eptr, h.newStart, pos, h.newStartPos))
                    anchor = {h.newStart, h.newStartPos};
                else
                    anchor = {h.newEnd, h.newEndPos};
            }
            // With neither a pending nor a committed range, the click itself becomes the fixed end
            // and one character is selected.
            if (!anchor.e) anchor = {eptr, pos};
            // ChangeSelection takes the pending fields as what is on screen now, so the values
            // used for the comparison are replaced first: by the saved pending range, or by the
            // committed one when nothing was pending.
            if (had_start) {
                h.newStart = saved_start.e;
                h.newStartPos = saved_start.p;
                h.newEnd = saved_end.e;
                h.newEndPos = saved_end.p;
            } else {
                h.newStart = h.selectStart;
                h.newStartPos = h.selectStartPos;
                h.newEnd = h.selectEnd;
                h.newEndPos = h.selectEndPos;
            }
            ChangeSelection(hw, anchor.e, eptr, anchor.p, pos);
            // The fixed end is stored as the start and the click as the end, whatever their
            // document order, so that further motion moves the right end.
            h.newStart = anchor.e;
            h.newStartPos = anchor.p;
            h.newEnd = eptr;
            h.newEndPos = pos;
        } else if (!h.newStart) {
            // A click beside the text takes up the committed range unchanged, so that a following
            // drag can extend it.
            h.newStart = h.selectStart;
            h.newStartPos = h.selectStartPos;
            h.newEnd = h.selectEnd;
            h.newEndPos = h.selectEndPos;
        }
        h.pressX = x;
        h.pressY = y;
    });
}

static void ExtendAdjust(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw) return;
    Guarded("extend-adjust", [&] {
        int x, y, pos;
        EventPosition(event, &x, &y);
        HTMLPart& h = hw->html;
        // Small movements around the press point are ignored so that an unsteady click remains a
        // click: after a press at x 100, 103 is ignored and 104 counts.
        if (abs(x - h.pressX) <= 3 && abs(y - h.pressY) <= 3) return;
        // Dragging off the press point gives up the anchor click and turns the gesture into a text
        // selection. The pending range is emptied, so it starts anew at the element now under the
        // pointer.
        if (h.activeAnchor) {
            UnsetAnchor(hw);
            ClearPending(hw);
        }
        // The state mask tells which buttons were held during the motion; events of another type
        // count as none held.
        unsigned int state = event->type == MotionNotify ? event->xmotion.state : 0;
        if (!(state & Button1Mask)) {
            ClearCommitted(hw);
            ClearPending(hw);
            return;
        }
        ElementRecord* eptr = LocateElement(hw, x, y, &pos, h.newStart);
        // Images can't end a range, and a position equal to the last one needs no redraw, which
        // saves work as most motion stays within one character.
        if (!eptr || eptr->type == ELEM_IMAGE || (eptr == h.newEnd && pos == h.newEndPos)) return;
        ElementRecord* start = h.newStart ? h.newStart : eptr;
        int start_pos = h.newStart ? h.newStartPos : pos;
        // Draws while the pending fields still hold the previous step; they are updated only
        // afterwards.
        ChangeSelection(hw, start, eptr, start_pos, pos);
        h.newStart = start;
        h.newStartPos = start_pos;
        h.newEnd = eptr;
        h.newEndPos = pos;
    });
}

static void ExtendEnd(Widget w, XEvent* event, String* params, Cardinal* num_params) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw) return;
    // Set inside the guarded body and acted on after it.
    bool follow = false;
    Guarded("extend-end", [&] {
        int x, y, pos;
        EventPosition(event, &x, &y);
        HTMLPart& h = hw->html;
        ElementRecord* eptr = LocateElement(hw, x, y, &pos, h.selectStart);
        unsigned int button = EventButton(event);
        Time now = EventTime(event);
        // The release must hit the very element that was pressed, within half a second, to follow
        // the anchor. The body returns with the anchor run still committed, because _HTMLInput
        // takes the link's text from it.
        if ((button == Button1 || button == Button2) && eptr && eptr == h.activeAnchor &&
            (Time)(now - h.pressTime) <= 499) {
            follow = true;
            return;
        }
        // Held too long or released elsewhere, the anchor is put back to normal. The null end
        // makes the rest treat this as a click without a drag.
        if (h.activeAnchor) {
            UnsetAnchor(hw);
            h.newStart = eptr;
            h.newStartPos = pos;
            h.newEnd = nullptr;
        }
        // Button 2 selects and publishes nothing; it only resets the pending start to the
        // committed one.
        if (button == Button2) {
            h.newStart = h.selectStart;
            h.newStartPos = h.selectStartPos;
            h.newEnd = nullptr;
            h.newEndPos = 0;
            return;
        }
        if (eptr && eptr->type == ELEM_IMAGE) eptr = nullptr;
        Pos from{}, to{};
        // Word and line selection need a click without a drag (no pending end), counted in this
        // same widget. A count of 2 takes the word, 3 the line.
        if (button == Button1 && !h.newEnd && clicks.widget == hw && clicks.count >= 2 &&
            ClickRange(eptr, pos, clicks.count == 3, from, to)) {
            ChangeSelection(hw, from.e, to.e, from.p, to.p);
            h.selectStart = from.e;
            h.selectStartPos = from.p;
            h.selectEnd = to.e;
            h.selectEndPos = to.p;
            SetSelection(hw);
            ClearPending(hw);
            PublishSelection(hw, params, *num_params, now);
            return;
        }
        // Released outside any text, the last position reached by the drag serves as the end.
        if (!eptr) {
            eptr = h.newEnd;
            pos = h.newEndPos;
        }
        // Without a pending end there was no drag, so a plain click commits nothing and keeps its
        // pending start for a later extend-start.
        if (eptr && h.newEnd) {
            ElementRecord* start = h.newStart ? h.newStart : eptr;
            int start_pos = h.newStart ? h.newStartPos : pos;
            ChangeSelection(hw, start, eptr, start_pos, pos);
            h.selectStart = start;
            h.selectStartPos = start_pos;
            h.selectEnd = eptr;
            h.selectEndPos = pos;
            // Committing follows a fixed order: store the committed fields, draw them, forget the
            // pending range, then publish, since publishing reads the committed text at once.
            SetSelection(hw);
            ClearPending(hw);
            PublishSelection(hw, params, *num_params, now);
        } else if (!eptr) {
            // Nothing under the pointer and no drag: both ranges are dropped, so a click on empty
            // space ends the selection.
            ClearCommitted(hw);
            ClearPending(hw);
        }
    });
    // Outside the guard so that the anchor callback runs with nothing of this action pending.
    if (follow) _HTMLInput(w, event, params, num_params);
}

static void _HTMLInput(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    // The body reads event->xbutton, which is valid only for button events.
    if (!hw || event->type != ButtonRelease) return;
    Guarded("HTMLInput", [&] {
        HTMLPart& h = hw->html;
        int pos;
        ElementRecord* eptr = LocateElement(hw, event->xbutton.x, event->xbutton.y, &pos, nullptr);
        if (!eptr || eptr->type == ELEM_LINEFEED || !eptr->anchor_href) return;

        // The link text comes from the committed anchor run, so it must be fetched before
        // UnsetAnchor clears those fields. Line breaks become blanks, which gives the callback a
        // single line.
        char* text = ParseTextToString(nullptr, h.selectStart, h.selectEnd, h.selectStartPos,
                                       h.selectEndPos, CharWidth(hw));
        if (!text) text = XtNewString("");
        for (char* p = text; *p; p++)
            if (*p == '\n') *p = ' ';
        UnsetAnchor(hw);

        ImageHolder* holder = eptr->image;
        ImageInfo* info = holder ? holder->image : nullptr;
        // Adding the scroll position turns window coordinates into document coordinates, and
        // subtracting the element's origin makes them relative to it: x 30 with a scroll of 100
        // and an element at 110 gives 20.
        int click_x = event->xbutton.x + h.horizontalScrollBarPos - eptr->x;
        int click_y = event->xbutton.y + h.verticalScrollBarPos - eptr->y;
        int below_top = event->xbutton.y + h.verticalScrollBarPos - (eptr->y + eptr->y_offset);
        bool delayed_href = IsDelayedHRef(hw, eptr->anchor_href) != 0;
        // For a picture not loaded yet, a click below the AnchoredHeight strip asks for the
        // picture, while a click within the strip follows the link. An ismap picture is loaded in
        // either case, since its coordinates need the picture. A non-null info implies a non-null
        // holder.
        bool delayed_picture =
            info && IsDelayedImage(info) && (holder->ismap || below_top > AnchoredHeight(hw));
        if (delayed_href || delayed_picture) {
            XtFree(text);
            // Loading may change the picture's size, so the page is laid out again, then its child
            // widgets are moved, and only then is the view repainted.
            HTMLGetImage(hw, eptr, 1);
            ReformatWindow(hw);
            ScrollWidgets(hw);
            ViewClearAndRefresh(hw);
            return;
        }
        // An image that acts as a form's submit button sends the form with the click position, and
        // the anchor callback is not called.
        if (holder && holder->ismap && IsIsMapForm(hw, eptr->anchor_href)) {
            XtFree(text);
            ImageSubmitForm(holder->form, event, holder->name, click_x, click_y);
            return;
        }
        // The callback may replace the page, so it gets copies of what it is shown.
        std::string target = eptr->anchor_href;
        // A server-side image map gets the click position appended to its address, for example
        // "?12,7".
        if (holder && holder->ismap) {
            char where[64];
            snprintf(where, sizeof where, "?%d,%d", click_x, click_y);
            target += where;
        }
        char* href = XtNewString(target.c_str());
        AnchorCallbackData data;
        data.event = event;
        data.element_id = eptr->element_id;
        data.text = text;
        data.href = href;
        // Both strings are freed as soon as the callbacks return, so a callback that wants to keep
        // them must copy them. The element is not used after this call, because the page it
        // belongs to may be gone.
        XtCallCallbackList((Widget)hw, h.anchorCallback, (XtPointer)&data);
        XtFree(href);
        XtFree(text);
    });
}

static void TrackMotion(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    // Without a motion callback nothing is tracked, and the cursor doesn't change over anchors
    // either.
    if (!hw || !hw->html.pointerMotionCallback) return;
    Guarded("track-motion", [&] {
        static char nothing[] = "";
        HTMLPart& h = hw->html;
        // After these events the pointer can't be assumed to be over the last anchor. The empty
        // string is reported once, and only if an anchor had been reported before.
        if (event->type == LeaveNotify || event->type == FocusOut || event->type == Expose) {
            if (h.lastMotionElement) {
                h.lastMotionElement = nullptr;
                h.pointerMotionCallback((Widget)hw, nothing);
                SetCursor(hw, None);
            }
            return;
        }
        if (event->type != MotionNotify) return;
        int pos;
        ElementRecord* eptr = LocateElement(hw, event->xmotion.x, event->xmotion.y, &pos, nullptr);
        if (eptr && eptr->type == ELEM_LINEFEED) eptr = nullptr;
        if (eptr && eptr->anchor_href) {
            // The callback runs only when the element changes, not for each motion within it. Two
            // elements of one anchor are reported separately, with the same address.
            if (eptr != h.lastMotionElement) {
                h.lastMotionElement = eptr;
                // The callback takes a writable char*, so it gets a local copy that lives only
                // until the call returns.
                std::string href = eptr->anchor_href;
                h.pointerMotionCallback((Widget)hw, href.data());
                SetCursor(hw, in_anchor_cursor);
            }
        } else if (!eptr || h.lastMotionElement) {
            // Over plain text the empty string is sent just once, on leaving an anchor. Where no
            // element is found, or only a line feed, it is sent for each motion event.
            h.lastMotionElement = nullptr;
            h.pointerMotionCallback((Widget)hw, nothing);
            SetCursor(hw, None);
        }
    });
}

// ------------------------------------------------------------------ keys
static void KeyScroll(Widget w, String* params, Cardinal* num_params, int direction) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw || *num_params != 1) return;
    // "Oneline" passes a step of 18; any other word, "Halfscreen" included, passes 1. The sign
    // gives the direction, so scroll-down("Oneline") hands on -18.
    int step = strcmp(params[0], "Oneline") == 0 ? 18 : 1;
    Guarded("scroll", [&] {
        ScrollMove(hw->html.verticalScrollBar, (XtPointer)hw, (XtPointer)(long)(direction * step));
    });
}

// Toward the end of the document.
static void ScrollUp(Widget w, XEvent*, String* params, Cardinal* num_params) {
    KeyScroll(w, params, num_params, 1);
}

static void ScrollDown(Widget w, XEvent*, String* params, Cardinal* num_params) {
    // Toward the start of the document.
    KeyScroll(w, params, num_params, -1);
}

// scroll-view(direction[, amount]): direction is up, down, left or right; amount a number of
// lines (the default 1) or "page"; scroll-view(top) and scroll-view(bottom) go to the ends.
static void ScrollView(Widget w, XEvent*, String* params, Cardinal* num_params) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw || *num_params < 1) return;
    Guarded("scroll-view", [&] {
        std::string direction = params[0];
        std::string amount = *num_params > 1 ? params[1] : "1";
        // The extreme int values ask for a move past either end. An amount given along with top or
        // bottom is ignored.
        if (direction == "top" || direction == "bottom") {
            HTMLScrollView((Widget)hw, true, direction == "top" ? INT_MIN : INT_MAX, false);
            return;
        }
        bool vertical = direction == "up" || direction == "down";
        // An unknown direction is ignored without a message.
        if (!vertical && direction != "left" && direction != "right") return;
        int sign = (direction == "up" || direction == "left") ? -1 : 1;
        if (amount == "page") {
            HTMLScrollView((Widget)hw, vertical, sign, true);
            return;
        }
        char* end = nullptr;
        long lines = strtol(amount.c_str(), &end, 10);
        // The whole string must be a number from 1 to 1000, so "", "5x", "0" and "-3" are
        // rejected. The direction alone decides the sign, and the limit keeps the conversion to
        // int within range even when strtol saturates.
        if (end == amount.c_str() || *end || lines < 1 || lines > 1000) return;
        HTMLScrollView((Widget)hw, vertical, sign * (int)lines, false);
    });
}

// ------------------------------------------------------------------ public functions
static HTMLWidget AsHTML(Widget w) {
    // The public functions are given the HTML widget itself, unlike the actions, which get its
    // View.
    return (w && XtIsSubclass(w, htmlWidgetClass)) ? (HTMLWidget)w : nullptr;
}

static ElementRecord* ElementWithId(HTMLWidget hw, int id) {
    // A linear walk over the formatted elements, so the id must belong to the page shown now; an
    // id from an earlier page may give null or a different element.
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next)
        if (e->element_id == id) return e;
    return nullptr;
}

void HTMLClearSelection(Widget w) {
    // Requests for the selection that arrive after this are refused, since ConvertOwnSelection
    // finds no start element.
    if (HTMLWidget hw = AsHTML(w)) LoseSelection((Widget)hw, nullptr);
}

void HTMLSetSelection(Widget w, ElementRef* start, ElementRef* end) {
    HTMLWidget hw = AsHTML(w);
    // Ids start above 0 here. A match written by HTMLSearchText can be passed in directly, since
    // it uses the same convention of an end just past the last character.
    if (!hw || !start || !end || start->id <= 0 || end->id <= 0 || start->pos < 0 || end->pos < 0)
        return;
    ElementRecord* s = ElementWithId(hw, start->id);
    ElementRecord* e = ElementWithId(hw, end->id);
    if (!s || !e) return;
    // Erases the previous range while its fields are still there. Both elements were checked
    // before, so a bad reference leaves the old selection as it was.
    ClearSelection(hw);
    HTMLPart& h = hw->html;
    h.selectStart = s;
    h.selectStartPos = start->pos > LastChar(s) ? LastChar(s) : start->pos;
    h.selectEnd = e;
    // end is just past the last character; the selection names that character's start.
    int end_pos = end->pos - 1;
    if (end_pos > LastChar(e)) end_pos = LastChar(e);
    if (end_pos < 0) end_pos = 0;
    // One byte back from the end may land inside a longer character: in "éa", an end of 2 becomes
    // 1 and then 0, the start of é.
    if (e->type == ELEM_TEXT && e->text && *e->text)
        end_pos = static_cast<int>(UTF8Start(e->text, static_cast<std::size_t>(end_pos)));
    h.selectEndPos = end_pos;
    SetSelection(hw);
    ClearPending(hw);
    String names[] = {(String) "PRIMARY", (String) "CUT_BUFFER0"};
    // No event led to this call, so there is no timestamp to pass.
    PublishSelection(hw, names, 2, CurrentTime);
}

char* HTMLGetTextAndSelection(Widget w, char** start, char** end, char** insert) {
    *start = *end = *insert = nullptr;
    HTMLWidget hw = AsHTML(w);
    if (!hw) return nullptr;
    HTMLPart& h = hw->html;
    Pos first{h.selectStart, h.selectStartPos}, second{h.selectEnd, h.selectEndPos};
    // The text is written in document order, so the ends are sorted on local copies to make start
    // come before end in the returned buffer.
    if (SwapElements(first.e, second.e, first.p, second.p)) std::swap(first, second);

    size_t length = 0;
    // This pass must count exactly what the second one writes: the bytes of each text and one
    // blank for each line feed.
    for (ElementRecord* e = h.formattedElements; e; e = e->next) {
        if (e->type == ELEM_TEXT && e->text)
            length += strlen(e->text);
        else if (e->type == ELEM_LINEFEED)
            length += 1;
    }
    // The caller releases the buffer with free. The three returned pointers point into it and end
    // with it.
    char* out = (char*)malloc(length + 1);
    if (!out) {
        fprintf(stderr, "No space for return string\n");
        return nullptr;
    }
    char* p = out;
    for (ElementRecord* e = h.formattedElements; e; e = e->next) {
        if (e->type != ELEM_TEXT && e->type != ELEM_LINEFEED) continue;
        size_t n = e->type == ELEM_LINEFEED ? 1 : (e->text ? strlen(e->text) : 0);
        // Translates an element and offset into an address in the output while that element is
        // being written. Offsets are limited to the text's last byte; an empty text gives the
        // place where the next one will begin. For any other element it gives null, so pointers
        // without a matching element stay null.
        auto point_at = [&](ElementRecord* target, int at) -> char* {
            if (e != target) return nullptr;
            if (e->type == ELEM_LINEFEED || n == 0) return p;
            if (at < 0) at = 0;
            if ((size_t)at >= n) at = (int)n - 1;
            return p + at;
        };
        if (char* c = point_at(first.e, first.p)) *start = c;
        // This points at the last selected character itself, not past it.
        if (char* c = point_at(second.e, second.p)) *end = c;
        if (char* c = point_at(h.newStart, h.newStartPos)) *insert = c;
        if (e->type == ELEM_LINEFEED)
            *p = ' ';
        else if (n)
            memcpy(p, e->text, n);
        p += n;
    }
    *p = '\0';
    return out;
}

// ------------------------------------------------------------------ search
namespace {

// One matcher over the document text: text elements give their characters,
// line ends one blank, other elements nothing. Characters are compared as code
// points, case-folded when caseless (Latin, Greek, Cyrillic and more, FoldCase).
// A failed partial match resumes at the mismatching character; the characters it
// consumed are not looked at again, so "aab" is not found in "aaab".
struct Matcher {
    // Held by reference, so the string must outlive the matcher. For a caseless search the caller
    // folds the pattern beforehand, because Feed folds only the document's characters.
    const std::u32string& pattern;
    bool caseless;
    bool backward;
    int k = 0; // characters of the pattern matched so far
    ElementRef first{0, 0}, last{0, 0};

    int Length() const { return (int)pattern.size(); }
    // A backward search consumes the pattern from its end: for "abc" it wants c, then b, then a.
    // It is valid only while k is below the length, so the pattern can't be empty and Feed must
    // not be called again after a complete match.
    char32_t Want() const { return pattern[backward ? Length() - 1 - k : k]; }

    // Feeds one document character at (id, offset); ref is where the match
    // begins or ends when that character is its first or last. Returns true
    // when the match is complete.
    bool Feed(char32_t c, int id, int begin_pos, int end_pos) {
        if (caseless) c = FoldCase(c);
        if (k > 0 && c != Want()) k = 0; // mismatch: look at this character afresh
        if (c != Want()) return false;
        // Going backward, the first character matched is the end of the match, so last is filled
        // in here and first on completion. For a pattern of one character both are set in the same
        // call.
        if (k == 0) (backward ? last : first) = {id, backward ? end_pos : begin_pos};
        k++;
        if (k < Length()) return false;
        (backward ? first : last) = {id, backward ? begin_pos : end_pos};
        return true;
    }
};

} // namespace

int HTMLSearchText(Widget w, char* pattern, ElementRef* start, ElementRef* end, int backward,
                   int caseless) {
    HTMLWidget hw = AsHTML(w);
    if (!hw || !pattern || !*pattern || !start || !end) return -1;
    // Returned unless a match is found, also when the body throws. The caller's start and end are
    // written only on success.
    int result = -1;
    Guarded("search", [&] {
        std::u32string pat;
        const std::string_view pattern_text = pattern;
        for (std::size_t at = 0; at < pattern_text.size();) {
            // NextUTF8 moves at past the character it reads, which is what advances this loop.
            char32_t c = NextUTF8(pattern_text, at);
            pat.push_back(caseless ? FoldCase(c) : c);
        }

        ElementRecord* from = nullptr;
        int offset = 0;
        // An id of 0 or less means the whole document: from the first element going forward, from
        // the last character going backward.
        if (start->id <= 0) {
            from = hw->html.formattedElements;
            if (backward)
                while (from && from->next)
                    from = from->next;
            offset = backward ? LastChar(from) : 0;
        } else {
            from = ElementWithId(hw, start->id);
            if (!from) return;
            offset = start->pos;
            if (offset < 0) offset = 0;
            // The character at the offset takes part in the search in both directions, so a caller
            // looking for the next match has to pass a start beyond the previous one.
            if (offset > LastChar(from)) offset = LastChar(from);
        }

        Matcher m{pat, caseless != 0, backward != 0};
        for (ElementRecord* e = from; e; e = backward ? e->prev : e->next) {
            const bool first_element = e == from;
            if (e->type == ELEM_LINEFEED) {
                // A line end matches a blank, so a phrase is found even where the layout broke it.
                // It has no text of its own, hence the offsets 0,0.
                if (m.Feed(' ', e->element_id, 0, 0)) break;
            } else if (e->type == ELEM_TEXT && e->text && *e->text) {
                const std::string_view t = e->text;
                bool done = false;
                if (backward) {
                    // The starting offset applies only to the first element; each further element
                    // is read from its last byte, which the loop moves to the start of its
                    // character.
                    std::size_t i = first_element ? static_cast<std::size_t>(offset) : t.size() - 1;
                    for (i = UTF8Start(t, i);; i = UTF8Start(t, i - 1)) {
                        std::size_t next = i;
                        char32_t c = NextUTF8(t, next);
                        done = m.Feed(c, e->element_id, (int)i, (int)next);
                        // Leaves before i - 1 is computed at 0, where the unsigned index would
                        // wrap around.
                        if (done || i == 0) break;
                    }
                } else {
                    for (std::size_t i = first_element ? offset : 0; i < t.size() && !done;) {
                        std::size_t next = i;
                        char32_t c = NextUTF8(t, next);
                        done = m.Feed(c, e->element_id, (int)i, (int)next);
                        i = next;
                    }
                }
                if (done) break;
            }
            // The document ended without a complete match. The matcher keeps its state between
            // elements, so a match may span several of them.
            if (!(backward ? e->prev : e->next)) return;
        }
        // Also reached when the document has no elements: the loop did not run, k is 0, and
        // nothing is reported.
        if (m.k < m.Length()) return;
        *start = m.first;
        *end = m.last;
        result = 1;
    });
    return result;
}
