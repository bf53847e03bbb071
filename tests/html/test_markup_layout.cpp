// Tests of the block and inline marks of HTML 4 and 5: line breaks, alignment, hidden
// elements, sup and sub, text decorations, and the text renderings of what they lay out.
#include <string>
#include <vector>

#include "tests/html/layout_fixture.h"

#include "html/CSSdecl.h"
#include "html/HTMLtext.h"

namespace {

class Markup : public ::testing::Test {};

// The rendering of the whole page, plain (no widget) or formatted.
std::string Rendered(LayoutHarness& t, bool formatted) {
    ElementRecord* first = t.part().formattedElements;
    if (first == nullptr) return "";
    const int char_width = t.fonts().font->Metrics().max_advance;
    char* s = ParseTextToString(formatted ? t.hw() : nullptr, first, nullptr, 0, 0, char_width);
    std::string out = s != nullptr ? s : "";
    XtFree(s);
    return out;
}

struct Case {
    const char* html;
    const char* plain;
};

TEST_F(Markup, BlocksStartAndEndLinesWithoutStackingBlankLines) {
    const Case cases[] = {
        {"<div>Read more</div><div>1.0.0</div>", "Read more\n1.0.0\n"},
        {"a<section>b</section>c", "a\nb\nc\n"},
        {"a<article>b</article><aside>c</aside><nav>d</nav><main>e</main>", "a\nb\nc\nd\ne\n"},
        {"<header>h</header><footer>f</footer><hgroup>g</hgroup><address>ad</address>",
         "h\nf\ng\nad\n"},
        {"<details><summary>s</summary>body</details>after", "s\nbody\nafter\n"},
        {"x<center></center>y", "x\ny\n"},
        // nested blocks and paragraphs leave one blank line, never two
        {"<div><div><p>x</p></div></div><div><div><p>y</p></div></div>", "x\n\ny\n\n"},
        // a figure and a fieldset stand apart by one blank line
        {"t<figure>f<figcaption>cap</figcaption></figure>u", "t\n\nf\ncap\n\nu\n"},
        {"t<fieldset><legend>L</legend>in</fieldset>u", "t\n\nL\nin\n\nu\n"},
        // inline marks join their text as the source does
        {"a<span>b</span><small>c</small><abbr>d</abbr><mark>e</mark><time>f</time>"
         "<label>g</label><font color=red>h</font><ins>i</ins><del>j</del><s>k</s>"
         "<u>l</u><sup>m</sup><sub>n</sub><big>o</big><strike>p</strike>",
         "abcdefghijklmnop\n"},
        {"say <q>hi</q> now", "say \"hi\" now\n"},
    };
    for (const Case& c : cases) {
        LayoutHarness t;
        t.Layout(c.html);
        EXPECT_EQ(Rendered(t, false), c.plain) << c.html << "\n" << t.Dump();
    }
}

TEST_F(Markup, HiddenElementsShowNothing) {
    const Case cases[] = {
        {"a<div hidden>secret</div>b", "ab\n"},
        {"a<span HIDDEN=\"\">secret</span>b", "ab\n"},
        {"<p>a</p><nav style=\"color: red; DISPLAY : none !important\">menu<ul><li>x</ul></nav>"
         "<p>b</p>",
         "a\n\nb\n\n"},
        {"<div style='display:none'><div>in</div>still</div>shown", "shown\n"},
        {"<div hidden><div hidden>in</div>still</div>shown", "shown\n"},
        // later declarations win; other values show the element
        {"<span style=\"display:none; display:inline\">v</span>", "v\n"},
        {"<span style=\"display:inline !important; display:none\">v</span>", "v\n"},
        {"<span style=\"content: 'display:none'\">v</span>", "v\n"},
        // "hidden" as a value, not an attribute
        {"<a href=\"hidden.html\" title=hidden>link</a>", "link\n"},
        // a void element hides itself only
        {"<img hidden src=x alt=A>t<br hidden>u", "tu\n"},
        // without an end mark nothing but the mark is left out
        {"<p hidden>kept", "kept\n"},
        // (the list's indent in columns of the fake font)
        {"<ul><li hidden>one<li>two</ul>", " one\n two\n\n"},
    };
    for (const Case& c : cases) {
        LayoutHarness t;
        t.Layout(c.html);
        EXPECT_EQ(Rendered(t, false), c.plain) << c.html << "\n" << t.Dump();
    }
}

TEST_F(Markup, CssDeclarationsAreReadAsCssDoes) {
    auto list = ParseCSSDeclarations(
        " Color : Red ; /* display: none; */ background: url(a;b) ; content: \"x;y\" ;"
        " : orphan; nocolon; display:NONE ! important; display: block");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].property, "color");
    EXPECT_EQ(list[0].value, "Red");
    EXPECT_EQ(list[1].property, "background");
    EXPECT_EQ(list[1].value, "url(a;b)");
    EXPECT_EQ(list[2].value, "\"x;y\"");
    EXPECT_EQ(list[3].property, "display");
    EXPECT_EQ(list[3].value, "NONE");
    EXPECT_TRUE(list[3].important);
    EXPECT_EQ(list[4].value, "block");
    EXPECT_EQ(CSSValue(list, "display"), "NONE"); // the important one wins over a later one
    EXPECT_EQ(CSSValue(list, "margin"), "");
    const struct {
        const char* style;
        bool none;
        char align;
    } rows[] = {
        {"display:none", true, 0},
        {"DISPLAY: None;", true, 0},
        {"display: nonesuch", false, 0},
        {"display:", false, 0},
        {"/* unclosed display:none", false, 0},
        {"text-align: center", false, 'c'},
        {"text-align:RIGHT;display:none", true, 'r'},
        {"text-align: justify", false, 'l'},
        {"'unclosed; display:none", false, 0},
        {"", false, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CSSDisplayNone(r.style), r.none) << r.style;
        EXPECT_EQ(CSSTextAlign(r.style), r.align) << r.style;
    }
}

TEST_F(Markup, AlignedBlocksMoveTheirLines) {
    const int width = 600, margin = 20;
    struct Row {
        const char* html;
        char align;
    } rows[] = {
        {"<p align=center>word</p>", 'c'},
        {"<p ALIGN=\"Right\">word</p>", 'r'},
        {"<center>word</center>", 'c'},
        {"<div align=right>word</div>", 'r'},
        {"<h2 align=center>word</h2>", 'c'},
        {"<h6 align=right>word</h6>", 'r'},
        {"<div style=\"text-align:center\">word</div>", 'c'},
        {"<p align=left>word</p>", 'l'},
        {"<center><p>word</p></center>", 'c'},
        {"<div align=center><p align=right>word</p></div>", 'r'},
        // trailing white space does not count
        {"<p align=right>word </p>", 'r'},
    };
    for (const Row& r : rows) {
        LayoutHarness t;
        t.Layout(r.html, width);
        ElementRecord* e = nullptr;
        for (ElementRecord* p : t.Texts())
            if (std::string(p->text).rfind("word", 0) == 0) e = p;
        ASSERT_NE(e, nullptr) << r.html << t.Dump();
        const int w = t.Width(e->font, "word");
        const int room = width - 2 * margin - w;
        const int expect = r.align == 'c'   ? margin + room / 2
                           : r.align == 'r' ? margin + room
                                            : margin;
        EXPECT_EQ(e->x, expect) << r.html << "\n" << t.Dump();
    }

    // Every wrapped line of a centred paragraph is centred; what follows is not.
    LayoutHarness t;
    t.Layout("<p align=center>alpha beta gamma delta epsilon zeta eta theta iota kappa lambda "
             "mu</p>after<p>next",
             220);
    auto texts = t.Texts();
    ASSERT_GE(texts.size(), 4u) << t.Dump();
    for (ElementRecord* e : texts) {
        std::string s = e->text;
        if (s == "after" || s == "next") {
            EXPECT_EQ(e->x, margin) << s;
            continue;
        }
        int w = t.Width(e->font, s.c_str());
        while (!s.empty() && s.back() == ' ')
            s.pop_back(), w = t.Width(e->font, s.c_str());
        const int left = e->x - margin, right = 220 - margin - (e->x + w);
        EXPECT_LE(std::abs(left - right), 1) << s << "\n" << t.Dump();
    }

    // The formatted text shows the centring.
    t.Layout("x<center>c</center>y", width);
    const std::string pretty = Rendered(t, true);
    const std::size_t c = pretty.find('c');
    ASSERT_NE(c, std::string::npos);
    EXPECT_EQ(pretty.substr(0, 2), "x\n");
    EXPECT_EQ(pretty.substr(c), "c\ny\n");
    EXPECT_EQ(pretty.substr(2, c - 2).find_first_not_of("\t "), std::string::npos) << pretty;
    EXPECT_GE(c - 2, 4u) << "indented towards the middle: " << pretty;

    // A p left open ends at the next block: its alignment does not leak into the list.
    t.Layout("<p align=right>open<ul><li>item</ul>", width);
    EXPECT_EQ(t.Text("item")->x, margin + 3 * t.fonts().font->Metrics().max_advance);
}

TEST_F(Markup, SupAndSubUseTheNextSmallerFontOffTheBaseline) {
    LayoutHarness t;
    t.Layout("x<sup>2</sup> and H<sub>2</sub>O");
    ElementRecord* x = t.Text("x");
    ElementRecord* sup = t.Text("2");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(sup, nullptr) << t.Dump();
    ElementRecord* sub = nullptr;
    for (ElementRecord* e : t.Texts())
        if (e != sup && std::string(e->text) == "2") sub = e;
    ASSERT_NE(sub, nullptr) << t.Dump();
    EXPECT_EQ(sup->font, t.fonts().header5Font); // 12 pixels after the 14-pixel body font
    EXPECT_EQ(sub->font, t.fonts().header5Font);
    auto baseline = [](ElementRecord* e) { return e->y + e->y_offset + e->font->Ascent(); };
    const int ascent = t.fonts().font->Ascent();
    EXPECT_EQ(baseline(x) - baseline(sup), ascent / 3);
    EXPECT_EQ(baseline(sub) - baseline(x), ascent / 4);
    EXPECT_EQ(sup->line_number, x->line_number);
    EXPECT_EQ(sub->line_number, x->line_number);
    // the text after them is back on the baseline in the body font
    ElementRecord* o = t.Text("O");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->font, t.fonts().font);
    EXPECT_EQ(baseline(o), baseline(x));

    // Fixed-width text gets the smaller fixed-width font; nesting goes on stepping.
    t.Layout("<tt>a<sup>b<sup>c</sup></sup>d</tt>");
    EXPECT_EQ(t.Text("b")->font, t.fonts().listingFont);
    EXPECT_EQ(t.Text("c")->font, t.fonts().listingFont); // nothing smaller: it stays
    EXPECT_EQ(t.Text("d")->font, t.fonts().fixedFont);
    EXPECT_LT(baseline(t.Text("c")), baseline(t.Text("b")));
}

TEST_F(Markup, UnderlineAndStrikeOutNestWithLinks) {
    LayoutHarness t;
    t.part().anchorUnderlines = 1;
    t.Layout("<u>a<a href=x>l</a>b</u>c <ins>i</ins> <s>s<del>d</del>t</s>u <strike>k</strike>v");
    auto find = [&](const char* s) {
        ElementRecord* e = t.Text(s);
        if (e == nullptr) ADD_FAILURE() << "no text '" << s << "'\n" << t.Dump();
        return e;
    };
    auto underline = [&](const char* s) {
        ElementRecord* e = find(s);
        return e != nullptr ? static_cast<int>(e->underline_count) : -1;
    };
    auto strike = [&](const char* s) {
        ElementRecord* e = find(s);
        return e != nullptr ? static_cast<int>(e->strikeout) : -1;
    };
    EXPECT_EQ(underline("a"), 1);
    EXPECT_EQ(underline("l"), 1);
    EXPECT_EQ(underline("b"), 1) << "an enclosing u goes on after the link";
    EXPECT_EQ(underline("c "), 0);
    EXPECT_EQ(underline("i"), 1);
    EXPECT_EQ(strike(" s"), 1);
    EXPECT_EQ(strike("d"), 1);
    EXPECT_EQ(strike("t"), 1) << "the enclosing s goes on after del";
    EXPECT_EQ(strike("u "), 0);
    EXPECT_EQ(strike("k"), 1);
    EXPECT_EQ(strike("v"), 0);
    // without anchor underlines a link is underlined only inside u, and u ends
    // inside a link without taking the link's own underlining along
    t.part().anchorUnderlines = 0;
    t.Layout("<a href=x>p<u>q</u>r</a> <u><a href=y>s</a></u>");
    EXPECT_EQ(underline("p"), 0);
    EXPECT_EQ(underline("q"), 1);
    EXPECT_EQ(underline("r"), 0);
    EXPECT_EQ(underline("s"), 1);
    t.part().anchorUnderlines = 2;
    t.Layout("<a href=x>p<u>q</u>r</a>");
    EXPECT_EQ(underline("q"), 2);
    EXPECT_EQ(underline("r"), 2);
    // stray end marks change nothing
    t.Layout("</u></s>a<u>b</u></u>c");
    EXPECT_EQ(underline("a"), 0);
    EXPECT_EQ(underline("b"), 1);
    EXPECT_EQ(underline("c"), 0);
}

TEST_F(Markup, FormattedTextKnowsHeadingsByTheirMark) {
    LayoutHarness t;
    t.Layout("<h4>Head</h4><p><b>bold</b> and <strong>strong</strong></p><h1>Top</h1>");
    EXPECT_EQ(Rendered(t, true), "Head\n----\n\nbold and strong\n\nTop\n***\n\n");
}

TEST_F(Markup, ListItemBeginningWithAParagraphKeepsItsBulletOnItsLine) {
    LayoutHarness t;
    t.Layout("<dl><dt>Valid:</dt><dd><ul><li><p>first</p></li><li><p>second</p></li></ul></dd>"
             "</dl><ol><li><h3>third</h3></li></ol>");
    for (ElementRecord* e : t.Elements()) {
        if (e->type != ELEM_BULLET) continue;
        ASSERT_NE(e->next, nullptr);
        EXPECT_EQ(e->next->type, ELEM_TEXT) << t.Dump();
        EXPECT_EQ(e->next->line_number, e->line_number) << t.Dump();
    }
    const std::string pretty = Rendered(t, true);
    EXPECT_NE(pretty.find("* first\n"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("* second\n"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("1. third\n"), std::string::npos) << pretty;
    // an empty item still ends its line
    t.Layout("<ul><li><li>b</ul>");
    int bullets = 0, lines = 0;
    for (ElementRecord* e : t.Elements()) {
        bullets += e->type == ELEM_BULLET;
        if (e->type == ELEM_BULLET) lines = e->line_number;
    }
    EXPECT_EQ(bullets, 2);
    EXPECT_EQ(lines, 2);
}

// Pieces that stand apart on a line get at least one blank between them even when
// their pixel positions give a column inside the text before.
TEST_F(Markup, PiecesApartOnTheScreenNeverRunTogether) {
    LayoutHarness t;
    t.Layout("x");
    const TextFont* font = t.fonts().font;
    const int char_width = font->Metrics().max_advance;
    const int half = (char_width + 1) / 2;
    ElementRecord a{}, b{}, lf{};
    char ta[] = "ABSOLUTEABSOLUTEABSOLUTE", tb[] = "non-reserved";
    a.type = b.type = ELEM_TEXT;
    lf.type = ELEM_LINEFEED;
    a.text = ta;
    b.text = tb;
    a.text_size = sizeof ta;
    b.text_size = sizeof tb;
    a.font = b.font = lf.font = font;
    a.x = 20;
    a.width = 24 * half / 2; // narrower than its columns
    b.x = a.x + a.width + 3 * half;
    lf.x = b.x + 50;
    a.line_number = b.line_number = lf.line_number = 1;
    a.element_id = 1;
    b.element_id = 2;
    lf.element_id = 2;
    a.next = &b;
    b.prev = &a;
    b.next = &lf;
    lf.prev = &b;
    char* s = ParseTextToString(nullptr, &a, nullptr, 0, 0, char_width);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "ABSOLUTEABSOLUTEABSOLUTE non-reserved\n");
    XtFree(s);
    // a piece that continues the text directly still joins it
    b.x = a.x + a.width;
    s = ParseTextToString(nullptr, &a, nullptr, 0, 0, char_width);
    EXPECT_STREQ(s, "ABSOLUTEABSOLUTEABSOLUTEnon-reserved\n");
    XtFree(s);
}

} // namespace
