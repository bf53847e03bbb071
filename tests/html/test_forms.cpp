// Form controls in a real HTML widget under X: sizes, pairs, radios, reset, re-layout.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiSinkP.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/Toggle.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "html/HTMLwidget.h"
#include "html/forms.h"

namespace {

using Pair = std::pair<std::string, std::optional<std::string>>;
using PairList = std::vector<Pair>;

// What the last "submitFormCallback" received, copied.
struct Submission {
    // Counts over the whole test, while the other fields hold the latest submission only. Each
    // test has a new fixture, so it starts at 0.
    int calls = 0;
    // Kept only to be compared with the address of an event. It is not a copy, so don't read
    // through it later.
    XEvent* event = nullptr;
    std::optional<std::string> href, method;
    PairList pairs;
};

// Keeps a null pointer apart from an empty string: null becomes nullopt, "" becomes an optional
// holding "". The pair checks depend on that difference.
std::optional<std::string> Opt(const char* s) {
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

// SetUp() registers this with the fixture's sub_ as client data. The strings are copied, so a test
// can look at them after the callback has returned.
void RecordSubmission(Widget, XtPointer client, XtPointer call) {
    auto* out = static_cast<Submission*>(client);
    auto* data = static_cast<FormCallbackData*>(call);
    out->calls++;
    out->event = data->event;
    out->href = Opt(data->href);
    out->method = Opt(data->method);
    // Without this, the pairs of a second submission would be added to those of the first.
    out->pairs.clear();
    for (int i = 0; i < data->attribute_count; ++i)
        out->pairs.emplace_back(data->attribute_names[i] ? data->attribute_names[i] : "<null>",
                                Opt(data->attribute_values[i]));
}

// Reads a whole file from the forms fixtures. A file that can't be opened gives an empty string,
// so a wrong name shows up later as missing controls.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TALVIRA_TEST_DIR) + "/fixtures/forms/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One toolkit connection for the program; each test gets a shell holding an HTML widget.
struct Toolkit {
    XtAppContext app = nullptr;
    Display* dpy = nullptr;
    static Toolkit& Get() {
        // The lambda initialises a function-local static, so the toolkit is set up once, on the
        // first Get(). When no display can be opened dpy is null, and SetUp() turns that into a
        // skip.
        static Toolkit t = [] {
            Toolkit k;
            XtToolkitInitialize();
            k.app = XtCreateApplicationContext();
            int argc = 1;
            static char name[] = "formtest";
            char* argv[] = {name, nullptr};
            k.dpy = XtOpenDisplay(k.app, nullptr, "formtest", "FormTest", nullptr, 0, &argc, argv);
            return k;
        }();
        return t;
    }
};

// Each test loads a page with Load(), which also runs the event loop by hand, then works on the
// real Xt widgets behind the WidgetInfo records. Actions call the widgets' own callbacks or
// actions, and what a submission delivers lands in sub_.
class Forms : public ::testing::Test {
  protected:
    void SetUp() override {
        Toolkit& t = Toolkit::Get();
        // The skip returns from SetUp() with shell_ still null. TearDown() runs all the same, and
        // its null check covers this case.
        if (t.dpy == nullptr) GTEST_SKIP() << "no X display (DISPLAY not set)";
        shell_ = XtVaAppCreateShell("formtest", "FormTest", applicationShellWidgetClass, t.dpy,
                                    XtNwidth, 600, XtNheight, 400, nullptr);
        html_ = XtVaCreateManagedWidget("html", htmlWidgetClass, shell_, XtNwidth, 600, XtNheight,
                                        400, nullptr);
        // sub_ is a member of the fixture, so its address stays good until TearDown() has
        // destroyed the widget.
        XtAddCallback(html_, XtNsubmitFormCallback, RecordSubmission, &sub_);
        XtRealizeWidget(shell_);
        Settle();
    }
    void TearDown() override {
        if (shell_ == nullptr) return;
        // The widget keeps its page objects when destroyed: release them first.
        static char empty[] = "";
        HTMLSetText(html_, empty, empty, empty);
        XtDestroyWidget(shell_);
        // The display is shared by all the tests, so the events left over from the destruction are
        // drained here and don't reach the next test's loop.
        Settle();
    }

    void Load(const std::string& html) {
        // HTMLSetText is given a pointer into text_, not into the argument, which is often a
        // temporary that is gone when Load() returns.
        text_ = html;
        HTMLSetText(html_, text_.data(), nullptr, nullptr);
        Settle();
    }
    // Runs the event loop briefly so that exposures paint (and map) the controls.
    void Settle(unsigned long ms = 50) {
        Toolkit& t = Toolkit::Get();
        bool done = false;
        // Sends the buffered requests and waits for the server to handle them, so the events they
        // cause are already queued when the loop starts.
        XSync(t.dpy, False);
        // The lambda captures nothing, so it converts to the plain function pointer Xt wants, and
        // the flag travels as client data. The flag may live on the stack because the loop ends
        // only once the timer has set it.
        XtAppAddTimeOut(
            t.app, ms, [](XtPointer flag, XtIntervalId*) { *static_cast<bool*>(flag) = true; },
            &done);
        // XtAppProcessEvent blocks while there is nothing to do. The pending timer guarantees that
        // it wakes up and that the loop ends.
        while (!done)
            XtAppProcessEvent(t.app, XtIMAll);
    }

    // Gives the tests the widget's private record, where the lists of controls, forms and elements
    // are kept.
    HTMLWidget hw() const { return reinterpret_cast<HTMLWidget>(html_); }
    std::vector<WidgetInfo*> Controls() const {
        std::vector<WidgetInfo*> v;
        for (WidgetInfo* w = hw()->html.widgetList; w != nullptr; w = w->next)
            v.push_back(w);
        return v;
    }
    // The n-th control (from 0) named name.
    WidgetInfo* Control(const char* name, int n = 0) const {
        // n-- stands last in the condition, so it counts down only on controls whose name matches.
        // The match is by exact case: with radios named r, R, r and r, Control("r", 2) skips R and
        // returns the fourth one.
        for (WidgetInfo* w : Controls())
            if (w->name != nullptr && std::strcmp(w->name, name) == 0 && n-- == 0) return w;
        ADD_FAILURE() << "no control " << name;
        return nullptr;
    }
    WidgetInfo* Button(const char* label) const {
        // The type test has to come before strcmp: an option menu keeps a widget pointer in value,
        // not a string. The search goes by value, so a button without VALUE is found by the
        // default it was given, such as "Reset".
        for (WidgetInfo* w : Controls())
            if (w->type == WIDGET_PUSHBUTTON && w->value != nullptr &&
                std::strcmp(w->value, label) == 0)
                return w;
        ADD_FAILURE() << "no button " << label;
        return nullptr;
    }
    std::vector<FormInfo*> FormList() const {
        std::vector<FormInfo*> v;
        for (FormInfo* f = hw()->html.formList; f != nullptr; f = f->next)
            v.push_back(f);
        return v;
    }

    static void Type(WidgetInfo* info, const char* text) {
        // As typing does: insert at the end of what is there.
        Widget w = info->w;
        // Scanning right from 0 over XawstAll gives the position after the last character.
        // Replacing the empty range from end to end is then a pure insertion, so typing "2" into
        // "v1" gives "v12".
        XawTextPosition end =
            XawTextSourceScan(XawTextGetSource(w), 0, XawstAll, XawsdRight, 1, True);
        XawTextBlock block{0, static_cast<int>(std::strlen(text)), const_cast<char*>(text),
                           FMT8BIT};
        // An ASSERT leaves only the function it stands in, so a refused edit is recorded here and
        // the calling test goes on.
        ASSERT_EQ(XawTextReplace(w, end, end, &block), XawEditDone);
    }
    static std::string TextOf(WidgetInfo* info) {
        String s = nullptr;
        XtVaGetValues(info->w, XtNstring, &s, nullptr);
        // The string belongs to the text source, so it is copied before any later edit can change
        // it.
        return s != nullptr ? s : "";
    }
    static void Clear(WidgetInfo* info) { XtVaSetValues(info->w, XtNstring, "", nullptr); }
    static bool State(WidgetInfo* info) {
        // XtVaGetValues writes as many bytes as the resource has, so the variable must be Xt's
        // Boolean and not a C++ bool.
        Boolean b = False;
        XtVaGetValues(info->w, XtNstate, &b, nullptr);
        return b;
    }
    static std::string Label(Widget w) {
        String s = nullptr;
        XtVaGetValues(w, XtNlabel, &s, nullptr);
        return s != nullptr ? s : "";
    }
    // Reads the size the widget really has. WidgetInfo keeps its own width and height, and tests
    // compare the two.
    static Dimension Width(Widget w) { return w->core.width; }
    static Dimension Height(Widget w) { return w->core.height; }

    // A click on a toggle as its translations do it: toggle() then notify().
    void Click(WidgetInfo* info) {
        // Only the fields set here are filled in, the rest is zero. XtCallActionProc runs the
        // actions directly, so the new state can be checked without calling Settle().
        XEvent ev{};
        ev.xbutton.type = ButtonPress;
        ev.xbutton.display = XtDisplay(info->w);
        ev.xbutton.window = XtWindow(info->w);
        XtCallActionProc(info->w, "toggle", &ev, nullptr, 0);
        ev.xbutton.type = ButtonRelease;
        XtCallActionProc(info->w, "notify", &ev, nullptr, 0);
    }
    // Runs the button's callbacks at once, without an event. The call data is null, which is why a
    // submission started this way carries a null event.
    void Press(WidgetInfo* button) { XtCallCallbacks(button->w, XtNcallback, nullptr); }
    // Chooses the menu entry with this label, as a selection from the pop-up does.
    void Choose(WidgetInfo* menu, const char* label) {
        // The pop-up is a child of the menu button named "menu", and its entries are that shell's
        // children.
        Widget shell = XtNameToWidget(menu->w, "menu");
        ASSERT_NE(shell, nullptr);
        CompositeWidget cw = reinterpret_cast<CompositeWidget>(shell);
        // Labels are compared by exact case, so entries that differ only in case can be chosen
        // separately. Among identical labels the first one wins.
        for (Cardinal i = 0; i < cw->composite.num_children; ++i)
            if (Label(cw->composite.children[i]) == label) {
                XtCallCallbacks(cw->composite.children[i], XtNcallback, nullptr);
                return;
            }
        ADD_FAILURE() << "no entry " << label;
    }
    // The control's widget is a viewport around the list, so the list is looked for among its
    // children, which also include scroll bars.
    static Widget ListWidget(WidgetInfo* info) {
        CompositeWidget cw = reinterpret_cast<CompositeWidget>(info->w);
        for (Cardinal i = 0; i < cw->composite.num_children; ++i)
            if (XtIsSubclass(cw->composite.children[i], listWidgetClass))
                return cw->composite.children[i];
        return nullptr;
    }
    static int Highlighted(WidgetInfo* info) {
        // Xaw allocates the returned structure for the caller, so the index is taken out before
        // XtFree. It is XAW_LIST_NONE when no item is highlighted.
        XawListReturnStruct* r = XawListShowCurrent(ListWidget(info));
        int index = r->list_index;
        XtFree(reinterpret_cast<char*>(r));
        return index;
    }

    // The size setTextSize gives for columns x rows in the text widget's font and margins.
    static std::pair<int, int> TextSize(Widget text, int columns, int rows) {
        XFontStruct* font = nullptr;
        Position l = 0, r = 0, t = 0, b = 0;
        XtVaGetValues(text, XtNfont, &font, XtNleftMargin, &l, XtNrightMargin, &r, XtNtopMargin, &t,
                      XtNbottomMargin, &b, nullptr);
        // With margins of 2 and 2 and a "0" 7 pixels wide, 20 columns give 4 + 20 * 7 = 144. The
        // height counts rows by the font's maximum ascent and descent, not by the glyphs used.
        return {l + r + columns * XTextWidth(font, "0", 1),
                t + b + rows * (font->max_bounds.ascent + font->max_bounds.descent)};
    }

    Widget shell_ = nullptr;
    Widget html_ = nullptr;
    Submission sub_;
    std::string text_;
};

// ------------------------------------------------------------------ building

TEST_F(Forms, TextControlsTakeTheirKindAndSizeFromSizeRowsAndCols) {
    // SIZE is "columns" or "columns,rows", and the second form turns a plain input into a text
    // area. Zero or unreadable columns fall back to 20 and zero rows to 1. A password field stays
    // one line whatever rows it asks for. In a TEXTAREA, SIZE replaces both ROWS and COLS, so
    // size=30 rows=5 gives one row.
    struct Case {
        const char* html;
        int kind, columns, rows;
    } cases[] = {
        {"<input name=f>", WIDGET_TEXTFIELD, 20, 1},
        {"<input type=text name=f>", WIDGET_TEXTFIELD, 20, 1},
        {"<input type=unknown name=f>", WIDGET_TEXTFIELD, 20, 1},
        {"<input name=f size=40>", WIDGET_TEXTFIELD, 40, 1},
        {"<input name=f size=0>", WIDGET_TEXTFIELD, 20, 1},
        {"<input name=f size=junk>", WIDGET_TEXTFIELD, 20, 1},
        {"<input name=f size=\"40,4\">", WIDGET_TEXTAREA, 40, 4},
        {"<input name=f size=\"40,0\">", WIDGET_TEXTAREA, 40, 1},
        {"<input type=password name=f>", WIDGET_PASSWORD, 20, 1},
        {"<input type=PASSWORD name=f size=\"12,3\">", WIDGET_PASSWORD, 12, 1},
        {"<textarea name=f></textarea>", WIDGET_TEXTAREA, 20, 1},
        {"<textarea name=f rows=3 cols=10></textarea>", WIDGET_TEXTAREA, 10, 3},
        {"<textarea name=f size=30 rows=5 cols=9></textarea>", WIDGET_TEXTAREA, 30, 1},
        {"<textarea name=f size=\"30,6\" rows=5></textarea>", WIDGET_TEXTAREA, 30, 6},
    };
    for (const Case& c : cases) {
        // Each Load() replaces the page, so the name f refers to the control of the current case.
        Load(std::string("<form>") + c.html + "</form>");
        WidgetInfo* f = Control("f");
        ASSERT_NE(f, nullptr) << c.html;
        EXPECT_EQ(f->type, c.kind) << c.html;
        auto [w, h] = TextSize(f->w, c.columns, c.rows);
        EXPECT_EQ(f->width, w) << c.html;
        EXPECT_EQ(f->height, h) << c.html;
        EXPECT_EQ(Width(f->w), w) << c.html;
    }
}

TEST_F(Forms, ChecksRadiosAndButtonsGetTheirValuesLabelsAndStates) {
    Load("<form>"
         "<input type=CHECKBOX name=c1><input type=checkbox name=c2 value=yes checked>"
         "<input type=radio name=r value=a checked><input type=radio name=R value=b checked>"
         "<input type=radio name=r value=c>"
         "<input type=submit value=\"\"><input type=reset><input type=button name=plain>"
         "<input type=button name=blank value=\"\"><input type=submit name=go value=Go>"
         "<input type=hidden name=h>"
         "</form><form><input type=radio name=r value=z checked></form>");
    WidgetInfo* c1 = Control("c1");
    WidgetInfo* c2 = Control("c2");
    EXPECT_EQ(c1->type, WIDGET_CHECKBOX);
    // A checkbox without VALUE gets "on", the value a form sends for it when it is checked.
    EXPECT_STREQ(c1->value, "on");
    EXPECT_FALSE(c1->checked);
    EXPECT_FALSE(State(c1));
    EXPECT_STREQ(c2->value, "yes");
    EXPECT_TRUE(c2->checked);
    EXPECT_TRUE(State(c2));

    // Of two CHECKED radios of one name (names match ignoring case) only the first is on;
    // the same name in another form is a group of its own.
    WidgetInfo* ra = Control("r", 0);
    WidgetInfo* rb = Control("R");
    WidgetInfo* rz = Control("r", 2);
    EXPECT_STREQ(ra->value, "a");
    EXPECT_TRUE(ra->checked && State(ra));
    EXPECT_FALSE(rb->checked || State(rb));
    EXPECT_TRUE(rz->checked && State(rz));

    // The button was written with an empty VALUE. A submit button then takes the default label,
    // unlike the plain button named blank further down, which keeps the empty one. It has no NAME,
    // so name stays null and the Xt widget is called "submit".
    WidgetInfo* submit = Button("Submit Query");
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ(submit->name, nullptr);
    EXPECT_STREQ(XtName(submit->w), "submit");
    EXPECT_EQ(Label(submit->w), "Submit Query");
    WidgetInfo* reset = Button("Reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(Label(reset->w), "Reset");
    // A plain button without VALUE keeps the Command widget's own label (its name);
    // with an empty VALUE it shows the empty label.
    WidgetInfo* plain = Control("plain");
    EXPECT_EQ(plain->value, nullptr);
    EXPECT_EQ(Label(plain->w), "plain");
    EXPECT_EQ(Label(Control("blank")->w), "");
    EXPECT_EQ(Label(Control("go")->w), "Go");

    // A hidden input has a record but no widget, so w must not be used on it. A missing VALUE
    // becomes an empty string here, not null.
    WidgetInfo* h = Control("h");
    EXPECT_EQ(h->type, WIDGET_HIDDEN);
    EXPECT_EQ(h->w, nullptr);
    EXPECT_STREQ(h->value, "");
    EXPECT_EQ(h->width, 0);
}

TEST_F(Forms, ControlsAreNumberedInDocumentOrderAndMappedWhenPainted) {
    // The hidden input stands in the middle to show that it uses up a number as well: the ids are
    // 1, 2 and 3, with 2 belonging to a control that never appears.
    Load("<form><input name=a><input type=hidden name=b><input type=checkbox name=c></form>");
    std::vector<WidgetInfo*> all = Controls();
    ASSERT_EQ(all.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(all[i]->id, i + 1);
    EXPECT_TRUE(all[0]->mapped);
    EXPECT_TRUE(all[2]->mapped);
    EXPECT_FALSE(all[1]->mapped); // hidden: nothing to paint
    // Shown where their element is, inside the view.
    ElementRecord* e = nullptr;
    for (ElementRecord* p = hw()->html.formattedElements; p != nullptr; p = p->next)
        if (p->type == ELEM_WIDGET && p->widget == all[0]) e = p;
    ASSERT_NE(e, nullptr);
    // The element includes 2 pixels of padding on each side of the control, so the control starts
    // 2 to the right of it and 2 below it. y_offset moves the element down within its line.
    EXPECT_EQ(all[0]->x, e->x + 2);
    EXPECT_EQ(all[0]->y, e->y + e->y_offset + 2);
    EXPECT_EQ(all[0]->w->core.x, all[0]->x);
}

TEST_F(Forms, SelectListsChooseMenuOrListForm) {
    // HINT decides when it is given, in any case of letters. Otherwise a SIZE above 1 or MULTIPLE
    // makes a list, and everything else is a menu.
    struct Case {
        const char* attributes;
        int kind;
    } cases[] = {
        {"", WIDGET_OPTIONMENU},
        {" size=1", WIDGET_OPTIONMENU},
        {" size=3", WIDGET_LIST},
        {" multiple", WIDGET_LIST},
        {" hint=list size=1", WIDGET_LIST},
        {" hint=MENU size=10", WIDGET_OPTIONMENU},
        {" hint=menu multiple", WIDGET_OPTIONMENU},
    };
    for (const Case& c : cases) {
        Load(std::string("<form><select name=s") + c.attributes +
             "><option>A<option>B<option>C</select></form>");
        WidgetInfo* s = Control("s");
        ASSERT_NE(s, nullptr) << c.attributes;
        EXPECT_EQ(s->type, c.kind) << c.attributes;
    }
}

TEST_F(Forms, MenuShowsThePreselectedOptionOrTheFirst) {
    Load("<form><select name=m><option>Red<option selected>Blue</select>"
         "<select name=n><option>One<option>Two</select>"
         "<select name=e></select></form>");
    WidgetInfo* m = Control("m");
    EXPECT_EQ(Label(m->w), "Blue");
    // For a menu, value is the chosen entry's widget and not a string, hence the cast.
    EXPECT_EQ(Label(reinterpret_cast<Widget>(m->value)), "Blue");
    EXPECT_EQ(Label(Control("n")->w), "One");
    // A menu without options has an empty label and no chosen entry.
    WidgetInfo* e = Control("e");
    EXPECT_EQ(e->type, WIDGET_OPTIONMENU);
    EXPECT_EQ(Label(e->w), "");
    EXPECT_EQ(e->value, nullptr);

    // A preselected value that matches no option leaves the first option shown.
    char text[] = "input type=select name=x options=\"P,Q\" returns=\",\" value=\"zz\"";
    // A SELECT takes its preselection from its own options, so a value outside them is tried by
    // calling MakeWidget directly with the tag text.
    WidgetInfo* x = MakeWidget(hw(), text, 10, 10, 900, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Label(x->w), "P");
}

TEST_F(Forms, ListHighlightsTheValueMatchedIgnoringCaseAndWarnsOfSeveral) {
    // The value "b" has to find the option "B", which is item 1 counting from 0.
    char one[] = "input type=select name=l options=\"A,B\" returns=\",\" value=\"b\" size=3";
    WidgetInfo* l = MakeWidget(hw(), one, 10, 10, 901, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->type, WIDGET_LIST);
    EXPECT_EQ(Highlighted(l), 1);

    char two[] = "input type=select name=k options=\"A,B\" returns=\",\" value=\"a,b\" size=3";
    // The capture must be closed by GetCapturedStderr() before the next one starts, as gtest
    // allows one at a time.
    testing::internal::CaptureStderr();
    WidgetInfo* k = MakeWidget(hw(), two, 10, 10, 902, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "HTML: only a single selection allowed!\n");
    // Of "a,b" the first value wins: item 0 is highlighted, and value is cut down to "a" so that
    // it agrees with what is shown.
    EXPECT_EQ(Highlighted(k), 0);
    EXPECT_STREQ(k->value, "a");

    // With MULTIPLE the value keeps every preselected label.
    char many[] = "input type=select name=j options=\"A,B\" returns=\",\" value=\"a,b\" multiple";
    // Captured only to keep any message out of the test log, the text is not checked.
    testing::internal::CaptureStderr();
    WidgetInfo* j = MakeWidget(hw(), many, 10, 10, 903, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(j->value, "a,b");
}

TEST_F(Forms, ListViewportIsAsTallAsItsRows) {
    Load("<form><select name=two size=5><option>A<option>B</select>"
         "<select name=none size=4></select></form>");
    WidgetInfo* two = Control("two");
    Widget list = ListWidget(two);
    Dimension internal = 0, spacing = 0, list_width = 0;
    XFontStruct* font = nullptr;
    XtVaGetValues(list, XtNinternalHeight, &internal, XtNrowSpacing, &spacing, XtNfont, &font,
                  XtNwidth, &list_width, nullptr);
    int row = font->max_bounds.ascent + font->max_bounds.descent;
    // SIZE asks for 5 rows but there are two options, so the height is that of two. With an
    // internal height of 2, a spacing of 2 and rows of 13 pixels this is 2 + 2 * (2 + 13) = 32.
    EXPECT_EQ(two->height, internal + 2 * (spacing + row));
    // As wide as the list's own width plus room for a scroll bar (the viewport then
    // stretches the list to its inside), not the viewport's default 200.
    EXPECT_GT(two->width, 20);
    EXPECT_LT(two->width, 200);
    EXPECT_LE(list_width, two->width);
    // Without options: one empty item, the viewport's default size.
    WidgetInfo* none = Control("none");
    EXPECT_EQ(none->type, WIDGET_LIST);
    int count = 0;
    XtVaGetValues(ListWidget(none), XtNnumberStrings, &count, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(none->height, 100);
}

TEST_F(Forms, CommaListsRoundTripWithTheirEscapes) {
    // Commas, apostrophes and backslashes inside an item get a backslash. A double quote is
    // written as a bare apostrophe, which is why a real apostrophe needs the escape: the parser
    // turns a bare one back into a double quote. Empty items survive, also at either end, so "a,"
    // is two items.
    struct Case {
        std::vector<const char*> items;
        const char* text;
    } cases[] = {
        {{"a,b", "it's", "say \"hi\""}, "a\\,b,it\\'s,say 'hi'"},
        {{"back\\slash"}, "back\\\\slash"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{"", "x"}, ",x"},
    };
    for (const Case& c : cases) {
        char* composed =
            ComposeCommaList(const_cast<char**>(c.items.data()), static_cast<int>(c.items.size()));
        EXPECT_STREQ(composed, c.text);
        // Starting from -1 shows that ParseCommaList really sets the count.
        int count = -1;
        char** parsed = ParseCommaList(composed, &count);
        ASSERT_EQ(count, static_cast<int>(c.items.size())) << c.text;
        for (int i = 0; i < count; ++i)
            EXPECT_STREQ(parsed[i], c.items[i]) << c.text;
        // The array has a null entry after the last item, so it can also be walked without the
        // count.
        EXPECT_EQ(parsed[count], nullptr);
        // The two results are released differently: the parsed array goes to FreeCommaList with
        // its count, the composed string to free().
        FreeCommaList(parsed, count);
        std::free(composed);
    }
    int count = -1;
    // Empty and null text both give a null list with a count of 0, not a list holding one empty
    // item.
    EXPECT_EQ(ParseCommaList("", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ParseCommaList(nullptr, &count), nullptr);
    char* empty = ComposeCommaList(nullptr, 0);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    // A null item is written as an empty one; a lone trailing backslash is dropped.
    char* items[] = {nullptr, const_cast<char*>("x")};
    char* text = ComposeCommaList(items, 2);
    EXPECT_STREQ(text, ",x");
    std::free(text);
    // The C literal is two characters, a letter and one backslash with nothing after it to escape.
    char** tail = ParseCommaList("a\\", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(tail[0], "a");
    FreeCommaList(tail, count);

    // Works in place, which is possible because the result is never longer than the input. A bare
    // apostrophe becomes a double quote, and an escaped apostrophe or backslash loses its
    // backslash.
    char area[] = "say 'hi' it\\'s a\\\\b";
    UnMuckTextAreaValue(area);
    EXPECT_STREQ(area, "say \"hi\" it's a\\b");
}

TEST_F(Forms, TextAreaShowsItsContentUnescaped) {
    Load(Fixture("textarea.html"));
    WidgetInfo* t = Control("t");
    EXPECT_EQ(TextOf(t), "He said \"no\", it's\nfine \\ really");
    EXPECT_STREQ(t->value, "He said \"no\", it's\nfine \\ really");
}

// ------------------------------------------------------------------ submission

// A BUTTON element is a push button labelled by its content (white space folded, marks
// left out); pressed, a submit button sends its NAME with its VALUE (empty without one).
TEST_F(Forms, ButtonElementsArePushButtonsLabelledByTheirContent) {
    // The first label spans a B element and a line break to test the folding. The last holds a
    // double quote, an apostrophe and a backslash, the characters that need care when a value
    // passes through tag text.
    Load("<form action=/b method=post><input name=q value=abc>"
         "<button name=go value=1>Find <b>it</b>\n  now</button>"
         "<button type=RESET name=clear>Clear</button>"
         "<button type=button name=plain value=p>Plain</button>"
         "<button name=empty></button>"
         "<button type=other name=quoted>Say \"hi\" it's a\\b</button></form>");
    WidgetInfo* go = Control("go");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->type, WIDGET_PUSHBUTTON);
    EXPECT_EQ(Label(go->w), "Find it now");
    EXPECT_EQ(Label(Control("clear")->w), "Clear");
    EXPECT_EQ(Label(Control("plain")->w), "Plain");
    // An empty BUTTON is a submit button and falls back to the same default label as an input
    // without VALUE.
    EXPECT_EQ(Label(Control("empty")->w), "Submit Query");
    EXPECT_EQ(Label(Control("quoted")->w), "Say \"hi\" it's a\\b");
    // Text renderings show the labels too.
    char* text = HTMLGetText(html_, 0);
    ASSERT_NE(text, nullptr);
    for (const char* label : {"[Find it now]", "[Clear]", "[Plain]", "[Say \"hi\" it's a\\b]"})
        EXPECT_NE(std::string(text).find(label), std::string::npos) << label << " in " << text;
    // The text returned by HTMLGetText belongs to the caller.
    XtFree(text);

    Press(go);
    ASSERT_EQ(sub_.calls, 1);
    EXPECT_EQ(sub_.href, "/b");
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "abc"}, {"go", "1"}}));
    Press(Control("empty"));
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "abc"}, {"empty", ""}}));
    // An unknown TYPE is a submit button too.
    Press(Control("quoted"));
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "abc"}, {"quoted", ""}}));
    // A plain button sends nothing; a reset button puts the field back.
    Press(Control("plain"));
    // The three calls so far are from go, empty and quoted, so the plain button has added none.
    EXPECT_EQ(sub_.calls, 3);
    Type(Control("q"), "def");
    Press(Control("clear"));
    // The field held "abcdef" before the reset. The count below stays at 3 because resetting is
    // not a submission.
    EXPECT_EQ(TextOf(Control("q")), "abc");
    EXPECT_EQ(sub_.calls, 3);
}

// Input types of newer HTML that this browser has no control of its own for are text
// fields, whose text is sent; label text is page text.
TEST_F(Forms, NewerInputTypesAreTextFields) {
    // The last entry repeats a type in capitals, as type names match in any case.
    const char* const kTypes[] = {"email", "search",         "tel",           "url",   "number",
                                  "date",  "time",           "color",         "range", "month",
                                  "week",  "datetime-local", "DATETIME-LOCAL"};
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        Load(std::string("<form action=/t><label for=f>Label of ") + type +
             "</label> <input type=" + type +
             " name=f value=v1 size=12>"
             "<input type=submit name=go value=Go></form>");
        WidgetInfo* f = Control("f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, WIDGET_TEXTFIELD);
        EXPECT_EQ(f->width, TextSize(f->w, 12, 1).first);
        Type(f, "2");
        Press(Button("Go"));
        // Type() appends to the initial value, so "v1" and "2" are sent as "v12".
        EXPECT_EQ(sub_.pairs, (PairList{{"f", "v12"}, {"go", "Go"}}));
        bool label = false;
        // Looks for the type name alone and not the whole label, since the sentence may be spread
        // over several text elements.
        for (ElementRecord* e = hw()->html.formattedElements; e != nullptr; e = e->next)
            label = label || (e->type == ELEM_TEXT && e->text != nullptr &&
                              std::string(e->text).find(type) != std::string::npos);
        EXPECT_TRUE(label);
    }
}

// Fields of one font draw with the same GCs (the text sink would give each its own, which
// made every field slower to build than the one before). The shared GCs stay usable while
// fields come and go.
TEST_F(Forms, TextFieldsOfOneLookShareTheirGCs) {
    // Reads the three GCs from the private part of the text sink, in the order normal, inverse,
    // xor. Comparing the vectors then compares the GC handles themselves, not their settings.
    auto sink_gcs = [](WidgetInfo* info) {
        Widget sink = nullptr;
        XtVaGetValues(info->w, XtNtextSink, &sink, nullptr);
        auto* ascii = reinterpret_cast<AsciiSinkObject>(sink);
        return std::vector<GC>{ascii->ascii_sink.normgc, ascii->ascii_sink.invgc,
                               ascii->ascii_sink.xorgc};
    };
    std::string page = "<form>";
    for (int i = 0; i < 50; ++i)
        page += "<input name=f" + std::to_string(i) + " value=x" + std::to_string(i) + ">";
    page += "<textarea name=area>a</textarea><input type=password name=p value=secret></form>";
    Load(page);
    std::vector<GC> first = sink_gcs(Control("f0"));
    // Sharing is between fields, not between roles: within one field the normal GC must still
    // differ from the other two.
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[0], first[2]);
    for (const char* name : {"f1", "f25", "f49", "area"})
        EXPECT_EQ(sink_gcs(Control(name)), first) << name;
    // The sink sets the colours of its GC before each paint, so a password field, drawn in
    // its background colour, shares the GCs too and still hides what is typed.
    EXPECT_EQ(sink_gcs(Control("p")), first);
    // Typing into fields and laying the page out again draws with them without X errors.
    Type(Control("f1"), "y");
    Type(Control("f49"), "z");
    // The narrower width forces a new layout of the existing fields. The Load() after it replaces
    // them all, so the shared GCs are used both after a move and by newly built fields.
    XtVaSetValues(html_, XtNwidth, 300, nullptr);
    Settle();
    Load(page);
    EXPECT_EQ(sink_gcs(Control("f3")), sink_gcs(Control("f4")));
    // The "z" typed earlier is gone, which shows that this is a new field and not the old one
    // kept.
    EXPECT_EQ(TextOf(Control("f49")), "x49");
    // X errors arrive late. Waiting for the server here makes an error from a bad GC appear in
    // this test instead of a later one.
    XSync(Toolkit::Get().dpy, False);
}

TEST_F(Forms, SubmitSendsThePairsInDocumentOrderWithThePressedButtonOnly) {
    Load(Fixture("search.html"));
    Type(Control("q"), "abc");
    Press(Button("Search"));
    ASSERT_EQ(sub_.calls, 1);
    // Press() passes no event, so the callback must not be handed one either.
    EXPECT_EQ(sub_.event, nullptr);
    EXPECT_EQ(sub_.href, "/find");
    EXPECT_EQ(sub_.method, "post");
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "abc"}, {"h", "hv"}, {"go", "Search"}}));

    // The other named submit button, an empty field (null value, not left out) and a
    // checked box; the unnamed submit and the reset button never contribute.
    Clear(Control("q"));
    Click(Control("opt"));
    Press(Button("Other"));
    EXPECT_EQ(sub_.pairs,
              (PairList{{"q", std::nullopt}, {"opt", "on"}, {"h", "hv"}, {"go2", "Other"}}));
    Press(Button("Submit Query"));
    EXPECT_EQ(sub_.pairs, (PairList{{"q", std::nullopt}, {"opt", "on"}, {"h", "hv"}}));
    EXPECT_EQ(sub_.calls, 3);
}

TEST_F(Forms, FormsWithoutActionOrMethodPassNulls) {
    // Missing attributes reach the callback as null, with no default filled in, so the receiver
    // has to choose the address and the method.
    Load("<form><input type=submit name=s value=S></form>");
    Press(Button("S"));
    EXPECT_EQ(sub_.href, std::nullopt);
    EXPECT_EQ(sub_.method, std::nullopt);
    EXPECT_EQ(sub_.pairs, (PairList{{"s", "S"}}));
}

TEST_F(Forms, PasswordTextIsSentAsTypedAndDrawnInTheBackground) {
    Load("<form><input type=password name=pw value=x><input type=submit value=S></form>");
    WidgetInfo* pw = Control("pw");
    // The two start out different, so the equality below can't hold just because nothing was read.
    Pixel fg = 0, bg = 1;
    XtVaGetValues(pw->w, XtNforeground, &fg, XtNbackground, &bg, nullptr);
    EXPECT_EQ(fg, bg);
    // The space is there to show that the text goes out unchanged: "x" followed by "y z" is sent
    // as "xy z".
    Type(pw, "y z");
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs, (PairList{{"pw", "xy z"}}));
}

TEST_F(Forms, MenusAndListsSubmitTheValueOfTheShownLabel) {
    Load(Fixture("choices.html"));
    WidgetInfo* colour = Control("colour");
    Choose(colour, "Blue");
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs, (PairList{{"colour", "Blue"}, {"shade", "dark"}}));
    // The pair carries the entry's value and not its label, here "r" for Red. Blue above was sent
    // as its label.
    Choose(colour, "Red");
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs[0], Pair("colour", "r"));
    // Labels equal ignoring case give the value of the first of them that has one.
    Choose(colour, "GREEN");
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs[0], Pair("colour", "g2"));

    // A list with nothing selected gives no pair; a selected item gives its value.
    WidgetInfo* size = Control("size");
    // Two pairs, colour and shade: the size list has no selection yet and is left out instead of
    // being sent empty.
    EXPECT_EQ(sub_.pairs.size(), 2u);
    // XawListHighlight runs no callbacks, so the submission has to read the selection from the
    // list itself when the button is pressed.
    XawListHighlight(ListWidget(size), 1);
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs, (PairList{{"colour", "g2"}, {"size", "M"}, {"shade", "dark"}}));
    XawListHighlight(ListWidget(size), 0);
    Press(Button("S"));
    EXPECT_EQ(sub_.pairs[1], Pair("size", "s"));
}

TEST_F(Forms, ImageMapClickAddsTheClickPositionPairs) {
    Load("<form action=/map><input name=q value=v><input type=submit name=go value=Go></form>");
    // Every layout adds its forms; the buttons and maps refer to those of the first.
    ASSERT_GE(FormList().size(), 1u);
    // The first record is the one the page's controls belong to, see above. A later one may
    // describe the same form from another layout.
    FormInfo* form = FormList()[0];
    XEvent click{};
    click.xbutton.type = ButtonRelease;
    char name[] = "map";
    // The form has a named submit button, but it was not pressed, so "go" is missing from the
    // pairs. The position takes the map's name as a prefix, giving map.x and map.y.
    ImageSubmitForm(form, &click, name, 10, 20);
    ASSERT_EQ(sub_.calls, 1);
    EXPECT_EQ(sub_.event, &click);
    EXPECT_EQ(sub_.href, "/map");
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "v"}, {"map.x", "10"}, {"map.y", "20"}}));
    char empty[] = "";
    // Without a name, whether empty or null, the pairs are plain x and y with no dot. Negative
    // positions are passed on as they are.
    ImageSubmitForm(form, &click, empty, -3, 7);
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "v"}, {"x", "-3"}, {"y", "7"}}));
    ImageSubmitForm(form, &click, nullptr, 0, 0);
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "v"}, {"x", "0"}, {"y", "0"}}));
}

TEST_F(Forms, AClickOnAFormImageMapSubmitsTheFormWithThePosition) {
    Load("<form action=/map><input name=q value=v><input type=image name=map src=nothing.gif>"
         "</form>");
    ElementRecord* image = nullptr;
    for (ElementRecord* e = hw()->html.formattedElements; e != nullptr; e = e->next)
        if (e->type == ELEM_IMAGE) image = e;
    ASSERT_NE(image, nullptr);
    // Makes sure that a point 3 pixels in lies inside the picture in both directions.
    ASSERT_GT(image->width, 4);
    ASSERT_GT(image->line_height, 4);
    // A click 3 pixels into the picture, through the view's own translations.
    Widget view = hw()->html.view;
    // Elements are placed in page coordinates and events in the view's, so the scroll position is
    // subtracted. y_offset is added because the picture may sit below the top of its line.
    int vx = image->x + 3 - hw()->html.horizontalScrollBarPos;
    int vy = image->y + image->y_offset + 3 - hw()->html.verticalScrollBarPos;
    XEvent ev{};
    ev.xbutton.display = XtDisplay(view);
    ev.xbutton.window = XtWindow(view);
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    ev.xbutton.x = vx;
    ev.xbutton.y = vy;
    ev.xbutton.type = ButtonPress;
    // Unlike Press(), this goes through the server and is dispatched by the view's translations in
    // Settle(). A click takes both events, the press before the release.
    XSendEvent(XtDisplay(view), XtWindow(view), False, ButtonPressMask, &ev);
    ev.xbutton.type = ButtonRelease;
    // In a real release the state still shows the button as held, since it describes the moment
    // before the event.
    ev.xbutton.state = Button1Mask;
    XSendEvent(XtDisplay(view), XtWindow(view), False, ButtonReleaseMask, &ev);
    Settle(100);
    ASSERT_EQ(sub_.calls, 1);
    EXPECT_NE(sub_.event, nullptr);
    EXPECT_EQ(sub_.href, "/map");
    // x counts from the picture's left edge, but y counts from the top of the element's line, so
    // the offset is part of it. With a y_offset of 5 the click is sent as map.y=8.
    EXPECT_EQ(
        sub_.pairs,
        (PairList{{"q", "v"}, {"map.x", "3"}, {"map.y", std::to_string(image->y_offset + 3)}}));
}

TEST_F(Forms, AnUnclosedFormOwnsTheRestOfThePage) {
    Load("<form action=/one><input name=a value=1><input type=submit name=s1 value=One></form>"
         "<form action=/two><input name=b value=2><p>text<input name=c value=3>"
         "<input type=submit name=s2 value=Two>");
    std::vector<FormInfo*> forms = FormList();
    ASSERT_GE(forms.size(), 2u);
    ASSERT_EQ(forms.size() % 2, 0u); // two per layout
    // The end is the id of the form's last control: a and s1 are 1 and 2. An unclosed form has -1,
    // which means that it runs to the end of the page.
    EXPECT_EQ(forms[0]->end, 2);
    EXPECT_EQ(forms[1]->end, -1);
    // The second form is submitted first, so any mixing of the two would show in its pairs: b and
    // c belong to it, a and s1 do not.
    Press(Button("Two"));
    EXPECT_EQ(sub_.href, "/two");
    EXPECT_EQ(sub_.pairs, (PairList{{"b", "2"}, {"c", "3"}, {"s2", "Two"}}));
    Press(Button("One"));
    EXPECT_EQ(sub_.pairs, (PairList{{"a", "1"}, {"s1", "One"}}));
}

TEST_F(Forms, SearchPromptSubmitsTheKeywordsAlone) {
    Load("<title>Index</title><isindex action=/search>");
    EXPECT_TRUE(hw()->html.isIndex);
    WidgetInfo* field = Control("isindex");
    // The prompt's field is 25 columns wide, not the 20 of an ordinary input.
    auto [w, h] = TextSize(field->w, 25, 1);
    EXPECT_EQ(field->width, w);
    Type(field, "two words");
    Press(Button("Submit Query"));
    EXPECT_EQ(sub_.href, "/search");
    // The prompt's button has no name, so the field is the only pair.
    EXPECT_EQ(sub_.pairs, (PairList{{"isindex", "two words"}}));
}

// ------------------------------------------------------------------ radios and reset

TEST_F(Forms, RadioButtonsExcludeEachOtherPerFormAndName) {
    Load(Fixture("radios.html"));
    WidgetInfo* a = Control("r", 0);
    WidgetInfo* b = Control("r", 1);
    WidgetInfo* other_form = Control("r", 2);
    WidgetInfo* other_name = Control("s");
    // The later checks say something only if the page starts out this way, with one button on in
    // each of the three groups.
    ASSERT_TRUE(State(a) && State(other_form) && State(other_name));
    ASSERT_FALSE(State(b));

    Click(b);
    EXPECT_TRUE(State(b));
    EXPECT_FALSE(State(a));
    EXPECT_TRUE(State(other_form));
    EXPECT_TRUE(State(other_name));
    // Clicking the button that is on leaves it on.
    Click(b);
    EXPECT_TRUE(State(b));
    EXPECT_FALSE(State(a));
}

TEST_F(Forms, ResetRestoresEveryInitialState) {
    Load(Fixture("reset.html"));
    // Every kind of control with a state is moved away from its initial one, so a kind that the
    // reset forgets fails its own check below.
    Type(Control("t"), " changed");
    Type(Control("pw"), "secret");
    Type(Control("area"), "more");
    Click(Control("box"));
    Click(Control("r", 1));
    Choose(Control("m"), "Two");
    XawListHighlight(ListWidget(Control("l")), 0);
    // Confirms that the menu really changed, otherwise the check after the reset would pass
    // without a reset.
    ASSERT_EQ(Label(Control("m")->w), "Two");

    // Restoring the list goes through its initial value again, and this must not print the single
    // selection warning.
    testing::internal::CaptureStderr();
    Press(Button("Reset"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TextOf(Control("t")), "start");
    EXPECT_EQ(TextOf(Control("pw")), "");
    EXPECT_EQ(TextOf(Control("area")), "line");
    EXPECT_TRUE(State(Control("box")));
    EXPECT_TRUE(State(Control("r", 0)));
    EXPECT_FALSE(State(Control("r", 1)));
    EXPECT_EQ(Label(Control("m")->w), "Three");
    EXPECT_EQ(Highlighted(Control("l")), 1);
    EXPECT_EQ(err, "");
    // The reset button itself is never a pair.
    Press(Button("Send"));
    // Checks the reset through the submission as well: the pairs are the initial values, with the
    // empty password as null, and the list's item 1 gives "Y".
    EXPECT_EQ(sub_.pairs, (PairList{{"t", "start"},
                                    {"pw", std::nullopt},
                                    {"area", "line"},
                                    {"box", "on"},
                                    {"r", "1"},
                                    {"m", "Three"},
                                    {"l", "Y"}}));
}

TEST_F(Forms, OneLineFieldsTakeNoLineBreakFromTheKeyboard) {
    Load("<form><input name=one><textarea name=many></textarea></form>");
    // Sends a key press through the server, so the field's own translations decide what it does.
    // The keysym is turned into a keycode because events carry keycodes, which depend on the
    // server's keyboard.
    auto key = [&](WidgetInfo* info, KeySym sym) {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = XtDisplay(info->w);
        ev.xkey.window = XtWindow(info->w);
        ev.xkey.keycode = XKeysymToKeycode(XtDisplay(info->w), sym);
        ev.xkey.same_screen = True;
        XSendEvent(XtDisplay(info->w), XtWindow(info->w), False, KeyPressMask, &ev);
    };
    // Both controls get the same three keys, so any difference in the result comes from how each
    // of them treats Return.
    for (const char* name : {"one", "many"}) {
        WidgetInfo* info = Control(name);
        key(info, XK_a);
        key(info, XK_Return);
        key(info, XK_b);
    }
    // The keys are only queued up to this point. The loop has to run before the text can be read.
    Settle();
    EXPECT_EQ(TextOf(Control("one")), "ab");
    EXPECT_EQ(TextOf(Control("many")), "a\nb");
}

TEST_F(Forms, ResetOfAFieldEditingItsStringInPlaceStaysInItsBuffer) {
    XrmDatabase db = XtDatabase(XtDisplay(html_));
    // Resources are read when a widget is created, so the entry must be in the database before
    // Load(). It stays there for later tests, and is therefore tied to a control name used only
    // here.
    XrmPutLineResource(&db, "*inplace*useStringInPlace: true");
    Load("<form><input name=inplace maxlength=6 value=abc><input type=reset></form>");
    WidgetInfo* field = Control("inplace");
    Boolean in_place = False;
    XtVaGetValues(field->w, XtNuseStringInPlace, &in_place, nullptr);
    // Without this resource in effect the test would pass without touching the shared buffer.
    ASSERT_TRUE(in_place);
    // Three more characters fill the field up to its MAXLENGTH of 6, so the reset starts from a
    // full buffer.
    XawTextBlock block{0, 3, const_cast<char*>("def"), FMT8BIT};
    XawTextReplace(field->w, 3, 3, &block);
    EXPECT_EQ(TextOf(field), "abcdef");
    Press(Button("Reset"));
    EXPECT_EQ(TextOf(field), "abc");
    // The initial value must be stored apart from the edited buffer, or typing would have changed
    // it and a second reset would restore the wrong text.
    EXPECT_STREQ(field->value, "abc");
}

// ------------------------------------------------------------------ layout

TEST_F(Forms, TypedTextAndStatesSurviveALayoutAfterAResize) {
    Load(Fixture("search.html"));
    WidgetInfo* q = Control("q");
    // The Xt widget is remembered as well as its record, to show after the resize that it was
    // moved and not built anew, which would lose the typed text.
    Widget q_widget = q->w;
    Type(q, "kept");
    Click(Control("opt"));
    int x_before = q->x, y_before = q->y;
    std::size_t count = Controls().size();

    // At 150 pixels the page has to break differently, so the controls are bound to move.
    XtResizeWidget(html_, 150, 400, 0);
    Settle();
    EXPECT_EQ(Controls().size(), count);
    EXPECT_EQ(Control("q")->w, q_widget);
    EXPECT_EQ(TextOf(q), "kept");
    EXPECT_TRUE(State(Control("opt")));
    EXPECT_TRUE(q->x != x_before || q->y != y_before) << "the narrower page moved nothing";
    Press(Button("Search"));
    EXPECT_EQ(sub_.pairs, (PairList{{"q", "kept"}, {"opt", "on"}, {"h", "hv"}, {"go", "Search"}}));
}

TEST_F(Forms, AControlThatDoesNotFitMovesToTheNextLineAsTheSameControl) {
    // The width is set before loading, so the words and the field fail to fit on one line in the
    // very first layout.
    XtResizeWidget(html_, 300, 400, 0);
    Load("<form>Words before the field <input name=wide size=20></form>");
    ASSERT_EQ(Controls().size(), 1u);
    WidgetInfo* wide = Control("wide");
    int margin = hw()->html.marginWidth;
    ElementRecord* words = hw()->html.formattedElements;
    ASSERT_NE(words, nullptr);
    // The left margin plus the 2 pixels of padding: the field is the first thing on its line.
    EXPECT_EQ(wide->x, margin + 2);
    EXPECT_GT(wide->y, words->y);
    // Moving the field to the next line must not leave a second element behind on the first one,
    // so the elements that refer to it are counted.
    int widgets = 0;
    for (ElementRecord* e = hw()->html.formattedElements; e != nullptr; e = e->next)
        if (e->type == ELEM_WIDGET) {
            ++widgets;
            EXPECT_EQ(e->widget, wide);
        }
    EXPECT_EQ(widgets, 1);
    // The line's baseline sits at the field's text baseline: field offset = ascent + the
    // padding split evenly.
    XFontStruct* font = GetWidgetFont(hw(), wide);
    ASSERT_NE(font, nullptr);
    // The element is 4 pixels taller than the control, 2 above and 2 below. With a height of 20,
    // an ascent of 11 and a descent of 3, h is 24 and the offset is 11 + (24 - 14) / 2 = 16.
    int h = wide->height + 4;
    int offset =
        font->max_bounds.ascent + (h - font->max_bounds.ascent - font->max_bounds.descent) / 2;
    ElementRecord* line_end = nullptr;
    for (ElementRecord* e = hw()->html.formattedElements; e != nullptr; e = e->next)
        if (e->type == ELEM_LINEFEED && e->line_number == 2) line_end = e;
    ASSERT_NE(line_end, nullptr);
    EXPECT_GE(line_end->line_height, h);
    EXPECT_GE(line_end->line_height, offset);
}

TEST_F(Forms, ControlsNextToATallerControlMoveDownToItsBaseline) {
    Load("<form><input type=checkbox name=c>"
         "<select name=l size=4><option>A<option>B<option>C<option>D</select></form>");
    WidgetInfo* c = Control("c");
    WidgetInfo* l = Control("l");
    ElementRecord* ce = nullptr;
    for (ElementRecord* e = hw()->html.formattedElements; e != nullptr; e = e->next)
        if (e->type == ELEM_WIDGET && e->widget == c) ce = e;
    ASSERT_NE(ce, nullptr);
    // The checkbox is moved down only because the list is taller, so this must hold for the next
    // check to mean anything.
    ASSERT_GT(l->height, c->height);
    EXPECT_GT(ce->y_offset, 0);
    // The painted control sits where its element is, not at the line's top.
    EXPECT_EQ(c->y, ce->y + ce->y_offset + 2);
    EXPECT_EQ(c->w->core.y, c->y);
}

TEST_F(Forms, ALongListKeepsOneColumnAndScrolls) {
    // A font narrow enough for two columns in the viewport's width.
    XrmDatabase db = XtDatabase(XtDisplay(html_));
    // Addressed by the control's name, which the list widget carries, so it has to be set before
    // the page is loaded.
    XrmPutLineResource(&db,
                       "*longlist.font: -*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1");
    // Allowing a horizontal bar makes the test stricter: the count below shows that none appears
    // even so.
    XrmPutLineResource(&db, "*Viewport*allowHoriz: true");
    Load("<form><select name=longlist size=3><option>Alpha<option>Beta<option>Gamma<option>Delta"
         "</select></form>");
    WidgetInfo* l = Control("longlist");
    Widget list = ListWidget(l);
    ASSERT_NE(list, nullptr);
    Dimension internal = 0, spacing = 0;
    XFontStruct* font = nullptr;
    XtVaGetValues(list, XtNinternalHeight, &internal, XtNrowSpacing, &spacing, XtNfont, &font,
                  nullptr);
    int row = font->max_bounds.ascent + font->max_bounds.descent;
    // SIZE is 3 and there are four options, so three rows show and the fourth is reached by
    // scrolling.
    EXPECT_EQ(l->height, internal + 3 * (spacing + row));
    // In two columns the four items would need only two rows, so a height of four or more proves
    // that there is a single column.
    EXPECT_GE(list->core.height, 4 * row);
    int bars = 0;
    CompositeWidget cw = reinterpret_cast<CompositeWidget>(l->w);
    for (Cardinal i = 0; i < cw->composite.num_children; ++i) {
        Widget child = cw->composite.children[i];
        // A viewport may hold a scroll bar that is not in use, so only managed ones are counted.
        // The one expected is the vertical bar.
        if (std::strcmp(XtClass(child)->core_class.class_name, "Scrollbar") == 0 &&
            XtIsManaged(child)) {
            ++bars;
            EXPECT_STREQ(XtName(child), "vertical");
        }
    }
    EXPECT_EQ(bars, 1);
}

} // namespace
