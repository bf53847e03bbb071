// Colour operations: median-cut reduction, Floyd-Steinberg dithering, gamma, expansion.
#include <gtest/gtest.h>

#include "image/image.h"
#include "test_util.h"

namespace {

// A colour-mapped picture whose pixel i has index pixels[i].
ImagePtr mapped(unsigned depth, const std::vector<RGBColor>& map,
                const std::vector<unsigned>& pixels, unsigned width = 0, unsigned height = 0) {
    // With no size given, the pixels form one row. A width alone derives the height by integer
    // division, so the pixel count must be a multiple of the width: 851 pixels at width 37 make 23
    // rows. A width of 0 with a non-zero height passes both tests and stays as given, which is how
    // grey(0, 3, 0) makes an empty picture.
    if (!width && !height) {
        width = unsigned(pixels.size());
        height = 1;
    } else if (!height) {
        height = unsigned(pixels.size()) / width;
    }
    // The map is written straight into the new image without a bounds check, so depth must leave
    // room for all of map: depth 1 for two entries, depth 2 for up to four.
    ImagePtr image = newRGBImage(width, height, depth);
    for (std::size_t i = 0; i < map.size(); ++i) {
        image->rgb.red[i] = map[i].red;
        image->rgb.green[i] = map[i].green;
        image->rgb.blue[i] = map[i].blue;
    }
    image->rgb.used = unsigned(map.size());
    // Indexes are not checked against the map, so a test can plant one beyond it on purpose, such
    // as 900000 with three entries.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        image->setPixel(i, pixels[i]);
    return image;
}

ImagePtr grey(unsigned w, unsigned h, std::uint16_t level) {
    return mapped(1, {{level, level, level}}, std::vector<unsigned>(w * h, 0), w, h);
}

// A set bit is a black pixel here, so the result is the share of black. The bitmap must not be
// empty, since 0.0 / 0 gives NaN.
double setFraction(const Image& bitmap) {
    unsigned set = 0;
    for (unsigned y = 0; y < bitmap.height; ++y)
        for (unsigned x = 0; x < bitmap.width; ++x)
            set += unsigned(imgtest::bit(bitmap, x, y));
    return double(set) / (bitmap.width * bitmap.height);
}

} // namespace

TEST(Reduce, FittingImageComesBackUnchanged) {
    ImagePtr image = mapped(2, {{0, 0, 0}, {65535, 0, 0}, {0, 65535, 0}}, {0, 1, 2, 1});
    // reduce takes ownership, so the address is kept before the move. Finding the same address
    // afterwards proves that no copy was made.
    Image* before = image.get();
    ImagePtr after = reduce(std::move(image), 3);
    EXPECT_EQ(after.get(), before);
    EXPECT_EQ(after->rgb.compressed, 0u);
}

TEST(Reduce, ReducesToExactlyTheColourCount) {
    // 64 colours far apart, reduced to 5, 8 and 33.
    std::vector<RGBColor> map;
    std::vector<unsigned> pixels;
    // The base-4 digits of i choose the red, green and blue levels 0, 21000, 42000 and 63000. For
    // i = 27 the digits are 3, 2 and 1, giving (63000, 42000, 21000). Cut to five bits the levels
    // are 0, 10, 20 and 30, so all 64 colours keep separate keys.
    for (unsigned i = 0; i < 64; ++i) {
        map.push_back({std::uint16_t((i & 3) * 21000), std::uint16_t((i >> 2 & 3) * 21000),
                       std::uint16_t((i >> 4) * 21000)});
        // Colour i gets i % 5 + 1 pixels, so populations run from 1 to 5 and boxes holding equally
        // many colours can differ in pixel count.
        for (unsigned k = 0; k <= i % 5; ++k)
            pixels.push_back(i);
    }
    for (unsigned colors : {5u, 8u, 33u}) {
        ImagePtr image = mapped(6, map, pixels);
        image->title = "pic";
        ImagePtr result = reduce(std::move(image), colors);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->rgb.used, colors);
        EXPECT_EQ(result->rgb.compressed, 1u);
        EXPECT_EQ(result->depth, colorsToDepth(colors));
        EXPECT_EQ(*result->title, "pic (" + std::to_string(colors) + " colors)");
        // Each palette entry must be used by some pixel, which rules out empty boxes. The range
        // assertion comes first because indexing the vector is unchecked.
        std::vector<bool> seen(colors);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_LT(result->pixel(i), colors);
            seen[result->pixel(i)] = true;
        }
        for (unsigned k = 0; k < colors; ++k)
            EXPECT_TRUE(seen[k]) << k;
    }
}

TEST(Reduce, MostlyOneColourSplitsAfterItAndAveragesUnweighted) {
    // Red levels 0 (90 pixels), 10, 20 and 30 (in 5-bit units), reduced to 2: the first
    // colour alone passes half the pixels, so it becomes one box and the rest the other.
    std::vector<RGBColor> map = {{0, 0, 0}, {10 << 11, 0, 0}, {20 << 11, 0, 0}, {30 << 11, 0, 0}};
    std::vector<unsigned> pixels(90, 0);
    pixels.insert(pixels.end(), {1, 2, 3});
    ImagePtr result = reduce(mapped(2, map, pixels), 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rgb.used, 2u);
    // Pixels are compared with each other, not with fixed indexes, so the test does not depend on
    // the order in which the boxes land in the new map.
    EXPECT_EQ(result->pixel(0), result->pixel(89));
    EXPECT_EQ(result->pixel(90), result->pixel(92));
    EXPECT_NE(result->pixel(0), result->pixel(90));
    EXPECT_EQ(result->rgb.red[result->pixel(0)], 0);
    EXPECT_EQ(result->rgb.red[result->pixel(90)], 20 << 11); // (10 + 20 + 30) / 3
}

TEST(Reduce, SharedKeysAndEarlyStop) {
    // Entries 0 and 1 differ only below the fifth bit of each channel: one colour key.
    // Two keys in all, reduced to 3: splitting stops at two single-colour boxes.
    std::vector<RGBColor> map = {{0x8000, 0x4000, 0x2000},
                                 {0x87FF, 0x47FF, 0x27FF},
                                 {0xFFFF, 0, 0},
                                 {0x8100, 0x4100, 0x2100}};
    // The map has four entries, more than the three allowed, so the image cannot simply be handed
    // back. Entry 3 shares the key too: 0x8000, 0x87FF and 0x8100 all shift down to 16.
    ImagePtr result = reduce(mapped(2, map, {0, 1, 2, 3, 2}), 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rgb.used, 2u);
    EXPECT_EQ(result->pixel(0), result->pixel(1));
    EXPECT_EQ(result->pixel(0), result->pixel(3));
    EXPECT_NE(result->pixel(0), result->pixel(2));
}

TEST(Reduce, DeepMapsAndOutOfRangeIndexes) {
    // 20-bit pixels, one of them beyond the map: it is read as entry 0.
    ImagePtr image =
        mapped(20, {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}}, {0, 1, 2, 900000});
    ImagePtr result = reduce(std::move(image), 2);
    ASSERT_TRUE(result);
    // An index of 20 bits needs at least three bytes, so a length of 1 shows that the pixels were
    // stored anew for the two-colour map.
    EXPECT_EQ(result->pixlen, 1u);
    EXPECT_EQ(result->pixel(3), result->pixel(0));
}

TEST(Dither, WhiteBlackAndMidGrey) {
    ImagePtr white = dither(*grey(32, 32, 0xFFFF));
    ImagePtr black = dither(*grey(32, 32, 0));
    // The larger picture lets the diffused error average out. The expected share is 1 - 8191 /
    // 32768 = 0.75, and the tolerance of 0.02 allows about 82 of the 4096 pixels.
    ImagePtr mid = dither(*grey(64, 64, 0x8080));
    ASSERT_TRUE(white && black && mid);
    EXPECT_EQ(white->type, kBitImage);
    EXPECT_EQ(setFraction(*white), 0.0);
    EXPECT_EQ(setFraction(*black), 1.0);
    // Tone-scaled intensity 8191 of 32768: about three pixels in four are set.
    EXPECT_NEAR(setFraction(*mid), 0.75, 0.02);
}

TEST(Dither, ThresholdOfASinglePixel) {
    // Grey 170 tone-scales to 16254 (black); 171 to 16446, above 16384 (white).
    struct Case {
        std::uint8_t level;
        int set;
    } cases[] = {{0, 1}, {170, 1}, {171, 0}, {255, 0}};
    // A lone pixel receives no error from neighbours, so its bit shows the threshold directly.
    // Each level is tried in true colour and through a map.
    for (const Case& c : cases) {
        ImagePtr image = newTrueImage(1, 1);
        image->data = {c.level, c.level, c.level};
        ImagePtr bitmap = dither(*image);
        EXPECT_EQ(imgtest::bit(*bitmap, 0, 0), c.set) << int(c.level);
        // The level goes in the high byte and the low byte is filled with 0x7F. The same bit as in
        // true colour shows that the low byte does not move a level across the threshold.
        ImagePtr viaMap = dither(*grey(1, 1, std::uint16_t(c.level << 8 | 0x7F)));
        EXPECT_EQ(imgtest::bit(*viaMap, 0, 0), c.set) << int(c.level);
    }
}

TEST(Dither, DeepMapGivesTheSameResultAsShallow) {
    std::vector<RGBColor> map;
    for (unsigned i = 0; i < 16; ++i)
        map.push_back(
            {std::uint16_t(i * 4000), std::uint16_t(65535 - i * 3000), std::uint16_t(i * 1111)});
    std::vector<unsigned> pixels;
    // Adding i / 37 shifts the pattern from row to row: row 0 starts with index 0, row 1 with (259
    // + 1) % 16 = 4.
    for (unsigned i = 0; i < 37 * 23; ++i)
        pixels.push_back((i * 7 + i / 37) % 16);
    ImagePtr shallow = mapped(4, map, pixels, 37);
    ImagePtr deep = mapped(20, map, pixels, 37);
    shallow->title = "s";
    ImagePtr a = dither(*shallow), b = dither(*deep);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(*a->title, "s (dithered)");
    // The same picture in true colour dithers the same way too.
    ImagePtr c = dither(*expand(mapped(4, map, pixels, 37)));
    // expand keeps just the high byte of each level, while this map has non-zero low bytes. Equal
    // bitmaps therefore mean that the low bytes have no effect on dithering.
    EXPECT_EQ(a->data, c->data);
}

TEST(Dither, BitmapsAreNotDithered) {
    EXPECT_FALSE(dither(*newBitImage(4, 4)));
    // A picture without pixels still yields an image, unlike the null result for a bitmap.
    ImagePtr empty = dither(*grey(0, 3, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());
}

TEST(Gamma, OneKeepsHighBytesTwoBrightens) {
    ImagePtr image = mapped(1, {{0x80FF, 0x0001, 0xFFFF}, {0x4000, 0, 0}}, {0, 1});
    gammacorrect(*image, 1.0);
    EXPECT_EQ(image->rgb.red[0], 0x8000);
    EXPECT_EQ(image->rgb.green[0], 0);
    EXPECT_EQ(image->rgb.blue[0], 0xFF00);
    // This works on the result of the first call, so red[0] starts at 0x8000: sqrt(128/255) * 255
    // = 180.7, rounded to 181.
    gammacorrect(*image, 2.0);
    EXPECT_EQ(image->rgb.red[0], 181 << 8);
    EXPECT_EQ(image->rgb.red[1], 128 << 8); // sqrt(64/255) * 255 = 127.7

    ImagePtr rgb = newTrueImage(1, 1);
    rgb->data = {128, 0, 255};
    gammacorrect(*rgb, 2.0);
    EXPECT_EQ(rgb->data, (imgtest::Bytes{181, 0, 255}));

    ImagePtr bitmap = newBitImage(2, 1);
    gammacorrect(*bitmap, 2.0);
    // A bitmap's colours are left alone: correction would have cleared the low byte and given
    // 0xFF00.
    EXPECT_EQ(bitmap->rgb.red[0], 65535);
}

TEST(Expand, BitmapAndMappedToTrueColour) {
    ImagePtr bitmap = newBitImage(3, 1);
    // The top bit is the leftmost pixel, so 0x40 is pixel 1. Clear bits take map entry 0, coloured
    // below, and set bits take entry 1, which newBitImage leaves black.
    bitmap->data[0] = 0x40; // middle pixel set
    bitmap->rgb.red[0] = 0x1234;
    bitmap->rgb.green[0] = 0x5678;
    bitmap->rgb.blue[0] = 0x9ABC;
    bitmap->title = "b";
    ImagePtr rgb = expand(std::move(bitmap));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->type, kTrueImage);
    EXPECT_EQ(*rgb->title, "b");
    EXPECT_EQ(rgb->data, (imgtest::Bytes{0x12, 0x56, 0x9A, 0, 0, 0, 0x12, 0x56, 0x9A}));
    Image* same = rgb.get();
    EXPECT_EQ(expand(std::move(rgb)).get(), same);
}

TEST(Records, SizesAndConstructors) {
    EXPECT_EQ(colorsToDepth(0), 0u);
    EXPECT_EQ(colorsToDepth(2), 1u);
    EXPECT_EQ(colorsToDepth(256), 8u);
    EXPECT_EQ(colorsToDepth(257), 9u);
    // The largest count needs all 32 bits, although 1 << 32 itself does not fit a 32-bit unsigned.
    EXPECT_EQ(colorsToDepth(4294967295u), 32u);
    ImagePtr bitmap = newBitImage(9, 2);
    // Rows are padded to whole bytes: 9 pixels take 2 bytes, and two rows take 4.
    EXPECT_EQ(bitmap->data.size(), 4u);
    EXPECT_EQ(bitmap->rgb.used, 2u);
    EXPECT_EQ(bitmap->rgb.red[0], 65535);
    EXPECT_EQ(bitmap->rgb.red[1], 0);
    EXPECT_EQ(newBitImage(0, 7)->data.size(), 0u); // no (0 - 1) / 8 + 1 bytes per row
    EXPECT_EQ(newRGBImage(3, 3, 9)->pixlen, 2u);
    EXPECT_EQ(newRGBImage(3, 3, 0)->pixlen, 1u);
    EXPECT_EQ(newRGBImage(3, 3, 8)->rgb.size, 256u);
    EXPECT_EQ(newTrueImage(2, 2)->data.size(), 12u);
    // Overflowing or absurd sizes are refused before allocating.
    EXPECT_FALSE(newRGBImage(65535, 65535, 8));
    // The area alone almost fills 64 bits, so three bytes per pixel would wrap round to a smaller
    // size.
    EXPECT_FALSE(newTrueImage(4294967295u, 4294967295u));
    EXPECT_FALSE(newBitImage(1u << 20, 1u << 20));
    EXPECT_FALSE(newBitImage(2147483647u, 0)); // empty, but its rows would still be huge
    // A deep map is no larger than the picture could use.
    EXPECT_LE(newRGBImage(4, 4, 32)->rgb.size, 256u);
}
