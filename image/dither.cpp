// Floyd-Steinberg dithering of colour pictures to bitmaps.
#include <cstdio>

#include "image/image.h"

namespace {

// Channel weights of the intensity: entry i is floor(i * weight * 256).
struct IntensityTables {
    unsigned red[256], green[256], blue[256];
    IntensityTables() {
        for (unsigned i = 0; i < 256; ++i) {
            // Multiplying before dividing keeps the fraction: red[1] is 7680 / 100 = 76.
            red[i] = i * 30 * 256 / 100;
            green[i] = i * 59 * 256 / 100;
            blue[i] = i * 11 * 256 / 100;
        }
    }
};
const IntensityTables kTables;

// Tone-scaled intensity 0..32767 of 8-bit channels.
int intensity8(unsigned r, unsigned g, unsigned b) {
    int v = static_cast<int>((kTables.red[r] + kTables.green[g] + kTables.blue[b]) >> 1);
    // The darker half is halved and the lighter half rises at slope 3/2, meeting without a jump:
    // 16383 gives 8191 and 16384 gives 8192. White sums to 32639 and comes out as 32574.
    return v <= 16383 ? v / 2 : 8192 + ((v - 16384) * 3) / 2;
}

int mapIntensity(const RGBMap& map, unsigned v) {
    if (v >= map.size) v = 0;
    return intensity8(map.red[v] >> 8, map.green[v] >> 8, map.blue[v] >> 8);
}

} // namespace

ImagePtr dither(const Image& image, int verbose) {
    goodImage(&image, "dither");
    if (image.type == kBitImage) return nullptr;
    ImagePtr result = newBitImage(image.width, image.height);
    if (!result) return nullptr;
    if (image.title) result->title = *image.title + " (dithered)";
    if (verbose) std::fprintf(stderr, "dither: dithering image\n");

    const unsigned w = image.width;
    std::vector<int> levels;
    // Intensities are worked out once per map entry rather than once per pixel; deeper maps go
    // through mapIntensity each time.
    if (image.type == kRGBImage && image.depth <= 16) {
        levels.resize(image.rgb.size);
        for (unsigned i = 0; i < image.rgb.size; ++i)
            levels[i] = mapIntensity(image.rgb, i);
    }
    auto pixelIntensity = [&](std::size_t i) {
        if (image.type == kTrueImage) {
            const std::uint8_t* p = &image.data[3 * i];
            return intensity8(p[0], p[1], p[2]);
        }
        unsigned v = image.pixel(i);
        if (!levels.empty()) return levels[v < levels.size() ? v : 0];
        return mapIntensity(image.rgb, v);
    };

    // Error sums with a spare cell before and after the row (index x + 1 is column x).
    std::vector<int> current(w + 2, 0), next(w + 2, 0);
    const std::size_t rowBytes = result->bitRowBytes();
    for (unsigned y = 0; y < image.height; ++y) {
        // Added, not assigned, because the cells already hold the error passed down from the row
        // above.
        for (unsigned x = 0; x < w; ++x)
            current[x + 1] += pixelIntensity(std::size_t{y} * w + x);
        // Even rows run left to right and odd rows right to left; step mirrors the error weights
        // to match.
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        for (unsigned n = 0; n < w; ++n) {
            const unsigned x = forward ? n : w - 1 - n;
            const int cell = static_cast<int>(x) + 1;
            const int sum = current[cell];
            const int output = sum > 16384 ? 32768 : 0;
            const int error = sum - output;
            // A sum of 10000 gives output 0 and error 10000, shared as 4375 ahead, then 1875, 3125
            // and 625 below.
            current[cell + step] += error * 7 / 16;
            next[cell - step] += error * 3 / 16;
            next[cell] += error * 5 / 16;
            next[cell + step] += error / 16;
            // A set bit is a dark pixel, leftmost in the top bit: column 10 sets 0x20 in byte 1.
            // Bits are only ever set, so the bitmap must start zeroed.
            if (output == 0) result->data[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
        }
        // Clearing before the swap hands the next row its errors and leaves an empty row to
        // collect new ones.
        std::fill(current.begin(), current.end(), 0);
        current.swap(next);
    }
    return result;
}
