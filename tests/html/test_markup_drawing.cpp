// Drawing of text decorations in the window and on paper: underlines that leave underscores and
// descenders readable, strike-out lines, and their PostScript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/html/widget_harness.h"
#include "html/HTMLtext.h"

namespace {

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    unsigned long At(int x, int y) const { return pixels[y * width + x]; }
};

Shot Capture(const WidgetHarness& h) {
    XSync(h.dpy(), False);
    Shot s;
    s.width = h.part().viewWidth;
    s.height = h.part().viewHeight;
    XImage* img =
        XGetImage(h.dpy(), XtWindow(h.view()), 0, 0, s.width, s.height, AllPlanes, ZPixmap);
    if (!img) return s;
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            s.pixels.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return s;
}

// The text element whose text, blanks before it aside, starts with t.
ElementRecord* TextStarting(const WidgetHarness& h, const char* t) {
    for (ElementRecord* e : h.Elements()) {
        if (e->type != ELEM_TEXT || !e->text) continue;
        std::string s = e->text;
        if (s.erase(0, s.find_first_not_of(' ')).rfind(t, 0) == 0) return e;
    }
    return nullptr;
}

// Pixels of colour c in row y from x0 to x1 (exclusive).
int Count(const Shot& s, int y, int x0, int x1, unsigned long c) {
    int n = 0;
    for (int x = x0; x < x1; x++)
        n += s.At(x, y) == c;
    return n;
}

TEST(Decorations, UnderlinedLinkKeepsItsUnderscoresVisible) {
    Arg arg;
    XtSetArg(arg, XtNanchorUnderlines, 1);
    WidgetHarness h(500, 200, {arg});
    h.SetText("<a href=x>int.bit_length()</a>");
    ElementRecord* e = TextStarting(h, "int.bit_length");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->underline_count, 1);
    Shot s = Capture(h);
    ASSERT_FALSE(s.pixels.empty());
    const TextFont* f = e->font;
    const unsigned long fg = e->fg;
    const int baseline = e->y + e->y_offset + f->Ascent() - h.part().verticalScrollBarPos;
    const int x0 = e->x - h.part().horizontalScrollBarPos;
    const int us_left = x0 + TextWidth(f, e->text, 7); // "int.bit" before the underscore
    const int us_right = us_left + TextWidth(f, "_", 1);
    // "bit", short of the gap the line leaves before the underscore
    const int bit_left = x0 + TextWidth(f, e->text, 4), bit_right = us_left - 2;
    // Find the underline: the row below the baseline drawn all along "bit".
    int line_row = -1;
    for (int y = baseline; y < baseline + f->Metrics().max_descent + 1 && line_row < 0; y++)
        if (Count(s, y, bit_left, bit_right, fg) == bit_right - bit_left) line_row = y;
    if (line_row < 0) {
        std::string rows;
        for (int y = baseline - f->Ascent(); y < baseline + f->Metrics().max_descent + 2; y++) {
            for (int x = x0; x < x0 + e->width; x++)
                rows += s.At(x, y) == fg ? '#' : '.';
            rows += y == baseline ? " <baseline\n" : "\n";
        }
        ADD_FAILURE() << rows;
    }
    ASSERT_GE(line_row, 0) << "no underline under \"bit\"";
    // The underscore's ink lies in a row of its own, and the underline leaves a gap around it.
    int underscore_rows = 0;
    for (int y = baseline; y < baseline + f->Metrics().max_descent + 1; y++)
        if (y != line_row && Count(s, y, us_left, us_right, fg) >= 3) underscore_rows++;
    EXPECT_GE(underscore_rows, 1) << "the underscore merged into the underline";
    EXPECT_LT(Count(s, line_row, us_left, us_right, fg), us_right - us_left)
        << "the underline runs through under the underscore";
    // Descenders stay apart too: the "g" of "length" breaks the line.
    const int g_left = x0 + TextWidth(f, e->text, 13), g_right = g_left + TextWidth(f, "g", 1);
    EXPECT_LT(Count(s, line_row, g_left, g_right, fg), g_right - g_left);
}

TEST(Decorations, StrikeOutCrossesTheTextAndUnderlinedTextIsUnderlined) {
    WidgetHarness h(500, 200);
    h.SetText("<p><s>mmmm</s> nnnn <u>oooo</u> <del>dddd</del></p>");
    Shot s = Capture(h);
    ASSERT_FALSE(s.pixels.empty());
    auto full_rows = [&](ElementRecord* e, int from, int to) {
        const int blanks = static_cast<int>(std::string(e->text).find_first_not_of(' '));
        const int x0 = e->x - h.part().horizontalScrollBarPos + TextWidth(e->font, e->text, blanks);
        const int x1 = x0 + TextWidth(e->font, e->text + blanks, 4);
        const int top = e->y + e->y_offset - h.part().verticalScrollBarPos;
        int rows = 0;
        for (int y = top + from; y < top + to; y++)
            rows += Count(s, y, x0, x1, e->fg) == x1 - x0;
        return rows;
    };
    ElementRecord* struck = TextStarting(h, "mmmm");
    ElementRecord* plain = TextStarting(h, "nnnn");
    ElementRecord* under = TextStarting(h, "oooo");
    ElementRecord* del = TextStarting(h, "dddd");
    ASSERT_TRUE(struck && plain && under && del);
    const int ascent = struck->font->Ascent();
    // a line right across the letters' middle, above the baseline
    EXPECT_EQ(full_rows(struck, 2, ascent), 1);
    EXPECT_EQ(full_rows(del, 2, ascent), 1);
    EXPECT_EQ(full_rows(under, 2, ascent), 0);
    // and below the baseline only the underlined text has one
    EXPECT_EQ(full_rows(under, ascent, struck->line_height), 1);
    EXPECT_EQ(full_rows(struck, ascent, struck->line_height), 0);
}

TEST(Decorations, PaperUnderlinesRunBelowTheDescendersAndStrikeOutIsPrinted) {
    Arg arg;
    XtSetArg(arg, XtNanchorUnderlines, 1);
    WidgetHarness h(500, 200, {arg});
    h.SetText("<a href=x>a_b</a> <strike>gone</strike>");
    char* ps = HTMLGetText(h.widget(), 2);
    ASSERT_NE(ps, nullptr);
    std::string out = ps;
    XtFree(ps);
    EXPECT_NE(out.find("(a_b)U\n"), std::string::npos) << out.substr(out.find("%%Page"));
    EXPECT_NE(out.find("( gone)K S\n"), std::string::npos);
    EXPECT_NE(out.find("/U {gsave currentpoint currentfont /FontMatrix get 3 get -240 mul add"),
              std::string::npos);
    EXPECT_NE(out.find("/K {gsave"), std::string::npos);
    // Ghostscript draws an underlined underscore with paper between it and the
    // underline: the page shows three bands of ink (letters, underscore, line).
    h.SetText("<a href=x>a_b</a>");
    ps = HTMLGetText(h.widget(), 2);
    ASSERT_NE(ps, nullptr);
    out = ps;
    XtFree(ps);
    char templ[] = "/tmp/tvdecoXXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    close(fd);
    const std::string pgm = std::string(templ) + ".pgm";
    const std::string cmd =
        "gs -q -dBATCH -dNOPAUSE -dSAFER -r144 -sDEVICE=pgmraw -sOutputFile=" + pgm + " " + templ +
        " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string log;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        log += buf;
    EXPECT_EQ(pclose(p), 0) << log;
    EXPECT_EQ(log, "");
    // Dark rows in the top left corner of the page, where "a_b" is printed: at least
    // three separate bands (the letters, the underscore, the underline).
    FILE* in = std::fopen(pgm.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    int w = 0, hgt = 0, max = 0;
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr); // "P5"
    do
        ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    while (line[0] == '#');
    ASSERT_EQ(std::sscanf(line, "%d %d", &w, &hgt), 2);
    ASSERT_EQ(std::fscanf(in, "%d", &max), 1);
    std::fgetc(in);
    std::vector<unsigned char> img(static_cast<std::size_t>(w) * hgt);
    ASSERT_EQ(std::fread(img.data(), 1, img.size(), in), img.size());
    std::fclose(in);
    unlink(templ);
    unlink(pgm.c_str());
    int bands = 0;
    bool dark_before = false;
    for (int y = 0; y < hgt; y++) {
        bool dark = false;
        for (int x = 0; x < w && !dark; x++)
            dark = img[static_cast<std::size_t>(y) * w + x] < 128;
        if (dark && !dark_before) bands++;
        dark_before = dark;
    }
    EXPECT_GE(bands, 3);
}

} // namespace
