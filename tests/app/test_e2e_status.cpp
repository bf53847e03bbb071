// The title line and the Cancel button of a real main window while a document loads from a
// slow server on 127.0.0.1.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "app/main.h"
#include "app/status.h"
#include "core/stringdb.h"
#include "app/widget.h"
#include "retrieval/net.h"
#include "retrieval/url.h"
#include "tests/app/xt_fixture.h"
#include "tests/support/tcp_server.h"

namespace {

std::string TitleLine() {
    String text = nullptr;
    XtVaGetValues(root.titleWidget, XtNstring, &text, nullptr);
    return text ? text : "";
}

// A main window with a title line and a Cancel button, realised on the test display.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        static const bool catalogue = (AddListToStringDB(BuiltinStringDB()), true);
        (void)catalogue;
        root.html = root.backButton = root.homeButton = root.cancelButton = nullptr;
        root.urlWidget = root.titleWidget = root.deferpixButton = root.anchorWidget = nullptr;
        root.statusWidget = nullptr;
        root.toplevel = x_.shell();
        root.button1Box = const_cast<String>("back, cancel");
        root.button2Box = nullptr;
        root.showTitle = root.showURL = True;
        root.anchorDisplay = False;
        root.statusUpdate = 10;
        root.cacheOff = True;
        CreateWidgets(root);
        XtRealizeWidget(x_.shell());
        x_.Settle();
        InstallStatusHooks();
    }
    void TearDown() override {
        SetStatusHooks(nullptr, nullptr);
        root.html = root.backButton = root.homeButton = root.cancelButton = nullptr;
        root.urlWidget = root.titleWidget = root.deferpixButton = root.anchorWidget = nullptr;
        root.statusWidget = nullptr;
        for (ButtonRow* row = ButtonTable; row->name; row++)
            row->widget = nullptr;
        root.toplevel = nullptr;
        root.abortImages = False;
    }
    // A button release on Cancel as the X server would deliver it.
    void PressCancel() {
        XEvent ev{};
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = x_.dpy();
        ev.xbutton.window = XtWindow(root.cancelButton);
        ev.xbutton.button = Button1;
        XSendEvent(x_.dpy(), ev.xbutton.window, False, ButtonReleaseMask, &ev);
        XSync(x_.dpy(), False);
    }

    XDisplayLock lock_;
    XtApp x_;
};

} // namespace

TEST_F(MainWindow, ConnectionStagesNameTheHost) {
    const struct {
        int stage;
        const char* host;
        const char* shown;
    } cases[] = {
        {0, "www.example.org", "Looking up host www.example.org ..."},
        {1, nullptr, "Connecting to www.example.org ..."}, // the host is remembered
        {2, nullptr, "Connected to www.example.org"},
        {3, "other", "Connected to other, sending request..."},
        {4, "ignored", "Sent request, awaiting response..."},
        {7, nullptr, "Downloading document..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowConnectStatus(c.stage, c.host), 0);
        EXPECT_EQ(TitleLine(), c.shown) << "stage " << c.stage;
    }
    std::string host(300, 'h');
    ShowConnectStatus(1, host.c_str());
    EXPECT_EQ(TitleLine(), "Connecting to " + std::string(200, 'h') + "... ...");
}

TEST_F(MainWindow, TransferReportsAreThrottled) {
    ShowTransferStatus(1, 0, 1);
    EXPECT_EQ(TitleLine(), "1 byte loaded");
    for (int call = 2; call <= 10; call++) { // calls 2 to 10 are not shown
        ShowTransferStatus(call * 100, 0, 0);
        EXPECT_EQ(TitleLine(), "1 byte loaded") << call;
    }
    ShowTransferStatus(1100, 0, 0); // the 11th
    EXPECT_EQ(TitleLine(), "1100 bytes loaded");
    ShowTransferStatus(5, 0, 1); // a reset is always shown
    EXPECT_EQ(TitleLine(), "5 bytes loaded");
    ShowTransferStatus(7, 70, 1);
    EXPECT_EQ(TitleLine(), "7 bytes out of 70 loaded");
    ShowTransferStatus(1, 70, 1);
    EXPECT_EQ(TitleLine(), "1 byte out of 70 loaded");
    ShowTransferStatus(0, -8, 1);
    EXPECT_EQ(TitleLine(), "Sent request, awaiting response...");
    ShowTransferStatus(12, -1, 1);
    EXPECT_EQ(TitleLine(), "Reading response: 12 bytes");
}

TEST_F(MainWindow, CancelIsSeenOnceAndSetsTheImageFlag) {
    EXPECT_EQ(ShowConnectStatus(1, "h"), 0);
    PressCancel();
    EXPECT_EQ(ShowTransferStatus(1, 0, 1), 1);
    EXPECT_TRUE(root.abortImages);
    EXPECT_EQ(ShowTransferStatus(2, 0, 1), 0) << "the release is taken from the queue";
}

namespace {

// Serves one client: a reply header, then a line of body every 50 ms for a minute.
class DrippingServer {
  public:
    int port() const { return server_.port(); }
    int sent() const { return sent_; }

  private:
    void Serve(TestServer& server, int c) {
        char request[4096];
        (void)!read(c, request, sizeof request);
        std::string head =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>slow</title>\n";
        (void)!write(c, head.data(), head.size());
        for (int i = 0; i < 1200 && !server.stopped(); i++) {
            std::string line = "<p>drip " + std::to_string(i) + "\n";
            if (send(c, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
            sent_ = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::atomic<int> sent_{0};
    TestServer server_{[this](TestServer& server, int c) { Serve(server, c); }, 1};
};

std::vector<std::string> seen_titles;

} // namespace

// A load against a slow server shows the connection stage and the byte counts in the title
// line; a Cancel press ends it long before the server is done.
TEST_F(MainWindow, SlowTransferShowsProgressAndCancelEndsIt) {
    DrippingServer server;
    seen_titles.clear();
    SetStatusHooks(
        [](int stage, const char* host) {
            int r = ShowConnectStatus(stage, host);
            seen_titles.push_back(TitleLine());
            return r;
        },
        [](int count, int total, int reset) {
            int r = ShowTransferStatus(count, total, reset);
            seen_titles.push_back(TitleLine());
            return r;
        });
    // Cancel is pressed from a second thread once the body has been dripping for a while;
    // the X connection of the toolkit is left alone, the event goes through its own one.
    std::thread presser([&] {
        while (server.sent() < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        XEvent ev{};
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.window = XtWindow(root.cancelButton);
        ev.xbutton.button = Button1;
        XSendEvent(d, ev.xbutton.window, False, ButtonReleaseMask, &ev);
        XCloseDisplay(d);
    });
    URLPtr url = ParseURL("http://127.0.0.1:" + std::to_string(server.port()) + "/slow.html");
    ASSERT_TRUE(url);
    auto start = std::chrono::steady_clock::now();
    DocPtr doc = LoadDoc(*url, true, false);
    auto took = std::chrono::steady_clock::now() - start;
    presser.join();

    EXPECT_LT(took, std::chrono::seconds(20)) << "the transfer was not cancelled";
    EXPECT_LT(server.sent(), 1200);
    EXPECT_TRUE(root.abortImages);
    ASSERT_TRUE(doc);
    std::string data = doc->data ? *doc->data : "";
    EXPECT_EQ(data.find("drip 1199"), std::string::npos);

    auto shown = [](const std::string& prefix) {
        for (const std::string& t : seen_titles)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(shown("Connecting to 127.0.0.1")) << ::testing::PrintToString(seen_titles);
    EXPECT_TRUE(shown("Sent request, awaiting response..."));
    bool counted = false;
    for (const std::string& t : seen_titles)
        if (t.size() > 13 && t.compare(t.size() - 13, 13, " bytes loaded") == 0) counted = true;
    EXPECT_TRUE(counted) << "no byte count shown";
}

// The save prompt proposes the last part of the document's path; a server must not
// be able to propose a command there ("|..." is saved through a shell command).
TEST(SavePrompt, ProposedNameIsNeverACommand) {
    struct Case {
        const char* url;
        const char* proposed;
    };
    const Case cases[] = {
        {"http://h/dir/report.ps", "report.ps"}, {"http://h/dir/", "dir"},
        {"http://h/|rm -rf x", "rm-rfx"}, // the URL reader drops blanks
        {"http://h/a/||mail", "mail"},           {"http://h/a/b|c", "b|c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Document doc;
        doc.url = ParseURL(c.url);
        ASSERT_TRUE(doc.url);
        EXPECT_EQ(ProposedFilename(doc), c.proposed);
    }
}
