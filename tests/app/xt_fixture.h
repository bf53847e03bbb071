// Test helpers: a toolkit application on the test display with the program's fallback resources.
#pragma once
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/fallback.h"

// One toolkit connection per test; extra resource lines (e.g. "*cacheTTL: 5")
// are merged into the display's database before widgets are made.
class XtApp {
public:
    explicit XtApp(const std::vector<std::string>& lines = {})
    {
        app_ = XtCreateApplicationContext();
        XtAppSetFallbackResources(app_, fallback_resources);
        int argc = 1;
        static char name[] = "talvira";
        char* argv[] = {name, nullptr};
        dpy_ = XtOpenDisplay(app_, nullptr, "talvira", "Talvira", nullptr, 0, &argc, argv);
        if (!dpy_) return;
        XrmDatabase db = XtDatabase(dpy_);
        for (const std::string& line : lines) XrmPutLineResource(&db, line.c_str());
        shell_ = XtVaAppCreateShell("talvira", "Talvira", applicationShellWidgetClass, dpy_,
                                    XtNwidth, 400, XtNheight, 300, nullptr);
    }
    ~XtApp()
    {
        if (shell_) XtDestroyWidget(shell_);
        if (dpy_) XtCloseDisplay(dpy_);
        XtDestroyApplicationContext(app_);
    }
    XtApp(const XtApp&) = delete;
    XtApp& operator=(const XtApp&) = delete;

    bool ok() const { return dpy_ && shell_; }
    XtAppContext app() const { return app_; }
    Display* dpy() const { return dpy_; }
    Widget shell() const { return shell_; }

    // Runs the event loop (events and work procedures) for the given time.
    void Settle(unsigned long ms = 60)
    {
        bool done = false;
        XSync(dpy_, False);
        XtAppAddTimeOut(
            app_, ms, [](XtPointer flag, XtIntervalId*) { *static_cast<bool*>(flag) = true; },
            &done);
        while (!done) XtAppProcessEvent(app_, XtIMAll);
    }

private:
    XtAppContext app_ = nullptr;
    Display* dpy_ = nullptr;
    Widget shell_ = nullptr;
};

#define REQUIRE_DISPLAY(x) ASSERT_TRUE((x).ok()) << "no X display (DISPLAY=" \
                                                 << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << ")"
