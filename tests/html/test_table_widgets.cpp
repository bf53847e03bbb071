// Tests of tables in a realised HTML widget: form controls in cells and frames on the screen.
#include <algorithm>
#include <vector>

#include "tests/html/widget_harness.h"
// After the test headers: the X headers' None clashes with GoogleTest's.
#include "html/forms.h"

namespace {

TEST(TableControls, ControlsFollowTheirWidenedColumn) {
    // Not realised: nothing is painted, so only the layout has placed the control.
    WidgetHarness w(600, 400, {}, "html", false);
    w.SetText("<form><table><tr><td>a<td><input name=q size=5></tr>"
              "<tr><td>a much wider first cell<td>b</table></form>");
    ElementRecord* control = nullptr;
    for (ElementRecord* e : w.Elements())
        if (e->type == ELEM_WIDGET) control = e;
    ElementRecord* b = w.Text("b");
    ASSERT_TRUE(control && b);
    ASSERT_NE(control->widget, nullptr);
    EXPECT_EQ(control->x, b->x) << "the control's column was pushed right";
    EXPECT_EQ(control->widget->x, control->x + 2);
    EXPECT_EQ(control->widget->y, control->y + control->y_offset + 2);
}

// Whether the View shows the widget's foreground at document position (x, y).
bool Ink(const WidgetHarness& w, int x, int y) {
    XImage* img = XGetImage(w.dpy(), XtWindow(w.view()), x - w.part().horizontalScrollBarPos,
                            y - w.part().verticalScrollBarPos, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    const bool ink = XGetPixel(img, 0, 0) == w.part().foreground;
    XDestroyImage(img);
    return ink;
}

TEST(TableFrames, FramesShowOnScreenAndComeBackWithAnExposure) {
    WidgetHarness w(600, 400);
    w.SetText("<table border=2><tr><td>alpha<td>beta</tr><tr><td>gamma<br>delta<br>epsilon"
              "<td>zeta</table>");
    Pump();
    std::vector<ElementRecord*> frames;
    for (ElementRecord* e : w.Elements())
        if (e->type == ELEM_FRAME) frames.push_back(e);
    ASSERT_EQ(frames.size(), 6u);
    for (ElementRecord* f : frames) {
        const int t = FrameThickness(f);
        const int mid_y = f->y + f->line_height / 2;
        EXPECT_TRUE(Ink(w, f->x, mid_y)) << "left side at " << f->x;
        EXPECT_TRUE(Ink(w, f->x + f->width - t, mid_y)) << "right side";
        if (f->indent_level & FRAME_TOP) {
            EXPECT_TRUE(Ink(w, f->x + f->width / 2, f->y)) << "top side";
        }
        if (f->indent_level & FRAME_BOTTOM) {
            EXPECT_TRUE(Ink(w, f->x + f->width / 2, f->y + f->line_height - 1)) << "bottom side";
        }
        // inside the frame's line, clear of it, the page shows
        EXPECT_FALSE(Ink(w, f->x + t + 1, mid_y)) << "inside the side";
    }
    // A strip of the second row alone is exposed: its row, frames first, repaints it.
    ElementRecord* delta = w.Text("delta");
    ASSERT_NE(delta, nullptr);
    Display* dpy = w.dpy();
    XClearArea(dpy, XtWindow(w.view()), 0, delta->y - w.part().verticalScrollBarPos, 600, 4, True);
    Pump();
    int table_left = frames[0]->x;
    for (ElementRecord* f : frames)
        table_left = std::min(table_left, f->x);
    EXPECT_TRUE(Ink(w, table_left, delta->y + 1)) << "the table's left side came back";
}

} // namespace
