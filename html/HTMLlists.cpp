// Placement of list bullets, list numbers and horizontal rules.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "html/HTMLtable.h"
#include "html/layout.h"

namespace {

// The widest ink extent of the widget's font: the bullet's box.
int InkWidth(HTMLWidget hw) {
    return hw->html.fonts.font->Metrics().max_ink_width;
}

} // namespace

// Hangs the bullet's box to the left of the text: it spans *x - b to *x, and *x itself does not
// move, so the item's text still starts at the indent.
void BulletPlace(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    const TextFont* f = hw->html.fonts.font;
    const int b = InkWidth(hw);
    const int saved = L.LineHeight;
    // The font's own line height applies only while the bullet is added; the line's height is put
    // back below, so the bullet leaves it unchanged.
    L.LineHeight = f->LineHeight();
    AddFElement(hw, ELEM_BULLET, f, *x - b, *y, nullptr);
    L.Current->width = b;
    L.LineHeight = saved;
    L.NeedSpace = 0;
    L.ListMarker = L.Current;
}

// Right-aligns the number so that its dot ends half an ink width before *x, whatever the digit
// count. With *x 100, ink width 12 and a label 20 wide, it starts at 74 and ends at 94.
void ListNumberPlace(HTMLWidget hw, int* x, int* y, int number) {
    LayoutState& L = layout;
    char label[24];
    // The size is one short to leave room for the space and the terminator written after the label
    // is measured; the space therefore counts in the element's width but not in its start.
    int n = std::snprintf(label, sizeof label - 1, "%d.", number);
    const int label_width = TextWidth(L.currentFont, label, n);
    const int start = *x - InkWidth(hw) / 2 - label_width;
    label[n] = ' ';
    label[n + 1] = '\0';
    AddFElement(hw, ELEM_TEXT, L.currentFont, start, *y, label);
    L.Current->width = TextWidth(L.currentFont, label, n + 1) + 1;
    AdjustBaseLine();
    L.CharsInLine += n + 1;
    L.NeedSpace = 0;
    L.ListMarker = L.Current;
}

void HRulePlace(HTMLWidget hw, int* x, int* y, int width) {
    LayoutState& L = layout;
    const int margin = hw->html.marginWidth;
    *x = L.CurrentTable != nullptr ? L.TextIndent : margin;
    AddFElement(hw, ELEM_HRULE, L.currentFont, *x, *y, nullptr);
    if (L.CurrentTable == nullptr) {
        // Width 600 with margin 20 gives a rule of 560 and leaves *x at 580; a width below both
        // margins gives 0, not a negative length.
        const int length = std::max(0, width - 2 * margin);
        L.Current->width = length;
        *x += length;
    } else {
        // The table's column fix-up gives the rule its length.
        *x = std::max(TableRuleEnd(), L.CellMaxX);
    }
    L.NeedSpace = 1;
    L.PF_LF_State = 0;
}
