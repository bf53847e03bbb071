// The page's keyboard focus: Tab and Shift+Tab step through the links and form controls of the
// page in their order, a dotted frame shows the one that has the focus, and Return follows the
// link or presses the control.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "html/HTMLwidget.h"
#include "html/forms.h"

namespace {

// One stop of the focus: the first element of a link's run, or a form control's element.
struct Stop {
    ElementRecord* first = nullptr;
    ElementRecord* last = nullptr; // the run's last element (the control's own for a control)
};

// The focus of one widget: the ordinal of its stop, which stays the same when the page is laid
// out anew (the stops keep their order), for the page's parsed marks.
struct FocusState {
    const MarkUp* page = nullptr;
    int ordinal = -1; // -1: none
};
std::map<HTMLWidget, FocusState> focus_of;

bool IsControl(const ElementRecord* e) {
    return e->type == ELEM_WIDGET && e->widget && e->widget->w && e->widget->type != WIDGET_HIDDEN;
}

// The page's stops, in the order of the display list.
std::vector<Stop> Stops(HTMLWidget hw) {
    std::vector<Stop> stops;
    const ElementRecord* previous = nullptr; // the last element that is no line end
    for (ElementRecord* e = hw->html.formattedElements; e; e = e->next) {
        if (e->type == ELEM_LINEFEED) continue;
        if (IsControl(e)) {
            stops.push_back({e, e});
        } else if (e->anchor_href) {
            bool same = previous && previous->anchor_href && !IsControl(previous) &&
                        std::strcmp(previous->anchor_href, e->anchor_href) == 0;
            if (same && !stops.empty())
                stops.back().last = e;
            else
                stops.push_back({e, e});
        }
        previous = e;
    }
    return stops;
}

FocusState& StateOf(HTMLWidget hw) {
    FocusState& state = focus_of[hw];
    if (state.page != hw->html.htmlObjects) {
        state.page = hw->html.htmlObjects;
        state.ordinal = -1;
    }
    return state;
}

// The boxes (document coordinates) the frame of a stop goes round.
struct Box {
    int x, y, width, height;
};

std::vector<Box> BoxesOf(const Stop& stop) {
    std::vector<Box> boxes;
    if (IsControl(stop.first)) {
        WidgetInfo* wp = stop.first->widget;
        boxes.push_back({wp->x - 2, wp->y - 2, wp->width + 4, wp->height + 4});
        return boxes;
    }
    for (ElementRecord* e = stop.first; e; e = e->next) {
        if (e->type != ELEM_LINEFEED && e->width > 0) {
            int top = e->y + std::max(0, e->y_offset);
            int height = e->line_height > 0 ? e->line_height : 1;
            boxes.push_back({e->x - 1, top, e->width + 1, height + 1});
        }
        if (e == stop.last) break;
    }
    return boxes;
}

GC FrameGC(HTMLWidget hw) {
    static std::map<Display*, GC> gcs;
    Display* dpy = XtDisplay(hw);
    GC& gc = gcs[dpy];
    if (!gc) {
        XGCValues values;
        values.line_style = LineOnOffDash;
        values.dashes = 1;
        values.line_width = 0;
        gc = XCreateGC(dpy, XtWindow(hw->html.view), GCLineStyle | GCDashList | GCLineWidth,
                       &values);
    }
    XSetForeground(dpy, gc, hw->html.foreground);
    return gc;
}

bool CanDrawFrame(HTMLWidget hw) {
    return hw->html.view && XtIsRealized(hw->html.view) && hw->html.drawGC;
}

void DrawFrame(HTMLWidget hw, const Stop& stop) {
    if (!CanDrawFrame(hw)) return;
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    int dx = hw->html.horizontalScrollBarPos, dy = hw->html.verticalScrollBarPos;
    for (const Box& b : BoxesOf(stop))
        XDrawRectangle(dpy, win, FrameGC(hw), b.x - dx, b.y - dy, b.width, b.height);
}

void EraseFrame(HTMLWidget hw, const Stop& stop) {
    if (!CanDrawFrame(hw)) return;
    Display* dpy = XtDisplay(hw);
    Window win = XtWindow(hw->html.view);
    int dx = hw->html.horizontalScrollBarPos, dy = hw->html.verticalScrollBarPos;
    for (const Box& b : BoxesOf(stop)) {
        int x = b.x - dx - 1, y = b.y - dy - 1, w = b.width + 3, h = b.height + 3;
        XClearArea(dpy, win, x, y, w, h, False);
        ViewRedisplay(hw, x, y, w, h);
    }
}

// Scrolls the view so that the stop is in it.
void ShowStop(HTMLWidget hw, const Stop& stop) {
    std::vector<Box> boxes = BoxesOf(stop);
    if (boxes.empty() || !hw->html.useVbar || !hw->html.verticalScrollBar) return;
    int top = boxes.front().y, bottom = boxes.back().y + boxes.back().height;
    int view = hw->html.viewHeight;
    int pos = hw->html.verticalScrollBarPos;
    if (top >= pos && bottom <= pos + view) return;
    // The stop comes to a third of the view from its top.
    int target = std::max(0, top - view / 3);
    target = std::min(target, std::max(0, hw->html.docHeight - view));
    setScrollBar(hw->html.verticalScrollBar, target, hw->html.docHeight, view);
    ScrollToPos(hw->html.verticalScrollBar, hw, target);
}

void Step(HTMLWidget hw, int direction) {
    std::vector<Stop> stops = Stops(hw);
    FocusState& state = StateOf(hw);
    if (stops.empty()) {
        state.ordinal = -1;
        return;
    }
    int count = static_cast<int>(stops.size());
    int old = state.ordinal < count ? state.ordinal : -1;
    // No focus while the old frame is wiped: the redisplay would draw it again.
    state.ordinal = -1;
    if (old >= 0) EraseFrame(hw, stops[old]);
    int next;
    if (old < 0) {
        // The first step goes to the first stop in the view (or after it), else the first.
        next = direction > 0 ? 0 : count - 1;
        int pos = hw->html.verticalScrollBarPos;
        for (int i = 0; i < count; i++) {
            int k = direction > 0 ? i : count - 1 - i;
            int y = stops[k].first->y;
            bool in_view = y >= pos && y < pos + (int)hw->html.viewHeight;
            if (in_view) {
                next = k;
                break;
            }
        }
    } else {
        next = (old + direction + count) % count;
    }
    state.ordinal = next;
    ShowStop(hw, stops[next]);
    DrawFrame(hw, stops[next]);
}

template <class Body> void Guarded(const char* what, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        fprintf(stderr, "HTML widget: %s: %s\n", what, e.what());
    } catch (...) {
        fprintf(stderr, "HTML widget: %s failed\n", what);
    }
}

HTMLWidget OwnerOf(Widget view) {
    if (!view) return nullptr;
    Widget parent = XtParent(view);
    return (parent && XtIsSubclass(parent, htmlWidgetClass)) ? (HTMLWidget)parent : nullptr;
}

void Press(HTMLWidget hw, const Stop& stop, XEvent* event) {
    WidgetInfo* wp = stop.first->widget;
    Widget w = wp->w;
    switch (wp->type) {
    case WIDGET_PUSHBUTTON:
        XtCallCallbacks(w, XtNcallback, nullptr);
        break;
    case WIDGET_CHECKBOX:
        XtCallActionProc(w, "toggle", event, nullptr, 0);
        XtCallActionProc(w, "notify", event, nullptr, 0);
        break;
    case WIDGET_RADIO:
        XtCallActionProc(w, "set", event, nullptr, 0);
        XtCallActionProc(w, "notify", event, nullptr, 0);
        break;
    case WIDGET_TEXTFIELD:
    case WIDGET_PASSWORD:
    case WIDGET_TEXTAREA:
        // The field takes the keys, as a click into it gives them.
        if (html_application_hooks.focusField) html_application_hooks.focusField(w);
        break;
    default:
        break;
    }
    (void)hw;
}

void Follow(HTMLWidget hw, const Stop& stop, XEvent* event) {
    ElementRecord* e = stop.first;
    std::string text;
    for (ElementRecord* p = stop.first; p; p = p->next) {
        if (p->type == ELEM_TEXT && p->text) {
            if (!text.empty()) text += ' ';
            text += p->text;
        }
        if (p == stop.last) break;
    }
    // The callback may replace the page, so it gets copies of what it is shown.
    char* href = XtNewString(e->anchor_href);
    char* copy = XtNewString(text.c_str());
    AnchorCallbackData data;
    data.event = event;
    data.element_id = e->element_id;
    data.text = copy;
    data.href = href;
    XtCallCallbackList((Widget)hw, hw->html.anchorCallback, (XtPointer)&data);
    XtFree(href);
    XtFree(copy);
}

} // namespace

void FocusNextAction(Widget w, XEvent*, String*, Cardinal*) {
    if (HTMLWidget hw = OwnerOf(w)) Guarded("focus-next", [&] { Step(hw, 1); });
}

void FocusPreviousAction(Widget w, XEvent*, String*, Cardinal*) {
    if (HTMLWidget hw = OwnerOf(w)) Guarded("focus-previous", [&] { Step(hw, -1); });
}

void FollowFocusAction(Widget w, XEvent* event, String*, Cardinal*) {
    HTMLWidget hw = OwnerOf(w);
    if (!hw) return;
    Guarded("follow-focus", [&] {
        std::vector<Stop> stops = Stops(hw);
        FocusState& state = StateOf(hw);
        if (state.ordinal < 0 || state.ordinal >= static_cast<int>(stops.size())) return;
        const Stop& stop = stops[state.ordinal];
        if (IsControl(stop.first))
            Press(hw, stop, event);
        else
            Follow(hw, stop, event);
    });
}

void RedrawFocusFrame(HTMLWidget hw) {
    auto it = focus_of.find(hw);
    if (it == focus_of.end() || it->second.page != hw->html.htmlObjects || it->second.ordinal < 0)
        return;
    std::vector<Stop> stops = Stops(hw);
    if (it->second.ordinal < static_cast<int>(stops.size()))
        DrawFrame(hw, stops[it->second.ordinal]);
}

void ForgetFocus(HTMLWidget hw) {
    focus_of.erase(hw);
}
