// Document order of display-list positions and the plain and formatted text renderings.
#include <X11/IntrinsicP.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "charref/utf8.h"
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

// The terminal columns of UTF-8 text: one per character, two for the wide ones of
// Chinese, Japanese and Korean, none for combining marks.
int Columns(std::string_view text) {
    int columns = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            ++columns;
            continue;
        }
        char32_t c = NextUTF8(text, pos);
        columns += IsCombining(c) ? 0 : IsWideBreak(c) ? 2 : 1;
    }
    return columns;
}

struct Row {
    int x = 0;
    int column = 0;
    ExpString text{150, {}, 0};
    bool used = false;
    bool started = false; // holds a piece of text (not only a line end)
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

} // namespace

namespace {

// A run: pieces that follow on from each other on one row of a block, from the
// x where the first starts to the x where the last ends, and its characters.
struct Run {
    int start_x;
    int end_x;
    int length;
    bool blank_end; // its text ends with a blank already
};

bool EndsBlank(const std::string& s) {
    return !s.empty() && (s.back() == ' ' || s.back() == '\t');
}

// Character columns for the x where runs start, shared by a table's rows: each
// start gets at least its own share of the width (x - minx) / half, and lies at
// least one blank right of every run that ends left of it, so cells that stand
// apart on the screen never run together and a column keeps one start.
class ColumnMap {
  public:
    ColumnMap(std::vector<Run> runs, int minx, int half) {
        for (const Run& r : runs)
            starts_.push_back(r.start_x);
        std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        for (Run& r : runs)
            r.end_x = std::max(r.end_x, r.start_x + 1);
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.end_x < b.end_x; });
        cols_.assign(starts_.size(), 0);
        long long best = 0;
        std::size_t j = 0;
        for (std::size_t k = 0; k < starts_.size(); ++k) {
            while (j < runs.size() && runs[j].end_x <= starts_[k]) {
                const long long c =
                    cols_[Index(runs[j].start_x)] + runs[j].length + (runs[j].blank_end ? 0 : 1);
                best = std::max(best, c);
                ++j;
            }
            long long col = std::max<long long>((starts_[k] - minx) / half, best);
            if (k > 0) col = std::max<long long>(col, cols_[k - 1]);
            cols_[k] = static_cast<int>(std::min<long long>(col, 1 << 24));
        }
    }
    int At(int x) const { return cols_[Index(x)]; }

  private:
    std::size_t Index(int x) const {
        auto it = std::lower_bound(starts_.begin(), starts_.end(), x);
        if (it == starts_.end()) --it;
        return static_cast<std::size_t>(it - starts_.begin());
    }
    std::vector<int> starts_;
    std::vector<int> cols_;
};

// The widest gap (in pixels, plus one) after which a piece still follows on.
constexpr int kFollowGap = 2;

// What converting one block needs to know of the range.
struct Conversion {
    HTMLWidget hw;
    bool formatted;
    int half;
    int minx;
    ElementRecord* first_text;
    ElementRecord* end;
    int start_pos;
    int end_pos;
    bool join_wraps; // a line the window wrapped goes on after a blank
    bool* joined;    // set when the block before ended in such a wrap
};

// What a measuring pass over a block finds.
struct Measure {
    std::vector<Run> runs;
    bool tabular = false; // runs side by side on a row, or text on several rows
};

// Converts one block (elements from e up to block_end): with `measure` it only
// records the runs; otherwise it appends the block's rows to `result`, placing
// each run's start by `map` when given.
void ConvertBlock(const Conversion& cv, ElementRecord* e, ElementRecord* block_end,
                  const ColumnMap* map, Measure* measure, ExpString& result, bool& appended) {
    const bool formatted = cv.formatted;
    const int half = cv.half;
    // Rows are found from the tops of the laid-out lines: the pieces of one line
    // share its top but not their offsets below it (a fixed-width word sits
    // lower than the words round it, a tall picture's ALT text higher), and an
    // offset must not move a piece, or the line's end, to a row of its own.
    int top = e->y, bottom = top;
    for (ElementRecord* p = e->next; p != block_end; p = p->next) {
        if (p->type == ELEM_TEXT || p->type == ELEM_LINEFEED ||
            (formatted && p->type == ELEM_BULLET) || ReadsAsText(p)) {
            int v = p->y;
            if (v < top)
                top = v;
            else if (v > bottom)
                bottom = v;
        }
    }
    int R = top == bottom ? 2 : 2 * ((bottom - top) / 12 + 2);
    std::vector<Row> rows(R);
    for (Row& r : rows)
        r.x = cv.minx;
    std::vector<int> run_of(measure != nullptr ? R : 0, -1); // a row's current run
    int rows_with_text = 0;

    int shift = 0;
    bool wraps = false;
    const ElementRecord* before = nullptr; // the element before, frames left out
    for (ElementRecord* p = e; p != block_end; p = p->next) {
        if (p->type == ELEM_FRAME) continue;
        if (before != nullptr && before->y > p->y) shift = 0;
        before = p;
        std::string piece;
        bool have_piece = false;
        if (p->type == ELEM_LINEFEED && cv.join_wraps && p->soft_wrap) {
            wraps = true;
            continue;
        }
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
            int from = p == cv.first_text ? cv.start_pos : 0;
            int to = (cv.end && p == cv.end) ? cv.end_pos + 1 : len;
            if (from < 0) from = 0;
            if (to > len) to = len;
            // The last position is a UTF-8 character's first byte: take it whole.
            while (to < len && (static_cast<unsigned char>(p->text[to]) & 0xC0) == 0x80)
                ++to;
            if (to > from) piece.assign(p->text + from, to - from);
            have_piece = true;
        }
        if (!have_piece) continue;
        std::string underline;
        if (formatted && p->type == ELEM_TEXT && !piece.empty()) {
            char c = HeadingUnderline(p);
            if (c) underline.assign(static_cast<std::size_t>(Columns(piece)), c);
        }
        int r = (p->y - top) / 12 + shift;
        if (r >= R - 1) {
            if (measure == nullptr) {
                fprintf(stderr, "\aProblem in conversion to string: L%d? (>%d)\n\a", r, R - 2);
                fflush(stderr);
            }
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
        // A piece follows on from the row's text when it starts where that ends;
        // cells of a table stand at least 3 pixels apart, however narrow a
        // column is in characters.
        const int gap = p->x - row.x + 1;
        const bool follows = gap <= half && gap <= kFollowGap;
        const bool fresh = !row.started;
        int column = follows ? row.column : (p->x - cv.minx) / half;
        if (map != nullptr && (!follows || fresh))
            column = std::max(map->At(p->x),
                              fresh ? 0 : row.column + (EndsBlank(row.text.text) ? 0 : 1));
        if (!underline.empty() && r + 1 < R && rows[r + 1].column > column)
            column = rows[r + 1].column;
        if (measure != nullptr) {
            if (fresh) ++rows_with_text;
            if (!follows && !fresh) measure->tabular = true;
            if (!follows || fresh) {
                run_of[r] = static_cast<int>(measure->runs.size());
                measure->runs.push_back({p->x, p->x + p->width, 0, false});
            }
            Run& run = measure->runs[static_cast<std::size_t>(run_of[r])];
            run.end_x = p->x + p->width;
            run.length += Columns(piece);
            run.blank_end = EndsBlank(piece);
        }
        row.started = true;
        DropTrailingNewline(row.text);
        ToCol(row.text, row.column, column);
        row.x = p->x + p->width;
        row.column = column + Columns(piece);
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
    if (measure != nullptr) {
        if (rows_with_text > 1) measure->tabular = true;
        return;
    }
    for (Row& row : rows) {
        if (!row.used || row.text.text.empty()) continue;
        const char* text = row.text.text.c_str();
        if (cv.joined && *cv.joined) {
            // The wrapped line goes on after one blank, without its indentation.
            while (*text == ' ' || *text == '\t')
                text++;
            if (!*text) continue;
            if (appended && !result.text.empty() && result.text.back() != ' ' &&
                result.text.back() != '\n')
                strcpy_or_grow(result, " ");
            *cv.joined = false;
        } else if (appended && (result.text.empty() || result.text.back() != '\n')) {
            strcpy_or_grow(result, "\n");
        }
        strcpy_or_grow(result, text);
        appended = true;
    }
    if (wraps && cv.joined) *cv.joined = true;
}

// A block that is one line of text whose pieces follow on from each other
// (most of a page) cannot hold runs side by side: no need to measure it.
bool PlainLine(const Conversion& cv, ElementRecord* e, ElementRecord* block_end) {
    const int y = e->y;
    bool have_pen = false;
    int pen = 0;
    for (ElementRecord* p = e; p != block_end; p = p->next) {
        if (p->type == ELEM_FRAME || p->y != y) return false;
        if (p->type == ELEM_LINEFEED || (p->type == ELEM_BULLET && !cv.formatted)) continue;
        if (have_pen) {
            const int gap = p->x - pen + 1;
            if (gap < 0 || gap > kFollowGap || gap > cv.half) return false;
        }
        pen = p->x + p->width;
        have_pen = true;
    }
    return true;
}

// The end of the block that starts at e: the elements sharing its line number.
ElementRecord* BlockEnd(ElementRecord* e, ElementRecord* stop) {
    const int line = e->line_number;
    ElementRecord* b = e;
    while (b != stop && b->line_number == line)
        b = b->next;
    return b;
}

} // namespace

char* ParseTextToString(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                        int end_pos, int char_width, bool join_wraps) {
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
    bool have_minx = false;
    for (ElementRecord* e = start; e != stop; e = e->next) {
        if (e->type == ELEM_FRAME) continue;
        if (!have_minx || e->x < minx) minx = e->x;
        have_minx = true;
    }

    bool joined = false;
    const Conversion cv{hw,  formatted, half,    minx,       first_text,
                        end, start_pos, end_pos, join_wraps, &joined};
    ExpString result{1024, {}, 0};
    bool appended = false;
    ExpString unused{150, {}, 0};

    // Blocks whose runs stand side by side (the rows of a table) are converted
    // a stretch at a time: measured first, so that all of them share one
    // column for each start.
    ElementRecord* e = start;
    while (e != stop) {
        ElementRecord* block_end = BlockEnd(e, stop);
        Measure m;
        bool dummy = false;
        if (!PlainLine(cv, e, block_end))
            ConvertBlock(cv, e, block_end, nullptr, &m, unused, dummy);
        if (!m.tabular) {
            ConvertBlock(cv, e, block_end, nullptr, nullptr, result, appended);
            e = block_end;
            continue;
        }
        // A row with text in one cell only joins when that cell starts where a
        // run of the stretch starts (right of the left margin): it is a row of
        // the same table, and its cell keeps the column.
        std::set<int> starts;
        for (const Run& r : m.runs)
            starts.insert(r.start_x);
        auto joins = [&](const Measure& more) {
            if (more.tabular) return true;
            if (more.runs.empty()) return false;
            for (const Run& r : more.runs) {
                if (r.start_x <= minx + half) return false;
                if (starts.count(r.start_x) == 0) return false;
            }
            return true;
        };
        ElementRecord* group_end = block_end;
        while (group_end != stop) {
            ElementRecord* next_end = BlockEnd(group_end, stop);
            Measure more;
            ConvertBlock(cv, group_end, next_end, nullptr, &more, unused, dummy);
            if (!joins(more)) break;
            for (const Run& r : more.runs)
                starts.insert(r.start_x);
            m.runs.insert(m.runs.end(), more.runs.begin(), more.runs.end());
            group_end = next_end;
        }
        const ColumnMap map(std::move(m.runs), minx, half);
        while (e != group_end) {
            ElementRecord* b = BlockEnd(e, group_end);
            ConvertBlock(cv, e, b, &map, nullptr, result, appended);
            e = b;
        }
    }
    if (!appended) return nullptr;
    return XtNewString(result.text.c_str());
}

char* HTMLGetText(Widget w, int mode) {
    if (!w || !XtIsSubclass(w, htmlWidgetClass)) return nullptr;
    HTMLWidget hw = (HTMLWidget)w;
    if (!hw->html.formattedElements) return nullptr;
    int char_width = hw->html.fonts.font ? hw->html.fonts.font->Metrics().max_advance : 1;
    if (mode == 0)
        return ParseTextToString(nullptr, hw->html.formattedElements, nullptr, 0, 0, char_width);
    if (mode == 1)
        return ParseTextToString(hw, hw->html.formattedElements, nullptr, 0, 0, char_width);
    return ParseTextToPSString(hw, hw->html.formattedElements, nullptr, 0, 0, char_width,
                               hw->html.marginWidth, mode - 2);
}
