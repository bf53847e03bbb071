// PBM/PGM/PPM reader: every variant, comments, maxval rules, padding, truncation, netpbm oracle.
#include <gtest/gtest.h>

#include "image/image.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

// The reader gets its bytes with an all-zero background colour, and a null result is how the tests
// below recognise a refused picture.
ImagePtr load(const Bytes& b) {
    return pbmLoad(b.data(), b.size(), RGBColor{});
}
ImagePtr load(const std::string& text) {
    return load(imgtest::bytes(text));
}

// Collects the pixels row by row through width and height, so the padding bits at the end of a row
// never show up in the result.
std::vector<int> bits(const Image& image) {
    std::vector<int> v;
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
            v.push_back(imgtest::bit(image, x, y));
    return v;
}

} // namespace

TEST(Pbm, PlainBitmapWithComments) {
    // The comment between the rows holds two digits on purpose: if they were read as pixels, the
    // second row would start 1 1 instead of 0 1. That row, 011, also shows that digits need no
    // space between them.
    ImagePtr image = load("P1\n# a comment\n3 # width\n2\n1 0 1\n# between rows 1 1\n011\n");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, kBitImage);
    EXPECT_EQ(bits(*image), (std::vector<int>{1, 0, 1, 0, 1, 1}));
    // A stray character ends the pixels; what was read stays.
    image = load("P1 3 2 1 1 x 1 1 1");
    ASSERT_TRUE(image);
    // Two pixels were read before the x; the three digits after it are not picked up again, so the
    // other four pixels stay 0.
    EXPECT_EQ(bits(*image), (std::vector<int>{1, 1, 0, 0, 0, 0}));
}

TEST(Pbm, RawBitmapRowsArePadded) {
    // Width 10: two bytes per row, the six padding bits ignored (and set here on purpose).
    Bytes b = imgtest::bytes("P4\n10 2\n");
    b.insert(b.end(), {0xA5, 0xFF, 0x00, 0x7F});
    ImagePtr image = load(b);
    ASSERT_TRUE(image);
    // Row one is 0xA5, or 10100101, plus the top two bits of 0xFF. Row two is eight zeros plus the
    // top two bits of 0x7F, which are 0 and 1.
    EXPECT_EQ(bits(*image),
              (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(image->data[1], 0xC0); // padding cleared
    // Truncated: the rows read stay, the rest is clear.
    b.resize(b.size() - 2);
    image = load(b);
    ASSERT_TRUE(image);
    // The two bytes cut off were the whole second row. The data still has its full four bytes,
    // with zeros in their place.
    EXPECT_EQ(image->data, (Bytes{0xA5, 0xC0, 0, 0}));
}

TEST(Pbm, CompressedBitmapIsOneBitStream) {
    // 3 x 3 with no row padding: bits 101 110 011 then filler.
    Bytes b = {0x2A, 0x17, 0, 3, 0, 3, 0b10111001, 0b10000000};
    ImagePtr image = load(b);
    ASSERT_TRUE(image);
    // The third row takes two bits from the end of the first byte and one from the start of the
    // second, so a reader that began each row on a new byte would fail here.
    EXPECT_EQ(bits(*image), (std::vector<int>{1, 0, 1, 1, 1, 0, 0, 1, 1}));
}

// Up to maxval 255 a sample serves as an index into a grey ramp of maxval + 1 entries, so maxval
// 15 gives 16 entries and depth 4. From 256 on it no longer fits a byte pixel, and the picture
// becomes 24-bit with no map.
TEST(Pbm, GreyMapsBecomeRampsOrTrueColour) {
    struct Case {
        const char* header;
        unsigned type, depth, used;
    } cases[] = {
        {"P2 2 1 1 ", kRGBImage, 1, 2},      {"P2 2 1 15 ", kRGBImage, 4, 16},
        {"P2 2 1 255 ", kRGBImage, 8, 256},  {"P2 2 1 256 ", kTrueImage, 24, 0},
        {"P2 2 1 1023 ", kTrueImage, 24, 0},
    };
    for (const Case& c : cases) {
        ImagePtr image = load(std::string(c.header) + "0 1");
        ASSERT_TRUE(image) << c.header;
        EXPECT_EQ(image->type, c.type) << c.header;
        EXPECT_EQ(image->depth, c.depth) << c.header;
        EXPECT_EQ(image->rgb.used, c.used) << c.header;
    }
    ImagePtr ramp = load("P2 3 1 255 0 128 255");
    EXPECT_EQ(ramp->rgb.red[128], 128 * 65535 / 255);
    EXPECT_EQ(ramp->rgb.blue[255], 65535);
    EXPECT_EQ(ramp->pixel(1), 128u);
    ImagePtr deep = load("P2 3 1 1023 0 512 1023");
    // Deep samples are scaled to bytes by truncating: 512 * 255 / 1023 is 127.6 and gives 127,
    // repeated for all three channels.
    EXPECT_EQ(deep->data, (Bytes{0, 0, 0, 127, 127, 127, 255, 255, 255}));
}

TEST(Pbm, ValuesAboveMaxvalAreClamped) {
    ImagePtr image = load("P2 2 1 15 3 99");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(1), 15u);
    image = load("P3 1 1 100 200 50 100");
    ASSERT_TRUE(image);
    // 200 is first cut to the maxval of 100 and so becomes 255, while 50 * 255 / 100 is 127.5 and
    // gives 127.
    EXPECT_EQ(image->data, (Bytes{255, 127, 255}));
}

TEST(Pbm, HeaderErrors) {
    // The last entry claims 12500 bytes a row for 100000 rows and brings one byte of data. Merely
    // short P4 data is accepted, as the padding test shows.
    const char* cases[] = {
        "P7 1 1 1 0",   "P2 1 1 0 0", "P3 1 1 0 0 0 0", "P5 1 1 0 x",
        "P6 1 1 0 xxx", // maxval 0
        "P1",           "P2 3",       "P3 3 3",         "",           "P", "P4 100000 100000 \x01",
    };
    for (const char* text : cases)
        EXPECT_FALSE(load(std::string(text))) << text;
}

TEST(Pbm, RawFormsNeedAllTheirBytes) {
    Bytes p5 = imgtest::bytes("P5 2 2 255\n");
    p5.insert(p5.end(), {1, 2, 3});
    // A 2 x 2 grey map needs four bytes; with three there is no picture at all, unlike a raw
    // bitmap, which keeps its complete rows.
    EXPECT_FALSE(load(p5));
    p5.push_back(4);
    ImagePtr image = load(p5);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->data, (Bytes{1, 2, 3, 4}));
    Bytes p6 = imgtest::bytes("P6 1 2 255\n");
    p6.insert(p6.end(), {1, 2, 3, 4, 5});
    EXPECT_FALSE(load(p6));
    // Text forms keep what they read.
    image = load("P3 2 1 255 1 2 3 4");
    ASSERT_TRUE(image);
    // The second pixel got only its red sample, so its green and blue stay 0.
    EXPECT_EQ(image->data, (Bytes{1, 2, 3, 4, 0, 0}));
}

TEST(Pbm, ZeroSizeImages) {
    for (const char* text : {"P1 0 3 ", "P4 5 0 ", "P2 0 0 255 ", "P6 0 4 255 "}) {
        ImagePtr image = load(std::string(text));
        // An empty picture is a success with no data, distinct from the null of a bad header.
        ASSERT_TRUE(image) << text;
        EXPECT_TRUE(image->data.empty()) << text;
    }
}

TEST(PbmOracle, NetpbmRawFormsMatchTheirPlainForms) {
    // netpbm makes each picture in raw form; its plain form is the reference.
    imgtest::TempDir dir;
    // Widths such as 13 leave padding bits in the raw bitmap, and maxvals of 1023 and 1000 need
    // two bytes per raw sample.
    const char* commands[] = {
        "pbmmake -gray 13 7",
        "pgmramp -lr 37 5",
        "pgmramp -diagonal -maxval 1023 9 4",
        "pgmramp -rect -maxval 100 11 6",
        "ppmpat -gingham2 -randomseed=3 21 9",
        "ppmpat -madras -randomseed=4 30 17 | pamdepth 1000",
        "pgmnoise -randomseed=5 17 3",
    };
    for (const char* command : commands) {
        bool ok = false;
        Bytes raw = imgtest::run(std::string(command) + " 2>/dev/null", &ok);
        ASSERT_TRUE(ok) << command;
        dir.write("raw.pnm", raw);
        Bytes plainBytes =
            imgtest::run("pnmtoplainpnm " + dir.file("raw.pnm") + " 2>/dev/null", &ok);
        ASSERT_TRUE(ok) << command;
        imgtest::PlainPNM ref = imgtest::parsePlain(plainBytes);
        // Both forms go through the reader and are held against the same parsed samples, so an
        // error shared by its raw and plain paths is caught too.
        for (const Bytes* input : {&raw, &plainBytes}) {
            ImagePtr image = load(*input);
            ASSERT_TRUE(image) << command;
            ASSERT_EQ(image->width, ref.width) << command;
            ASSERT_EQ(image->height, ref.height) << command;
            const std::size_t n = std::size_t{ref.width} * ref.height;
            for (std::size_t i = 0; i < n; ++i) {
                SCOPED_TRACE(std::string(command) + " pixel " + std::to_string(i));
                if (ref.kind == '1') {
                    ASSERT_EQ(
                        imgtest::bit(*image, unsigned(i % ref.width), unsigned(i / ref.width)),
                        int(ref.samples[i]));
                } else if (image->type == kRGBImage) {
                    // A ramp pixel is the unscaled sample itself; the branches below compare
                    // samples scaled to 0..255.
                    ASSERT_EQ(image->pixel(i), ref.samples[i]);
                } else if (ref.kind == '2') {
                    // A deep grey map has one reference sample per pixel, which must appear in all
                    // three channels.
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(image->data[3 * i + c], ref.samples[i] * 255 / ref.maxval);
                } else {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(image->data[3 * i + c],
                                  ref.samples[3 * i + c] * 255 / ref.maxval);
                }
            }
        }
    }
}
