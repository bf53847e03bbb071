// Tests of the main window: the button rows, the optional lines and the fallback look.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Text.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ScrollText.h"
#include "app/driver.h"
#include "app/main.h"
#include "app/widget.h"
#include "tests/app/main_window.h"
#include "tests/app/xt_fixture.h"

namespace {

int presses = 0;
void CountPress(Widget, XtPointer client, XtPointer) {
    EXPECT_EQ(client, &root);
    presses++;
}

// Gives every row a counting callback for the test, so that pressing a
// button runs no real command; restores the table afterwards.
class ButtonTableScope {
  public:
    ButtonTableScope() {
        for (ButtonRow* row = ButtonTable; row->name; row++) {
            saved_.push_back(row->callback);
            row->callback = CountPress;
            row->widget = nullptr;
        }
    }
    ~ButtonTableScope() {
        std::size_t i = 0;
        for (ButtonRow* row = ButtonTable; row->name; row++) {
            row->callback = saved_[i++];
            row->widget = nullptr;
        }
    }

  private:
    std::vector<XtCallbackProc> saved_;
};

void ResetRootWidgets() {
    root.html = root.backButton = root.homeButton = root.cancelButton = nullptr;
    root.urlWidget = root.titleWidget = root.deferpixButton = root.anchorWidget = nullptr;
    root.statusWidget = nullptr;
}

std::vector<std::string> ChildNames(Widget box) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(box, XtNchildren, &children, XtNnumChildren, &count, nullptr);
    std::vector<std::string> names;
    for (Cardinal i = 0; i < count; i++)
        names.push_back(XtName(children[i]));
    return names;
}

ButtonRow* Row(const char* name) {
    for (ButtonRow* row = ButtonTable; row->name; row++)
        if (std::string(row->name) == name) return row;
    return nullptr;
}

} // namespace

TEST(AddButtons, NamesFromTheList) {
    const struct {
        const char* list;
        std::vector<std::string> buttons;
    } cases[] = {
        {"back, home", {"back", "home"}},
        {"Quit", {"quit"}},       // the row's own name, so *quit.label applies
        {"quit ,open", {"open"}}, // trailing blanks stay part of the name
        {"  reload,\thelp", {"reload", "help"}},
        {"nosuch, source", {"source"}},
        {"quit,,open", {"quit"}}, // an empty entry ends the list
        {"", {}},
        {"quit, quit", {"quit", "quit"}},
    };
    XtApp x;
    REQUIRE_DISPLAY(x);
    ButtonTableScope scope;
    for (const auto& c : cases) {
        ResetRootWidgets();
        Widget box = XtCreateWidget("box1", boxWidgetClass, x.shell(), nullptr, 0);
        AddButtons(root, box, c.list);
        EXPECT_EQ(ChildNames(box), c.buttons) << c.list;
        XtDestroyWidget(box);
    }
}

TEST(AddButtons, RootFieldsSensitivityAndCallbacks) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ButtonTableScope scope;
    ResetRootWidgets();
    Widget box = XtCreateWidget("box1", boxWidgetClass, x.shell(), nullptr, 0);
    AddButtons(root, box, "back,home,cancel,deferpix,quit,quit");
    ASSERT_TRUE(root.backButton && root.homeButton && root.cancelButton && root.deferpixButton);
    // No older history entry yet: Back and Home start insensitive.
    EXPECT_FALSE(XtIsSensitive(root.backButton));
    EXPECT_FALSE(XtIsSensitive(root.homeButton));
    EXPECT_TRUE(XtIsSensitive(root.cancelButton));
    EXPECT_STREQ(XtClass(root.deferpixButton)->core_class.class_name, "Toggle");
    EXPECT_STREQ(XtClass(root.cancelButton)->core_class.class_name, "Command");
    // A name given twice: the row refers to the later button.
    std::vector<std::string> names = ChildNames(box);
    ASSERT_EQ(names.size(), 6u);
    WidgetList children = nullptr;
    XtVaGetValues(box, XtNchildren, &children, nullptr);
    EXPECT_EQ(Row("quit")->widget, children[5]);

    presses = 0;
    XtCallCallbacks(root.cancelButton, XtNcallback, nullptr);
    EXPECT_EQ(presses, 1);
    XtDestroyWidget(box);
}

// The default list builds a button for every command there is, in list order.
TEST(AddButtons, EveryBuiltCommandGetsItsButton) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    std::vector<std::string> expected;
    std::string list;
    for (ButtonRow* row = ButtonTable; row->name; row++) {
        list += std::string(row->name) + ",";
        if (row->callback) expected.push_back(row->name);
    }
    Widget box = XtCreateWidget("box1", boxWidgetClass, x.shell(), nullptr, 0);
    AddButtons(root, box, list.c_str());
    EXPECT_EQ(ChildNames(box), expected);
    EXPECT_EQ(Row("quit")->callback, Quit);
    XtDestroyWidget(box);
    for (ButtonRow* row = ButtonTable; row->name; row++)
        row->widget = nullptr;
}

TEST(CreateWidgets, OptionalPartsFollowTheResources) {
    const struct {
        const char* button1;
        const char* button2;
        bool title, url, anchor;
        std::vector<std::string> panes;
    } cases[] = {
        {"quit", nullptr, true, true, false, {"box1", "box5", "box4", "html", "box6"}},
        {"", nullptr, true, true, false, {"box5", "box4", "html", "box6"}},
        {"quit", "quit", false, false, true, {"box1", "box3", "anchordisplay", "html", "box6"}},
        {nullptr, nullptr, false, true, false, {"box4", "html", "box6"}},
    };
    for (const auto& c : cases) {
        XtApp x;
        REQUIRE_DISPLAY(x);
        ResetRootWidgets();
        root.toplevel = x.shell();
        root.button1Box = const_cast<String>(c.button1);
        root.button2Box = const_cast<String>(c.button2);
        root.showTitle = c.title;
        root.showURL = c.url;
        root.anchorDisplay = c.anchor;
        CreateWidgets(root);
        Widget paned = XtNameToWidget(x.shell(), "paned");
        ASSERT_TRUE(paned);
        // The Paned widget keeps its sashes among its children; count panes only.
        std::vector<std::string> panes;
        for (const std::string& name : ChildNames(paned))
            if (name != "grip") panes.push_back(name);
        EXPECT_EQ(panes, c.panes) << (c.button1 ? c.button1 : "(none)");
        EXPECT_EQ(root.titleWidget,
                  c.title ? XtNameToWidget(paned, "box5.titledisplay.text") : nullptr);
        EXPECT_EQ(root.urlWidget, c.url ? XtNameToWidget(paned, "box4.urldisplay.text") : nullptr);
        // The status line is always there, read-only but selectable.
        EXPECT_EQ(root.statusWidget, XtNameToWidget(paned, "box6.statusdisplay"));
        EXPECT_EQ(root.anchorWidget != nullptr, c.anchor);
        EXPECT_EQ(root.html, XtNameToWidget(paned, "html"));
        root.toplevel = nullptr;
        for (ButtonRow* row = ButtonTable; row->name; row++)
            row->widget = nullptr;
    }
    ResetRootWidgets();
}

// The fallback resources give the window its look: labels, the editable URL
// line and the read-only title line.
TEST(CreateWidgets, FallbackResourcesApply) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ResetRootWidgets();
    ShowMainWindow(x, true);

    auto label = [](Widget w) {
        String text = nullptr;
        XtVaGetValues(w, XtNlabel, &text, nullptr);
        return std::string(text ? text : "");
    };
    Widget paned = XtNameToWidget(x.shell(), "paned");
    EXPECT_EQ(label(XtNameToWidget(paned, "box1.quit")), "Quit");
    EXPECT_EQ(label(XtNameToWidget(paned, "box4.urllabel")), "URL   :");
    EXPECT_EQ(label(XtNameToWidget(paned, "box5.titlelabel")), "Title :");
    EXPECT_EQ(label(root.anchorWidget), " ");

    XawTextEditType url_edit = XawtextRead, title_edit = XawtextEdit;
    XtVaGetValues(root.urlWidget, XtNeditType, &url_edit, nullptr);
    XtVaGetValues(root.titleWidget, XtNeditType, &title_edit, nullptr);
    EXPECT_EQ(url_edit, XawtextEdit);
    EXPECT_EQ(title_edit, XawtextRead);
    ForgetMainWindow();
}

// The title line shows a new, longer title in full, as the status display
// sets it while a page loads.
TEST(CreateWidgets, TitleLineShowsLongerTitles) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ResetRootWidgets();
    ShowMainWindow(x);
    XtVaSetValues(root.titleWidget, XtNstring, "Talvira", nullptr);
    x.Settle();
    XtVaSetValues(root.titleWidget, XtNstring, "Looking up host nosuchhost.invalid ...", nullptr);
    x.Raise(root.titleWidget);
    Widget field = XtParent(root.titleWidget);
    XImage* image = XGetImage(x.dpy(), XtWindow(field), 0, 0, field->core.width, field->core.height,
                              AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    Pixel background = 0;
    XtVaGetValues(root.titleWidget, XtNbackground, &background, nullptr);
    int rightmost = -1;
    for (int yy = 2; yy < image->height - 2; yy++)
        for (int xx = 2; xx < image->width - 2; xx++)
            if (XGetPixel(image, xx, yy) != background) rightmost = std::max(rightmost, xx);
    XDestroyImage(image);
    EXPECT_GT(rightmost, 200) << "the title is cut";
    ForgetMainWindow();
}

// The title line during and after showing pages: a page's title replaces the
// "Displaying document..." text, a page without one leaves the line empty, and a
// message page keeps the title it found.
TEST(CreateWidgets, TitleLineAfterPagesWithAndWithoutTitles) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ResetRootWidgets();
    ShowMainWindow(x);
    auto title_line = [] {
        String text = nullptr;
        XtVaGetValues(root.titleWidget, XtNstring, &text, nullptr);
        return std::string(text ? text : "");
    };
    auto show = [](const char* html) {
        std::string page = html;
        DocPtr doc = BuildDocument(page, static_cast<int>(page.size()), "text/html", true);
        doc->url = ParseURL("file:/page.html");
        HandleDoc(std::move(doc), false);
    };
    show("<title>First page</title><p>text");
    EXPECT_EQ(title_line(), "First page");
    show("<p>no title here");
    EXPECT_EQ(title_line(), "");
    show("<title>Second</title><p>text");
    AddMessage("localaccess");
    EXPECT_EQ(title_line(), "Second");
    ForgetMainWindow();
}
