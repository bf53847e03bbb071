// Test helpers: a toolkit application on the test display with the program's fallback resources.
#pragma once
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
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

    // Puts the widget's shell on top, so nothing covers it when it is read back.
    void Raise(Widget w) {
        while (w && !XtIsShell(w))
            w = XtParent(w);
        if (w && XtIsRealized(w)) XRaiseWindow(dpy(), XtWindow(w));
        Settle();
    }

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

// Holds the test display for one test: tests that type through the server or
// read back pixels must not have another test program take the focus or map a
// window over theirs meanwhile (the test runner starts many programs at once).
class XDisplayLock {
  public:
    XDisplayLock() {
        const char* display = std::getenv("DISPLAY");
        std::string name = "/tmp/talvira-xdisplay";
        for (const char* p = display ? display : ""; *p; p++)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~XDisplayLock() {
        if (fd_ >= 0) close(fd_); // closing releases the lock
    }
    XDisplayLock(const XDisplayLock&) = delete;
    XDisplayLock& operator=(const XDisplayLock&) = delete;

  private:
    int fd_ = -1;
};

#define REQUIRE_DISPLAY(x)                                                                         \
    ASSERT_TRUE((x).ok()) << "no X display (DISPLAY="                                              \
                          << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << ")"

// A widget's "string" resource (text widgets) and "label" resource, "" when unset.
inline std::string TextOf(Widget text) {
    String value = nullptr;
    XtVaGetValues(text, XtNstring, &value, nullptr);
    return value ? value : "";
}
inline std::string Label(Widget w) {
    String value = nullptr;
    XtVaGetValues(w, XtNlabel, &value, nullptr);
    return value ? value : "";
}
