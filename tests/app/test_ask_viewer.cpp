// Tests of the question asked before an external viewer starts for a document that
// came through a redirect or was pushed to the browser.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/driver.h"
#include "app/main.h"
#include "tests/app/main_window.h"
#include "tests/app/xt_fixture.h"

namespace {

template <typename Pred> bool WaitFor(Pred pred) {
    for (int i = 0; i < 100; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

bool NoTemporaryFiles(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("talvira", 0) == 0) return false;
    return true;
}

TEST(AskViewer, RedirectedDocumentsAskBeforeTheViewerStarts) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ShowMainWindow(x);
    char templ[] = "/tmp/talvira-ask-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string marker = dir + "/viewer-ran";
    setenv("TMPDIR", dir.c_str(), 1);
    root.mailcapList = {{"application/x-test", "cat %s > '" + marker + "'"}};
    static char path[] = "/usr/bin:/bin";
    root.path = path;
    auto open = [&](bool indirect) {
        DocPtr doc = BuildDocument(std::string("session"), 7, "application/x-test", false);
        doc->url = ParseURL("http://127.0.0.1:9/redirected");
        doc->indirect = indirect;
        HandleDoc(std::move(doc), false);
        x.Settle();
    };

    // Cancel: nothing starts and the temporary file goes.
    open(true);
    Widget shell = XtNameToWidget(x.shell(), "askViewer");
    ASSERT_NE(shell, nullptr) << "no question was asked";
    Widget cancel = XtNameToWidget(shell, "dialog.cancel");
    ASSERT_NE(cancel, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the viewer started before the answer";
    XtCallCallbacks(cancel, XtNcallback, nullptr);
    x.Settle();
    EXPECT_EQ(XtNameToWidget(x.shell(), "askViewer"), nullptr);
    EXPECT_TRUE(NoTemporaryFiles(dir));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Start: the viewer gets the document.
    open(true);
    shell = XtNameToWidget(x.shell(), "askViewer");
    ASSERT_NE(shell, nullptr);
    Widget start = XtNameToWidget(shell, "dialog.start");
    ASSERT_NE(start, nullptr);
    XtCallCallbacks(start, XtNcallback, nullptr);
    x.Settle();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
    EXPECT_TRUE(WaitFor([&] { return NoTemporaryFiles(dir); }));
    std::filesystem::remove(marker);

    // A document the user opened starts its viewer without a question.
    open(false);
    EXPECT_EQ(XtNameToWidget(x.shell(), "askViewer"), nullptr);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));

    unsetenv("TMPDIR");
    root.mailcapList.clear();
    ForgetMainWindow();
    std::filesystem::remove_all(dir);
}

} // namespace
