// Document order of display-list positions and the plain and formatted text renderings.
#include <X11/IntrinsicP.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "html/HTMLtext.h"
#include "html/HTMLwidget.h"

bool SwapElements(const ElementRecord* a, const ElementRecord* b, int a_pos, int b_pos) {
    if (!a && !b) return false;
    if (!a) return true;
    if (!b) return false;
    if (a == b) return b_pos < a_pos;
    if (b->element_id > a->element_id) return false;
    if (b->element_id < a->element_id) return true;
    for (const ElementRecord* e = a->next; e && e->element_id == a->element_id; e = e->next)
        if (e == b) return false;
    return true;
}

bool ElementLessThan(const ElementRecord* a, const ElementRecord* b, int a_pos, int b_pos) {
    if (!a && !b) return false;
    if (!a) return true;
    if (!b) return false;
    if (a == b) return b_pos > a_pos;
    if (b->element_id > a->element_id) return true;
    if (b->element_id < a->element_id) return false;
    for (const ElementRecord* e = a->next; e && e->element_id == a->element_id; e = e->next)
        if (e == b) return true;
    return false;
}

void strcpy_or_grow(ExpString& s, const char* piece) {
    if (!piece) return;
    size_t add = strlen(piece);
    size_t need = s.text.size() + add;
    if (s.size <= need + 1) {
        s.size = (need / s.step + 1) * s.step;
        s.text.reserve(s.size);
    }
    s.text.append(piece, add);
}

void ToCol(ExpString& s, int from, int to) {
    while (from < (to / 8) * 8 - 1) {
        strcpy_or_grow(s, "\t");
        from = (from / 8 + 1) * 8;
    }
    if (to > from) {
        int n = to - from;
        if (n > 8) n = 8;
        strcpy_or_grow(s, std::string(n, ' ').c_str());
    }
}

namespace {

struct Row {
    int x = 0;
    int column = 0;
    ExpString text{150, {}, 0};
    bool used = false;
};

void DropTrailingNewline(ExpString& s) {
    if (!s.text.empty() && s.text.back() == '\n') s.text.pop_back();
}

// Headings are known by the mark they came from, not by their font: the
// default bold font is the same as the level-4 heading font.
char HeadingUnderline(const ElementRecord* e) {
    static const char kLevels[] = "*=+-~.";
    return e->heading >= 1 && e->heading <= 6 ? kLevels[e->heading - 1] : 0;
}

// Whether an element of these kinds gives a piece of text besides text and line ends.
bool ReadsAsText(const ElementRecord* p) {
    return (p->type == ELEM_IMAGE && p->image && p->image->alt) ||
           (p->type == ELEM_WIDGET && p->text);
}

// Where an element stands for the row arithmetic: its top, except that a picture
// read as its ALT text stands where text in its font beside it would, so that a
// tall picture at the start of a line (a list item's icon) does not put its ALT
// text on a row of its own above the line's text and bullet.
int RowY(const ElementRecord* p) {
    // A line end goes with the last piece of its line, so that a tall line
    // does not end on a row above its text.
    if (p->type == ELEM_LINEFEED && p->prev && p->prev->type != ELEM_LINEFEED &&
        p->prev->line_number == p->line_number && p->prev->y == p->y)
        return RowY(p->prev);
    int v = p->y + p->y_offset;
    if (p->type == ELEM_IMAGE && p->font) {
        const int a = p->font->max_bounds.ascent;
        if (p->alignment == 0)
            v += p->line_height - a; // bottom on the baseline
        else if (p->alignment == 1)
            v += p->line_height / 2 - a; // middle on the baseline
    }
    return v;
}

}  // namespace

char* ParseTextToString(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                        int end_pos, int char_width) {
    if (!start) return nullptr;
    if (char_width < 1) char_width = 1;
    if (end && SwapElements(start, end, start_pos, end_pos)) {
        std::swap(start, end);
        std::swap(start_pos, end_pos);
    }
    const bool formatted = hw != nullptr;
    const int half = (char_width + 1) / 2;
    ElementRecord* first_text = start;

    // A whole list line keeps its bullet.
    if (formatted && start_pos == 0 && start->prev && start->prev->type == ELEM_BULLET) {
        for (ElementRecord* e = start; e; e = e->next) {
            if (e->type == ELEM_LINEFEED) {
                start = start->prev;
                break;
            }
            if (e == end) break;
        }
    }
    ElementRecord* stop = end ? end->next : nullptr;

    int minx = start->x;
    for (ElementRecord* e = start; e != stop; e = e->next)
        if (e->x < minx) minx = e->x;

    ExpString result{1024, {}, 0};
    bool appended = false;

    ElementRecord* e = start;
    while (e != stop) {
        int line = e->line_number;
        ElementRecord* block_end = e;
        while (block_end != stop && block_end->line_number == line) block_end = block_end->next;

        int top = RowY(e), bottom = top;
        for (ElementRecord* p = e->next; p != block_end; p = p->next) {
            if (p->type == ELEM_TEXT || p->type == ELEM_LINEFEED ||
                (formatted && p->type == ELEM_BULLET) || ReadsAsText(p)) {
                int v = RowY(p);
                if (v < top)
                    top = v;
                else if (v > bottom)
                    bottom = v;
            }
        }
        int R = top == bottom ? 2 : 2 * ((bottom - top) / 12 + 2);
        std::vector<Row> rows(R);
        for (Row& r : rows) r.x = minx;

        int shift = 0;
        for (ElementRecord* p = e; p != block_end; p = p->next) {
            if (p->prev && p != e && p->prev->y > p->y) shift = 0;
            std::string piece;
            bool have_piece = false;
            if (p->type == ELEM_LINEFEED) {
                piece = "\n";
                have_piece = true;
            } else if (p->type == ELEM_BULLET) {
                if (formatted) {
                    piece = "* ";
                    have_piece = true;
                }
            } else if (p->type == ELEM_IMAGE && p->image && p->image->alt) {
                // A picture reads as its ALT text.
                piece = std::string("[") + p->image->alt + "]";
                have_piece = true;
            } else if (p->type == ELEM_WIDGET && p->text) {
                // A form control reads as its label or value.
                piece = p->text;
                have_piece = true;
            } else if (p->type == ELEM_TEXT && p->text) {
                int len = (int)strlen(p->text);
                int from = p == first_text ? start_pos : 0;
                int to = (end && p == end) ? end_pos + 1 : len;
                if (from < 0) from = 0;
                if (to > len) to = len;
                if (to > from) piece.assign(p->text + from, to - from);
                have_piece = true;
            }
            if (!have_piece) continue;
            std::string underline;
            if (formatted && p->type == ELEM_TEXT && !piece.empty()) {
                char c = HeadingUnderline(p);
                if (c) underline.assign(piece.size(), c);
            }
            int r = (RowY(p) - top) / 12 + shift;
            if (r >= R - 1) {
                fprintf(stderr, "\aProblem in conversion to string: L%d? (>%d)\n\a", r, R - 2);
                fflush(stderr);
                r = R - 2;
            }
            if (r < 0) r = 0;
            if (piece == "\n") {
                Row& row = rows[r];
                if (row.text.text.empty() || row.text.text.back() != '\n')
                    strcpy_or_grow(row.text, "\n");
                row.used = true;
                continue;
            }
            while (p->x - rows[r].x + 1 < 0 && r < R - 2) {
                r++;
                shift++;
            }
            Row& row = rows[r];
            const bool continues = p->x - row.x + 1 <= half;
            int column = continues ? row.column : (p->x - minx) / half;
            // Pieces that stand apart on the screen never run together: columns
            // from pixels can fall short of the text already in the row.
            if (!continues && row.column > 0 && column <= row.column) column = row.column + 1;
            if (!underline.empty() && r + 1 < R && rows[r + 1].column > column)
                column = rows[r + 1].column;
            DropTrailingNewline(row.text);
            ToCol(row.text, row.column, column);
            row.x = p->x + p->width;
            row.column = column + (int)piece.size();
            strcpy_or_grow(row.text, piece.c_str());
            row.used = true;
            if (!underline.empty() && r + 1 < R) {
                Row& next = rows[r + 1];
                DropTrailingNewline(next.text);
                ToCol(next.text, next.column, column);
                next.x = row.x;
                next.column = row.column;
                strcpy_or_grow(next.text, underline.c_str());
                next.used = true;
            }
        }
        for (Row& row : rows) {
            if (!row.used || row.text.text.empty()) continue;
            if (appended && (result.text.empty() || result.text.back() != '\n'))
                strcpy_or_grow(result, "\n");
            strcpy_or_grow(result, row.text.text.c_str());
            appended = true;
        }
        e = block_end;
    }
    if (!appended) return nullptr;
    return XtNewString(result.text.c_str());
}

char* HTMLGetText(Widget w, int mode) {
    if (!w || !XtIsSubclass(w, htmlWidgetClass)) return nullptr;
    HTMLWidget hw = (HTMLWidget)w;
    if (!hw->html.formattedElements) return nullptr;
    int char_width = hw->html.font ? hw->html.font->max_bounds.width : 1;
    if (mode == 0)
        return ParseTextToString(nullptr, hw->html.formattedElements, nullptr, 0, 0, char_width);
    if (mode == 1)
        return ParseTextToString(hw, hw->html.formattedElements, nullptr, 0, 0, char_width);
    return ParseTextToPSString(hw, hw->html.formattedElements, nullptr, 0, 0, char_width,
                               hw->html.marginWidth, mode - 2);
}
