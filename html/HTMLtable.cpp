// Table layout: rows and cells laid out in one pass, columns pushed right as later cells need room.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "core/ascii.h"
#include "html/HTMLparse.h"
#include "html/HTMLtable.h"
#include "html/forms.h"
#include "html/layout.h"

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
// Frame lines are at most this thick; spacing and rows spanned are clamped too.
constexpr int kMaxBorder = 10;
constexpr int kMaxSpacing = 100;
constexpr int kMaxRowSpan = 65534;
// A cell with nowrap reaches this far before its text would wrap.
constexpr int kNoWrapWidth = 1 << 22;

enum TableState { kBetweenRows = 0, kInRow = 1, kInCell = 2 };

// Column boundaries, where widening a column moves a whole stretch of them at
// once: a known boundary is its stored value plus the moves made over it, kept
// as differences in a Fenwick tree, so a move and a look-up each cost a
// logarithm of the column count, however wide the table grows.
class Bounds {
  public:
    explicit Bounds(std::size_t n) { Resize(n); }
    std::size_t Size() const { return raw_.size(); }
    // Boundaries added are unknown.
    void Resize(std::size_t n) {
        const std::size_t old = Size();
        if (n <= old) return;
        if (!tree_.empty() && n + 1 > tree_.size()) {
            // Fold the moves into the stored values; a larger tree starts with the next move.
            for (std::size_t i = 0; i < old; ++i)
                if (raw_[i] != kUnknown) raw_[i] += Moved(i);
            tree_.clear();
        }
        raw_.resize(n, kUnknown);
        // next_[i]: i itself while boundary i is unknown; index n stands for the end.
        next_.resize(n + 1);
        for (std::size_t i = old + (old > 0 ? 1 : 0); i <= n; ++i)
            next_[i] = static_cast<int>(i);
        if (old == 0) next_[0] = 0;
    }
    int Get(std::size_t i) const { return raw_[i] == kUnknown ? -1 : raw_[i] + Moved(i); }
    void Set(std::size_t i, int v) {
        if (v < 0) {
            // Never needed in practice (boundaries only become known); kept exact.
            if (raw_[i] != kUnknown) {
                raw_[i] = kUnknown;
                for (std::size_t k = 0; k < next_.size(); ++k)
                    next_[k] = k < raw_.size() && raw_[k] != kUnknown ? static_cast<int>(k + 1)
                                                                      : static_cast<int>(k);
            }
            return;
        }
        raw_[i] = v - Moved(i);
        next_[i] = static_cast<int>(i + 1);
    }
    // Moves the boundaries from `from` up to the first unknown one; returns
    // the index of that one (or the size).
    std::size_t Shift(std::size_t from, int amount) {
        const std::size_t end = FirstUnknown(from);
        if (end > from) {
            if (tree_.empty()) tree_.assign(std::max<std::size_t>(Size(), 64) + 1, 0);
            Add(from, amount);
            Add(end, -amount);
        }
        return end;
    }

    // One boundary, read and written like an int.
    class Ref {
      public:
        Ref(Bounds* b, std::size_t i) : b_(b), i_(i) {}
        operator int() const { return b_->Get(i_); }
        Ref& operator=(int v) {
            b_->Set(i_, v);
            return *this;
        }
        Ref& operator+=(int v) {
            b_->Set(i_, b_->Get(i_) + v);
            return *this;
        }

      private:
        Bounds* b_;
        std::size_t i_;
    };
    Ref operator[](int i) { return Ref(this, static_cast<std::size_t>(i)); }
    int operator[](int i) const { return Get(static_cast<std::size_t>(i)); }

  private:
    static constexpr int kUnknown = INT_MIN;
    // The first unknown boundary from i on, following the links of known ones
    // and shortening them on the way.
    std::size_t FirstUnknown(std::size_t i) {
        std::size_t r = i;
        while (static_cast<std::size_t>(next_[r]) != r)
            r = static_cast<std::size_t>(next_[r]);
        while (static_cast<std::size_t>(next_[i]) != r) {
            const std::size_t n = static_cast<std::size_t>(next_[i]);
            next_[i] = static_cast<int>(r);
            i = n;
        }
        return r;
    }
    int Moved(std::size_t i) const {
        if (tree_.empty()) return 0;
        int sum = 0;
        for (std::size_t j = std::min(i + 1, tree_.size() - 1); j > 0; j -= j & (~j + 1))
            sum += tree_[j];
        return sum;
    }
    void Add(std::size_t i, int v) {
        for (std::size_t j = i + 1; j < tree_.size(); j += j & (~j + 1))
            tree_[j] += v;
    }
    std::vector<int> raw_;
    std::vector<int> next_;
    std::vector<int> tree_; // empty until the first move
};

// A widening made while the table was open: it moves what lay in columns
// [column, end) when it was made, that is every element up to `marker`.
struct Widening {
    ElementRecord* marker;
    int column;
    int end;
    int amount;
};

// Alignment of a cell's lines across it and of its content down its rows.
enum Align : signed char { kAlignDefault = 0, kAlignStart, kAlignCentre, kAlignEnd };

// One cell: its elements follow `before` up to and including `last`.
struct CellInfo {
    ElementRecord* before = nullptr; // Current when the cell opened
    ElementRecord* last = nullptr;   // Current when it closed
    int column = 0;                  // first column
    int end = 0;                     // column after the last
    int row = 0;                     // first row
    int last_row = 0;                // last row it spans
    int bottom = 0;                  // lowest y its content reached
    signed char halign = kAlignDefault;
    signed char valign = kAlignDefault;
    bool caption = false;
};

// One row: where its elements begin in the display list and the band it covers.
struct RowInfo {
    ElementRecord* start = nullptr; // Current when the row opened
    int top = 0;
    int bottom = 0;
    int line_number = 0;
    signed char halign = kAlignDefault;
    signed char valign = kAlignDefault;
    bool caption = false; // the caption's row
};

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
    int limit = 0;   // right edge available to cells (the width attribute's, or right limit)
    int width = 0;   // width attribute in pixels, 0 without
    int top = 0;     // y where the table began
    int border = 0;  // thickness of the table's frame; 0: no frames at all
    int inset = 0;   // from a cell's content to its frame
    int lead = 0;    // from the table's edge to the first cell's content
    int row_gap = 3; // between one row's bottom and the next row's top
    std::vector<CellInfo> cells;
    std::vector<RowInfo> rows;
    std::vector<int> busy;     // per column: last row a cell spanning rows covers; -1 free
    std::vector<int> spanning; // cells spanning rows whose last row is not closed yet
    std::vector<char> fixed;   // per column: a cell of that column alone gave a width
    int cell = -1;             // the open cell, index into cells
    // A header cell lays out in bold: the font and font stack depth to return to.
    const TextFont* saved_font = nullptr;
    std::size_t saved_fonts = 0;
    bool header = false;
    // capacity + 1 entries: boundary i is the left edge of column i and the
    // right edge of column i - 1; -1 while unknown.
    Bounds boundaries = Bounds(kInitialCapacity + 1);
    // Widenings whose moves of elements wait for the table's end.
    std::vector<Widening> widenings;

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
        boundaries.Resize(static_cast<std::size_t>(capacity) + 1);
    }
    int RowIndex() const { return static_cast<int>(rows.size()) - 1; }
    // Whether a cell of an earlier row still covers column c in the current row.
    bool Busy(int c) const {
        return c < static_cast<int>(busy.size()) && busy[static_cast<std::size_t>(c)] >= RowIndex();
    }
};

// The layout state owns the open tables, so it is made and destroyed where a table record is
// complete.
LayoutState::LayoutState() = default;
LayoutState::~LayoutState() = default;

namespace {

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

// The values of the named attributes, found in one pass over the mark text
// (the first of each name counts, as ParseMarkTag finds it); an attribute
// without a value reads as "". The mark's name is name_length characters.
template <std::size_t N>
std::array<std::optional<std::string>, N> ReadAttributes(const char* mark_text,
                                                         std::size_t name_length,
                                                         const std::array<const char*, N>& names) {
    std::array<std::optional<std::string>, N> values;
    if (mark_text == nullptr) return values;
    const char* p = mark_text;
    if (*p == '+') ++p;
    if (*p == '/') ++p;
    for (std::size_t n = name_length; n > 0 && *p != '\0'; --n)
        ++p;
    std::string_view name;
    std::optional<std::string_view> value;
    while (AnchorTag(&p, &name, &value)) {
        for (std::size_t i = 0; i < N; ++i) {
            if (EqualNoCase(name, names[i])) {
                if (!values[i]) values[i] = value ? std::string(*value) : std::string();
                break;
            }
        }
    }
    return values;
}

// The attributes a cell reads, found in one pass over its mark text (the first
// of each name counts, as ParseMarkTag finds it).
struct CellAttributes {
    std::optional<std::string> colspan, rowspan, width, align, valign;
    bool nowrap = false;
};

CellAttributes ReadCellAttributes(const char* mark_text) {
    auto v = ReadAttributes<6>(mark_text, 2,
                               {"colspan", "rowspan", "width", "align", "valign", "nowrap"});
    CellAttributes a;
    a.colspan = std::move(v[0]);
    a.rowspan = std::move(v[1]);
    a.width = std::move(v[2]);
    a.align = std::move(v[3]);
    a.valign = std::move(v[4]);
    a.nowrap = v[5].has_value();
    return a;
}

// An integer value (" %d"); fallback when absent or unreadable.
long long NumberOf(const std::optional<std::string>& value, long long fallback) {
    if (!value) return fallback;
    long long n = 0;
    const char* end = nullptr;
    return ParseNumber(value->c_str(), &n, &end) ? n : fallback;
}

// A length (" %d%c"): pixels, or with "%" that per cent of base; 0 when absent.
int LengthOf(const std::optional<std::string>& value, int base) {
    if (!value) return 0;
    long long n = 0;
    const char* end = nullptr;
    const bool got = ParseNumber(value->c_str(), &n, &end);
    if (got && *end == '%') n = n * base / 100;
    return got ? static_cast<int>(std::clamp<long long>(n, -kMaxLength, kMaxLength)) : 0;
}

void Violation() {
    layout.errors_in_HTML_document++;
}

// An align or valign value.
signed char AlignOf(const std::optional<std::string>& value) {
    if (!value) return kAlignDefault;
    auto is = [&](const char* word) { return EqualNoCase(value->c_str(), word); };
    if (is("left") || is("top") || is("justify") || is("baseline")) return kAlignStart;
    if (is("center") || is("centre") || is("middle")) return kAlignCentre;
    if (is("right") || is("bottom")) return kAlignEnd;
    return kAlignDefault;
}

// Moves an element just made by AddFElement (now Current) to stand after `after`
// (at the head of the display list when null). Current goes back to what it was,
// unless `after` was Current itself.
void MoveAfter(HTMLWidget hw, ElementRecord* e, ElementRecord* before_e, ElementRecord* after) {
    LayoutState& L = layout;
    // Unlink it from behind before_e (the element that was Current).
    ElementRecord* following = e->next;
    if (before_e != nullptr)
        before_e->next = following;
    else
        hw->html.formattedElements = following;
    if (following != nullptr) following->prev = before_e;
    L.Current = before_e;
    // Link it in after `after`.
    ElementRecord* next = after != nullptr ? after->next : hw->html.formattedElements;
    e->prev = after;
    e->next = next;
    if (after != nullptr)
        after->next = e;
    else
        hw->html.formattedElements = e;
    if (next != nullptr) next->prev = e;
    if (after == L.Current) L.Current = e;
}

// Right end of the content of a text, image or control element.
int RightOf(const ElementRecord* e) {
    switch (e->type) {
    case ELEM_TEXT:
        return e->x + std::max(e->width - 1, 0);
    case ELEM_WIDGET:
        return e->x + (e->widget != nullptr ? e->widget->width + 4 : 0);
    case ELEM_LINEFEED:
    case ELEM_HRULE:
        return e->x;
    default:
        return e->x + std::max(e->width, 0);
    }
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
    // Below a frame, the caption starts clear of it.
    if (t->border > 0 && !t->rows.empty()) *y += t->lead;
    Table_Row_Open(hw, "*TR", x, y);
    char cell[48];
    std::snprintf(cell, sizeof cell, "*TD align=center colspan=%d", t->column_count);
    Table_Item_Open(hw, cell, x, y);
    // With no column edge known yet (a table holding only a caption) the cell's
    // own limit is used, so the caption is not broken into one word per line.
    const int edge = t->boundaries[t->column_count];
    const int width = edge >= 0 ? edge - t->padding : layout.Width;
    const DocumentFonts& f = hw->html.fonts;
    const TextFont* font = f.header5Font != nullptr ? f.header5Font : f.font;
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

    // width, cellpadding, border, cellspacing
    const auto attrs =
        ReadAttributes<4>(mark_text, 5, {"width", "cellpadding", "border", "cellspacing"});
    if (t->outer == nullptr) {
        // A top-level table stays on the current line when its width fits beside it.
        t->width = LengthOf(attrs[0], L.Width - margin);
        const bool fits =
            t->width > 0 && static_cast<long long>(*x) + t->width + L.MarginW < L.Width;
        if (!fits && *x > L.TextIndent) LineFeed(hw, x, y);
    } else {
        ConditionalLineFeed(hw, x, y, 1);
        t->saved_cell_max = L.CellMaxX;
        t->width = LengthOf(attrs[0], L.Width - *x);
    }
    t->width = std::max(t->width, 0);

    t->left_edge = t->right_extent = *x;
    t->limit = t->width > 0 ? t->left_edge + t->width : t->right_limit;
    t->start_element = L.Current;
    t->saved_indent = L.TextIndent;
    const long long cellpadding = NumberOf(attrs[1], -1);
    t->padding = cellpadding < 0
                     ? 3
                     : 4 * static_cast<int>(std::min<long long>(cellpadding, kMaxPadding)) + 3;
    // border draws a frame round the table and round each cell; cellspacing is
    // the room between cell frames (or between cells without them).
    if (attrs[2]) {
        const char* border = attrs[2]->c_str();
        char* stop = nullptr;
        const long n = std::strtol(border, &stop, 10);
        t->border = stop == border ? 1 : static_cast<int>(std::clamp<long>(n, 0, kMaxBorder));
    }
    const long long spacing_attr = NumberOf(attrs[3], -1);
    const int spacing =
        spacing_attr < 0 ? -1 : static_cast<int>(std::min<long long>(spacing_attr, kMaxSpacing));
    if (t->border > 0) {
        const int inner =
            cellpadding < 0 ? 1 : static_cast<int>(std::min<long long>(cellpadding, kMaxPadding));
        const int room = spacing < 0 ? 2 : spacing;
        t->inset = inner + 1;
        t->lead = t->border + room + t->inset;
        t->padding = std::max(t->padding, 2 * t->inset + room);
        t->row_gap = std::max(3, 2 * t->inset + room);
    } else if (spacing > 0) {
        t->padding += spacing;
        t->row_gap += spacing;
    }
    t->top = *y;
    *y += t->lead;

    layout.OpenTables.push_back(std::move(owned));
    L.CurrentTable = t;
    L.TableDepth += 1;
}

void Table_Row_Open(HTMLWidget, const char* mark_text, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    *x = L.CellMaxX = t->left_edge + t->lead;
    t->boundaries[0] = *x;
    t->cell_column = t->next_column = 0;
    if (t->column_count > 0) *y += t->row_gap;
    t->row_top = t->row_bottom = *y;
    L.CharsInLine = 0;
    t->state = kInRow;
    RowInfo row;
    row.start = L.Current;
    row.top = row.bottom = *y;
    row.line_number = L.LineNumber;
    row.caption = t->in_caption;
    if (mark_text != nullptr && mark_text[0] != '+' && mark_text[0] != '*') {
        const auto attrs = ReadAttributes<2>(mark_text, 2, {"align", "valign"});
        row.halign = AlignOf(attrs[0]);
        row.valign = AlignOf(attrs[1]);
    }
    t->rows.push_back(row);
}

void Table_Item_Open(HTMLWidget, const char* mark_text, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    const int p = t->padding;
    // A row already using every column puts further cells into the last one.
    int c = std::min<int>(t->next_column, kMaxColumns - 1);
    // Columns that a cell of an earlier row still covers are passed over: the
    // cell starts right of that cell's right edge.
    if (!t->in_caption && t->Busy(c)) {
        while (c < kMaxColumns - 1 && t->Busy(c))
            ++c;
        if (c <= t->column_count && t->boundaries[c] >= 0)
            L.CellMaxX = std::max(L.CellMaxX, t->boundaries[c] - p);
    }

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

    const CellAttributes attrs = ReadCellAttributes(mark_text);
    long long span = NumberOf(attrs.colspan, 1);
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
            left + static_cast<long long>(t->limit - left) * (e - c) / (t->column_count - c);
        L.Width = static_cast<int>(std::min<long long>(share, t->limit));
    } else {
        L.Width = t->limit;
    }
    if (t->boundaries[e] - p > L.Width) L.Width = t->boundaries[e] - p;

    const int w = LengthOf(attrs.width, t->limit - t->left_edge - p);
    if (w - p > 0) {
        if (e == c + 1) {
            if (t->fixed.size() <= static_cast<std::size_t>(c))
                t->fixed.resize(static_cast<std::size_t>(c) + 1, 0);
            t->fixed[static_cast<std::size_t>(c)] = 1;
        }
        L.Width = left + (w - p);
        const int edge = left + w;
        if (t->boundaries[e] < 0)
            t->boundaries[e] = edge;
        else if (t->boundaries[e] < edge)
            WidenTableColumn(e, edge - t->boundaries[e]);
    }
    if (L.Width <= left) L.Width = left + 100;

    CellInfo cell;
    cell.before = L.Current;
    cell.column = c;
    cell.end = e;
    cell.row = cell.last_row = std::max(t->RowIndex(), 0);
    cell.caption = t->in_caption;
    if (mark_text != nullptr && mark_text[0] != '+' && mark_text[0] != '*') {
        // nowrap keeps the cell's text on its lines: nothing wraps at the limit.
        if (attrs.nowrap) L.Width = left + kNoWrapWidth;
        const long long rows = NumberOf(attrs.rowspan, 1);
        if (rows > 1) cell.last_row += static_cast<int>(std::min<long long>(rows, kMaxRowSpan)) - 1;
        cell.halign = AlignOf(attrs.align);
        cell.valign = AlignOf(attrs.valign);
    }
    if (!t->rows.empty()) {
        const RowInfo& row = t->rows.back();
        if (cell.halign == kAlignDefault) cell.halign = row.halign;
        if (cell.valign == kAlignDefault) cell.valign = row.valign;
    }
    if (cell.last_row > cell.row) {
        if (t->busy.size() < static_cast<std::size_t>(e)) t->busy.resize(e, -1);
        for (int i = c; i < e; ++i)
            t->busy[static_cast<std::size_t>(i)] = cell.last_row;
        t->spanning.push_back(static_cast<int>(t->cells.size()));
    }
    t->cell = static_cast<int>(t->cells.size());
    t->cells.push_back(cell);

    t->state = kInCell;
    t->next_column = static_cast<std::uint16_t>(e);
}

void Table_Item_Close(HTMLWidget, const char*, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    // The cell's last line counts even when no line end closed it.
    const int bottom = *y + L.LineBottom + std::max(L.BaseLine, 0);
    CellInfo* cell = t->cell >= 0 ? &t->cells[static_cast<std::size_t>(t->cell)] : nullptr;
    if (cell != nullptr) {
        cell->bottom = bottom;
        cell->last = L.Current;
    }
    // A cell spanning rows counts towards the height of its last row.
    if (cell == nullptr || cell->last_row == cell->row)
        t->row_bottom = std::max(t->row_bottom, bottom);
    t->cell = -1;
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
    if (t->header) {
        // A header cell's bold ends with it.
        if (L.FontStack.size() > t->saved_fonts) L.FontStack.resize(t->saved_fonts);
        L.currentFont = t->saved_font;
        NewFont(t->saved_font);
        t->header = false;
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
    auto last = t->boundaries[t->column_count];
    if (t->column_count > 0 && t->right_extent + t->padding > last)
        last = t->right_extent + t->padding;
    L.TextIndent = t->left_edge;
    // Cells spanning rows that end with this one reach its bottom.
    const int index = t->RowIndex();
    if (!t->spanning.empty()) {
        std::size_t kept = 0;
        for (int i : t->spanning) {
            const CellInfo& cell = t->cells[static_cast<std::size_t>(i)];
            if (cell.last_row <= index)
                t->row_bottom = std::max(t->row_bottom, cell.bottom);
            else
                t->spanning[kept++] = i;
        }
        t->spanning.resize(kept);
    }
    // Each row of a top-level table is one line; nested rows share the
    // enclosing row's line.
    if (t->outer == nullptr && L.TextIndent < t->right_extent) {
        LineFeed(hw, x, y);
        L.LineNumber += 1;
    }
    *y = std::max(*y, t->row_bottom);
    if (index >= 0) t->rows[static_cast<std::size_t>(index)].bottom = std::max(*y, t->row_bottom);
    t->state = kBetweenRows;
}

void WidenTableColumn(int column, int amount) {
    TableRecord* t = Top();
    if (t == nullptr || column < 0 || column > t->column_count || amount == 0) return;
    const int end = static_cast<int>(
        std::min<std::size_t>(t->boundaries.Shift(static_cast<std::size_t>(column), amount),
                              static_cast<std::size_t>(t->column_count) + 1));
    // What already lies in the moved columns moves with them when the table ends.
    if (column < t->column_count) t->widenings.push_back({layout.Current, column, end, amount});
    t->right_extent += amount;
}

namespace {

// The elements of a cell, in order: from the one after `before` to `last`.
template <typename F> void ForEachCellElement(HTMLWidget hw, const CellInfo& cell, F&& visit) {
    if (cell.last == cell.before || cell.last == nullptr) return;
    ElementRecord* e = cell.before != nullptr ? cell.before->next : hw->html.formattedElements;
    for (; e != nullptr; e = e->next) {
        visit(e);
        if (e == cell.last) break;
    }
}

// Makes the moves the widenings of the table owe to its elements: walking back
// from the newest element, each widening comes into force at the element that
// was newest when it was made and moves that one and all before it, so each
// element moves by the sum of the widenings of its column made after it.
void ApplyWidenings(TableRecord* t) {
    if (t->widenings.empty()) return;
    const std::size_t n = static_cast<std::size_t>(t->column_count) + 2;
    std::vector<int> tree(n + 1, 0); // differences over columns, Fenwick
    auto add = [&](std::size_t i, int v) {
        for (std::size_t j = i + 1; j <= n; j += j & (~j + 1))
            tree[j] += v;
    };
    auto moved = [&](std::size_t i) {
        int sum = 0;
        for (std::size_t j = i + 1; j > 0; j -= j & (~j + 1))
            sum += tree[j];
        return sum;
    };
    std::size_t k = t->widenings.size();
    ForEachTableElement(t, [&](ElementRecord* e) {
        while (k > 0 && t->widenings[k - 1].marker == e) {
            const Widening& w = t->widenings[--k];
            add(static_cast<std::size_t>(w.column), w.amount);
            add(static_cast<std::size_t>(w.end), -w.amount);
        }
        // A line end waiting behind a rule gets its place from the fix-up.
        if (e->type == ELEM_LINEFEED && e->x == kAfterRule) return;
        if (e->column >= 0 && e->column <= t->column_count)
            e->x += moved(static_cast<std::size_t>(e->column));
    });
    t->widenings.clear();
}

// A bordered table widens to its width attribute: every column gets a share
// of what is missing in proportion to its width, and what lies in it moves.
void GrowToWidth(TableRecord* t) {
    const int count = t->column_count;
    if (t->width <= 0 || count <= 0) return;
    const int p = t->padding;
    const int right = t->boundaries[count] - p + t->lead;
    const long long extra = static_cast<long long>(t->left_edge) + t->width - right;
    if (extra <= 0) return;
    // Columns a cell's width attribute set keep their width while others can grow.
    auto is_fixed = [&](int i) {
        return i < static_cast<int>(t->fixed.size()) && t->fixed[static_cast<std::size_t>(i)] != 0;
    };
    bool any_free = false;
    for (int i = 0; i < count && !any_free; ++i)
        any_free = !is_fixed(i);
    std::vector<long long> share(static_cast<std::size_t>(count), 0);
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        if (any_free && is_fixed(i)) continue;
        share[static_cast<std::size_t>(i)] = std::max(t->boundaries[i + 1] - t->boundaries[i], 1);
        total += share[static_cast<std::size_t>(i)];
    }
    std::vector<int> delta(static_cast<std::size_t>(count) + 1, 0);
    long long before = 0;
    for (int i = 0; i < count; ++i) {
        before += share[static_cast<std::size_t>(i)];
        delta[static_cast<std::size_t>(i) + 1] = static_cast<int>(extra * before / total);
    }
    for (int i = 1; i <= count; ++i)
        t->boundaries[i] += delta[static_cast<std::size_t>(i)];
    ForEachTableElement(t, [&](ElementRecord* e) {
        if (e->type == ELEM_LINEFEED && e->x == kAfterRule) return;
        if (e->column >= 0 && e->column < count) e->x += delta[static_cast<std::size_t>(e->column)];
    });
    t->right_extent += static_cast<int>(extra);
}

// Puts each line of a centred or right-aligned cell where its alignment asks,
// and a cell shorter than its rows at their middle or bottom. Lines are the
// stretches between the cell's own line ends (those not yet fixed up); a line
// holding a rule spans the cell and stays.
void AlignCell(HTMLWidget hw, TableRecord* t, const CellInfo& cell) {
    if (cell.caption) return;
    const int left = t->boundaries[cell.column];
    const int right = t->boundaries[cell.end] - t->padding;
    if (cell.halign == kAlignCentre || cell.halign == kAlignEnd) {
        std::vector<ElementRecord*> line;
        int lo = 0, hi = 0;
        bool any = false, rule = false;
        auto flush = [&]() {
            if (any && !rule) {
                const int room = right - hi;
                const int shift =
                    cell.halign == kAlignEnd ? room : (right - left - (hi - lo)) / 2 - (lo - left);
                if (shift > 0 && room > 0)
                    for (ElementRecord* e : line)
                        if (!(e->type == ELEM_LINEFEED && e->x == kAfterRule))
                            e->x += std::min(shift, room);
            }
            line.clear();
            any = rule = false;
        };
        ForEachCellElement(hw, cell, [&](ElementRecord* e) {
            line.push_back(e);
            const bool own_end =
                (e->type == ELEM_LINEFEED || e->type == ELEM_HRULE) && e->width < 0;
            if (e->type == ELEM_HRULE) rule = true;
            if (e->type != ELEM_LINEFEED && e->type != ELEM_HRULE) {
                const int r = RightOf(e);
                if (!any) {
                    lo = e->x;
                    hi = r;
                } else {
                    lo = std::min(lo, e->x);
                    hi = std::max(hi, r);
                }
                any = true;
            }
            if (own_end && e->type == ELEM_LINEFEED) flush();
        });
        flush();
    }
    if (cell.valign == kAlignCentre || cell.valign == kAlignEnd) {
        const int bottom = t->rows[static_cast<std::size_t>(cell.last_row)].bottom;
        int shift = bottom - cell.bottom;
        if (cell.valign == kAlignCentre) shift /= 2;
        if (shift > 0) ForEachCellElement(hw, cell, [&](ElementRecord* e) { e->y += shift; });
    }
}

// Adds one frame piece to the display list right after `after`; returns it.
ElementRecord* AddFrame(HTMLWidget hw, ElementRecord* after, const RowInfo& row, int x, int y,
                        int w, int h, int sides, int thickness, Pixel fg) {
    LayoutState& L = layout;
    ElementRecord* was = L.Current;
    const bool empty = L.EmptyRegion;
    ElementRecord* e = AddFElement(hw, ELEM_FRAME, L.currentFont, x, y, nullptr);
    L.EmptyRegion = empty;
    e->width = std::max(w, 1);
    e->line_height = std::max(h, 1);
    SetFrame(e, sides, thickness);
    e->line_number = row.line_number;
    e->element_id = after != nullptr ? after->element_id : 0;
    e->fg = fg;
    MoveAfter(hw, e, was, after);
    return e;
}

// The frames of a bordered table: for every row, its share of the table's frame
// and of the frame of each cell it holds, placed before the row's first element so
// that whatever shows the row shows them first.
void AddFrames(HTMLWidget hw, TableRecord* t) {
    if (t->border <= 0 || t->rows.empty()) return;
    int last = static_cast<int>(t->rows.size()) - 1;
    while (last >= 0 && t->rows[static_cast<std::size_t>(last)].caption)
        --last;
    if (last < 0) return;
    const int count = t->column_count;
    const int p = t->padding;
    const int inset = t->inset;
    const int table_right =
        (count > 0 ? t->boundaries[count] - p : t->left_edge + t->lead) + t->lead;
    const int table_bottom = t->rows[static_cast<std::size_t>(last)].bottom + t->lead;
    auto row = [&](int r) -> const RowInfo& { return t->rows[static_cast<std::size_t>(r)]; };
    auto band_top = [&](int r) { return r == 0 ? t->top : (row(r - 1).bottom + row(r).top) / 2; };
    auto band_bottom = [&](int r) { return r == last ? table_bottom : band_top(r + 1); };
    const Pixel fg = hw->html.foreground;

    // The cells of each row, by first row; a cell spanning rows has a piece in each.
    std::vector<std::vector<int>> in_row(static_cast<std::size_t>(last) + 1);
    for (std::size_t i = 0; i < t->cells.size(); ++i) {
        const CellInfo& c = t->cells[i];
        if (c.caption || c.row > last) continue;
        for (int r = c.row; r <= std::min(c.last_row, last); ++r)
            in_row[static_cast<std::size_t>(r)].push_back(static_cast<int>(i));
    }
    // Last row first: rows without elements share their start, and each row's
    // pieces must come before the next row's.
    for (int r = last; r >= 0; --r) {
        const RowInfo& info = row(r);
        ElementRecord* after = info.start;
        int sides =
            FRAME_LEFT | FRAME_RIGHT | (r == 0 ? FRAME_TOP : 0) | (r == last ? FRAME_BOTTOM : 0);
        after = AddFrame(hw, after, info, t->left_edge, band_top(r), table_right - t->left_edge,
                         band_bottom(r) - band_top(r), sides, t->border, fg);
        for (int i : in_row[static_cast<std::size_t>(r)]) {
            const CellInfo& c = t->cells[static_cast<std::size_t>(i)];
            const int c_last = std::min(c.last_row, last);
            const int left = t->boundaries[c.column] - inset;
            const int right = t->boundaries[c.end] - p + inset;
            const int top = r == c.row ? info.top - inset : band_top(r);
            const int bottom = r == c_last ? row(c_last).bottom + inset : band_top(r + 1);
            sides = FRAME_LEFT | FRAME_RIGHT | (r == c.row ? FRAME_TOP : 0) |
                    (r == c_last ? FRAME_BOTTOM : 0);
            after = AddFrame(hw, after, info, left, top, right - left, bottom - top, sides, 1, fg);
        }
    }
}

} // namespace

void Table_Close(HTMLWidget hw, const char*, int* x, int* y) {
    LayoutState& L = layout;
    TableRecord* t = Top();
    if (t == nullptr) return;
    const int p = t->padding;
    const int count = t->column_count;

    // Every column gets at least the padding as its width.
    int q = t->boundaries[0];
    for (int i = 1; i <= count; ++i) {
        const int b = t->boundaries[i];
        if (b < 0) {
            t->boundaries[i] = q + p;
        } else if (b - q < p) {
            WidenTableColumn(i, q + p - b);
        }
        q = t->boundaries[i];
    }
    ApplyWidenings(t);

    // Cells spanning more rows than the table has end with its last row.
    if (!t->rows.empty()) {
        const int last = static_cast<int>(t->rows.size()) - 1;
        RowInfo& end = t->rows.back();
        for (int i : t->spanning) {
            CellInfo& cell = t->cells[static_cast<std::size_t>(i)];
            end.bottom = std::max(end.bottom, cell.bottom);
            *y = std::max(*y, cell.bottom);
        }
        for (CellInfo& cell : t->cells)
            cell.last_row = std::min(cell.last_row, last);
    }
    t->spanning.clear();

    GrowToWidth(t);
    for (const CellInfo& cell : t->cells)
        AlignCell(hw, t, cell);

    L.CurrentTblColumn = t->outer != nullptr ? t->outer->cell_column : 65535;

    // Line ends and rules of the cells reach to their cell's right edge (in a
    // bordered table, to just inside the cell's frame); every element then
    // belongs to the enclosing cell, which moves it from now on.
    const int fill_back = t->border > 0 ? p - t->inset + 1 : 3;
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
                    e->width = p - fill_back;
                } else {
                    e->width = edge - fill_back - e->x;
                }
                e->width = std::max(e->width, 1);
            }
        }
        e->column = L.CurrentTblColumn;
    });

    AddFrames(hw, t);
    if (t->border > 0 && !t->rows.empty()) {
        t->right_extent = std::max(t->right_extent,
                                   (count > 0 ? t->boundaries[count] - p : t->left_edge) + t->lead);
        if (!t->rows.back().caption) *y += t->lead;
    }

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
    layout.OpenTables.pop_back();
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

namespace {

// A header cell is bold and, unless it says otherwise, centred.
void StartHeaderCell(HTMLWidget hw, TableRecord* t) {
    if (t == nullptr || t->cell < 0) return;
    LayoutState& L = layout;
    const DocumentFonts& h = hw->html.fonts;
    CellInfo& cell = t->cells[static_cast<std::size_t>(t->cell)];
    if (cell.halign == kAlignDefault) cell.halign = kAlignCentre;
    t->header = true;
    t->saved_font = L.currentFont;
    t->saved_fonts = L.FontStack.size();
    const TextFont* f = L.currentFont;
    const TextFont* bold = h.boldFont;
    if (f == h.fixedFont || f == h.fixeditalicFont)
        bold = h.fixedboldFont;
    else if (f == h.plainFont || f == h.plainitalicFont)
        bold = h.plainboldFont;
    if (bold == nullptr) return;
    PushFont(f);
    L.currentFont = bold;
    NewFont(bold);
}

} // namespace

void TableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    TableRecord* t = Top();
    const bool end = mark->is_end != 0;
    const char* text = mark->tag != nullptr ? mark->tag : "";

    if (mark->type == MARK_TABLE && !end) {
        EnsureTableItemOpen(hw, x, y);
        if (layout.TableDepth >= kMaxDepth) {
            layout.FlattenedTables += 1;
            ConditionalLineFeed(hw, x, y, 1);
        } else
            Table_Open(hw, text, x, y);
        return;
    }
    // Outside a table, row and cell marks and table ends do nothing.
    if (t == nullptr) return;
    // The marks of a table beyond the nesting limit leave the cell alone, but
    // its rows and cells still start new lines, so that their words stay apart.
    if (layout.FlattenedTables > 0) {
        if (mark->type == MARK_TABLE && end) layout.FlattenedTables -= 1;
        if (!end || mark->type == MARK_TABLE) ConditionalLineFeed(hw, x, y, 1);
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
            // A row holding as many cells as there can be columns goes on in a
            // new row of its own.
            if (t->next_column >= kMaxColumns) {
                CloseRow(hw, x, y);
                Table_Row_Open(hw, "+TR", x, y);
            }
            Table_Item_Open(hw, text, x, y);
            if (mark->type == MARK_TH) StartHeaderCell(hw, Top());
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
    layout.errors_in_HTML_document += layout.FlattenedTables;
    layout.FlattenedTables = 0;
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
    layout.OpenTables.clear();
    layout.FlattenedTables = 0;
    layout.CurrentTable = nullptr;
    layout.TableDepth = 0;
}
