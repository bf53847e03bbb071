// Benchmarks of form pages: n controls built, laid out and laid out again in a realised HTML
// widget (needs an X display).
#include <benchmark/benchmark.h>

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include <string>

#include "html/HTML.h"

namespace {

// One realised shell holding an HTML widget, for the whole program.
struct Window {
    XtAppContext app = nullptr;
    Display* dpy = nullptr;
    Widget shell = nullptr;
    Widget html = nullptr;

    static Window& Get() {
        static Window window;
        return window;
    }

    // Handles the events that are waiting (exposures map the controls in sight).
    void Pump() const {
        XSync(dpy, False);
        while (XtAppPending(app) & XtIMXEvent)
            XtAppProcessEvent(app, XtIMXEvent);
    }

  private:
    Window() {
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 0;
        dpy = XtOpenDisplay(app, nullptr, "benchforms", "BenchForms", nullptr, 0, &argc, nullptr);
        if (dpy == nullptr) return;
        shell = XtVaAppCreateShell("benchforms", "BenchForms", applicationShellWidgetClass, dpy,
                                   XtNwidth, 800, XtNheight, 600, nullptr);
        html = XtVaCreateManagedWidget("html", htmlWidgetClass, shell, XtNwidth, 800, XtNheight,
                                       600, nullptr);
        XtRealizeWidget(shell);
        Pump();
    }
};

// n controls in one form: text fields only, or a mix of every kind.
std::string FormPage(int n, bool mixed) {
    std::string html = "<title>Form</title><form action=\"/x\">";
    for (int i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        switch (mixed ? i % 6 : 0) {
        case 0:
            html.append("<input name=f").append(number).append(" value=v").append(number);
            break;
        case 1:
            html.append("<input type=password name=f").append(number);
            break;
        case 2:
            html.append("<input type=checkbox checked name=f").append(number);
            break;
        case 3:
            html.append("<input type=radio name=r").append(std::to_string(i / 60));
            html.append(" value=f").append(number);
            break;
        case 4:
            html.append("<button value=b name=f")
                .append(number)
                .append(">Press <b>here</b></button");
            break;
        default:
            html.append("<select name=f")
                .append(number)
                .append("><option>a<option selected>b</select");
            break;
        }
        html.append(">\n");
    }
    return html + "</form>";
}

// Showing the page: parse, layout, every control built, the first screen painted.
void ShowForm(benchmark::State& state, bool mixed) {
    Window& window = Window::Get();
    if (window.html == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    static std::string empty = "<p>empty";
    std::string page = FormPage(static_cast<int>(state.range(0)), mixed);
    for (auto _ : state) {
        HTMLSetText(window.html, page.data(), nullptr, nullptr);
        window.Pump();
        state.PauseTiming();
        HTMLSetText(window.html, empty.data(), nullptr, nullptr);
        window.Pump();
        state.ResumeTiming();
    }
    state.counters["controls"] = static_cast<double>(state.range(0));
}

void BM_ShowTextFields(benchmark::State& state) {
    ShowForm(state, false);
}
void BM_ShowMixedControls(benchmark::State& state) {
    ShowForm(state, true);
}

// Laying the shown page out again at another width: the controls are only moved.
void BM_RelayoutTextFields(benchmark::State& state) {
    Window& window = Window::Get();
    if (window.html == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    std::string page = FormPage(static_cast<int>(state.range(0)), false);
    HTMLSetText(window.html, page.data(), nullptr, nullptr);
    window.Pump();
    Dimension width = 800;
    for (auto _ : state) {
        width = width == 800 ? 640 : 800;
        XtResizeWidget(window.html, width, 600, 0);
        window.Pump();
    }
    static std::string empty = "<p>empty";
    HTMLSetText(window.html, empty.data(), nullptr, nullptr);
    window.Pump();
    state.counters["controls"] = static_cast<double>(state.range(0));
}

} // namespace

BENCHMARK(BM_ShowTextFields)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowMixedControls)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayoutTextFields)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
