// The zoom steps and the font names asked at a zoomed size.
#include <gtest/gtest.h>

#include <string>

#include "html/zoom.h"

TEST(Zoom, StepsUpDownAndBack) {
    EXPECT_EQ(NextZoom(100, 1), 110);
    EXPECT_EQ(NextZoom(110, -1), 100);
    EXPECT_EQ(NextZoom(100, -1), 90);
    EXPECT_EQ(NextZoom(137, 0), 100);
    // Between steps: the nearest step that way.
    EXPECT_EQ(NextZoom(125, 1), 133);
    EXPECT_EQ(NextZoom(125, -1), 120);
    // The ends stay; values beyond them are brought in first.
    EXPECT_EQ(NextZoom(300, 1), 300);
    EXPECT_EQ(NextZoom(30, -1), 30);
    EXPECT_EQ(NextZoom(1000, -1), 270);
    EXPECT_EQ(ClampZoom(5), 30);
    EXPECT_EQ(ClampZoom(150), 150);
}

TEST(Zoom, FontNamesAtAScaledSize) {
    const struct {
        const char* name;
        int percent;
        const char* expected;
    } cases[] = {
        // The point size of a pattern; the pixel size when the name has one.
        {"-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1", 150,
         "-*-helvetica-medium-r-normal-*-*-180-*-*-*-*-iso8859-1"},
        {"-adobe-courier-bold-r-normal--17-120-100-100-m-100-iso8859-1", 200,
         "-adobe-courier-bold-r-normal--34-*-100-100-m-*-iso8859-1"},
        {"-*-times-medium-r-normal-*-*-80-*-*-*-*-iso8859-1", 90,
         "-*-times-medium-r-normal-*-*-72-*-*-*-*-iso8859-1"},
        // Sizes never reach 0.
        {"-*-times-medium-r-normal-*-2-*-*-*-*-*-iso8859-1", 30,
         "-*-times-medium-r-normal-*-1-*-*-*-*-*-iso8859-1"},
        // No size, or not a whole description: as it is.
        {"-*-times-medium-r-normal-*-*-*-*-*-*-*-iso8859-1", 150,
         "-*-times-medium-r-normal-*-*-*-*-*-*-*-iso8859-1"},
        {"-*-times-medium-r-normal", 150, "-*-times-medium-r-normal"},
        {"fixed", 200, "fixed"},
        {"9x15", 200, "9x15"},
        // Fontconfig patterns.
        {"DejaVu Sans:size=12", 150, "DejaVu Sans:size=18"},
        {"monospace:pixelsize=14:bold", 50, "monospace:pixelsize=7:bold"},
        {"Sans-10", 120, "Sans-12"},
        {"Sans-10.5:bold", 200, "Sans-21:bold"},
        {"Noto-Sans", 200, "Noto-Sans"},
        // 100 per cent changes nothing.
        {"-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1", 100,
         "-*-helvetica-medium-r-normal-*-*-120-*-*-*-*-iso8859-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleFontName(c.name, c.percent), c.expected) << c.name << " at " << c.percent;
}
