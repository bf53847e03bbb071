// Picture sizes from headers: real files of every format, marker walks, cut and hostile headers.
#include <gtest/gtest.h>

#include <climits>

#include "image/dimensions.h"
#include "image/image.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

std::optional<ImageSize> sniff(const Bytes& b) {
    return SniffImageSize(b.data(), b.size());
}
std::optional<ImageSize> sniff(const std::string& text) {
    return sniff(imgtest::bytes(text));
}

Bytes sizeFixture(const std::string& name) {
    return imgtest::readFile(imgtest::fixture("sizes/" + name));
}

// The offset of the first marker segment `marker` in a JPEG file.
std::size_t findMarker(const Bytes& jpeg, unsigned char marker) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    return jpeg.size();
}

} // namespace

// Files written by netpbm, ImageMagick and libjpeg (see fixtures/image/SOURCES.md).
TEST(SniffImageSize, RealFilesOfEveryFormat) {
    const struct {
        const char* file;
        unsigned width, height;
    } kFiles[] = {
        {"gif87-37x21.gif", 37, 21},
        {"gif89-comment-53x29.gif", 53, 29},
        {"grey-61x17.png", 61, 17},
        {"interlaced-53x29.png", 53, 29},
        {"rgba16-37x21.png", 37, 21},
        {"baseline-53x29.jpg", 53, 29},
        {"progressive-37x21.jpg", 37, 21},
        {"arithmetic-53x29.jpg", 53, 29},
        {"comment-restart-37x21.jpg", 37, 21},
        {"magick-comment-53x29.jpg", 53, 29},
        {"bitmap-61x17.xbm", 61, 17},
        {"magick-37x21.xbm", 37, 21},
        {"plain-61x17.pbm", 61, 17},
        {"raw-61x17.pbm", 61, 17},
        {"plain-61x17.pgm", 61, 17},
        {"raw-61x17.pgm", 61, 17},
        {"plain-37x21.ppm", 37, 21},
        {"raw-37x21.ppm", 37, 21},
        {"raw16-53x29.ppm", 53, 29},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        Bytes data = sizeFixture(f.file);
        ASSERT_FALSE(data.empty());
        auto size = sniff(data);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, f.width);
        EXPECT_EQ(size->height, f.height);
        // Only the header is needed: the first 400 bytes hold it in every one of these.
        if (data.size() > 400) {
            auto early = sniff(Bytes(data.begin(), data.begin() + 400));
            ASSERT_TRUE(early);
            EXPECT_EQ(early->width, f.width);
            EXPECT_EQ(early->height, f.height);
        }
    }
}

// Where a reader decodes the file, its picture has the sniffed size.
TEST(SniffImageSize, AgreesWithTheReaders) {
    const struct {
        const char* file;
        ImagePtr (*load)(const unsigned char*, std::size_t, const RGBColor&);
    } kFiles[] = {
        {"gif89-comment-53x29.gif", gifLoad}, {"interlaced-53x29.png", pngLoad},
        {"rgba16-37x21.png", pngLoad},        {"magick-37x21.xbm", xbitmapLoad},
        {"plain-61x17.pgm", pbmLoad},         {"raw16-53x29.ppm", pbmLoad},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        Bytes data = sizeFixture(f.file);
        ImagePtr image = f.load(data.data(), data.size(), RGBColor{});
        ASSERT_TRUE(image);
        auto size = sniff(data);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, image->width);
        EXPECT_EQ(size->height, image->height);
    }
}

// The walk skips whole segments: a thumbnail's frame header inside APP1 and a Huffman
// table (DHT, 0xC4, in the frame-marker range) before the frame are not frames.
TEST(SniffImageSize, JpegWalksSegmentsToTheFrameHeader) {
    Bytes jpeg = sizeFixture("baseline-53x29.jpg");
    ASSERT_GT(jpeg.size(), 100u);
    Bytes exif = {0xFF, 0xE1, 0x00, 0x1A, 'E',  'x',  'i',  'f',  0,    0,
                  0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x07, 0x00,
                  0x09, 0x03, 0x01, 0x22, 0x00, 0xFF, 0xD9, 0x00};
    Bytes withThumbnail(jpeg.begin(), jpeg.begin() + 2);
    withThumbnail.insert(withThumbnail.end(), exif.begin(), exif.end());
    withThumbnail.insert(withThumbnail.end(), jpeg.begin() + 2, jpeg.end());
    auto size = sniff(withThumbnail);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 53u);
    EXPECT_EQ(size->height, 29u);

    // Move the first DHT segment in front of the frame header.
    std::size_t sof = findMarker(jpeg, 0xC0), dht = findMarker(jpeg, 0xC4);
    ASSERT_LT(sof, dht);
    ASSERT_LT(dht, jpeg.size());
    std::size_t dhtLength = 2u + (jpeg[dht + 2] << 8 | jpeg[dht + 3]);
    Bytes reordered(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sof));
    reordered.insert(reordered.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(dht),
                     jpeg.begin() + static_cast<std::ptrdiff_t>(dht + dhtLength));
    reordered.insert(reordered.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(sof),
                     jpeg.begin() + static_cast<std::ptrdiff_t>(dht));
    size = sniff(reordered);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 53u);

    // Fill bytes before a marker are allowed; a huge declared frame is given as declared.
    Bytes huge = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0xEA, 0x60, 0xFF, 0xFF};
    size = sniff(huge);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 65535u);
    EXPECT_EQ(size->height, 60000u);

    // Cut anywhere before the frame header's size fields: no size.
    for (std::size_t n = 0; n < sof + 9; ++n)
        EXPECT_FALSE(sniff(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    EXPECT_TRUE(sniff(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sof + 9))));
}

TEST(SniffImageSize, GifGivesTheFirstPictureAfterExtensions) {
    Bytes gif = sizeFixture("gif89-comment-53x29.gif");
    // The logical screen says 53 x 29 too; make it differ to see which one is read.
    gif[6] = 200;
    gif[8] = 100;
    auto size = sniff(gif);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 53u);
    EXPECT_EQ(size->height, 29u);
    // With nothing past the screen descriptor, the screen's size is all there is.
    size = sniff(Bytes(gif.begin(), gif.begin() + 13));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 200u);
    EXPECT_FALSE(sniff(Bytes(gif.begin(), gif.begin() + 12)));
}

TEST(SniffImageSize, HandMadeHeaders) {
    const struct {
        const char* what;
        std::string data;
        bool found;
        unsigned width, height;
    } kCases[] = {
        {"anymap comments", "P2\n# made by hand\n7 # width\n# and\n5\n255\n", true, 7, 5},
        {"no space after the magic", "P6x12 34 255 ", true, 12, 34},
        {"a number ends with the character after it", "P5 12#3\n4 255\n", true, 12, 3},
        {"maxval 0", "P5 1 1 0 x", false, 0, 0},
        {"no maxval yet", "P3 1 1", false, 0, 0},
        {"bitmap needs no maxval", "P4 9 9", true, 9, 9},
        {"saturated", "P1 99999999999999999999 2 ", true, UINT_MAX, 2},
        {"compressed bitmap", std::string("\x2A\x17\x01\x00\x00\x20", 6), true, 256, 32},
        {"not an anymap", "P7 WIDTH 3", false, 0, 0},
        {"xbm after a comment", "/* x */\n#define a_width 8\n#define a_height 3\nstatic", true, 8,
         3},
        {"xbm without height", "#define a_width 8\nstatic char a[] = {0};", false, 0, 0},
        {"xbm negative", "#define a_width -8\n#define a_height 3\n", false, 0, 0},
        {"text is no xbm", "hello\n#define a_width 8\n#define a_height 3\n", false, 0, 0},
        {"png header cut", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0", 22), false,
         0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto size = sniff(c.data);
        ASSERT_EQ(size.has_value(), c.found);
        if (!size) continue;
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
    // A PNG header is read as its four-byte sizes.
    Bytes png = sizeFixture("grey-61x17.png");
    png[16] = 0x7F;
    auto size = sniff(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 0x7F00003Du);
    EXPECT_FALSE(SniffImageSize(nullptr, 10));
}

// Every prefix of every fixture, and each with a byte changed, is read without fault
// (the sanitizer build checks the reads).
TEST(SniffImageSize, EveryPrefixIsSafe) {
    for (const char* name : {"gif89-comment-53x29.gif", "interlaced-53x29.png",
                             "comment-restart-37x21.jpg", "magick-37x21.xbm", "plain-61x17.pgm"}) {
        Bytes data = sizeFixture(name);
        for (std::size_t n = 0; n <= data.size() && n < 400; ++n) {
            Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            (void)sniff(cut);
            if (n > 0) {
                cut[n - 1] ^= 0xFF;
                (void)sniff(cut);
            }
        }
    }
}
