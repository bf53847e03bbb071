// Form submission end to end: an HTML widget, the application's SubmitForm, an echo server.
#include "tests/app/xt_fixture.h"

#include <X11/Xaw/AsciiText.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/commands.h"
#include "app/main.h"
#include "html/HTMLwidget.h"
#include "html/forms.h"

namespace {

// tests/peers/echo_server.py on a free port of 127.0.0.1, for the life of the object.
class EchoServer {
  public:
    EchoServer() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::string script = std::string(TALVIRA_TEST_DIR) + "/peers/echo_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (FILE* in = fdopen(out[0], "r")) {
            if (std::fscanf(in, "%d", &port_) != 1) port_ = 0;
            std::fclose(in);
        } else {
            close(out[0]);
        }
    }
    ~EchoServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class FormSubmit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!app_.ok()) GTEST_SKIP() << "no X display";
        ASSERT_GT(server_.port(), 0) << "the echo server did not start";
        html_ = XtVaCreateManagedWidget("html", htmlWidgetClass, app_.shell(), XtNwidth, 600,
                                        XtNheight, 400, nullptr);
        XtAddCallback(html_, XtNsubmitFormCallback, SubmitForm, nullptr);
        XtRealizeWidget(app_.shell());
        root.html = html_;
        root.cacheOff = True;
        root.history.reset();
    }
    void TearDown() override {
        if (html_ != nullptr) {
            static char empty[] = "";
            HTMLSetText(html_, empty, empty, empty);
        }
        root.history.reset();
        root.html = nullptr;
    }

    void Show(const std::string& page) {
        page_ = page;
        HTMLSetText(html_, page_.data(), nullptr, nullptr);
        app_.Settle();
    }
    WidgetInfo* Control(const char* name) {
        for (WidgetInfo* w = reinterpret_cast<HTMLWidget>(html_)->html.widgetList; w; w = w->next)
            if (w->name != nullptr && std::strcmp(w->name, name) == 0) return w;
        return nullptr;
    }
    WidgetInfo* Submit() {
        for (WidgetInfo* w = reinterpret_cast<HTMLWidget>(html_)->html.widgetList; w; w = w->next)
            if (w->type == WIDGET_PUSHBUTTON && w->w != nullptr &&
                XtHasCallbacks(w->w, XtNcallback) == XtCallbackHasSome)
                return w;
        return nullptr;
    }
    static void Type(WidgetInfo* field, const char* text) {
        XawTextBlock block{0, static_cast<int>(std::strlen(text)), const_cast<char*>(text),
                           FMT8BIT};
        XawTextReplace(field->w, 0, 0, &block);
    }
    // Presses and releases the first pointer button over the widget, through the event loop.
    void Click(Widget w) {
        XEvent ev{};
        ev.xbutton.display = app_.dpy();
        ev.xbutton.window = XtWindow(w);
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        ev.xbutton.x = ev.xbutton.y = 3;
        ev.xbutton.type = ButtonPress;
        XSendEvent(app_.dpy(), XtWindow(w), False, ButtonPressMask, &ev);
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.state = Button1Mask;
        XSendEvent(app_.dpy(), XtWindow(w), False, ButtonReleaseMask, &ev);
        app_.Settle(300);
    }
    // The text of the page now shown (the echo server's answer).
    std::string Shown() {
        if (!root.history || !root.history->doc || !root.history->doc->data) return {};
        std::string text = *root.history->doc->data;
        for (auto [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&amp;", "&"}})
            for (std::size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + 1))
                text.replace(at, from.size(), to);
        return text;
    }

    XtApp app_;
    EchoServer server_;
    Widget html_ = nullptr;
    std::string page_;
};

TEST_F(FormSubmit, GetFormSendsTheFieldsAsAQuery) {
    Show("<form action=\"" + server_.Url("/find") +
         "\"><input name=q> <input type=checkbox name=opt checked> <input name=empty>"
         " <input type=submit name=go value=Search></form>");
    Type(Control("q"), "two words&more");
    WidgetInfo* go = Control("go");
    ASSERT_NE(go, nullptr);
    Click(go->w);
    EXPECT_NE(Shown().find("REQUEST GET /find?q=two+words%26more&opt=on&empty=&go=Search HTTP/1.0"),
              std::string::npos)
        << Shown();
}

TEST_F(FormSubmit, PostFormSendsTheFieldsAsTheBody) {
    Show("<form method=POST action=\"" + server_.Url("/post") +
         "\"><input type=hidden name=a value=\"x y\"><input name=b value=\"1+1\">"
         "<input type=submit value=Send></form>");
    WidgetInfo* send = Submit();
    ASSERT_NE(send, nullptr);
    Click(send->w);
    EXPECT_NE(Shown().find("REQUEST POST /post HTTP/1.0\nBODY a=x+y&b=1%2B1\n"), std::string::npos)
        << Shown();
}

TEST_F(FormSubmit, SearchPromptSendsTheKeywordsAlone) {
    Show("<isindex action=\"" + server_.Url("/path") + "\">");
    WidgetInfo* field = Control("isindex");
    ASSERT_NE(field, nullptr);
    Type(field, "two words");
    Click(Submit()->w);
    EXPECT_NE(Shown().find("REQUEST GET /path?two+words HTTP/1.0"), std::string::npos) << Shown();
}

TEST_F(FormSubmit, RelativeActionIsResolvedAgainstTheCurrentPage) {
    // First show the server's own page, so that it is the current page.
    Show("<form action=\"" + server_.Url("/dir/start") + "\"><input type=submit value=Go></form>");
    Click(Submit()->w);
    ASSERT_NE(Shown().find("REQUEST GET /dir/start HTTP/1.0"), std::string::npos) << Shown();
    Show("<form action=next><input name=k value=v><input type=submit value=Go></form>");
    Click(Submit()->w);
    EXPECT_NE(Shown().find("REQUEST GET /dir/next?k=v HTTP/1.0"), std::string::npos) << Shown();
}

} // namespace
