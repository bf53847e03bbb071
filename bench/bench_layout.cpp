// Benchmarks of the HTML tokenizer and the layout engine on large manuals (fake fonts, or X fonts).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/layout_page.h"

namespace {

// Read on first use and kept until the program ends, so a run filtered to other benchmarks does
// not load it, and callers may hold the reference.
const std::string& Nettle() {
    static const std::string page = bench::ReadBenchPage("nettle.html");
    return page;
}
const std::string& NodeFs() {
    static const std::string page = bench::ReadBenchPage("nodejs-fs.html");
    return page;
}

void Parse(benchmark::State& state, const std::string& page) {
    MarkUp* list = nullptr;
    for (auto _ : state) {
        // The list of the last pass goes back in and is replaced by the new one, so list must not
        // be used under its old value. The cost of dealing with the old list is part of the time.
        list = HTMLParse(list, page.c_str());
        benchmark::DoNotOptimize(list);
    }
    // Only the list of the last pass is still held here.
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

void Format(benchmark::State& state, const std::string& html) {
    // The page is set up from its text once, before the loop, so the passes time FormatAll alone.
    bench::LayoutPage page(html);
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display for its fonts");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    int lines = 0;
    for (auto _ : state) {
        // FormatAll gets the width by pointer and could change it; a new variable makes each pass
        // start from the same width.
        int w = width;
        benchmark::DoNotOptimize(FormatAll(page.rec, &w));
        lines = page.rec->html.lineCount;
    }
    // A plain count, not a rate: a changed number between runs means that the layout itself
    // changed, and the times no longer compare like with like.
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
    // Starts with an empty page, as the real text is parsed inside the loop.
    bench::LayoutPage page("");
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display for its fonts");
        return;
    }
    for (auto _ : state) {
        // The new list must be stored in the record before FormatAll runs, since that is given
        // only the record and the width. It also replaces the pointer just handed to HTMLParse.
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
