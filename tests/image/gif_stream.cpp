// The one-sweep GIF decoder against the plain one-pixel-at-a-time reading of the
// same code stream, on real pictures and on thousands of damaged copies of them:
// the sweep copies strings it made before, and must still give every pixel the
// plain reading gives, even where a broken stream makes the string table loop.
#include <gtest/gtest.h>

#include <random>

#include "test_util.h"

// The decoder's internals are file-local; this test reads them where they are.
#include "image/gif.cpp"

namespace {

// The pixels the plain reading gives: one getPixel per pixel, rows in stream order.
ImagePtr ReadPixelByPixel(const imgtest::Bytes& data) {
    GifReader gif(data.data(), data.size());
    if (!OpenPicture(gif)) return nullptr;
    ImagePtr image =
        newRGBImage(gif.width, gif.height, gif.localMap ? gif.localBits : gif.globalBits);
    if (!image) return nullptr;
    const unsigned w = gif.width, h = gif.height;
    auto row_of = [&](unsigned row) {
        std::uint8_t* out = image->data.data() + std::size_t{row} * w;
        for (unsigned x = 0; x < w; ++x) {
            unsigned pixel = 0;
            if (gif.getPixel(pixel) != kGifOK) return false;
            out[x] = static_cast<std::uint8_t>(pixel);
        }
        return true;
    };
    if (gif.interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (unsigned row = kPassStart[pass]; row < h; row += kPassStep[pass])
                if (!row_of(row)) return image;
    } else {
        for (unsigned row = 0; row < h; ++row)
            if (!row_of(row)) return image;
    }
    return image;
}

TEST(GifStream, SweepGivesThePixelsOfThePlainReading) {
    std::mt19937 random(20261222);
    for (const char* name : {"madras-interlaced.gif", "noise-400x300.gif", "tai-ku.gif",
                             "tartan-transparent.gif", "processing.gif", "redhat.gif"}) {
        SCOPED_TRACE(name);
        const imgtest::Bytes original =
            imgtest::readFile(imgtest::fixture(std::string("gif/") + name));
        ASSERT_GT(original.size(), 20u);
        int pictures = 0;
        for (int copy = 0; copy < 400; ++copy) {
            imgtest::Bytes data = original;
            // Copy 0 is the picture itself; the others have bytes changed or are cut short.
            for (int hits = copy == 0 ? 0 : 1 + static_cast<int>(random() % 8);
                 hits > 0 && data.size() > 13; --hits) {
                std::size_t at = 13 + random() % (data.size() - 13);
                switch (random() % 3) {
                case 0:
                    data[at] = static_cast<unsigned char>(random());
                    break;
                case 1:
                    data[at] ^= static_cast<unsigned char>(1u << (random() % 8));
                    break;
                default:
                    data.resize(at);
                    break;
                }
            }
            ImagePtr plain = ReadPixelByPixel(data);
            ImagePtr sweep = gifLoad(data.data(), data.size(), RGBColor{});
            ASSERT_EQ(plain == nullptr, sweep == nullptr) << "copy " << copy;
            if (!plain) continue;
            ++pictures;
            ASSERT_EQ(sweep->width, plain->width);
            ASSERT_EQ(sweep->height, plain->height);
            ASSERT_TRUE(sweep->data == plain->data) << "copy " << copy;
        }
        EXPECT_GT(pictures, 100); // most damaged copies still give a picture to compare
    }
}

} // namespace
