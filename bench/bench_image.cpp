// Speed of the XBM, XPM and PBM-family readers, colour reduction, dithering and gamma correction on
// made-up pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/inline.h"

namespace {

// Must stay a multiple of 8: Pbm and Xbm pack eight pixels into a byte and write kSide / 8 bytes
// for a row.
constexpr unsigned kSide = 512;
const RGBColor kBackground{0xffff, 0xffff, 0xffff};

// A smooth picture with some noise: many distinct colours, as photographs have.
std::uint8_t Channel(unsigned x, unsigned y, unsigned c) {
    // The unsigned products wrap on purpose as a cheap hash; the shift keeps its top 5 bits, so
    // the noise is 0 to 31 and the same on every run.
    unsigned noise = (x * 2654435761u ^ y * 40503u ^ c * 97u) >> 27;
    // Halving brings 0..511 down to 0..255 before the noise is added: x = 100 gives red 50 to 81.
    // The cast keeps the low 8 bits, so 255 + 1 becomes 0.
    return static_cast<std::uint8_t>((c == 0 ? x : c == 1 ? y : (x + y) / 2) / 2 + noise);
}

// Binary PPM: a 15-byte header, then three bytes per pixel row by row, 786,432 in all.
std::string Ppm() {
    std::string s = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    for (unsigned y = 0; y < kSide; ++y)
        for (unsigned x = 0; x < kSide; ++x)
            for (unsigned c = 0; c < 3; ++c)
                s += static_cast<char>(Channel(x, y, c));
    return s;
}

// The same red channel as Ppm, but as decimal text, so the reader has to parse a number for each
// pixel. A space or a newline follows each number and keeps neighbours apart.
std::string PgmAscii() {
    std::string s = "P2\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    for (unsigned y = 0; y < kSide; ++y) {
        for (unsigned x = 0; x < kSide; ++x)
            s += std::to_string(Channel(x, y, 0)) + (x + 1 < kSide ? " " : "\n");
    }
    return s;
}

// Packed bitmap, 64 bytes per row. Unlike P6 and P2, the P4 header has no maximum value line.
std::string Pbm() {
    std::string s = "P4\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n";
    for (unsigned y = 0; y < kSide; ++y)
        for (unsigned x = 0; x < kSide / 8; ++x)
            s += static_cast<char>((x * 37 + y * 11) & 0xff);
    return s;
}

std::string Xbm() {
    std::string s = "#define pic_width " + std::to_string(kSide) + "\n#define pic_height " +
                    std::to_string(kSide) + "\nstatic unsigned char pic_bits[] = {\n";
    char buf[8];
    for (unsigned i = 0; i < kSide * kSide / 8; ++i) {
        // A row is 64 bytes, so i / 64 is the row number and shifts the pattern from row to row: i
        // = 64 gives 2369 & 0xff, written 0x41. The text takes 4 characters and its terminator,
        // which fits buf.
        std::snprintf(buf, sizeof buf, "0x%02x", (i * 37 + i / 64) & 0xff);
        s += buf;
        s += (i % 12 == 11) ? ",\n" : ", ";
    }
    return s + "};\n";
}

// 256 x 256 pixels, 64 colours, two characters per pixel.
std::string Xpm() {
    // With 64 colours the channels below stay within two hex digits: i = 63 gives 252, 3 and 126.
    // More colours would need other factors.
    const unsigned side = 256, colours = 64;
    // The first letter runs fastest: 0 is "aA", 27 is "bB", 63 is "lC". Keys stay distinct and
    // within the letters up to 676 colours.
    auto key = [](unsigned i) { return std::string{char('a' + i % 26), char('A' + i / 26)}; };
    std::string s = "/* XPM */\nstatic char *pic[] = {\n\"" + std::to_string(side) + " " +
                    std::to_string(side) + " " + std::to_string(colours) + " 2\",\n";
    char buf[32];
    for (unsigned i = 0; i < colours; ++i) {
        std::snprintf(buf, sizeof buf, "c #%02x%02x%02x", i * 4, 255 - i * 4, i * 2);
        s += "\"" + key(i) + " " + buf + "\",\n";
    }
    // Squares of 8 x 8 pixels share a colour, in diagonal bands. The sum reaches at most 31 + 31 =
    // 62, so colour 63 is defined but not drawn.
    for (unsigned y = 0; y < side; ++y) {
        s += "\"";
        for (unsigned x = 0; x < side; ++x)
            s += key((x / 8 + y / 8) % colours);
        s += y + 1 < side ? "\",\n" : "\"\n";
    }
    return s + "};\n";
}

using Reader = ImagePtr (*)(const unsigned char*, std::size_t, const RGBColor&);

// Times one reader on a file already in memory. The picture of each pass is freed within the loop,
// so freeing it is timed too.
void Read(benchmark::State& state, Reader reader, const std::string& file) {
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    std::size_t pixels = 0;
    for (auto _ : state) {
        ImagePtr image = reader(data, file.size(), kBackground);
        if (!image) {
            state.SkipWithError("the picture does not decode");
            return;
        }
        pixels = std::size_t{image->width} * image->height;
        benchmark::DoNotOptimize(image->data.data());
    }
    state.counters["MPixels/s"] = benchmark::Counter(
        double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // Counts the encoded bytes, while the counter above counts decoded pixels; text formats take
    // more bytes for the same picture.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// The library may call a benchmark function several times while it settles the iteration count;
// the static keeps the file from being built again. The other readers below do the same.
void BM_ReadPPM(benchmark::State& state) {
    static const std::string f = Ppm();
    Read(state, pbmLoad, f);
}
void BM_ReadPGMText(benchmark::State& state) {
    static const std::string f = PgmAscii();
    Read(state, pbmLoad, f);
}
void BM_ReadPBM(benchmark::State& state) {
    static const std::string f = Pbm();
    Read(state, pbmLoad, f);
}
void BM_ReadXBM(benchmark::State& state) {
    static const std::string f = Xbm();
    Read(state, xbitmapLoad, f);
}
void BM_ReadXPM(benchmark::State& state) {
    static const std::string f = Xpm();
    Read(state, xpixmapLoad, f);
}
BENCHMARK(BM_ReadPPM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPGMText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPBM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXBM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXPM)->Unit(benchmark::kMillisecond);

ImagePtr TrueColour() {
    static const std::string f = Ppm();
    return pbmLoad(reinterpret_cast<const unsigned char*>(f.data()), f.size(), kBackground);
}

// A 512 x 512 colour-mapped picture using all 256 entries of its map, spread over the cube.
ImagePtr Mapped() {
    ImagePtr image = newRGBImage(kSide, kSide, 8);
    RGBMap& map = image->rgb;
    for (unsigned i = 0; i < 256; ++i) {
        // The factors 37, 101 and 59 are odd, so each channel takes all 256 values once and no two
        // entries are equal. The shift puts the value in the high byte of 16 bits: i = 10 gives
        // 114, stored as 0x7200.
        map.red[i] = static_cast<std::uint16_t>((i * 37 % 256) << 8);
        map.green[i] = static_cast<std::uint16_t>((i * 101 % 256) << 8);
        map.blue[i] = static_cast<std::uint16_t>((i * 59 % 256) << 8);
    }
    map.used = 256;
    // Turns the running index into column and row, and uses the red value as the map index: i =
    // 513 is column 1, row 1.
    for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i)
        image->setPixel(
            i, Channel(static_cast<unsigned>(i % kSide), static_cast<unsigned>(i / kSide), 0));
    return image;
}

// Median cut of the 256 colours down to range(0).
void BM_Reduce(benchmark::State& state) {
    const ImagePtr original = Mapped();
    const unsigned colours = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // reduce takes over the picture it is given, so each pass needs its own copy, made while
        // the clock is stopped.
        ImagePtr copy = std::make_unique<Image>(*original);
        state.ResumeTiming();
        ImagePtr reduced = reduce(std::move(copy), colours);
        benchmark::DoNotOptimize(reduced.get());
    }
}
BENCHMARK(BM_Reduce)->Arg(64)->Arg(8)->Unit(benchmark::kMillisecond);

// Colour-mapped and true-colour pictures dithered to black and white.
void BM_Dither_Mapped(benchmark::State& state) {
    // dither only borrows its picture and returns another, so one source serves all passes without
    // paused copying.
    const ImagePtr mapped = Mapped();
    for (auto _ : state) {
        ImagePtr bits = dither(*mapped);
        benchmark::DoNotOptimize(bits.get());
    }
}
BENCHMARK(BM_Dither_Mapped)->Unit(benchmark::kMillisecond);
void BM_Dither_True(benchmark::State& state) {
    const ImagePtr image = TrueColour();
    for (auto _ : state) {
        ImagePtr bits = dither(*image);
        benchmark::DoNotOptimize(bits.get());
    }
}
BENCHMARK(BM_Dither_True)->Unit(benchmark::kMillisecond);

void BM_Gamma(benchmark::State& state) {
    const ImagePtr original = Mapped();
    for (auto _ : state) {
        state.PauseTiming();
        // gammacorrect works in place: without a new copy, each pass would correct the result of
        // the one before.
        Image copy = *original;
        state.ResumeTiming();
        gammacorrect(copy, 1.8);
        benchmark::DoNotOptimize(copy.rgb.red.data());
    }
}
BENCHMARK(BM_Gamma)->Unit(benchmark::kMillisecond);

// A colour-mapped picture expanded to true colour.
void BM_Expand(benchmark::State& state) {
    const ImagePtr mapped = Mapped();
    for (auto _ : state) {
        state.PauseTiming();
        // As in BM_Reduce, the picture is moved into the call and cannot be used again.
        ImagePtr copy = std::make_unique<Image>(*mapped);
        state.ResumeTiming();
        ImagePtr wide = expand(std::move(copy));
        benchmark::DoNotOptimize(wide.get());
    }
}
BENCHMARK(BM_Expand)->Unit(benchmark::kMillisecond);

// The whole inline pipeline from fetched bytes to the picture the widget turns into a
// pixmap: decoding, then reduction to the display's colours (256 for colour and grey,
// a dithered bitmap for monochrome), then the one-byte pixels and their map.
void Pipeline(benchmark::State& state, const std::string& file, const char* type, int kind,
              int colours) {
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    std::size_t pixels = 0;
    for (auto _ : state) {
        // The type string goes along with the bytes, so it must match the file the caller built.
        auto picture = DecodeToIndexed(data, file.size(), type, kind, colours, kBackground, 0.0);
        if (!picture) {
            state.SkipWithError("the picture does not decode");
            return;
        }
        pixels = std::size_t{picture->width} * picture->height;
        benchmark::DoNotOptimize(picture->pixels.data());
    }
    state.counters["MPixels/s"] = benchmark::Counter(
        double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_Pipeline_PPM(benchmark::State& state) {
    static const std::string f = Ppm();
    // range(0) is the display kind given by Arg below; monochrome asks for 2 colours, the others
    // for 256.
    Pipeline(state, f, "image/x-portable-pixmap", static_cast<int>(state.range(0)),
             state.range(0) == kDisplayMono ? 2 : 256);
}
BENCHMARK(BM_Pipeline_PPM)
    ->Arg(kDisplayColor)
    ->Arg(kDisplayGrey)
    ->Arg(kDisplayMono)
    ->Unit(benchmark::kMillisecond);
void BM_Pipeline_XPM(benchmark::State& state) {
    static const std::string f = Xpm();
    Pipeline(state, f, "image/x-xpixmap", static_cast<int>(state.range(0)),
             state.range(0) == kDisplayMono ? 2 : 256);
}
BENCHMARK(BM_Pipeline_XPM)->Arg(kDisplayColor)->Arg(kDisplayMono)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
