// Tests of pointer input: sweeping and extending selections, the X selection, anchors, motion reports.
#include "tests/html/widget_harness.h"

#include <X11/Xmu/Atoms.h>

namespace {

ElementRecord* TextStarting(const WidgetHarness& h, const char* prefix) {
  for (ElementRecord* e : h.Elements())
    if (e->type == ELEM_TEXT && e->text && std::strncmp(e->text, prefix, std::strlen(prefix)) == 0)
      return e;
  return nullptr;
}

std::string Primary(Atom target = XA_STRING) {
  auto v = ReadSelection(XA_PRIMARY, target);
  return v ? v->Text() : std::string("(refused)");
}

const char kTwoParagraphs[] = "<p>alpha beta gamma</p><p>delta epsilon</p>";

// Where the anchor callback reports.
struct AnchorCall {
  int element_id;
  std::string text, href;
};
std::vector<AnchorCall> anchor_calls;
void RecordAnchor(Widget, XtPointer, XtPointer call) {
  auto* d = static_cast<AnchorCallbackData*>(call);
  anchor_calls.push_back({d->element_id, d->text ? d->text : "(null)", d->href ? d->href : "(null)"});
}

std::vector<std::string> motion_reports;
void RecordMotion(Widget, char* href) { motion_reports.push_back(href ? href : "(null)"); }

Arg MakeArg(const char* name, XtArgVal value) {
  Arg a;
  XtSetArg(a, const_cast<String>(name), value);
  return a;
}

// True when some pixel of the element's box on the screen has the given value.
bool BoxShows(const WidgetHarness& h, const ElementRecord* e, Pixel pixel) {
  int x = e->x - h.part().horizontalScrollBarPos, y = e->y + e->y_offset - h.part().verticalScrollBarPos;
  XImage* img = XGetImage(h.dpy(), XtWindow(h.view()), x, y, e->width, e->line_height, AllPlanes, ZPixmap);
  if (!img) return false;
  bool found = false;
  for (int j = 0; j < e->line_height && !found; j++)
    for (int i = 0; i < e->width && !found; i++) found = XGetPixel(img, i, j) == pixel;
  XDestroyImage(img);
  return found;
}

// Makes an image element w x h and moves the lines below it down to make room,
// as the layout would for a picture of that size.
void GrowImage(ElementRecord* img, int w, int height) {
  const int grow = height - img->line_height;
  img->width = w;
  img->y_offset = 0;
  for (ElementRecord* e = img->next; e; e = e->next)
    if (e->line_number == img->line_number) {
      if (e->line_height < height) e->line_height = height;
    } else {
      e->y += grow > 0 ? grow : 0;
    }
  img->line_height = height;
}

}  // namespace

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
  h.CharPoint(first, 2, &x1, &y1);
  h.CharPoint(second, 3, &x2, &y2);

  h.Sweep(x1, y1, x2, y2);
  ASSERT_EQ(h.part().selectStart, first);
  EXPECT_EQ(h.part().selectStartPos, 2);
  EXPECT_EQ(h.part().selectEnd, second);
  EXPECT_EQ(h.part().selectEndPos, 3);
  EXPECT_EQ(h.part().newStart, nullptr) << "the pending range is cleared on commit";
  EXPECT_TRUE(first->selected);
  EXPECT_EQ(first->select_start, 2);
  EXPECT_TRUE(second->selected);
  EXPECT_EQ(second->select_end, 3);
  const std::string forward = Primary();
  EXPECT_EQ(forward, "pha beta gamma\n\ndelt") << "with the blank line between the paragraphs";
  EXPECT_EQ(CutBuffer0(), forward);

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
  h.CharPoint(first, 4, &x2, &y2);
  h.Sweep(x1, y1, x2, y2);
  Display* dpy = h.dpy();

  auto targets = ReadSelection(XA_PRIMARY, XA_TARGETS(dpy));
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->type, XA_ATOM);
  ASSERT_GE(targets->items.size(), 5u);
  const Atom leading[] = {XA_STRING, XA_TEXT(dpy), XA_COMPOUND_TEXT(dpy), XA_LENGTH(dpy),
                          XA_LIST_LENGTH(dpy)};
  for (int i = 0; i < 5; i++) EXPECT_EQ((Atom)targets->items[i], leading[i]) << i;
  EXPECT_GT(targets->items.size(), 5u) << "the standard targets follow";

  auto text = ReadSelection(XA_PRIMARY, XA_TEXT(dpy));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->Text(), "alpha");
  EXPECT_EQ(text->type, XA_STRING);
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
  EXPECT_EQ(count->items[0], 1);

  HTMLClearSelection(h.widget());
  EXPECT_EQ(h.part().selectStart, nullptr);
  EXPECT_FALSE(first->selected);
  EXPECT_EQ(Primary(), "(refused)") << "no selection is recorded any more";
}

// Button 3 extends the committed range to the pointer.
TEST_F(WidgetTest, ButtonThreeExtendsTheSelection) {
  WidgetHarness h(500, 300);
  h.SetText(kTwoParagraphs);
  ElementRecord* first = TextStarting(h, "alpha");
  ElementRecord* second = TextStarting(h, "delta");
  int x1, y1, x2, y2, x3, y3;
  h.CharPoint(first, 6, &x1, &y1);
  h.CharPoint(first, 9, &x2, &y2);
  h.CharPoint(second, 4, &x3, &y3);
  h.Sweep(x1, y1, x2, y2);
  ASSERT_EQ(Primary(), "beta");

  const Time t = ServerTime();
  h.Act("extend-start", h.ButtonEvent(ButtonPress, Button3, x3, y3, t));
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
    h.Sweep(x1, y1, x1 + 30, y1);
    ASSERT_NE(h.part().selectStart, nullptr);

    const unsigned int mask = button == Button2 ? Button2Mask : Button3Mask;
    h.Act(button == Button2 ? "select-start" : "extend-start",
          h.ButtonEvent(ButtonPress, button, x1, y1, 4000));
    h.Act("extend-adjust", h.MotionEvent(x2, y2, 4050, mask));
    EXPECT_EQ(h.part().selectStart, nullptr);
    EXPECT_EQ(h.part().newStart, nullptr);
    EXPECT_EQ(h.part().newEnd, nullptr);
    h.Act("extend-end", h.ButtonEvent(ButtonRelease, button, x2, y2, 4100, mask),
          {"PRIMARY", "CUT_BUFFER0"});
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

  ElementRef bad{0, 0}, start{abc->element_id, 1}, end{abc->element_id, 4};
  HTMLSetSelection(h.widget(), &bad, &end);
  EXPECT_EQ(h.part().selectStart, nullptr) << "a reference to no element does nothing";

  HTMLSetSelection(h.widget(), &start, &end);
  EXPECT_EQ(h.part().selectEndPos, 3) << "the end is kept inclusive";
  EXPECT_EQ(Primary(), "bcd");
  EXPECT_EQ(CutBuffer0(), "bcd");

  char *s = nullptr, *e = nullptr, *insert = nullptr;
  char* all = HTMLGetTextAndSelection(h.widget(), &s, &e, &insert);
  ASSERT_NE(all, nullptr);
  const std::string text = all;
  EXPECT_EQ(text.substr(0, 6), "abcdef");
  EXPECT_NE(text.find("ghi"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "line ends read as blanks";
  ASSERT_NE(s, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(s - all, 1);
  EXPECT_EQ(e - all, 3);
  EXPECT_EQ(insert, nullptr) << "no sweep is under way";
  XtFree(all);

  ElementRef far_start{ghi->element_id, 0}, far_end{ghi->element_id, 50};
  HTMLSetSelection(h.widget(), &far_start, &far_end);
  EXPECT_FALSE(abc->selected) << "the old selection is erased";
  EXPECT_EQ(Primary(), "ghi") << "positions beyond the text are limited";
}

// A press and a quick release on an anchor call the anchor callback once with
// the whole anchor's text; a slow release or a drag off the anchor does not.
TEST_F(WidgetTest, ClickOnAnchor) {
  struct Case {
    const char* name;
    Time delay;
    int drag;  // pixels moved with the button held before the release
    bool follows;
  } cases[] = {{"quick click", 100, 0, true},
               {"499 ms", 499, 0, true},
               {"500 ms", 500, 0, false},
               {"small jitter", 200, 3, true},
               {"drag off", 200, 30, false}};
  XtCallbackRec callbacks[] = {{RecordAnchor, nullptr}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h(500, 300, {MakeArg(XtNanchorCallback, (XtArgVal)callbacks)});
    h.SetText("<p>see <a href=\"t.html\">two <b>bold</b> words</a> here</p>");
    ElementRecord* bold = h.Text("bold");
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(bold->anchor_href, nullptr);
    const Pixel anchor_fg = bold->fg;
    int x, y;
    h.CharPoint(bold, 1, &x, &y);
    anchor_calls.clear();

    // Through the server and the translation table.
    h.Send(h.ButtonEvent(ButtonPress, Button1, x, y, 10000), ButtonPressMask);
    ASSERT_EQ(h.part().activeAnchor, bold);
    EXPECT_TRUE(BoxShows(h, bold, h.part().activeAnchorFG)) << "the anchor shows the active colours";
    EXPECT_EQ(bold->fg, anchor_fg) << "colours are restored right after drawing";
    if (c.drag) h.Send(h.MotionEvent(x + c.drag, y, 10000 + c.delay / 2, Button1Mask), PointerMotionMask);
    h.Send(h.ButtonEvent(ButtonRelease, Button1, x, y, 10000 + c.delay, Button1Mask), ButtonReleaseMask);

    if (c.follows) {
      ASSERT_EQ(anchor_calls.size(), 1u);
      EXPECT_EQ(anchor_calls[0].text, "two bold words");
      EXPECT_EQ(anchor_calls[0].href, "t.html");
      EXPECT_EQ(anchor_calls[0].element_id, bold->element_id);
    } else {
      EXPECT_TRUE(anchor_calls.empty());
    }
    EXPECT_EQ(h.part().activeAnchor, nullptr);
    EXPECT_FALSE(BoxShows(h, bold, h.part().activeAnchorFG)) << "the anchor's own colours are back";
  }
}

// An ISMAP image sends its target with the click position; a click low on a
// delayed-image placeholder loads the picture instead of following the link.
TEST_F(WidgetTest, ClickOnImages) {
  XtCallbackRec callbacks[] = {{RecordAnchor, nullptr}, {nullptr, nullptr}};
  static ImageInfo placeholder{};
  placeholder.internal = 1;
  placeholder.delayed = 1;
  placeholder.width = 40;
  placeholder.height = 40;
  struct Case {
    const char* name;
    bool ismap, delayed;
    int dy;  // click height below the picture's top
    const char* href;  // expected target, nullptr for no callback
  } cases[] = {{"ismap", true, false, 9, "map.cgi?7,9"},
               {"plain image", false, false, 9, "map.cgi"},
               {"top of a placeholder", false, true, 5, "map.cgi"},
               {"low on a placeholder", false, true, 20, nullptr},
               {"ismap placeholder", true, true, 5, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h(500, 300, {MakeArg(XtNanchorCallback, (XtArgVal)callbacks)});
    h.SetText("<p><a href=\"map.cgi\"><img src=\"m.gif\"></a></p>");
    ElementRecord* img = nullptr;
    for (ElementRecord* e : h.Elements())
      if (e->type == ELEM_IMAGE) img = e;
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->image, nullptr);
    img->image->ismap = c.ismap;
    if (c.delayed) img->image->image = &placeholder;
    GrowImage(img, 40, 40);

    anchor_calls.clear();
    const int x = img->x + 7, y = img->y + c.dy;
    h.Act("select-start", h.ButtonEvent(ButtonPress, Button1, x, y, 20000));
    ASSERT_EQ(h.part().activeAnchor, img);
    h.Act("extend-end", h.ButtonEvent(ButtonRelease, Button1, x, y, 20050, Button1Mask),
          {"PRIMARY", "CUT_BUFFER0"});
    if (c.href) {
      ASSERT_EQ(anchor_calls.size(), 1u);
      EXPECT_EQ(anchor_calls[0].href, c.href);
    } else {
      EXPECT_TRUE(anchor_calls.empty());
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

  h.Send(h.MotionEvent(10, 280, 1, 0), PointerMotionMask);
  h.Send(h.MotionEvent(12, 281, 2, 0), PointerMotionMask);
  EXPECT_EQ(motion_reports, (std::vector<std::string>{"", ""})) << "empty space";

  motion_reports.clear();
  h.Send(h.MotionEvent(lx, ly, 3, 0), PointerMotionMask);
  h.Send(h.MotionEvent(lx + 1, ly, 4, 0), PointerMotionMask);
  EXPECT_EQ(h.part().lastMotionElement, link);
  h.Send(h.MotionEvent(px, py, 5, 0), PointerMotionMask);
  h.Send(h.MotionEvent(px + 1, py, 6, 0), PointerMotionMask);
  EXPECT_EQ(motion_reports, (std::vector<std::string>{"m.html", ""}))
      << "once onto the anchor, once off it onto plain text";

  motion_reports.clear();
  h.Send(h.MotionEvent(lx, ly, 7, 0), PointerMotionMask);
  XEvent leave;
  std::memset(&leave, 0, sizeof leave);
  leave.xcrossing.type = LeaveNotify;
  leave.xcrossing.display = h.dpy();
  leave.xcrossing.window = XtWindow(h.view());
  leave.xcrossing.mode = NotifyNormal;
  leave.xcrossing.detail = NotifyAncestor;
  h.Send(leave, LeaveWindowMask);
  h.Send(leave, LeaveWindowMask);
  EXPECT_EQ(motion_reports, (std::vector<std::string>{"m.html", ""}))
      << "leaving reports once, and only after an anchor";
  EXPECT_EQ(h.part().lastMotionElement, nullptr);
}
