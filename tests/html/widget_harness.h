// Test support: a realised application shell holding one HTML widget, with event pumping and input
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>

#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "html/HTMLP.h"
#include "html/HTMLwidget.h"

// One toolkit connection for the whole test program.
struct XtSession {
    XtAppContext app = nullptr;
    Display* dpy = nullptr;

    static XtSession& Get() {
        static XtSession session;
        return session;
    }

  private:
    XtSession() {
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 0;
        dpy = XtOpenDisplay(app, nullptr, "widgettest", "WidgetTest", nullptr, 0, &argc, nullptr);
        if (dpy == nullptr) return;
        // A widget named "thin" gets a vertical bar narrower than the 10-pixel minimum size.
        XrmDatabase db = XtDatabase(dpy);
        XrmPutLineResource(&db, "*thin.Vbar.thickness: 5");
    }
};

// The X server's current time, for events that claim a selection.
inline Time ServerTime() {
    Display* dpy = XtSession::Get().dpy;
    static Window clock = None;
    if (clock == None) {
        clock = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy, clock, PropertyChangeMask);
    }
    Atom tick = XInternAtom(dpy, "WIDGETTEST_TICK", False);
    XChangeProperty(dpy, clock, tick, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(dpy, clock, PropertyChangeMask, &ev);
    return ev.xproperty.time;
}

// Handles events until the connection is quiet.
inline void Pump(int quiet_ms = 30) {
    XtSession& s = XtSession::Get();
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        XSync(s.dpy, False);
        bool any = false;
        while (XtAppPending(s.app) & XtIMXEvent) {
            XtAppProcessEvent(s.app, XtIMXEvent);
            any = true;
        }
        auto now = std::chrono::steady_clock::now();
        if (any) last = now;
        if (now - last > std::chrono::milliseconds(quiet_ms)) return;
    }
}

// A shell with an HTML widget. Extra resources go to the widget at creation.
class WidgetHarness {
  public:
    WidgetHarness(int width, int height, std::vector<Arg> extra = {}, const char* name = "html",
                  bool realize = true) {
        XtSession& s = XtSession::Get();
        Arg shell_args[2];
        XtSetArg(shell_args[0], XtNwidth, width > 0 ? width : 10);
        XtSetArg(shell_args[1], XtNheight, height > 0 ? height : 10);
        shell_ = XtAppCreateShell("widgettest", "WidgetTest", applicationShellWidgetClass, s.dpy,
                                  shell_args, 2);
        std::vector<Arg> args;
        Arg a;
        XtSetArg(a, XtNwidth, width);
        args.push_back(a);
        XtSetArg(a, XtNheight, height);
        args.push_back(a);
        for (const Arg& e : extra)
            args.push_back(e);
        html_ = XtCreateManagedWidget(name, htmlWidgetClass, shell_, args.data(), args.size());
        if (realize) Realize();
    }
    ~WidgetHarness() {
        XtDestroyWidget(shell_);
        Pump(5);
    }
    WidgetHarness(const WidgetHarness&) = delete;
    WidgetHarness& operator=(const WidgetHarness&) = delete;

    void Realize() {
        XtRealizeWidget(shell_);
        Pump();
    }

    Widget widget() const { return html_; }
    HTMLWidget hw() const { return reinterpret_cast<HTMLWidget>(html_); }
    HTMLPart& part() const { return hw()->html; }
    Widget view() const { return part().view; }
    Display* dpy() const { return XtDisplay(html_); }

    // Shows html as the page; the text is kept alive by the harness.
    void SetText(const std::string& html) {
        texts_.push_back(html);
        HTMLSetText(html_, texts_.back().data(), nullptr, nullptr);
        Pump();
    }
    char* Keep(const std::string& html) {
        texts_.push_back(html);
        return texts_.back().data();
    }

    std::vector<ElementRecord*> Elements() const {
        std::vector<ElementRecord*> v;
        for (ElementRecord* e = part().formattedElements; e != nullptr; e = e->next)
            v.push_back(e);
        return v;
    }
    ElementRecord* Text(const char* t) const {
        for (ElementRecord* e : Elements())
            if (e->type == ELEM_TEXT && e->text && std::strcmp(e->text, t) == 0) return e;
        return nullptr;
    }
    // View coordinates of character `index` of a text element (its left edge plus one pixel).
    void CharPoint(ElementRecord* e, int index, int* x, int* y) const {
        *x = e->x + TextWidth(e->font, e->text, index) + 1 - part().horizontalScrollBarPos;
        *y = e->y + e->y_offset + e->line_height / 2 - part().verticalScrollBarPos;
    }

    // A pointer event at the View as the server would deliver it.
    XEvent ButtonEvent(int type, unsigned int button, int x, int y, Time time,
                       unsigned int state = 0) const {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xbutton.type = type;
        ev.xbutton.display = dpy();
        ev.xbutton.window = XtWindow(view());
        ev.xbutton.root = DefaultRootWindow(dpy());
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.time = time;
        ev.xbutton.button = button;
        ev.xbutton.state = state;
        ev.xbutton.same_screen = True;
        return ev;
    }
    XEvent MotionEvent(int x, int y, Time time, unsigned int state) const {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xmotion.type = MotionNotify;
        ev.xmotion.display = dpy();
        ev.xmotion.window = XtWindow(view());
        ev.xmotion.root = DefaultRootWindow(dpy());
        ev.xmotion.x = x;
        ev.xmotion.y = y;
        ev.xmotion.time = time;
        ev.xmotion.state = state;
        ev.xmotion.same_screen = True;
        return ev;
    }
    // Sends the event to the View through the server, so the translation table picks the action.
    void Send(XEvent ev, long mask) {
        XSendEvent(dpy(), XtWindow(view()), False, mask, &ev);
        Pump(10);
    }
    // Calls a named action of the View directly.
    void Act(const char* action, XEvent ev, std::vector<const char*> params = {}) {
        std::vector<String> p;
        for (const char* s : params)
            p.push_back(const_cast<String>(s));
        XtCallActionProc(view(), action, &ev, p.data(), p.size());
    }

    // Presses button 1 at (x1, y1), drags to (x2, y2) and releases there.
    void Sweep(int x1, int y1, int x2, int y2) {
        // The release claims the selection with its time, which the server accepts
        // only when it is not in its future.
        const Time t = ServerTime();
        Act("select-start", ButtonEvent(ButtonPress, Button1, x1, y1, t - 90));
        Act("extend-adjust", MotionEvent((x1 + x2) / 2, (y1 + y2) / 2, t - 60, Button1Mask));
        Act("extend-adjust", MotionEvent(x2, y2, t - 30, Button1Mask));
        Act("extend-end", ButtonEvent(ButtonRelease, Button1, x2, y2, t, Button1Mask),
            {"PRIMARY", "CUT_BUFFER0"});
        Pump(10);
    }

  private:
    Widget shell_ = nullptr;
    Widget html_ = nullptr;
    std::list<std::string> texts_;
};

// The value of a selection as another client would read it, or none when refused.
struct SelectionValue {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes; // format 8
    std::vector<long> items;          // format 32
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

inline std::optional<SelectionValue> ReadSelection(Atom selection, Atom target) {
    XtSession& s = XtSession::Get();
    Display* dpy = s.dpy;
    Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom property = XInternAtom(dpy, "WIDGETTEST_VALUE", False);
    XConvertSelection(dpy, selection, target, property, requestor, CurrentTime);
    std::optional<SelectionValue> result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XSync(dpy, False);
        while (XtAppPending(s.app) & XtIMXEvent) {
            XEvent ev;
            XtAppNextEvent(s.app, &ev);
            if (ev.type == SelectionNotify && ev.xselection.requestor == requestor) {
                answered = true;
                if (ev.xselection.property == None) break;
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char* data = nullptr;
                XGetWindowProperty(dpy, requestor, property, 0, 1 << 20, True, AnyPropertyType,
                                   &type, &format, &n, &after, &data);
                SelectionValue v;
                v.type = type;
                v.format = format;
                if (format == 8) v.bytes.assign(data, data + n);
                if (format == 32)
                    for (unsigned long i = 0; i < n; i++)
                        v.items.push_back(reinterpret_cast<long*>(data)[i]);
                XFree(data);
                result = v;
                break;
            }
            XtDispatchEvent(&ev);
        }
    }
    XDestroyWindow(dpy, requestor);
    return result;
}

inline std::string CutBuffer0() {
    int n = 0;
    char* data = XFetchBuffer(XtSession::Get().dpy, &n, 0);
    std::string out = data ? std::string(data, n) : std::string();
    XFree(data);
    return out;
}

class WidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (XtSession::Get().dpy == nullptr)
            FAIL() << "cannot open the X display (is DISPLAY set?)";
    }
};
