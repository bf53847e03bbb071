// Document order of display-list positions and the text renderings of a stretch of the page.
#pragma once

#include <string>

#include "html/HTML.h"
#include "html/display_list.h"

// A string that grows in steps of `step` bytes.
struct ExpString {
    std::size_t step = 150;
    std::string text;
    std::size_t size = 0;
};

// True when (a, a_pos) lies after (b, b_pos) in document order.
bool SwapElements(const ElementRecord* a, const ElementRecord* b, int a_pos, int b_pos);
// True when (a, a_pos) lies strictly before (b, b_pos).
bool ElementLessThan(const ElementRecord* a, const ElementRecord* b, int a_pos, int b_pos);
void strcpy_or_grow(ExpString& s, const char* piece);
// Moves from column `from` to column `to` with tabs and spaces.
void ToCol(ExpString& s, int from, int to);

// The text of the range, formatted when hw is given, else plain; XtMalloc'd or null.
// With join_wraps, a line that was wrapped to fit the window continues after a blank instead of
// a line break (copied text); the page's own line breaks and preformatted lines stay.
char* ParseTextToString(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                        int end_pos, int char_width, bool join_wraps = false);
// The PostScript rendering; XtMalloc'd or null.
char* ParseTextToPSString(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                          int end_pos, int char_width, int margin_width, int font_family);
