// Tests of inline images in the HTML widget: the image cache, placeholders, placement and
// the conversion of pictures to pixmaps on TrueColor, PseudoColor, 16-bit and 1-bit screens.
#include "tests/html/widget_harness.h"
#include "tests/support/child_server.h"

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>

#include "html/HTMLimages.h"
#include "html/forms.h"

namespace {

// ------------------------------------------------------------ a resolver for the tests
// Pictures by SRC: "WxH" gives a W x H picture; "WxH:rrggbb,rrggbb..." lists its colours
// (pixel i gets colour i mod count); "nodata" gives a record without pixels; anything
// else gives no record.
struct Resolver {
    std::map<std::string, int> calls;
    std::vector<int> no_fetch;
    bool refuse_when_no_fetch = false;
} resolver;

ImageInfo* MakeInfo(int width, int height, const std::vector<unsigned>& colours) {
    auto* info = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    info->width = width;
    info->height = height;
    int n = static_cast<int>(colours.size());
    info->num_colors = n;
    info->reds = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * (n + 1)));
    info->greens = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * (n + 1)));
    info->blues = reinterpret_cast<unsigned short*>(XtMalloc(sizeof(unsigned short) * (n + 1)));
    for (int i = 0; i < n; i++) {
        info->reds[i] = ((colours[i] >> 16) & 0xff) * 257;
        info->greens[i] = ((colours[i] >> 8) & 0xff) * 257;
        info->blues[i] = (colours[i] & 0xff) * 257;
    }
    std::size_t count = static_cast<std::size_t>(width) * height;
    info->image_data = reinterpret_cast<unsigned char*>(XtMalloc(count + 1));
    for (std::size_t i = 0; i < count; i++)
        info->image_data[i] = n > 0 ? i % n : 0;
    return info;
}

ImageInfo* Resolve(Widget, char* src, int no_fetch) {
    std::string s = src ? src : "(null)";
    resolver.calls[s]++;
    resolver.no_fetch.push_back(no_fetch);
    if (no_fetch && resolver.refuse_when_no_fetch) return nullptr;
    if (s == "nodata") {
        ImageInfo* info = MakeInfo(4, 4, {0xff0000});
        XtFree(reinterpret_cast<char*>(info->image_data));
        info->image_data = nullptr;
        return info;
    }
    int w = 0, h = 0, used = 0;
    if (std::sscanf(s.c_str(), "%dx%d%n", &w, &h, &used) != 2) return nullptr;
    std::vector<unsigned> colours = {0x000000};
    if (s[used] == ':') {
        colours.clear();
        for (const char* p = s.c_str() + used + 1; *p;) {
            colours.push_back(std::strtoul(p, nullptr, 16));
            p = std::strchr(p, ',');
            if (!p) break;
            p++;
        }
    }
    return MakeInfo(w, h, colours);
}

void ResetResolver() {
    resolver = Resolver();
}

std::vector<Arg> WithResolver(std::vector<Arg> more = {}) {
    Arg a;
    XtSetArg(a, XtNresolveImageFunction, Resolve);
    more.push_back(a);
    return more;
}

std::vector<ElementRecord*> ImageElements(const WidgetHarness& h) {
    std::vector<ElementRecord*> v;
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_IMAGE) v.push_back(e);
    return v;
}

// The first text element whose text, after any blanks, starts with word.
ElementRecord* TextStarting(const WidgetHarness& h, const char* word) {
    for (ElementRecord* e : h.Elements()) {
        if (e->type != ELEM_TEXT || !e->text) continue;
        const char* t = e->text + std::strspn(e->text, " ");
        if (std::strncmp(t, word, std::strlen(word)) == 0) return e;
    }
    return nullptr;
}

ImageInfo* PictureOf(ElementRecord* e) {
    return e->image ? e->image->image : nullptr;
}

// The pixel at (x, y) of a drawable.
unsigned long PixelAt(Display* dpy, Drawable d, int x, int y) {
    XImage* im = XGetImage(dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) return ~0UL;
    unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    return p;
}

// The 8-bit red, green and blue of a pixel on the default colormap.
unsigned RGBOf(Display* dpy, unsigned long pixel) {
    XColor c;
    c.pixel = pixel;
    XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
    return ((c.red >> 8) << 16) | ((c.green >> 8) << 8) | (c.blue >> 8);
}

// Redraws the whole View now.
void Redraw(WidgetHarness& h) {
    ViewClearAndRefresh(h.hw());
    XSync(h.dpy(), False);
}

// ------------------------------------------------------------ the image cache

class Images : public WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        ResetResolver();
    }
};

TEST_F(Images, SameSourceResolvesOnceAndSharesOnePixmap) {
    WidgetHarness h(400, 300, WithResolver());
    h.SetText("<img src=\"8x6:ff0000,00ff00\"> <img src=\"8x6:ff0000,00ff00\"> "
              "<img src=\"5x5:0000ff\">");
    EXPECT_EQ(resolver.calls["8x6:ff0000,00ff00"], 1);
    EXPECT_EQ(resolver.calls["5x5:0000ff"], 1);
    auto imgs = ImageElements(h);
    ASSERT_EQ(imgs.size(), 3u);
    EXPECT_EQ(PictureOf(imgs[0]), PictureOf(imgs[1]));
    EXPECT_NE(PictureOf(imgs[0]), PictureOf(imgs[2]));
    ImageInfo* shared = PictureOf(imgs[0]);
    EXPECT_EQ(shared->fetched, 1);
    EXPECT_EQ(shared->delayed, 0);
    EXPECT_STREQ(shared->src, "8x6:ff0000,00ff00");
    Redraw(h);
    EXPECT_NE(shared->image, None);
    // Drawn twice from the one pixmap: both copies show the picture's first colour.
    Window win = XtWindow(h.view());
    for (ElementRecord* e : {imgs[0], imgs[1]})
        EXPECT_EQ(RGBOf(h.dpy(), PixelAt(h.dpy(), win, e->x, e->y + e->y_offset)), 0xff0000u);
    // The cache keeps one record per distinct source.
    int cached = 0;
    for (ImageInfo* p = h.part().imageCache; p; p = p->next)
        cached++;
    EXPECT_EQ(cached, 2);

    // A new page asks again: the records of the old page are gone.
    h.SetText("<img src=\"5x5:0000ff\">");
    EXPECT_EQ(resolver.calls["5x5:0000ff"], 2);
}

TEST_F(Images, MissingPicturesShowTheNoImageCross) {
    struct Case {
        const char* src;
    } cases[] = {{"unknown.gif"}, {"nodata"}, {"0x5"}, {"7x0"}};
    WidgetHarness h(400, 300, WithResolver());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        h.SetText(std::string("<img src=\"") + c.src + "\">");
        auto imgs = ImageElements(h);
        ASSERT_EQ(imgs.size(), 1u);
        ImageInfo* pic = PictureOf(imgs[0]);
        Redraw(h);
        bool zero = pic->width == 0 || pic->height == 0;
        if (!zero) {
            EXPECT_EQ(pic, NoImageData(h.hw()));
            EXPECT_EQ(imgs[0]->width, 16);
            EXPECT_EQ(imgs[0]->line_height, 16);
        } else {
            // A zero-size record stays cached but draws as the cross.
            EXPECT_EQ(pic->image, None);
        }
        ASSERT_NE(NoImageData(h.hw())->image, None);
        // The cross's top-left corner is set, its top middle is not.
        Window win = XtWindow(h.view());
        ElementRecord* e = imgs[0];
        EXPECT_EQ(PixelAt(h.dpy(), win, e->x, e->y + e->y_offset), h.part().foreground);
        EXPECT_EQ(PixelAt(h.dpy(), win, e->x + 8, e->y + e->y_offset),
                  h.hw()->core.background_pixel);
    }
    // Without a resolver nothing is asked and nothing is delayed.
    Arg a;
    XtSetArg(a, XtNdelayImageLoads, True);
    WidgetHarness plain(300, 200, {a});
    plain.SetText("<img src=\"8x8\">");
    EXPECT_EQ(PictureOf(ImageElements(plain)[0]), NoImageData(plain.hw()));
    EXPECT_EQ(ImageElements(plain)[0]->anchor_href, nullptr);
}

TEST_F(Images, DelayedPlaceholdersAndLoadingOnClick) {
    resolver.refuse_when_no_fetch = true;
    Arg a;
    XtSetArg(a, XtNdelayImageLoads, True);
    WidgetHarness h(500, 300, WithResolver({a}));
    h.SetText("<img src=\"20x10:00ff00\"> <a href=\"next.html\"><img src=\"30x12:0000ff\"></a>");
    auto imgs = ImageElements(h);
    ASSERT_EQ(imgs.size(), 2u);
    ASSERT_GE(resolver.no_fetch.size(), 2u); // once per layout pass: nothing gets cached
    for (int flag : resolver.no_fetch)
        EXPECT_EQ(flag, 1);

    ImageInfo* plain = PictureOf(imgs[0]);
    EXPECT_EQ(plain, DelayedImageData(0));
    EXPECT_EQ(plain->width, 40);
    EXPECT_EQ(plain->height, 30);
    EXPECT_STREQ(imgs[0]->anchor_href, "Delayed Image");
    EXPECT_EQ(imgs[0]->fg, h.part().anchorColor);
    EXPECT_EQ(imgs[0]->width, 44); // the marker is a link: 2-pixel border all round

    ImageInfo* anchored = PictureOf(imgs[1]);
    EXPECT_EQ(anchored, DelayedImageData(1));
    EXPECT_EQ(anchored->width, 40);
    EXPECT_EQ(anchored->height, 42);
    EXPECT_STREQ(imgs[1]->anchor_href, "next.html");
    EXPECT_EQ(AnchoredHeight(h.hw()), 12);

    // The anchored placeholder: the arrow band on top, the delayed picture from row 12.
    Redraw(h);
    ASSERT_NE(anchored->image, None);
    ASSERT_NE(plain->image, None);
    Display* dpy = h.dpy();
    Pixel fg = h.part().foreground, bg = h.hw()->core.background_pixel;
    EXPECT_EQ(PixelAt(dpy, anchored->image, 35, 4), fg); // the arrow head
    EXPECT_EQ(PixelAt(dpy, anchored->image, 1, 1), bg);
    EXPECT_EQ(PixelAt(dpy, anchored->image, 20, 10), bg); // the gap rows 10-11
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x += 3)
            ASSERT_EQ(PixelAt(dpy, anchored->image, x, y + 12), PixelAt(dpy, plain->image, x, y))
                << x << "," << y;

    // Clicking the unanchored placeholder loads the picture for real and lays out again.
    ElementRecord* e = imgs[0];
    int cx = e->x + 10 - h.part().horizontalScrollBarPos;
    int cy = e->y + e->y_offset + 20 - h.part().verticalScrollBarPos;
    std::size_t asked = resolver.no_fetch.size();
    h.Act("HTMLInput", h.ButtonEvent(ButtonRelease, Button1, cx, cy, 5000));
    Pump();
    ASSERT_GT(resolver.no_fetch.size(), asked);
    EXPECT_EQ(resolver.no_fetch[asked], 0); // the forced load may fetch
    imgs = ImageElements(h);
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_EQ(PictureOf(imgs[0])->width, 20);
    EXPECT_EQ(PictureOf(imgs[0])->fetched, 1);

    // A click in the arrow band of the anchored one follows its link instead.
    static std::string followed;
    XtAddCallback(
        h.widget(), XtNanchorCallback,
        [](Widget, XtPointer, XtPointer call) {
            followed = static_cast<AnchorCallbackData*>(call)->href;
        },
        nullptr);
    e = imgs[1];
    int before = resolver.calls["30x12:0000ff"];
    h.Act("HTMLInput",
          h.ButtonEvent(ButtonRelease, Button1, e->x + 10 - h.part().horizontalScrollBarPos,
                        e->y + e->y_offset + 4 - h.part().verticalScrollBarPos, 6000));
    Pump();
    EXPECT_EQ(followed, "next.html");
    EXPECT_EQ(resolver.calls["30x12:0000ff"], before);
}

// ------------------------------------------------------------ placement

TEST_F(Images, BordersAndAlignment) {
    WidgetHarness h(600, 300, WithResolver());
    XFontStruct* font = h.part().font;
    const int a = font->max_bounds.ascent; // the text's baseline on its own line
    struct Case {
        const char* align;
        int height;
        int image_offset; // image y_offset
        int text_shift;   // how far the text before it moved down
    } cases[] = {
        {"bottom", 40, 0, 40 - a}, {"", 4, a - 4, 0}, {"MIDDLE", 40, 0, 20 - a},
        {"middle", 6, a - 3, 0},   {"Top", 40, 0, 0}, {"nonsense", 40, 0, 40 - a},
    };
    ASSERT_GT(a, 6);
    ASSERT_LT(a, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        std::string src = "10x" + std::to_string(c.height);
        h.SetText("word <img align=\"" + std::string(c.align) + "\" src=\"" + src + "\">");
        ElementRecord* text = TextStarting(h, "word");
        ASSERT_NE(text, nullptr);
        ElementRecord* img = ImageElements(h).at(0);
        EXPECT_EQ(img->alignment, strcasecmp(c.align, "top") == 0      ? 2
                                  : strcasecmp(c.align, "middle") == 0 ? 1
                                                                       : 0);
        EXPECT_EQ(img->width, 10);
        EXPECT_EQ(img->line_height, c.height);
        EXPECT_EQ(img->y_offset, c.image_offset);
        EXPECT_EQ(text->y_offset, c.text_shift);
    }
    // A top-aligned image alone on a line leaves the baseline to the text after it.
    h.SetText("<img align=top src=\"10x40\">after");
    EXPECT_EQ(ImageElements(h)[0]->y_offset, 0);
    ElementRecord* after = TextStarting(h, "after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->y_offset, 0);
    EXPECT_EQ(after->line_number, ImageElements(h)[0]->line_number);

    // Borders: 2 pixels all round inside a link or with imageBorders set.
    h.SetText("<a href=\"x\"><img src=\"10x10\"></a>");
    EXPECT_EQ(ImageElements(h)[0]->width, 14);
    EXPECT_EQ(ImageElements(h)[0]->line_height, 14);
    h.SetText("<a name=\"only\"><img src=\"10x10\"></a>");
    EXPECT_EQ(ImageElements(h)[0]->width, 10);
    XtVaSetValues(h.widget(), XtNimageBorders, True, nullptr);
    h.SetText("<img src=\"10x10\">");
    EXPECT_EQ(ImageElements(h)[0]->width, 14);
}

// WIDTH and HEIGHT reserve the box before the picture is there and the picture is drawn
// scaled into it; one of them keeps the picture's proportions.
TEST_F(Images, WidthAndHeightReserveTheBoxAndScaleThePicture) {
    WidgetHarness h(600, 300, WithResolver());
    struct Case {
        const char* attributes;
        int width, height;
    } cases[] = {
        {"src=\"20x10\" width=40 height=30", 40, 30},
        {"src=\"20x10\" width=\"40px\"", 40, 20},
        {"src=\"20x10\" height=5", 10, 5},
        {"src=\"20x10\" width=\"50%\" height=\"x\"", 20, 10},
        {"src=\"20x10\" width=0 height=-3", 20, 10},
        {"src=\"20x10\" width=99999", 20, 10},
        {"src=missing width=100 height=50", 100, 50},
        {"src=missing width=100", 100, 16}, // the 16 x 16 cross keeps its own height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        h.SetText(std::string("<img ") + c.attributes + ">");
        ElementRecord* img = ImageElements(h).at(0);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->line_height, c.height);
        Redraw(h);
    }
    // The scaled picture: each of the 2 x 2 colours fills a quarter of the box, in the
    // window and in the copy the element draws.
    h.SetText("<img src=\"2x2:ff0000,00ff00,0000ff,ffff00\" width=40 height=30> "
              "<a href=x><img src=\"2x2:ff0000,00ff00,0000ff,ffff00\" width=8 height=8></a>");
    auto imgs = ImageElements(h);
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_EQ(imgs[1]->width, 12); // the link's border is outside the box
    Redraw(h);
    ImageInfo* scaled = FittedImage(h.hw(), imgs[0]);
    ASSERT_NE(scaled, PictureOf(imgs[0]));
    EXPECT_EQ(scaled->width, 40);
    EXPECT_EQ(scaled->height, 30);
    EXPECT_EQ(FittedImage(h.hw(), imgs[0]), scaled); // made once
    EXPECT_EQ(PictureOf(imgs[0])->width, 2);
    Window view = XtWindow(h.view());
    const int x = imgs[0]->x, y = imgs[0]->y + imgs[0]->y_offset;
    const struct {
        int dx, dy;
        unsigned rgb;
    } quarters[] = {{2, 2, 0xff0000},   {37, 2, 0x00ff00},  {2, 27, 0x0000ff},
                    {37, 27, 0xffff00}, {19, 14, 0xff0000}, {20, 15, 0xffff00}};
    for (const auto& q : quarters) {
        EXPECT_EQ(RGBOf(h.dpy(), PixelAt(h.dpy(), view, x + q.dx, y + q.dy)), q.rgb)
            << q.dx << "," << q.dy;
    }
    ImageInfo* small = FittedImage(h.hw(), imgs[1]);
    EXPECT_EQ(small->width, 8);
    EXPECT_NE(small, scaled);
}

// A delayed picture keeps the reserved box when it is loaded: the page does not move.
TEST_F(Images, ADelayedPictureFillsTheBoxItReserved) {
    resolver.refuse_when_no_fetch = true;
    Arg a;
    XtSetArg(a, XtNdelayImageLoads, True);
    WidgetHarness h(500, 300, WithResolver({a}));
    h.SetText("<img src=\"20x10:00ff00\" width=100 height=50> after");
    ElementRecord* img = ImageElements(h).at(0);
    EXPECT_EQ(PictureOf(img), DelayedImageData(0));
    EXPECT_EQ(img->width, 104); // the placeholder is a link: its border is outside the box
    EXPECT_EQ(img->line_height, 54);
    Redraw(h);
    int after_x = TextStarting(h, "after")->x;
    HTMLGetImage(h.hw(), img, 1);
    ReformatWindow(h.hw());
    img = ImageElements(h).at(0);
    EXPECT_EQ(PictureOf(img)->width, 20);
    EXPECT_EQ(TextStarting(h, "after")->x, after_x - 4); // only the placeholder's link border went
    EXPECT_EQ(img->width, 100);
    EXPECT_EQ(img->line_height, 50);
    Redraw(h);
    EXPECT_EQ(RGBOf(h.dpy(),
                    PixelAt(h.dpy(), XtWindow(h.view()), img->x + 90, img->y + img->y_offset + 45)),
              0x00ff00u);
}

TEST_F(Images, WideImagesWrapExceptFirstOnLineOrPreformatted) {
    WidgetHarness h(200, 300, WithResolver());
    h.SetText("some words <img src=\"150x20\"> tail");
    ElementRecord* img = ImageElements(h).at(0);
    ElementRecord* first = TextStarting(h, "some");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(img->line_number, first->line_number + 1);
    EXPECT_EQ(img->x, first->x);
    int count = 0;
    for (ElementRecord* e : h.Elements())
        count += e->type == ELEM_IMAGE;
    EXPECT_EQ(count, 1); // the image placed first was recycled, not left behind

    h.SetText("<img src=\"400x20\"> after");
    EXPECT_EQ(ImageElements(h).at(0)->line_number, 1);

    h.SetText("<pre>some words <img src=\"150x20\"></pre>");
    ElementRecord* pre_text = nullptr;
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_TEXT && e->text && std::strstr(e->text, "some")) pre_text = e;
    ASSERT_NE(pre_text, nullptr);
    EXPECT_EQ(ImageElements(h).at(0)->line_number, pre_text->line_number);
}

TEST_F(Images, IsMapNamesAndFormImageMaps) {
    WidgetHarness h(500, 300, WithResolver());
    h.SetText("<form action=\"/go\"><input type=image name=\"map\" src=\"20x20\">"
              "<a href=\"elsewhere\"><img ismap src=\"20x20\"></a></form>"
              "<img ismap name=\"n\" src=\"20x20\">");
    auto imgs = ImageElements(h);
    ASSERT_EQ(imgs.size(), 3u);
    // The form's image input becomes a form image map.
    EXPECT_STREQ(imgs[0]->anchor_href, "ISMAP Form");
    EXPECT_TRUE(IsIsMapForm(h.hw(), imgs[0]->anchor_href));
    EXPECT_EQ(imgs[0]->image->ismap, 1);
    ASSERT_NE(imgs[0]->image->form, nullptr);
    EXPECT_STREQ(imgs[0]->image->form->action, "/go");
    bool listed = false;
    for (FormInfo* f = h.part().formList; f; f = f->next)
        listed |= f == imgs[0]->image->form;
    EXPECT_TRUE(listed);
    EXPECT_STREQ(imgs[0]->image->name, "map");
    EXPECT_EQ(imgs[0]->fg, h.part().anchorColor);
    EXPECT_EQ(imgs[0]->width, 24); // drawn with a border, so laid out with one
    // An ISMAP image with a link of its own keeps it.
    EXPECT_STREQ(imgs[1]->anchor_href, "elsewhere");
    EXPECT_EQ(imgs[1]->image->ismap, 1);
    EXPECT_EQ(imgs[1]->image->form, nullptr);
    // Outside a form ISMAP only marks the holder.
    EXPECT_EQ(imgs[2]->anchor_href, nullptr);
    EXPECT_EQ(imgs[2]->image->ismap, 1);
    EXPECT_STREQ(imgs[2]->image->name, "n");

    EXPECT_FALSE(IsDelayedHRef(h.hw(), nullptr));
    EXPECT_FALSE(IsIsMapForm(h.hw(), nullptr));
    EXPECT_FALSE(IsDelayedHRef(h.hw(), "Delayed Image "));
    EXPECT_FALSE(IsIsMapForm(h.hw(), "ismap form"));
}

// ------------------------------------------------------------ colours on a TrueColor screen

TEST(ImageBits, HighBitOfMasks) {
    struct Case {
        unsigned long mask;
        int bit;
    } cases[] = {{0, -1},      {1, 0},         {0x1f, 4},          {0x7e0, 10},
                 {0xf800, 15}, {0xff0000, 23}, {0x80000000UL, 31}, {0x3ff00000, 29}};
    for (const Case& c : cases) {
        EXPECT_EQ(highbit(c.mask), c.bit) << std::hex << c.mask;
        EXPECT_EQ(hb(c.mask), c.bit) << std::hex << c.mask;
    }
}

TEST_F(Images, TrueColorPixelsFollowTheVisualMasks) {
    Display* dpy = XtSession::Get().dpy;
    Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    if (v->c_class != TrueColor || DefaultDepth(dpy, DefaultScreen(dpy)) != 24)
        GTEST_SKIP() << "needs a 24-bit TrueColor screen";
    WidgetHarness h(200, 100);
    ImageInfo* info = MakeInfo(4, 1, {0xff0000, 0x00ff00, 0x0000ff, 0x123456});
    Pixmap p = InfoToImage(h.hw(), info);
    ASSERT_NE(p, None);
    unsigned long expect[] = {v->red_mask, v->green_mask, v->blue_mask,
                              (0x12UL << 16) | (0x34UL << 8) | 0x56UL};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(PixelAt(dpy, p, x, 0), expect[x]) << x;
    XFreePixmap(dpy, p);
    info->next = nullptr;
    FreeOneImage(h.hw(), info);

    // The built-in records are never released.
    EXPECT_EQ(FreeOneImage(h.hw(), NoImageData(h.hw())), nullptr);
    EXPECT_EQ(FreeOneImage(h.hw(), DelayedImageData(1)), nullptr);
    EXPECT_EQ(NoImageData(h.hw())->width, 16);
}

// ------------------------------------------------------------ monochrome conversion
// The steps InfoToImage takes on a 1-bit screen (black pixel 1, white 0 here, so the
// results cannot pass by accident with the usual 0/1).

TEST(Monochrome, GreyLevelsAndTheTwoColourRule) {
    struct Case {
        std::vector<unsigned> colours;
        std::vector<unsigned long> levels;
    } cases[] = {
        {{0x000000, 0xffffff, 0x808080, 0xff0000}, {0, 64, 32, 22}},
        {{0x0000ff}, {10}},
        {{0x202020, 0x303030}, {0, 64}}, // both dark: the lighter still becomes white
        {{0xffffff, 0x000000}, {64, 0}},
        {{0x404040, 0x404040}, {64, 0}}, // equal: the first is white
    };
    for (const Case& c : cases) {
        ImageInfo* info = MakeInfo(1, 1, c.colours);
        EXPECT_EQ(MonoLevels(info, info->num_colors), c.levels) << c.colours.size();
        FreeImageRecord(info);
    }
}

TEST(Monochrome, DiffusionThresholdAndErrors) {
    const unsigned long black = 1, white = 0;
    struct Case {
        std::vector<unsigned char> in;
        int width;
        std::vector<unsigned char> out;
    } cases[] = {
        {{31}, 1, {1}},
        {{32}, 1, {0}},
        {{200}, 1, {1}}, // a wrapped negative counts as 0
        {{100}, 1, {0}}, // above 64 counts as 64
        // 31 is black and leaves +31: 7/16 of it (13) lifts the right neighbour 20 to 33.
        {{31, 20}, 2, {1, 0}},
        // 40 is white and leaves -24: the right neighbour 40 drops to 30 (black).
        {{40, 40}, 2, {0, 1}},
        // 2 x 2: 30 is black (+13 right, +9 below, +1 below-right); the 13 beside it is
        // black (+4 below, +2 below-left); below, 24 + 11 = 35 is white (-13 right), and
        // 31 + 1 + 4 - 13 = 23 is black.
        {{30, 0, 24, 31}, 2, {1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> levels = c.in;
        int height = static_cast<int>(levels.size()) / c.width;
        DitherToMono(levels.data(), c.width, height, black, white);
        EXPECT_EQ(levels, c.out) << int(c.in[0]) << " x" << c.in.size();
    }
    // A mid grey comes out as an even mix of both.
    std::vector<unsigned char> grey(32 * 32, 32);
    DitherToMono(grey.data(), 32, 32, black, white);
    int whites = std::count(grey.begin(), grey.end(), white);
    EXPECT_GT(whites, 400);
    EXPECT_LT(whites, 624);
}

// ------------------------------------------------------------ other screens
// These run in a child process on an X server of their own with the depth they need.

// Runs the tests matching filter in a child of this program on a server of that depth.
void RunOnDepth(int depth, const char* filter, bool optional = false) {
    pid_t server = 0;
    int n = StartChildServer("320x240x" + std::to_string(depth), {}, &server);
    if (n == 0 && optional) GTEST_SKIP() << "this Xvfb offers no screen of depth " << depth;
    ASSERT_NE(n, 0) << "could not start Xvfb at depth " << depth;
    EXPECT_TRUE(RunChildTests(n, server, "TALVIRA_IMAGES_CHILD", filter)) << "child tests failed";
}

bool InChild() {
    return std::getenv("TALVIRA_IMAGES_CHILD") != nullptr;
}

TEST(ImagesOnDepth, Eight) {
    RunOnDepth(8, "OnServer.Depth8*");
}
TEST(ImagesOnDepth, Sixteen) {
    RunOnDepth(16, "OnServer.Depth16*");
}
// Depth 1 only where the server can make such a screen (many Xvfb builds cannot).
TEST(ImagesOnDepth, One) {
    RunOnDepth(1, "OnServer.Depth1*", true);
}

class OnServer : public WidgetTest {
  protected:
    void SetUp() override {
        if (!InChild()) GTEST_SKIP() << "runs inside ImagesOnDepth";
        WidgetTest::SetUp();
    }
};

TEST_F(OnServer, Depth8NearestColourWhenTheColormapIsFull) {
    Display* dpy = XtSession::Get().dpy;
    int screen = DefaultScreen(dpy);
    ASSERT_EQ(DefaultVisual(dpy, screen)->c_class, PseudoColor);
    Colormap cmap = DefaultColormap(dpy, screen);
    WidgetHarness h(200, 100);

    // Allocated colours are counted and given back.
    XColor c{};
    c.red = 0x8000;
    c.green = 0x4000;
    c.blue = 0x2000;
    c.flags = DoRed | DoGreen | DoBlue;
    FindColor(dpy, cmap, &c);
    unsigned long first = c.pixel;
    XColor again = c;
    FindColor(dpy, cmap, &again);
    EXPECT_EQ(again.pixel, first);
    FreeColors(dpy, cmap);
    FreeColors(dpy, cmap); // a second call has nothing left to free

    // Fill every free cell with a grey; two cells get the same red, nearer to the wanted
    // colour than any cell of the server's own colour cube.
    std::vector<unsigned long> cells(256);
    unsigned got = 0;
    for (unsigned n = 256; n > 0 && got == 0; n--)
        if (XAllocColorCells(dpy, cmap, False, nullptr, 0, cells.data(), n)) got = n;
    ASSERT_GT(got, 4u);
    cells.resize(got);
    std::vector<XColor> defs(got);
    for (unsigned i = 0; i < got; i++) {
        defs[i].pixel = cells[i];
        defs[i].red = defs[i].green = defs[i].blue = 0x3000;
        defs[i].flags = DoRed | DoGreen | DoBlue;
    }
    for (unsigned i : {got - 1, got - 2}) {
        defs[i].red = 0xf0f0;
        defs[i].green = defs[i].blue = 0x2020;
    }
    XStoreColors(dpy, cmap, defs.data(), got);
    XSync(dpy, False);

    // No cell holds the wanted colour and none is free: it must come out as the nearest cell
    // by high-byte distance, the lowest of equal ones.
    std::vector<XColor> all(256);
    for (int i = 0; i < 256; i++)
        all[i].pixel = i;
    XQueryColors(dpy, cmap, all.data(), 256);
    long best = -1;
    unsigned long expect = 0;
    for (int i = 0; i < 256; i++) {
        long dr = 0xff - (all[i].red >> 8), dg = 0x20 - (all[i].green >> 8),
             db = 0x20 - (all[i].blue >> 8);
        long d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best) best = d, expect = i;
    }
    XColor red{};
    red.red = 0xffff;
    red.green = red.blue = 0x2020;
    red.flags = DoRed | DoGreen | DoBlue;
    FindColor(dpy, cmap, &red);
    EXPECT_EQ(red.pixel, expect);
    EXPECT_EQ(expect, std::min(cells[got - 1], cells[got - 2])); // our red cells win
    EXPECT_EQ(red.red, all[expect].red);
    EXPECT_EQ(red.green, all[expect].green);
    XFreeColors(dpy, cmap, cells.data(), got, 0);
    FreeColors(dpy, cmap);
}

TEST_F(OnServer, Depth8PicturesUseAllocatedCells) {
    Display* dpy = XtSession::Get().dpy;
    WidgetHarness h(200, 100);
    ImageInfo* info = MakeInfo(3, 2, {0xff0000, 0x00ff00, 0x204080});
    Pixmap p = InfoToImage(h.hw(), info);
    ASSERT_NE(p, None);
    unsigned expect[] = {0xff0000, 0x00ff00, 0x204080};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(RGBOf(dpy, PixelAt(dpy, p, i % 3, i / 3)), expect[i % 3]) << i;
    XFreePixmap(dpy, p);
    FreeOneImage(h.hw(), info);
    FreeColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)));
}

TEST_F(OnServer, Depth16FullIntensityFillsEveryBit) {
    Display* dpy = XtSession::Get().dpy;
    int screen = DefaultScreen(dpy);
    Visual* v = DefaultVisual(dpy, screen);
    ASSERT_EQ(DefaultDepth(dpy, screen), 16);
    ASSERT_EQ(v->c_class, TrueColor);
    WidgetHarness h(200, 100);
    ImageInfo* info = MakeInfo(4, 1, {0xffffff, 0x000000, 0xff0000, 0x0000ff});
    Pixmap p = InfoToImage(h.hw(), info);
    ASSERT_NE(p, None);
    EXPECT_EQ(PixelAt(dpy, p, 0, 0), 0xffffu);
    EXPECT_EQ(PixelAt(dpy, p, 1, 0), 0u);
    EXPECT_EQ(PixelAt(dpy, p, 2, 0), v->red_mask);
    EXPECT_EQ(PixelAt(dpy, p, 3, 0), v->blue_mask);
    XFreePixmap(dpy, p);
    FreeOneImage(h.hw(), info);
}

TEST_F(OnServer, Depth1GreyThresholdAndTwoColourImages) {
    Display* dpy = XtSession::Get().dpy;
    int screen = DefaultScreen(dpy);
    ASSERT_EQ(DefaultDepth(dpy, screen), 1);
    unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    WidgetHarness h(200, 100);
    // One grey: 31744 is level 31 (black), 32736 level 32 (white).
    struct Case {
        unsigned short grey;
        unsigned long pixel;
    } cases[] = {{31744, black}, {32736, white}, {0, black}, {65535, white}};
    for (const Case& c : cases) {
        ImageInfo* info = MakeInfo(1, 1, {0});
        info->reds[0] = info->greens[0] = info->blues[0] = c.grey;
        Pixmap p = InfoToImage(h.hw(), info);
        ASSERT_NE(p, None);
        EXPECT_EQ(PixelAt(dpy, p, 0, 0), c.pixel) << c.grey;
        XFreePixmap(dpy, p);
        FreeOneImage(h.hw(), info);
    }
    // Two dark colours: the lighter one becomes white, the darker black, with no dither.
    ImageInfo* info = MakeInfo(16, 4, {0x202020, 0x303030});
    Pixmap p = InfoToImage(h.hw(), info);
    ASSERT_NE(p, None);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(PixelAt(dpy, p, x, y), (y * 16 + x) % 2 ? white : black) << x << "," << y;
    XFreePixmap(dpy, p);
    FreeOneImage(h.hw(), info);
    // Mid grey dithers to a mix of both.
    info = MakeInfo(16, 16, {0x808080});
    p = InfoToImage(h.hw(), info);
    int whites = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            whites += PixelAt(dpy, p, x, y) == white;
    EXPECT_GT(whites, 96);
    EXPECT_LT(whites, 160);
    XFreePixmap(dpy, p);
    FreeOneImage(h.hw(), info);
}

} // namespace
