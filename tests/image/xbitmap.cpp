// XBM reader: header forms, bit order, number syntax, and pbmtoxbm / libX11 as oracles.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "image/image.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

// Loads XBM texts with xbitmapLoad and checks the size, the bytes and the refusals. In the first
// tests xbm writes a whole file from a width name, a size and a list of numbers, and load passes
// it to the reader. The oracle test starts from generated bits instead: it writes them as PBM, has
// pbmtoxbm convert them, and compares the loaded picture with the source bits and with what libX11
// reads from the same file. That test needs both the program and the library to be installed.
ImagePtr load(const std::string& text) {
    Bytes b = imgtest::bytes(text);
    return xbitmapLoad(b.data(), b.size(), RGBColor{});
}

// Only the width name varies; the height is always foo_height and the array foo_bits, so the names
// in one file need not share a prefix. The numbers go in unchecked and may be fewer than the size
// calls for.
std::string xbm(const std::string& widthName, int w, int h, const std::string& numbers) {
    return "#define " + widthName + " " + std::to_string(w) + "\n#define foo_height " +
           std::to_string(h) + "\nstatic char foo_bits[] = {\n" + numbers + "};\n";
}

} // namespace

// The name may be width alone or end in _width. The name w_widthx does not count, so that file is
// refused just like the one with no width line.
TEST(Xbm, HeaderForms) {
    struct Case {
        std::string text;
        unsigned w, h; // 0: no image
    } cases[] = {
        {xbm("foo_width", 8, 1, "0x01"), 8, 1},
        {xbm("width", 8, 1, "0x01"), 8, 1},
        {xbm("a_b_c_width", 9, 1, "0x01, 0x00"), 9, 1},
        {"#define w_width 3\n#define w_height 2\nstatic unsigned char w_bits[] = {\n0x1,0x2};", 3,
         2},
        {"#define w_width 16\n#define w_height 1\n", 16, 1}, // no array: a clear picture
        {"#define w_width 0\n#define w_height 4\nstatic char w_bits[] = {};", 0, 0},
        {"#define w_height 4\nstatic char w_bits[] = {0};", 0, 0},
        {"#define w_width -3\n#define w_height 4\n", 0, 0},
        {"#define w_widthx 3\n#define w_height 4\n", 0, 0},
    };
    for (const Case& c : cases) {
        ImagePtr image = load(c.text);
        if (c.w == 0) {
            EXPECT_FALSE(image) << c.text;
            continue;
        }
        ASSERT_TRUE(image) << c.text;
        EXPECT_EQ(image->type, kBitImage);
        EXPECT_EQ(image->width, c.w);
        EXPECT_EQ(image->height, c.h);
    }
}

// Each byte is mirrored: 0x12 is 00010010 and becomes 01001000, which is 0x48. Bytes that the data
// does not supply stay 0, as in the cases where reading ends early.
TEST(Xbm, NumbersAreBitReversedBytes) {
    // On file the least significant bit is the leftmost pixel; in the picture the most.
    struct Case {
        const char* numbers;
        // Their count is also the height of the picture, since a row of 8 pixels takes one byte.
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"0x80", {0x01}},
        {"0x01", {0x80}},
        {"0xF", {0xF0}}, // one digit: 0x0F
        {"0xa5", {0xA5}},
        {"0x3C,0xc3", {0x3C, 0xC3}},
        {"0x12 , 0x34", {0x48, 0x2C}},
        {"0x01, 0X02, 0x04", {0x80, 0x00, 0x00}}, // upper-case X ends the data
        {"0x01, zz, 0x04", {0x80, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        ImagePtr image = load(xbm("t_width", 8, int(c.bytes.size()), c.numbers));
        ASSERT_TRUE(image) << c.numbers;
        EXPECT_EQ(image->data, c.bytes) << c.numbers;
    }
    // 0x80 in an 8-pixel row: the leftmost pixel clear, the rightmost set.
    ImagePtr image = load(xbm("t_width", 8, 1, "0x80"));
    EXPECT_EQ(imgtest::bit(*image, 0, 0), 0);
    EXPECT_EQ(imgtest::bit(*image, 7, 0), 1);
}

TEST(Xbm, ArrayOnTheHeaderLineAndLongLines) {
    ImagePtr image =
        load("#define i_width 8\n#define i_height 2\nstatic char i_bits[] = { 0x01, 0x02 };");
    ASSERT_TRUE(image);
    // 0x02 is 00000010 and mirrors to 01000000, which is 0x40.
    EXPECT_EQ(image->data, (std::vector<std::uint8_t>{0x80, 0x40}));
    // A header line of exactly 254 characters fails the load; 253 does not.
    std::string comment254 = "/*" + std::string(250, 'x') + "*/";
    // The comment marks add 4 characters, so 249 makes 253 and the 250 above makes 254; the line
    // break is not counted.
    std::string comment253 = "/*" + std::string(249, 'x') + "*/";
    EXPECT_FALSE(load(comment254 + "\n" + xbm("i_width", 8, 1, "0x01")));
    EXPECT_TRUE(load(comment253 + "\n" + xbm("i_width", 8, 1, "0x01")));
}

// The first size would need 7500 bytes a row and 450000000 in all, against one byte of data. In
// the second the width is the largest 32-bit int, so a product with the height 2 would overflow an
// int.
TEST(Xbm, HugeSizeWithLittleDataIsRefused) {
    EXPECT_FALSE(load(xbm("h_width", 60000, 60000, "0x01")));
    EXPECT_FALSE(load(xbm("h_width", 2147483647, 2, "0x01")));
}

namespace {

// libX11's own reader of bitmap files, used as a second opinion.
using ReadBitmapData = int (*)(const char*, unsigned*, unsigned*, unsigned char**, int*, int*);

// Looks the functions up at run time, so the test program need not be linked with libX11. Both
// pointers stay null if the library is absent, which the test checks. The library is not closed,
// as that could make the pointers invalid.
struct X11Reader {
    ReadBitmapData read = nullptr;
    // XReadBitmapFileData allocates the bits it returns, and the caller must give them back with
    // XFree.
    int (*release)(void*) = nullptr;
    X11Reader() {
        if (void* lib = dlopen("libX11.so.6", RTLD_NOW)) {
            read = reinterpret_cast<ReadBitmapData>(dlsym(lib, "XReadBitmapFileData"));
            release = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XFree"));
        }
    }
};

} // namespace

TEST(XbmOracle, PbmtoxbmOutputMatchesTheBitmap) {
    static const X11Reader x11;
    ASSERT_TRUE(x11.read && x11.release);
    imgtest::TempDir dir;
    // 8 and 16 fill their bytes exactly, while the others leave unused bits in the last byte of a
    // row: 37 pixels take 5 bytes with 3 bits to spare.
    for (unsigned w : {1u, 7u, 8u, 9u, 16u, 37u}) {
        const unsigned h = 5;
        std::string plain = "P1\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
        std::vector<int> bits;
        std::uint32_t seed = w;
        for (unsigned i = 0; i < w * h; ++i) {
            // The unsigned arithmetic wraps, so a width gives the same bits on each run. Bit 20 is
            // used because the low bits of such a generator repeat after a short period.
            seed = seed * 1103515245 + 12345;
            bits.push_back(int(seed >> 20 & 1));
            plain += bits.back() ? "1 " : "0 ";
        }
        dir.write("in.pbm", imgtest::bytes(plain));
        bool ok = false;
        Bytes file = imgtest::run("pbmtoxbm " + dir.file("in.pbm") + " 2>/dev/null", &ok);
        ASSERT_TRUE(ok);
        ImagePtr image = xbitmapLoad(file.data(), file.size(), RGBColor{});
        ASSERT_TRUE(image) << w;
        ASSERT_EQ(image->width, w);
        ASSERT_EQ(image->height, h);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                EXPECT_EQ(imgtest::bit(*image, x, y), bits[y * w + x]) << w << " " << x << "," << y;

        // libX11 reads from a path and not from memory, so the same bytes go back to disk for it.
        dir.write("out.xbm", file);
        unsigned xw = 0, xh = 0;
        unsigned char* data = nullptr;
        // These receive the hot spot, which is not compared.
        int hx, hy;
        // Zero is the library's success value.
        ASSERT_EQ(x11.read(dir.file("out.xbm").c_str(), &xw, &xh, &data, &hx, &hy), 0);
        ASSERT_EQ(xw, w);
        // libX11 keeps the file's bit order, lowest bit leftmost, so the shift below is x % 8
        // where imgtest::bit uses 7 - x % 8. A row of 9 pixels takes 2 bytes.
        const unsigned rowBytes = (w + 7) / 8;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                EXPECT_EQ(data[y * rowBytes + x / 8] >> (x % 8) & 1, imgtest::bit(*image, x, y));
        x11.release(data);
    }
}
