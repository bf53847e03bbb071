// Tests of the HTML widget's missing-font fall-back, scroll bar sides and exposure repaints.
#include "tests/html/widget_harness.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

Arg MakeArg(const char* name, XtArgVal value) {
    Arg a;
    XtSetArg(a, const_cast<String>(name), value);
    return a;
}

// The seventeen font resources, in the order of the widget record.
const char* const kFontNames[17] = {
    XtNfont,          XtNitalicFont,      XtNboldFont,      XtNfixedFont,
    XtNfixedboldFont, XtNfixeditalicFont, XtNheader1Font,   XtNheader2Font,
    XtNheader3Font,   XtNheader4Font,     XtNheader5Font,   XtNheader6Font,
    XtNaddressFont,   XtNplainFont,       XtNplainboldFont, XtNplainitalicFont,
    XtNlistingFont};

XFontStruct* const* Fonts(const WidgetHarness& h) {
    return &h.part().font;
}

// Standard error goes to a file while this lives; what was caught is copied to the
// real standard error at the end, so nothing is hidden from the test log.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        std::string caught = Text();
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
        std::fputs(caught.c_str(), stderr);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const {
        std::fflush(stderr);
        std::string out;
        char buf[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, n);
        return out;
    }

  private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Pixels of the View's window that have the widget's foreground colour (the page's text).
int ForegroundPixels(const WidgetHarness& h) {
    XImage* img = XGetImage(h.dpy(), XtWindow(h.view()), 0, 0, h.part().viewWidth,
                            h.part().viewHeight, AllPlanes, ZPixmap);
    if (!img) return 0;
    int n = 0;
    for (int y = 0; y < img->height; y++)
        for (int x = 0; x < img->width; x++)
            n += XGetPixel(img, x, y) == h.part().foreground;
    XDestroyImage(img);
    return n;
}

const char kAllFontsPage[] =
    "<h1>Heading</h1><h2>two</h2><h3>three</h3><h4>four</h4><h5>five</h5><h6>six</h6>"
    "<p>plain <b>bold</b> <i>italic</i> <tt>fixed <b>fixedbold</b> <i>fixeditalic</i></tt></p>"
    "<address>address</address><pre>plain <b>plainbold</b> <i>plainitalic</i></pre>"
    "<listing>listing</listing>";

const char kMissingFontWarning[] = "a font of the document view is missing";

} // namespace

// ------------------------------------------------------------------ missing fonts

// A font field the toolkit could not fill (it stays empty when the server has no
// font for the name, nor the default font) is replaced by a font that exists: the
// widget's "font" when it has one, else another loaded font, else "fixed". The page
// lays out and is drawn with text, and the warning is written once for the whole
// program, however many fonts, widgets and layouts meet a missing font.
TEST_F(WidgetTest, MissingFontsFallBackAndAreReportedOnce) {
    StderrCapture err;
    struct Case {
        const char* what;
        std::vector<int> missing; // indexes into kFontNames
    } cases[] = {
        {"bold, header 1 and listing", {2, 6, 16}},
        {"the default font itself", {0}},
        {"every font", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        // A second such widget: the stand-in font is not lost when the first one goes.
        {"every font, again", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Arg> args;
        for (int i : c.missing)
            args.push_back(MakeArg(kFontNames[i], (XtArgVal) nullptr));
        WidgetHarness h(400, 600, args);
        for (int i = 0; i < 17; i++) {
            XFontStruct* f = Fonts(h)[i];
            ASSERT_NE(f, nullptr) << kFontNames[i];
            EXPECT_NE(f->fid, 0u) << kFontNames[i] << " is not a font of the server";
            EXPECT_GT(f->max_bounds.ascent + f->max_bounds.descent, 0) << kFontNames[i];
        }
        if (c.missing.front() != 0) {
            for (int i : c.missing)
                EXPECT_EQ(Fonts(h)[i], h.part().font) << kFontNames[i];
        }

        h.SetText(kAllFontsPage);
        for (const char* word : {"Heading", "bold", "fixedbold", "plainitalic", "listing"}) {
            ElementRecord* e = h.Text(word);
            ASSERT_NE(e, nullptr) << word;
            EXPECT_GT(e->width, 0) << word;
        }
        EXPECT_GT(h.part().docHeight, 0);
        EXPECT_GT(ForegroundPixels(h), 0) << "the page is drawn";

        // Layouts of every kind: a new size, a new layout resource, a new page.
        XtResizeWidget(h.widget(), 300, 500, 0);
        XtVaSetValues(h.widget(), XtNpercentVerticalSpace, 50, nullptr);
        h.SetText(std::string(kAllFontsPage) + "<p>more</p>");
        EXPECT_NE(h.Text("more"), nullptr);
    }
    EXPECT_EQ(Occurrences(err.Text(), kMissingFontWarning), 1) << err.Text();
}

// The whole program, with font names the server lacks in its resources: the
// toolkit gives the default font in their place, the page is still laid out and
// written, and each missing name is reported once however many fonts use it.
TEST_F(WidgetTest, ProgramWithMissingFontNamesStillShowsThePage) {
    const char* program = std::getenv("TALVIRA_PROGRAM");
    if (!program || !fs::exists(program)) GTEST_SKIP() << "the program is not built";
    char templ[] = "/tmp/talvira-fonts-XXXXXX";
    const fs::path dir = mkdtemp(templ);
    std::ofstream(dir / "page.html") << kAllFontsPage << "\n";

    std::string command = "cd '" + dir.string() + "' && env -u WWW_HOME HOME='" + dir.string() +
                          "' '" + program + "'";
    for (int i = 0; i < 17; i++)
        command += std::string(" -xrm '*html.") + kFontNames[i] + ": -nosuch-font" +
                   (i % 2 ? "b" : "a") + "-*'";
    command += " -dump pretty 'file:" + (dir / "page.html").string() + "' >out 2>err";
    const int status = std::system(command.c_str());

    auto read = [&dir](const char* name) {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string out = read("out"), err = read("err");
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    for (const char* word : {"Heading", "six", "fixedbold", "address", "plainitalic", "listing"})
        EXPECT_NE(out.find(word), std::string::npos) << word << " in\n" << out;
    EXPECT_EQ(Occurrences(err, "-nosuch-fonta-*"), 1) << err;
    EXPECT_EQ(Occurrences(err, "-nosuch-fontb-*"), 1) << err;
}

// ------------------------------------------------------------------ scroll bar placement

namespace {

// The outer rectangle of a child as the server has it, and as the toolkit has it.
struct Box {
    int x, y, width, height, border;
};

Box ServerBox(Widget w) {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(XtDisplay(w), XtWindow(w), &root, &x, &y, &width, &height, &border, &depth);
    return {x, y, (int)width, (int)height, (int)border};
}

Box CoreBox(Widget w) {
    return {w->core.x, w->core.y, w->core.width, w->core.height, w->core.border_width};
}

// True when the insides (within the borders) of two children share a pixel.
bool InsidesOverlap(const Box& a, const Box& b) {
    int ax = a.x + a.border, ay = a.y + a.border, bx = b.x + b.border, by = b.y + b.border;
    return ax < bx + b.width && bx < ax + a.width && ay < by + b.height && by < ay + a.height;
}

// Placeholders in the table of expected positions, resolved for each widget.
constexpr int kVw = -1;     // the vertical bar's width
constexpr int kHh = -2;     // the horizontal bar's height
constexpr int kRight = -3;  // widget width - vertical bar width
constexpr int kBottom = -4; // widget height - horizontal bar height
constexpr int kNone = -99;  // no vertical bar to place

} // namespace

// With a page wider than the view, "horizontalScrollOnTop" puts the horizontal
// bar above the view (else below), "verticalScrollOnRight" puts the vertical bar
// right of it (else left); the view takes the rest, the bars span the view, and a
// resize of the height alone keeps every part on its side.
TEST_F(WidgetTest, ScrollBarsGoWhereTheResourcesSay) {
    std::string wide = "<pre>" + std::string(120, 'w') + "\n</pre>";
    std::string tall = wide;
    for (int i = 0; i < 60; i++)
        tall += "<p>line " + std::to_string(i) + "</p>";
    // The database route, as the application's resource lines set them.
    XrmDatabase db = XtDatabase(XtSession::Get().dpy);
    XrmPutLineResource(&db, "*barsdb.horizontalScrollOnTop: True");
    XrmPutLineResource(&db, "*barsdb.verticalScrollOnRight: True");

    struct Case {
        const char* name; // widget name; "barsdb" takes both resources from the database
        bool top, right;
        bool tall; // taller than the view: the vertical bar is needed too
        int view_x, view_y, vbar_x, vbar_y, hbar_x, hbar_y;
    } cases[] = {
        {"html", false, false, true, kVw, 0, 0, 0, kVw, kBottom},
        {"html", false, true, true, 0, 0, kRight, 0, 0, kBottom},
        {"html", true, false, true, kVw, kHh, 0, kHh, kVw, 0},
        {"html", true, true, true, 0, kHh, kRight, kHh, 0, 0},
        {"barsdb", false, false, true, 0, kHh, kRight, kHh, 0, 0},
        // Without a vertical bar the horizontal one spans the whole width on either setting.
        {"html", false, false, false, 0, 0, kNone, kNone, 0, kBottom},
        {"html", true, false, false, 0, kHh, kNone, kNone, 0, 0},
        {"html", true, true, false, 0, kHh, kNone, kNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.top ? " top" : " bottom") +
                     (c.right ? " right" : " left") + (c.tall ? " tall" : " short"));
        std::vector<Arg> args;
        if (std::strcmp(c.name, "barsdb") != 0) {
            args.push_back(MakeArg(XtNhorizontalScrollOnTop, c.top));
            args.push_back(MakeArg(XtNverticalScrollOnRight, c.right));
        }
        WidgetHarness h(300, 240, args, c.name);
        h.SetText(c.tall ? tall : wide);
        ASSERT_TRUE(h.part().useHbar);
        ASSERT_EQ(static_cast<bool>(h.part().useVbar), c.tall);

        for (int height : {240, 300}) {
            SCOPED_TRACE("height " + std::to_string(height));
            if (height != 240) {
                XtResizeWidget(h.widget(), 300, height, 0);
                Pump();
                ASSERT_EQ(static_cast<bool>(h.part().useVbar), c.tall)
                    << "the bars needed do not change";
            }
            Widget view = h.view(), vbar = h.part().verticalScrollBar,
                   hbar = h.part().horizontalScrollBar;
            const Box vb = CoreBox(vbar), hb = CoreBox(hbar);
            const int vw = vb.width + 2 * vb.border, hh = hb.height + 2 * hb.border;
            auto at = [&](int v) {
                switch (v) {
                case kVw:
                    return vw;
                case kHh:
                    return hh;
                case kRight:
                    return 300 - vw;
                case kBottom:
                    return height - hh;
                }
                return v;
            };
            const int view_w = c.tall ? 300 - vw : 300, view_h = height - hh;
            EXPECT_EQ(h.part().viewWidth, view_w);
            EXPECT_EQ(h.part().viewHeight, view_h);

            std::vector<std::pair<const char*, Widget>> shown = {{"View", view}, {"Hbar", hbar}};
            if (c.tall) shown.push_back({"Vbar", vbar});
            for (auto& [what, w] : shown) {
                SCOPED_TRACE(what);
                ASSERT_TRUE(XtIsManaged(w));
                const Box core = CoreBox(w), server = ServerBox(w);
                EXPECT_EQ(server.x, core.x) << "the toolkit moved the window";
                EXPECT_EQ(server.y, core.y);
                EXPECT_EQ(server.width, core.width);
                EXPECT_EQ(server.height, core.height);
            }
            EXPECT_FALSE(XtIsManaged(vbar) && !c.tall) << "no vertical bar for a short page";

            EXPECT_EQ(view->core.x, at(c.view_x));
            EXPECT_EQ(view->core.y, at(c.view_y));
            EXPECT_EQ(view->core.width, view_w);
            EXPECT_EQ(view->core.height, view_h);
            EXPECT_EQ(hbar->core.x, at(c.hbar_x));
            EXPECT_EQ(hbar->core.y, at(c.hbar_y));
            EXPECT_EQ(hbar->core.width, view_w) << "the horizontal bar spans the view";
            EXPECT_FALSE(InsidesOverlap(CoreBox(view), hb));
            if (c.tall) {
                EXPECT_EQ(vbar->core.x, at(c.vbar_x));
                EXPECT_EQ(vbar->core.y, at(c.vbar_y));
                EXPECT_EQ(vbar->core.height, view_h) << "the vertical bar spans the view";
                EXPECT_FALSE(InsidesOverlap(CoreBox(view), vb));
                EXPECT_FALSE(InsidesOverlap(hb, vb));
            }
        }
    }
}

// ------------------------------------------------------------------ exposure

namespace {

// The pixels of the View's window.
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

struct Rect {
    int x, y, width, height;
    bool Holds(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// An element's box in View coordinates, widened by a few pixels for glyphs that
// overhang it (italics).
Rect BoxOf(const WidgetHarness& h, const ElementRecord* e, int pad = 0) {
    return {e->x - h.part().horizontalScrollBarPos - pad,
            e->y + e->y_offset - h.part().verticalScrollBarPos - pad, e->width + 2 * pad,
            e->line_height + 2 * pad};
}

ElementRecord* TextStarting(const WidgetHarness& h, const char* prefix) {
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_TEXT && e->text &&
            std::strncmp(e->text, prefix, std::strlen(prefix)) == 0)
            return e;
    return nullptr;
}

} // namespace

// After the page is drawn, the whole View is painted over with a marker colour and
// the server is made to expose one small rectangle (it clears it and sends Expose).
// The rectangle comes back exactly as the page drew it; outside it only the elements
// that meet it may be drawn again, and every other pixel keeps the marker: other
// elements of the same line, other lines, and, when the view is scrolled, the lines
// at the exposed place of the document and not those at the top.
TEST_F(WidgetTest, ExposureRepaintsOnlyTheElementsThatMeetTheRectangle) {
    // Tall headings first: the first guess of the top line from the font height lands
    // below the lines that follow, and the widget must walk back to them.
    std::string page;
    for (int i = 0; i < 6; i++)
        page += "<h1>Heading " + std::to_string(i) + "</h1>";
    page += "<p>alpha <b>bravo</b> <i>charlie</i></p><p>delta</p><p>echo</p>";
    for (int i = 0; i < 60; i++)
        page += "<p>row" + std::to_string(i) + "</p>";
    WidgetHarness h(420, 500);
    h.SetText(page);
    ASSERT_TRUE(h.part().useVbar);

    Display* dpy = h.dpy();
    Window win = XtWindow(h.view());
    XColor marker_colour, exact;
    ASSERT_TRUE(XAllocNamedColor(dpy, h.hw()->core.colormap, "green", &marker_colour, &exact));
    const unsigned long marker = marker_colour.pixel;
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSetForeground(dpy, gc, marker);

    const int font_height = h.part().font->max_bounds.ascent + h.part().font->max_bounds.descent;
    ElementRecord* bravo = TextStarting(h, "bravo");
    ASSERT_NE(bravo, nullptr);
    ASSERT_GT((bravo->y + bravo->y_offset) / font_height, bravo->line_number - 1)
        << "the fixture's first guess must land below the line";

    struct Case {
        const char* what;
        const char* scroll_to;           // an element brought near the top of the view first
        std::vector<const char*> inside; // elements the rectangle is taken from
        bool beside;                     // the rectangle lies right of the elements' text instead
        std::vector<const char*> redrawn;
    } cases[] = {
        {"an element in the middle of a line", nullptr, {"bravo"}, false, {"bravo"}},
        {"across two lines", nullptr, {"delta", "echo"}, false, {"delta", "echo"}},
        {"an empty stretch of a line", nullptr, {"delta"}, true, {}},
        {"a line of the scrolled view", "row38", {"row40"}, false, {"row40"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int scroll = 0;
        if (c.scroll_to) {
            ElementRecord* top = TextStarting(h, c.scroll_to);
            ASSERT_NE(top, nullptr);
            scroll = top->y - 10;
        }
        ScrollToPos(h.part().verticalScrollBar, h.hw(), scroll);
        ASSERT_EQ(h.part().verticalScrollBarPos, scroll);
        // The page as an exposure of the whole View draws it, without the last case's marker.
        XClearArea(dpy, win, 0, 0, 0, 0, True);
        Pump();
        const Shot page_shot = Capture(h);

        // The rectangle: within the named elements' boxes (two pixels in from the left and
        // right and from the top of the first and bottom of the last), or to their right.
        ElementRecord* first = TextStarting(h, c.inside.front());
        ElementRecord* last = TextStarting(h, c.inside.back());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(last, nullptr);
        const Rect a = BoxOf(h, first), b = BoxOf(h, last);
        Rect exposed;
        if (c.beside)
            exposed = {a.x + a.width + 30, a.y + 2, 60, a.height - 4};
        else
            exposed = {a.x + 2, a.y + 2, std::min(a.width, b.width) - 4, b.y + b.height - a.y - 4};
        ASSERT_GT(exposed.width, 0);
        ASSERT_GT(exposed.height, 0);
        ASSERT_LE(exposed.x + exposed.width, page_shot.width);
        ASSERT_LE(exposed.y + exposed.height, page_shot.height);

        std::vector<Rect> may_change;
        for (const char* word : c.redrawn)
            may_change.push_back(BoxOf(h, TextStarting(h, word), 3));

        XFillRectangle(dpy, win, gc, 0, 0, page_shot.width, page_shot.height);
        XClearArea(dpy, win, exposed.x, exposed.y, exposed.width, exposed.height, True);
        Pump();
        const Shot after = Capture(h);
        ASSERT_EQ(after.pixels.size(), page_shot.pixels.size());

        int wrong_inside = 0, redrawn_outside = 0, page_pixels_inside = 0;
        for (int y = 0; y < after.height; y++)
            for (int x = 0; x < after.width; x++) {
                const unsigned long now = after.At(x, y), before = page_shot.At(x, y);
                if (exposed.Holds(x, y)) {
                    wrong_inside += now != before;
                    page_pixels_inside += before == h.part().foreground;
                    continue;
                }
                bool allowed = false;
                for (const Rect& r : may_change)
                    allowed = allowed || r.Holds(x, y);
                if (allowed)
                    redrawn_outside += now != marker && now != before;
                else
                    redrawn_outside += now != marker;
            }
        EXPECT_EQ(wrong_inside, 0) << "pixels of the exposed rectangle not as the page drew them";
        EXPECT_EQ(redrawn_outside, 0) << "pixels outside the exposed rectangle drawn again";
        if (!c.redrawn.empty()) {
            EXPECT_GT(page_pixels_inside, 0) << "the rectangle holds text";
        }
    }
    XFreeGC(dpy, gc);
}
