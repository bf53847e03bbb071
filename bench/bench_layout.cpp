// Benchmarks of the HTML tokenizer and the layout engine on large manuals (needs an X display).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "html/HTMLP.h"

namespace {

std::string ReadPage(const char* name) {
    std::ifstream in(std::string(TALVIRA_BENCH_DIR) + "/pages/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& Nettle() {
    static const std::string page = ReadPage("nettle.html");
    return page;
}
const std::string& NodeFs() {
    static const std::string page = ReadPage("nodejs-fs.html");
    return page;
}

void Parse(benchmark::State& state, const std::string& page) {
    MarkUp* list = nullptr;
    for (auto _ : state) {
        list = HTMLParse(list, page.c_str());
        benchmark::DoNotOptimize(list);
    }
    FreeObjList(list);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
}
void BM_HTMLParse_Nettle(benchmark::State& state) {
    Parse(state, Nettle());
}
void BM_HTMLParse_NodeFs(benchmark::State& state) {
    Parse(state, NodeFs());
}
BENCHMARK(BM_HTMLParse_Nettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLParse_NodeFs)->Unit(benchmark::kMillisecond);

// A bare widget record with the default fonts, as the widget's resources give them.
struct Page {
    Display* dpy = nullptr;
    HTMLRec* rec = nullptr;
    explicit Page(const std::string& html) {
        dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) return;
        rec = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        HTMLPart& h = rec->html;
        h.marginWidth = h.marginHeight = 20;
        h.percentVerticalSpace = 90;
        auto load = [&](const char* name) { return XLoadQueryFont(dpy, name); };
        h.font = load("-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.italicFont = load("-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*");
        h.boldFont = load("-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixedFont = load("-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixedboldFont = load("-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixeditalicFont = load("-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*");
        h.header1Font = load("-adobe-times-bold-r-normal-*-24-*-*-*-*-*-*-*");
        h.header2Font = load("-adobe-times-bold-r-normal-*-18-*-*-*-*-*-*-*");
        h.header3Font = load("-adobe-times-bold-r-normal-*-17-*-*-*-*-*-*-*");
        h.header4Font = load("-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.header5Font = load("-adobe-times-bold-r-normal-*-12-*-*-*-*-*-*-*");
        h.header6Font = load("-adobe-times-bold-r-normal-*-10-*-*-*-*-*-*-*");
        h.addressFont = load("-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*");
        h.plainFont = load("-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.plainboldFont = load("-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.plainitalicFont = load("-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*");
        h.listingFont = load("-adobe-courier-medium-r-normal-*-12-*-*-*-*-*-*-*");
        h.htmlObjects = HTMLParse(nullptr, html.c_str());
    }
    ~Page() {
        if (rec != nullptr) {
            FreeObjList(rec->html.htmlObjects);
            FreeLineList(rec->html.formattedElements);
            FreeLineList(rec->html.errorLineElements);
            std::free(rec->html.lineArray);
            std::free(rec->html.titleText);
            std::free(rec);
        }
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
};

void Format(benchmark::State& state, const std::string& html) {
    Page page(html);
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    int lines = 0;
    for (auto _ : state) {
        int w = width;
        benchmark::DoNotOptimize(FormatAll(page.rec, &w));
        lines = page.rec->html.lineCount;
    }
    state.counters["lines"] = lines;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(html.size()));
}
void BM_FormatAll_Nettle(benchmark::State& state) {
    Format(state, Nettle());
}
void BM_FormatAll_NodeFs(benchmark::State& state) {
    Format(state, NodeFs());
}
BENCHMARK(BM_FormatAll_Nettle)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatAll_NodeFs)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond);

// Parse + layout at 800 pixels of any page, named by TALVIRA_BENCH_PAGE (such as the peer
// rig's large page, corpus/pages/large/requirements.html); skipped without it.
void BM_ParseAndLayout_Page(benchmark::State& state) {
    const char* name = std::getenv("TALVIRA_BENCH_PAGE");
    if (name == nullptr) {
        state.SkipWithError("TALVIRA_BENCH_PAGE names no page");
        return;
    }
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string html = s.str();
    Page page("");
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    for (auto _ : state) {
        page.rec->html.htmlObjects = HTMLParse(page.rec->html.htmlObjects, html.c_str());
        int w = 800;
        benchmark::DoNotOptimize(FormatAll(page.rec, &w));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_ParseAndLayout_Page)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
