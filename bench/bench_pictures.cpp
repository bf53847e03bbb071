// Benchmarks of a picture's way into a page: the size a text rendering takes from the header
// against the full decoding, for a 3000 x 3000 PNG and JPEG (made with ImageMagick).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "app/images.h"
#include "retrieval/document.h"

namespace {

std::string Picture(const char* format) {
    std::string command = "convert -size 3000x3000 gradient:red-blue ";
    command.append(format).append(":- 2>/dev/null");
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

const std::string& Png() {
    static const std::string png = Picture("png");
    return png;
}
const std::string& Jpeg() {
    static const std::string jpeg = Picture("jpeg");
    return jpeg;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Run(benchmark::State& state, const std::string& bytes, const char* type, bool sizes_only) {
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick's convert made no picture");
        return;
    }
    ConverterList converters;
    Converter djpeg;
    djpeg.key = "inline";
    djpeg.input_type = "image/jpeg";
    djpeg.output_type = "image/x-portable-anymap";
    djpeg.command = "djpeg -pnm %s";
    converters.push_back(djpeg);
    static char path[] = "/usr/bin:/bin";
    SetPictureSizesOnly(sizes_only);
    XColor background{};
    for (auto _ : state) {
        DocPtr doc = BuildDocument(bytes, static_cast<int>(bytes.size()), type, true);
        ImageInfo* info = CreateImageInfo(nullptr, *doc, &converters, path, 0, 256, background, 0);
        if (info == nullptr) {
            state.SkipWithError("no picture");
            break;
        }
        XtFree(reinterpret_cast<char*>(info->reds));
        XtFree(reinterpret_cast<char*>(info->greens));
        XtFree(reinterpret_cast<char*>(info->blues));
        XtFree(reinterpret_cast<char*>(info->image_data));
        XtFree(reinterpret_cast<char*>(info));
    }
    SetPictureSizesOnly(false);
    state.counters["peak_MB"] = PeakMegabytes();
}

// Registered in this order: the header-only runs come first, so that the peak memory they
// report is not the decoding's.
void BM_PngSizeFromHeader(benchmark::State& state) {
    Run(state, Png(), "image/png", true);
}
void BM_JpegSizeFromHeader(benchmark::State& state) {
    Run(state, Jpeg(), "image/jpeg", true);
}
void BM_PngDecoded(benchmark::State& state) {
    Run(state, Png(), "image/png", false);
}
void BM_JpegConvertedAndDecoded(benchmark::State& state) {
    Run(state, Jpeg(), "image/jpeg", false);
}

} // namespace

BENCHMARK(BM_PngSizeFromHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegSizeFromHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngDecoded)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JpegConvertedAndDecoded)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
