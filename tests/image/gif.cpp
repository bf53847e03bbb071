// GIF reader: headers, colour maps, transparency, interlace, LZW corner cases, bad data.
#include <gtest/gtest.h>

#include <chrono>

#include "gif_writer.h"
#include "image/image.h"
#include "test_util.h"

using giftest::GifSpec;
using imgtest::Bytes;

namespace {

// The low bytes are non-zero, while colours read from a file have a low byte of 0. A background
// entry therefore cannot be mistaken for a decoded one.
const RGBColor kBackground{0x1234, 0x5678, 0x9ABC};

ImagePtr load(const Bytes& b) {
    return gifLoad(b.data(), b.size(), kBackground);
}

// The map is black, white, red and blue, and the first pixel has index 0. With no area the pixel
// loop never runs, so i / w cannot divide by zero.
GifSpec fourColours(unsigned w, unsigned h) {
    GifSpec s;
    s.width = w;
    s.height = h;
    s.colors = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    for (unsigned i = 0; i < w * h; ++i)
        s.pixels.push_back(static_cast<unsigned char>((i * 7 + i / w) % 4));
    return s;
}

std::vector<unsigned> indexes(const Image& image) {
    std::vector<unsigned> v;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i)
        v.push_back(image.pixel(i));
    return v;
}

// Widens the byte indexes to unsigned so that they compare directly with what indexes() returns.
std::vector<unsigned> expected(const GifSpec& s) {
    return {s.pixels.begin(), s.pixels.end()};
}

} // namespace

TEST(Gif, DecodesPixelsAndMap) {
    GifSpec s = fourColours(13, 7);
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, kRGBImage);
    EXPECT_EQ(image->width, 13u);
    EXPECT_EQ(image->height, 7u);
    EXPECT_EQ(image->depth, 2u);
    EXPECT_EQ(image->rgb.used, 4u);
    EXPECT_EQ(indexes(*image), expected(s));
    // Map bytes are shifted into the high byte: 255 becomes 65280.
    EXPECT_EQ(image->rgb.red[1], 65280);
    EXPECT_EQ(image->rgb.green[2], 0);
    EXPECT_EQ(image->rgb.blue[3], 65280);
}

TEST(Gif, BothSignaturesOnlyExactly) {
    struct Case {
        const char* signature;
        bool ok;
    } cases[] = {{"GIF87a", true},
                 {"GIF89a", true},
                 {"GIF87A", false},
                 {"GIF88a", false},
                 {"gif89a", false}};
    for (const Case& c : cases) {
        GifSpec s = fourColours(3, 3);
        s.signature = c.signature;
        EXPECT_EQ(bool(load(giftest::build(s))), c.ok) << c.signature;
    }
}

TEST(Gif, HeaderErrorsGiveNull) {
    GifSpec s = fourColours(4, 4);
    Bytes full = giftest::build(s);
    // The header ends where the first block would start, so on its own it is a file with no
    // picture. The cases below add one wrong byte to it or cut the full file at a chosen place.
    Bytes header = giftest::header(s);
    Bytes trailerOnly = header;
    // 0x3B is the GIF trailer: the file ends properly but holds no image, which still gives null.
    trailerOnly.push_back(0x3B);
    Bytes badIntroducer = header;
    badIntroducer.push_back(0x99);
    // The signature and screen descriptor take 13 bytes, so this leaves 5 of the 12 colour map
    // bytes.
    Bytes cutInMap(full.begin(), full.begin() + 13 + 5);
    // Four bytes are left of the ten that make up the image separator and its descriptor.
    Bytes cutInDescriptor(full.begin(), full.begin() + static_cast<long>(header.size()) + 4);
    for (const Bytes* b : {&trailerOnly, &badIntroducer, &cutInMap, &cutInDescriptor, &header})
        EXPECT_FALSE(load(*b));
    EXPECT_FALSE(load(Bytes{}));
}

TEST(Gif, TransparentIndexTakesBackground) {
    GifSpec s = fourColours(5, 5);
    s.transparent = 3;
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb.red[3], kBackground.red);
    EXPECT_EQ(image->rgb.green[3], kBackground.green);
    EXPECT_EQ(image->rgb.blue[3], kBackground.blue);
    EXPECT_EQ(image->rgb.red[1], 65280); // the others keep their colours
    EXPECT_EQ(indexes(*image), expected(s));
}

TEST(Gif, LongAndShortGraphicControlBlocks) {
    GifSpec s = fourColours(4, 4);
    Bytes plain = giftest::build(s);
    Bytes head = giftest::header(s);
    // Everything after the header is kept apart so that a hand-made control block can be spliced
    // in before the image.
    Bytes rest(plain.begin() + static_cast<long>(head.size()), plain.end());
    // A 255-byte control block (transparent flag set, index 2) and a 2-byte one
    // (too short to hold an index): neither overruns anything, the first counts.
    Bytes longBlock = head;
    // The size byte 255 is followed by the flags, two delay bytes and index 2. Those four bytes
    // and the 251 filler bytes below make up the declared 255.
    longBlock.insert(longBlock.end(), {0x21, 0xF9, 255, 1, 0, 0, 2});
    longBlock.insert(longBlock.end(), 251, 0xEE);
    longBlock.insert(longBlock.end(), {3, 1, 2, 3, 0}); // a further data block
    longBlock.insert(longBlock.end(), rest.begin(), rest.end());
    ImagePtr image = load(longBlock);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb.red[2], kBackground.red);
    EXPECT_EQ(indexes(*image), expected(s));

    Bytes shortBlock = head;
    // The block declares two bytes, the flags and one delay byte, and the last 0 ends it. The
    // transparent flag is set but no index follows, so entry 2 must keep its red.
    shortBlock.insert(shortBlock.end(), {0x21, 0xF9, 2, 1, 0, 0});
    shortBlock.insert(shortBlock.end(), rest.begin(), rest.end());
    image = load(shortBlock);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb.red[2], 65280);
    EXPECT_EQ(indexes(*image), expected(s));
}

TEST(Gif, InterlacedRowsLandInPlace) {
    // Each row has its own index so any misplaced row shows.
    GifSpec s;
    s.width = 3;
    s.height = 10;
    for (int i = 0; i < 16; ++i)
        s.colors.insert(s.colors.end(), {static_cast<unsigned char>(i), 0, 0});
    for (unsigned y = 0; y < s.height; ++y)
        s.pixels.insert(s.pixels.end(), 3, static_cast<unsigned char>(y));
    // Ten interlaced rows are stored in the order 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    // Since the index equals the row number, the decoded picture must count upwards again.
    s.interlace = true;
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(indexes(*image), expected(s));

    // Cut after the first pass (rows 0 and 8): those are filled, every other row is 0.
    Bytes pass1 = giftest::lzw({0, 0, 0, 8, 8, 8}, 4, true, false); // then the end code
    Bytes cut = giftest::header(s);
    // An image descriptor by hand: separator, position 0, 0, width 3 and height 10 with the low
    // byte first, 0x40 for interlace, then the LZW root size 4.
    cut.insert(cut.end(), {0x2C, 0, 0, 0, 0, 3, 0, 10, 0, 0x40, 4});
    giftest::putBlocks(cut, pass1);
    image = load(cut);
    ASSERT_TRUE(image);
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 3; ++x)
            EXPECT_EQ(image->pixel(y * 3 + x), y == 8 ? 8u : 0u) << "row " << y;
}

TEST(Gif, SelfReferencingCodeAndLongRuns) {
    // A run of one index makes the encoder send codes that are being defined (KwKwK).
    GifSpec s;
    s.width = 200;
    s.height = 3;
    s.colors = {0, 0, 0, 9, 9, 9};
    s.pixels.assign(600, 1);
    // A different last pixel shows that the long strings before it produced exactly 599 pixels;
    // one too many or too few would displace it.
    s.pixels[599] = 0;
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(indexes(*image), expected(s));
}

TEST(Gif, FullTableWithoutClearKeepsDecoding) {
    // Noise fills the 4096-entry table early; the encoder then never clears it.
    for (bool clearWhenFull : {false, true}) {
        GifSpec s;
        s.width = 300;
        s.height = 200;
        for (int i = 0; i < 256; ++i)
            s.colors.insert(s.colors.end(), {static_cast<unsigned char>(i),
                                             static_cast<unsigned char>(255 - i), 7});
        // A fixed seed repeats the same noise on each run. The unsigned arithmetic wraps by
        // definition, and the higher bits are used because the low bits of such a generator repeat
        // quickly.
        std::uint32_t seed = 12345;
        // Stretches of 1500 pixels alternate between 256 values and 3. Strings learned from the
        // noise suit the next stretch badly, yet without a clear code the decoder must go on using
        // the full table.
        for (unsigned i = 0; i < s.width * s.height; ++i) {
            seed = seed * 1103515245 + 12345;
            s.pixels.push_back(
                static_cast<unsigned char>((seed >> 16) % (i % 3000 < 1500 ? 256 : 3)));
        }
        s.clearWhenFull = clearWhenFull;
        ImagePtr image = load(giftest::build(s));
        ASSERT_TRUE(image);
        EXPECT_EQ(indexes(*image), expected(s)) << clearWhenFull;
    }
}

TEST(Gif, LocalMapOverridesGlobal) {
    GifSpec s = fourColours(6, 2);
    // Eight local entries against four global ones raise the depth from 2 to 3, so size and
    // colours both show which map was used.
    s.local = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120,
               1,  2,  3,  4,  5,  6,  7,  8,  9,  0,   0,   0};
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->depth, 3u);
    EXPECT_EQ(image->rgb.used, 8u);
    EXPECT_EQ(image->rgb.red[1], 40 << 8);
    EXPECT_EQ(image->rgb.blue[7], 0);
    EXPECT_EQ(indexes(*image), expected(s));
}

TEST(Gif, TruncatedDataKeepsEarlierRows) {
    GifSpec s = fourColours(40, 30);
    Bytes full = giftest::build(s);
    ImagePtr whole = load(full);
    ASSERT_TRUE(whole);
    // The 11 bytes are the image separator and descriptor, 10 in all, and the root size. The first
    // cut thus leaves no code data, and even then an image must come back.
    std::size_t headerSize = giftest::header(s).size() + 11;
    for (std::size_t cut = headerSize; cut < full.size(); cut += 7) {
        Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        ImagePtr image = load(part);
        ASSERT_TRUE(image) << cut;
        // Pixels decoded before the cut match; once one differs, the rest are 0.
        std::size_t i = 0, n = 40 * 30;
        // Unfilled pixels are 0 and may happen to match the whole picture, so i can pass the true
        // cut. That does no harm, as the pixels after it are still required to be 0.
        while (i < n && image->pixel(i) == whole->pixel(i))
            ++i;
        for (std::size_t j = i + 1; j < n; ++j)
            ASSERT_EQ(image->pixel(j), 0u) << cut << " " << j;
        // This holds even when nothing was decoded, because pixel 0 of the pattern has index 0.
        EXPECT_GT(i, 0u);
    }
}

TEST(Gif, CodesBeyondTheMapStayOutOfRangeAndAreSafe) {
    // Root size 8 with a 2-entry map: the stream names index 200.
    GifSpec s;
    s.width = 4;
    s.height = 1;
    s.colors = {0, 0, 0, 255, 255, 255};
    s.pixels = {1, 200, 0, 255};
    s.root = 8;
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb.size, 2u);
    EXPECT_EQ(indexes(*image), (std::vector<unsigned>{1, 200, 0, 255}));
    // Every colour operation reads such an index as colour 0.
    ImagePtr expanded = expand(load(giftest::build(s)));
    ASSERT_TRUE(expanded);
    // Index 1 is white. Indexes 200 and 255 lie beyond the two entries and come out black, like
    // index 0.
    EXPECT_EQ(expanded->data, (Bytes{255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Gif, AbsurdSizesAreRefusedBeforeAllocating) {
    GifSpec s = fourColours(2, 2);
    s.width = 65535;
    s.height = 65535;
    // Four pixels of data stand against 65535 * 65535 declared, about 4.3 thousand million, so a
    // refusal has to come from the size alone.
    s.pixels.resize(4);
    Bytes b = giftest::build(s);
    // The time limit would expose a reader that first allocates and clears gigabytes. The steady
    // clock is not affected by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(load(b));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A large but plausible size with little data still decodes (rows left at 0).
    s.width = 1000;
    s.height = 1000;
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(999999), 0u);
}

TEST(Gif, ZeroSizeImageAndBadRootSize) {
    GifSpec s = fourColours(0, 5);
    s.pixels.clear();
    ImagePtr image = load(giftest::build(s));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 0u);
    EXPECT_TRUE(image->data.empty());
    // An LZW minimum code size of 12 or more cannot be decoded.
    GifSpec big = fourColours(2, 2);
    Bytes b = giftest::build(big);
    std::size_t rootAt = giftest::header(big).size() + 10;
    // Codes start one bit wider than the root size, so 12 would call for 13-bit codes, while GIF
    // codes stop at 12 bits.
    b[rootAt] = 12;
    EXPECT_FALSE(load(b));
}

TEST(Gif, GarbageCodeStreamsEnd) {
    // Random code bytes after a valid header: decoding ends without hanging or crashing.
    GifSpec s = fourColours(64, 64);
    Bytes head = giftest::header(s);
    head.insert(head.end(), {0x2C, 0, 0, 0, 0, 64, 0, 64, 0, 0, 2});
    // The seed is set outside the trial loop, so the 50 streams differ from each other but are the
    // same on each run.
    std::uint32_t seed = 99;
    for (int trial = 0; trial < 50; ++trial) {
        Bytes b = head;
        Bytes codes;
        for (int i = 0; i < 600; ++i) {
            seed = seed * 1664525 + 1013904223;
            codes.push_back(static_cast<unsigned char>(seed >> 24));
        }
        giftest::putBlocks(b, codes);
        ImagePtr image = load(b);
        ASSERT_TRUE(image);
    }
}
