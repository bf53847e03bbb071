// Tests of table layout in fake fonts, without a display: cells, rows, column widening, spans,
// captions and nesting.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/html/layout_fixture.h"
// After the test headers: the X headers' None clashes with GoogleTest's.
#include "html/HTMLtable.h"
#include "html/HTMLtext.h"

namespace {

class Tables : public ::testing::Test {};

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
    LayoutHarness t;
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
        LayoutHarness t;
        t.Layout(c.html);
        EXPECT_EQ(layout.errors_in_HTML_document, c.violations) << c.html << "\n" << t.Dump();
        EXPECT_EQ(layout.CurrentTable, nullptr) << c.html;
        EXPECT_EQ(layout.TableDepth, 0) << c.html;
        EXPECT_EQ(layout.CurrentTblColumn, 65535) << c.html;
    }
}

TEST_F(Tables, TextOutsideCellsGetsItsOwnCell) {
    LayoutHarness t;
    t.Layout("<table>x</td><tr><td>y</table>after");
    ElementRecord* x = FIND(t, "x");
    ElementRecord* y = FIND(t, "y");
    ElementRecord* after = FIND(t, "after");
    ASSERT_TRUE(x && y && after);
    EXPECT_EQ(x->x, 20);
    EXPECT_EQ(y->x, 20);
    EXPECT_GE(y->y, x->y + LayoutHarness::Height(t.fonts().font) + 3) << "y's row lies below x's";
    EXPECT_EQ(y->line_number, x->line_number + 1) << "each top-level row is one line";
    EXPECT_EQ(layout.errors_in_HTML_document, 2) << "the implied row and cell";
    // what follows the table begins at the bottom of its last row
    EXPECT_EQ(after->y, y->y + LayoutHarness::Height(t.fonts().font));
    EXPECT_EQ(after->x, 20);
    EXPECT_GT(after->line_number, y->line_number);
}

TEST_F(Tables, WiderCellInALaterRowPushesTheColumnRight) {
    LayoutHarness t;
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
    LayoutHarness t;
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
        LayoutHarness t;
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
    LayoutHarness probe;
    probe.part().marginWidth = 10;
    probe.Layout("Some text");
    const int x = End(FIND(probe, "Some text")) + probe.Width(probe.fonts().font, " ");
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
        LayoutHarness t;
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
        LayoutHarness t;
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
    LayoutHarness t;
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
        LayoutHarness t;
        t.Layout(html);
        ElementRecord* cap = FIND(t, "Cap");
        ElementRecord* c = FIND(t, "c");
        ElementRecord* delta = FIND(t, "delta epsilon");
        ASSERT_TRUE(cap && c && delta) << html;
        EXPECT_EQ(cap->font, t.fonts().header5Font);
        EXPECT_GE(cap->y, delta->y + LayoutHarness::Height(t.fonts().font) + 3) << html;
        EXPECT_EQ(cap->line_number, delta->line_number + 1) << html;
        // centred across the table: from 20 to the right extent (the last boundary less padding)
        const int right = End(delta);
        const int expected = 20 + (right - 20 - t.Width(t.fonts().header5Font, "Cap")) / 2;
        EXPECT_EQ(cap->x, expected) << html << "\n" << t.Dump();
        EXPECT_EQ(layout.errors_in_HTML_document, 0) << html;
    }
}

TEST_F(Tables, CaptionOfATableLeftOpenIsLost) {
    LayoutHarness t;
    t.Layout("<table><caption>Cap</caption><tr><td>a");
    EXPECT_EQ(t.Text("Cap"), nullptr) << t.Dump();
    EXPECT_NE(t.Text("a"), nullptr);
    EXPECT_EQ(layout.errors_in_HTML_document, 1);
}

TEST_F(Tables, CaptionOnlyTableKeepsItsWordsTogether) {
    LayoutHarness t;
    t.Layout("<table><caption>A caption of several words</caption></table>");
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 1u) << t.Dump();
    EXPECT_STREQ(texts[0]->text, "A caption of several words");
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
}

TEST_F(Tables, NestedTableMovesWithTheOuterCell) {
    LayoutHarness t;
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
    EXPECT_GE(z->y, xx->y + LayoutHarness::Height(t.fonts().font) + 3)
        << "the outer row holds the inner table";
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
}

TEST_F(Tables, LineEndsAndRulesReachTheirCellsEdge) {
    LayoutHarness t;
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
    LayoutHarness t;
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
        LayoutHarness t;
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
    LayoutHarness t;
    t.Layout("");
    HTMLWidget hw = t.hw();
    int x = 20, y = 20;
    Table_Open(hw, "table", &x, &y);
    Table_Row_Open(hw, "tr", &x, &y);
    Table_Item_Open(hw, "td", &x, &y);
    AddFElement(hw, ELEM_LINEFEED, t.fonts().font, x, y, nullptr);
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

TEST_F(Tables, RelayoutGivesTheSameTable) {
    LayoutHarness t;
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
        LayoutHarness t;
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

// ------------------------------------------------ alignment, widths, spans, frames

// The right end of a cell's content area: the next boundary less the padding.
TEST_F(Tables, AlignAndValignPlaceCellContent) {
    // A first row fixes the columns: column 0 is 200 pixels wide.
    const struct {
        const char* row; // the second row
        const char* word;
        const char* where; // "left", "centre", "right" of column 0
    } cases[] = {
        {"<tr><td>ab<td>z", "ab", "left"},
        {"<tr><td align=center>ab<td>z", "ab", "centre"},
        {"<tr><td align=middle>ab<td>z", "ab", "centre"},
        {"<tr><td align=right>ab<td>z", "ab", "right"},
        {"<tr align=right><td>ab<td>z", "ab", "right"},
        {"<tr align=right><td align=left>ab<td>z", "ab", "left"},
        {"<tr><th>ab<td>z", "ab", "centre"},
        {"<tr><th align=left>ab<td>z", "ab", "left"},
        {"<tr><td align=bogus>ab<td>z", "ab", "left"},
    };
    for (const auto& c : cases) {
        LayoutHarness t;
        const std::string html =
            std::string("<table><tr><td width=200>w<td>v") + c.row + "</table>";
        t.Layout(html, 800);
        ElementRecord* w = FIND(t, "w");
        ElementRecord* v = FIND(t, "v");
        ElementRecord* e = FIND(t, c.word);
        ASSERT_TRUE(w && v && e) << html;
        const int left = w->x;
        const int right = v->x - 3; // the padding is 3
        const int width = e->width - 1;
        if (std::strcmp(c.where, "left") == 0) {
            EXPECT_EQ(e->x, left) << html;
        } else if (std::strcmp(c.where, "right") == 0) {
            EXPECT_EQ(e->x + width, right) << html;
        } else {
            EXPECT_NEAR(e->x - left, right - (e->x + width), 1) << html;
        }
        if (std::strstr(c.row, "<tr align") == nullptr) {
            EXPECT_EQ(FIND(t, "z")->x, v->x) << html;
        }
    }
}

TEST_F(Tables, HeaderCellsAreBoldAndCentredLinesStayInTheirCell) {
    LayoutHarness t;
    t.Layout(
        "<table><tr><th>Head</th><td>plain</td></tr><tr><td>a much wider cell<td>x</table>after");
    ElementRecord* head = FIND(t, "Head");
    ElementRecord* plain = FIND(t, "plain");
    ElementRecord* after = FIND(t, "after");
    ElementRecord* wide = FIND(t, "a much wider cell");
    ASSERT_TRUE(head && plain && after && wide);
    EXPECT_EQ(head->font, t.fonts().boldFont);
    EXPECT_EQ(plain->font, t.fonts().font) << "the bold ends with the header cell";
    EXPECT_EQ(after->font, t.fonts().font);
    EXPECT_GT(head->x, wide->x) << "centred in the column the wider cell set";
    EXPECT_LE(head->x + head->width - 1, plain->x - 3);
    // centred lines move with their line ends
    LayoutHarness u;
    u.Layout("<table><tr><td align=right>one<br>three three<td width=1>z</table>");
    ElementRecord* one = FIND(u, "one");
    ElementRecord* three = FIND(u, "three three");
    ASSERT_TRUE(one && three);
    EXPECT_EQ(one->x + one->width, three->x + three->width) << u.Dump();
    for (ElementRecord* e : u.Elements())
        if (e->type == ELEM_LINEFEED && e->prev == one) {
            EXPECT_EQ(e->x, End(one));
        }
}

TEST_F(Tables, ValignMovesShortCellsDownTheirRow) {
    const struct {
        const char* attrs;
        int part; // of the free height: 0 top, 1 half, 2 all
    } cases[] = {{"", 0},
                 {" valign=top", 0},
                 {" valign=middle", 1},
                 {" valign=center", 1},
                 {" valign=bottom", 2},
                 {" valign=baseline", 0}};
    for (const auto& c : cases) {
        LayoutHarness t;
        const std::string html =
            std::string("<table><tr><td") + c.attrs + ">a<td>b<br>c<br>d</table>";
        t.Layout(html);
        ElementRecord* a = FIND(t, "a");
        ElementRecord* b = FIND(t, "b");
        ElementRecord* d = FIND(t, "d");
        ASSERT_TRUE(a && b && d);
        const int free = d->y - b->y;
        EXPECT_EQ(a->y - b->y, c.part == 0 ? 0 : c.part == 1 ? free / 2 : free) << html;
        EXPECT_EQ(a->line_number, b->line_number);
    }
    // a row's valign stands for its cells
    LayoutHarness t;
    t.Layout("<table><tr valign=bottom><td>a<td>b<br>c</table>");
    EXPECT_EQ(FIND(t, "a")->y, FIND(t, "c")->y);
}

TEST_F(Tables, WidthsInPixelsAndPerCent) {
    // At 600 pixels with margins of 20: a table's per cent is of 560, a cell's
    // of the table's width (or of 560) less the padding. A border puts the
    // first cell's text 5 pixels in (frame 1, spacing 2, inset 2).
    const struct {
        const char* html;
        const char* word; // the cell after the measured one
        int at;           // its x; -1: not checked
        int table_right;  // where the table's frame ends; 0: not checked
    } cases[] = {
        {"<table><tr><td width=150>a<td>b</table>", "b", 20 + 150, 0},
        {"<table><tr><td width=25%>a<td>b</table>", "b", 20 + (560 - 3) / 4, 0},
        {"<table width=400><tr><td width=50%>a<td>b</table>", "b", 20 + (400 - 3) / 2, 0},
        {"<table border width=300><tr><td>a<td>b</table>", "b", -1, 20 + 300},
        {"<table border width=50%><tr><td>a<td>b</table>", "b", -1, 20 + 280},
        {"<table border width=400><tr><td width=100>a<td>b</table>", "b", 20 + 5 + 100, 20 + 400},
    };
    for (const auto& c : cases) {
        LayoutHarness t;
        t.Layout(c.html, 600);
        ElementRecord* e = FIND(t, c.word);
        ASSERT_TRUE(e) << c.html;
        if (c.at >= 0) {
            EXPECT_EQ(e->x, c.at) << c.html << "\n" << t.Dump();
        }
        if (c.table_right > 0) {
            ElementRecord* table = nullptr;
            for (ElementRecord* f : OfKind(t, ELEM_FRAME))
                if (f->x == 20) table = f;
            ASSERT_NE(table, nullptr) << t.Dump();
            EXPECT_EQ(table->x + table->width, c.table_right) << c.html << "\n" << t.Dump();
            EXPECT_GT(e->x, 20 + (c.table_right - 20) / 4) << "the columns share the width";
        }
    }
}

TEST_F(Tables, NowrapKeepsACellsWordsOnOneLine) {
    const std::string words = "several words that would wrap in a narrow window";
    for (bool nowrap : {false, true}) {
        LayoutHarness t;
        t.Layout(std::string("<table><tr><td") + (nowrap ? " nowrap" : "") + ">" + words +
                     "<td>z</table>",
                 200);
        std::set<int> ys;
        for (ElementRecord* e : t.Texts())
            if (std::strcmp(e->text, "z") != 0) ys.insert(e->y);
        EXPECT_EQ(ys.size() == 1, nowrap) << t.Dump();
        EXPECT_GT(FIND(t, "z")->x, 20);
    }
}

TEST_F(Tables, CellspacingWidensTheGaps) {
    const struct {
        const char* attrs;
        int gap;     // between one cell's text and the next
        int row_gap; // between rows
    } cases[] = {{"", 3, 3},
                 {" cellspacing=0", 3, 3},
                 {" cellspacing=5", 8, 8},
                 {" cellpadding=1 cellspacing=4", 11, 7}};
    for (const auto& c : cases) {
        LayoutHarness t;
        t.Layout(std::string("<table") + c.attrs + "><tr><td>a<td>b<tr><td>c<td>d</table>");
        ElementRecord* a = FIND(t, "a");
        ElementRecord* b = FIND(t, "b");
        ElementRecord* cc = FIND(t, "c");
        ASSERT_TRUE(a && b && cc);
        EXPECT_EQ(b->x - End(a), c.gap) << c.attrs;
        EXPECT_EQ(cc->y - a->y, LayoutHarness::Height(t.fonts().font) + c.row_gap) << c.attrs;
    }
}

TEST_F(Tables, RowspanHoldsItsColumnsInTheRowsBelow) {
    const struct {
        const char* html;
        const char* beside; // a cell of a later row that lies right of the spanning cell
        const char* under;  // the cell of the first row it lines up with
    } cases[] = {
        {"<table><tr><td rowspan=2>icon<td>Note</tr><tr><td>text</table>", "text", "Note"},
        {"<table><tr><td rowspan=3>A<td>B</tr><tr><td>C</tr><tr><td>D</table>", "D", "B"},
        {"<table><tr><td>x<td rowspan=2>tall<td>y</tr><tr><td>p<td>q</table>", "q", "y"},
        {"<table><tr><td colspan=2 rowspan=2>wide<td>y</tr><tr><td>q</table>", "q", "y"},
        {"<table><tr><td rowspan=99999999>A<td>B</tr><tr><td>C</table>", "C", "B"},
    };
    for (const auto& c : cases) {
        LayoutHarness t;
        t.Layout(c.html);
        ElementRecord* beside = FIND(t, c.beside);
        ElementRecord* under = FIND(t, c.under);
        ASSERT_TRUE(beside && under) << c.html;
        EXPECT_EQ(beside->x, under->x) << c.html << "\n" << t.Dump();
        EXPECT_GT(beside->y, under->y) << c.html;
        EXPECT_EQ(layout.errors_in_HTML_document, 0) << c.html;
    }
    // rowspan 0 and 1 span nothing
    LayoutHarness t;
    t.Layout("<table><tr><td rowspan=0>A<td>B</tr><tr><td>C</table>");
    EXPECT_EQ(FIND(t, "C")->x, FIND(t, "A")->x);
    // A spanning cell taller than its rows makes the last of them taller.
    LayoutHarness u;
    u.Layout("<table><tr><td rowspan=2>1<br>2<br>3<br>4<td>B</tr><tr><td>C</table>after");
    EXPECT_GT(FIND(u, "after")->y, FIND(u, "4")->y);
    EXPECT_EQ(FIND(u, "C")->y, FIND(u, "B")->y + LayoutHarness::Height(u.fonts().font) + 3);
}

std::vector<ElementRecord*> Frames(const LayoutHarness& t) {
    return OfKind(t, ELEM_FRAME);
}

TEST_F(Tables, BorderFramesTheTableAndEachCell) {
    LayoutHarness t;
    t.Layout(
        "<p>before<table border=2><tr><td>a<td>bb</tr><tr><td rowspan=1>ccc<td>d</table>after");
    auto frames = Frames(t);
    ASSERT_EQ(frames.size(), 6u) << "two table pieces and four cells\n" << t.Dump();
    int table_pieces = 0;
    for (ElementRecord* f : frames) {
        if (FrameThickness(f) == 2) ++table_pieces;
        EXPECT_EQ(f->column, 65535);
    }
    EXPECT_EQ(table_pieces, 2);
    // each cell's frame holds its text, with room inside
    for (const char* word : {"a", "bb", "ccc", "d"}) {
        ElementRecord* e = FIND(t, word);
        ASSERT_TRUE(e);
        int holders = 0;
        for (ElementRecord* f : frames) {
            if (f->x < e->x && End(e) < f->x + f->width - 1 && f->y < e->y &&
                e->y + e->line_height < f->y + f->line_height)
                ++holders;
        }
        EXPECT_EQ(holders, 2) << word << " lies in its cell's frame and in the table's\n"
                              << t.Dump();
        // the frame of a row comes before its content, on its line
        ElementRecord* p = e->prev;
        while (p != nullptr && p->type != ELEM_FRAME)
            p = p->prev;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->line_number, e->line_number);
    }
    // cell frames do not touch
    std::vector<ElementRecord*> cells;
    for (ElementRecord* f : frames)
        if (FrameThickness(f) == 1) cells.push_back(f);
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t j = i + 1; j < cells.size(); ++j) {
            const ElementRecord* p = cells[i];
            const ElementRecord* q = cells[j];
            const bool apart = p->x + p->width < q->x || q->x + q->width < p->x ||
                               p->y + p->line_height < q->y || q->y + q->line_height < p->y;
            EXPECT_TRUE(apart) << i << " " << j << "\n" << t.Dump();
        }
    // the text after the table lies below its frame
    ElementRecord* after = FIND(t, "after");
    for (ElementRecord* f : frames)
        EXPECT_GE(after->y, f->y + f->line_height);
    // no frames without a border
    LayoutHarness u;
    u.Layout("<table border=0><tr><td>a</table><table><tr><td>b</table>");
    EXPECT_TRUE(Frames(u).empty());
    // relayout gives the same frames
    const std::string first = t.Dump();
    t.Relayout(600);
    EXPECT_EQ(t.Dump(), first);
}

TEST_F(Tables, NestedBorderedTablesMoveWithTheirCell) {
    LayoutHarness t;
    t.Layout("<table border><tr><td>a<td><table border><tr><td>in</table></tr>"
             "<tr><td>a much wider first cell<td>z</table>");
    ElementRecord* in = FIND(t, "in");
    ElementRecord* z = FIND(t, "z");
    ASSERT_TRUE(in && z);
    EXPECT_GE(in->x, z->x) << t.Dump();
    int around = 0;
    for (ElementRecord* f : Frames(t))
        if (f->x < in->x && in->x < f->x + f->width && f->y < in->y &&
            in->y < f->y + f->line_height)
            ++around;
    EXPECT_EQ(around, 4) << "inner cell, inner table, outer cell, outer table\n" << t.Dump();
}

// ---------------------------------------------------------------- text dumps

std::string Dump(LayoutHarness& t, bool formatted) {
    char* s = ParseTextToString(formatted ? t.hw() : nullptr, t.part().formattedElements, nullptr,
                                0, 0, t.fonts().font->Metrics().max_advance);
    std::string out = s != nullptr ? s : "";
    XtFree(s);
    return out;
}

// Lines with tabs expanded to 8-column stops.
std::vector<std::string> Expanded(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else if (c == '\t')
            lines.back().append(8 - lines.back().size() % 8, ' ');
        else
            lines.back() += c;
    }
    return lines;
}

// The column where each word of `words` starts on the line holding the first.
std::vector<int> Columns(const std::vector<std::string>& lines,
                         const std::vector<const char*>& words) {
    for (const std::string& line : lines) {
        if (line.find(std::string(words[0]) + " ") != 0 &&
            line.find(std::string(" ") + words[0] + " ") == std::string::npos &&
            line.rfind(words[0], 0) != 0)
            continue;
        std::vector<int> cols;
        std::size_t from = 0;
        for (const char* w : words) {
            const std::size_t at = line.find(w, from);
            if (at == std::string::npos) return {};
            cols.push_back(static_cast<int>(at));
            from = at + std::strlen(w);
        }
        return cols;
    }
    return {};
}

TEST_F(Tables, DumpsKeepCellsApartAndColumnsAligned) {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/html/tables-dump.html");
    ASSERT_TRUE(in) << "fixture missing";
    std::stringstream buf;
    buf << in.rdbuf();
    const std::vector<std::vector<const char*>> rows1 = {
        {"Key Word", "PostgreSQL", "SQL:2016", "SQL-92"},
        {"ABSOLUTE", "non-reserved", "non-reserved", "reserved"},
        {"ill", "lilt", "fill", "jilt"}};
    const std::vector<std::vector<const char*>> rows2 = {{"yellow", "0.80", "green", "1.00"},
                                                         {"mint", "0.5", "lilac", "111"}};
    for (int width : {800, 400}) {
        for (bool formatted : {false, true}) {
            LayoutHarness t;
            t.Layout(buf.str(), width);
            const std::string text = Dump(t, formatted);
            const auto lines = Expanded(text);
            for (const char* glued :
                 {"ABSOLUTEnon", "reservednon", "yellow0", "80green", "illlilt"})
                EXPECT_EQ(text.find(glued), std::string::npos) << glued << "\n" << text;
            for (const auto* rows : {&rows1, &rows2}) {
                std::vector<int> first;
                for (const auto& words : *rows) {
                    const std::vector<int> cols = Columns(lines, words);
                    ASSERT_EQ(cols.size(), words.size()) << words[0] << "\n" << text;
                    for (std::size_t i = 1; i < cols.size(); ++i)
                        EXPECT_GT(cols[i],
                                  cols[i - 1] + static_cast<int>(std::strlen(words[i - 1])))
                            << "a blank before " << words[i] << "\n"
                            << text;
                    // header cells are centred: only the plain cells must line up
                    if (std::strcmp(words[0], "Key Word") == 0) continue;
                    if (first.empty())
                        first = cols;
                    else
                        EXPECT_EQ(cols, first) << words[0] << " lines up with the row above\n"
                                               << text;
                }
            }
        }
    }
}

TEST_F(Tables, RealNoteBoxesAndTablesDumpCleanly) {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) +
                     "/fixtures/html/tables-debian-reference-ch08.html");
    ASSERT_TRUE(in) << "fixture missing";
    std::stringstream buf;
    buf << in.rdbuf();
    LayoutHarness t;
    t.Layout(buf.str(), 1000);
    const auto lines = Expanded(Dump(t, false));
    // Each note box: the icon cell spans both rows, so the heading and the text
    // of the note start at one column, right of the icon's.
    int boxes = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // The heading is the row's last word, after the icon's ALT text if any.
        std::string line = lines[i];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        const std::size_t blank = line.find_last_of(' ');
        const std::size_t at = blank == std::string::npos ? line.find_first_not_of(' ') : blank + 1;
        if (at == std::string::npos) continue;
        const std::string word = line.substr(at);
        if (word != "Note" && word != "Tip") continue;
        if (line.find_first_not_of(' ') != at && line.find('[') == std::string::npos) continue;
        ++boxes;
        const std::string& next = lines[i + 1];
        EXPECT_EQ(next.find_first_not_of(' '), at)
            << "the note's text lies under its heading: " << line << "\n"
            << next;
    }
    EXPECT_GE(boxes, 8);
    // The bordered table: every row's cells stand apart.
    int rows = 0;
    for (const std::string& line : lines) {
        if (line.find("UTF-8") == std::string::npos || line.find("ISO-8859") != std::string::npos)
            continue;
        ++rows;
    }
    EXPECT_GT(rows, 0);
    for (const char* glued : {"en_USLANG", "UTF-8LANG"})
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(glued), std::string::npos) << line;
}

TEST_F(Tables, OneRowOfAHundredThousandCellsKeepsEveryCell) {
    std::string html = "<table><tr>";
    const int n = 100000;
    for (int i = 0; i < n; ++i)
        html += "<td>c" + std::to_string(i);
    html += "</table>end";
    LayoutHarness t;
    t.Layout(html, 600);
    EXPECT_EQ(layout.errors_in_HTML_document, 0);
    // past the column limit the row goes on in a row of its own, below
    ElementRecord* first = FIND(t, "c0");
    ElementRecord* wrapped = FIND(t, "c65534");
    ElementRecord* last = FIND(t, ("c" + std::to_string(n - 1)).c_str());
    ASSERT_TRUE(first && wrapped && last);
    EXPECT_EQ(wrapped->x, first->x);
    EXPECT_GT(wrapped->y, first->y);
    const std::string text = Dump(t, false);
    // every cell once, each separated from the next by blanks alone
    std::size_t words = 0;
    std::istringstream ws(text);
    std::string w;
    while (ws >> w) {
        if (w != "end") {
            EXPECT_EQ(w, "c" + std::to_string(words)) << "cells keep their order";
            ++words;
            if (w != "c" + std::to_string(words - 1)) break;
        }
    }
    EXPECT_EQ(words, static_cast<std::size_t>(n));
    EXPECT_EQ(text.find("\t\t\t"), std::string::npos) << "no runs of tabs";
}

TEST_F(Tables, TablesNestedPastTheLimitKeepTheirWordsApart) {
    std::string html = "<p>before";
    const int n = 100000;
    for (int i = 0; i < n; ++i)
        html += "<table><tr><td>w" + std::to_string(i);
    html += "<p>after";
    LayoutHarness t;
    t.Layout(html, 600);
    const std::string text = Dump(t, false);
    std::set<std::string> seen;
    std::istringstream ws(text);
    std::string w;
    while (ws >> w)
        seen.insert(w);
    for (int i = 0; i < n; i += 997)
        EXPECT_TRUE(seen.count("w" + std::to_string(i))) << "w" << i;
    EXPECT_TRUE(seen.count("w" + std::to_string(n - 1)));
    EXPECT_TRUE(seen.count("after"));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(n) + 2) << "every word stands alone";
}

} // namespace
