// Tests of the shipped inline-image rules that turn PNG, JPEG and WebP pictures into PNM for the
// readers.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/inline.h"
#include "retrieval/convert.h"

namespace {

using RGB = std::array<int, 3>;

std::string SourceDir() {
    const char* dir = std::getenv("TALVIRA_SOURCE_DIR");
    return dir ? dir : TALVIRA_TEST_DIR "/..";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ImageMagick's convert, the reference that makes the test pictures.
std::string ConvertProgram() {
    return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

// The colour of one pixel of a decoded picture, 8 bits a channel.
RGB PixelAt(const Image& image, unsigned x, unsigned y) {
    std::size_t i = std::size_t{y} * image.width + x;
    if (image.type == kTrueImage)
        return {image.data[3 * i], image.data[3 * i + 1], image.data[3 * i + 2]};
    unsigned index = image.pixel(i);
    return {image.rgb.red[index] >> 8, image.rgb.green[index] >> 8, image.rgb.blue[index] >> 8};
}

class PNGJPEGTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/talvira-pictures-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        rules_ = ReadConvertFiles((SourceDir() + "/data/convert").c_str());
        ASSERT_FALSE(rules_.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Writes a picture as a PAM with alpha and has convert make `name` of it with
    // `options`, in the format `format` names ("png48:"; empty: by the name's ending).
    std::string Make(const std::string& name, unsigned width, unsigned height,
                     const std::vector<std::array<int, 4>>& pixels, const std::string& options = "",
                     const std::string& format = "") {
        std::string pam = dir_ + "/source.pam";
        std::ofstream out(pam, std::ios::binary);
        out << "P7\nWIDTH " << width << "\nHEIGHT " << height
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (const auto& p : pixels)
            for (int v : p)
                out.put(static_cast<char>(v));
        out.close();
        std::string target = dir_ + "/" + name;
        std::string command =
            ConvertProgram() + " '" + pam + "' " + options + " '" + format + target + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadAll(target);
    }

    // The picture as the inline-image code sees it: read at once by a reader of the
    // browser (PNG), else converted by the shipped rules and then read. Transparent
    // parts are mixed with the default page background.
    ImagePtr Decode(const std::string& bytes, const char* type) {
        const RGBColor moccasin{255 * 257, 228 * 257, 181 * 257};
        if (IsImageType(type))
            return DecodeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               type, moccasin);
        DocPtr doc = BuildDocument(bytes, static_cast<int>(bytes.size()), type, true);
        doc->url = ParseURL("http://h/picture");
        DocPtr error = ConvertDocumentInPlace(*doc, &rules_, "inline", nullptr);
        EXPECT_FALSE(error) << (error && error->data ? *error->data : "");
        if (error || !doc->pdata) return nullptr;
        EXPECT_TRUE(IsImageType(doc->pcontent_type->c_str())) << *doc->pcontent_type;
        return DecodeImage(reinterpret_cast<const unsigned char*>(doc->pdata->data()), doc->plength,
                           doc->pcontent_type->c_str(), moccasin);
    }

    std::string dir_;
    ConverterList rules_;
};

void ExpectNear(const RGB& got, const RGB& want, int tolerance) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

// The default page background, with which transparent parts are mixed.
const RGB kMoccasin = {255, 228, 181};

TEST_F(PNGJPEGTest, PNGPixelsArriveExactly) {
    const std::vector<std::array<int, 4>> pixels = {
        {255, 0, 0, 255}, {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 255, 255},
        {0, 0, 0, 255},   {128, 64, 32, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
    struct Case {
        const char* name;
        const char* options;
        const char* format;
    };
    const Case cases[] = {
        {"opaque.png", "-alpha off", ""},
        {"interlaced.png", "-alpha off -interlace PNG", ""},
        {"sixteen.png", "-alpha off -depth 16", "png48:"},
        {"palette.png", "-alpha off", "png8:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = Make(c.name, 4, 2, pixels, c.options, c.format);
        ImagePtr image = Decode(png, "image/png");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, 4u);
        ASSERT_EQ(image->height, 2u);
        for (unsigned i = 0; i < pixels.size(); ++i)
            ExpectNear(PixelAt(*image, i % 4, i / 4), {pixels[i][0], pixels[i][1], pixels[i][2]},
                       0);
    }
}

TEST_F(PNGJPEGTest, PNGTransparencyShowsTheBackground) {
    std::string png =
        Make("alpha.png", 3, 1, {{255, 0, 0, 0}, {0, 0, 255, 255}, {255, 0, 0, 128}}, "", "png32:");
    ImagePtr image = Decode(png, "image/png");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 3u);
    ExpectNear(PixelAt(*image, 0, 0), kMoccasin, 0);
    ExpectNear(PixelAt(*image, 1, 0), {0, 0, 255}, 0);
    // Half transparent red: half red, half background.
    ExpectNear(PixelAt(*image, 2, 0), {255, 114, 91}, 2);

    // WebP keeps its transparency through the same mixing.
    std::string webp_file = dir_ + "/alpha.webp";
    std::string command =
        "cwebp -quiet -lossless -exact '" + dir_ + "/alpha.png' -o '" + webp_file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    image = Decode(ReadAll(webp_file), "image/webp");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 3u);
    ExpectNear(PixelAt(*image, 0, 0), kMoccasin, 0);
    ExpectNear(PixelAt(*image, 1, 0), {0, 0, 255}, 0);
    ExpectNear(PixelAt(*image, 2, 0), {255, 114, 91}, 2);

    // A grey picture with transparency takes the background's colour too.
    std::string grey =
        Make("grey-alpha.png", 2, 1, {{90, 90, 90, 255}, {90, 90, 90, 0}}, "-colorspace Gray");
    image = Decode(grey, "image/png");
    ASSERT_TRUE(image);
    ExpectNear(PixelAt(*image, 0, 0), {90, 90, 90}, 1);
    ExpectNear(PixelAt(*image, 1, 0), kMoccasin, 1);
}

TEST_F(PNGJPEGTest, JPEGPicturesDecode) {
    // Two blocks of 8 x 8 pixels, so that the compression keeps their colours close.
    std::vector<std::array<int, 4>> pixels;
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 16; ++x)
            pixels.push_back(x < 8 ? std::array<int, 4>{200, 30, 40, 255}
                                   : std::array<int, 4>{20, 60, 220, 255});
    struct Case {
        const char* name;
        const char* options;
        const char* type;
        int tolerance;
    };
    const Case cases[] = {
        {"baseline.jpg", "-alpha off -quality 95", "image/jpeg", 12},
        {"progressive.jpg", "-alpha off -quality 95 -interlace JPEG", "image/jpeg", 12},
        {"other-name.jpg", "-alpha off -quality 95", "image/jpg", 12},
        // djpeg cannot write CMYK as PNM; the rule falls back to jpegtopnm.
        {"cmyk.jpg", "-alpha off -quality 95 -colorspace CMYK", "image/jpeg", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string jpeg = Make(c.name, 16, 8, pixels, c.options);
        ImagePtr image = Decode(jpeg, c.type);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, 16u);
        ASSERT_EQ(image->height, 8u);
        ExpectNear(PixelAt(*image, 3, 4), {200, 30, 40}, c.tolerance);
        ExpectNear(PixelAt(*image, 12, 4), {20, 60, 220}, c.tolerance);
    }
    // A grey JPEG becomes a grey map.
    std::string grey = Make("grey.jpg", 16, 8, pixels, "-alpha off -colorspace Gray");
    ImagePtr image = Decode(grey, "image/jpeg");
    ASSERT_TRUE(image);
    RGB left = PixelAt(*image, 3, 4);
    EXPECT_EQ(left[0], left[1]);
    EXPECT_EQ(left[1], left[2]);
}

// Damaged pictures give no picture (or, from a converter, an error document), never a
// crash or a hang.
TEST_F(PNGJPEGTest, DamagedPicturesAreRefused) {
    std::string png = Make("whole.png", 4, 4, std::vector<std::array<int, 4>>(16, {1, 2, 3, 255}));
    std::string jpeg = Make("whole.jpg", 4, 4, std::vector<std::array<int, 4>>(16, {1, 2, 3, 255}));
    std::string bad_data = png;
    bad_data[bad_data.size() - 20] ^= 0x55; // inside the picture data, before the end chunk
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    const Case cases[] = {
        {"garbage PNG", "not a picture at all", "image/png"},
        {"cut PNG", png.substr(0, 20), "image/png"},
        {"PNG cut inside its data", png.substr(0, png.size() - 16), "image/png"},
        {"PNG with damaged data", bad_data, "image/png"},
        {"garbage JPEG", "not a picture at all", "image/jpeg"},
        {"garbage WebP", "RIFF\x10\0\0\0WEBPVP8 ", "image/webp"},
        {"cut JPEG", jpeg.substr(0, 2), "image/jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (IsImageType(c.type)) {
            ImagePtr image = DecodeImage(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                         c.bytes.size(), c.type, RGBColor{});
            // Without a whole header there is no picture; past it, whatever the reader
            // still makes of the data has the picture's size.
            if (c.bytes.size() < 33) {
                EXPECT_FALSE(image);
            } else if (image) {
                EXPECT_EQ(image->width, 4u);
            }
            continue;
        }
        DocPtr doc = BuildDocument(c.bytes, static_cast<int>(c.bytes.size()), c.type, true);
        DocPtr error = ConvertDocumentInPlace(*doc, &rules_, "inline", nullptr);
        if (error) {
            EXPECT_EQ(error->status, DS_ERROR);
            continue;
        }
        // Whatever a tool printed must not decode into a picture of the wrong size.
        ASSERT_TRUE(doc->pdata);
        ImagePtr image = DecodeImage(reinterpret_cast<const unsigned char*>(doc->pdata->data()),
                                     doc->plength, doc->pcontent_type->c_str(), RGBColor{});
        if (image) {
            EXPECT_EQ(image->width, 4u);
        }
    }
}

// The browser's PNG reader against pngtopnm -mix with the same background (netpbm, the
// tool the pictures went through before), pixel for pixel, over the kinds of PNG there are.
TEST_F(PNGJPEGTest, PNGReaderMatchesPngtopnm) {
    std::vector<std::array<int, 4>> pixels;
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 7; ++x)
            pixels.push_back({static_cast<int>(x * 40), static_cast<int>(y * 50),
                              static_cast<int>((x * y * 13) % 256),
                              static_cast<int>(x == 0   ? 0
                                               : x == 1 ? 90
                                                        : 255)});
    struct Case {
        const char* name;
        const char* options;
        const char* format;
    };
    const Case cases[] = {
        {"rgba.png", "", "png32:"},
        {"rgb.png", "-alpha off", "png24:"},
        {"interlaced-rgba.png", "-interlace PNG", "png32:"},
        {"sixteen-rgba.png", "-depth 16", "png64:"},
        {"palette-with-transparency.png", "", "png8:"},
        {"grey.png", "-alpha off -colorspace Gray", ""},
        {"grey-alpha.png", "-colorspace Gray", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = Make(c.name, 7, 6, pixels, c.options, c.format);
        ImagePtr ours = Decode(png, "image/png");
        ASSERT_TRUE(ours);
        std::string ppm_file = dir_ + "/oracle.ppm";
        std::string command =
            "pngtopnm -mix -background=#ffe4b5 '" + dir_ + "/" + c.name + "' > '" + ppm_file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string oracle = ReadAll(ppm_file);
        ImagePtr theirs = DecodeImage(reinterpret_cast<const unsigned char*>(oracle.data()),
                                      oracle.size(), "image/x-portable-anymap", RGBColor{});
        ASSERT_TRUE(theirs);
        ASSERT_EQ(ours->width, theirs->width);
        ASSERT_EQ(ours->height, theirs->height);
        for (unsigned y = 0; y < ours->height; ++y)
            for (unsigned x = 0; x < ours->width; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                ExpectNear(PixelAt(*ours, x, y), PixelAt(*theirs, x, y), 1);
            }
    }
}

// A PNG opened as a document (not inline) is left to the viewer: no rule converts it.
// Inline, the browser reads it itself.
TEST_F(PNGJPEGTest, DocumentsAreNotConvertedForInlineUse) {
    EXPECT_EQ(GetConvert(&rules_, "http", "image/png"), nullptr);
    EXPECT_EQ(GetConvert(&rules_, "https", "image/jpeg"), nullptr);
    EXPECT_TRUE(IsImageType("image/png"));
    EXPECT_NE(GetConvert(&rules_, "inline", "image/jpeg"), nullptr);
}

} // namespace

// A header may claim far more pixels than its data can hold: such a picture is refused
// at once, while a large picture that deflate packed tightly still decodes. Both files
// were made with Python's zlib (tests/fixtures/image/SOURCES.md).
TEST(PNGSizes, ClaimsBeyondTheDataAreRefusedAndTightPicturesDecode) {
    const RGBColor white{0xffff, 0xffff, 0xffff};
    auto load = [&](const char* name) {
        std::string data = ReadAll(std::string(TALVIRA_TEST_DIR) + "/fixtures/image/png/" + name);
        EXPECT_FALSE(data.empty()) << name;
        return pngLoad(reinterpret_cast<const unsigned char*>(data.data()), data.size(), white);
    };
    EXPECT_FALSE(load("claims-8000-square.png"));   // 8000 x 8000 in 100 bytes
    ImagePtr image = load("tight-2000-square.png"); // 2000 x 2000 in 4 KB
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2000u);
    EXPECT_EQ(image->height, 2000u);
    EXPECT_EQ(image->data[0], 0);
}

// A chunk header at the very end of the data, claiming nearly 2 GB: with fewer than
// 12 bytes behind its start it can hold neither its data nor its CRC, and libpng
// must never be handed its length (it would allocate it).
TEST(PNGSizes, ChunkHeaderAtTheEndIsNotAllocated) {
    const RGBColor white{0xffff, 0xffff, 0xffff};
    for (const char* name : {"chunk-header-at-the-end.png", "chunk-header-without-crc.png"}) {
        SCOPED_TRACE(name);
        std::string data = ReadAll(std::string(TALVIRA_TEST_DIR) + "/fixtures/image/png/" + name);
        ASSERT_GE(data.size(), 40u);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        ImagePtr image =
            pngLoad(reinterpret_cast<const unsigned char*>(data.data()), data.size(), white);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_FALSE(image);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100L * 1024) << "KB of peak growth";
    }
}
