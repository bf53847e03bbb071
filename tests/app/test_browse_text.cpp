// The words the window shows for browsing: a load's progress in the status line and the window
// titles. GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <string>

#include "app/browse.h"
#include "app/status.h"

TEST(ProgressText, BytesTotalPercentAndRate) {
    const struct {
        long count, total;
        double seconds;
        const char* expected;
    } cases[] = {
        {0, -1, 0.0, "0 bytes"},
        {1, -1, 0.0, "1 byte"},
        {1234567, -1, 0.0, "1,234,567 bytes"},
        {512, 2048, 0.0, "512 of 2,048 bytes (25 %)"},
        {2048, 2048, 1.0, "2,048 of 2,048 bytes (100 %), 2.0 kB/s"},
        // More than the announced total (a wrong header) never reads above 100 %.
        {3000, 2048, 0.0, "3,000 of 2,048 bytes (100 %)"},
        {999, 1000, 0.0, "999 of 1,000 bytes (99 %)"},
        {300, -1, 1.0, "300 bytes, 300 bytes/s"},
        {3 * 1024 * 1024, -1, 2.0, "3,145,728 bytes, 1.5 MB/s"},
        // Too early for a rate that means anything.
        {5000, -1, 0.1, "5,000 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressText(c.count, c.total, c.seconds), c.expected) << c.expected;
}

TEST(WindowTitle, PageTitleElseURLInUTF8) {
    EXPECT_EQ(WindowTitleText("Python docs", "http://x/"), "Python docs - Talvira");
    EXPECT_EQ(WindowTitleText("", "http://x/a.html"), "http://x/a.html - Talvira");
    EXPECT_EQ(WindowTitleText("", ""), "Talvira");
    // UTF-8 stays as it is; other bytes are read as Latin-1.
    EXPECT_EQ(WindowTitleText("N\xC3\xA4xt \xE2\x80\x94 page", ""),
              "N\xC3\xA4xt \xE2\x80\x94 page - Talvira");
    EXPECT_EQ(WindowTitleText("N\xE4xt", ""), "N\xC3\xA4xt - Talvira");
    // A cut UTF-8 sequence is no UTF-8.
    EXPECT_EQ(WindowTitleText("a\xC3", ""), "a\xC3\x83 - Talvira");
    EXPECT_EQ(WindowTitleText("\xC0\xAF", ""), "\xC3\x80\xC2\xAF - Talvira");
}
