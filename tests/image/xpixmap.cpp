// XPM reader: colour keys and names, "None", layout variations, errors, and netpbm as oracle.
#include <gtest/gtest.h>

#include <fstream>

#include "image/image.h"
#include "image/inline.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

// Loads XPM texts with xpixmapLoad and checks the pixel indices and the 16-bit colour table that
// come back. The helper xpm builds a text from its values line, colour lines and rows, load reads
// it against kBackground, and entry takes a colour out of the table for comparison. ParseColorName
// is tested directly and against the X colour database. The other oracle tests exchange files with
// netpbm through a temporary directory, so its programs must be installed, as must rgb.txt. The
// three parts of kBackground differ, so a swapped channel would show.
const RGBColor kBackground{0x1111, 0x2222, 0x3333};

ImagePtr load(const std::string& text) {
    Bytes b = imgtest::bytes(text);
    return xpixmapLoad(b.data(), b.size(), kBackground);
}

// The values are width, height, number of colours and characters per pixel. They are not checked
// against the lists, which lets the error tests state wrong counts. Strings are quoted but not
// escaped, so a caller who needs a quote inside one must supply the backslash.
std::string xpm(const std::string& values, const std::vector<std::string>& colours,
                const std::vector<std::string>& rows, bool pixelsComment = true) {
    std::string s = "/* XPM */\nstatic char *t[] = {\n\"" + values + "\",\n";
    for (const std::string& c : colours)
        s += "\"" + c + "\",\n";
    if (pixelsComment) s += "/* pixels */\n";
    // The last row gets no comma after it. The test i + 1 < rows.size() also holds up for an empty
    // list, where rows.size() - 1 would wrap.
    for (std::size_t i = 0; i < rows.size(); ++i)
        s += "\"" + rows[i] + (i + 1 < rows.size() ? "\",\n" : "\"\n");
    return s + "};\n";
}

// Collects one colour from three parallel arrays; the index is a value such as pixel() returns.
RGBColor entry(const Image& image, unsigned i) {
    return {image.rgb.red[i], image.rgb.green[i], image.rgb.blue[i]};
}

// The tests use this inside EXPECT_TRUE, because the templates behind EXPECT_EQ would not find an
// operator declared in this unnamed namespace.
bool operator==(const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace

// Colours enter the table in the order of their lines: blank is 0, dot 1, X 2 and o 3. The rows "
// .Xo" and "oX. " therefore read 0 1 2 3 and 3 2 1 0.
TEST(Xpm, KeysColoursAndNone) {
    ImagePtr image = load(
        xpm("4 2 4 1", {"  c None", ". c #FF0000", "X c red", "o c #0000ff"}, {" .Xo", "oX. "}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, kRGBImage);
    // The indices 0 to 3 need two bits.
    EXPECT_EQ(image->depth, 2u);
    EXPECT_EQ(image->rgb.used, 4u);
    EXPECT_TRUE(entry(*image, 0) == kBackground); // None shows the window background
    // Two hex digits fill the high byte and leave the low one 0, so #FF0000 gives 0xFF00. The name
    // red gives 0xFFFF and so remains a separate entry.
    EXPECT_TRUE(entry(*image, 1) == (RGBColor{0xFF00, 0, 0}));
    EXPECT_TRUE(entry(*image, 2) == (RGBColor{0xFFFF, 0, 0}));
    EXPECT_TRUE(entry(*image, 3) == (RGBColor{0, 0, 0xFF00}));
    std::vector<unsigned> pixels;
    // The index runs on across rows: 4 x 2 pixels, with 4 the first one of the second row.
    for (std::size_t i = 0; i < 8; ++i)
        pixels.push_back(image->pixel(i));
    EXPECT_EQ(pixels, (std::vector<unsigned>{0, 1, 2, 3, 3, 2, 1, 0}));
}

// Each text is a picture of two pixels using colour 0 and then colour 1, so one set of checks
// serves them all. In the backslash case the file holds a\" for the two characters a and quote, so
// its row is one such pair followed by bb.
TEST(Xpm, LayoutVariations) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"no line between colours and pixels",
         xpm("2 1 2 1", {"a c black", "b c white"}, {"ab"}, false)},
        {"two characters per pixel with a backslash",
         xpm("2 1 2 2", {"a\\\" c black", "bb c white"}, {"a\\\"bb"})},
        {"several keys, the colour key wins",
         xpm("2 1 2 1", {"a m white c black", "b s x c white"}, {"ab"})},
        {"multi-word colour name", xpm("2 1 2 1", {"a c Black", "b c White Smoke"}, {"ab"})},
        {"none in any case", xpm("2 1 2 1", {"a c black", "b c NONE"}, {"ab"})},
        {"carriage returns",
         "/* XPM */\r\nstatic char *t[] = {\r\n\"2 1 2 1\",\r\n\"a c black\",\r\n"
         "\"b c white\",\r\n\"ab\"\r\n};\r\n"},
    };
    for (const Case& c : cases) {
        ImagePtr image = load(c.text);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->pixel(0), 0u) << c.name;
        EXPECT_EQ(image->pixel(1), 1u) << c.name;
        EXPECT_EQ(image->rgb.red[0], 0) << c.name;
        // With NONE the second colour is the background, whose red of 0x1111 is not 0 either.
        EXPECT_NE(image->rgb.red[1], 0) << c.name;
    }
}

// Several cases are well formed but their counts disagree with the content, such as one row for a
// height of 2 or 100000 colours with a single line. In the first case substr(10) drops the usual
// first line, 9 characters and the line break, to put another in its place.
TEST(Xpm, ErrorsGiveNull) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"bad first line", "/* XPM2 */\n" + xpm("1 1 1 1", {"a c black"}, {"a"}).substr(10)},
        {"zero width", xpm("0 1 1 1", {"a c black"}, {""})},
        {"no colours", xpm("1 1 0 1", {}, {"a"})},
        {"unknown colour name", xpm("1 1 1 1", {"a c nosuchcolour"}, {"a"})},
        {"bad hex colour", xpm("1 1 1 1", {"a c #12345"}, {"a"})},
        {"pixel without colour", xpm("2 1 1 1", {"a c black"}, {"ab"})},
        {"row too long", xpm("1 1 1 1", {"a c black"}, {"aa"})},
        {"missing row", xpm("1 2 1 1", {"a c black"}, {"a"})},
        {"cut in the colours", "/* XPM */\nx\n\"1 1 2 1\",\n\"a c black\",\n"},
        {"size beyond the data", xpm("60000 60000 1 1", {"a c black"}, {"a"})},
        {"more colours than lines", xpm("1 1 100000 1", {"a c black"}, {"a"})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(load(c.text)) << c.name;
}

// After # the digits split into three equal groups that fill each part from the top, so #fff gives
// 0xF000. The rgb: form scales each group to the full range instead: f is 15 of 15 and gives
// 0xFFFF, and 80 gives 0x8080.
TEST(Xpm, ColourNames) {
    struct Case {
        const char* text;
        bool ok;
        // Multiplying by 257 repeats an 8-bit value in both bytes: 211 is 0xD3 and gives 0xD3D3,
        // and 255 gives 0xFFFF.
        RGBColor colour;
    } cases[] = {
        {"#fff", true, {0xF000, 0xF000, 0xF000}},
        {"#102030", true, {0x1000, 0x2000, 0x3000}},
        {"#123456789", true, {0x1230, 0x4560, 0x7890}},
        {"#ffffffffffff", true, {0xFFFF, 0xFFFF, 0xFFFF}},
        {"rgb:f/80/fff", true, {0xFFFF, 0x8080, 0xFFFF}},
        {"White", true, {0xFFFF, 0xFFFF, 0xFFFF}},
        {"light GRAY", true, {211 * 257, 211 * 257, 211 * 257}},
        {"gray50", true, {127 * 257, 127 * 257, 127 * 257}},
        {"grey100", true, {0xFFFF, 0xFFFF, 0xFFFF}},
        {"gray101", false, {}},
        {"#12", false, {}},
        {"#ggg", false, {}},
        {"", false, {}},
        {"rgb:1/2", false, {}},
    };
    for (const Case& c : cases) {
        std::optional<RGBColor> parsed = ParseColorName(c.text);
        // Fatal, so the value is not read below when the parser gave none.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(*parsed == c.colour) << c.text;
        }
    }
}

TEST(XpmOracle, PpmtoxpmRoundTrip) {
    // netpbm writes the XPM in hex (its colour names follow its own dictionary, not X's);
    // ours must give back the original pixels.
    imgtest::TempDir dir;
    for (const char* options : {"-hexonly"}) {
        // An upper bound on the colours in the picture, since the 437 pixels pick theirs at random
        // and may miss some.
        for (unsigned colours : {2u, 7u, 100u, 300u}) {
            const unsigned w = 23, h = 19;
            // The size is spelled out in the text and must match w and h.
            std::string ppm = "P3\n23 19\n255\n";
            std::uint32_t seed = colours;
            std::vector<unsigned> samples;
            const unsigned palette[] = {0, 255, 128, 17, 200, 64};
            for (unsigned i = 0; i < w * h; ++i) {
                seed = seed * 1103515245 + 12345;
                // The shift drops the low bits, which repeat quickly in this kind of generator.
                unsigned c = (seed >> 12) % colours;
                // Each c gets its own colour within 0 to 255. With 7 colours c / 6 tells 6 from 0:
                // they give (0, 255, 255) and (0, 255, 0). In the larger sets c / 3 does that once
                // c % 251 wraps: 251 gives (0, 83, 204) and 0 gives (0, 0, 255).
                unsigned rgb[3] = {colours <= 7 ? palette[c % 6] : c % 251,
                                   colours <= 7 ? palette[(c + 1) % 6] : c / 3,
                                   colours <= 7 ? palette[c / 6] : 255 - c % 200};
                for (unsigned v : rgb) {
                    samples.push_back(v);
                    ppm += std::to_string(v) + " ";
                }
            }
            dir.write("in.ppm", imgtest::bytes(ppm));
            bool ok = false;
            Bytes file = imgtest::run(std::string("ppmtoxpm ") + options + " " +
                                          dir.file("in.ppm") + " 2>/dev/null",
                                      &ok);
            ASSERT_TRUE(ok);
            ImagePtr image = xpixmapLoad(file.data(), file.size(), kBackground);
            ASSERT_TRUE(image) << colours << " " << options;
            ASSERT_EQ(image->width, w);
            for (unsigned i = 0; i < w * h; ++i) {
                unsigned v = image->pixel(i);
                // Fatal, because v indexes the colour table in the lines below.
                ASSERT_LT(v, image->rgb.used);
                // The high byte of the 16-bit part is the original sample: 17, written as the hex
                // digits 11, is read as 0x1100 and shifts back to 17.
                EXPECT_EQ(image->rgb.red[v] >> 8, samples[3 * i]) << i;
                EXPECT_EQ(image->rgb.green[v] >> 8, samples[3 * i + 1]) << i;
                EXPECT_EQ(image->rgb.blue[v] >> 8, samples[3 * i + 2]) << i;
            }
        }
    }
}

// Here netpbm is the reader: it turns each text into plain PPM, whose samples must match the
// colours that load gives for the same pixels. None of the files uses None, so the background
// plays no part.
TEST(XpmOracle, XpmtoppmAgreesOnHandWrittenFiles) {
    imgtest::TempDir dir;
    const std::string files[] = {
        xpm("3 2 3 1", {"a c black", "b c #8040c0", "c c white"}, {"abc", "cba"}),
        xpm("2 2 2 2", {"aa c red", "ab c yellow"}, {"aaab", "abaa"}, false),
        xpm("2 1 2 1", {"a c blue", "b c #ff00ff"}, {"ba"}),
    };
    for (const std::string& text : files) {
        dir.write("in.xpm", imgtest::bytes(text));
        // The shell reports the status of the last command in a pipe, so this speaks for
        // pnmtoplainpnm.
        bool ok = false;
        Bytes plain =
            imgtest::run("xpmtoppm " + dir.file("in.xpm") + " 2>/dev/null | pnmtoplainpnm", &ok);
        ASSERT_TRUE(ok) << text;
        imgtest::PlainPNM ref = imgtest::parsePlain(plain);
        // Kind 3 means three samples for each pixel, which the indexing below relies on.
        ASSERT_EQ(ref.kind, '3');
        ImagePtr image = load(text);
        ASSERT_TRUE(image) << text;
        ASSERT_EQ(image->width, ref.width);
        ASSERT_EQ(image->height, ref.height);
        for (unsigned i = 0; i < ref.width * ref.height; ++i) {
            unsigned v = image->pixel(i);
            // The reference may use another maximum than 255, so its samples are scaled to 0 to
            // 255 before they are compared with the high byte.
            EXPECT_EQ(image->rgb.red[v] >> 8, ref.samples[3 * i] * 255 / ref.maxval) << text;
            EXPECT_EQ(image->rgb.green[v] >> 8, ref.samples[3 * i + 1] * 255 / ref.maxval) << text;
            EXPECT_EQ(image->rgb.blue[v] >> 8, ref.samples[3 * i + 2] * 255 / ref.maxval) << text;
        }
    }
}

TEST(XpmOracle, ColourNamesAgreeWithTheXColourDatabase) {
    // Every name the built-in table knows has the value of the X server's rgb.txt.
    std::ifstream db("/etc/X11/rgb.txt");
    ASSERT_TRUE(db) << "x11-common's rgb.txt is missing";
    std::string line;
    // Names the parser does not know are skipped below, so without this count a parser that knew
    // none of them would pass.
    int known = 0;
    while (std::getline(db, line)) {
        unsigned r, g, b;
        // The %n stores how many characters were read and does not count as a conversion, so a
        // good line returns 3. The blank before it skips the space after the numbers, which leaves
        // used at the first letter of the name.
        int used = 0;
        if (line.empty() || line[0] == '!' ||
            std::sscanf(line.c_str(), "%u %u %u %n", &r, &g, &b, &used) < 3)
            continue;
        std::string name = line.substr(std::size_t(used));
        std::optional<RGBColor> parsed = ParseColorName(name);
        if (!parsed) continue;
        ++known;
        EXPECT_TRUE(*parsed == (RGBColor{std::uint16_t(r * 257), std::uint16_t(g * 257),
                                         std::uint16_t(b * 257)}))
            << name;
    }
    EXPECT_GT(known, 100); // the common names and gray0..grey100
}
