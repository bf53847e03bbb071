// Tests of inline images on grey screens (8-bit GrayScale and StaticGray) and on a screen of two
// colour cells: the greys a picture is drawn in, the nearest-colour fallback and the 2-cell rule.
#include "tests/html/widget_harness.h"
#include "tests/support/child_server.h"

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "html/HTMLimages.h"

namespace {

using RGB = std::array<unsigned short, 3>;

// ------------------------------------------------------------ pictures for the widget
// The resolver gives every SRC a picture of `picture_colours`: one column per colour, 2 rows.
std::vector<RGB> picture_colours;

ImageInfo* MakeInfo(const std::vector<RGB>& colours, int height) {
    auto* info = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    int n = static_cast<int>(colours.size());
    info->width = n;
    info->height = height;
    info->num_colors = n;
    info->reds = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * n));
    info->greens = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * n));
    info->blues = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * n));
    for (int i = 0; i < n; i++) {
        info->reds[i] = colours[i][0];
        info->greens[i] = colours[i][1];
        info->blues[i] = colours[i][2];
    }
    info->image_data = reinterpret_cast<unsigned char*>(XtMalloc(n * height));
    for (int i = 0; i < n * height; i++)
        info->image_data[i] = i % n;
    return info;
}

ImageInfo* Resolve(Widget, char*, int) {
    return MakeInfo(picture_colours, 2);
}

std::vector<Arg> WithResolver() {
    Arg a;
    XtSetArg(a, XtNresolveImageFunction, Resolve);
    return {a};
}

// Shows the picture of colours as the page's only image and gives its element.
ElementRecord* ShowPicture(WidgetHarness& h, const std::vector<RGB>& colours) {
    picture_colours = colours;
    h.SetText("<img src=\"picture\">");
    ViewClearAndRefresh(h.hw());
    XSync(h.dpy(), False);
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_IMAGE) return e;
    return nullptr;
}

// The pixel of the View's window at (x, y) of the image element e.
unsigned long DrawnPixel(WidgetHarness& h, ElementRecord* e, int x, int y) {
    XImage* im =
        XGetImage(h.dpy(), XtWindow(h.view()), e->x + x - h.part().horizontalScrollBarPos,
                  e->y + e->y_offset + y - h.part().verticalScrollBarPos, 1, 1, AllPlanes, ZPixmap);
    if (!im) return ~0UL;
    unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    return p;
}

XColor Query(Display* dpy, unsigned long pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
    return c;
}

Colormap DefaultCmap(Display* dpy) {
    return DefaultColormap(dpy, DefaultScreen(dpy));
}

// Counts the X errors of the connection while it lives, instead of letting Xlib exit.
class ErrorTrap {
  public:
    ErrorTrap() {
        previous_ = XSetErrorHandler(Count);
        errors = 0;
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    static inline int errors = 0;

  private:
    static int Count(Display*, XErrorEvent*) { return ++errors, 0; }
    XErrorHandler previous_;
};

// ------------------------------------------------------------ servers of other visuals

// Runs the tests matching filter in a child of this program on a depth-8 server started with
// extra, when that server's default visual is of class visual_class; skips otherwise.
void RunOnGreyServer(const std::vector<const char*>& extra, int visual_class, const char* name,
                     const char* filter) {
    pid_t server = 0;
    int n = StartChildServer("320x240x8", extra, &server, 241);
    if (n == 0) GTEST_SKIP() << "this Xvfb cannot make a depth-8 " << name << " screen";
    std::string disp = ":" + std::to_string(n);
    Display* d = XOpenDisplay(disp.c_str());
    int got = d ? DefaultVisual(d, DefaultScreen(d))->c_class : -1;
    int depth = d ? DefaultDepth(d, DefaultScreen(d)) : 0;
    if (d) XCloseDisplay(d);
    if (got != visual_class || depth != 8) {
        StopChildServer(server);
        GTEST_SKIP() << "this Xvfb gave visual class " << got << " depth " << depth
                     << " instead of a depth-8 " << name << " screen";
    }
    EXPECT_TRUE(RunChildTests(n, server, "TALVIRA_GREY_CHILD", filter))
        << "child tests failed on " << name;
}

// Black and white on unusual pixels, so no test passes by taking 0 and 1 for them.
TEST(GreyScreens, GrayScaleScreen) {
    RunOnGreyServer({"-cc", "1", "-blackpixel", "7", "-whitepixel", "3"}, GrayScale, "GrayScale",
                    "OnGrey.*:OnGrayScale.*");
}
TEST(GreyScreens, StaticGrayScreen) {
    RunOnGreyServer({"-cc", "0"}, StaticGray, "StaticGray", "OnGrey.*");
}

bool InChild() {
    return std::getenv("TALVIRA_GREY_CHILD") != nullptr;
}

class OnGrey : public WidgetTest {
  protected:
    void SetUp() override {
        if (!InChild()) GTEST_SKIP() << "runs inside GreyScreens";
        WidgetTest::SetUp();
        FreeColors(dpy(), DefaultCmap(dpy()));
    }
    void TearDown() override {
        if (InChild()) FreeColors(dpy(), DefaultCmap(dpy()));
    }
    Display* dpy() const { return XtSession::Get().dpy; }
};
using OnGrayScale = OnGrey;

// Cells that can still be allocated read-write on the default colormap.
unsigned FreeCells(Display* dpy) {
    std::vector<unsigned long> cells(256);
    for (unsigned n = 256; n > 0; n--) {
        if (XAllocColorCells(dpy, DefaultCmap(dpy), False, nullptr, 0, cells.data(), n)) {
            XFreeColors(dpy, DefaultCmap(dpy), cells.data(), n, 0);
            return n;
        }
    }
    return 0;
}

// ------------------------------------------------------------ greys of a colour picture

// A grey screen is neither monochrome nor TrueColor: every colour is looked up in the colormap,
// so the picture shows the server's grey for it, with no black-or-white threshold and no dither.
TEST_F(OnGrey, PicturesShowTheServersGreyOfEachColour) {
    Display* dpy = this->dpy();
    int screen = DefaultScreen(dpy);
    const bool read_write = DefaultVisual(dpy, screen)->c_class == GrayScale;
    WidgetHarness h(300, 100, WithResolver());
    unsigned free_before = read_write ? FreeCells(dpy) : 0;

    enum { kWhite, kBlack, kMid, kLevel31, kLevel32, kRed, kGreen, kBlue, kLevel31Again };
    // 31744 and 32736 are grey levels 31 and 32 of the monochrome formula: black and white on
    // a 1-bit screen, but two mid greys here.
    const std::vector<RGB> colours = {{65535, 65535, 65535},
                                      {0, 0, 0},
                                      {0x8080, 0x8080, 0x8080},
                                      {31744, 31744, 31744},
                                      {32736, 32736, 32736},
                                      {65535, 0, 0},
                                      {0, 65535, 0},
                                      {0, 0, 65535},
                                      {31744, 31744, 31744}};
    ElementRecord* e = ShowPicture(h, colours);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->image, nullptr);
    ASSERT_EQ(e->image->image->width, static_cast<int>(colours.size()));
    ASSERT_NE(e->image->image->image, None);

    std::vector<unsigned> grey(colours.size());
    for (std::size_t i = 0; i < colours.size(); i++) {
        SCOPED_TRACE(i);
        unsigned long drawn = DrawnPixel(h, e, i, 0);
        EXPECT_EQ(DrawnPixel(h, e, i, 1), drawn);
        // The pixel the server gives this colour (read-only cells are shared, so asking again
        // returns the widget's cell).
        XColor want{};
        want.red = colours[i][0];
        want.green = colours[i][1];
        want.blue = colours[i][2];
        want.flags = DoRed | DoGreen | DoBlue;
        ASSERT_TRUE(XAllocColor(dpy, DefaultCmap(dpy), &want));
        EXPECT_EQ(drawn, want.pixel);
        XFreeColors(dpy, DefaultCmap(dpy), &want.pixel, 1, 0);
        XColor shown = Query(dpy, drawn);
        EXPECT_EQ(shown.red, shown.green);
        EXPECT_EQ(shown.red, shown.blue);
        grey[i] = shown.red;
    }
    EXPECT_EQ(DrawnPixel(h, e, kWhite, 0), WhitePixel(dpy, screen));
    EXPECT_EQ(DrawnPixel(h, e, kBlack, 0), BlackPixel(dpy, screen));
    EXPECT_EQ(grey[kWhite], 65535u);
    EXPECT_EQ(grey[kBlack], 0u);
    // A grey is shown as itself, to the screen's 8 significant bits.
    for (int i : {kMid, kLevel31, kLevel32}) {
        EXPECT_LT(std::abs(static_cast<int>(grey[i]) - colours[i][0]), 256) << i;
        EXPECT_NE(DrawnPixel(h, e, i, 0), WhitePixel(dpy, screen)) << i;
        EXPECT_NE(DrawnPixel(h, e, i, 0), BlackPixel(dpy, screen)) << i;
    }
    EXPECT_LT(grey[kLevel31], grey[kLevel32]);
    // Pure colours become greys by brightness: blue darkest, green brightest, none black or white.
    EXPECT_GT(grey[kBlue], 0u);
    EXPECT_LT(grey[kBlue], grey[kRed]);
    EXPECT_LT(grey[kRed], grey[kGreen]);
    EXPECT_LT(grey[kGreen], 65535u);
    EXPECT_EQ(DrawnPixel(h, e, kLevel31Again, 0), DrawnPixel(h, e, kLevel31, 0));

    if (read_write) {
        // The widget allocated cells for the new greys (that of level 31 twice, as it has two
        // colour indexes); a new page gives back every allocation.
        EXPECT_LT(FreeCells(dpy), free_before);
        h.SetText("<p>no pictures");
        EXPECT_EQ(FreeCells(dpy), free_before);
    }
}

// With every cell taken, a colour gets the cell nearest by squared distance over the three
// high bytes. Against grey cells pure green is nearest to grey 0x55 (170² + 2·85² = 43350), not
// to the cell holding the server's own grey for green (about 0x96); of two equal cells the
// lowest wins.
TEST_F(OnGrayScale, FullColormapGivesTheNearestGreyByRgbDistance) {
    Display* dpy = this->dpy();
    Colormap cmap = DefaultCmap(dpy);
    WidgetHarness h(200, 100);
    XColor green{};
    green.green = 0xffff;
    green.flags = DoRed | DoGreen | DoBlue;
    XColor own = green;
    ASSERT_TRUE(XAllocColor(dpy, cmap, &own));
    XFreeColors(dpy, cmap, &own.pixel, 1, 0);
    ASSERT_GT(own.red >> 8, 0x70); // far from 0x55, so the two rules part

    std::vector<unsigned long> cells(256);
    unsigned got = 0;
    for (unsigned n = 256; n > 0 && got == 0; n--)
        if (XAllocColorCells(dpy, cmap, False, nullptr, 0, cells.data(), n)) got = n;
    ASSERT_GT(got, 8u);
    cells.resize(got);
    std::sort(cells.begin(), cells.end());
    std::vector<XColor> defs(got);
    for (unsigned i = 0; i < got; i++) {
        defs[i].pixel = cells[i];
        defs[i].red = defs[i].green = defs[i].blue = 0x3030;
        defs[i].flags = DoRed | DoGreen | DoBlue;
    }
    defs[1].red = defs[1].green = defs[1].blue = own.red;
    defs[got - 1].red = defs[got - 1].green = defs[got - 1].blue = 0x5555;
    defs[got - 3].red = defs[got - 3].green = defs[got - 3].blue = 0x5555;
    XStoreColors(dpy, cmap, defs.data(), got);
    XSync(dpy, False);

    XColor probe = green;
    ASSERT_FALSE(XAllocColor(dpy, cmap, &probe)) << "the colormap still had room for green";
    // The lowest cell holding grey 0x55 (a cell the toolkit holds could come first).
    unsigned long expect = cells[got - 3];
    for (unsigned long p = 0; p < expect; p++)
        if (Query(dpy, p).red >> 8 == 0x55) expect = p;

    FindColor(dpy, cmap, &green);
    EXPECT_EQ(green.pixel, expect);
    EXPECT_EQ(green.red, 0x5555);
    EXPECT_EQ(green.green, 0x5555);
    EXPECT_EQ(green.blue, 0x5555);

    // The same through the widget: the picture is drawn in that cell.
    ImageInfo* info = MakeInfo({{0, 0xffff, 0}}, 1);
    Pixmap p = InfoToImage(h.hw(), info);
    ASSERT_NE(p, None);
    XImage* im = XGetImage(dpy, p, 0, 0, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(XGetPixel(im, 0, 0), expect);
    XDestroyImage(im);
    XFreePixmap(dpy, p);
    FreeOneImage(h.hw(), info);
    XFreeColors(dpy, cmap, cells.data(), got, 0);
}

// ------------------------------------------------------------ a screen of two cells
// Xvfb makes no screen of fewer than 8 planes, so the default visual is made to report two
// colormap entries to this client (DisplayCells reads it) while the rule is exercised.

class TwoCells {
  public:
    explicit TwoCells(Display* dpy)
        : visual_(DefaultVisual(dpy, DefaultScreen(dpy))), saved_(visual_->map_entries) {
        visual_->map_entries = 2;
    }
    ~TwoCells() { visual_->map_entries = saved_; }
    TwoCells(const TwoCells&) = delete;
    TwoCells& operator=(const TwoCells&) = delete;

  private:
    Visual* visual_;
    int saved_;
};

// Black when red + green + blue <= 98304, else white, whatever the brightness: colours the
// grey formulas would put on the other side are in the table.
TEST_F(OnGrey, TwoCellScreenSplitsAtHalfTheSummedIntensity) {
    Display* dpy = this->dpy();
    int screen = DefaultScreen(dpy);
    const unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    WidgetHarness h(300, 100, WithResolver());
    struct Case {
        RGB colour;
        bool is_white;
    } cases[] = {
        {{32768, 32768, 32768}, false}, // exactly 98304
        {{32769, 32768, 32768}, true},  // 98305
        {{65535, 32769, 0}, false},     // 98304, though bright orange
        {{33000, 0, 65535}, true},      // 98535, though dark violet
        {{0, 0, 0}, false},
        {{65535, 65535, 65535}, true},
        {{0, 65535, 0}, false},
    };
    ErrorTrap trap;
    std::vector<RGB> colours;
    for (const Case& c : cases)
        colours.push_back(c.colour);
    unsigned free_before = DefaultVisual(dpy, screen)->c_class == GrayScale ? FreeCells(dpy) : 0;
    {
        TwoCells two(dpy);
        ASSERT_EQ(DisplayCells(dpy, screen), 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.colour[0] + c.colour[1] + c.colour[2]);
            XColor col{};
            col.red = c.colour[0];
            col.green = c.colour[1];
            col.blue = c.colour[2];
            col.flags = DoRed | DoGreen | DoBlue;
            FindColor(dpy, DefaultCmap(dpy), &col);
            EXPECT_EQ(col.pixel, c.is_white ? white : black);
            // The intensities are the cell's own, not the ones asked for.
            unsigned short level = c.is_white ? 65535 : 0;
            EXPECT_EQ(col.red, level);
            EXPECT_EQ(col.green, level);
            EXPECT_EQ(col.blue, level);
        }
        ElementRecord* e = ShowPicture(h, colours);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->image->image->image, None);
        for (std::size_t i = 0; i < std::size(cases); i++)
            EXPECT_EQ(DrawnPixel(h, e, i, 0), cases[i].is_white ? white : black) << i;
        // Nothing was allocated, so a new page frees nothing (freeing the server's black or
        // white would be an error).
        h.SetText("<p>no pictures");
        XSync(dpy, False);
    }
    EXPECT_EQ(trap.errors, 0);
    if (free_before != 0) {
        EXPECT_EQ(FreeCells(dpy), free_before);
    }
}

} // namespace
