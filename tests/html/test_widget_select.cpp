// Tests of pointer input: sweeping and extending selections, the X selection, anchors, motion
// reports.
#include "tests/html/widget_harness.h"

#include <X11/Xmu/Atoms.h>

#include "html/HTMLtext.h"

namespace {

// Gives the first text element in page order that begins with the prefix, or null. A prefix is
// enough, so the first line of a wrapped paragraph can be found without knowing where the window
// breaks it.
ElementRecord* TextStarting(const WidgetHarness& h, const char* prefix) {
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_TEXT && e->text &&
            std::strncmp(e->text, prefix, std::strlen(prefix)) == 0)
            return e;
    return nullptr;
}

// Asks the X server for PRIMARY as another client would. "(refused)" stands for no answer, which
// keeps it apart from an empty text.
std::string Primary(Atom target = XA_STRING) {
    auto v = ReadSelection(XA_PRIMARY, target);
    return v ? v->Text() : std::string("(refused)");
}

// The tests count on these offsets: "alpha" is 0 to 4, "beta" 6 to 9 and "gamma" 11 to 15 in the
// first paragraph, and "delta" is 0 to 4 in the second.
const char kTwoParagraphs[] = "<p>alpha beta gamma</p><p>delta epsilon</p>";

// Where the anchor callback reports.
struct AnchorCall {
    int element_id;
    // Copies, so that a record doesn't depend on the widget's pointers once the callback has
    // returned.
    std::string text, href;
};
// Shared by all tests here and filled by the callback, so a test must clear it before the input it
// wants to observe.
std::vector<AnchorCall> anchor_calls;
// A null field is recorded as "(null)", because a std::string can't be built from a null pointer.
void RecordAnchor(Widget, XtPointer, XtPointer call) {
    auto* d = static_cast<AnchorCallbackData*>(call);
    anchor_calls.push_back(
        {d->element_id, d->text ? d->text : "(null)", d->href ? d->href : "(null)"});
}

std::vector<std::string> motion_reports;
// Called directly with the target, not through an Xt callback list, so it has no client data or
// call data.
void RecordMotion(Widget, char* href) {
    motion_reports.push_back(href ? href : "(null)");
}

// XtSetArg stores the name and value as given. A callback list passed this way is only pointed to,
// so it must still exist when the widget is created.
Arg MakeArg(const char* name, XtArgVal value) {
    Arg a;
    XtSetArg(a, const_cast<String>(name), value);
    return a;
}

// True when some pixel of the element's box on the screen has the given value.
bool BoxShows(const WidgetHarness& h, const ElementRecord* e, Pixel pixel) {
    // Elements carry document positions; taking off the scroll offsets gives the position in the
    // window.
    int x = e->x - h.part().horizontalScrollBarPos,
        y = e->y + e->y_offset - h.part().verticalScrollBarPos;
    // Reads what is really on the screen, so the element must be in view and its drawing finished.
    XImage* img =
        XGetImage(h.dpy(), XtWindow(h.view()), x, y, e->width, e->line_height, AllPlanes, ZPixmap);
    // Without an image the pixel counts as not shown.
    if (!img) return false;
    bool found = false;
    for (int j = 0; j < e->line_height && !found; j++)
        for (int i = 0; i < e->width && !found; i++)
            found = XGetPixel(img, i, j) == pixel;
    XDestroyImage(img);
    return found;
}

} // namespace

// A sweep commits the range, highlights it and offers it as PRIMARY and in cut
// buffer 0; sweeping the same range backwards gives the same text.
TEST_F(WidgetTest, SweptSelectionIsOfferedInBothDirections) {
    WidgetHarness h(500, 300);
    h.SetText(kTwoParagraphs);
    ElementRecord* first = TextStarting(h, "alpha");
    ElementRecord* second = TextStarting(h, "delta");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int x1, y1, x2, y2;
    // The sweep takes both characters it is made on: it starts at the "p" of "alpha" and ends with
    // the "t" of "delta".
    h.CharPoint(first, 2, &x1, &y1);
    h.CharPoint(second, 3, &x2, &y2);

    h.Sweep(x1, y1, x2, y2);
    ASSERT_EQ(h.part().selectStart, first);
    EXPECT_EQ(h.part().selectStartPos, 2);
    EXPECT_EQ(h.part().selectEnd, second);
    // The stored end is inclusive: 3 is the "t", so four letters of the second paragraph are
    // selected.
    EXPECT_EQ(h.part().selectEndPos, 3);
    EXPECT_EQ(h.part().newStart, nullptr) << "the pending range is cleared on commit";
    EXPECT_TRUE(first->selected);
    EXPECT_EQ(first->select_start, 2);
    EXPECT_TRUE(second->selected);
    EXPECT_EQ(second->select_end, 3);
    const std::string forward = Primary();
    EXPECT_EQ(forward, "pha beta gamma\n\ndelt") << "with the blank line between the paragraphs";
    EXPECT_EQ(CutBuffer0(), forward);

    // The press now lies after the release. The widget must put the two ends in page order before
    // it builds the text.
    h.Sweep(x2, y2, x1, y1);
    EXPECT_EQ(Primary(), forward);
    EXPECT_EQ(CutBuffer0(), forward);
    EXPECT_TRUE(first->selected);
    EXPECT_TRUE(second->selected);
}

TEST_F(WidgetTest, SelectionTargets) {
    WidgetHarness h(500, 300);
    h.SetText(kTwoParagraphs);
    ElementRecord* first = TextStarting(h, "alpha");
    int x1, y1, x2, y2;
    h.CharPoint(first, 0, &x1, &y1);
    // From 0 to 4 inclusive, the five letters of "alpha"; the LENGTH answer below depends on it.
    h.CharPoint(first, 4, &x2, &y2);
    h.Sweep(x1, y1, x2, y2);
    Display* dpy = h.dpy();

    auto targets = ReadSelection(XA_PRIMARY, XA_TARGETS(dpy));
    ASSERT_TRUE(targets.has_value());
    EXPECT_EQ(targets->type, XA_ATOM);
    // Fatal, because the loop below reads six entries.
    ASSERT_GE(targets->items.size(), 6u);
    // The order is part of the check: the widget's own targets come first, with UTF8_STRING at the
    // head.
    const Atom leading[] = {XA_UTF8_STRING(dpy),   XA_STRING,      XA_TEXT(dpy),
                            XA_COMPOUND_TEXT(dpy), XA_LENGTH(dpy), XA_LIST_LENGTH(dpy)};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ((Atom)targets->items[i], leading[i]) << i;
    EXPECT_GT(targets->items.size(), 6u) << "the standard targets follow";

    // TEXT leaves the choice of encoding to the owner, so the answer's type differs from the
    // target asked for.
    auto text = ReadSelection(XA_PRIMARY, XA_TEXT(dpy));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->Text(), "alpha");
    EXPECT_EQ(text->type, XA_UTF8_STRING(dpy));
    auto ctext = ReadSelection(XA_PRIMARY, XA_COMPOUND_TEXT(dpy));
    ASSERT_TRUE(ctext.has_value());
    EXPECT_EQ(ctext->type, XA_COMPOUND_TEXT(dpy));
    EXPECT_EQ(ctext->Text(), "alpha");

    auto length = ReadSelection(XA_PRIMARY, XA_LENGTH(dpy));
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(length->type, XA_INTEGER);
    ASSERT_EQ(length->items.size(), 1u);
    EXPECT_EQ(length->items[0], 5);
    auto count = ReadSelection(XA_PRIMARY, XA_LIST_LENGTH(dpy));
    ASSERT_TRUE(count.has_value());
    ASSERT_EQ(count->items.size(), 1u);
    // The selection is one piece of text even when it covers several elements.
    EXPECT_EQ(count->items[0], 1);

    // Clearing takes away the highlight as well as the text, so a later request for PRIMARY finds
    // nothing to send.
    HTMLClearSelection(h.widget());
    EXPECT_EQ(h.part().selectStart, nullptr);
    EXPECT_FALSE(first->selected);
    EXPECT_EQ(Primary(), "(refused)") << "no selection is recorded any more";
}

// The selected text is UTF-8: UTF8_STRING gets its bytes, STRING and the cut buffer
// its ISO 8859-1 form with "?" for the rest. A sweep that ends inside a character
// takes the whole character.
TEST_F(WidgetTest, SelectionIsUTF8) {
    WidgetHarness h(500, 300);
    // By bytes: "na" is at 0, the two-byte letter at 2, "ve" at 4, the two three-byte characters
    // at 7 and 10, and six two-byte letters run from 14 to the end at 26.
    const std::string text =
        "na\xc3\xafve \xe6\xbc\xa2\xe5\xad\x97 \xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2";
    h.SetText("<p>" + text + "</p>");
    ElementRecord* e = TextStarting(h, "na");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(std::string(e->text), text);
    int x1, y1, x2, y2;
    h.CharPoint(e, 0, &x1, &y1);
    // 26 less 2 is 24, the first byte of the last letter. The sweep must still take its second
    // byte.
    h.CharPoint(e, static_cast<int>(text.size()) - 2, &x2, &y2); // the last letter's start
    h.Sweep(x1, y1, x2, y2);
    Display* dpy = h.dpy();
    auto utf8 = ReadSelection(XA_PRIMARY, XA_UTF8_STRING(dpy));
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(utf8->type, XA_UTF8_STRING(dpy));
    EXPECT_EQ(utf8->Text(), text);
    auto latin1 = ReadSelection(XA_PRIMARY, XA_STRING);
    ASSERT_TRUE(latin1.has_value());
    // One "?" for each character, not for each byte: two for the three-byte characters and six for
    // the two-byte letters. The letter after "na" exists in ISO 8859-1 and becomes one byte.
    EXPECT_EQ(latin1->Text(), "na\xefve ?? ??????");
    EXPECT_EQ(CutBuffer0(), "na\xefve ?? ??????");

    // From inside "漢" to the "П" after it: both characters come whole.
    const int han = static_cast<int>(text.find("\xe6\xbc\xa2"));
    // han is 7 and pe is 14.
    const int pe = static_cast<int>(text.find("\xd0\x9f"));
    h.CharPoint(e, han, &x1, &y1);
    h.CharPoint(e, pe, &x2, &y2);
    h.Sweep(x1, y1, x2, y2);
    EXPECT_EQ(h.part().selectStartPos, han);
    // The stored end is the first byte of the last character, 14, although the text that is sent
    // runs through byte 15.
    EXPECT_EQ(h.part().selectEndPos, pe);
    utf8 = ReadSelection(XA_PRIMARY, XA_UTF8_STRING(dpy));
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(utf8->Text(), "\xe6\xbc\xa2\xe5\xad\x97 \xd0\x9f");
}

// Button 3 extends the committed range to the pointer.
TEST_F(WidgetTest, ButtonThreeExtendsTheSelection) {
    WidgetHarness h(500, 300);
    h.SetText(kTwoParagraphs);
    ElementRecord* first = TextStarting(h, "alpha");
    ElementRecord* second = TextStarting(h, "delta");
    int x1, y1, x2, y2, x3, y3;
    // From 6 to 9, the word "beta".
    h.CharPoint(first, 6, &x1, &y1);
    h.CharPoint(first, 9, &x2, &y2);
    h.CharPoint(second, 4, &x3, &y3);
    h.Sweep(x1, y1, x2, y2);
    ASSERT_EQ(Primary(), "beta");

    // The X server ignores a claim older than the last one, and the sweep above has just made one,
    // so the times come from the server.
    const Time t = ServerTime();
    // The press lies after the range's end, so that end moves to the pointer while the start stays
    // at 6.
    h.Act("extend-start", h.ButtonEvent(ButtonPress, Button3, x3, y3, t));
    // The state of a release event still includes the button being released, hence the mask. The
    // two words are the action's parameters and name where the text is offered.
    h.Act("extend-end", h.ButtonEvent(ButtonRelease, Button3, x3, y3, t + 1, Button3Mask),
          {"PRIMARY", "CUT_BUFFER0"});
    EXPECT_EQ(Primary(), "beta gamma\n\ndelta");
    EXPECT_EQ(CutBuffer0(), "beta gamma\n\ndelta");
}

// A drag with only button 2 or 3 held forgets both ranges without redrawing,
// and releasing button 2 commits nothing.
TEST_F(WidgetTest, DragWithoutButtonOneForgetsTheSelection) {
    for (unsigned int button : {Button2, Button3}) {
        SCOPED_TRACE("button " + std::to_string(button));
        WidgetHarness h(500, 300);
        h.SetText(kTwoParagraphs);
        ElementRecord* first = TextStarting(h, "alpha");
        ElementRecord* second = TextStarting(h, "delta");
        int x1, y1, x2, y2;
        h.CharPoint(first, 0, &x1, &y1);
        h.CharPoint(second, 2, &x2, &y2);
        // A short sweep within the first line, so that there is a committed range to forget.
        h.Sweep(x1, y1, x1 + 30, y1);
        ASSERT_NE(h.part().selectStart, nullptr);

        // The motion event reports only this button as held; button 1 is missing from its state,
        // and that is the case under test.
        const unsigned int mask = button == Button2 ? Button2Mask : Button3Mask;
        h.Act(button == Button2 ? "select-start" : "extend-start",
              h.ButtonEvent(ButtonPress, button, x1, y1, 4000));
        h.Act("extend-adjust", h.MotionEvent(x2, y2, 4050, mask));
        // Both the committed and the pending range are gone after a single motion event, before
        // the release.
        EXPECT_EQ(h.part().selectStart, nullptr);
        EXPECT_EQ(h.part().newStart, nullptr);
        EXPECT_EQ(h.part().newEnd, nullptr);
        h.Act("extend-end", h.ButtonEvent(ButtonRelease, button, x2, y2, 4100, mask),
              {"PRIMARY", "CUT_BUFFER0"});
        // The committed range is checked only for button 2. For button 3 the test asks no more
        // than that PRIMARY has nothing to give.
        if (button == Button2) {
            EXPECT_EQ(h.part().selectStart, nullptr) << "button 2 never commits";
        }
        EXPECT_EQ(Primary(), "(refused)");
    }
}

TEST_F(WidgetTest, ProgramSetSelectionAndTextWithSelection) {
    WidgetHarness h(500, 300);
    h.SetText("<p>abcdef</p><p>ghi</p>");
    ElementRecord* abc = h.Text("abcdef");
    ElementRecord* ghi = h.Text("ghi");
    ASSERT_NE(abc, nullptr);
    ASSERT_NE(ghi, nullptr);

    // Id 0 is no element. The good pair covers 1 up to but not including 4, the letters "bcd".
    ElementRef bad{0, 0}, start{abc->element_id, 1}, end{abc->element_id, 4};
    // One bad end is enough to refuse the call, even though the other end is good.
    HTMLSetSelection(h.widget(), &bad, &end);
    EXPECT_EQ(h.part().selectStart, nullptr) << "a reference to no element does nothing";

    HTMLSetSelection(h.widget(), &start, &end);
    // The caller's end of 4 is exclusive and is stored as 3, the last selected character.
    EXPECT_EQ(h.part().selectEndPos, 3) << "the end is kept inclusive";
    EXPECT_EQ(Primary(), "bcd");
    EXPECT_EQ(CutBuffer0(), "bcd");

    char *s = nullptr, *e = nullptr, *insert = nullptr;
    // The three extra results point into the returned text, so one XtFree releases everything and
    // none of them may be used after it.
    char* all = HTMLGetTextAndSelection(h.widget(), &s, &e, &insert);
    ASSERT_NE(all, nullptr);
    const std::string text = all;
    EXPECT_EQ(text.substr(0, 6), "abcdef");
    EXPECT_NE(text.find("ghi"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "line ends read as blanks";
    ASSERT_NE(s, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(s - all, 1);
    // This end pointer is inclusive too: it stands on the "d", not after it.
    EXPECT_EQ(e - all, 3);
    EXPECT_EQ(insert, nullptr) << "no sweep is under way";
    XtFree(all);

    // 50 is past the three letters of "ghi", so the range is cut to the whole text.
    ElementRef far_start{ghi->element_id, 0}, far_end{ghi->element_id, 50};
    HTMLSetSelection(h.widget(), &far_start, &far_end);
    EXPECT_FALSE(abc->selected) << "the old selection is erased";
    EXPECT_EQ(Primary(), "ghi") << "positions beyond the text are limited";
}

// A press and a quick release on an anchor call the anchor callback once with
// the whole anchor's text; a slow release or a drag off the anchor does not.
TEST_F(WidgetTest, ClickOnAnchor) {
    // The pairs sit on both sides of a limit: 499 ms still follows and 500 ms does not, and a move
    // of 3 pixels is forgiven while one of 30 is not.
    struct Case {
        const char* name;
        Time delay;
        int drag; // pixels moved with the button held before the release
        bool follows;
    } cases[] = {{"quick click", 100, 0, true},
                 {"499 ms", 499, 0, true},
                 {"500 ms", 500, 0, false},
                 {"small jitter", 200, 3, true},
                 {"drag off", 200, 30, false}};
    // Xt finds the end of a callback list by its null entry.
    XtCallbackRec callbacks[] = {{RecordAnchor, nullptr}, {nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetHarness h(500, 300, {MakeArg(XtNanchorCallback, (XtArgVal)callbacks)});
        // The b tag splits the anchor into several elements. The press is on the middle one, yet
        // the callback must hear the text of them all.
        h.SetText("<p>see <a href=\"t.html\">two <b>bold</b> words</a> here</p>");
        ElementRecord* bold = h.Text("bold");
        ASSERT_NE(bold, nullptr);
        ASSERT_NE(bold->anchor_href, nullptr);
        // Read before the press, to show later that the active colours were lent to the element
        // for drawing only.
        const Pixel anchor_fg = bold->fg;
        int x, y;
        h.CharPoint(bold, 1, &x, &y);
        anchor_calls.clear();

        // Through the server and the translation table.
        h.Send(h.ButtonEvent(ButtonPress, Button1, x, y, 10000), ButtonPressMask);
        // The active anchor is the element under the pointer, not the anchor's first one, and the
        // callback's element id below follows from that.
        ASSERT_EQ(h.part().activeAnchor, bold);
        EXPECT_TRUE(BoxShows(h, bold, h.part().activeAnchorFG))
            << "the anchor shows the active colours";
        EXPECT_EQ(bold->fg, anchor_fg) << "colours are restored right after drawing";
        // The motion alone must cancel the click: the release comes at the point of the press in
        // every case, so "drag off" can't be told from a click by its release.
        if (c.drag)
            h.Send(h.MotionEvent(x + c.drag, y, 10000 + c.delay / 2, Button1Mask),
                   PointerMotionMask);
        h.Send(h.ButtonEvent(ButtonRelease, Button1, x, y, 10000 + c.delay, Button1Mask),
               ButtonReleaseMask);

        if (c.follows) {
            ASSERT_EQ(anchor_calls.size(), 1u);
            EXPECT_EQ(anchor_calls[0].text, "two bold words");
            EXPECT_EQ(anchor_calls[0].href, "t.html");
            EXPECT_EQ(anchor_calls[0].element_id, bold->element_id);
        } else {
            EXPECT_TRUE(anchor_calls.empty());
        }
        // Whether the link was followed or not, the release ends the active state and the next
        // press starts afresh.
        EXPECT_EQ(h.part().activeAnchor, nullptr);
        EXPECT_FALSE(BoxShows(h, bold, h.part().activeAnchorFG))
            << "the anchor's own colours are back";
    }
}

namespace {

// The application's image resolver: a 40 x 40 picture, or nothing when asked not to fetch.
std::vector<int> resolver_no_fetch;
// The picture comes from the Xt heap, piece by piece. XtCalloc also clears the fields that are not
// set here.
ImageInfo* ResolvePicture(Widget, char*, int no_fetch) {
    // Noted before the early return, so that requests answered with nothing are counted too.
    resolver_no_fetch.push_back(no_fetch);
    if (no_fetch) return nullptr;
    auto* info = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    info->width = info->height = 40;
    info->num_colors = 1;
    // Each colour table has one entry, to match num_colors.
    info->reds = reinterpret_cast<unsigned short*>(XtCalloc(1, sizeof(unsigned short)));
    info->greens = reinterpret_cast<unsigned short*>(XtCalloc(1, sizeof(unsigned short)));
    info->blues = reinterpret_cast<unsigned short*>(XtCalloc(1, sizeof(unsigned short)));
    // One byte for each pixel, all zero, so every pixel uses colour 0, the only one there is.
    info->image_data = reinterpret_cast<unsigned char*>(XtCalloc(40 * 40, 1));
    return info;
}

std::vector<std::string> submitted;
// Writes a submission as one line, the target followed by " name=value" for each pair in order, so
// that a test can compare it as a whole.
void RecordSubmit(Widget, XtPointer, XtPointer call) {
    auto* d = static_cast<FormCallbackData*>(call);
    std::string pairs = d->href ? d->href : "(null)";
    for (int i = 0; i < d->attribute_count; i++)
        pairs += std::string(" ") + (d->attribute_names[i] ? d->attribute_names[i] : "(null)") +
                 "=" + (d->attribute_values[i] ? d->attribute_values[i] : "(null)");
    // A submission without its X event gets an extra ending, which makes the exact comparison in
    // the test fail.
    submitted.push_back(d->event ? pairs : pairs + " (no event)");
}

// The test calls this again after a picture has loaded instead of keeping the earlier pointer,
// because the load may replace the elements.
ElementRecord* FirstImage(const WidgetHarness& h) {
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_IMAGE) return e;
    return nullptr;
}

} // namespace

// An ISMAP image sends its target with the click position; one inside a form
// submits the form with it; a click low on a delayed-image placeholder loads the
// picture instead of following the link, a click in its top 12 pixels follows it.
TEST_F(WidgetTest, ClickOnImages) {
    XtCallbackRec anchors[] = {{RecordAnchor, nullptr}, {nullptr, nullptr}};
    XtCallbackRec submits[] = {{RecordSubmit, nullptr}, {nullptr, nullptr}};
    // The heights 11 and 13 lie on both sides of the 12-pixel strip at the top of a placeholder.
    // The "7,9" in the expected strings is a pattern; the real y is worked out in the loop.
    struct Case {
        const char* name;
        const char* page;
        bool delay;
        int dx, dy;       // click position inside the picture's box
        const char* href; // expected anchor target, "" for none
        const char* form; // expected submission, "" for none
    } cases[] = {
        {"ismap", "<a href=\"map.cgi\"><img src=\"m.gif\" ismap></a>", false, 7, 9, "map.cgi?7,9",
         ""},
        {"plain image", "<a href=\"map.cgi\"><img src=\"m.gif\"></a>", false, 7, 9, "map.cgi", ""},
        {"image map in a form",
         "<form action=\"/go\"><img src=\"m.gif\" ismap name=\"map\"></form>", false, 7, 9, "",
         "/go map.x=7 map.y=9"},
        {"top of a placeholder", "<a href=\"map.cgi\"><img src=\"m.gif\"></a>", true, 7, 11,
         "map.cgi", ""},
        {"low on a placeholder", "<a href=\"map.cgi\"><img src=\"m.gif\"></a>", true, 7, 13, "",
         ""},
        {"unlinked placeholder", "<img src=\"m.gif\">", true, 7, 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new widget for each case, since the delay setting and the callbacks are given when it
        // is created.
        WidgetHarness h(500, 300,
                        {MakeArg(XtNanchorCallback, (XtArgVal)anchors),
                         MakeArg(XtNsubmitFormCallback, (XtArgVal)submits),
                         MakeArg(XtNresolveImageFunction, (XtArgVal)ResolvePicture),
                         MakeArg(XtNdelayImageLoads, c.delay)});
        resolver_no_fetch.clear();
        h.SetText(std::string("<p>") + c.page + "</p>");
        ElementRecord* img = FirstImage(h);
        ASSERT_NE(img, nullptr);
        ASSERT_NE(img->image, nullptr);
        ASSERT_NE(img->image->image, nullptr);
        ASSERT_EQ(IsDelayedImage(img->image->image), c.delay);
        // Not null for an image outside a link either, so the click code can read it in all six
        // cases.
        ASSERT_NE(img->anchor_href, nullptr);
        ASSERT_FALSE(resolver_no_fetch.empty());
        // With delayed loading the layout asks the resolver not to fetch, gets nothing and shows a
        // placeholder; otherwise it asks for the picture at once.
        for (int no_fetch : resolver_no_fetch)
            ASSERT_EQ(no_fetch, c.delay ? 1 : 0);

        // The position is counted from the element's top-left corner.
        const int top = img->y + img->y_offset;
        const int x = img->x + c.dx, y = top + c.dy;
        // The reported y counts from img->y, while the click is placed from the top of the
        // picture, y_offset lower. With an offset of 4 and dy 9, the map receives 13.
        const int map_y = y - img->y;
        // Only the ismap case has its y replaced; the other targets are taken as they stand.
        const std::string want_href =
            std::string(c.href) == "map.cgi?7,9" ? "map.cgi?7," + std::to_string(map_y) : c.href;
        const std::string want_form =
            *c.form ? "/go map.x=7 map.y=" + std::to_string(map_y) : std::string();

        anchor_calls.clear();
        submitted.clear();
        // Cleared again after the layout, so that what follows was asked for by the click.
        resolver_no_fetch.clear();
        const Time t = ServerTime();
        h.Act("select-start", h.ButtonEvent(ButtonPress, Button1, x, y, t));
        // An image becomes active even without a link, since a form or a placeholder may need the
        // click as well.
        ASSERT_EQ(h.part().activeAnchor, img);
        // Released 50 ms later at the same point, so it counts as a click.
        h.Act("extend-end", h.ButtonEvent(ButtonRelease, Button1, x, y, t + 50, Button1Mask),
              {"PRIMARY", "CUT_BUFFER0"});
        if (!want_href.empty()) {
            ASSERT_EQ(anchor_calls.size(), 1u);
            EXPECT_EQ(anchor_calls[0].href, want_href);
        } else {
            EXPECT_TRUE(anchor_calls.empty());
        }
        if (!want_form.empty()) {
            ASSERT_EQ(submitted.size(), 1u);
            EXPECT_EQ(submitted[0], want_form);
        } else {
            EXPECT_TRUE(submitted.empty());
        }
        // True for a click low on a placeholder and for one on an unlinked placeholder. The top of
        // a linked placeholder has a target, so nothing is loaded there.
        const bool loads = c.delay && want_href.empty();
        EXPECT_EQ(resolver_no_fetch.empty(), !loads) << "only a load asks for the picture";
        for (int no_fetch : resolver_no_fetch)
            EXPECT_EQ(no_fetch, 0) << "a load must fetch";
        if (loads) {
            ElementRecord* shown = FirstImage(h);
            ASSERT_NE(shown, nullptr);
            EXPECT_FALSE(IsDelayedImage(shown->image->image))
                << "the picture replaces the placeholder";
            // The width set by the resolver, which shows that its picture is the one on the page.
            EXPECT_EQ(shown->image->image->width, 40);
        }
    }
}

// The motion function hears the target when the pointer comes onto an anchored
// element and the empty string on every move over empty space.
TEST_F(WidgetTest, PointerMotionReports) {
    WidgetHarness h(500, 300, {MakeArg(XtNpointerMotionCallback, (XtArgVal)RecordMotion)});
    h.SetText("<p>plain <a href=\"m.html\">link</a></p>");
    ElementRecord* link = h.Text("link");
    ElementRecord* plain = TextStarting(h, "plain");
    ASSERT_NE(link, nullptr);
    int lx, ly, px, py;
    h.CharPoint(link, 1, &lx, &ly);
    h.CharPoint(plain, 1, &px, &py);
    motion_reports.clear();

    // Near the bottom of a window 300 high, far below the single line of text. Two moves give two
    // reports, as empty space is not remembered.
    h.Send(h.MotionEvent(10, 280, 1, 0), PointerMotionMask);
    h.Send(h.MotionEvent(12, 281, 2, 0), PointerMotionMask);
    EXPECT_EQ(motion_reports, (std::vector<std::string>{"", ""})) << "empty space";

    motion_reports.clear();
    // Two moves on the same element give one report, because the element is remembered after the
    // first.
    h.Send(h.MotionEvent(lx, ly, 3, 0), PointerMotionMask);
    h.Send(h.MotionEvent(lx + 1, ly, 4, 0), PointerMotionMask);
    EXPECT_EQ(h.part().lastMotionElement, link);
    h.Send(h.MotionEvent(px, py, 5, 0), PointerMotionMask);
    h.Send(h.MotionEvent(px + 1, py, 6, 0), PointerMotionMask);
    // Four moves, two reports: coming onto the link, and leaving it for the plain text. The second
    // move on each element is silent.
    EXPECT_EQ(motion_reports, (std::vector<std::string>{"m.html", ""}))
        << "once onto the anchor, once off it onto plain text";

    motion_reports.clear();
    // Puts the pointer back on the link, so that there is a target to take back when it leaves.
    h.Send(h.MotionEvent(lx, ly, 7, 0), PointerMotionMask);
    XEvent leave;
    // XEvent is a union; clearing all of it leaves no random values in the fields not set below.
    std::memset(&leave, 0, sizeof leave);
    leave.xcrossing.type = LeaveNotify;
    leave.xcrossing.display = h.dpy();
    leave.xcrossing.window = XtWindow(h.view());
    leave.xcrossing.mode = NotifyNormal;
    leave.xcrossing.detail = NotifyAncestor;
    h.Send(leave, LeaveWindowMask);
    // The first leave has already forgotten the element, so this one has nothing to report.
    h.Send(leave, LeaveWindowMask);
    EXPECT_EQ(motion_reports, (std::vector<std::string>{"m.html", ""}))
        << "leaving reports once, and only after an anchor";
    EXPECT_EQ(h.part().lastMotionElement, nullptr);
}

// While a sweep goes back and forth, every element's selected state matches the
// range from the press to the pointer, and what the View shows after the
// differential repaints equals a full repaint.
TEST_F(WidgetTest, DraggingBackAndForthKeepsHighlightExact) {
    // The word is the first of its paragraph, and the index counts from the paragraph's start:
    // "alpha" with 9 is the last letter of "beta".
    struct Point {
        const char* word;
        int index;
    };
    // The first point is the press and the others are drags. The sweeps shrink a range again,
    // cross the press from one side to the other, and jump over a whole paragraph.
    const std::vector<std::vector<Point>> sweeps = {
        {{"alpha", 2}, {"delta", 3}, {"alpha", 9}},
        {{"alpha", 9}, {"delta", 3}, {"alpha", 2}},
        {{"delta", 3}, {"alpha", 2}, {"zeta", 2}},
        {{"alpha", 2}, {"alpha", 9}, {"delta", 3}, {"zeta", 2}, {"alpha", 4}, {"alpha", 3}},
    };
    WidgetHarness h(500, 300);
    h.SetText("<p>alpha beta gamma</p><p>delta epsilon</p><p>zeta eta</p>");
    // Returns the raw bytes of the View as shown on the screen, so that two states can be compared
    // pixel by pixel.
    auto capture = [&] {
        XImage* img = XGetImage(h.dpy(), XtWindow(h.view()), 0, 0, h.part().viewWidth,
                                h.part().viewHeight, AllPlanes, ZPixmap);
        std::string bytes(img->data, img->bytes_per_line * img->height);
        XDestroyImage(img);
        return bytes;
    };
    for (size_t n = 0; n < sweeps.size(); n++) {
        SCOPED_TRACE("sweep " + std::to_string(n));
        // Each sweep starts without a highlight. Otherwise one left over from the sweep before
        // could hide a missing repaint.
        HTMLClearSelection(h.widget());
        for (ElementRecord* e : h.Elements())
            ASSERT_FALSE(e->selected);
        const Time t = ServerTime();
        Point press = sweeps[n][0];
        ElementRecord* pe = TextStarting(h, press.word);
        int px, py;
        h.CharPoint(pe, press.index, &px, &py);
        h.Act("select-start", h.ButtonEvent(ButtonPress, Button1, px, py, t));
        for (size_t i = 1; i < sweeps[n].size(); i++) {
            Point to = sweeps[n][i];
            ElementRecord* te = TextStarting(h, to.word);
            int x, y;
            h.CharPoint(te, to.index, &x, &y);
            h.Act("extend-adjust", h.MotionEvent(x, y, t, Button1Mask));
            SCOPED_TRACE(std::string("at ") + to.word + " " + std::to_string(to.index));
            ElementRecord *first = pe, *last = te;
            int first_pos = press.index, last_pos = to.index;
            // A drag may end before its press, so the ends are put in page order. From "alpha" 9
            // to "alpha" 2 the element is the same and the positions alone decide, giving 2 to 9.
            if (SwapElements(first, last, first_pos, last_pos)) {
                std::swap(first, last);
                std::swap(first_pos, last_pos);
            }
            // Set before the check at the first element and cleared after it at the last, so both
            // ends count as inside, also when they are the same element.
            bool inside = false;
            for (ElementRecord* e : h.Elements()) {
                if (e == first) inside = true;
                if (e->type == ELEM_TEXT || e->type == ELEM_LINEFEED) {
                    EXPECT_EQ((bool)e->selected, inside) << (e->text ? e->text : "(line end)");
                    if (inside && e->type == ELEM_TEXT) {
                        // From "alpha" 2 to "delta" 3 the first text is selected from 2 to 15, its
                        // last letter, and the second from 0 to 3. Texts between the ends are
                        // selected whole.
                        EXPECT_EQ(e->select_start, e == first ? first_pos : 0) << e->text;
                        EXPECT_EQ(e->select_end,
                                  e == last ? last_pos : (int)std::strlen(e->text) - 1)
                            << e->text;
                    }
                }
                if (e == last) inside = false;
            }
            Pump(5);
            // Must be taken before the refresh below, which would paint over any mistake of the
            // partial repaints.
            const std::string shown = capture();
            ViewClearAndRefresh(h.hw());
            Pump(5);
            const std::string full = capture();
            // A whole text is painted with its stored width, one pixel wider than
            // its glyphs, so the last column of a text may differ; nothing else may.
            const int w = h.part().viewWidth;
            int stray = 0;
            // Goes through the image one pixel at a time, which relies on four bytes for each
            // pixel and rows without padding. In a View 480 wide, byte 1924 is pixel 481, so x is
            // 1 and y is 1.
            for (size_t k = 0; k + 4 <= shown.size(); k += 4) {
                if (shown.compare(k, 4, full, k, 4) == 0) continue;
                const int x = (int)(k / 4) % w, y = (int)(k / 4) / w;
                bool edge = false;
                // Compares window points with document positions directly, which holds because
                // this short page is not scrolled.
                for (ElementRecord* e : h.Elements())
                    edge = edge || (e->type == ELEM_TEXT && x == e->x + e->width - 1 && y >= e->y &&
                                    y < e->y + e->line_height);
                stray += !edge;
            }
            EXPECT_EQ(stray, 0) << "pixels where the View differs from a full repaint";
        }
        // Ends the sweep, so that the next press doesn't meet a drag still under way.
        h.Act("extend-end", h.ButtonEvent(ButtonRelease, Button1, 0, 0, t, Button1Mask),
              {"PRIMARY"});
    }
}

// Copied text is what a reader would type: a paragraph that the window wrapped is one line with
// blanks where it was wrapped, while the page's own breaks (a <br>, a new paragraph) and the
// lines of preformatted text stay line breaks.
TEST_F(WidgetTest, CopiedTextJoinsTheWindowsWrapsOnly) {
    // Narrow enough to wrap the long paragraph, and high enough to keep the whole page in view for
    // the sweep.
    WidgetHarness h(160, 600);
    h.SetText("<p>one two three four five six seven eight nine ten eleven twelve<br>after break</p>"
              "<pre>pre one\npre two</pre>");
    ElementRecord* first = TextStarting(h, "one");
    ElementRecord* last = TextStarting(h, "pre two");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    int wrapped_lines = 0;
    // soft_wrap tells a line end made by the window from one that the page asked for, and the
    // copied text depends on that difference.
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_LINEFEED && e->soft_wrap) wrapped_lines++;
    ASSERT_GE(wrapped_lines, 2) << "the paragraph must be wrapped by the narrow window";
    int x1, y1, x2, y2;
    h.CharPoint(first, 0, &x1, &y1);
    // Index 6 is the final "o" of "pre two", so the sweep covers the page to its last letter.
    h.CharPoint(last, 6, &x2, &y2);
    h.Sweep(x1, y1, x2, y2);
    EXPECT_EQ(Primary(),
              "one two three four five six seven eight nine ten eleven twelve\nafter break\n\n"
              "pre one\npre two");
    // The plain-text dump keeps the window's lines, as the page is shown.
    char* dump = HTMLGetText(h.widget(), 0);
    ASSERT_NE(dump, nullptr);
    // The first ten words must not stand on one line here, because the dump breaks where the
    // window does.
    EXPECT_EQ(std::string(dump).find("one two three four five six seven eight nine ten"),
              std::string::npos);
    XtFree(dump);
}

// A double click selects the word under the pointer, a triple click its whole line; a slow
// second click is a new single click.
TEST_F(WidgetTest, DoubleClickSelectsAWordTripleClickALine) {
    WidgetHarness h(500, 300);
    h.SetText("<p>alpha beta-gamma delta</p><p>second line</p>");
    ElementRecord* e = TextStarting(h, "alpha");
    ASSERT_NE(e, nullptr);
    int x, y;
    // Index 8 is the "t" of "beta". The hyphen at 10 must not end the word.
    h.CharPoint(e, 8, &x, &y); // inside "beta-gamma"
    const Time t = ServerTime();
    // One full click at the same point, released 10 ms after the press, so that clicks differ in
    // nothing but their time.
    auto click = [&](Time at) {
        h.Act("select-start", h.ButtonEvent(ButtonPress, Button1, x, y, at));
        h.Act("extend-end", h.ButtonEvent(ButtonRelease, Button1, x, y, at + 10, Button1Mask),
              {"PRIMARY"});
        Pump(5);
    };
    // The selection is claimed with the release's time, which must not be older than the last
    // claim: the clicks come just before the server's time.
    click(t - 60);
    // Presses 20 ms apart count as one series: the second selects the word and the third the line.
    // Their releases, at t - 50, t - 30 and t - 10, keep rising and stay before t.
    click(t - 40);
    EXPECT_EQ(Primary(), "beta-gamma");
    click(t - 20);
    EXPECT_EQ(Primary(), "alpha beta-gamma delta");
    // Clicks further apart than the multi-click time are single clicks: they select nothing.
    HTMLClearSelection(h.widget());
    // Two seconds lie between these clicks, and more than that after the triple click, so neither
    // continues a series.
    click(t + 2000);
    click(t + 4000);
    EXPECT_EQ(h.part().selectStart, nullptr);
}
