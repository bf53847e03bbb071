// Tests of the handler of X protocol errors: a refused request is reported and the program goes on.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

#include "app/main.h"

namespace {

TEST(XErrors, ReportedOnStandardErrorAndSurvived) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) GTEST_SKIP() << "no X display";
    XSetErrorHandler(ReportXError);
    testing::internal::CaptureStderr();
    // Requests the server refuses: a pixmap and a window that do not exist.
    XFreePixmap(dpy, 0x7ffffff1);
    XSync(dpy, False);
    XDestroyWindow(dpy, 0x7ffffff2);
    XSync(dpy, False);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("X error: BadPixmap"), std::string::npos) << err;
    EXPECT_NE(err.find("X_FreePixmap"), std::string::npos) << err;
    EXPECT_NE(err.find("X error: BadWindow"), std::string::npos) << err;
    EXPECT_NE(err.find("going on"), std::string::npos) << err;
    // The connection still works.
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XSync(dpy, False);
    XWindowAttributes a;
    EXPECT_TRUE(XGetWindowAttributes(dpy, w, &a));
    XDestroyWindow(dpy, w);
    // Floods of errors end in one line saying the rest are not reported.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i)
        XFreePixmap(dpy, 0x7ffffff1);
    XSync(dpy, False);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("further X errors are not reported"), std::string::npos) << err;
    XSetErrorHandler(nullptr);
    XCloseDisplay(dpy);
}

} // namespace
