// Speed of the disk cache: reading and writing a 100 KB page, and the visited-link test.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "retrieval/cache.h"
#include "retrieval/document.h"
#include "retrieval/url.h"

namespace {

// A fresh cache in its own directory under /tmp, removed with its files afterwards.
class ScratchCache {
  public:
    ScratchCache() {
        char templ[] = "/tmp/tv-cache-bench-XXXXXX";
        if (mkdtemp(templ)) dir_ = templ;
        InitCache(dir_.c_str(), 0, 0, true, false, "");
    }
    ScratchCache(const ScratchCache&) = delete;
    ScratchCache& operator=(const ScratchCache&) = delete;
    ~ScratchCache() {
        CleanCache();
        std::filesystem::remove_all(dir_);
    }

  private:
    std::string dir_;
};

DocPtr Page(const std::string& url, std::size_t size) {
    DocPtr doc = CreateDocument();
    doc->url = ParseURL(url);
    doc->data = std::string(size, 'x');
    doc->length = static_cast<int>(size);
    doc->content_type = "text/html";
    doc->mime_fields.push_back(MIMEField{"Server", std::string("bench"), false});
    return doc;
}

void BM_ReadCacheHit(benchmark::State& state) {
    ScratchCache cache;
    WriteCache(*Page("http://bench.example/page.html", 100 * 1024));
    URLPtr url = ParseURL("http://bench.example/page.html");
    for (auto _ : state) {
        DocPtr doc = ReadCache(*url);
        if (!doc) state.SkipWithError("cache miss");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(BM_ReadCacheHit);

void BM_WriteCache(benchmark::State& state) {
    ScratchCache cache;
    DocPtr doc = Page("http://bench.example/page.html", 100 * 1024);
    for (auto _ : state)
        WriteCache(*doc);
    state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(BM_WriteCache);

// 1,000 links of which every other one is cached, against caches of growing size: the
// time per pass must stay flat as the number of entries grows.
void BM_IsCached1000Links(benchmark::State& state) {
    ScratchCache cache;
    auto entries = static_cast<int>(state.range(0));
    for (int i = 0; i < entries; ++i)
        WriteCache(*Page("http://bench.example/cached/" + std::to_string(i), 16));
    std::vector<URLPtr> links;
    for (int i = 0; i < 1000; ++i)
        links.push_back(ParseURL(i % 2 ? "http://bench.example/cached/" + std::to_string(i)
                                       : "http://bench.example/other/" + std::to_string(i)));
    for (auto _ : state) {
        int found = 0;
        for (const URLPtr& link : links)
            found += IsCached(*link);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IsCached1000Links)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
