// Test helpers: a toolkit application on the test display with the program's fallback resources.
#pragma once
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/fallback.h"

// One toolkit connection for the whole test program (the toolkit and the
// Athena widgets cache server resources per display, so displays are not
// reopened); each XtApp makes its own top-level shell. Extra resource lines
// (e.g. "talvira.cacheTTL: 5") are merged into the display's database first.
class XtApp {
  public:
    explicit XtApp(const std::vector<std::string>& lines = {}, const char* name = "talvira") {
        if (!Connection().dpy) return;
        XrmDatabase db = XtDatabase(Connection().dpy);
        for (const std::string& line : lines)
            XrmPutLineResource(&db, line.c_str());
        shell_ = XtVaAppCreateShell(name, "Talvira", applicationShellWidgetClass, Connection().dpy,
                                    XtNwidth, 400, XtNheight, 300, nullptr);
    }
    ~XtApp() {
        if (shell_) {
            XtDestroyWidget(shell_);
            XSync(dpy(), False);
        }
    }
    XtApp(const XtApp&) = delete;
    XtApp& operator=(const XtApp&) = delete;

    bool ok() const { return shell_ != nullptr; }
    XtAppContext app() const { return Connection().app; }
    Display* dpy() const { return Connection().dpy; }
    Widget shell() const { return shell_; }

    // Runs the event loop (events and work procedures) for the given time.
    void Settle(unsigned long ms = 60) {
        bool done = false;
        XSync(dpy(), False);
        XtAppAddTimeOut(
            app(), ms, [](XtPointer flag, XtIntervalId*) { *static_cast<bool*>(flag) = true; },
            &done);
        while (!done)
            XtAppProcessEvent(app(), XtIMAll);
    }

  private:
    struct Shared {
        XtAppContext app = nullptr;
        Display* dpy = nullptr;
    };
    static Shared& Connection() {
        static Shared shared = [] {
            Shared s;
            XtToolkitInitialize();
            s.app = XtCreateApplicationContext();
            XtAppSetFallbackResources(s.app, fallback_resources);
            int argc = 1;
            static char name[] = "talvira";
            char* argv[] = {name, nullptr};
            s.dpy = XtOpenDisplay(s.app, nullptr, "talvira", "Talvira", nullptr, 0, &argc, argv);
            return s;
        }();
        return shared;
    }

    Widget shell_ = nullptr;
};

#define REQUIRE_DISPLAY(x)                                                                         \
    ASSERT_TRUE((x).ok()) << "no X display (DISPLAY="                                              \
                          << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << ")"
