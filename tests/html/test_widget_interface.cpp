// Tests of the widget's public functions: page changes, positioning, anchors, images and links.
#include "tests/html/widget_harness.h"

namespace {

// Copies the strings, then frees each one and the array itself, because the caller owns both. A
// null array with count 0 gives an empty vector: the loop doesn't run, and XtFree accepts null.
// The array must not be used afterwards.
std::vector<std::string> TakeArray(char** items, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(items[i]);
        XtFree(items[i]);
    }
    XtFree(reinterpret_cast<char*>(items));
    return out;
}

// The 60 paragraphs make the page taller than a small window, and the unbroken line of 150
// characters makes it wider, so both scroll bars appear. The "end" anchor sits low enough that it
// can't be scrolled to the top of the view.
std::string TallPage() {
    std::string page = "<p><a name=\"top\">top</a></p>";
    for (int i = 0; i < 60; i++)
        page += "<p>line " + std::to_string(i) + "</p>";
    page += "<p><a name=\"end\">end</a></p><pre>" + std::string(150, 'w') + "</pre>";
    return page;
}

// Compares the href as the page writes it. strcmp needs a real string, so href must not be null.
int VisitedOnlyB(Widget, char* href) {
    return std::strcmp(href, "b.html") == 0;
}

} // namespace

TEST_F(WidgetTest, SetTextWithNullsOrEmptyText) {
    WidgetHarness h(400, 300);
    h.SetText("<p>abcdef</p>");
    ElementRecord* abc = h.Text("abcdef");
    ElementRef start{abc->element_id, 0}, end{abc->element_id, 3};
    HTMLSetSelection(h.widget(), &start, &end);
    ElementRecord* elements = h.part().formattedElements;

    // Three nulls change nothing at all. The same element list pointer afterwards shows that the
    // page was not laid out again.
    HTMLSetText(h.widget(), nullptr, nullptr, nullptr);
    EXPECT_EQ(h.part().formattedElements, elements);
    EXPECT_EQ(h.part().selectStart, abc) << "the selection stays";

    char* header = h.Keep("<p>header words</p>");
    HTMLSetText(h.widget(), nullptr, header, nullptr);
    // This compares addresses, not characters: the widget holds the caller's own pointer, so the
    // header text must outlive its use there.
    EXPECT_EQ(h.part().headerText, header);
    EXPECT_EQ(h.part().selectStart, nullptr) << "a page change forgets the selection";
    // Kept so that the next call can be shown to leave the parsed header alone, not parse it again
    // into an equal list.
    MarkUp* header_marks = h.part().headerObjects;
    ASSERT_NE(header_marks, nullptr);

    // Null and "" differ: null leaves a part as it is, while "" removes it. Here the body goes and
    // the header, passed as null, stays.
    HTMLSetText(h.widget(), h.Keep(""), nullptr, nullptr);
    EXPECT_EQ(h.part().text, nullptr) << "an empty text counts as none";
    EXPECT_EQ(h.part().htmlObjects, nullptr);
    EXPECT_EQ(h.part().headerText, header) << "the header stays";
    EXPECT_EQ(h.part().headerObjects, header_marks);
}

TEST_F(WidgetTest, GotoIdPositionsTheView) {
    WidgetHarness h(300, 200);
    h.SetText(TallPage());
    ASSERT_TRUE(h.part().useVbar);
    ASSERT_TRUE(h.part().useHbar);
    // The id is that of an element in the laid-out page. An unknown name gives 0, so a real id
    // must be above 0.
    const int end_id = HTMLAnchorToId(h.widget(), const_cast<char*>("end"));
    ASSERT_GT(end_id, 0);
    EXPECT_EQ(HTMLAnchorToId(h.widget(), const_cast<char*>("End")), 0) << "names match exactly";
    int x = -1, y = -1;
    EXPECT_EQ(HTMLAnchorToPosition(h.widget(), const_cast<char*>("end"), &x, &y), 1);
    EXPECT_GT(y, 0);
    // A failed lookup still writes both outputs. y was above 0 after the call before, so the 0
    // below comes from this call.
    EXPECT_EQ(HTMLAnchorToPosition(h.widget(), const_cast<char*>("nowhere"), &x, &y), -1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // Scrolled sideways first, so that the check for 0 below proves that going to an id also moves
    // the view back to the left edge.
    ScrollToPos(h.part().horizontalScrollBar, h.hw(), 40);
    const int line30 = h.Text("line 30")->element_id;
    HTMLGotoId(h.widget(), line30);
    EXPECT_EQ(h.part().verticalScrollBarPos, h.Text("line 30")->y) << "at the top of the view";
    EXPECT_EQ(h.part().horizontalScrollBarPos, 0);

    HTMLGotoId(h.widget(), end_id);
    // For example, a page 2000 pixels high in a view of 180 stops at 1820, even if the target lies
    // at 1950.
    EXPECT_EQ(h.part().verticalScrollBarPos, h.part().docHeight - (int)h.part().viewHeight)
        << "a target on the last view shows the last full view, never blank space below it";

    const int before = h.part().verticalScrollBarPos;
    // An unknown id and id 0 are different cases: the first leaves the view where it is, the
    // second goes to the top. The view stands at the end of the page here, so the two can be told
    // apart.
    HTMLGotoId(h.widget(), 99999);
    EXPECT_EQ(h.part().verticalScrollBarPos, before) << "an id no element has";
    HTMLGotoId(h.widget(), 0);
    EXPECT_EQ(h.part().verticalScrollBarPos, 0);

    h.SetText("<p>short</p>");
    ASSERT_FALSE(h.part().useVbar);
    // A marker written straight into the field; a scroll to the top would replace it with 0.
    h.part().verticalScrollBarPos = 5;
    HTMLGotoId(h.widget(), 0);
    EXPECT_EQ(h.part().verticalScrollBarPos, 5) << "nothing happens without a vertical bar";
}

// Any element's id is a target as a link's name is; the first element laid out after the mark
// is the one shown, and a name inside an anchor keeps its own element.
TEST_F(WidgetTest, IdOfAnyElementIsAFragmentTarget) {
    WidgetHarness h(300, 200);
    std::string page = "<h2 id=\"intro\">Intro</h2>";
    for (int i = 0; i < 40; i++)
        page += "<p>filler " + std::to_string(i) + "</p>";
    page +=
        "<div id=\"deep\"><p>deep text</p></div><table><tr><td id=cell>in a cell</td></tr></table>";
    page += "<p><a name=\"named\" id=\"other\">named text</a></p>";
    // The tail keeps more than a view's height below the last target. Without it the scroll would
    // stop at the last full view and the check against e->y would fail.
    for (int i = 0; i < 40; i++)
        page += "<p>tail " + std::to_string(i) + "</p>";
    h.SetText(page);
    const struct {
        const char* target;
        const char* text;
    } cases[] = {
        {"intro", "Intro"}, {"deep", "deep text"}, {"cell", "in a cell"}, {"named", "named text"}};
    for (const auto& c : cases) {
        int id = HTMLAnchorToId(h.widget(), const_cast<char*>(c.target));
        ASSERT_GT(id, 0) << c.target;
        ElementRecord* e = h.Text(c.text);
        ASSERT_NE(e, nullptr) << c.text;
        // The id must be that of the text element itself, also when the mark is on a div or a
        // table cell around the text.
        EXPECT_EQ(id, e->element_id) << c.target;
        HTMLGotoId(h.widget(), id);
        EXPECT_EQ(h.part().verticalScrollBarPos, e->y) << c.target << " at the top of the view";
    }
    EXPECT_EQ(HTMLAnchorToId(h.widget(), const_cast<char*>("missing")), 0);
}

// Dragging the thumb to the bar's end (the middle button does that) shows the last full view of
// the page, never blank space after it.
TEST_F(WidgetTest, ThumbJumpsStopAtTheEndOfThePage) {
    WidgetHarness h(300, 200);
    h.SetText(TallPage());
    ASSERT_TRUE(h.part().useVbar);
    // With a page of 2000 and a view of 180, 1.0 and 0.999 ask for 2000 and 1998 and are both held
    // at 1820, while 0.5 gives 1000 and 0.0 gives 0.
    for (float fraction : {1.0f, 0.999f, 0.5f, 0.0f}) {
        JumpMove(h.part().verticalScrollBar, h.hw(), &fraction);
        int expected = std::min((int)(fraction * h.part().docHeight),
                                h.part().docHeight - (int)h.part().viewHeight);
        EXPECT_EQ(h.part().verticalScrollBarPos, expected) << fraction;
    }
    float end = 1.0f;
    JumpMove(h.part().horizontalScrollBar, h.hw(), &end);
    EXPECT_EQ(h.part().horizontalScrollBarPos, h.part().docWidth - (int)h.part().viewWidth);
}

TEST_F(WidgetTest, HRefsImageSourcesAndLinks) {
    WidgetHarness h(400, 300);
    h.SetText(
        "<base href=\"http://x/\" role=\"r\"><a href=\"a.html\">one</a> <a href=\"b.html\">two</a> "
        "<a href=\"a.html\">three</a> <a href=\"a.html\">four <b>five</b></a>"
        "<img src=\"p.gif\"><img src=\"\"><img alt=\"none\"><img src=\"q.gif\">");
    int count = -1;
    char** hrefs = HTMLGetHRefs(h.widget(), &count);
    // a.html is linked three times, once by an anchor split over two elements, yet it is listed
    // once, in the place where it first appears.
    EXPECT_EQ(TakeArray(hrefs, count), (std::vector<std::string>{"a.html", "b.html"}));

    char** srcs = HTMLGetImageSrcs(h.widget(), &count);
    // Images with an empty src or none at all are left out.
    EXPECT_EQ(TakeArray(srcs, count), (std::vector<std::string>{"p.gif", "q.gif"}));

    LinkInfo* links = HTMLGetLinks(h.widget(), &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(links[0].href, "http://x/");
    EXPECT_STREQ(links[0].role, "r");
    // The strings go before the array, because their pointers are stored in it.
    XtFree(links[0].href);
    XtFree(links[0].role);
    XtFree(reinterpret_cast<char*>(links));

    h.SetText("<p>nothing here</p>");
    // Set back to -1 so that the 0 below must have been written by the call, not left over.
    count = -1;
    EXPECT_EQ(HTMLGetHRefs(h.widget(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(HTMLGetImageSrcs(h.widget(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(HTMLGetLinks(h.widget(), &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(WidgetTest, RetestAnchorsAppliesTheVisitedLook) {
    WidgetHarness h(400, 300);
    // Both looks get different underlines, so that the checks can tell them apart by count and
    // dashes as well as by colour.
    XtVaSetValues(h.widget(), XtNanchorUnderlines, 1, XtNvisitedAnchorUnderlines, 2,
                  XtNdashedVisitedAnchorUnderlines, True, nullptr);
    h.SetText("<a href=\"a.html\">one</a> <a href=\"b.html\">two</a>");
    ElementRecord* one = h.Text("one");
    ElementRecord* two = h.Text("two");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // The predicate decides for each link: a.html returns 0 and keeps the plain look, b.html
    // returns 1 and takes the visited one.
    HTMLRetestAnchors(h.widget(), VisitedOnlyB);
    EXPECT_EQ(one->fg, h.part().anchorColor);
    EXPECT_EQ(one->underline_count, 1);
    EXPECT_FALSE(one->dashed_underline);
    EXPECT_EQ(two->fg, h.part().visitedAnchorColor);
    EXPECT_EQ(two->underline_count, 2);
    EXPECT_TRUE(two->dashed_underline);

    // The element "two" is still marked as visited from the call before, so this also shows that
    // the look can be taken back.
    HTMLRetestAnchors(h.widget(), nullptr);
    EXPECT_EQ(two->fg, h.part().anchorColor) << "without any test nothing counts as visited";
    EXPECT_EQ(two->underline_count, 1);
}
