// Tests of hit testing: which element and character lie under a point of the View.
#include "tests/html/widget_harness.h"

namespace {

ElementRecord* LineEndAfter(ElementRecord* e) {
    for (; e != nullptr; e = e->next)
        if (e->type == ELEM_LINEFEED) return e;
    return nullptr;
}

} // namespace

TEST_F(WidgetTest, LocateFindsTheCharacterUnderThePoint) {
    WidgetHarness h(400, 300);
    h.SetText("<p>abcdef</p>");
    ElementRecord* e = h.Text("abcdef");
    ASSERT_NE(e, nullptr);
    for (int index = 0; index < 6; index++) {
        int x, y, pos = -1;
        h.CharPoint(e, index, &x, &y);
        EXPECT_EQ(LocateElement(h.hw(), x, y, &pos, nullptr), e) << index;
        EXPECT_EQ(pos, index);
    }
    // The last pixel of the box still belongs to the last character.
    int pos = -1, y = e->y + e->y_offset + 1;
    EXPECT_EQ(LocateElement(h.hw(), e->x + e->width, y, &pos, nullptr), e);
    EXPECT_EQ(pos, 5);
}

// Left of a line a plain hit test finds nothing; extending a selection takes the
// line's first element. Right of a line's end the line end is found.
TEST_F(WidgetTest, LocateBesideALine) {
    WidgetHarness h(400, 300);
    h.SetText("<p>first line</p><p>second</p>");
    ElementRecord* first = h.Elements().front();
    ElementRecord* second = h.Text("second");
    ASSERT_NE(second, nullptr);
    ASSERT_GT(second->x, 5);
    int pos = -1;
    int y = second->y + second->y_offset + second->line_height / 2;
    EXPECT_EQ(LocateElement(h.hw(), 2, y, &pos, nullptr), nullptr);
    EXPECT_EQ(LocateElement(h.hw(), 2, y, &pos, first), second);
    EXPECT_EQ(pos, 0);

    ElementRecord* end = LineEndAfter(second);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(LocateElement(h.hw(), 390, y, &pos, nullptr), end);
}

// Window points are document points less the scroll offsets.
TEST_F(WidgetTest, LocateAccountsForTheScrollOffset) {
    std::string page;
    for (int i = 0; i < 50; i++)
        page += "<p>item" + std::to_string(i) + "</p>";
    WidgetHarness h(300, 200);
    h.SetText(page);
    ASSERT_TRUE(h.part().useVbar);
    ElementRecord* target = h.Text("item30");
    ASSERT_NE(target, nullptr);
    HTMLGotoId(h.widget(), target->element_id);
    Pump();
    ASSERT_GT(h.part().verticalScrollBarPos, 0);
    int x, y, pos;
    h.CharPoint(target, 4, &x, &y);
    ASSERT_GE(y, 0);
    ASSERT_LT(y, (int)h.part().viewHeight) << "the element is centred in the view";
    EXPECT_EQ(LocateElement(h.hw(), x, y, &pos, nullptr), target);
    EXPECT_EQ(pos, 4);
}
