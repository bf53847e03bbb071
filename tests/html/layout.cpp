// Tests of the layout engine on real X fonts: words, lines, baselines, lists, rules and messages.
#include <algorithm>
#include <numeric>

#include "tests/html/layout_fixture.h"

namespace {

// Each test feeds a short piece of HTML to a LayoutHarness and checks the resulting element
// records: text, position, line number, font, colours and form data. Expected positions are
// computed from the metrics of the harness's own fonts, so they hold whatever font is matched; the
// fixed part is a margin of 20 pixels on every side. Layout may be called again on one harness
// with new HTML, and Relayout repeats the last document at another width. Both change the display
// list, so element pointers are fetched again after each call. Cases that need fresh settings or
// counts build a new harness.
class Layout : public ::testing::Test {};

// The last pixel column the element covers, inclusive: x 20 and width 10 give 29, not 30.
int RightEdge(const ElementRecord* e) {
    return e->x + e->width - 1;
}

// None of these inputs holds a word, so breaks, paragraphs and blanks alone must leave no element
// behind, not even a line end.
TEST_F(Layout, EmptyDocumentsPlaceNothing) {
    for (const char* html : {"", "<p>", "<br><p><br>", "   \n "}) {
        LayoutHarness t;
        int height = t.Layout(html);
        // Only the margins remain: 20 above and 20 below.
        EXPECT_EQ(height, 40) << html;
        EXPECT_TRUE(t.Elements().empty()) << html << "\n" << t.Dump();
        EXPECT_EQ(t.part().lineCount, 0) << html;
        // With no lines there is no array at all, so lineCount must be checked before lineArray is
        // indexed.
        EXPECT_EQ(t.part().lineArray, nullptr) << html;
    }
}

TEST_F(Layout, AdjacentTextJoinsAndSpacesFollowTheSource) {
    LayoutHarness t;
    t.Layout("foo<b>bar</b>");
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 2u) << t.Dump();
    EXPECT_STREQ(texts[0]->text, "foo");
    EXPECT_STREQ(texts[1]->text, "bar");
    EXPECT_EQ(texts[0]->x, 20);
    // The first run's box is one pixel wider than its measured text, while the next run starts at
    // the measured end. If "foo" measures 18, its box covers columns 20 to 38 and "bar" starts at
    // 38, so the boxes share one column.
    EXPECT_EQ(texts[0]->width, t.Width(t.fonts().font, "foo") + 1);
    EXPECT_EQ(texts[1]->x, 20 + t.Width(t.fonts().font, "foo"));
    EXPECT_EQ(texts[1]->font, t.fonts().boldFont);
    EXPECT_EQ(texts[0]->line_number, texts[1]->line_number);
    // Element ids rise in document order, also between runs on the same line.
    EXPECT_LT(texts[0]->element_id, texts[1]->element_id);

    t.Layout("foo <b>bar</b>");
    // The second layout replaced the list, so the earlier pointers must not be used any more.
    texts = t.Texts();
    ASSERT_EQ(texts.size(), 2u) << t.Dump();
    // A blank before the tag stays with the run in front of it, in that run's font.
    EXPECT_STREQ(texts[0]->text, "foo ");
    EXPECT_STREQ(texts[1]->text, "bar");

    // white space inside the bold run: the space goes in front of the word
    t.Layout("foo<b> bar</b>");
    texts = t.Texts();
    ASSERT_EQ(texts.size(), 2u) << t.Dump();
    EXPECT_STREQ(texts[1]->text, " bar");
}

TEST_F(Layout, WordsWrapWithinTheWidth) {
    LayoutHarness t;
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu "
                              "nu xi omicron pi rho sigma";
    // The two side margins leave 180 pixels for text, far less than the sentence needs.
    const int width = 220;
    int height = t.Layout(words, width);
    auto texts = t.Texts();
    // At least three lines are needed for the checks below to see a middle line as well as the
    // first and last.
    ASSERT_GT(texts.size(), 2u);
    std::string joined;
    int line = 0;
    for (ElementRecord* e : texts) {
        EXPECT_LE(RightEdge(e) + 20, width) << e->text; // right margin kept
        EXPECT_EQ(e->x, 20) << e->text;                 // one element per line, at the indent
        // Line numbers start at 1, and each wrapped line takes the next one.
        EXPECT_EQ(e->line_number, ++line);
        EXPECT_NE(e->text[0], ' ') << "a wrapped line starts with its word";
        if (!joined.empty()) joined += ' ';
        joined += e->text; // the space at a line break is dropped
    }
    // Joining the lines with single blanks must give back the source, which shows that no word is
    // lost, doubled or split at a break.
    EXPECT_EQ(joined, words);
    // lines stack by their heights; the last line end carries the line's height
    const int lh = LayoutHarness::Height(t.fonts().font);
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_EQ(texts[i]->y - texts[i - 1]->y, lh);
    // The top margin, one font height per line and the bottom margin; with a height of 17 and 5
    // lines this is 20 + 85 + 20 = 125.
    EXPECT_EQ(height, 20 + lh * static_cast<int>(texts.size()) + 20);
    EXPECT_EQ(t.part().lineCount, static_cast<int>(texts.size()));
    // The two counts differ only when a violation message adds a line of its own; this text has no
    // open marks.
    EXPECT_EQ(t.part().contentLines, t.part().lineCount);
    // lineArray is indexed from 0 while line_number starts at 1, so entry i is the element that
    // begins line i + 1.
    for (int i = 0; i < t.part().lineCount; ++i)
        EXPECT_EQ(t.part().lineArray[i], texts[i]);
    // Wrapped text fits, so the document keeps the width it was asked for.
    EXPECT_EQ(t.width(), width);
}

TEST_F(Layout, OverlongWordStaysAtLineStartAndWidensTheDocument) {
    LayoutHarness t;
    const char* word = "Pneumonoultramicroscopicsilicovolcanoconiosis";
    // A width of 150 leaves 110 pixels, too few for the long word. It first moves to a line of its
    // own, and since a new line gives it no more room it stays there whole.
    t.Layout(std::string("a ") + word + " b", 150);
    ElementRecord* a = t.Text("a");
    ElementRecord* w = t.Text(word);
    ASSERT_NE(a, nullptr) << t.Dump();
    ASSERT_NE(w, nullptr) << t.Dump();
    EXPECT_EQ(w->x, 20);
    EXPECT_EQ(w->line_number, a->line_number + 1);
    // The document grows to the word plus both margins instead of cutting the word at 150.
    EXPECT_EQ(t.width(), 20 + t.Width(t.fonts().font, word) + 20);
}

TEST_F(Layout, PunctuationInANewFontDoesNotBreakTheLine) {
    LayoutHarness t;
    // "word" exactly fills the room left by the right margin
    const int width = 20 + t.Width(t.fonts().font, "word") + 20;
    // The dot has no room left before the right margin, but no white space separates it from
    // "word", so there is no place to break. The blank before "next" is the first such place.
    t.Layout("word<b>.</b> next", width);
    ElementRecord* word = t.Text("word");
    ElementRecord* dot = t.Text(".");
    ASSERT_NE(word, nullptr) << t.Dump();
    ASSERT_NE(dot, nullptr) << t.Dump();
    EXPECT_EQ(dot->line_number, word->line_number);
    ElementRecord* next = t.Text("next");
    ASSERT_NE(next, nullptr) << t.Dump();
    EXPECT_EQ(next->line_number, word->line_number + 1);
}

TEST_F(Layout, MixedFontsShareOneBaseline) {
    // The sizes are copied and one entry raised, so that bold text is clearly taller than the
    // normal text beside it.
    FakeFontSet::Sizes sizes = FakeFontSet::kDefaultSizes;
    sizes[2] = 24; // boldFont
    LayoutHarness t(sizes);
    t.Layout("small <b>Big</b> small");
    const int a14 = t.fonts().font->Ascent();
    const int a24 = t.fonts().boldFont->Ascent();
    // Without a real difference in ascent the offsets below would all be 0 and prove nothing.
    ASSERT_GT(a24, a14);
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 3u) << t.Dump();
    // y_offset is the distance from the line's top to the element's top. With ascents of 13 and 22
    // the small text moves down by 9, which puts both baselines 22 below the top; the tallest font
    // itself stays at 0.
    EXPECT_EQ(texts[0]->y_offset, a24 - a14);
    EXPECT_EQ(texts[1]->y_offset, 0);
    EXPECT_EQ(texts[2]->y_offset, a24 - a14);
    auto all = t.Elements();
    // The line end is the last element of its line and carries the height of the whole line.
    ElementRecord* lf = all.back();
    ASSERT_EQ(lf->type, ELEM_LINEFEED);
    // The deepest descent is taken on its own, since it need not belong to the font with the
    // greatest ascent. The line can therefore be higher than either font alone.
    const int depth = std::max(LayoutHarness::Height(t.fonts().font) - a14,
                               LayoutHarness::Height(t.fonts().boldFont) - a24);
    EXPECT_EQ(lf->line_height, a24 + depth);
}

TEST_F(Layout, PreformattedTextKeepsLinesAndExpandsTabs) {
    LayoutHarness t;
    // Tab stops are 8 columns apart. After "a" a tab adds 7 blanks to reach column 8; after the 8
    // characters of "abcdefgh" the column is already a stop, so the tab adds a full 8 and "c"
    // lands in column 16.
    t.Layout("<pre>a\tb\nabcdefgh\tc\n\n\td</pre>after");
    auto texts = t.Texts();
    ASSERT_GE(texts.size(), 4u) << t.Dump();
    EXPECT_STREQ(texts[0]->text, "a       b");
    EXPECT_STREQ(texts[1]->text, "abcdefgh        c");
    EXPECT_STREQ(texts[2]->text, "        d");
    EXPECT_EQ(texts[0]->font, t.fonts().plainFont);
    EXPECT_EQ(texts[1]->line_number, texts[0]->line_number + 1);
    // An empty line inside pre makes no text element but still takes a line number.
    EXPECT_EQ(texts[2]->line_number, texts[1]->line_number + 2); // the empty line
    EXPECT_EQ(t.fonts().font, texts[3]->font);                   // font restored after pre
    EXPECT_STREQ(texts[3]->text, "after");
    // a long pre line never wraps
    t.Layout(
        "<pre>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbb</pre>",
        100);
    // One element means the blank between the two long words was not used as a break; the document
    // widens instead.
    ASSERT_EQ(t.Texts().size(), 1u) << t.Dump();
    EXPECT_GT(t.width(), 100);
}

TEST_F(Layout, ParagraphBlankLineFollowsPercentVerticalSpace) {
    // 0 is a special value here, not "no gap": it gives a full line height, while a positive
    // percentage scales it.
    for (int percent : {90, 0, 50}) {
        LayoutHarness t;
        t.part().percentVerticalSpace = percent;
        t.Layout("a<p>b");
        const int lh = LayoutHarness::Height(t.fonts().font);
        // Integer arithmetic, rounded down: a line height of 17 at 90 percent gives 1530 / 100 =
        // 15.
        const int blank = percent > 0 ? lh * percent / 100 : lh;
        ElementRecord* a = t.Text("a");
        ElementRecord* b = t.Text("b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->y - a->y, lh + blank) << "percent " << percent;
        // The gap counts as a line, so "b" is two lines further on, not one.
        EXPECT_EQ(b->line_number, a->line_number + 2);
        ElementRecord* blank_lf = t.part().lineArray[1];
        ASSERT_NE(blank_lf, nullptr);
        EXPECT_EQ(blank_lf->type, ELEM_LINEFEED);
        EXPECT_EQ(blank_lf->line_height, blank);
    }
}

TEST_F(Layout, ParagraphInsidePreMakesOneBlankLine) {
    LayoutHarness t;
    t.Layout("<pre>a<p>\nb</pre>");
    ElementRecord* a = t.Text("a");
    ElementRecord* b = t.Text("b");
    ASSERT_NE(a, nullptr) << t.Dump();
    ASSERT_NE(b, nullptr) << t.Dump();
    // The paragraph mark and the newline right after it advance the line number by one together.
    // Outside pre a paragraph mark alone advances it by two.
    EXPECT_EQ(b->line_number, a->line_number + 1);
}

TEST_F(Layout, NestedListsIndentAndHangTheirBullets) {
    LayoutHarness t;
    t.Layout("<ul><li>a<ul><li>b</ul></ul>c");
    const TextFont* f = t.fonts().font;
    // One list level indents by three times the font's widest advance: with 14 pixels the outer
    // item starts at 20 + 42 = 62 and the inner one at 104.
    const int w = f->Metrics().max_advance;
    const int bullet = f->Metrics().max_ink_width;
    ElementRecord* a = t.Text("a");
    ElementRecord* b = t.Text("b");
    ElementRecord* c = t.Text("c");
    // The pointers are null when a text is not found, so this must stop the test before they are
    // used.
    ASSERT_TRUE(a && b && c) << t.Dump();
    EXPECT_EQ(a->x, 20 + 3 * w);
    EXPECT_EQ(b->x, 20 + 6 * w);
    EXPECT_EQ(c->x, 20);
    std::vector<ElementRecord*> bullets;
    for (ElementRecord* e : t.Elements())
        if (e->type == ELEM_BULLET) bullets.push_back(e);
    ASSERT_EQ(bullets.size(), 2u);
    // Levels count from 1 for the outermost list.
    EXPECT_EQ(bullets[0]->indent_level, 1);
    EXPECT_EQ(bullets[1]->indent_level, 2);
    // The bullet hangs to the left of the indent and its box ends exactly where the item's text
    // begins, so it never shifts the text.
    EXPECT_EQ(bullets[0]->x, a->x - bullet);
    EXPECT_EQ(bullets[0]->width, bullet);
    EXPECT_EQ(bullets[0]->line_number, a->line_number);
    EXPECT_EQ(bullets[1]->x, b->x - bullet);
    // no blank line between the lists, one after the outer list
    EXPECT_EQ(b->line_number, a->line_number + 1);
    EXPECT_EQ(c->line_number, b->line_number + 2);
}

TEST_F(Layout, NumberedItemsHangTheirLabels) {
    LayoutHarness t;
    std::string html = "<ol>";
    // Ten items are needed to get a label of two digits.
    for (int i = 1; i <= 10; ++i)
        html += "<li>item";
    html += "</ol>";
    t.Layout(html);
    const TextFont* f = t.fonts().font;
    // The gap between a label and its item is half a bullet's width.
    const int half = (f->Metrics().max_ink_width) / 2;
    const int indent = 20 + 3 * f->Metrics().max_advance;
    ElementRecord* one = t.Text("1. ");
    ElementRecord* two = t.Text("2. ");
    ElementRecord* ten = t.Text("10. ");
    ASSERT_TRUE(one && two && ten) << t.Dump();
    // Labels are aligned at their right ends, and the trailing blank of "1. " is left out of the
    // measure. With an indent of 62, a half of 5 and widths of 12 for "1." and 20 for "10.", they
    // start at 45 and 37 and both end at 57.
    EXPECT_EQ(one->x, indent - half - t.Width(f, "1."));
    EXPECT_EQ(ten->x, indent - half - t.Width(f, "10."));
    // The item's text is the element right after its label and starts at the indent, however wide
    // the label is.
    EXPECT_EQ(one->next->x, indent); // the item text
    EXPECT_STREQ(one->next->text, "item");
    EXPECT_EQ(one->next->line_number, one->line_number);
}

TEST_F(Layout, CompactDefinitionListKeepsShortTermsOnOneLine) {
    LayoutHarness t;
    const int w = t.fonts().font->Metrics().max_advance;
    // The term is narrower than the definition's indent of three widest advances, so the
    // definition can start beside it.
    t.Layout("<dl compact><dt>x<dd>y</dl>");
    ElementRecord* x = t.Text("x");
    ElementRecord* y = t.Text("y");
    ASSERT_TRUE(x && y) << t.Dump();
    EXPECT_EQ(x->x, 20);
    EXPECT_EQ(y->x, 20 + 3 * w);
    EXPECT_EQ(y->line_number, x->line_number);

    // Without compact the definition goes to the next line even though the term is just as short;
    // its indent is the same.
    t.Layout("<dl><dt>x<dd>y</dl>after");
    x = t.Text("x");
    y = t.Text("y");
    ASSERT_TRUE(x && y) << t.Dump();
    EXPECT_EQ(y->x, 20 + 3 * w);
    EXPECT_EQ(y->line_number, x->line_number + 1);
    EXPECT_EQ(t.Text("after")->x, 20);

    // a long term in a compact list pushes the definition to the next line
    t.Layout("<dl compact><dt>a long term<dd>y</dl>");
    // This term runs past the definition's indent, so sharing a line would put one text over the
    // other.
    EXPECT_EQ(t.Text("y")->line_number, t.Text("a long term")->line_number + 1);
}

TEST_F(Layout, BlockquoteDoublesBothMargins) {
    LayoutHarness t;
    const int width = 240;
    t.Layout("a<blockquote>one two three four five six seven eight nine ten</blockquote>b", width);
    int quoted = 0;
    for (ElementRecord* e : t.Texts()) {
        // The texts outside the quote must be back at the normal margin, before it as well as
        // after it.
        if (std::strcmp(e->text, "a") == 0 || std::strcmp(e->text, "b") == 0) {
            EXPECT_EQ(e->x, 20);
            continue;
        }
        ++quoted;
        EXPECT_EQ(e->x, 40) << e->text;
        // The quote's right margin is 40 too, which leaves 240 - 80 = 160 pixels for its text.
        EXPECT_LE(RightEdge(e) + 40, width) << e->text;
    }
    // More than one quoted line shows that the text wrapped, so the right margin was really put to
    // use.
    EXPECT_GT(quoted, 1);
}

TEST_F(Layout, RulesSpanTheTextWidth) {
    LayoutHarness t;
    t.Layout("a<hr>b", 300);
    ElementRecord* rule = nullptr;
    for (ElementRecord* e : t.Elements())
        if (e->type == ELEM_HRULE) rule = e;
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->x, 20);
    // The rule runs from margin to margin: 260 pixels of 300.
    EXPECT_EQ(rule->width, 300 - 40);
    EXPECT_EQ(rule->line_number, t.Text("a")->line_number + 1);
    EXPECT_EQ(t.Text("b")->line_number, rule->line_number + 1);

    // At width 30 the margins alone take 40, and 30 - 40 = -10 must come out as a rule of width 0,
    // not a negative one.
    t.Layout("<hr>", 30);
    for (ElementRecord* e : t.Elements()) {
        if (e->type == ELEM_HRULE) {
            EXPECT_EQ(e->width, 0);
        }
    }
}

TEST_F(Layout, ViolationMessage) {
    // Each mark still open at the end counts as one violation, and the message appears only when
    // the count is greater than the cutoff. Three open marks with a cutoff of 3 give none, with 2
    // they give one. A cutoff of -1 turns the message off.
    const struct {
        const char* html;
        int cutoff;
        const char* message; // nullptr: none
    } cases[] = {
        {"<b>x", 0, "1 HTML violation in document"},
        {"<b><i>x", 0, "2 HTML violations in document"},
        {"<a href=u>x", 0, "1 HTML violation in document"},
        {"<b>x", -1, nullptr},
        {"<b><i><tt>x", 3, nullptr},
        {"<b><i><tt>x", 2, "3 HTML violations in document"},
        {"<b>x</b>", 0, nullptr},
        {"<pre>x", 0, "1 HTML violation in document"},
        {"x<title>never closed", 0, "1 HTML violation in document"},
        {"<form><textarea>t", 0, "2 HTML violations in document"},
    };
    for (const auto& c : cases) {
        LayoutHarness t;
        t.part().htmlErrorMsgCutoff = c.cutoff;
        const TextFont* font = t.fonts().font;
        t.Layout(c.html);
        // The current font is changed while marks are open, so it must be put back even when their
        // end tags never come, or the next layout would start in bold.
        EXPECT_EQ(t.fonts().font, font) << "font restored after " << c.html;
        ElementRecord* msg = t.part().errorLineElements;
        if (c.message == nullptr) {
            EXPECT_EQ(msg, nullptr) << c.html;
            EXPECT_EQ(t.part().lineCount, t.part().contentLines) << c.html;
            continue;
        }
        ASSERT_NE(msg, nullptr) << c.html;
        EXPECT_STREQ(msg->text, c.message);
        EXPECT_EQ(msg->font, t.fonts().header5Font);
        // The message is a line of the document but not of its content, so only lineCount includes
        // it.
        EXPECT_EQ(t.part().lineCount, t.part().contentLines + 1);
        // The message is reached through the last entry of lineArray and through
        // errorLineElements; walking the display list does not find it.
        EXPECT_EQ(t.part().lineArray[t.part().lineCount - 1], msg);
        // detached: the display list does not hold it
        for (ElementRecord* e : t.Elements())
            EXPECT_NE(e, msg);
    }
}

TEST_F(Layout, AnchorsCarryTheirTargetAndColours) {
    LayoutHarness t;
    // Different underline counts for new and visited links let the checks below tell which setting
    // was applied.
    t.part().anchorUnderlines = 1;
    t.part().visitedAnchorUnderlines = 2;
    // A result other than 0 marks the target as visited. Only "seen" is, so the two links must
    // come out differently.
    t.part().previouslyVisitedTestFunction = [](Widget, char* href) {
        return std::strcmp(href, "seen") == 0 ? 1 : 0;
    };
    t.Layout("a<a href=new name=n> b</a> <a href=seen>c</a> d");
    ElementRecord* a = t.Text("a");
    ElementRecord* b = t.Text("b");
    ASSERT_TRUE(a && b) << t.Dump();
    // the space before the anchor's first word is an element of its own, outside the anchor
    ElementRecord* space = a->next;
    ASSERT_EQ(space->type, ELEM_TEXT);
    EXPECT_STREQ(space->text, " ");
    EXPECT_EQ(space->anchor_href, nullptr);
    EXPECT_EQ(space->underline_count, 0);
    EXPECT_EQ(b->x, space->x + space->width);
    EXPECT_STREQ(b->anchor_href, "new");
    EXPECT_STREQ(b->anchor_name, "n");
    // The harness's colours are told apart by number: 1 for plain text, 2 for a link, 3 for a
    // visited link.
    EXPECT_EQ(b->fg, 2u);
    EXPECT_EQ(b->underline_count, 1);
    ElementRecord* c = t.Text("c");
    ASSERT_NE(c, nullptr) << t.Dump();
    EXPECT_STREQ(c->anchor_href, "seen");
    EXPECT_EQ(c->fg, 3u);
    EXPECT_EQ(c->underline_count, 2);
    // The blank after the end tag belongs to the text that follows, so it carries neither the link
    // nor its underline.
    ElementRecord* d = t.Text(" d");
    ASSERT_NE(d, nullptr) << t.Dump();
    EXPECT_EQ(d->anchor_href, nullptr);
    EXPECT_EQ(d->fg, 1u);
    EXPECT_EQ(d->underline_count, 0);
    EXPECT_EQ(a->fg, 1u);
}

TEST_F(Layout, FontChoicesFollowTheEnclosingFont) {
    LayoutHarness t;
    DocumentFonts& h = t.fonts();
    // The same b or i gives a different font depending on what encloses it: pre, tt or plain text.
    // Styles do not add up, so b inside i is simply bold.
    t.Layout("<pre><b>x</b></pre><tt><b>y</b><i>z</i></tt><i><b>w</b></i><pre><i>v</i></pre>");
    EXPECT_EQ(t.Text("x")->font, h.plainboldFont);
    EXPECT_EQ(t.Text("y")->font, h.fixedboldFont);
    EXPECT_EQ(t.Text("z")->font, h.fixeditalicFont);
    EXPECT_EQ(t.Text("w")->font, h.boldFont);
    EXPECT_EQ(t.Text("v")->font, h.plainitalicFont);
    t.Layout("<h1>T</h1>x<address>adr</address>");
    EXPECT_EQ(t.Text("T")->font, h.header1Font);
    EXPECT_EQ(t.Text("x")->font, h.font);
    EXPECT_EQ(t.Text("adr")->font, h.addressFont);
}

TEST_F(Layout, TitleAndSearchPrompt) {
    LayoutHarness t;
    // The first title wins and the second is dropped.
    t.Layout("<title>A</title><title>B</title>text");
    ASSERT_NE(t.part().titleText, nullptr);
    EXPECT_STREQ(t.part().titleText, "A");
    EXPECT_FALSE(t.part().isIndex);
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 1u) << t.Dump(); // title text is not laid out
    EXPECT_STREQ(texts[0]->text, "text");

    t.Layout("<isindex action=/s>");
    EXPECT_TRUE(t.part().isIndex);
    // The new document has no title, so the one from the layout before must not linger.
    EXPECT_EQ(t.part().titleText, nullptr);
    EXPECT_NE(t.Text("This is a searchable index. Enter search keywords: "), nullptr) << t.Dump();
    int rules = 0;
    for (ElementRecord* e : t.Elements())
        rules += e->type == ELEM_HRULE;
    // The prompt stands between two rules that the mark brings with it.
    EXPECT_EQ(rules, 2);
    ASSERT_NE(t.part().formList, nullptr);
    EXPECT_STREQ(t.part().formList->action, "/s");
    EXPECT_EQ(t.part().formList->start, 0);
    // The mark makes a form by itself. start and end bound its controls, with end one past the
    // last, so 0 and 2 mean two controls.
    EXPECT_EQ(t.part().formList->end, 2);
}

TEST_F(Layout, ImageWithoutSpaceGetsOneBeforeText) {
    LayoutHarness t;
    t.Layout("a <img src=x.gif>b");
    ElementRecord* img = nullptr;
    for (ElementRecord* e : t.Elements())
        if (e->type == ELEM_IMAGE) img = e;
    ASSERT_NE(img, nullptr);
    EXPECT_STREQ(img->text, "x.gif");
    EXPECT_EQ(img->next->type, ELEM_TEXT);
    // The source has no blank after the image, so one is put in front of the text.
    EXPECT_STREQ(img->next->text, " b");
}

TEST_F(Layout, RelayoutReusesTheListAndGivesTheSameResult) {
    LayoutHarness t;
    const std::string html =
        "<h2>Head</h2><p>Some <b>bold</b> and <i>italic</i> words that wrap around the line end "
        "<ul><li>one<li>two<ol><li>x</ol></ul><pre>a\tb</pre><hr><dl><dt>t<dd>d</dl><b>open";
    t.Layout(html, 300);
    // Kept as text, because the next layout writes into the same element records and saved
    // pointers would show the new values.
    const std::string first = t.Dump();
    ElementRecord* head = t.part().formattedElements;
    const int lines = t.part().lineCount;
    t.Relayout(300);
    EXPECT_EQ(t.Dump(), first);
    // The same head shows that the records are used again rather than allocated anew.
    EXPECT_EQ(t.part().formattedElements, head);
    EXPECT_EQ(t.part().lineCount, lines);
    // a narrower layout and back again
    t.Relayout(150);
    // Proves that the width had an effect; otherwise the return to 300 below would be an empty
    // test.
    EXPECT_NE(t.Dump(), first);
    t.Relayout(300);
    EXPECT_EQ(t.Dump(), first);
    // After four passes over the one open b the count is still 1, so it starts afresh each time
    // and does not add up.
    EXPECT_STREQ(t.part().errorLineElements->text, "1 HTML violation in document");
}

TEST_F(Layout, HeaderAndFooterFrameTheDocument) {
    LayoutHarness t;
    std::string header = "<pre>head", footer = "foot";
    // Header and footer must be set before Layout, which places them in front of and behind the
    // body.
    t.part().headerObjects = HTMLParse(nullptr, header.c_str());
    t.part().footerObjects = HTMLParse(nullptr, footer.c_str());
    t.Layout("body");
    auto texts = t.Texts();
    ASSERT_EQ(texts.size(), 3u) << t.Dump();
    EXPECT_STREQ(texts[0]->text, "head");
    EXPECT_EQ(texts[0]->font, t.fonts().plainFont);
    EXPECT_STREQ(texts[1]->text, "body");
    // The header's pre is never closed, yet the body is in the normal font: open marks of the
    // header do not reach into the body.
    EXPECT_EQ(texts[1]->font, t.fonts().font);
    EXPECT_EQ(t.fonts().font, t.fonts().font);
    EXPECT_GT(texts[1]->line_number, texts[0]->line_number);
    EXPECT_GT(texts[2]->line_number, texts[1]->line_number);
}

TEST_F(Layout, DocumentWidthMeasuresPreformattedColumns) {
    LayoutHarness t;
    MarkUp* marks =
        HTMLParse(nullptr, "<pre>ab\tc\nxy</pre>long ordinary text<listing>12345678901</listing>");
    const int plain = t.fonts().plainFont->Metrics().max_advance;
    const int listing = t.fonts().listingFont->Metrics().max_advance;
    // In the pre block "ab" and a tab reach column 8, and "c" makes 9 columns; the listing has 11.
    // Each is multiplied by its own font's widest advance. The ordinary text is longer than both
    // but does not count, since it can wrap.
    EXPECT_EQ(DocumentWidth(t.hw(), marks), std::max(9 * plain, 11 * listing));
    FreeObjList(marks);

    // A <br> inside pre ends the line: the widest line is "defghij", not both together.
    marks = HTMLParse(nullptr, "<pre>abc<br>defghij<br />x</pre>");
    EXPECT_EQ(DocumentWidth(t.hw(), marks), 7 * plain);
    FreeObjList(marks);
}

TEST_F(Layout, FormMarksCollectTheirTextOnlyInsideAForm) {
    const struct {
        const char* html;
        const char* laid_out; // a text that must be an element, or nullptr
        const char* hidden;   // a text that must not be an element, or nullptr
        int forms;
        int last_control; // end of the last form
        int violations;
    } cases[] = {
        {"<form action=a><select><option>A<option>B</select>after</form>", " after", "A", 1, 1, 0},
        {"<select><option>A</select>", "A", nullptr, 0, 0, 0},
        {"<textarea>T</textarea>", "T", nullptr, 0, 0, 0},
        {"<form><textarea>T</textarea></form>", nullptr, "T", 1, 1, 0},
        {"<form><input type=hidden name=n value=v></form>", nullptr, nullptr, 1, 1, 0},
        {"<input name=x>", nullptr, nullptr, 0, 0, 0},
        {"<form action=1><form action=2></form></form>", nullptr, nullptr, 1, 0, 0},
        {"<form><input>x", " x", nullptr, 1, -1, 1},
        {"<form><select><option>A", nullptr, "A", 1, -1, 3},
    };
    for (const auto& c : cases) {
        LayoutHarness t;
        // Turns the message off so that it cannot mix with the checks; the violations are still
        // counted and compared below.
        t.part().htmlErrorMsgCutoff = -1;
        t.Layout(c.html);
        if (c.laid_out) {
            EXPECT_NE(t.Text(c.laid_out), nullptr) << c.html << "\n" << t.Dump();
        }
        if (c.hidden) {
            EXPECT_EQ(t.Text(c.hidden), nullptr) << c.html << "\n" << t.Dump();
        }
        int forms = 0;
        FormInfo* last = nullptr;
        // Leaves the last form in the list in last, or null when there is none, and counts them on
        // the way.
        for (FormInfo* f = t.part().formList; f != nullptr; f = f->next, ++forms)
            last = f;
        // A form opened inside another is ignored, so the nested case has one form.
        EXPECT_EQ(forms, c.forms) << c.html;
        if (last != nullptr) {
            EXPECT_EQ(last->start, 0) << c.html;
            // end is the number of controls placed by the time the form closes. It stays -1 when
            // the form is never closed, even if it has controls.
            EXPECT_EQ(last->end, c.last_control) << c.html;
        }
        EXPECT_EQ(layout.errors_in_HTML_document, c.violations) << c.html;
    }
}

// WIDTH and HEIGHT reserve an image's box though no picture is there (the layout here has
// no resolver: every picture is the 16 x 16 cross), and the text after it moves on by it.
TEST_F(Layout, ImageWidthAndHeightReserveItsBox) {
    // A missing size keeps the 16 of the cross, and so does a percentage. "40px" is read as 40 and
    // 8.5 is cut to 8. Inside a link a border of 2 on each side is added: 30 + 4 by 20 + 4.
    const struct {
        const char* html;
        int width, height;
    } cases[] = {
        {"a <img src=x width=120 height=80>b", 120, 80},
        {"a <img src=x width=120>b", 120, 16},
        {"a <img src=x height=\"40px\">b", 16, 40},
        {"a <img src=x width=\"10%\" height=8.5>b", 16, 8},
        {"a <a href=l><img src=x width=30 height=20></a>b", 34, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        LayoutHarness t;
        t.Layout(c.html);
        ElementRecord* img = nullptr;
        for (ElementRecord* e : t.Elements())
            if (e->type == ELEM_IMAGE) img = e;
        ASSERT_NE(img, nullptr) << t.Dump();
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->line_height, c.height);
        ElementRecord* b = img->next;
        ASSERT_NE(b, nullptr);
        // The text starts right where the reserved box ends, whatever the size of the picture
        // drawn in it.
        EXPECT_EQ(b->x, img->x + img->width) << t.Dump();
    }
}

// Frames, inline frames and media are links to their source, labelled by TITLE, NAME or
// the URL; frames and inline frames stand on lines of their own.
TEST_F(Layout, FramesAndMediaShowLinksToTheirSource) {
    const struct {
        const char* html;
        std::vector<std::pair<const char*, const char*>> links; // (text, href) in order
        const char* word;                                       // the word before the first
        bool own_line;
    } cases[] = {
        {"a<iframe src=\"ad.html\" title=\"An ad\">fallback</iframe>b",
         {{"An ad", "ad.html"}},
         "IFRAME: ",
         true},
        {"<frameset cols=\"20%,80%\"><frame src=nav.html name=nav><frame src=\"main.html\">"
         "<noframes>none</noframes></frameset>",
         {{"nav", "nav.html"}, {"main.html", "main.html"}},
         "FRAME: ",
         true},
        {"a <video src=m.mp4 title=Movie></video> b", {{"Movie", "m.mp4"}}, "VIDEO: ", false},
        {"a <video><source src=v.webm><source src=v.mp4>old</video> b",
         {{"v.webm", "v.webm"}, {"v.mp4", "v.mp4"}},
         "VIDEO: ",
         false},
        {"a <audio src=\"s.ogg\"></audio>", {{"s.ogg", "s.ogg"}}, "AUDIO: ", false},
        {"a <embed src=e.swf name=game>", {{"game", "e.swf"}}, "EMBED: ", false},
        {"a <object data=\"o.svg\"></object>", {{"o.svg", "o.svg"}}, "OBJECT: ", false},
        {"a <iframe src='a\"b'></iframe>", {{"a\"b", "a%22b"}}, "IFRAME: ", true},
        {"a <iframe></iframe><picture><source srcset=p.png></picture><object></object>",
         {},
         nullptr,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        LayoutHarness t;
        t.Layout(c.html);
        std::vector<ElementRecord*> links;
        for (ElementRecord* e : t.Texts())
            if (e->anchor_href != nullptr) links.push_back(e);
        // Must stop the test on a mismatch, since the loop uses the same index for both lists.
        // Elements without any source expect an empty list, and then the loop and its word are
        // skipped.
        ASSERT_EQ(links.size(), c.links.size()) << t.Dump();
        for (std::size_t i = 0; i < links.size(); ++i) {
            EXPECT_STREQ(links[i]->text, c.links[i].first) << t.Dump();
            // The label shows the source as written while the target is escaped: a double quote in
            // it becomes %22.
            EXPECT_STREQ(links[i]->anchor_href, c.links[i].second);
            EXPECT_EQ(links[i]->fg, 2u); // the anchor colour
            // The kind's word stands before each link, outside it.
            ElementRecord* word = nullptr;
            // Walks the list to the element whose next is the link, which is the one just before
            // it.
            for (ElementRecord* e = t.part().formattedElements; e != nullptr; e = e->next)
                if (e->next == links[i]) word = e;
            ASSERT_NE(word, nullptr) << t.Dump();
            // Inline, a blank keeps the word from a link before it.
            EXPECT_STREQ(word->text + (!c.own_line && word->text[0] == ' '), c.word) << t.Dump();
            EXPECT_EQ(word->anchor_href, nullptr);
            if (c.own_line) {
                for (ElementRecord* e : t.Texts())
                    if (e != links[i] && e != word) {
                        EXPECT_NE(e->line_number, links[i]->line_number) << t.Dump();
                    }
            } else {
                // Inline media stay on the line of the text before them, here the leading "a".
                EXPECT_EQ(t.Texts()[0]->line_number, links[i]->line_number) << t.Dump();
            }
        }
    }
    // Inside a link already the label takes the outer link.
    LayoutHarness t;
    t.Layout("<a href=outer>see <embed src=e.swf title=Game></a>");
    ElementRecord* game = t.Text("Game");
    ASSERT_NE(game, nullptr) << t.Dump();
    // Links do not nest: the label is shown, but following it leads to the outer target and not to
    // the media file.
    EXPECT_STREQ(game->anchor_href, "outer");
}

// A BUTTON inside a form is a control whose content is its label, not text of the page;
// outside a form its content is text. A button left open ends with its form.
TEST_F(Layout, ButtonContentIsTheLabelOfAControlInsideAForm) {
    // An input inside an open button is not a control of its own, so that form ends at 1. A second
    // button closes the first, which gives two buttons and one input, 3 in all. An unclosed form
    // stays at -1.
    const struct {
        const char* html;
        const char* shown;
        const char* hidden;
        int last_control;
    } cases[] = {
        {"<button>Press</button>", "Press", nullptr, 0},
        {"<form><button>Press <b>me</b></button>after</form>", " after", "Press", 1},
        {"<form><button name=a>A<input name=x></form><p>later", "later", "A", 1},
        {"<form><button>A<button>B</button><input></form>", nullptr, "B", 3},
        {"<form><button>unclosed", nullptr, "unclosed", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        LayoutHarness t;
        t.part().htmlErrorMsgCutoff = -1;
        t.Layout(c.html);
        if (c.shown) {
            EXPECT_NE(t.Text(c.shown), nullptr) << t.Dump();
        }
        if (c.hidden) {
            EXPECT_EQ(t.Text(c.hidden), nullptr) << t.Dump();
        }
        FormInfo* last = nullptr;
        for (FormInfo* f = t.part().formList; f != nullptr; f = f->next)
            last = f;
        // 0 stands for the case without a form, where there is no form record to look at.
        if (c.last_control != 0) {
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->end, c.last_control);
        }
    }
}

TEST(LayoutText, SelectAndTextAreaMarkTexts) {
    std::string area = "input name=t type=textarea value=\"";
    // The text goes inside a double-quoted attribute, so its double quotes become single ones,
    // while apostrophes and backslashes that were already there get a backslash in front. A null
    // text adds nothing but the closing quote.
    TextAreaAddValue(area, "say \"hi\" it's a\\b");
    TextAreaAddValue(area, nullptr);
    EXPECT_EQ(area, "input name=t type=textarea value=\"say 'hi' it\\'s a\\\\b");

    MarkUp* marks = HTMLParse(nullptr, "<select name=s>");
    SelectInfo s{};
    s.mark = marks;
    s.is_value = -1;
    s.option_buf = strdup("  A  ");
    s.is_value = 0;
    // Files the first option away before the buffer is filled again. Its blanks are trimmed, and
    // since is_value is 0 it does not become the value.
    ProcessOption(&s);
    s.option_buf = strdup("B\n");
    s.retval_buf = strdup("v");
    s.is_value = 1;
    // The second option is still pending and is taken in by this call, with no ProcessOption
    // before it. The first had no return value but keeps an empty place, ",v", so that both lists
    // stay in step. The select's own name comes last.
    EXPECT_EQ(SelectMarkText(&s),
              "input type=select options=\"A,B\" returns=\",v\" value=\"B\" name=s");
    // The strings in these three lists are left to the caller to free.
    for (char* p : s.options)
        std::free(p);
    for (char* p : s.returns)
        std::free(p);
    for (char* p : s.values)
        std::free(p);
    FreeObjList(marks);
}

} // namespace
