// Table layout: rows and cells laid out in one pass, columns pushed right as later cells need room.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "html/HTMLP.h"

// The row and cell operations; the mark handling below drives them. mark_text
// is read only by the openers (width, cellpadding, colspan).
void Table_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Row_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Row_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Item_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Item_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void WidenTableColumn(int column, int amount);

namespace {

// Column numbers are 16-bit and 65535 marks an element outside any table, so
// a table has at most this many columns; cells beyond it share the last one.
constexpr int kMaxColumns = 65534;
constexpr int kInitialCapacity = 32;
constexpr int kMaxSpan = 40;
// Each table's fix-up walks the elements of every table inside it, so depth
// multiplies the work; tables nested deeper than this are laid out as text of
// the cell that holds them.
constexpr int kMaxDepth = 100;
// Attribute values beyond these are clamped so that even the widest table
// (kMaxColumns cells, each this wide plus its padding) keeps its positions
// within an int.
constexpr int kMaxPadding = 100;
constexpr int kMaxLength = 20000;
// A line end that directly follows a rule of its cell waits at this x for
// the fix-up to put it at the cell's right edge.
constexpr int kAfterRule = -20000;

enum TableState { kBetweenRows = 0, kInRow = 1, kInCell = 2 };

} // namespace

// One open table. The open tables form a stack through outer (innermost first).
struct TableRecord {
    TableRecord* outer = nullptr;
    int saved_indent = 0;   // TextIndent at the opening
    int right_limit = 0;    // Width at the opening less marginWidth
    int saved_cell_max = 0; // the enclosing cell's CellMaxX (nested tables)
    int padding = 3;        // 4 x cellpadding + 3
    int right_extent = 0;   // right-most x reached by the content
    int row_bottom = 0;     // lowest y reached by the current row
    int left_edge = 0;      // x where the table began
    int row_top = 0;        // y of the current row's top
    int state = kBetweenRows;
    ElementRecord* start_element = nullptr; // Current at the opening
    std::uint16_t cell_column = 0;          // column where the current cell begins
    std::uint16_t next_column = 0;          // column after the current cell's last
    std::uint16_t column_count = 0;         // columns seen so far
    std::uint16_t capacity = kInitialCapacity;
    char* caption = nullptr; // malloc'd, owned
    bool in_caption = false; // the caption row is being laid out
    // capacity + 1 entries: boundary i is the left edge of column i and the
    // right edge of column i - 1; -1 while unknown.
    std::vector<int> boundaries = std::vector<int>(kInitialCapacity + 1, -1);

    TableRecord() = default;
    TableRecord(const TableRecord&) = delete;
    TableRecord& operator=(const TableRecord&) = delete;
    ~TableRecord() { std::free(caption); }

    // Makes room for boundaries up to last (last <= kMaxColumns).
    void Reserve(int last) {
        if (last <= capacity) return;
        int grown = std::max(capacity + 25, last + 10);
        grown = std::min(grown, kMaxColumns);
        capacity = static_cast<std::uint16_t>(grown);
        boundaries.resize(static_cast<std::size_t>(capacity) + 1, -1);
    }
};

namespace {

// The open tables, outermost first; layout.CurrentTable is the last one.
// Owning them here lets a new layout free what an interrupted one left.
std::vector<std::unique_ptr<TableRecord>> open_tables;
// Table start marks met at the nesting limit and not yet ended.
int flattened_tables = 0;

TableRecord* Top() {
    return layout.CurrentTable;
}

// Reads a leading decimal number as " %d" would, saturated far from int's
// limits. Returns false when there is none; end is set behind it.
bool ParseNumber(const char* text, long long* n, const char** end) {
    char* stop = nullptr;
    long long v = std::strtoll(text, &stop, 10);
    if (stop == text) return false;
    *n = std::clamp<long long>(v, -kMaxLength, kMaxLength);
    *end = stop;
    return true;
}

// Reads a width attribute (" %d%c"): pixels, or with "%" that per cent of
// base. Returns 0 when absent or unreadable.
int ReadLength(const char* mark_text, const char* mark_name, int base) {
    char* value = ParseMarkTag(mark_text, mark_name, "width");
    if (value == nullptr) return 0;
    long long n = 0;
    const char* end = nullptr;
    const bool got = ParseNumber(value, &n, &end);
    if (got && *end == '%') n = n * base / 100;
    std::free(value);
    return got ? static_cast<int>(std::clamp<long long>(n, -kMaxLength, kMaxLength)) : 0;
}

// Reads an integer attribute (" %d"); fallback when absent or unreadable.
long long ReadNumber(const char* mark_text, const char* mark_name, const char* attribute,
                     long long fallback) {
    char* value = ParseMarkTag(mark_text, mark_name, attribute);
    if (value == nullptr) return fallback;
    long long n = 0;
    const char* end = nullptr;
    const bool got = ParseNumber(value, &n, &end);
    std::free(value);
    return got ? n : fallback;
}

void Violation() {
    layout.errors_in_HTML_document++;
}

// The elements placed since the table began, newest first: from Current back
// to (not including) the table's start element. Elements of the previous
// layout still waiting to be reused lie beyond Current and are not visited.
template <typename F> void ForEachTableElement(const TableRecord* t, F&& visit) {
    for (ElementRecord* e = layout.Current; e != nullptr && e != t->start_element; e = e->prev)
        visit(e);
}

void CloseCell(HTMLWidget hw, int* x, int* y) {
    Table_Item_Close(hw, "+/TD", x, y);
}
void CloseRow(HTMLWidget hw, int* x, int* y) {
    Table_Row_Close(hw, "+/TR", x, y);
}

// The caption as an extra last row, centred across the table.
void PlaceCaption(HTMLWidget hw, TableRecord* t, int* x, int* y) {
    t->in_caption = true;
    Table_Row_Open(hw, "*TR", x, y);
    char cell[48];
    std::snprintf(cell, sizeof cell, "*TD align=center colspan=%d", t->column_count);
    Table_Item_Open(hw, cell, x, y);
    // With no column edge known yet (a table holding only a caption) the cell's
    // own limit is used, so the caption is not broken into one word per line.
    const int edge = t->boundaries[t->column_count];
    const int width = edge >= 0 ? edge - t->padding : layout.Width;
    XFontStruct* font = hw->html.header5Font != nullptr ? hw->html.header5Font : hw->html.font;
    DisplayMessage(hw, x, y, t->caption, font, width, 1);
    Table_Item_Close(hw, "*/TD", x, y);
    Table_Row_Close(hw, "*/TR", x, y);
    t->in_caption = false;
}

} // namespace

// ------------------------------------------------------------------ tables

void Table_Open(HTMLWidget hw, const char* mark_text, int* x, int* y) {
    LayoutState& L = layout;
    const int margin = hw->html.marginWidth;
    auto owned = std::make_unique<TableRecord>();
    TableRecord* t = owned.get();
    t->outer = L.CurrentTable;
    L.Width -= margin;
    t->right_limit = L.Width;

    if (t->outer == nullptr) {
        // A top-level table stays on the current line when its width fits beside it.
        const int w = ReadLength(mark_text, "table", L.Width - margin);
        const bool fits = w > 0 && static_cast<long long>(*x) + w + L.MarginW < L.Width;
        if (!fits && *x > L.TextIndent) LineFeed(hw, x, y);
    } else {
        ConditionalLineFeed(hw, x, y, 1);
        t->saved_cell_max = L.CellMaxX;
    }

    t->left_edge = t->right_extent = *x;
    t->start_element = L.Current;
    t->saved_indent = L.TextIndent;
    const long long cellpadding = ReadNumber(mark_text, "table", "cellpadding", -1);
    t->padding = cellpadding < 0
                     ? 3
                     : 4 * static_cast<int>(std::min<long long>(cellpadding, kMaxPadding)) + 3;

    open_tables.push_back(std::move(owned));
    L.CurrentTable = t;
    L.TableDepth += 1;
}

void Table_Row_Open(HTMLWidget, const char*, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    *x = L.CellMaxX = t->left_edge;
    t->boundaries[0] = *x;
    t->cell_column = t->next_column = 0;
    if (t->column_count > 0) *y += 3;
    t->row_top = t->row_bottom = *y;
    L.CharsInLine = 0;
    t->state = kInRow;
}

void Table_Item_Open(HTMLWidget, const char* mark_text, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    const int p = t->padding;
    // A row already using every column puts further cells into the last one.
    const int c = std::min<int>(t->next_column, kMaxColumns - 1);

    t->cell_column = static_cast<std::uint16_t>(c);
    L.CurrentTblColumn = c;
    *y = t->row_top;

    // The cell starts at least the padding right of what the row reached so far.
    int left = t->boundaries[c];
    const int m = L.CellMaxX + p;
    if (c > 0 && left < m) {
        if (left > 0 && c < t->column_count)
            WidenTableColumn(c, m - left);
        else
            t->boundaries[c] = m;
        left = m;
    }

    *x = L.CellMaxX = L.TextIndent = left;
    L.BaseLine = -100;
    L.LineBottom = 0;
    L.NeedSpace = 0;
    L.PF_LF_State = 1;
    L.PrevContextEnd = L.Current;
    L.EmptyRegion = true;

    long long span = ReadNumber(mark_text, "td", "colspan", 1);
    if (span < 1 || span > kMaxSpan) span = 1;
    const int e = std::min<int>(c + static_cast<int>(span), kMaxColumns);
    if (e > t->column_count) {
        t->Reserve(e);
        for (int i = t->column_count + 1; i <= e; ++i)
            t->boundaries[i] = -1;
        t->column_count = static_cast<std::uint16_t>(e);
    }

    // The cell's right limit: its share of what is left when more columns
    // follow, but at least up to its last column's known edge.
    if (e < t->column_count) {
        const long long share =
            left + static_cast<long long>(t->right_limit - left) * (e - c) / (t->column_count - c);
        L.Width = static_cast<int>(std::min<long long>(share, t->right_limit));
    } else {
        L.Width = t->right_limit;
    }
    if (t->boundaries[e] - p > L.Width) L.Width = t->boundaries[e] - p;

    const int w = ReadLength(mark_text, "td", t->right_limit - t->left_edge - p);
    if (w - p > 0) {
        L.Width = left + (w - p);
        const int edge = left + w;
        if (t->boundaries[e] < 0)
            t->boundaries[e] = edge;
        else if (t->boundaries[e] < edge)
            WidenTableColumn(e, edge - t->boundaries[e]);
    }
    if (L.Width <= left) L.Width = left + 100;

    t->state = kInCell;
    t->next_column = static_cast<std::uint16_t>(e);
}

void Table_Item_Close(HTMLWidget, const char*, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    // The cell's last line counts even when no line end closed it.
    const int bottom = *y + L.LineBottom + std::max(L.BaseLine, 0);
    t->row_bottom = std::max(t->row_bottom, bottom);
    L.BaseLine = -100;
    L.LineBottom = 0;
    *x = L.CellMaxX = std::max(L.CellMaxX, *x);
    // A cell reaching into the next column pushes that column right now: a row
    // that ends here would otherwise leave the content of earlier rows' later
    // cells overlapping it. (The caption is centred across all columns and
    // pushes nothing.)
    const int e = t->next_column;
    if (!t->in_caption && e < t->column_count) {
        const int m = L.CellMaxX + t->padding;
        if (t->boundaries[e] < 0)
            t->boundaries[e] = m;
        else if (t->boundaries[e] < m)
            WidenTableColumn(e, m - t->boundaries[e]);
    }
    L.NeedSpace = 0;
    L.PF_LF_State = 0;
    L.PrevContextEnd = L.Current;
    t->state = kInRow;
}

void Table_Row_Close(HTMLWidget hw, const char*, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    t->right_extent = std::max({t->right_extent, *x, L.CellMaxX});
    // A row without cells has no right column edge to raise (boundary 0 is
    // the table's left edge).
    int& last = t->boundaries[t->column_count];
    if (t->column_count > 0 && t->right_extent + t->padding > last)
        last = t->right_extent + t->padding;
    L.TextIndent = t->left_edge;
    // Each row of a top-level table is one line; nested rows share the
    // enclosing row's line.
    if (t->outer == nullptr && L.TextIndent < t->right_extent) {
        LineFeed(hw, x, y);
        L.LineNumber += 1;
    }
    *y = std::max(*y, t->row_bottom);
    t->state = kBetweenRows;
}

void WidenTableColumn(int column, int amount) {
    TableRecord* t = Top();
    if (t == nullptr || column < 0 || column > t->column_count || amount == 0) return;
    int end = column;
    while (end <= t->column_count && t->boundaries[end] >= 0)
        ++end;
    for (int i = column; i < end; ++i)
        t->boundaries[i] += amount;
    if (column < t->column_count) {
        ForEachTableElement(t, [&](ElementRecord* e) {
            // A line end waiting behind a rule gets its place from the fix-up.
            if (e->type == ELEM_LINEFEED && e->x == kAfterRule) return;
            if (e->column >= column && e->column < end) e->x += amount;
        });
    }
    t->right_extent += amount;
}

void Table_Close(HTMLWidget hw, const char*, int* x, int*) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    const int p = t->padding;
    const int count = t->column_count;

    // Every column gets at least the padding as its width.
    int q = t->boundaries[0];
    for (int i = 1; i <= count; ++i) {
        int& b = t->boundaries[i];
        if (b < 0) {
            b = q + p;
        } else if (b - q < p) {
            WidenTableColumn(i, q + p - b);
        }
        q = b;
    }

    L.CurrentTblColumn = t->outer != nullptr ? t->outer->cell_column : 65535;

    // Line ends and rules of the cells reach to their cell's right edge; every
    // element then belongs to the enclosing cell, which moves it from now on.
    ForEachTableElement(t, [&](ElementRecord* e) {
        if ((e->type == ELEM_LINEFEED || e->type == ELEM_HRULE) && e->width < 0) {
            int c = -e->width;
            if (c > count) {
                std::fprintf(stderr,
                             "\a\nL#%d [%d,%d]: Bug in %s Table item width fixup: %d > %d\n\a",
                             e->line_number, e->y + e->y_offset, e->x,
                             e->type == ELEM_HRULE ? "HR" : "LF", c, count);
                c = count;
            }
            const int edge = t->boundaries[c];
            if (e->type == ELEM_HRULE) {
                e->width = std::max(0, edge - e->x - p);
            } else {
                if (e->x == kAfterRule) {
                    e->x = edge - p;
                    e->width = p - 3;
                } else {
                    e->width = edge - 3 - e->x;
                }
                e->width = std::max(e->width, 1);
            }
        }
        e->column = L.CurrentTblColumn;
    });

    std::free(t->caption);
    t->caption = nullptr;

    if (t->outer == nullptr) {
        L.MaxWidth = std::max(L.MaxWidth, t->right_extent + hw->html.marginWidth);
        // Widening may have moved form controls after they were made.
        ForEachTableElement(t, [&](ElementRecord* e) {
            if (e->type == ELEM_WIDGET && e->widget != nullptr)
                MoveWidget(hw, e->widget, e->x + 2, e->y + e->y_offset + 2);
        });
    } else {
        L.CellMaxX = std::max(t->right_extent, t->saved_cell_max);
    }

    *x = t->left_edge;
    L.NeedSpace = 0;
    L.LineBottom = 3;
    L.BaseLine = 0;
    L.Width = t->right_limit + hw->html.marginWidth;
    L.TextIndent = t->saved_indent;
    L.CurrentTable = t->outer;
    L.TableDepth -= 1;
    open_tables.pop_back();
}

// --------------------------------------------------------- mark handling

void EnsureTableItemOpen(HTMLWidget hw, int* x, int* y) {
    TableRecord* t = Top();
    if (t == nullptr) return;
    if (t->state == kBetweenRows) {
        Table_Row_Open(hw, "+TR", x, y);
        Violation();
    }
    if (t->state == kInRow) {
        Table_Item_Open(hw, "+TD", x, y);
        Violation();
    }
}

void TableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    TableRecord* t = Top();
    const bool end = mark->is_end != 0;
    const char* text = mark->tag != nullptr ? mark->tag : "";

    if (mark->type == MARK_TABLE && !end) {
        EnsureTableItemOpen(hw, x, y);
        if (layout.TableDepth >= kMaxDepth)
            flattened_tables += 1;
        else
            Table_Open(hw, text, x, y);
        return;
    }
    // Outside a table, row and cell marks and table ends do nothing.
    if (t == nullptr) return;
    // The marks of a table beyond the nesting limit leave the cell alone.
    if (flattened_tables > 0) {
        if (mark->type == MARK_TABLE) flattened_tables -= 1;
        return;
    }

    switch (mark->type) {
    case MARK_TABLE: // end
        if (t->state == kInCell) CloseCell(hw, x, y);
        if (t->state == kInRow) CloseRow(hw, x, y);
        if (t->caption != nullptr) PlaceCaption(hw, t, x, y);
        Table_Close(hw, "+/TABLE", x, y);
        return;
    case MARK_TR:
        if (!end) {
            if (t->state == kInCell) {
                CloseCell(hw, x, y);
                Violation();
            }
            if (t->state == kInRow) CloseRow(hw, x, y);
            Table_Row_Open(hw, text, x, y);
        } else {
            if (t->state == kInCell) CloseCell(hw, x, y);
            if (t->state == kInRow)
                CloseRow(hw, x, y);
            else
                Violation();
        }
        return;
    case MARK_TD:
    case MARK_TH:
        if (!end) {
            if (t->state == kBetweenRows) {
                Table_Row_Open(hw, "+TR", x, y);
                Violation();
            }
            if (t->state == kInCell) CloseCell(hw, x, y);
            Table_Item_Open(hw, text, x, y);
        } else if (t->state == kInCell) {
            CloseCell(hw, x, y);
        }
        return;
    default:
        return;
    }
}

bool TableInCell() {
    return layout.CurrentTable != nullptr && layout.CurrentTable->state == kInCell;
}

void TableSetCaption(char* caption) {
    TableRecord* t = Top();
    if (t == nullptr) {
        std::free(caption);
        return;
    }
    std::free(t->caption);
    t->caption = caption;
}

void TableMarkLineEnd(ElementRecord* line_end) {
    TableRecord* t = Top();
    if (t == nullptr || line_end == nullptr) return;
    line_end->width = -static_cast<int>(t->next_column);
    // A rule not yet fixed up (negative width) of this cell, on this line.
    const ElementRecord* before = line_end->prev;
    if (before != nullptr && before != t->start_element && before->type == ELEM_HRULE &&
        before->width < 0 && before->column == line_end->column && before->y == line_end->y)
        line_end->x = kAfterRule;
}

int TableRuleEnd() {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return L.TextIndent;
    if (L.Current != nullptr && L.Current->type == ELEM_HRULE)
        L.Current->width = -static_cast<int>(t->next_column);
    return t->boundaries[t->next_column] - t->padding - 1;
}

void CloseOpenTables(HTMLWidget hw, int* x, int* y) {
    layout.errors_in_HTML_document += flattened_tables;
    flattened_tables = 0;
    while (TableRecord* t = Top()) {
        if (t->state == kInCell) CloseCell(hw, x, y);
        if (t->state == kInRow) CloseRow(hw, x, y);
        std::free(t->caption); // a table left open loses its caption
        t->caption = nullptr;
        Table_Close(hw, "+/TABLE", x, y);
        Violation();
    }
}

void FreeTableRecords() {
    open_tables.clear();
    flattened_tables = 0;
    layout.CurrentTable = nullptr;
    layout.TableDepth = 0;
}
