// Tests of toolkit warnings: each becomes a message page, shown once control is back in the main
// loop. GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>

#include <string>

#include "app/main.h"
#include "core/stringdb.h"
#include "app/widget.h"
#include "tests/app/main_window.h"
#include "tests/app/xt_fixture.h"

namespace {

// The main window on the test display, with the program's warning handler.
class WarningPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok());
        ResetStringDB();
        AddLanguage(nullptr);
        ShowMainWindow(x_);
        XtAppSetWarningHandler(x_.app(), WarningHandler);
        x_.Settle();
    }
    void TearDown() override {
        XtAppSetWarningHandler(x_.app(), nullptr);
        ForgetMainWindow();
    }
    XtApp x_;
};

std::string PageText(const HistoryEntry* entry) {
    return entry && entry->doc && entry->doc->data ? *entry->doc->data : "<none>";
}

} // namespace

TEST_F(WarningPages, EachWarningBecomesAPageAfterTheCurrentStep) {
    XtAppWarning(x_.app(), "cannot convert <font> & co");
    XtAppWarning(x_.app(), "second");
    // Not shown from inside whatever raised it.
    EXPECT_EQ(root.history, nullptr);
    x_.Settle();
    ASSERT_NE(root.history, nullptr);
    EXPECT_EQ(PageText(root.history.get()), "<h1>X Warning</h1><pre>second</pre>");
    EXPECT_EQ(root.history->doc->status, DS_ERROR);
    ASSERT_NE(root.history->next, nullptr);
    EXPECT_EQ(PageText(root.history->next.get()),
              "<h1>X Warning</h1><pre>cannot convert &lt;font&gt; &amp; co</pre>");
    EXPECT_EQ(root.history->next->next, nullptr);
}

// A language file's "xwarning" text is used, but only as a template for one
// "%s": other "%" sequences in it stay as they are.
TEST_F(WarningPages, CatalogueTextIsATemplateNotAFormat) {
    AddToStringDB("xwarning", "<h2>%d%n %s</h2>");
    XtAppWarning(x_.app(), "msg");
    x_.Settle();
    ASSERT_NE(root.history, nullptr);
    EXPECT_EQ(PageText(root.history.get()), "<h2>%d%n msg</h2>");
}
