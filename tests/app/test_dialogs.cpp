// Tests of the dialog widgets driven with real key and button events through the toolkit.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Text.h>
#include <X11/Xaw/Toggle.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/AuthReq.h"
#include "app/DrawingArea.h"
#include "app/OutputSel.h"
#include "app/ScrollText.h"
#include "app/StrReq.h"
#include "app/window.h"
#include "tests/app/xt_fixture.h"

namespace {

// What the dialogs' callbacks reported.
struct Calls {
    std::vector<std::string> ok;
    std::vector<std::vector<std::string>> pairs;
    std::vector<OutputSelData> outputs;
    std::vector<std::string> output_texts;
    int dismissed = 0;
    int destroyed = 0;
};

void OnOk(Widget, XtPointer client, XtPointer call) {
    static_cast<Calls*>(client)->ok.emplace_back(call ? static_cast<const char*>(call) : "<none>");
}
void OnPair(Widget, XtPointer client, XtPointer call) {
    auto pair = static_cast<String*>(call);
    static_cast<Calls*>(client)->pairs.push_back({pair[0], pair[1]});
}
void OnOutput(Widget, XtPointer client, XtPointer call) {
    auto data = static_cast<OutputSelData*>(call);
    static_cast<Calls*>(client)->outputs.push_back(*data);
    static_cast<Calls*>(client)->output_texts.emplace_back(data->text ? data->text : "<none>");
}
void OnDismiss(Widget, XtPointer client, XtPointer call) {
    EXPECT_EQ(call, nullptr);
    static_cast<Calls*>(client)->dismissed++;
}
void OnDestroy(Widget, XtPointer client, XtPointer) {
    static_cast<Calls*>(client)->destroyed++;
}

// Real key events through the server: the dialog gets the X input focus and
// xdotool sends the keys; the toolkit's keyboard focus then picks the field.
void XdoKeys(XtApp& x, Widget dialog, const std::string& command) {
    XSetInputFocus(x.dpy(), XtWindow(dialog), RevertToParent, CurrentTime);
    x.Settle(20);
    std::string line = "xdotool " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    x.Settle(40);
}

void SendReturn(XtApp& x, Widget dialog) {
    XdoKeys(x, dialog, "key --delay 0 Return");
}

// Types lower-case letters and digits; keyboard focus decides the field.
void TypeText(XtApp& x, Widget dialog, const char* text) {
    XdoKeys(x, dialog, std::string("type --delay 0 ") + text);
}

void Click(XtApp& x, Widget w) {
    XButtonEvent ev{};
    ev.type = ButtonPress;
    ev.display = x.dpy();
    ev.window = XtWindow(w);
    ev.root = DefaultRootWindow(x.dpy());
    ev.time = CurrentTime;
    ev.x = w->core.width / 2;
    ev.y = w->core.height / 2;
    ev.button = Button1;
    ev.same_screen = True;
    // Commands and Toggles only act on a release inside them after an Enter.
    XCrossingEvent enter{};
    enter.type = EnterNotify;
    enter.display = x.dpy();
    enter.window = XtWindow(w);
    enter.mode = NotifyNormal;
    enter.detail = NotifyAncestor;
    enter.same_screen = True;
    XtDispatchEvent(reinterpret_cast<XEvent*>(&enter));
    XtDispatchEvent(reinterpret_cast<XEvent*>(&ev));
    ev.type = ButtonRelease;
    ev.state = Button1Mask;
    XtDispatchEvent(reinterpret_cast<XEvent*>(&ev));
}

// The pixels of a widget's window, for "is anything drawn" comparisons.
std::vector<unsigned char> Pixels(XtApp& x, Widget w) {
    x.Raise(w);
    XImage* image =
        XGetImage(x.dpy(), XtWindow(w), 0, 0, w->core.width, w->core.height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned char> bytes(image->data,
                                     image->data + image->bytes_per_line * image->height);
    XDestroyImage(image);
    return bytes;
}

// Pixels of a widget's window that differ from its background: the drawn ink.
long Ink(XtApp& x, Widget w) {
    x.Raise(w);
    XImage* image =
        XGetImage(x.dpy(), XtWindow(w), 0, 0, w->core.width, w->core.height, AllPlanes, ZPixmap);
    if (!image) return -1;
    Pixel background = 0;
    XtVaGetValues(w, XtNbackground, &background, nullptr);
    long ink = 0;
    for (int yy = 0; yy < image->height; yy++)
        for (int xx = 0; xx < image->width; xx++)
            if (XGetPixel(image, xx, yy) != background) ink++;
    XDestroyImage(image);
    return ink;
}

Widget Popup(XtApp& x, Widget dialog, Calls& calls) {
    XtAddCallback(dialog, XtNdestroyCallback, OnDestroy, &calls);
    XtRealizeWidget(dialog);
    XtPopup(dialog, XtGrabNone);
    x.Settle();
    return dialog;
}

Widget MakeStrReq(XtApp& x, const char* name, Calls& calls, const char* def, bool hidden = false,
                  bool dismiss_cb = false) {
    Widget d = XtVaCreatePopupShell(name, strReqWidgetClass, x.shell(), XtNdefaultString, def,
                                    XtNhiddenText, static_cast<Boolean>(hidden), nullptr);
    XtAddCallback(d, XtNokCallback, OnOk, &calls);
    if (dismiss_cb) XtAddCallback(d, XtNdismissCallback, OnDismiss, &calls);
    return Popup(x, d, calls);
}

Widget Child(Widget w, const char* path) {
    Widget c = XtNameToWidget(w, path);
    EXPECT_TRUE(c) << path;
    return c;
}

} // namespace

TEST(StrReq, ReturnAndOkReportTheTextAndKeepTheDialog) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls calls;
    Widget d = MakeStrReq(x, "url", calls, "abc");
    Widget text = Child(d, "paned.form.field.text");
    EXPECT_EQ(TextOf(text), "abc");
    // The old text is selected in full with the cursor after it.
    XawTextPosition left = -1, right = -1;
    XawTextGetSelectionPos(text, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 3);
    EXPECT_EQ(XawTextGetInsertionPoint(text), 3);

    // The field has the keyboard focus: keys sent to the dialog land in it, and the first
    // replaces the selected old text.
    InstallFocusHandling(x.shell());
    TypeText(x, d, "xy");
    EXPECT_EQ(TextOf(text), "xy");
    TypeText(x, d, "z");
    EXPECT_EQ(TextOf(text), "xyz");
    SendReturn(x, d);
    Click(x, Child(d, "paned.box.ok"));
    EXPECT_EQ(calls.ok, (std::vector<std::string>{"xyz", "xyz"}));
    // Return never puts a line break into the field.
    EXPECT_EQ(TextOf(text), "xyz");
    x.Settle();
    EXPECT_EQ(calls.destroyed, 0);

    Click(x, Child(d, "paned.box.clear"));
    EXPECT_EQ(TextOf(text), "");
    SendReturn(x, d);
    EXPECT_EQ(calls.ok.back(), "");
}

TEST(StrReq, DismissClosesUnlessACallbackTakesIt) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls with_cb;
    Widget d = MakeStrReq(x, "url", with_cb, "", false, true);
    Click(x, Child(d, "paned.box.dismiss"));
    x.Settle();
    EXPECT_EQ(with_cb.dismissed, 1);
    EXPECT_EQ(with_cb.destroyed, 0);

    Calls without;
    Widget e = MakeStrReq(x, "url", without, "");
    Click(x, Child(e, "paned.box.dismiss"));
    x.Settle();
    EXPECT_EQ(without.dismissed, 0);
    EXPECT_EQ(without.destroyed, 1);
    EXPECT_TRUE(without.ok.empty());
}

// The message and the title come from the resources of the dialog's name.
TEST(StrReq, MessageLabelOnlyWhenGiven) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    const struct {
        const char* name;
        const char* message; // nullptr: no label
    } cases[] = {
        {"url", "Enter URL"},
        {"filename", "Enter filename"},
        {"search", "Enter search"},
        {"unnamed", nullptr},
    };
    for (const auto& c : cases) {
        Calls calls;
        Widget d = MakeStrReq(x, c.name, calls, "");
        Widget label = XtNameToWidget(d, "paned.form.label");
        if (c.message) {
            ASSERT_TRUE(label) << c.name;
            EXPECT_EQ(Label(label), c.message);
            String title = nullptr;
            XtVaGetValues(d, XtNtitle, &title, nullptr);
            EXPECT_STREQ(title, c.message);
        } else {
            EXPECT_EQ(label, nullptr) << c.name;
        }
        EXPECT_EQ(Label(Child(d, "paned.box.ok")), "OK");
        EXPECT_EQ(Label(Child(d, "paned.box.dismiss")), "Dismiss");
        XtDestroyWidget(d);
    }
}

// Hidden text: typing changes the field's contents but adds no ink to it
// (the cursor still moves along).
TEST(StrReq, HiddenTextIsNotDrawn) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    for (bool hidden : {false, true}) {
        Calls calls;
        Widget d = MakeStrReq(x, "filename", calls, "", hidden);
        Widget text = Child(d, "paned.form.field.text");
        Widget field = XtParent(text); // the porthole keeps its size while the text grows
        XdoKeys(x, d, "key --delay 0 space BackSpace"); // the same focus state before and after
        long before = Ink(x, field);
        TypeText(x, d, "secret");
        long after = Ink(x, field);
        EXPECT_EQ(TextOf(text), "secret");
        ASSERT_GT(before, 0); // the cursor
        if (hidden)
            EXPECT_EQ(after, before);
        else
            EXPECT_GT(after, before + 50);
        XtDestroyWidget(d);
    }
}

TEST(AuthReq, ReturnMovesFromUserNameToPasswordThenSubmits) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls calls;
    Widget d = XtVaCreatePopupShell("authreq", authReqWidgetClass, x.shell(), XtNdefaultUsername,
                                    "guest", nullptr);
    XtAddCallback(d, XtNokCallback, OnPair, &calls);
    Popup(x, d, calls);
    Widget user = Child(d, "paned.uform.username.text");
    Widget pass = Child(d, "paned.pform.password.text");
    EXPECT_EQ(Label(Child(d, "paned.uform.ulabel")), "Username");
    EXPECT_EQ(Label(Child(d, "paned.pform.plabel")), "Password");

    TypeText(x, d, "a");
    EXPECT_EQ(TextOf(user), "aguest");
    SendReturn(x, d); // does not submit
    x.Settle();
    EXPECT_TRUE(calls.pairs.empty());
    TypeText(x, d, "pw1");
    EXPECT_EQ(TextOf(pass), "pw1");
    EXPECT_EQ(TextOf(user), "aguest");

    // Clear empties both and gives the focus back to the user name.
    Click(x, Child(d, "paned.box.clear"));
    EXPECT_EQ(TextOf(user), "");
    EXPECT_EQ(TextOf(pass), "");
    TypeText(x, d, "bob");
    SendReturn(x, d);
    TypeText(x, d, "pw2");
    SendReturn(x, d);
    ASSERT_EQ(calls.pairs.size(), 1u);
    EXPECT_EQ(calls.pairs[0], (std::vector<std::string>{"bob", "pw2"}));
    x.Settle();
    EXPECT_EQ(calls.destroyed, 1);
}

TEST(AuthReq, OkButtonSubmitsAndDismissCallbackKeepsIt) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls calls;
    Widget d = XtVaCreatePopupShell("authreq", authReqWidgetClass, x.shell(), nullptr);
    XtAddCallback(d, XtNokCallback, OnPair, &calls);
    XtAddCallback(d, XtNdismissCallback, OnDismiss, &calls);
    Popup(x, d, calls);
    Click(x, Child(d, "paned.box.dismiss"));
    x.Settle();
    EXPECT_EQ(calls.dismissed, 1);
    EXPECT_EQ(calls.destroyed, 0);
    Click(x, Child(d, "paned.box.ok"));
    x.Settle();
    ASSERT_EQ(calls.pairs.size(), 1u);
    EXPECT_EQ(calls.pairs[0], (std::vector<std::string>{"", ""}));
    EXPECT_EQ(calls.destroyed, 1);
}

// The password field shows nothing of what is typed, not even its length.
TEST(AuthReq, PasswordIsNotDrawn) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls calls;
    Widget d = XtVaCreatePopupShell("authreq", authReqWidgetClass, x.shell(), nullptr);
    Popup(x, d, calls);
    Widget user = Child(d, "paned.uform.username.text");
    Widget pass = Child(d, "paned.pform.password.text");
    XdoKeys(x, d, "key --delay 0 space BackSpace");
    long user_before = Ink(x, XtParent(user));
    TypeText(x, d, "name");
    EXPECT_GT(Ink(x, XtParent(user)), user_before + 50);
    SendReturn(x, d);
    std::vector<unsigned char> pass_before = Pixels(x, XtParent(pass));
    TypeText(x, d, "secret");
    EXPECT_EQ(TextOf(pass), "secret");
    EXPECT_EQ(Pixels(x, XtParent(pass)), pass_before);
}

namespace {

Widget MakeOutputSel(XtApp& x, Calls& calls, int type, int device) {
    Widget d =
        XtVaCreatePopupShell("outputsel", outputSelWidgetClass, x.shell(), XtNdefaultPrinter, "lp0",
                             XtNdefaultFilename, "page.txt", XtNdefaultEmail, "me@example.org",
                             XtNoutputType, type, XtNoutputDevice, device, nullptr);
    XtAddCallback(d, XtNokCallback, OnOutput, &calls);
    return Popup(x, d, calls);
}

// The names of the toggles that are set, in order.
std::string SetToggles(Widget d) {
    std::string set;
    for (const char* name : {"plain", "pretty", "ps", "raw", "printer", "file", "email"}) {
        Boolean state = False;
        XtVaGetValues(XtNameToWidget(d, (std::string("paned.*.") + name).c_str()), XtNstate, &state,
                      nullptr);
        if (state) set += std::string(set.empty() ? "" : " ") + name;
    }
    return set;
}

} // namespace

TEST(OutputSel, InitialChoiceAndFieldFollowTheResources) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    const struct {
        int type, device;
        const char* set;
        const char* text;
    } cases[] = {
        {0, 0, "plain printer", "lp0"},
        {2, 1, "ps file", "page.txt"},
        {3, 2, "raw email", "me@example.org"},
        {4, 3, "plain printer", "lp0"}, // out of range: the first choice
        {-1, -1, "plain printer", "lp0"},
    };
    for (const auto& c : cases) {
        Calls calls;
        Widget d = MakeOutputSel(x, calls, c.type, c.device);
        EXPECT_EQ(SetToggles(d), c.set) << c.type << "/" << c.device;
        EXPECT_EQ(TextOf(Child(d, "paned.form.field.text")), c.text);
        XtDestroyWidget(d);
    }
}

TEST(OutputSel, TogglesActAsRadioGroups) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    Calls calls;
    Widget d = MakeOutputSel(x, calls, 2, 1);
    Widget text = Child(d, "paned.form.field.text");
    EXPECT_EQ(Label(Child(d, "paned.tbox.ps")), "Postscript");

    const struct {
        const char* click;
        const char* set;
        const char* text;
    } steps[] = {
        {"paned.tbox.ps", "ps file", "page.txt"}, // the selected one stays selected
        {"paned.obox.email", "ps email", "me@example.org"},
        {"paned.obox.email", "ps email", "me@example.org"},
        {"paned.tbox.plain", "plain email", "me@example.org"},
        {"paned.tbox.raw", "raw email", "me@example.org"},
        {"paned.obox.printer", "raw printer", "lp0"},
    };
    for (const auto& s : steps) {
        Click(x, Child(d, s.click));
        EXPECT_EQ(SetToggles(d), s.set) << s.click;
        EXPECT_EQ(TextOf(text), s.text) << s.click;
    }

    SendReturn(x, d);
    Click(x, Child(d, "paned.obox.file"));
    Click(x, Child(d, "paned.box.clear"));
    TypeText(x, d, "out");
    Click(x, Child(d, "paned.box.ok"));
    ASSERT_EQ(calls.outputs.size(), 2u);
    EXPECT_EQ(calls.output_texts[0], "lp0");
    EXPECT_EQ(calls.outputs[0].format, OUTPUT_RAW);
    EXPECT_EQ(calls.outputs[0].destination, DEVICE_PRINTER);
    EXPECT_EQ(calls.output_texts[1], "out");
    EXPECT_EQ(calls.outputs[1].format, OUTPUT_RAW);
    EXPECT_EQ(calls.outputs[1].destination, DEVICE_FILE);
    x.Settle();
    EXPECT_EQ(calls.destroyed, 0); // its user closes it

    Click(x, Child(d, "paned.box.dismiss"));
    x.Settle();
    EXPECT_EQ(calls.destroyed, 1);
}

namespace {

struct Field {
    Widget porthole;
    Widget text;
};

Field MakeField(XtApp& x, Dimension width) {
    Widget field = XtVaCreateManagedWidget("field", scrollingTextWidgetClass, x.shell(), XtNwidth,
                                           width, nullptr);
    Widget text = ScrollingTextGetText(field);
    XtVaSetValues(text, XtNeditType, XawtextEdit, nullptr);
    XtRealizeWidget(x.shell());
    x.Settle();
    return {field, text};
}

} // namespace

// A pasted line break becomes a blank: the field stays one line.
TEST(ScrollingText, PastedLinesBecomeOne) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Field f = MakeField(x, 200);
    char pasted[] = "one\ntwo\nthree";
    XawTextBlock block{0, static_cast<int>(std::strlen(pasted)), pasted, XawFmt8Bit};
    ASSERT_EQ(XawTextReplace(f.text, 0, 0, &block), XawEditDone);
    x.Settle();
    EXPECT_EQ(TextOf(f.text), "one two three");
}

// Typing past the right edge moves the text left so the cursor stays in view;
// going to the start of the line moves it back.
TEST(ScrollingText, FollowsTheInsertionPoint) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Field f = MakeField(x, 120);
    Position start = f.text->core.x;
    EXPECT_GE(start, 0);
    std::string long_text(60, 'w');
    XtCallActionProc(f.text, "insert-string", nullptr,
                     std::vector<String>{const_cast<String>(long_text.c_str())}.data(), 1);
    x.Settle();
    EXPECT_LT(f.text->core.x, 0) << "the text did not scroll";
    EXPECT_GT(f.text->core.width, f.porthole->core.width);
    // The end of the text, where the cursor is, ends inside the porthole.
    EXPECT_LE(f.text->core.x + f.text->core.width, f.porthole->core.width + 1);

    XtCallActionProc(f.text, "beginning-of-line", nullptr, nullptr, 0);
    x.Settle();
    EXPECT_EQ(f.text->core.x, start);
}

// With scrollOnMovement off, cursor movement leaves the text where it is;
// switching it on again makes movement scroll.
TEST(ScrollingText, ScrollOnMovementCanBeSwitched) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Field f = MakeField(x, 120);
    Position start = f.text->core.x;
    std::string long_text(60, 'w');
    String params[] = {const_cast<String>(long_text.c_str())};
    XtCallActionProc(f.text, "insert-string", nullptr, params, 1);
    x.Settle();
    Position scrolled = f.text->core.x;
    ASSERT_LT(scrolled, 0);

    XtVaSetValues(f.porthole, XtNscrollOnMovement, False, nullptr);
    XtCallActionProc(f.text, "beginning-of-line", nullptr, nullptr, 0);
    x.Settle();
    EXPECT_EQ(f.text->core.x, scrolled);

    XtVaSetValues(f.porthole, XtNscrollOnMovement, True, nullptr);
    XtCallActionProc(f.text, "end-of-line", nullptr, nullptr, 0);
    XtCallActionProc(f.text, "beginning-of-line", nullptr, nullptr, 0);
    x.Settle();
    EXPECT_EQ(f.text->core.x, start);
}

// A text set by the program (the title and URL lines) is not cut at the width
// of the text it replaced.
TEST(ScrollingText, TextSetByTheProgramIsNotCut) {
    XDisplayLock display;
    XtApp x;
    REQUIRE_DISPLAY(x);
    Field f = MakeField(x, 300);
    XtVaSetValues(f.text, XtNstring, "Talvira", nullptr);
    x.Settle();
    XtVaSetValues(f.text, XtNstring, "Talvira Help and a longer title", nullptr);
    x.Raise(f.porthole);
    EXPECT_GE(f.text->core.x + f.text->core.width, f.porthole->core.width);
    XImage* image = XGetImage(x.dpy(), XtWindow(f.porthole), 0, 0, f.porthole->core.width,
                              f.porthole->core.height, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    Pixel background = 0;
    XtVaGetValues(f.text, XtNbackground, &background, nullptr);
    int rightmost = -1;
    for (int yy = 0; yy < image->height; yy++)
        for (int xx = 0; xx < image->width; xx++)
            if (XGetPixel(image, xx, yy) != background) rightmost = std::max(rightmost, xx);
    XDestroyImage(image);
    // Ink reaches well past where "Talvira" ended.
    EXPECT_GT(rightmost, 150);
}

// The container agrees to whatever its children ask for.
TEST(DrawingArea, GrantsEveryRequest) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    Widget area = XtVaCreateManagedWidget("view", drawingAreaWidgetClass, x.shell(), XtNwidth, 100,
                                          XtNheight, 100, nullptr);
    Widget child =
        XtVaCreateManagedWidget("child", widgetClass, area, XtNwidth, 10, XtNheight, 10, nullptr);
    XtRealizeWidget(x.shell());
    Dimension w = 0, h = 0;
    EXPECT_EQ(XtMakeResizeRequest(child, 700, 900, &w, &h), XtGeometryYes);
    EXPECT_EQ(child->core.width, 700);
    EXPECT_EQ(child->core.height, 900);
    XWindowAttributes attributes;
    XSync(x.dpy(), False);
    XGetWindowAttributes(x.dpy(), XtWindow(child), &attributes);
    EXPECT_EQ(attributes.width, 700);
    XtWidgetGeometry intended{}, preferred{};
    intended.request_mode = CWWidth;
    intended.width = 5;
    EXPECT_EQ(XtQueryGeometry(area, &intended, &preferred), XtGeometryYes);
}
