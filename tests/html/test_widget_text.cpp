// Tests of the plain and formatted text of a page and of ranges in it.
#include <cstdlib>
#include <memory>

#include "tests/html/widget_harness.h"

#include "html/HTMLtext.h"

namespace {

// Takes over a string that came from Xt allocation: the characters are copied and the buffer is
// freed, so the pointer must not be used afterwards. A null result becomes "(null)", which makes a
// comparison fail with readable output instead of constructing a std::string from null.
std::string Take(char* s) {
    std::string out = s ? s : "(null)";
    XtFree(s);
    return out;
}

// A hand-made display list: elements are kept in order and linked.
class ElementList {
  public:
    // The text is stored as a pointer, not copied, so it must outlive the list; the tests pass
    // string literals. Null text gives a null pointer and size 0, as for line feeds.
    ElementRecord* Add(ElementKind kind, const char* text, int x, int y, int width, int line,
                       int id) {
        auto e = std::make_unique<ElementRecord>();
        std::memset(e.get(), 0, sizeof(ElementRecord));
        e->type = kind;
        e->text = text ? const_cast<char*>(text) : nullptr;
        // The size counts the terminating null, so "A" is stored with size 2.
        e->text_size = text ? (int)std::strlen(text) + 1 : 0;
        e->x = x;
        e->y = y;
        e->width = width;
        e->line_number = line;
        e->line_height = 12;
        e->element_id = id;
        // Linking must come before the push_back below, while back() is still the previous
        // element.
        if (!items_.empty()) {
            items_.back()->next = e.get();
            e->prev = items_.back().get();
        }
        items_.push_back(std::move(e));
        return items_.back().get();
    }

  private:
    // The vector holds pointers, so its growth moves only those, and the records that next, prev
    // and the tests point to stay in place.
    std::vector<std::unique_ptr<ElementRecord>> items_;
};

// Lines of the text with tabs expanded to multiples of 8.
std::vector<std::string> ExpandedLines(const std::string& text) {
    // Starting with one line means text that ends in a newline yields a last empty line: "a\n"
    // gives "a" and "".
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\t') {
            // The body runs before the test because a tab takes at least one column: from length 5
            // it fills to 8, and from length 8 to 16.
            do
                lines.back() += ' ';
            while (lines.back().size() % 8 != 0);
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

} // namespace

TEST_F(WidgetTest, WholePageTextPlainAndFormatted) {
    WidgetHarness h(500, 400);
    h.SetText("Hello");
    EXPECT_EQ(Take(HTMLGetText(h.widget(), 0)), "Hello\n");

    h.SetText("<h1>Title</h1>");
    // The second argument selects formatted text. The 12 characters compared are five letters, a
    // newline, five underline marks and a newline, so whatever follows the heading is ignored.
    EXPECT_EQ(Take(HTMLGetText(h.widget(), 1)).substr(0, 12), "Title\n*****\n");
    EXPECT_EQ(Take(HTMLGetText(h.widget(), 0)).substr(0, 6), "Title\n")
        << "plain text has no underline";

    struct Heading {
        const char* mark;
        char underline;
    } headings[] = {{"h2", '='}, {"h3", '+'}, {"h4", '-'}, {"h5", '~'}, {"h6", '.'}};
    for (const Heading& c : headings) {
        h.SetText(std::string("<") + c.mark + ">Head</" + c.mark + ">");
        EXPECT_EQ(Take(HTMLGetText(h.widget(), 1)).substr(0, 10),
                  "Head\n" + std::string(4, c.underline) + "\n")
            << c.mark;
    }

    h.SetText("<ul><li>apple<li>pear</ul>");
    std::string formatted = Take(HTMLGetText(h.widget(), 1));
    EXPECT_NE(formatted.find("* apple\n"), std::string::npos) << formatted;
    EXPECT_NE(formatted.find("* pear"), std::string::npos) << formatted;
    std::string plain = Take(HTMLGetText(h.widget(), 0));
    EXPECT_EQ(plain.find('*'), std::string::npos) << plain;
    EXPECT_NE(plain.find("apple"), std::string::npos);

    h.SetText("<p>x</p>");
    HTMLSetText(h.widget(), h.Keep(""), nullptr, nullptr);
    // The result is compared directly because Take would turn the expected null into text.
    EXPECT_EQ(HTMLGetText(h.widget(), 0), nullptr) << "an empty page has no text";
}

// A range that starts at the first character of a list item keeps the bullet
// in formatted text only; a range inside one element gives exactly its characters.
TEST_F(WidgetTest, RangesOfThePage) {
    WidgetHarness h(500, 400);
    h.SetText("<ul><li>apple tree</ul><p>abcdef</p>");
    const int cw = h.part().font->max_bounds.width;
    ElementRecord* apple = h.Text("apple tree");
    ASSERT_NE(apple, nullptr);
    // The range has to reach the line feed that closes the item for the result to end in a
    // newline. The null test stops the walk at the end of the list if there is none.
    ElementRecord* end = apple;
    while (end && end->type != ELEM_LINEFEED)
        end = end->next;
    ASSERT_NE(end, nullptr);
    // Passing the widget asks for formatted text, and passing null asks for plain text.
    EXPECT_EQ(Take(ParseTextToString(h.hw(), apple, end, 0, 0, cw)), "* apple tree\n");
    EXPECT_EQ(Take(ParseTextToString(nullptr, apple, end, 0, 0, cw)), "apple tree\n");
    EXPECT_EQ(Take(ParseTextToString(h.hw(), apple, end, 1, 0, cw)), "pple tree\n")
        << "a range from inside the word has no bullet";

    ElementRecord* abc = h.Text("abcdef");
    ASSERT_NE(abc, nullptr);
    // Both end positions are inclusive: 1 to 3 gives three characters, and 5 to 5 below gives one.
    EXPECT_EQ(Take(ParseTextToString(nullptr, abc, abc, 1, 3, cw)), "bcd");
    EXPECT_EQ(Take(ParseTextToString(nullptr, abc, abc, 3, 1, cw)), "bcd")
        << "ends in either order";
    EXPECT_EQ(Take(ParseTextToString(nullptr, abc, abc, 5, 5, cw)), "f");
    EXPECT_EQ(ParseTextToString(nullptr, nullptr, abc, 0, 0, cw), nullptr);
}

// Cells of one table row stand side by side at their columns; text that
// continues a row directly gets no filler.
TEST_F(WidgetTest, ColumnsOfTextOnOneRow) {
    // With a font width of 10, half a column is 5 pixels. B lies 80 pixels right of A, at column
    // 16; after the one character of A, the first tab reaches column 8 and the second 16.
    ElementList list;
    ElementRecord* a = list.Add(ELEM_TEXT, "A", 20, 0, 9, 1, 1);
    ElementRecord* b = list.Add(ELEM_TEXT, "B", 100, 0, 9, 1, 2);
    list.Add(ELEM_LINEFEED, nullptr, 109, 0, 0, 1, 2);
    ElementRecord* c = list.Add(ELEM_TEXT, "one", 20, 12, 25, 2, 3);
    // "one" spans x 20 to 45 and this piece starts at 44, so there is no gap to fill.
    ElementRecord* d = list.Add(ELEM_TEXT, "two", 44, 12, 25, 2, 4);
    list.Add(ELEM_LINEFEED, nullptr, 69, 12, 0, 2, 4);
    ElementRecord* e = list.Add(ELEM_TEXT, "cell", 20, 24, 25, 3, 5);
    // "cell" ends at 45, leaving a gap of 3. The offset of 28 pixels over 5 gives column 5, one
    // past its four characters, hence a single space.
    list.Add(ELEM_TEXT, "next", 48, 24, 25, 3, 6);
    ElementRecord* end = list.Add(ELEM_LINEFEED, nullptr, 73, 24, 0, 3, 6);
    (void)b;
    EXPECT_EQ(Take(ParseTextToString(nullptr, a, c->prev, 0, 0, 10)), "A\t\tB\n")
        << "x = minx + 80 at half-column 5 is column 16";
    EXPECT_EQ(Take(ParseTextToString(nullptr, c, e->prev, 0, 0, 10)), "onetwo\n")
        << "a piece starting where the row's text ends continues it";
    // Table cells stand at least 3 pixels apart, less than half a column here:
    // the classic rule (any gap up to half a column continues) glued them.
    EXPECT_EQ(Take(ParseTextToString(nullptr, e, end, 0, 0, 10)), "cell next\n")
        << "a piece 3 pixels right of the row's text stands apart";
    (void)d;
}

TEST(TextOrder, SwapAndLessThan) {
    ElementList list;
    ElementRecord* text = list.Add(ELEM_TEXT, "abcdef", 0, 0, 10, 1, 1);
    ElementRecord* lf = list.Add(ELEM_LINEFEED, nullptr, 10, 0, 0, 1, 1);
    ElementRecord* next = list.Add(ELEM_TEXT, "x", 0, 12, 10, 2, 2);
    // Swap is expected when a comes after b, less when a comes strictly before it, and equal
    // places give neither. Positions decide only within one element: text at 5 still precedes the
    // line feed at 0. The two results are not opposites for null: a null a with a real b gives
    // true for both.
    struct Case {
        const ElementRecord *a, *b;
        int a_pos, b_pos;
        bool swap, less;
    } cases[] = {
        {text, text, 5, 2, true, false},   {text, text, 2, 5, false, true},
        {text, text, 3, 3, false, false},  {text, lf, 5, 0, false, true},
        {lf, text, 0, 5, true, false},     {next, text, 0, 0, true, false},
        {text, next, 0, 0, false, true},   {nullptr, nullptr, 0, 0, false, false},
        {nullptr, text, 0, 0, true, true}, {text, nullptr, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.a ? c.a->element_id : 0) << ":" << c.a_pos << " vs "
                                          << (c.b ? c.b->element_id : 0) << ":" << c.b_pos);
        EXPECT_EQ(SwapElements(c.a, c.b, c.a_pos, c.b_pos), c.swap);
        EXPECT_EQ(ElementLessThan(c.a, c.b, c.a_pos, c.b_pos), c.less);
    }
}

TEST(TextOrder, ToColUsesTabsThenAtMostEightSpaces) {
    struct Case {
        int from, to;
        const char* out;
    } cases[] = {{0, 16, "\t\t"},   {1, 16, "\t\t"}, {0, 3, "   "},
                 {5, 5, ""},        {9, 3, ""},      {3, 18, "\t\t  "},
                 {0, 7, "       "}, {14, 17, "\t "}, {15, 23, "        "}};
    for (const Case& c : cases) {
        // The string starts empty in every case, so the starting column comes from the argument
        // and not from the string's length. From 3 to 18, tabs reach 8 and 16 and two spaces
        // finish. From 15 to 23 a tab would gain just one column, and eight spaces are expected. A
        // target at or before the start adds nothing.
        ExpString s{150, {}, 0};
        ToCol(s, c.from, c.to);
        EXPECT_EQ(s.text, c.out) << c.from << " -> " << c.to;
    }
}

// In a table the cells of a row share a line of text, each at the column of its
// x, and a cell's second line goes below at the same column.
TEST_F(WidgetTest, TableCellsStandSideBySide) {
    WidgetHarness h(500, 400);
    h.SetText("<table border><tr><td>first cell</td><td>right</td></tr>"
              "<tr><td>one</td><td>two<br>lines</td></tr></table>");
    ElementRecord* right = h.Text("right");
    ElementRecord* two = h.Text("two");
    ElementRecord* lines = h.Text("lines");
    ASSERT_NE(right, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(lines, nullptr);
    // The leftmost x of the page is the origin from which the columns are measured.
    int minx = 1 << 30;
    for (ElementRecord* e : h.Elements())
        minx = std::min(minx, e->x);
    // Half the font width is rounded up, so a width of 7 gives 4.
    const int half = (h.part().font->max_bounds.width + 1) / 2;
    // Expanding the tabs makes an index into a line equal to its column, which the comparisons
    // below rely on.
    const std::vector<std::string> out = ExpandedLines(Take(HTMLGetText(h.widget(), 0)));

    // Gives the first line holding the word, or -1, so each word looked up should occur on one
    // line only.
    auto row_of = [&](const char* word) {
        for (size_t i = 0; i < out.size(); i++)
            if (out[i].find(word) != std::string::npos) return (int)i;
        return -1;
    };
    // Without this check, two missing words would both give -1 and compare as being on the same
    // row.
    ASSERT_GE(row_of("first cell"), 0);
    EXPECT_EQ(row_of("right"), row_of("first cell"));
    EXPECT_EQ(row_of("two"), row_of("one"));
    EXPECT_EQ(row_of("lines"), row_of("two") + 1);
    EXPECT_GT(out[row_of("right")].find("right"), out[row_of("right")].find("first cell"));
    EXPECT_GT(out[row_of("two")].find("two"), out[row_of("two")].find("one"));
    EXPECT_EQ(out[row_of("lines")].find("lines"), out[row_of("two")].find("two"))
        << "the cell's second line starts at the cell's column";
    // This is a lower bound because longer text to the left can push a cell further right. With a
    // half width of 4, a cell 40 pixels from the left edge must start at column 10 or later.
    EXPECT_GE((int)out[row_of("lines")].find("lines"), (lines->x - minx) / half)
        << "a cell's column is at least its share of the width";
    // If the cell stood at the left edge, the bound above would be 0 and prove nothing.
    EXPECT_GT(lines->x, minx);
}
