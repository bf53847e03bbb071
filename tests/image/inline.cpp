// The inline-image pipeline: reader choice by type, background, colour fitting, conversion.
#include <gtest/gtest.h>

#include <algorithm>

#include "gif_writer.h"
#include "image/inline.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

const RGBColor kBackground{0x2000, 0x4000, 0x6000};

std::optional<IndexedPicture> decode(const Bytes& data, const char* type, int kind = kDisplayColor,
                                     int maxColors = 256, double gamma = 0) {
    return DecodeToIndexed(data.data(), data.size(), type, kind, maxColors, kBackground, gamma);
}

// Every pixel names a colour of the palette and the palette fits one byte.
void expectConsistent(const IndexedPicture& p) {
    ASSERT_EQ(p.pixels.size(), std::size_t{p.width} * p.height);
    ASSERT_EQ(p.reds.size(), p.greens.size());
    ASSERT_EQ(p.reds.size(), p.blues.size());
    ASSERT_LE(p.reds.size(), 256u);
    for (std::uint8_t v : p.pixels)
        ASSERT_LT(v, p.reds.size());
}

const std::string kXbm =
    "#define t_width 4\n#define t_height 2\nstatic char t_bits[] = {0x05, 0x0a};\n";
const std::string kXpm = "/* XPM */\nx\n\"2 1 2 1\",\n\"a c #ff0000\",\n\"b c None\",\n\"ab\"\n";
const std::string kPgm = "P2 2 1 255 0 255";

Bytes twoColourGif() {
    giftest::GifSpec s;
    s.width = 4;
    s.height = 1;
    s.colors = {255, 255, 255, 10, 20, 30};
    s.pixels = {0, 1, 1, 0};
    return giftest::build(s);
}

} // namespace

TEST(Inline, ReaderChosenByTypeInAnyCase) {
    struct Case {
        Bytes data;
        const char* type;
        bool ok;
    } cases[] = {
        {twoColourGif(), "image/gif", true},
        {twoColourGif(), "IMAGE/GIF", true},
        {imgtest::bytes(kXbm), "image/x-xbitmap", true},
        {imgtest::bytes(kXbm), "image/xbm", true},
        {imgtest::bytes(kXbm), "image/x-xbm", true},
        {imgtest::bytes(kXpm), "image/x-xpixmap", true},
        {imgtest::bytes(kXpm), "image/xpm", true},
        {imgtest::bytes(kXpm), "Image/X-XPM", true},
        {imgtest::bytes(kPgm), "image/x-portable-anymap", true},
        {imgtest::bytes(kPgm), "image/x-portable-bitmap", true},
        {imgtest::bytes(kPgm), "image/x-portable-graymap", true},
        {imgtest::bytes(kPgm), "image/x-portable-pixmap", true},
        {twoColourGif(), "image/jpeg", false},
        {twoColourGif(), "text/plain", false},
        {twoColourGif(), nullptr, false},
        {imgtest::bytes(kXbm), "image/gif", false},
    };
    for (const Case& c : cases) {
        std::optional<IndexedPicture> p = decode(c.data, c.type);
        EXPECT_EQ(p.has_value(), c.ok) << (c.type ? c.type : "(none)");
        if (p) expectConsistent(*p);
        EXPECT_EQ(IsImageType(c.type), c.ok || (c.type && std::string(c.type) == "image/gif"));
    }
}

TEST(Inline, WhiteOfATwoColourPictureShowsTheBackground) {
    std::optional<IndexedPicture> p = decode(twoColourGif(), "image/gif");
    ASSERT_TRUE(p);
    expectConsistent(*p);
    ASSERT_EQ(p->reds.size(), 2u);
    EXPECT_EQ(p->reds[0], kBackground.red);
    EXPECT_EQ(p->greens[0], kBackground.green);
    EXPECT_EQ(p->blues[0], kBackground.blue);
    EXPECT_EQ(p->reds[1], 10 << 8);
    EXPECT_EQ(p->pixels, (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(Inline, BitmapOnAColourDisplay) {
    // Black foreground, background-coloured background, two palette entries in first-met order.
    for (double gamma : {0.0, 2.0}) {
        std::optional<IndexedPicture> p =
            decode(imgtest::bytes(kXbm), "image/x-xbitmap", kDisplayColor, 256, gamma);
        ASSERT_TRUE(p);
        expectConsistent(*p);
        ASSERT_EQ(p->reds.size(), 2u);
        // 0x05 on file: pixels 0 and 2 set.
        EXPECT_EQ(p->pixels, (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 0, 1, 0}));
        EXPECT_EQ(p->reds[0], 0);
        EXPECT_EQ(p->blues[0], 0);
        // The background's high bytes, times 257; a bitmap is never gamma-corrected.
        EXPECT_EQ(p->reds[1], 0x20 * 257);
        EXPECT_EQ(p->greens[1], 0x40 * 257);
        EXPECT_EQ(p->blues[1], 0x60 * 257);
    }
}

TEST(Inline, MonochromeAndTwoColourLimitDither) {
    Bytes gif = imgtest::readFile(imgtest::fixture("gif/redhat.gif"));
    for (auto [kind, maxColors] : {std::pair{kDisplayMono, 256}, std::pair{kDisplayColor, 2}}) {
        std::optional<IndexedPicture> p = decode(gif, "image/gif", kind, maxColors);
        ASSERT_TRUE(p);
        expectConsistent(*p);
        EXPECT_EQ(p->reds.size(), 2u);
        for (std::size_t i = 0; i < p->reds.size(); ++i)
            EXPECT_TRUE(p->reds[i] == 0 || p->reds[i] == 65535) << p->reds[i];
    }
    // A grey-scale display keeps the colours.
    std::optional<IndexedPicture> p = decode(gif, "image/gif", kDisplayGrey, 256);
    ASSERT_TRUE(p);
    EXPECT_GT(p->reds.size(), 2u);
}

TEST(Inline, MaxColorsReducesTheMap) {
    Bytes gif = imgtest::readFile(imgtest::fixture("gif/processing.gif"));
    for (int maxColors : {3, 16, 100}) {
        std::optional<IndexedPicture> p = decode(gif, "image/gif", kDisplayColor, maxColors);
        ASSERT_TRUE(p);
        expectConsistent(*p);
        EXPECT_LE(p->reds.size(), std::size_t(maxColors));
    }
}

TEST(Inline, ManyColouredTrueImagesAreReducedNotCollapsed) {
    // 300 distinct colours do not fit one-byte pixels; handing out the first 256 in order
    // and colour 0 for the rest would paint most of a photograph in one colour.
    std::string ppm = "P3 300 1 255\n";
    for (int i = 0; i < 300; ++i)
        ppm += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 7\n";
    std::optional<IndexedPicture> p = decode(imgtest::bytes(ppm), "image/x-portable-pixmap");
    ASSERT_TRUE(p);
    expectConsistent(*p);
    EXPECT_LE(p->reds.size(), 256u);
    for (int i = 0; i < 300; ++i) {
        int want = (i % 256) * 257;
        int got = p->reds[p->pixels[std::size_t(i)]];
        EXPECT_NEAR(got, want, 4096) << "pixel " << i;
    }
    // A picture of at most 256 colours keeps every colour exactly, in the order met.
    std::string few = "P3 3 1 255\n9 8 7 1 2 3 9 8 7\n";
    p = decode(imgtest::bytes(few), "image/x-portable-pixmap");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->reds.size(), 2u);
    EXPECT_EQ(p->pixels[0], 0);
    EXPECT_EQ(p->pixels[1], 1);
    EXPECT_EQ(p->pixels[2], 0);
    EXPECT_EQ(p->reds[1], 1 * 257);
}

TEST(Inline, DeepMapsAreReducedToOneBytePixels) {
    // An XPM of 300 colours with maxColors above 256: the widget still gets byte pixels.
    std::string xpm = "/* XPM */\nx\n\"300 1 300 2\",\n";
    auto key = [](int i) { return std::string{char('A' + i / 26), char('a' + i % 26)}; };
    char colour[16];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", i % 256, (i * 7) % 256,
                      255 - i % 256);
        xpm += "\"" + key(i) + " c " + colour + "\",\n";
    }
    xpm += "\"";
    for (int i = 0; i < 300; ++i)
        xpm += key(i);
    xpm += "\"\n";
    std::optional<IndexedPicture> p =
        decode(imgtest::bytes(xpm), "image/x-xpixmap", kDisplayColor, 1000);
    ASSERT_TRUE(p);
    expectConsistent(*p);
    EXPECT_LE(p->reds.size(), 256u);
    EXPECT_GT(p->reds.size(), 200u);
}

TEST(Inline, IndexesBeyondTheColoursBecomeZero) {
    // A GIF that names index 200 with two colours, and one without any colour map.
    giftest::GifSpec s;
    s.width = 3;
    s.height = 1;
    s.colors = {0, 0, 0, 90, 90, 90};
    s.pixels = {1, 200, 1};
    s.root = 8;
    std::optional<IndexedPicture> p = decode(giftest::build(s), "image/gif");
    ASSERT_TRUE(p);
    expectConsistent(*p);
    EXPECT_EQ(p->pixels, (std::vector<std::uint8_t>{1, 0, 1}));
    s.colors.clear();
    p = decode(giftest::build(s), "image/gif");
    ASSERT_TRUE(p);
    expectConsistent(*p);
    EXPECT_EQ(p->reds.size(), 1u);
}

TEST(Inline, GammaAndXpmNone) {
    std::optional<IndexedPicture> plain =
        decode(imgtest::bytes(kXpm), "image/x-xpixmap", kDisplayColor, 256, 0);
    std::optional<IndexedPicture> bright =
        decode(imgtest::bytes(kXpm), "image/x-xpixmap", kDisplayColor, 256, 2.0);
    ASSERT_TRUE(plain && bright);
    EXPECT_EQ(plain->reds[0], 0xFF00);
    EXPECT_EQ(plain->reds[1], kBackground.red); // "None" shows the background
    EXPECT_EQ(plain->greens[1], kBackground.green);
    EXPECT_EQ(bright->reds[1], 90 << 8); // 0x20 brightened by gamma 2
}

TEST(Inline, ZeroSizePicture) {
    // Also dithered and expanded: a bitmap of width 0 still has its rows.
    for (int kind : {kDisplayColor, kDisplayMono}) {
        std::optional<IndexedPicture> p =
            decode(imgtest::bytes("P2 0 3 255 "), "image/x-portable-graymap", kind);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, 0u);
        EXPECT_EQ(p->height, 3u);
        EXPECT_TRUE(p->pixels.empty());
    }
}

// A text rendering takes a GIF's size from its header: it must give a picture exactly
// where decoding gives one, of the same size, and leave other types to the decoding.
TEST(Inline, SizeFromTheHeaderMatchesTheDecoding) {
    Bytes good = twoColourGif();
    Bytes truncated(good.begin(), good.end() - 6); // data cut inside the pixels
    Bytes bad_signature = good;
    bad_signature[3] = '7';
    bad_signature[4] = '0';
    Bytes headers_only(good.begin(), good.begin() + 13);
    // A 60000 x 60000 picture with the data of a 2 x 2 one: far more pixels than its
    // data could fill. Width and height sit in the image descriptor after the 13-byte
    // screen and the 6-byte map.
    giftest::GifSpec small;
    small.width = 2;
    small.height = 2;
    small.colors = {0, 0, 0, 255, 255, 255};
    small.pixels.assign(4, 1);
    Bytes big = giftest::build(small);
    big[13 + 6 + 5] = 0x60, big[13 + 6 + 6] = 0xEA, big[13 + 6 + 7] = 0x60, big[13 + 6 + 8] = 0xEA;
    struct Case {
        const char* what;
        Bytes data;
        const char* type;
    };
    const Case cases[] = {
        {"a whole picture", good, "image/gif"},
        {"a cut-off picture", truncated, "image/gif"},
        {"not a GIF", bad_signature, "image/gif"},
        {"headers without a picture", headers_only, "image/gif"},
        {"larger than its data", big, "image/gif"},
        {"another reader", Bytes(kXbm.begin(), kXbm.end()), "image/x-xbitmap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode(c.data, c.type);
        auto sized =
            SizeToIndexed(c.data.data(), c.data.size(), c.type, kDisplayColor, 256, kBackground, 0);
        ASSERT_EQ(sized.has_value(), decoded.has_value());
        if (!decoded) continue;
        EXPECT_EQ(sized->width, decoded->width);
        EXPECT_EQ(sized->height, decoded->height);
        if (std::string(c.type) == "image/gif")
            EXPECT_TRUE(sized->pixels.empty()); // nothing was decoded
        else
            expectConsistent(*sized);
    }
    for (const char* name : {"madras-interlaced.gif", "noise-400x300.gif", "tai-ku.gif"}) {
        SCOPED_TRACE(name);
        Bytes data = imgtest::readFile(imgtest::fixture(std::string("gif/") + name));
        auto decoded = decode(data, "image/gif");
        auto sized = SizeToIndexed(data.data(), data.size(), "image/gif", kDisplayColor, 256,
                                   kBackground, 0);
        ASSERT_TRUE(decoded && sized);
        EXPECT_EQ(sized->width, decoded->width);
        EXPECT_EQ(sized->height, decoded->height);
    }
}

namespace {

// A P6 pixmap of 32 x 16 pixels, each of its own colour (512 colours).
Bytes manyColourPixmap(Bytes& rgb) {
    rgb.clear();
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 32; ++x)
            for (unsigned char c :
                 {static_cast<unsigned char>(x * 8), static_cast<unsigned char>(y * 16),
                  static_cast<unsigned char>((x + y) * 5)})
                rgb.push_back(c);
    std::string head = "P6 32 16 255\n";
    Bytes data(head.begin(), head.end());
    data.insert(data.end(), rgb.begin(), rgb.end());
    return data;
}

} // namespace

TEST(TrueColourDisplay, KeepsEveryColourBesideTheMappedPicture) {
    Bytes rgb;
    Bytes data = manyColourPixmap(rgb);
    auto exact = decode(data, "image/x-portable-pixmap", kDisplayTrue, 256);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->rgb, rgb);
    // The mapped picture for printing is made as for any colour display.
    auto mapped = decode(data, "image/x-portable-pixmap", kDisplayColor, 256);
    ASSERT_TRUE(mapped);
    expectConsistent(*exact);
    EXPECT_EQ(exact->pixels, mapped->pixels);
    EXPECT_EQ(exact->reds, mapped->reds);
    EXPECT_TRUE(mapped->rgb.empty());
    EXPECT_TRUE(exact->mask.empty()); // nothing is transparent
    // maxColors on a true-colour screen does not reduce what is drawn, except 2, which
    // asks for the dithered bitmap.
    auto few = decode(data, "image/x-portable-pixmap", kDisplayTrue, 16);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->rgb, rgb);
    auto two = decode(data, "image/x-portable-pixmap", kDisplayTrue, 2);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->rgb.empty());
}

TEST(TrueColourDisplay, ColoursFollowGammaAndTheTwoColourBackground) {
    // A map of two entries shows the background in place of white, as the mapped picture does.
    auto gif = decode(twoColourGif(), "image/gif", kDisplayTrue);
    ASSERT_TRUE(gif);
    const Bytes expected = {0x20, 0x40, 0x60, 10, 20, 30, 10, 20, 30, 0x20, 0x40, 0x60};
    EXPECT_EQ(gif->rgb, expected);
    for (double gamma : {0.0, 2.0}) {
        SCOPED_TRACE(gamma);
        auto p = decode(imgtest::bytes(kXpm), "image/x-xpixmap", kDisplayTrue, 256, gamma);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->rgb.size(), std::size_t{p->width} * p->height * 3);
        for (std::size_t i = 0; i < p->pixels.size(); ++i) {
            EXPECT_EQ(p->rgb[3 * i], p->reds[p->pixels[i]] >> 8);
            EXPECT_EQ(p->rgb[3 * i + 1], p->greens[p->pixels[i]] >> 8);
            EXPECT_EQ(p->rgb[3 * i + 2], p->blues[p->pixels[i]] >> 8);
        }
    }
    // A bitmap keeps to the mapped picture.
    auto xbm = decode(imgtest::bytes(kXbm), "image/x-xbitmap", kDisplayTrue);
    ASSERT_TRUE(xbm);
    EXPECT_TRUE(xbm->rgb.empty());
}

TEST(TrueColourDisplay, TransparentPixelsAreMasked) {
    giftest::GifSpec s;
    s.width = 3;
    s.height = 2;
    s.colors = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    s.pixels = {0, 1, 2, 2, 1, 0};
    s.transparent = 1;
    Bytes gif = giftest::build(s);
    auto p = decode(gif, "image/gif", kDisplayTrue);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mask, (std::vector<std::uint8_t>{1, 0, 1, 1, 0, 1}));
    // The transparent colour itself is the background, for screens without a mask.
    EXPECT_EQ(p->rgb[3], 0x20);
    EXPECT_EQ(p->rgb[4], 0x40);
    auto colour = decode(gif, "image/gif", kDisplayColor);
    ASSERT_TRUE(colour);
    EXPECT_TRUE(colour->mask.empty());
    // A transparent index no pixel uses leaves nothing to mask.
    s.transparent = 7;
    auto none = decode(giftest::build(s), "image/gif", kDisplayTrue);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->mask.empty());
    // A PNG with an alpha channel: the pixels of no coverage at all are masked, as
    // ImageMagick reads its alpha channel; half-covering ones are drawn.
    const std::string png = testing::TempDir() + "/masked.png";
    bool ok = false;
    imgtest::run("convert -size 8x6 xc:none -fill '#ff000080' -draw 'rectangle 2,1 5,4' "
                 "-fill red -draw 'point 0,0' '" +
                     png + "' 2>/dev/null",
                 &ok);
    if (!ok) GTEST_SKIP() << "ImageMagick's convert is not installed";
    Bytes alpha = imgtest::run("convert '" + png + "' -alpha extract -depth 8 gray:-", &ok);
    auto q = decode(imgtest::readFile(png), "image/png", kDisplayTrue);
    ASSERT_TRUE(q);
    ASSERT_EQ(alpha.size(), std::size_t{q->width} * q->height);
    std::vector<std::uint8_t> expected_mask;
    for (unsigned char a : alpha)
        expected_mask.push_back(a > 0 ? 1 : 0);
    EXPECT_EQ(q->mask, expected_mask);
    EXPECT_EQ(std::count(q->mask.begin(), q->mask.end(), 1), 17);
}
