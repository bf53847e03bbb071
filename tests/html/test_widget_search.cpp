// Tests of text search in the page: matching rules, direction, case and references.
#include "tests/html/widget_harness.h"

namespace {

// A reference written by the text of its element (nullptr: id 0) and an offset.
struct Where {
    // Must equal the whole text of an element on the page, since the lookup goes by it.
    const char* text;
    // Counted in bytes, so a two-byte letter takes two positions.
    int pos;
};

// One search on its own page. The expected start and end are read only when found is true, so
// failing cases leave them empty.
struct Case {
    const char* name;
    const char* page;
    const char* pattern;
    int backward, caseless;
    // Id 0 searches the whole page: forward from its beginning, backward from its end.
    Where from;
    bool found;
    // The end lies one past the last matched byte: "ab" in "aab" is 1 to 3.
    Where start, end; // expected match
};

// The restart rule, traced for "aab" in "aaab": two letters match, the third "a" is not "b", and
// the search starts anew at that third "a", not at the second. Then "b" fails against "a" and the
// text is over. In "aab" the pattern "ab" fails at the second "a", starts anew there and matches.
// In the first Cyrillic case the match starts at 11, after five two-byte letters and a blank, and
// ends at 23, six letters later.
const Case kCases[] = {
    {"failed partial match is not re-examined",
     "<p>aaab</p>",
     "aab",
     0,
     0,
     {nullptr, 0},
     false,
     {},
     {}},
    {"restart at the mismatching character",
     "<p>aab</p>",
     "ab",
     0,
     0,
     {nullptr, 0},
     true,
     {"aab", 1},
     {"aab", 3}},
    {"exact case needed", "<p>xabcx</p>", "ABC", 0, 0, {nullptr, 0}, false, {}, {}},
    {"caseless ASCII", "<p>xabcx</p>", "ABC", 0, 1, {nullptr, 0}, true, {"xabcx", 1}, {"xabcx", 4}},
    {"caseless pattern is lowered too",
     "<p>xABCx</p>",
     "aBc",
     0,
     1,
     {nullptr, 0},
     true,
     {"xABCx", 1},
     {"xABCx", 4}},
    // Characters are UTF-8 and compared whole; caseless search folds Latin, Greek and
    // Cyrillic letters.
    {"caseless Cyrillic",
     "<p>\xd1\x81\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb8 "
     "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2</p>",
     "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
     0,
     1,
     {nullptr, 0},
     true,
     {"\xd1\x81\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb8 \xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",
      11},
     {"\xd1\x81\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb8 \xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",
      23}},
    {"Cyrillic case needed without caseless",
     "<p>\xd1\x81\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb8 "
     "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2</p>",
     "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
     0,
     0,
     {nullptr, 0},
     false,
     {},
     {}},
    {"caseless Greek and Latin-1",
     "<p>x \xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91 \xc3\x84\xc3\x96</p>",
     "\xcf\x89\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xc3\xa4\xc3\xb6",
     0,
     1,
     {nullptr, 0},
     true,
     {"x \xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91 \xc3\x84\xc3\x96", 2},
     {"x \xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91 \xc3\x84\xc3\x96", 17}},
    {"backward caseless over two-byte characters",
     "<p>\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 "
     "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82</p>",
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
     1,
     1,
     {nullptr, 0},
     true,
     {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 "
      "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      13},
     {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 "
      "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      25}},
    {"a character never matches half of another",
     "<p>x\xc3\xa4y</p>",
     "x\xc3y",
     0,
     1,
     {nullptr, 0},
     false,
     {},
     {}},
    {"match runs across elements",
     "<p>ab<b>cd</b></p>",
     "bc",
     0,
     0,
     {nullptr, 0},
     true,
     {"ab", 1},
     {"cd", 1}},
    {"backward finds the last match",
     "<p>abab</p>",
     "ab",
     1,
     0,
     {nullptr, 0},
     true,
     {"abab", 2},
     {"abab", 4}},
    {"backward mirrors the restart rule", "<p>baaa</p>", "baa", 1, 0, {nullptr, 0}, false, {}, {}},
    {"backward from a position",
     "<p>abab</p>",
     "ab",
     1,
     0,
     {"abab", 2},
     true,
     {"abab", 0},
     {"abab", 2}},
    {"start at a match finds it again",
     "<p>abab</p>",
     "ab",
     0,
     0,
     {"abab", 0},
     true,
     {"abab", 0},
     {"abab", 2}},
    {"start one further finds the next",
     "<p>abab</p>",
     "ab",
     0,
     0,
     {"abab", 1},
     true,
     {"abab", 2},
     {"abab", 4}},
    {"no wrap at the end", "<p>ab</p><p>zz</p>", "ab", 0, 0, {"zz", 0}, false, {}, {}},
    {"no wrap at the beginning", "<p>zz</p><p>ab</p>", "ab", 1, 0, {"zz", 1}, false, {}, {}},
    {"position beyond the text is limited",
     "<p>abab</p>",
     "b",
     1,
     0,
     {"abab", 99},
     true,
     {"abab", 3},
     {"abab", 4}},
};

} // namespace

TEST_F(WidgetTest, SearchRules) {
    WidgetHarness h(500, 300);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        h.SetText(c.page);
        // Ids are looked up after each SetText, since they belong to the page just laid out. A
        // missing element is reported as a failure and gives 0, so the lookup itself never follows
        // a null pointer.
        auto id_of = [&](const char* text) {
            if (text == nullptr) return 0;
            ElementRecord* e = h.Text(text);
            EXPECT_NE(e, nullptr) << "no element '" << text << "'";
            return e ? e->element_id : 0;
        };
        ElementRef start{id_of(c.from.text), c.from.pos};
        // A marker: if it is still there after the call, the search has not written the end.
        ElementRef end{-7, -7};
        // The search overwrites start with the match, so the value passed in is kept for
        // comparison.
        const ElementRef before_start = start;
        int r = HTMLSearchText(h.widget(), const_cast<char*>(c.pattern), &start, &end, c.backward,
                               c.caseless);
        // A failed search returns -1 and must leave both references as they were, so a caller can
        // go on from the same place.
        if (!c.found) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(start.id, before_start.id);
            EXPECT_EQ(start.pos, before_start.pos);
            EXPECT_EQ(end.id, -7);
            continue;
        }
        // Stops the whole test, because the positions below mean nothing without a match.
        ASSERT_EQ(r, 1);
        EXPECT_EQ(start.id, id_of(c.start.text));
        EXPECT_EQ(start.pos, c.start.pos);
        EXPECT_EQ(end.id, id_of(c.end.text));
        EXPECT_EQ(end.pos, c.end.pos);
    }
}

// A line end reads as one blank: a pattern ending in a blank matches a word at
// the end of a line, and a blank inside a pattern spans a line break.
TEST_F(WidgetTest, SearchLineEndsAreBlanks) {
    WidgetHarness h(500, 300);
    h.SetText("<p>foo<br>bar</p>");
    ElementRecord* foo = h.Text("foo");
    ElementRecord* bar = h.Text("bar");
    ASSERT_NE(foo, nullptr);
    ASSERT_NE(bar, nullptr);
    // The br gives an element of its own between the two words, and the first search must end on
    // it.
    ElementRecord* lf = foo->next;
    ASSERT_EQ(lf->type, ELEM_LINEFEED);

    ElementRef start{0, 0}, end{0, 0};
    ASSERT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("foo "), &start, &end, 0, 0), 1);
    EXPECT_EQ(start.id, foo->element_id);
    EXPECT_EQ(start.pos, 0);
    // The matched blank is the line end itself, so the end names that element with position 0, not
    // one past the last character as in a text.
    EXPECT_EQ(end.id, lf->element_id);
    EXPECT_EQ(end.pos, 0);

    // The last search left start at its match. Id 0 makes the next one cover the whole page again,
    // which matters most for the backward search below.
    start = {0, 0};
    ASSERT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("o b"), &start, &end, 0, 0), 1);
    EXPECT_EQ(start.id, foo->element_id);
    // The "o" is at 2 in "foo", the blank is the line end, and the "b" is at 0 in "bar", so the
    // match ends at 1 there.
    EXPECT_EQ(start.pos, 2);
    EXPECT_EQ(end.id, bar->element_id);
    EXPECT_EQ(end.pos, 1);

    start = {0, 0};
    ASSERT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("o b"), &start, &end, 1, 0), 1)
        << "backward too";
    EXPECT_EQ(start.id, foo->element_id);
    EXPECT_EQ(start.pos, 2);
    EXPECT_EQ(end.id, bar->element_id);
    EXPECT_EQ(end.pos, 1);

    start = {0, 0};
    // The line end can't be skipped: "foo" and "bar" don't read as one word.
    EXPECT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("foob"), &start, &end, 0, 0), -1);
}

TEST_F(WidgetTest, SearchRefusesBadArguments) {
    WidgetHarness h(500, 300);
    h.SetText("<p>abc</p>");
    ElementRef start{0, 0}, end{0, 0};
    // A missing pattern, an empty one and a missing reference each return -1, the same result as a
    // search without a match.
    EXPECT_EQ(HTMLSearchText(h.widget(), nullptr, &start, &end, 0, 0), -1);
    EXPECT_EQ(HTMLSearchText(h.widget(), const_cast<char*>(""), &start, &end, 0, 0), -1);
    EXPECT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("a"), nullptr, &end, 0, 0), -1);
    EXPECT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("a"), &start, nullptr, 0, 0), -1);
    // Values chosen so that a write to either reference would show in the checks below.
    start = {9999, 0};
    end = {5, 5};
    EXPECT_EQ(HTMLSearchText(h.widget(), const_cast<char*>("a"), &start, &end, 0, 0), -1)
        << "an id no element has";
    EXPECT_EQ(start.id, 9999);
    EXPECT_EQ(end.id, 5);
    EXPECT_EQ(end.pos, 5);
}
