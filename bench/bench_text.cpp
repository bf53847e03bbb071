// Speed of text export (plain and formatted renderings of a laid-out page) and of layout as pages
// grow (fake fonts, or X fonts).
#include <benchmark/benchmark.h>

#include <X11/Intrinsic.h>

#include <cstring>

#include "bench/layout_page.h"
#include "html/HTMLtext.h"

namespace {

const std::string& Nettle() {
    static const std::string page = bench::ReadBenchPage("nettle.html");
    return page;
}

// range(0): 0 plain, 1 formatted (the Save and Print as text renderings).
void BM_TextExport_Nettle(benchmark::State& state) {
    bench::LayoutPage page(Nettle());
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    int width = 600;
    FormatAll(page.rec, &width);
    const int char_width = page.rec->html.fonts.font->Metrics().max_advance;
    HTMLWidget hw = state.range(0) == 1 ? page.rec : nullptr;
    std::size_t out = 0;
    for (auto _ : state) {
        char* text =
            ParseTextToString(hw, page.rec->html.formattedElements, nullptr, 0, 0, char_width);
        out = text ? std::strlen(text) : 0;
        XtFree(text);
    }
    state.counters["out_bytes"] = double(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Nettle().size()));
}
BENCHMARK(BM_TextExport_Nettle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The page repeated to range(0) bytes (cut at a mark), parsed and laid out at 600 pixels:
// time per byte should stay flat from 10 KB to 10 MB.
std::string Grown(std::size_t size) {
    std::string s;
    while (s.size() < size)
        s += Nettle();
    std::size_t cut = s.rfind('<', size);
    s.resize(cut == std::string::npos ? size : cut);
    return s;
}

void BM_Growth_ParseAndLayout(benchmark::State& state) {
    const std::string html = Grown(static_cast<std::size_t>(state.range(0)));
    bench::LayoutPage page("");
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    for (auto _ : state) {
        page.rec->html.htmlObjects = HTMLParse(page.rec->html.htmlObjects, html.c_str());
        int width = 600;
        benchmark::DoNotOptimize(FormatAll(page.rec, &width));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.SetComplexityN(static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_Growth_ParseAndLayout)
    ->RangeMultiplier(10)
    ->Range(10 << 10, 10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
