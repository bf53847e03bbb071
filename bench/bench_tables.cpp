// Benchmarks of table layout: a long table by its number of rows, and pages of nested tables
// (fake fonts, or X fonts).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/layout_page.h"

namespace {

void Format(benchmark::State& state, const std::string& html, int width) {
    bench::LayoutPage page(html);
    if (page.rec == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    int lines = 0;
    for (auto _ : state) {
        int w = width;
        benchmark::DoNotOptimize(FormatAll(page.rec, &w));
        lines = page.rec->html.lineCount;
    }
    if (layout.errors_in_HTML_document != 0) state.SkipWithError("the page has HTML violations");
    state.counters["lines"] = lines;
}

// rows x 6 cells of a few words each; every 50th row has a wider first cell,
// so earlier rows keep being pushed right as the table grows.
std::string LongTable(int rows) {
    std::string html = "<h1>Table</h1><table cellpadding=1>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < 6; ++c) {
            html += "<td>";
            html += (c == 0 && r % 50 == 49) ? "a wider first cell " + std::to_string(r)
                                             : "r" + std::to_string(r) + " c" + std::to_string(c);
            html += "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>";
}

void BM_LongTable(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Format(state, LongTable(rows), 800);
    state.SetComplexityN(rows);
}
BENCHMARK(BM_LongTable)
    ->RangeMultiplier(2)
    ->Range(250, 2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

// Worst case for widening: every row's first cell is a little wider than the
// one before, so every row moves all the earlier rows' later columns.
std::string GrowingTable(int rows) {
    std::string html = "<table>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr><td>" + std::string(static_cast<std::size_t>(r / 8 + 1), 'w') + "</td>";
        for (int c = 1; c < 6; ++c)
            html += "<td>r" + std::to_string(r) + "</td>";
        html += "</tr>\n";
    }
    return html + "</table>";
}

void BM_GrowingColumn(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Format(state, GrowingTable(rows), 800);
    state.SetComplexityN(rows);
}
BENCHMARK(BM_GrowingColumn)
    ->RangeMultiplier(2)
    ->Range(250, 2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

// A page of many small tables each nested three deep inside a row of an outer table.
std::string NestedTables(int count) {
    std::string html = "<table>";
    for (int i = 0; i < count; ++i) {
        html += "<tr><td>outer " + std::to_string(i) + "</td><td>";
        html +=
            "<table cellpadding=1><tr><td>mid</td><td><table><tr><td>in a</td><td>in b</td></tr>"
            "<tr><td>in c</td><td>in d</td></tr></table></td></tr></table>";
        html += "</td><td>last</td></tr>\n";
    }
    return html + "</table>";
}

void BM_NestedTables(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Format(state, NestedTables(count), 800);
    state.SetComplexityN(count);
}
BENCHMARK(BM_NestedTables)
    ->RangeMultiplier(4)
    ->Range(64, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

// One row of n cells: past the column limit (65,534) the row goes on in a
// new row whose wider cells widen every column, the worst case for widening.
void BM_WideRow(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    std::string html = "<table><tr>";
    for (int i = 0; i < cells; ++i)
        html += "<td>c" + std::to_string(i);
    html += "</table>";
    Format(state, html, 800);
    state.SetComplexityN(cells);
}
BENCHMARK(BM_WideRow)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A bordered table of rows x 6 cells, some centred and some spanning two rows:
// frames, alignment and spans on top of the long table.
std::string BorderedTable(int rows) {
    std::string html = "<table border=1 cellpadding=2>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < 6; ++c) {
            if (c == 0 && r % 2 == 1) continue; // covered by the cell spanning from above
            html += c == 0 ? "<td rowspan=2 valign=middle>" : c == 3 ? "<td align=center>" : "<td>";
            html += "r" + std::to_string(r) + " c" + std::to_string(c);
        }
        html += "</tr>\n";
    }
    return html + "</table>";
}

void BM_BorderedTable(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Format(state, BorderedTable(rows), 800);
    state.SetComplexityN(rows);
}
BENCHMARK(BM_BorderedTable)
    ->RangeMultiplier(2)
    ->Range(250, 2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

// One cell holding tables nested depth deep.
void BM_DeepNesting(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    std::string html;
    for (int i = 0; i < depth; ++i)
        html += "<table><tr><td>d" + std::to_string(i);
    for (int i = 0; i < depth; ++i)
        html += "</td></tr></table>";
    Format(state, html, 800);
    state.SetComplexityN(depth);
}
BENCHMARK(BM_DeepNesting)
    ->RangeMultiplier(4)
    ->Range(64, 4096)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
