// Fuzz target: the whole layout of a page in a realised HTML widget with its form controls,
// then its plain, formatted and PostScript text. Needs the X display named by DISPLAY;
// without one every input is passed over.
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTML.h"

// Allocations are traced through the toolkit's frames (which the fast unwinder cannot
// walk), so that the leak suppressions that name the toolkit's functions apply.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

struct Session {
    XtAppContext app = nullptr;
    Display* display = nullptr;
    Widget shell = nullptr;
    Widget html = nullptr;
};

// One small realised widget for the whole run.
Session* Open() {
    static Session* session = []() -> Session* {
        if (std::getenv("DISPLAY") == nullptr || !*std::getenv("DISPLAY")) {
            std::fputs("fuzz_widget: no DISPLAY, inputs are passed over\n", stderr);
            return nullptr;
        }
        auto* s = new Session;
        XtToolkitInitialize();
        s->app = XtCreateApplicationContext();
        int argc = 0;
        s->display =
            XtOpenDisplay(s->app, nullptr, "fuzzwidget", "FuzzWidget", nullptr, 0, &argc, nullptr);
        if (s->display == nullptr) {
            std::fputs("fuzz_widget: cannot open the display, inputs are passed over\n", stderr);
            return nullptr;
        }
        Arg args[2];
        XtSetArg(args[0], XtNwidth, 320);
        XtSetArg(args[1], XtNheight, 200);
        s->shell = XtAppCreateShell("fuzzwidget", "FuzzWidget", applicationShellWidgetClass,
                                    s->display, args, 2);
        s->html = XtCreateManagedWidget("html", htmlWidgetClass, s->shell, args, 2);
        XtRealizeWidget(s->shell);
        return s;
    }();
    return session;
}

// Handles what the server sent so far (exposures, form controls' geometry) without waiting.
void Drain(Session& s) {
    XSync(s.display, False);
    while (XtAppPending(s.app) & XtIMXEvent)
        XtAppProcessEvent(s.app, XtIMXEvent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Session* s = Open();
    if (s == nullptr || size > 32 * 1024) return 0;
    // The widget reads the page's text for as long as it is shown.
    std::string page(reinterpret_cast<const char*>(bytes), size);
    HTMLSetText(s->html, page.data(), nullptr, nullptr);
    for (int mode = 0; mode <= 2; ++mode) {
        char* text = HTMLGetText(s->html, mode);
        if (text != nullptr) {
            [[maybe_unused]] volatile std::size_t length = std::strlen(text); // ends in bounds
            if (mode == 2 && std::strncmp(text, "%!", 2) != 0) __builtin_trap();
            XtFree(text);
        }
    }
    // Laid out again in a very narrow window, where tables, lists and controls
    // get less room than they ask for.
    XtResizeWidget(s->html, 24, 200, 0);
    if (char* text = HTMLGetText(s->html, 1)) XtFree(text);
    XtResizeWidget(s->html, 320, 200, 0);

    int count = 0;
    if (char** hrefs = HTMLGetHRefs(s->html, &count)) {
        for (int i = 0; i < count; ++i)
            XtFree(hrefs[i]);
        XtFree(reinterpret_cast<char*>(hrefs));
    }
    Drain(*s);
    // An empty page releases everything the input made before its text goes away.
    static char empty[] = "";
    HTMLSetText(s->html, empty, nullptr, nullptr);
    return 0;
}
