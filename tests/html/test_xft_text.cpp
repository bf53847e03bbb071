// Text drawn with Xft under a real X server: every character of a page of many scripts is
// drawn from some installed font (never the box), smoothly, on one baseline.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "fonts/fcfont.h"
#include "html/xftfont.h"

namespace {

// One connection for the whole program, as the browser has.
struct Canvas {
    static Canvas& Get() {
        static Canvas canvas;
        return canvas;
    }
    Display* dpy = nullptr;
    Pixmap pixmap = None;
    GC gc = nullptr;
    int width = 400, height = 120;
    unsigned long white = 0, black = 0;

  private:
    Canvas() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        int screen = DefaultScreen(dpy);
        white = WhitePixel(dpy, screen);
        black = BlackPixel(dpy, screen);
        pixmap =
            XCreatePixmap(dpy, DefaultRootWindow(dpy), width, height, DefaultDepth(dpy, screen));
        gc = XCreateGC(dpy, pixmap, 0, nullptr);
    }
    ~Canvas() {
        if (!dpy) return;
        ForgetXftDrawable(dpy, pixmap);
        ForgetXftDisplay(dpy);
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, pixmap);
        XCloseDisplay(dpy);
    }

  public:
    XftTarget Target() const {
        int screen = DefaultScreen(dpy);
        return {dpy, pixmap, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen)};
    }
    void Clear() {
        XSetForeground(dpy, gc, white);
        XFillRectangle(dpy, pixmap, gc, 0, 0, width, height);
    }
    // The pixels, as 0xRRGGBB values (the test screen is true colour).
    std::vector<unsigned long> Pixels() {
        XImage* im = XGetImage(dpy, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        std::vector<unsigned long> px(static_cast<std::size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                px[static_cast<std::size_t>(y * width + x)] = XGetPixel(im, x, y);
        XDestroyImage(im);
        return px;
    }
};

struct Ink {
    int top = -1, bottom = -1, count = 0, grey = 0;
    std::vector<unsigned long> pixels;
};

Ink Draw(Canvas& c, const MeasuringFont& f, std::string_view text, int baseline) {
    c.Clear();
    DrawXftText(c.Target(), c.black, f, 10, baseline, text, 0, c.width);
    Ink ink;
    ink.pixels = c.Pixels();
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            unsigned long p = ink.pixels[static_cast<std::size_t>(y * c.width + x)];
            if (p == c.white) continue;
            if (ink.top < 0) ink.top = y;
            ink.bottom = y;
            ++ink.count;
            if (p != c.black) ++ink.grey;
        }
    return ink;
}

std::string ReadFixture() {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/unicode/scripts.html");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The characters of the page outside its tags, spaces left out.
std::set<char32_t> PageCharacters() {
    std::string page = ReadFixture();
    std::set<char32_t> chars;
    bool in_tag = false;
    for (std::size_t pos = 0; pos < page.size();) {
        char32_t c = NextChar(page, pos);
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag && c > ' ')
            chars.insert(c);
    }
    return chars;
}

std::string Utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xc0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xe0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    }
    return s;
}

// The body font and the first heading font of the defaults: two sizes.
const char* const kFonts[] = {"-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1",
                              "-*-helvetica-bold-r-normal-*-*-240-*-*-*-*-iso8859-1"};

TEST(XftText, EveryCharacterOfThePageIsDrawnFromAFontThatHasIt) {
    Canvas& c = Canvas::Get();
    if (!c.dpy) GTEST_SKIP() << "no X display (DISPLAY not set)";
    std::set<char32_t> chars = PageCharacters();
    ASSERT_GT(chars.size(), 150u);
    for (const char* name : kFonts) {
        const MeasuringFont* f = MeasuringFont::Open(name);
        ASSERT_TRUE(f);
        const int baseline = 80;
        // What the box looks like in this font.
        Ink box = Draw(c, *f, "\xf4\x8f\xbf\xbd", baseline); // U+10FFFD: no font has it
        ASSERT_GT(box.count, 0);
        for (char32_t ch : chars) {
            SCOPED_TRACE(std::string(name) + " U+" + std::to_string(ch) + " " + Utf8(ch));
            EXPECT_TRUE(f->Covers(ch));
            Ink ink = Draw(c, *f, Utf8(ch), baseline);
            EXPECT_GT(ink.count, 0);
            EXPECT_NE(ink.pixels, box.pixels);
        }
    }
}

TEST(XftText, TextIsSmoothAndSharesOneBaseline) {
    Canvas& c = Canvas::Get();
    if (!c.dpy) GTEST_SKIP() << "no X display (DISPLAY not set)";
    for (const char* name : kFonts) {
        SCOPED_TRACE(name);
        const MeasuringFont* f = MeasuringFont::Open(name);
        const int baseline = 80;
        // Anti-aliased: the edges of the glyphs are grey, not only black.
        Ink line = Draw(c, *f, "naïve 漢字 ПРИВЕТ Ωμέγα ∑ العربية", baseline);
        EXPECT_GT(line.grey, line.count / 10);
        // Letters without descenders of every script, each from its own face, stand on the
        // same row: the baseline.
        for (const char* sitter : {"H", "Ж", "Ω", "Č", "日", "中", "ا", "∑", "★"}) {
            SCOPED_TRACE(sitter);
            Ink ink = Draw(c, *f, sitter, baseline);
            EXPECT_NEAR(ink.bottom, baseline - 1, f->PixelSize() / 8 + 1);
            EXPECT_LT(ink.top, baseline - f->PixelSize() / 2);
        }
    }
}

TEST(XftText, DrawnAdvanceIsTheMeasuredOne) {
    Canvas& c = Canvas::Get();
    if (!c.dpy) GTEST_SKIP() << "no X display (DISPLAY not set)";
    const MeasuringFont* f = MeasuringFont::Open(kFonts[0]);
    const std::string text = "Mixed 漢字 ПРИВЕТ";
    c.Clear();
    EXPECT_EQ(DrawXftText(c.Target(), c.black, *f, 10, 50, text, 0, c.width), f->Advance(text));
    // Glyphs wholly outside [left, right) are not drawn; the advance is still the whole run's.
    c.Clear();
    EXPECT_EQ(DrawXftText(c.Target(), c.black, *f, -5000, 50, text, 0, c.width), f->Advance(text));
    std::vector<unsigned long> px = c.Pixels();
    for (unsigned long p : px)
        ASSERT_EQ(p, c.white);
}

} // namespace
