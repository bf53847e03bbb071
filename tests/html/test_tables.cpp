// Tests of table layout on real X fonts: cells, rows, column widening, spans, captions and nesting.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/html/layout_fixture.h"
#include "tests/html/widget_harness.h"

// The table module's row and cell operations, driven directly where no
// document reaches the state under test.
void Table_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Row_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Item_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);

namespace {

class Tables : public XTest {};

// The pen position after a text element: its width is the run's width plus one.
int End(const ElementRecord* e) {
    return e->x + e->width - 1;
}

std::vector<ElementRecord*> OfKind(const LayoutHarness& t, ElementKind kind) {
    std::vector<ElementRecord*> v;
    for (ElementRecord* e : t.Elements())
        if (e->type == kind) v.push_back(e);
    return v;
}

// The column boundary a fixed-up line end reaches: its width is boundary - 3 - x.
int BoundaryOf(const ElementRecord* line_end) {
    return line_end->x + line_end->width + 3;
}

#define FIND(t, word)                                                                              \
    ([&]() {                                                                                       \
        ElementRecord* found = (t).Text(word);                                                     \
        EXPECT_NE(found, nullptr) << "no text '" << (word) << "' in\n" << (t).Dump();              \
        return found;                                                                              \
    }())

TEST_F(Tables, CellsSitSideBySideWithThePaddingGap) {
    LayoutHarness t(display_);
    t.Layout("<table><tr><td>a<td>b</table>");
    ElementRecord* a = FIND(t, "a");
    ElementRecord* b = FIND(t, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->x, 20);
    EXPECT_EQ(b->y, a->y);
    EXPECT_EQ(b->line_number, a->line_number);
    EXPECT_EQ(b->x, End(a) + 3) << t.Dump();
    EXPECT_EQ(layout.errors_in_HTML_document, 0) << "the table end closes the cell and row";
    EXPECT_EQ(t.part().errorLineElements, nullptr);
    // every element leaves the table outside any column
    for (ElementRecord* e : t.Elements())
        EXPECT_EQ(e->column, 65535);
}

TEST_F(Tables, ViolationsForImpliedAndStrayStructure) {
    const struct {
        const char* html;
        int violations;
    } cases[] = {
        {"<table><tr><td>a</td></tr></table>", 0},
        {"<table> \n <tr> <td>a</td> </tr>\n</table>", 0}, // white space between cells is dropped
        {"<table><td>x</table>", 1},                       // implied row
        {"<table><tr>x</table>", 1},                       // implied cell
        {"<table>x<tr><td>y</table>", 3},         // implied row and cell, then tr in that cell
        {"<table><tr><td>a<tr><td>b</table>", 1}, // tr start inside a cell
        {"<table></tr><tr><td>a</table>", 1},     // tr end with no row open
        {"<table><tr><td>a</td></td></tr></tr></table>", 1}, // second tr end: no row
        {"<tr><td>a</td></tr></table>b", 0},                 // outside a table: ignored
        {"<table><tr><td>a", 1},                             // left open at the end
        {"<table><tr><td><table><tr><td>x", 2},              // two tables left open
        {"<table><tr><td><table><tr><td>x</table></table>", 0},
        {"<table><table><tr><td>x</table></table>", 2}, // nested table outside a cell
    };
    for (const auto& c : cases) {
        LayoutHarness t(display_);
        t.Layout(c.html);
        EXPECT_EQ(layout.errors_in_HTML_document, c.violations) << c.html << "\n" << t.Dump();
        EXPECT_EQ(layout.CurrentTable, nullptr) << c.html;
        EXPECT_EQ(layout.TableDepth, 0) << c.html;
        EXPECT_EQ(layout.CurrentTblColumn, 65535) << c.html;
    }
}

TEST_F(Tables, TextOutsideCellsGetsItsOwnCell) {
    LayoutHarness t(display_);
    t.Layout("<table>x</td><tr><td>y</table>after");
    ElementRecord* x = FIND(t, "x");
    ElementRecord* y = FIND(t, "y");
    ElementRecord* after = FIND(t, "after");
    ASSERT_TRUE(x && y && after);
    EXPECT_EQ(x->x, 20);
    EXPECT_EQ(y->x, 20);
    EXPECT_GE(y->y, x->y + LayoutHarness::Height(t.part().font) + 3) << "y's row lies below x's";
    EXPECT_EQ(y->line_number, x->line_number + 1) << "each top-level row is one line";
    EXPECT_EQ(layout.errors_in_HTML_document, 2) << "the implied row and cell";
    // what follows the table begins at the bottom of its last row
    EXPECT_EQ(after->y, y->y + LayoutHarness::Height(t.part().font));
    EXPECT_EQ(after->x, 20);
    EXPECT_GT(after->line_number, y->line_number);
}

TEST_F(Tables, WiderCellInALaterRowPushesTheColumnRight) {
    LayoutHarness t(display_);
    t.Layout(
        "<table><tr><td>a<td>b<br>bb<td>c</td><tr><td>much wider first cell<td>d<td>e</table>");
    ElementRecord* a = FIND(t, "a");
    ElementRecord* b = FIND(t, "b");
    ElementRecord* bb = FIND(t, "bb");
    ElementRecord* c = FIND(t, "c");
    ElementRecord* wide = FIND(t, "much wider first cell");
    ElementRecord* d = FIND(t, "d");
    ElementRecord* e = FIND(t, "e");
    ASSERT_TRUE(a && b && bb && c && wide && d && e);
    EXPECT_EQ(a->x, wide->x);
    EXPECT_EQ(d->x, End(wide) + 3);
    // the first row's second column and all of its content moved with it
    EXPECT_EQ(b->x, d->x) << t.Dump();
    EXPECT_EQ(bb->x, d->x);
    EXPECT_EQ(c->x, e->x);
    EXPECT_GE(c->x, End(b) + 3);
    // the line end inside the moved cell reaches the moved boundary
    auto ends = OfKind(t, ELEM_LINEFEED);
    ASSERT_FALSE(ends.empty());
    ElementRecord* b_end = ends.front();
    EXPECT_EQ(b_end->x, End(b));
    EXPECT_EQ(BoundaryOf(b_end), c->x);
    EXPECT_EQ(t.width(), 600);
}

TEST_F(Tables, ShortRowStillPushesLaterColumns) {
    // The last row has one cell wider than the first row's first column: the
    // first row's second cell must move right of it rather than overlap it.
    LayoutHarness t(display_);
    t.Layout("<table><tr><td>a<td>b<br>bb</tr><tr><td>a first cell wider than a</table>");
    ElementRecord* b = FIND(t, "b");
    ElementRecord* bb = FIND(t, "bb");
    ElementRecord* wide = FIND(t, "a first cell wider than a");
    ASSERT_TRUE(b && bb && wide);
    EXPECT_EQ(b->x, End(wide) + 3) << t.Dump();
    EXPECT_EQ(bb->x, b->x);
    EXPECT_EQ(t.width(), 600);
}

TEST_F(Tables, CellpaddingKeepsBoundariesApart) {
    const struct {
        const char* padding; // attribute text
        int gap;             // 4 x cellpadding + 3
    } cases[] = {{"", 3},
                 {" cellpadding=0", 3},
                 {" cellpadding=2", 11},
                 {" cellpadding=5", 23},
                 {" cellpadding=-4", 3},
                 {" cellpadding=junk", 3},
                 {" cellpadding=99999999999", 403}}; // clamped to 100
    for (const auto& c : cases) {
        LayoutHarness t(display_);
        // Three cells, the first two empty: even an empty column is the padding wide.
        std::string html =
            std::string("<table") + c.padding +
            "><tr><td><td><td>x<br>y</td><tr><td>a<br>aaaa<td>b<br>bbbb<td>c</table>";
        t.Layout(html);
        ElementRecord* x = FIND(t, "x");
        ElementRecord* a = FIND(t, "aaaa");
        ElementRecord* b = FIND(t, "bbbb");
        ElementRecord* cc = FIND(t, "c");
        ASSERT_TRUE(x && a && b && cc);
        EXPECT_EQ(x->x, cc->x) << html;
        EXPECT_GE(b->x - End(a), c.gap) << html;
        EXPECT_GE(cc->x - End(b), c.gap) << html;
        // boundaries seen through the fixed-up line ends: [0] 20, [1] b, [2] c, [3] last
        auto ends = OfKind(t, ELEM_LINEFEED);
        ASSERT_GE(ends.size(), 3u) << html;
        std::vector<int> bounds = {20, b->x, cc->x, BoundaryOf(ends[0])};
        EXPECT_EQ(BoundaryOf(ends[1]), b->x) << html << "\n" << t.Dump();
        EXPECT_EQ(BoundaryOf(ends[2]), cc->x) << html;
        for (std::size_t i = 1; i < bounds.size(); ++i)
            EXPECT_GE(bounds[i] - bounds[i - 1], c.gap) << html << " boundary " << i;
    }
}

TEST_F(Tables, TopLevelTableWidthDecidesWhetherItStaysOnTheLine) {
    // Width 600, margins 10: a per cent is of 600 - 10 - 10 = 580, so 50% is
    // 290; the table fits when x + width + 10 < 590.
    LayoutHarness probe(display_);
    probe.part().marginWidth = 10;
    probe.Layout("Some text");
    const int x = End(FIND(probe, "Some text")) + probe.Width(probe.part().font, " ");
    const int widest = 590 - 10 - x - 1;
    const struct {
        std::string attrs;
        bool same_line;
    } cases[] = {
        {" width=50%", true},
        {" width=290", true},
        {" width=" + std::to_string(widest), true},
        {" width=" + std::to_string(widest + 1), false},
        {" width=95%", false},
        {"", false},
        {" width=0", false},
        {" width=-5", false},
        {" width=99999999999", false},
    };
    for (const auto& c : cases) {
        LayoutHarness t(display_);
        t.part().marginWidth = 10;
        std::string html = "Some text <table" + c.attrs + "><tr><td>cell</table>";
        t.Layout(html, 600);
        ElementRecord* text = FIND(t, "Some text ");
        ElementRecord* cell = FIND(t, "cell");
        ASSERT_TRUE(text && cell) << html;
        if (c.same_line) {
            EXPECT_EQ(cell->y, text->y) << html;
            EXPECT_EQ(cell->x, x) << html;
        } else {
            EXPECT_GT(cell->y, text->y) << html;
            EXPECT_EQ(cell->x, 10) << html;
        }
        EXPECT_EQ(layout.errors_in_HTML_document, 0) << html;
    }
}

TEST_F(Tables, ColspanCoversColumnsWithinItsLimits) {
    // Row 1: a short cell spanning S columns, then z. Row 2: four cells whose
    // widths set the columns. z lands on column S (1 when S is out of range).
    const struct {
        const char* span;
        int column; // column of z; 4 or more: beyond row 2's last cell
    } cases[] = {{"1", 1},  {"2", 2}, {"3", 3},  {"4", 4}, {"40", 40},
                 {"41", 1}, {"0", 1}, {"-3", 1}, {"x", 1}, {"99999999999", 1}};
    for (const auto& c : cases) {
        LayoutHarness t(display_);
        std::string html = std::string("<table><tr><td colspan=") + c.span +
                           ">X<td>z</tr><tr><td>aaaa<td>bbbb<td>cccc<td>dddd</table>";
        t.Layout(html, 2000);
        ElementRecord* z = FIND(t, "z");
        ElementRecord* cols[] = {FIND(t, "aaaa"), FIND(t, "bbbb"), FIND(t, "cccc"),
                                 FIND(t, "dddd")};
        ASSERT_TRUE(z && cols[0] && cols[1] && cols[2] && cols[3]);
        if (c.column < 4) {
            EXPECT_EQ(z->x, cols[c.column]->x) << "colspan=" << c.span << "\n" << t.Dump();
        } else {
            // Row 2 ends at column 3: its last cell pushes column 4 right of it, and
            // the columns between that no cell opened are the padding wide.
            EXPECT_EQ(z->x, End(cols[3]) + 3 + 3 * (c.column - 4)) << "colspan=" << c.span << "\n"
                                                                   << t.Dump();
        }
        EXPECT_EQ(layout.errors_in_HTML_document, 0);
    }
}

TEST_F(Tables, ColspanBeyondTheColumnsRaisesTheCount) {
    // Two columns, then a cell spanning three: z opens a fourth column, which
    // the table's end puts at least the padding right of the third.
    LayoutHarness t(display_);
    t.Layout("<table><tr><td>aaaa<td>bbbb</tr><tr><td "
             "colspan=3>x<td>z</tr><tr><td>1<td>2<td>3<td>4</table>");
    ElementRecord* b = FIND(t, "bbbb");
    ElementRecord* x = FIND(t, "x");
    ElementRecord* z = FIND(t, "z");
    ElementRecord* four = FIND(t, "4");
    ASSERT_TRUE(b && x && z && four);
    EXPECT_EQ(z->y, x->y);
    EXPECT_EQ(four->x, z->x) << "the fourth cell of a later row lines up with z\n" << t.Dump();
    EXPECT_GE(z->x, End(b) + 6);
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
}

TEST_F(Tables, CaptionIsCentredBelowTheLastRow) {
    const char* pages[] = {
        "<table><caption>Cap</caption><tr><td>alpha beta<td>gamma</tr><tr><td>c<td>delta "
        "epsilon</table>",
        "<table><tr><td>alpha beta<td>gamma<caption>Cap</caption></tr><tr><td>c<td>delta "
        "epsilon</table>",
        "<table><tr><td>alpha beta<td>gamma</tr><tr><td>c<td>delta "
        "epsilon<caption>Cap</caption></table>",
    };
    for (const char* html : pages) {
        LayoutHarness t(display_);
        t.Layout(html);
        ElementRecord* cap = FIND(t, "Cap");
        ElementRecord* c = FIND(t, "c");
        ElementRecord* delta = FIND(t, "delta epsilon");
        ASSERT_TRUE(cap && c && delta) << html;
        EXPECT_EQ(cap->font, t.part().header5Font);
        EXPECT_GE(cap->y, delta->y + LayoutHarness::Height(t.part().font) + 3) << html;
        EXPECT_EQ(cap->line_number, delta->line_number + 1) << html;
        // centred across the table: from 20 to the right extent (the last boundary less padding)
        const int right = End(delta);
        const int expected = 20 + (right - 20 - t.Width(t.part().header5Font, "Cap")) / 2;
        EXPECT_EQ(cap->x, expected) << html << "\n" << t.Dump();
        EXPECT_EQ(layout.errors_in_HTML_document, 0) << html;
    }
}

TEST_F(Tables, CaptionOfATableLeftOpenIsLost) {
    LayoutHarness t(display_);
    t.Layout("<table><caption>Cap</caption><tr><td>a");
    EXPECT_EQ(t.Text("Cap"), nullptr) << t.Dump();
    EXPECT_NE(t.Text("a"), nullptr);
    EXPECT_EQ(layout.errors_in_HTML_document, 1);
}

TEST_F(Tables, CaptionOnlyTableKeepsItsWordsTogether) {
    LayoutHarness t(display_);
    t.Layout("<table><caption>A caption of several words</caption></table>");
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 1u) << t.Dump();
    EXPECT_STREQ(texts[0]->text, "A caption of several words");
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
}

TEST_F(Tables, NestedTableMovesWithTheOuterCell) {
    LayoutHarness t(display_);
    t.Layout("<table><tr><td>a<td><table><tr><td>x<td>y</tr><tr><td>xx<td>yy</table>"
             "</tr><tr><td>a much wider first cell<td>z</table>");
    ElementRecord* a = FIND(t, "a");
    ElementRecord* x = FIND(t, "x");
    ElementRecord* y = FIND(t, "y");
    ElementRecord* xx = FIND(t, "xx");
    ElementRecord* yy = FIND(t, "yy");
    ElementRecord* wide = FIND(t, "a much wider first cell");
    ElementRecord* z = FIND(t, "z");
    ASSERT_TRUE(a && x && y && xx && yy && wide && z);
    // the inner table took the outer cell's column, so the widening moved all of it
    EXPECT_EQ(z->x, End(wide) + 3);
    EXPECT_EQ(x->x, z->x) << t.Dump();
    EXPECT_EQ(xx->x, z->x);
    EXPECT_EQ(y->x, yy->x);
    EXPECT_GE(y->x, End(xx) + 3);
    // inner rows share the outer row's line
    EXPECT_EQ(x->line_number, a->line_number);
    EXPECT_EQ(xx->line_number, a->line_number);
    EXPECT_GT(xx->y, x->y);
    EXPECT_EQ(z->line_number, a->line_number + 1);
    EXPECT_GE(z->y, xx->y + LayoutHarness::Height(t.part().font) + 3)
        << "the outer row holds the inner table";
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
}

TEST_F(Tables, LineEndsAndRulesReachTheirCellsEdge) {
    LayoutHarness t(display_);
    t.Layout("<table><tr><td>left<br>the longer line<td>wide right column<hr>r2<td>c</table>");
    ElementRecord* left = FIND(t, "left");
    ElementRecord* right = FIND(t, "wide right column");
    ElementRecord* c = FIND(t, "c");
    ASSERT_TRUE(left && right && c);
    auto rules = OfKind(t, ELEM_HRULE);
    ASSERT_EQ(rules.size(), 1u);
    ElementRecord* rule = rules[0];
    EXPECT_EQ(rule->x, right->x) << "a rule starts at its cell's left edge";
    EXPECT_EQ(rule->width, c->x - rule->x - 3) << t.Dump();
    // the line end after "left", and the one right after the rule
    ElementRecord* after_left = nullptr;
    ElementRecord* after_rule = nullptr;
    for (ElementRecord* e : OfKind(t, ELEM_LINEFEED)) {
        if (e->prev == left) after_left = e;
        if (e->prev == rule) after_rule = e;
    }
    ASSERT_TRUE(after_left && after_rule) << t.Dump();
    EXPECT_EQ(after_left->x, End(left));
    EXPECT_EQ(BoundaryOf(after_left), right->x);
    EXPECT_EQ(after_rule->x, c->x - 3) << "a line end after a rule sits at the cell's right edge";
    EXPECT_EQ(after_rule->width, 1);
    for (ElementRecord* e : t.Elements())
        EXPECT_GE(e->width, 0) << "no fix-up mark is left";
}

TEST_F(Tables, ManyColumnsGrowTheRecord) {
    // Far more columns than the first allocation, then a second row that
    // widens a column near the end: the later columns and their text move.
    std::string html = "<table><tr>";
    for (int i = 0; i < 120; ++i)
        html += "<td>c" + std::to_string(i);
    html += "</tr><tr>";
    for (int i = 0; i < 118; ++i)
        html += "<td>";
    html += "<td>averyveryverylongword<td>w</table>";
    LayoutHarness t(display_);
    t.Layout(html, 600);
    int prev = 0;
    for (int i = 0; i < 120; ++i) {
        ElementRecord* e = FIND(t, ("c" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_GT(e->x, prev) << i;
        prev = End(e);
    }
    ElementRecord* wide = FIND(t, "averyveryverylongword");
    ElementRecord* w = FIND(t, "w");
    ASSERT_TRUE(wide && w);
    EXPECT_EQ(FIND(t, "c118")->x, wide->x);
    EXPECT_EQ(FIND(t, "c119")->x, w->x);
    EXPECT_EQ(w->x, End(wide) + 3);
    EXPECT_EQ(t.width(), End(FIND(t, "c119")) + 20) << "the document widens to the table";
}

TEST_F(Tables, HostileShapesStayInBounds) {
    const struct {
        const char* name;
        std::string html;
        int violations;
    } cases[] = {
        {"cells past the column limit",
         "<table><tr>" +
             [] {
                 std::string s;
                 for (int i = 0; i < 65800; ++i)
                     s += "<td>x";
                 return s;
             }() +
             "</table>",
         0},
        {"spans past the capacity",
         "<table><tr>" +
             [] {
                 std::string s;
                 for (int i = 0; i < 1700; ++i)
                     s += "<td colspan=40>y";
                 return s;
             }() +
             "</tr><tr><td colspan=40>z</table>",
         0},
        {"deep nesting left open",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i)
                 s += "<table><tr><td>";
             return s + "deep";
         }(),
         3000},
        {"deep nesting closed",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i)
                 s += "<table><tr><td>";
             s += "deep";
             for (int i = 0; i < 3000; ++i)
                 s += "</table>";
             return s;
         }(),
         0},
        {"table left open in a cell",
         "<table><tr><td><table><tr><td>in</td></tr></tr></td></table>", 2},
        {"huge attributes",
         "<table width=2147483647% cellpadding=2147483647><tr><td width=-2147483648% "
         "colspan=2147483647>q</table>",
         0},
    };
    for (const auto& c : cases) {
        LayoutHarness t(display_);
        t.Layout(c.html, 600);
        EXPECT_EQ(layout.errors_in_HTML_document, c.violations) << c.name;
        EXPECT_EQ(layout.CurrentTable, nullptr) << c.name;
        EXPECT_FALSE(t.Texts().empty()) << c.name;
        for (ElementRecord* e : t.Elements()) {
            ASSERT_GE(e->width, 0) << c.name;
            ASSERT_EQ(e->column, 65535) << c.name;
        }
    }
}

TEST_F(Tables, FixupClampsAnInconsistentColumn) {
    // No document reaches this state; the fix-up must still not read past
    // the boundaries when a mark names a column the table does not have.
    LayoutHarness t(display_);
    t.Layout("");
    HTMLWidget hw = t.hw();
    int x = 20, y = 20;
    Table_Open(hw, "table", &x, &y);
    Table_Row_Open(hw, "tr", &x, &y);
    Table_Item_Open(hw, "td", &x, &y);
    AddFElement(hw, ELEM_LINEFEED, t.part().font, x, y, nullptr);
    ElementRecord* line_end = layout.Current;
    line_end->width = -5000;
    line_end->line_number = 7;
    testing::internal::CaptureStderr();
    Table_Close(hw, "/table", &x, &y);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\a\nL#7 [20,20]: Bug in LF Table item width fixup: 5000 > 1\n\a");
    EXPECT_GE(line_end->width, 1);
    EXPECT_EQ(line_end->column, 65535);
    EXPECT_EQ(layout.CurrentTable, nullptr);
}

TEST(TableControls, ControlsFollowTheirWidenedColumn) {
    // Not realised: nothing is painted, so only the layout has placed the control.
    WidgetHarness w(600, 400, {}, "html", false);
    w.SetText("<form><table><tr><td>a<td><input name=q size=5></tr>"
              "<tr><td>a much wider first cell<td>b</table></form>");
    ElementRecord* control = nullptr;
    for (ElementRecord* e : w.Elements())
        if (e->type == ELEM_WIDGET) control = e;
    ElementRecord* b = w.Text("b");
    ASSERT_TRUE(control && b);
    ASSERT_NE(control->widget, nullptr);
    EXPECT_EQ(control->x, b->x) << "the control's column was pushed right";
    EXPECT_EQ(control->widget->x, control->x + 2);
    EXPECT_EQ(control->widget->y, control->y + control->y_offset + 2);
}

TEST_F(Tables, RelayoutGivesTheSameTable) {
    LayoutHarness t(display_);
    const char* html =
        "<table cellpadding=1><tr><td>a<br>b<td>c<hr></tr><tr><td>wider<td>d</table>after";
    t.Layout(html, 500);
    std::string first = t.Dump();
    t.Relayout(500);
    EXPECT_EQ(t.Dump(), first);
}

TEST_F(Tables, RealManualPageLaysOutWithoutViolations) {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/html/tables-libxslt-keys.html");
    ASSERT_TRUE(in) << "fixture missing";
    std::stringstream buf;
    buf << in.rdbuf();
    for (int width : {800, 400}) {
        LayoutHarness t(display_);
        t.Layout(buf.str(), width);
        EXPECT_EQ(layout.errors_in_HTML_document, 0) << width;
        EXPECT_EQ(t.part().errorLineElements, nullptr) << width;
        ASSERT_NE(t.Text("xsltFreeKeys"), nullptr) << t.Dump();
        // all text lies inside the document, and the document is as wide as it reached
        for (ElementRecord* e : t.Texts()) {
            EXPECT_GE(e->x, 20) << e->text;
            EXPECT_LE(End(e), t.width()) << e->text;
        }
        // line numbers run on without gaps through the rows
        for (int i = 0; i < t.part().lineCount; ++i)
            EXPECT_NE(t.part().lineArray[i], nullptr) << "line " << i + 1 << " at width " << width;
    }
}

} // namespace
