// GIF decoding speed: our reader against giflib's DGifSlurp on the same files, in megapixels/s.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the whole fixture into memory, so the timed loops never touch the disk. A file that cannot
// be opened gives an empty vector.
Bytes readFixture(const char* name) {
    std::string path = std::string(TALVIRA_BENCH_DIR) + "/../tests/fixtures/image/gif/" + name;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A read position over bytes it does not own: the vector must outlive the GIF handle reading
// through it.
struct Memory {
    const Bytes* data;
    std::size_t pos;
};

// giflib's read callback. It copies at most what is left, so pos never passes the end and the
// subtraction cannot wrap: with 10 bytes left and 256 asked for, it returns 10, then 0.
int readMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<Memory*>(gif->UserData);
    std::size_t take = std::min<std::size_t>(std::size_t(n), m->data->size() - m->pos);
    std::memcpy(out, m->data->data() + m->pos, take);
    m->pos += take;
    return int(take);
}

// pixels is the size of one picture: 120,000 pixels decoded 1,000 times give 120, which kIsRate
// divides by the time taken.
void setRate(benchmark::State& state, std::size_t pixels) {
    state.counters["MPixels/s"] = benchmark::Counter(
        double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, const char* name) {
    const Bytes file = readFixture(name);
    std::size_t pixels = 0;
    for (auto _ : state) {
        ImagePtr image = gifLoad(file.data(), file.size(), RGBColor{});
        if (!image) {
            state.SkipWithError("decode failed");
            return;
        }
        pixels = std::size_t{image->width} * image->height;
        benchmark::DoNotOptimize(image->data.data());
    }
    setRate(state, pixels);
}

void Giflib(benchmark::State& state, const char* name) {
    const Bytes file = readFixture(name);
    std::size_t pixels = 0;
    for (auto _ : state) {
        // Decoding uses up the input, so each pass needs a new reader at byte 0.
        Memory memory{&file, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&memory, readMemory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            // A handle that opened but did not decode still has to be closed.
            if (gif) DGifCloseFile(gif, &error);
            return;
        }
        // Read before DGifCloseFile, which frees the saved images.
        pixels = std::size_t(gif->SavedImages[0].ImageDesc.Width) *
                 std::size_t(gif->SavedImages[0].ImageDesc.Height);
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    setRate(state, pixels);
}

} // namespace

// Registers both decoders under one label, such as Ours/down and Giflib/down.
#define GIF_PAIR(label, file)                                                                      \
    BENCHMARK_CAPTURE(Ours, label, file);                                                          \
    BENCHMARK_CAPTURE(Giflib, label, file);

GIF_PAIR(processing, "processing.gif")
GIF_PAIR(tai_ku, "tai-ku.gif")
GIF_PAIR(noise_400x300, "noise-400x300.gif")
GIF_PAIR(madras_interlaced, "madras-interlaced.gif")
GIF_PAIR(down, "down.gif")

BENCHMARK_MAIN();
