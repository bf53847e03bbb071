// Tests of the HTML widget's size rules, scroll bars, resizing and set-values.
#include "tests/html/widget_harness.h"

namespace {

Arg MakeArg(const char* name, XtArgVal value) {
    Arg a;
    XtSetArg(a, const_cast<String>(name), value);
    return a;
}

int VbarWidthOf(const WidgetHarness& h) {
    Widget bar = h.part().verticalScrollBar;
    return bar->core.width + 2 * bar->core.border_width;
}

int HbarHeightOf(const WidgetHarness& h) {
    Widget bar = h.part().horizontalScrollBar;
    return bar->core.height + 2 * bar->core.border_width;
}

int title_calls = 0;
void CountTitle(const char*) {
    ++title_calls;
}

std::vector<std::string> links_seen;
void RecordLink(Widget, XtPointer, XtPointer call) {
    auto* info = static_cast<LinkInfo*>(call);
    links_seen.push_back(std::string(info->href ? info->href : "(null)") + "|" +
                         (info->role ? info->role : "(null)"));
}

} // namespace

// With no size and no margins the widget is 10 x 10, unless the vertical bar is
// at least that wide: then the widget is 10 pixels wider than the bar.
TEST_F(WidgetTest, SizeWithoutRequestFollowsMarginsAndBarWidth) {
    struct Case {
        const char* name; // "thin" has a 5-pixel vertical bar, others the default 14
        int margin;
        int width, height;
    } cases[] = {
        {"thin", 0, 10, 10},
        {"html", 0, 26, 10}, // 14 wide plus a border of 1 on each side
        {"thin", 30, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " margin " + std::to_string(c.margin));
        WidgetHarness h(0, 0,
                        {MakeArg(XtNmarginWidth, c.margin), MakeArg(XtNmarginHeight, c.margin)},
                        c.name, /*realize=*/false);
        Widget bar = h.part().verticalScrollBar;
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(h.hw()->core.width, c.width) << "bar width " << VbarWidthOf(h);
        EXPECT_EQ(h.hw()->core.height, c.height);
    }
}

// The bar decision compares the document height with the height left over by
// the horizontal bar: equal fits, one pixel more needs a bar.
TEST_F(WidgetTest, VerticalBarOnlyWhenTheDocumentIsTallerThanTheView) {
    const std::string page = "<p>one</p><p>two</p><p>three</p>";
    int doc_height, hh;
    {
        WidgetHarness probe(400, 1000);
        probe.SetText(page);
        ASSERT_FALSE(probe.part().useVbar);
        doc_height = probe.part().docHeight;
        hh = HbarHeightOf(probe);
    }
    ASSERT_GT(doc_height, 0);
    struct Case {
        int height;
        bool bar;
    } cases[] = {
        {doc_height + hh, false}, {doc_height + hh - 1, true}, {doc_height + hh + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        WidgetHarness h(400, c.height);
        h.SetText(page);
        EXPECT_EQ(h.part().docHeight, doc_height);
        EXPECT_EQ(static_cast<bool>(h.part().useVbar), c.bar);
        EXPECT_EQ(h.part().viewWidth, c.bar ? 400 - VbarWidthOf(h) : 400);
        EXPECT_EQ(h.part().viewHeight, c.height) << "no horizontal bar expected";
    }
}

// A preformatted line wider than the view widens the document to that line plus
// the margins and brings the horizontal bar; wrapped text never does.
TEST_F(WidgetTest, PreformattedWidthWidensTheDocument) {
    WidgetHarness h(200, 300);
    h.SetText("<pre>" + std::string(60, 'x') + "</pre>");
    ASSERT_GT(h.part().maxPreWidth, 200);
    const int margin = h.part().marginWidth;
    EXPECT_GE(h.part().docWidth, h.part().maxPreWidth + 2 * margin - margin / 5);
    EXPECT_TRUE(h.part().useHbar);
    EXPECT_EQ(h.part().viewHeight, 300 - HbarHeightOf(h));
    EXPECT_TRUE(XtIsManaged(h.part().horizontalScrollBar));

    std::string words;
    for (int i = 0; i < 40; i++)
        words += "word ";
    h.SetText("<p>" + words + "</p>");
    EXPECT_FALSE(h.part().useHbar);
    EXPECT_EQ(h.part().docWidth, h.part().viewWidth);
    EXPECT_EQ(h.part().horizontalScrollBarPos, 0);
}

TEST_F(WidgetTest, UnderlineCountsAreClampedToZeroToThree) {
    struct Case {
        int set, expect;
    } cases[] = {{7, 3}, {-2, 0}, {2, 2}, {3, 3}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("set " + std::to_string(c.set));
        WidgetHarness h(
            300, 200,
            {MakeArg(XtNanchorUnderlines, c.set), MakeArg(XtNvisitedAnchorUnderlines, c.set)});
        int plain = -1, visited = -1;
        XtVaGetValues(h.widget(), XtNanchorUnderlines, &plain, XtNvisitedAnchorUnderlines, &visited,
                      nullptr);
        EXPECT_EQ(plain, c.expect);
        EXPECT_EQ(visited, c.expect);

        XtVaSetValues(h.widget(), XtNanchorUnderlines, 1, XtNvisitedAnchorUnderlines, 1, nullptr);
        XtVaSetValues(h.widget(), XtNanchorUnderlines, c.set, XtNvisitedAnchorUnderlines, c.set,
                      nullptr);
        XtVaGetValues(h.widget(), XtNanchorUnderlines, &plain, XtNvisitedAnchorUnderlines, &visited,
                      nullptr);
        EXPECT_EQ(plain, c.expect) << "through set-values";
        EXPECT_EQ(visited, c.expect) << "through set-values";
    }
}

// A new height with the same view width and bar needs keeps the layout; a new
// width, or a height that changes the need for the vertical bar, lays out again
// (and asks the application to re-read the title).
TEST_F(WidgetTest, ResizeLaysOutAgainOnlyWhenTheLayoutChanges) {
    html_application_hooks.setTitle = CountTitle;
    std::string page;
    for (int i = 0; i < 30; i++)
        page += "<p>paragraph " + std::to_string(i) + "</p>";
    WidgetHarness h(400, 300);
    h.SetText(page);
    ASSERT_TRUE(h.part().useVbar);
    const int doc_height = h.part().docHeight;
    const int view_width = h.part().viewWidth;

    title_calls = 0;
    XtResizeWidget(h.widget(), 400, 250, 0);
    Pump();
    EXPECT_EQ(title_calls, 0);
    EXPECT_EQ(h.part().viewHeight, 250);
    EXPECT_EQ(h.part().viewWidth, view_width);
    EXPECT_EQ(h.part().view->core.height, 250);
    EXPECT_EQ(h.part().verticalScrollBar->core.height, 250);

    XtResizeWidget(h.widget(), 350, 250, 0);
    Pump();
    EXPECT_EQ(title_calls, 1) << "a new width lays out again";

    title_calls = 0;
    XtResizeWidget(h.widget(), 350, doc_height + 200, 0);
    Pump();
    EXPECT_EQ(title_calls, 1) << "the vertical bar is no longer needed";
    EXPECT_FALSE(h.part().useVbar);
    EXPECT_EQ(h.part().viewWidth, 350);
    html_application_hooks.setTitle = nullptr;
}

// Setting "text" to the pointer it already has changes nothing; a new pointer
// re-parses, calls "linkCallback" once per BASE mark in order and resets both offsets.
TEST_F(WidgetTest, SetValuesOnTextReparsesOnlyForANewPointer) {
    std::string page =
        "<base href=\"http://a.example/\" role=\"home\"><base href=\"http://b.example/\">";
    for (int i = 0; i < 40; i++)
        page += "<p>line " + std::to_string(i) + "</p>";
    XtCallbackRec callbacks[] = {{RecordLink, nullptr}, {nullptr, nullptr}};
    links_seen.clear();
    WidgetHarness h(300, 200, {MakeArg(XtNlinkCallback, (XtArgVal)callbacks)});
    char* first = h.Keep(page);
    XtVaSetValues(h.widget(), XtNtext, first, nullptr);
    Pump();
    ASSERT_EQ(links_seen,
              (std::vector<std::string>{"http://a.example/|home", "http://b.example/|(null)"}));
    ASSERT_TRUE(h.part().useVbar);
    ScrollToPos(h.part().verticalScrollBar, h.hw(), 120);
    ASSERT_EQ(h.part().verticalScrollBarPos, 120);

    links_seen.clear();
    ElementRecord* elements = h.part().formattedElements;
    MarkUp* marks = h.part().htmlObjects;
    XtVaSetValues(h.widget(), XtNtext, first, nullptr);
    EXPECT_TRUE(links_seen.empty());
    EXPECT_EQ(h.part().verticalScrollBarPos, 120);
    EXPECT_EQ(h.part().formattedElements, elements);
    EXPECT_EQ(h.part().htmlObjects, marks);

    char* second = h.Keep(page);
    XtVaSetValues(h.widget(), XtNtext, second, nullptr);
    Pump();
    EXPECT_EQ(links_seen,
              (std::vector<std::string>{"http://a.example/|home", "http://b.example/|(null)"}));
    EXPECT_EQ(h.part().verticalScrollBarPos, 0);
    EXPECT_EQ(h.part().horizontalScrollBarPos, 0);
    EXPECT_EQ(h.part().text, second);
}

// Scrolling by less than a view copies; by more redraws; either way the offset
// is what was asked, and the horizontal bar steps by 30 % of the view width.
TEST_F(WidgetTest, ScrollSteps) {
    std::string page = "<pre>" + std::string(200, 'w') + "\n";
    for (int i = 0; i < 60; i++)
        page += "row " + std::to_string(i) + "\n";
    page += "</pre>";
    WidgetHarness h(300, 200);
    h.SetText(page);
    ASSERT_TRUE(h.part().useVbar);
    ASSERT_TRUE(h.part().useHbar);
    const int view_h = h.part().viewHeight, view_w = h.part().viewWidth;

    ScrollMove(h.part().verticalScrollBar, (XtPointer)h.hw(), (XtPointer)(long)1);
    EXPECT_EQ(h.part().verticalScrollBarPos, (int)(view_h * 0.3));
    ScrollMove(h.part().verticalScrollBar, (XtPointer)h.hw(), (XtPointer)(long)-1);
    EXPECT_EQ(h.part().verticalScrollBarPos, 0);
    ScrollMove(h.part().verticalScrollBar, (XtPointer)h.hw(), (XtPointer)(long)25);
    EXPECT_EQ(h.part().verticalScrollBarPos, 25);
    ScrollMove(h.part().verticalScrollBar, (XtPointer)h.hw(), (XtPointer)(long)-100);
    EXPECT_EQ(h.part().verticalScrollBarPos, 0) << "clamped at the top";

    for (long pixels : {1L, 7L, 90L}) {
        int before = h.part().horizontalScrollBarPos;
        ScrollMove(h.part().horizontalScrollBar, (XtPointer)h.hw(), (XtPointer)pixels);
        EXPECT_EQ(h.part().horizontalScrollBarPos, before + (int)(view_w * 0.3)) << pixels;
    }

    // Key bindings: "j" and Down go on by 18 pixels, "space" by 30 % of the view.
    XEvent key;
    std::memset(&key, 0, sizeof key);
    key.xkey.type = KeyPress;
    key.xkey.display = h.dpy();
    key.xkey.window = XtWindow(h.view());
    key.xkey.keycode = XKeysymToKeycode(h.dpy(), XStringToKeysym("j"));
    h.Send(key, KeyPressMask);
    EXPECT_EQ(h.part().verticalScrollBarPos, 18);
    key.xkey.keycode = XKeysymToKeycode(h.dpy(), XStringToKeysym("space"));
    h.Send(key, KeyPressMask);
    EXPECT_EQ(h.part().verticalScrollBarPos, 18 + (int)(view_h * 0.3));
    key.xkey.keycode = XKeysymToKeycode(h.dpy(), XStringToKeysym("Up"));
    h.Send(key, KeyPressMask);
    EXPECT_EQ(h.part().verticalScrollBarPos, (int)(view_h * 0.3));
    // The key actions want exactly one parameter.
    h.Act("scroll-up", key, {});
    h.Act("scroll-up", key, {"Oneline", "Oneline"});
    EXPECT_EQ(h.part().verticalScrollBarPos, (int)(view_h * 0.3));
}

// Punctuation after a word in another font stays with the word, so a line can end a few pixels
// into the right margin. Content that still ends inside the view gets no horizontal bar; a
// preformatted line that is really cut off does.
TEST_F(WidgetTest, HorizontalBarOnlyForContentWiderThanTheView) {
    std::string page = "<p>";
    for (int i = 0; i < 120; i++)
        page += "see <tt>call" + std::to_string(i) + "(f)</tt>). ";
    int into_margin = 0;
    for (int width = 400; width < 460; width++) {
        WidgetHarness h(width, 200);
        h.SetText(page);
        int right = 0;
        for (ElementRecord* e : h.Elements())
            if (e->type == ELEM_TEXT) right = std::max(right, e->x + e->width);
        ASSERT_LE(right, (int)h.part().viewWidth)
            << width << ": the case needs content inside the view";
        if (right > (int)h.part().viewWidth - h.part().marginWidth) into_margin++;
        EXPECT_FALSE(h.part().useHbar) << "width " << width << ", content ends at " << right;
        EXPECT_EQ(h.part().docWidth, (int)h.part().viewWidth) << width;
    }
    EXPECT_GT(into_margin, 0) << "some widths must put punctuation into the right margin";

    WidgetHarness h(400, 200);
    h.SetText("<pre>" + std::string(80, 'x') + "</pre>");
    EXPECT_TRUE(h.part().useHbar) << "a preformatted line wider than the view";
}
