// Speed of URL parsing, resolving against a base, printing and escaping.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "retrieval/url.h"

namespace {

const std::vector<std::string>& Urls() {
    static const std::vector<std::string> urls = {
        "http://www.example.com/",
        "http://user:secret@www.example.com:8080/a/b/c.html?x=1&y=2#frag",
        "ftp://ftp.example.org/pub/gnu/emacs/emacs-29.1.tar.gz",
        "gopher://gopher.example.net:70/1/world",
        "file:///usr/share/doc/sqlite3/requirements.html",
        "../images/fig1.gif",
        "sql-altertable.html#SQL-ALTERTABLE-NOTES",
        "/cgi-bin/search?q=x%20y&lang=en",
        "mailto:someone@example.com",
        "news:comp.infosystems.www",
    };
    return urls;
}

void BM_ParseURL(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& u : Urls())
            benchmark::DoNotOptimize(ParseURL(u));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Urls().size()));
}
BENCHMARK(BM_ParseURL);

// What following every link of a page costs: resolving each against the page's URL.
void BM_ResolveAndPrint(benchmark::State& state) {
    URLPtr base = ParseURL("http://www.example.com/docs/manual/index.html");
    std::vector<URLPtr> parsed;
    for (const std::string& u : Urls())
        parsed.push_back(ParseURL(u));
    for (auto _ : state) {
        for (const URLPtr& u : parsed) {
            if (!u) continue;
            URLPtr full = MakeURLParts(*u, *base);
            if (full) benchmark::DoNotOptimize(MakeURL(*full, true));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * parsed.size()));
}
BENCHMARK(BM_ResolveAndPrint);

void BM_EscapeUnescape(benchmark::State& state) {
    const std::string text = "name=J\xfcrgen M\xfcller & Co. <test>/path?a=b;c=d 100% \"quoted\"";
    for (auto _ : state) {
        std::string e = EscapeURL(text, true);
        benchmark::DoNotOptimize(UnescapeURL(e));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EscapeUnescape);

} // namespace

BENCHMARK_MAIN();
