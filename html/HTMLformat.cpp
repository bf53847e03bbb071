// Layout engine: turns the widget's mark lists into the positioned display list and line array.
#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

#include "charref/utf8.h"
#include "core/ascii.h"
#include "core/dmem.h"
#include "html/CSSdecl.h"
#include "html/HTMLimages.h"
#include "html/HTMLmarks.h"
#include "html/HTMLparse.h"
#include "html/HTMLtable.h"
#include "html/forms.h"
#include "html/layout.h"

void UnMuckTextAreaValue(char* text); // HTMLwidgets.cpp: resolves a text area's escapes

LayoutState layout;

namespace {

inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_punct(unsigned char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Characters a line does not start with (closing punctuation, small kana, the
// prolonged sound mark) and ones it does not end with (opening brackets).
bool NoBreakBefore(char32_t c) {
    static constexpr std::u32string_view kClosing =
        U")]},.;:!?\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF01\uFF09\u300D\u300F\u3011"
        U"\u3015\u3009\u300B\uFF5D\u30FC\u30FB\u309D\u309E\u30FD\u30FE\u3005\u3041\u3043"
        U"\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u30A1\u30A3\u30A5\u30A7\u30A9"
        U"\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6";
    return IsCombining(c) || kClosing.find(c) != std::u32string_view::npos;
}
bool NoBreakAfter(char32_t c) {
    static constexpr std::u32string_view kOpening =
        U"([{\uFF08\u300C\u300E\u3010\u3014\u3008\u300A\uFF5B";
    return kOpening.find(c) != std::u32string_view::npos;
}

// The end of the word that starts at p: the next blank, or a place between two
// characters where a line may break without one: before and after an ideograph,
// kana or hangul (Chinese and Japanese have no blanks between words), but never
// before a combining mark or closing punctuation nor after an opening bracket.
const unsigned char* WordEnd(const unsigned char* p, const unsigned char* end) {
    const unsigned char* const start = p;
    bool wide_before = false; // the character before may be followed by a break
    char32_t before = 0;
    while (p < end && !is_space(*p)) {
        if (*p < 0x80) {
            if (wide_before && !NoBreakBefore(*p) && !NoBreakAfter(before)) return p;
            wide_before = false;
            before = *p++;
            continue;
        }
        std::size_t at = 0;
        const std::string_view rest(reinterpret_cast<const char*>(p), end - p);
        const char32_t c = NextUTF8(rest, at);
        const bool wide = IsWideBreak(c);
        if (p > start && (wide_before || wide) && !NoBreakBefore(c) && !NoBreakAfter(before))
            return p;
        if (!IsCombining(c)) wide_before = wide || (wide_before && NoBreakBefore(c));
        before = c;
        p += at;
    }
    return p;
}

// href and name of the open anchor, read once when it opens.
std::optional<std::string> anchor_href;
std::optional<std::string> anchor_name;
// The id of the last start mark that carried one: the next element laid out becomes the target
// of "#id", whatever the mark was.
std::optional<std::string> pending_id;
// Set while the line end being placed is a wrap of running text.
bool placing_wrap = false;

// Memory for element records, cleared when asked; the layout cannot go on without it.
void* ElementMemory(std::size_t size, bool cleared) {
    return cleared ? calloc_mem(1, size) : alloc_mem(size);
}

// Element records come from blocks and freed ones wait for the next layout: a large
// page has tens of thousands of elements, and a record from a block costs neither a
// heap header nor a trip through the allocator. Blocks are never given back. Under
// AddressSanitizer each record is its own allocation, so that a use after free is
// still caught.
class ElementPool {
  public:
    ElementRecord* Take() {
        ElementRecord* e = free_;
        if (e != nullptr) {
            free_ = e->next;
        } else {
            if (blocks_.empty() || used_ == blocks_.back().second) Grow();
            e = blocks_.back().first + used_++;
        }
        std::memset(static_cast<void*>(e), 0, sizeof *e);
        return e;
    }
    void Give(ElementRecord* e) {
        e->next = free_;
        free_ = e;
    }

  private:
    void Grow() {
        // 64 records at first, doubling up to 4096, so that small pages stay small;
        // the memory of a block is only touched as its records are taken.
        std::size_t n =
            blocks_.empty() ? 64 : std::min<std::size_t>(blocks_.back().second * 2, 4096);
        blocks_.emplace_back(
            static_cast<ElementRecord*>(ElementMemory(n * sizeof(ElementRecord), false)), n);
        used_ = 0;
    }
    std::vector<std::pair<ElementRecord*, std::size_t>> blocks_;
    std::size_t used_ = 0;
    ElementRecord* free_ = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
#define TALVIRA_ELEMENT_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVIRA_ELEMENT_POOL 0
#endif
#endif
#ifndef TALVIRA_ELEMENT_POOL
#define TALVIRA_ELEMENT_POOL 1
#endif

#if TALVIRA_ELEMENT_POOL
// Never destroyed: display lists still alive at exit are freed after static destructors.
ElementPool& pool = *new ElementPool;
#endif

ElementRecord* NewElement() {
#if TALVIRA_ELEMENT_POOL
    return pool.Take();
#else
    return static_cast<ElementRecord*>(ElementMemory(sizeof(ElementRecord), true));
#endif
}

void DeleteElement(ElementRecord* e) {
#if TALVIRA_ELEMENT_POOL
    pool.Give(e);
#else
    std::free(e);
#endif
}

char* dup_string(const char* s, std::size_t n) {
    char* d = static_cast<char*>(alloc_mem(n + 1));
    std::memcpy(d, s, n);
    d[n] = '\0';
    return d;
}
char* dup_string(const std::string& s) {
    return dup_string(s.data(), s.size());
}

int font_ascent(const TextFont* f) {
    return f->Ascent();
}
int font_height(const TextFont* f) {
    return f->LineHeight();
}

void SetFont(const TextFont* font) {
    if (font != nullptr && font != layout.currentFont) {
        layout.currentFont = font;
        NewFont(font);
    }
}

// The list indentation unit: the widest character of the widget's font.
int IndentUnit(HTMLWidget hw) {
    return hw->html.fonts.font->Metrics().max_advance;
}

// The name of a mark: the letters and digits its text starts with (for ParseMarkTag).
std::string MarkName(const char* tag) {
    std::string name;
    if (tag == nullptr) return name;
    if (*tag == '/') ++tag;
    for (; AsciiIsAlnum(*tag); ++tag)
        name += *tag;
    return name;
}

// The next smaller of the widget's fonts of the same kind (proportional or fixed
// width) for sup and sub: the tallest one that is shorter than font. Without one
// the font stays.
const TextFont* SmallerFont(HTMLWidget hw, const TextFont* font) {
    const DocumentFonts& h = hw->html.fonts;
    const TextFont* const fixed[] = {h.fixedFont,  h.fixedboldFont, h.fixeditalicFont,
                                     h.plainFont,  h.plainboldFont, h.plainitalicFont,
                                     h.listingFont};
    const TextFont* const proportional[] = {
        h.font,        h.italicFont,  h.boldFont,    h.addressFont, h.header1Font,
        h.header2Font, h.header3Font, h.header4Font, h.header5Font, h.header6Font};
    bool is_fixed = false;
    for (const TextFont* f : fixed)
        if (f == font) is_fixed = true;
    const TextFont* best = nullptr;
    auto consider = [&](const TextFont* f) {
        if (f == nullptr || font_height(f) >= font_height(font)) return;
        if (best == nullptr || font_height(f) > font_height(best)) best = f;
    };
    if (is_fixed)
        for (const TextFont* f : fixed)
            consider(f);
    else
        for (const TextFont* f : proportional)
            consider(f);
    return best != nullptr ? best : font;
}

void EnsureCell(HTMLWidget hw, int* x, int* y) {
    if (layout.CurrentTable != nullptr) EnsureTableItemOpen(hw, x, y);
}

void SetAnchor(const char* tag) {
    layout.AnchorText = const_cast<char*>(tag);
    anchor_href.reset();
    anchor_name.reset();
    if (tag == nullptr) return;
    if (char* h = ParseMarkTag(tag, "a", "href")) {
        anchor_href = h;
        std::free(h);
    }
    if (char* n = ParseMarkTag(tag, "a", "name")) {
        anchor_name = n;
        std::free(n);
    }
}

void SetElementAnchor(ElementRecord* e) {
    if (layout.AnchorText == nullptr) return;
    if (anchor_href) e->anchor_href = dup_string(*anchor_href);
    if (anchor_name) e->anchor_name = dup_string(*anchor_name);
}

void FreeDescStack(DescRec*& top) {
    while (top != nullptr && top != &layout.BaseDesc) {
        DescRec* next = top->next;
        delete top;
        top = next;
    }
    top = &layout.BaseDesc;
}

void FreeSelect(SelectInfo*& s) {
    if (s == nullptr) return;
    std::free(s->retval_buf);
    std::free(s->option_buf);
    for (char* p : s->returns)
        std::free(p);
    for (char* p : s->options)
        std::free(p);
    for (char* p : s->values)
        std::free(p);
    delete s;
    s = nullptr;
}

void FreeForm(FormInfo* f) {
    std::free(f->action);
    std::free(f->method);
    std::free(f->enctype);
    std::free(f->enc_entity);
    std::free(f->accept_charset);
    std::free(f);
}

// Puts a finished run of text on the line: an element from line_x to the pen.
void PlaceRun(HTMLWidget hw, const std::string& run, int line_x, int* x, int* y) {
    AddFElement(hw, ELEM_TEXT, layout.currentFont, line_x, *y, run.c_str());
    layout.Current->width = *x - line_x + 1;
    AdjustBaseLine();
    layout.PF_LF_State = 0;
}

bool LineEndSuppressed() {
    return layout.EmptyRegion || (layout.CurrentTable != nullptr && !TableInCell());
}

void ResetLayout(HTMLWidget hw, int width) {
    LayoutState& L = layout;
    L.Width = width;
    L.MaxWidth = width;
    L.MarginW = hw->html.marginWidth;
    L.TextIndent = hw->html.marginWidth;
    L.LineNumber = 1;
    L.BaseLine = -100;
    L.LineBottom = 0;
    L.CharsInLine = 0;
    L.NeedSpace = 0;
    L.PF_LF_State = 0;
    L.Preformat = 0;
    L.EmptyRegion = true;
    L.ElementId = 0;
    L.WidgetId = 0;
    L.Current = nullptr;
    L.PrevContextEnd = nullptr;
    L.ListMarker = nullptr;
    L.currentFont = hw->html.fonts.font;
    L.FontStack.assign(1, hw->html.fonts.font);
    L.saveFont = nullptr;
    L.Fg = hw->html.foreground;
    L.Bg = hw->core.background_pixel;
    L.Underlines = 0;
    L.DashedUnderlines = false;
    L.Strikeout = false;
    L.UnderlineDepth = 0;
    L.StrikeDepth = 0;
    L.Raise = 0;
    L.RaiseStack.clear();
    L.Heading = 0;
    L.AlignStack.clear();
    L.IndentLevel = 0;
    FreeDescStack(L.ListData);
    FreeDescStack(L.DescType);
    L.BaseDesc = DescRec{};
    SetAnchor(nullptr);
    L.Special = 0;
    L.SpecialsText.clear();
    L.HaveSpecialsText = false;
    if (L.CurrentForm != nullptr) FreeForm(L.CurrentForm);
    L.CurrentForm = nullptr;
    FreeSelect(L.CurrentSelect);
    L.TextAreaBuf.clear();
    L.HaveTextArea = false;
    L.ButtonTag.clear();
    L.ButtonText.clear();
    L.HaveButton = false;
    L.MediaWord = nullptr;
    L.CurrentTable = nullptr;
    L.TableDepth = 0;
    L.CurrentTblColumn = 65535;
    L.CellMaxX = 0;
    L.errors_in_HTML_document = 0;
}

void OpenForm(HTMLWidget hw, const char* tag, const char* mark_name) {
    FormInfo* f = static_cast<FormInfo*>(std::calloc(1, sizeof(FormInfo)));
    if (f == nullptr) return;
    f->widget = reinterpret_cast<Widget>(hw);
    f->action = ParseMarkTag(tag, mark_name, "ACTION");
    f->method = ParseMarkTag(tag, mark_name, "METHOD");
    f->enctype = ParseMarkTag(tag, mark_name, "ENCTYPE");
    f->enc_entity = ParseMarkTag(tag, mark_name, "ENCENTITY");
    f->accept_charset = ParseMarkTag(tag, mark_name, "ACCEPT-CHARSET");
    f->start = layout.WidgetId;
    f->end = -1;
    layout.CurrentForm = f;
}

void CloseForm(HTMLWidget hw) {
    AddNewForm(hw, layout.CurrentForm);
    layout.CurrentForm = nullptr;
}

void LeavePreformat(HTMLWidget hw, int* x, int* y) {
    layout.Preformat = 0;
    if (layout.CurrentTable != nullptr && !TableInCell()) return;
    layout.PF_LF_State = layout.PF_LF_State == 2 ? 1 : 0;
    ConditionalLineFeed(hw, x, y, 1);
}

void SearchPrompt(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    OpenForm(hw, mark->tag, "isindex");
    ConditionalLineFeed(hw, x, y, 1);
    EnsureCell(hw, x, y);
    HRulePlace(hw, x, y, layout.Width);
    ConditionalLineFeed(hw, x, y, 1);
    FormatPlace(hw, "This is a searchable index.  Enter search keywords: ", x, y, layout.Width);
    std::string field = "input SIZE=25 NAME=\"isindex\"";
    WidgetPlace(hw, field.data(), x, y, layout.Width);
    FormatPlace(hw, ";\n press this button to submit the query: ", x, y, layout.Width);
    std::string button = "input TYPE=\"submit\"";
    WidgetPlace(hw, button.data(), x, y, layout.Width);
    FormatPlace(hw, ".\n", x, y, layout.Width);
    ConditionalLineFeed(hw, x, y, 1);
    HRulePlace(hw, x, y, layout.Width);
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 1);
    if (layout.CurrentForm != nullptr) {
        layout.CurrentForm->end = layout.WidgetId;
        ConditionalLineFeed(hw, x, y, 2);
        CloseForm(hw);
    }
}

// The ALT text of the image just placed, for the text renderings ("[ALT]").
void KeepAltText(const char* tag) {
    ElementRecord* e = layout.Current;
    if (e == nullptr || e->type != ELEM_IMAGE || e->image == nullptr) return;
    std::free(e->image->alt);
    e->image->alt = ParseMarkTag(tag, "img", "alt");
    if (e->image->alt != nullptr) {
        clean_white_space(e->image->alt);
        if (e->image->alt[0] == '\0') {
            std::free(e->image->alt);
            e->image->alt = nullptr;
        }
    }
}

// What a form control shows, as the text renderings write it: a button its
// label, a field its value, a menu its chosen entry. Kept as the control
// element's text (drawing never paints a control's text).
std::string ControlLabel(const char* mark_text) {
    auto attribute = [&](const char* name) {
        std::optional<std::string> v;
        if (char* a = ParseMarkTag(mark_text, "input", name)) {
            v = a;
            std::free(a);
        }
        return v;
    };
    std::string type = attribute("type").value_or("text");
    for (char& c : type)
        c = AsciiLower(c);
    std::string value = attribute("value").value_or("");
    // A BUTTON element shows its content, which the layout passes escaped.
    if (std::optional<std::string> content = attribute("buttontext")) {
        value = *content;
        UnMuckTextAreaValue(value.data());
        value.resize(std::strlen(value.c_str()));
    }
    for (char& c : value)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
    clean_white_space(value.data());
    value.resize(std::strlen(value.c_str()));
    if (type == "submit") return "[" + (value.empty() ? std::string("Submit") : value) + "]";
    if (type == "reset") return "[" + (value.empty() ? std::string("Reset") : value) + "]";
    if (type == "button") return value.empty() ? std::string() : "[" + value + "]";
    if (type == "checkbox") return attribute("checked") ? "[x]" : "[ ]";
    if (type == "radio") return attribute("checked") ? "(*)" : "( )";
    if (type == "password") return "[password]";
    if (type == "file") return "[file]";
    if (type == "select") {
        if (value.empty()) {
            // Nothing chosen: a menu shows its first entry.
            std::string options = attribute("options").value_or("");
            value = options.substr(0, options.find(','));
        }
        return "[" + value + "]";
    }
    return value.empty() ? "[" + type + "]" : "[" + type + ": " + value + "]";
}

void KeepControlLabel(const char* mark_text) {
    ElementRecord* e = layout.Current;
    if (e == nullptr || e->type != ELEM_WIDGET || e->text != nullptr) return;
    std::string label = ControlLabel(mark_text);
    if (label.empty()) return;
    e->text = dup_string(label);
    e->text_size = static_cast<int>(label.size() + 1);
}

} // namespace

std::string SelectMarkText(SelectInfo* s) {
    ProcessOption(s);
    char* labels = ComposeCommaList(s->options.data(), static_cast<int>(s->options.size()));
    char* returns = ComposeCommaList(s->returns.data(), static_cast<int>(s->returns.size()));
    char* values = ComposeCommaList(s->values.data(), static_cast<int>(s->values.size()));
    std::string text = "input type=select options=\"";
    text += labels ? labels : "";
    text += "\" returns=\"";
    text += returns ? returns : "";
    text += "\" value=\"";
    text += values ? values : "";
    text += "\"";
    const char* own = s->mark->tag;
    text += std::strlen(own) > 6 ? own + 6 : "";
    std::free(labels);
    std::free(returns);
    std::free(values);
    return text;
}

namespace {

// End of a select list: its options become the mark text of one control.
void FinishSelect(HTMLWidget hw, int* x, int* y) {
    std::string text = SelectMarkText(layout.CurrentSelect);
    FreeSelect(layout.CurrentSelect);
    layout.Special = 0;
    EnsureCell(hw, x, y);
    WidgetPlace(hw, text.data(), x, y, layout.Width);
    KeepControlLabel(text.c_str());
}

} // namespace

// ------------------------------------------------------------------ fonts

void NewFont(const TextFont* font) {
    if (font != nullptr) layout.LineHeight = font_height(font);
}

void PushFont(const TextFont* font) {
    layout.FontStack.push_back(font);
}

const TextFont* PopFont() {
    if (layout.FontStack.size() <= 1)
        return layout.FontStack.empty() ? nullptr : layout.FontStack[0];
    const TextFont* f = layout.FontStack.back();
    layout.FontStack.pop_back();
    return f;
}

// ----------------------------------------------------------- display list

ElementRecord* AddEle(ElementRecord** head, ElementRecord* tail, ElementRecord* element) {
    element->next = nullptr;
    element->prev = tail;
    if (tail != nullptr)
        tail->next = element;
    else
        *head = element;
    return element;
}

void FreeLineList(ElementRecord* list) {
    while (list != nullptr) {
        ElementRecord* next = list->next;
        std::free(list->anchor_name);
        std::free(list->anchor_href);
        std::free(list->text);
        if (list->image != nullptr) {
            std::free(list->image->name);
            std::free(list->image->alt);
            std::free(list->image);
        }
        DeleteElement(list);
        list = next;
    }
}

ElementRecord** MakeLineList(ElementRecord* list, int count) {
    if (count <= 0) return nullptr;
    auto** lines = static_cast<ElementRecord**>(std::calloc(count, sizeof(ElementRecord*)));
    if (lines == nullptr) return nullptr;
    for (ElementRecord* e = list; e != nullptr; e = e->next) {
        if (e->line_number >= 1 && e->line_number <= count && lines[e->line_number - 1] == nullptr)
            lines[e->line_number - 1] = e;
    }
    return lines;
}

ElementRecord* AddFElement(HTMLWidget hw, int kind, const TextFont* font, int x, int y,
                           const char* text) {
    LayoutState& L = layout;
    ElementRecord* e = L.Current != nullptr ? L.Current->next : hw->html.formattedElements;
    char* kept = nullptr;
    int kept_size = 0;
    if (e != nullptr) {
        // Take over the next element of the previous layout.
        std::free(e->anchor_name);
        std::free(e->anchor_href);
        if (e->image != nullptr) {
            std::free(e->image->name);
            std::free(e->image->alt);
            std::free(e->image);
        }
        kept = e->text;
        kept_size = e->text_size;
    } else {
        e = NewElement();
        AddEle(&hw->html.formattedElements, L.Current, e);
    }
    ElementRecord* before = L.Current;

    e->type = static_cast<ElementKind>(kind);
    e->font = font;
    e->x = x;
    e->y = y;
    e->column = L.CurrentTblColumn;
    e->line_number = L.LineNumber;
    e->line_height = L.LineHeight;
    e->fg = L.Fg;
    e->bg = L.Bg;
    e->underline_count = L.Underlines;
    e->dashed_underline = L.DashedUnderlines;
    e->strikeout = L.Strikeout;
    e->heading = static_cast<char>(L.Heading);
    e->indent_level = L.IndentLevel;
    e->y_offset = 0;
    e->width = 0;
    e->selected = 0;
    e->select_start = 0;
    e->select_end = 0;
    e->alignment = 0;
    e->image = nullptr;
    e->widget = nullptr;
    e->text = nullptr;
    e->text_size = 0;
    e->anchor_name = nullptr;
    e->anchor_href = nullptr;
    e->soft_wrap = kind == ELEM_LINEFEED && placing_wrap ? 1 : 0;
    L.EmptyRegion = false;
    L.Current = e;

    auto store_text = [&](const char* t) {
        if (t == nullptr) return;
        std::size_t n = std::strlen(t);
        if (kept != nullptr && static_cast<std::size_t>(kept_size) >= n + 1) {
            std::memcpy(kept, t, n + 1);
            e->text = kept;
            kept = nullptr;
        } else {
            e->text = dup_string(t, n);
        }
        e->text_size = static_cast<int>(n + 1);
    };
    auto baseline_as_bullet = [&]() {
        int a = font_ascent(font);
        if (HaveRealBaseLine(a) && L.BaseLine > a) e->y_offset = L.BaseLine - a;
    };

    switch (kind) {
    case ELEM_TEXT:
        e->element_id = ++L.ElementId;
        store_text(text);
        SetElementAnchor(e);
        break;
    case ELEM_BULLET:
        e->element_id = L.ElementId;
        e->underline_count = 0;
        baseline_as_bullet();
        break;
    case ELEM_LINEFEED:
        e->element_id = L.ElementId;
        e->underline_count = 0;
        e->line_height = std::max(L.LineHeight, L.BaseLine + L.LineBottom);
        if (L.AnchorText != nullptr && anchor_href && before != nullptr &&
            before->anchor_href != nullptr &&
            EqualNoCase(before->anchor_href, anchor_href->c_str())) {
            SetElementAnchor(e);
        } else {
            e->fg = hw->html.foreground;
        }
        break;
    case ELEM_IMAGE:
        e->element_id = ++L.ElementId;
        e->underline_count = 0;
        store_text(text);
        SetElementAnchor(e);
        HTMLGetImage(hw, e, 0);
        break;
    case ELEM_WIDGET:
        e->element_id = ++L.ElementId;
        e->underline_count = 0;
        ++L.WidgetId;
        SetElementAnchor(e);
        e->widget =
            MakeWidget(hw, const_cast<char*>(text), x + 2, y + 2, L.WidgetId, L.CurrentForm);
        if (e->widget == nullptr) std::fputs("AddFElement: Could not make widget.\n", stderr);
        break;
    case ELEM_HRULE:
        e->element_id = ++L.ElementId;
        e->underline_count = 0;
        baseline_as_bullet();
        break;
    case ELEM_FRAME: // a table frame piece; the table module sets its box
        e->element_id = L.ElementId;
        e->underline_count = 0;
        break;
    default:
        std::fprintf(stderr, "AddFElement:  Unknown type %d\n", kind);
        e->element_id = L.ElementId;
        break;
    }
    if (pending_id && kind != ELEM_LINEFEED) {
        if (e->anchor_name == nullptr) e->anchor_name = dup_string(*pending_id);
        pending_id.reset();
    }
    std::free(kept);
    return e;
}

// --------------------------------------------------------- line alignment

namespace {

// One entry of the alignment stack: the block mark that opened it and its alignment.
constexpr int kAlignShift = 8; // AlignStack entries hold kind << 8 | alignment

char CurrentAlign() {
    return layout.AlignStack.empty() ? 0 : static_cast<char>(layout.AlignStack.back() & 0xff);
}

// Moves the elements of the line in progress right so that it stands centred or
// right-aligned in the room between the indent and the right margin. Trailing
// blanks of the last run do not count, so a right-aligned line ends flush with
// the margin. Tables align their cells themselves, and preformatted lines keep
// their columns.
void AlignLine(int* x) {
    LayoutState& L = layout;
    const char align = CurrentAlign();
    if (align != 'c' && align != 'r') return;
    if (L.CurrentTable != nullptr || L.Preformat || L.Current == nullptr ||
        L.Current == L.PrevContextEnd)
        return;
    int used_end = *x;
    const ElementRecord* last = L.Current;
    if (last->type == ELEM_TEXT && last->text != nullptr && last->font != nullptr) {
        int n = 0;
        for (int i = last->text_size - 2; i >= 0 && last->text[i] == ' '; --i)
            ++n;
        used_end -= n * TextWidth(last->font, " ", 1);
    }
    const int room = L.Width - L.MarginW - used_end;
    const int delta = align == 'c' ? room / 2 : room;
    if (delta <= 0) return;
    for (ElementRecord* e = L.Current; e != nullptr && e != L.PrevContextEnd; e = e->prev)
        e->x += delta;
    *x += delta;
}

// The alignment a block mark asks for: its ALIGN attribute, else a text-align
// in its style, else none (0).
char AlignAttribute(const char* tag, const char* name) {
    if (tag == nullptr || std::strchr(tag, ' ') == nullptr) return 0;
    char result = 0;
    if (char* a = ParseMarkTag(tag, name, "align")) {
        if (EqualNoCase(a, "center") || EqualNoCase(a, "middle"))
            result = 'c';
        else if (EqualNoCase(a, "right"))
            result = 'r';
        else if (EqualNoCase(a, "left") || EqualNoCase(a, "justify"))
            result = 'l';
        std::free(a);
    }
    if (result == 0) {
        if (char* style = ParseMarkTag(tag, name, "style")) {
            result = CSSTextAlign(style);
            std::free(style);
        }
    }
    return result;
}

void CloseParagraphAlign();

// A block opens: its own alignment, or the enclosing one. A p left open by the
// page ends where the next block starts, as in HTML.
void PushAlign(MarkKind kind, char align) {
    LayoutState& L = layout;
    CloseParagraphAlign();
    if (align == 0) align = CurrentAlign();
    L.AlignStack.push_back(kind << kAlignShift | static_cast<unsigned char>(align));
}

// A block ends: its entry goes, with the entries of blocks left open inside it.
// An end mark without a start changes nothing.
void PopAlign(MarkKind first, MarkKind last) {
    LayoutState& L = layout;
    for (std::size_t i = L.AlignStack.size(); i-- > 0;) {
        const int kind = L.AlignStack[i] >> kAlignShift;
        if (kind >= first && kind <= last) {
            L.AlignStack.resize(i);
            return;
        }
    }
}

void PopAlign(MarkKind kind) {
    PopAlign(kind, kind);
}

// Blocks that end an open p, as HTML has them.
void CloseParagraphAlign() {
    LayoutState& L = layout;
    if (!L.AlignStack.empty() && (L.AlignStack.back() >> kAlignShift) == MARK_P)
        L.AlignStack.pop_back();
}

} // namespace

// Notes the id attribute of a start mark.
static void NoteElementId(const char* tag) {
    const char* p = tag;
    if (*p == '+') ++p;
    std::size_t n = std::strcspn(p, " \t\r\n");
    if (n == 0 || std::strchr(p, '=') == nullptr) return;
    std::string name(p, n);
    if (char* id = ParseMarkTag(tag, name.c_str(), "id")) {
        if (*id) pending_id = id;
        std::free(id);
    }
}

// -------------------------------------------------------------- line ends

bool HaveRealBaseLine(int ascent) {
    LayoutState& L = layout;
    if (L.BaseLine >= 0) return true;
    L.BaseLine = ascent;
    L.LineBottom =
        ((L.LineBottom != 0 && L.LineBottom > L.LineHeight) ? L.LineBottom : L.LineHeight) - ascent;
    return false;
}

void ShiftLineElements(int delta) {
    if (layout.Current == nullptr) return;
    for (ElementRecord* e = layout.Current->prev; e != nullptr && e != layout.PrevContextEnd;
         e = e->prev)
        e->y_offset += delta;
}

void AdjustBaseLine() {
    LayoutState& L = layout;
    if (L.Current == nullptr || L.Current->font == nullptr) return;
    // Raised (sup) and lowered (sub) text stands as if its ascent were larger
    // or smaller by the shift, so that its baseline lies above or below the line's.
    int a = std::max(font_ascent(L.Current->font) + L.Raise, 1);
    if (!HaveRealBaseLine(a)) return;
    if (L.BaseLine >= a) {
        L.Current->y_offset = L.BaseLine - a;
    } else {
        ShiftLineElements(a - L.BaseLine);
        L.BaseLine = a;
    }
    L.LineBottom = std::max(L.LineBottom, L.LineHeight - a);
}

void LinefeedPlace(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    if (L.CurrentTable != nullptr)
        L.CellMaxX = std::max(L.CellMaxX, *x);
    else
        L.MaxWidth = std::max(L.MaxWidth, *x + hw->html.marginWidth);
    if (L.BaseLine < 0) L.BaseLine = 0;
    if (L.LineHeight > L.BaseLine + L.LineBottom) L.LineBottom = L.LineHeight - L.BaseLine;
    AlignLine(x);
    AddFElement(hw, ELEM_LINEFEED, L.currentFont, *x, *y, nullptr);
    if (L.CurrentTable != nullptr) TableMarkLineEnd(L.Current);
    *x = L.TextIndent;
    *y += L.BaseLine + L.LineBottom;
    L.CharsInLine = 0;
    L.NeedSpace = 0;
    L.LineBottom = 0;
    L.BaseLine = -100;
    L.PrevContextEnd = L.Current;
    if (L.CurrentTable == nullptr) L.LineNumber += 1;
}

void LineFeed(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    if (L.Preformat) {
        if (L.PF_LF_State != 0) return;
        L.PF_LF_State = 1;
    } else if (L.PF_LF_State < 2) {
        L.PF_LF_State += 1;
    }
    if (LineEndSuppressed()) return;
    LinefeedPlace(hw, x, y);
}

void HardLineFeed(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    if (L.Preformat) {
        if (L.PF_LF_State == 1) {
            L.PF_LF_State = 2;
            return;
        }
        L.PF_LF_State = 2;
    }
    if (LineEndSuppressed()) return;
    LinefeedPlace(hw, x, y);
}

void ConditionalLineFeed(HTMLWidget hw, int* x, int* y, int state) {
    LayoutState& L = layout;
    if (L.PF_LF_State >= state) return;
    // A blank line asked for right after a list item's bullet or number (by a
    // p or a heading that begins the item) would leave the bullet alone on its
    // line, above its text: the item's first line is the marker's line.
    if (state == 2 && L.Current != nullptr && L.Current == L.ListMarker) return;
    if (state == 2 && hw->html.percentVerticalSpace > 0) {
        int saved = L.LineHeight;
        L.LineHeight = L.LineHeight * hw->html.percentVerticalSpace / 100;
        LineFeed(hw, x, y);
        L.LineHeight = saved;
    } else {
        LineFeed(hw, x, y);
    }
}

// ------------------------------------------------------------ text placement

void IfNeedSpaceDo(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    if (L.Preformat || L.NeedSpace >= 0) return;
    int n = L.NeedSpace == -2 ? 2 : 1;
    const char* spaces = n == 2 ? "  " : " ";
    AddFElement(hw, ELEM_TEXT, L.currentFont, *x, *y, spaces);
    ElementRecord* e = L.Current;
    std::free(e->anchor_href);
    std::free(e->anchor_name);
    e->anchor_href = nullptr;
    e->anchor_name = nullptr;
    e->underline_count = 0;
    e->width = TextWidth(L.currentFont, spaces, n);
    AdjustBaseLine();
    *x += e->width;
    L.CharsInLine += n;
    L.PF_LF_State = 0;
    L.NeedSpace = 0;
}

void FormatPlace(HTMLWidget hw, const char* text, int* x, int* y, int width) {
    LayoutState& L = layout;
    if (text == nullptr) return;
    const int right = L.CurrentTable != nullptr ? 0 : L.MarginW;
    std::string& line = L.CompLine;
    line.clear();
    int line_x = *x;
    // The font stays the same through the text: a blank's width is asked once.
    const TextFont* const font = L.currentFont;
    const int blank = font != nullptr ? font->Advance(" ", 1) : 0;
    // Width of `spaces` blanks followed by the n bytes at s.
    auto measure = [&](const unsigned char* s, std::size_t n, int spaces) {
        if (font == nullptr) return 0;
        return spaces * blank + font->Advance(reinterpret_cast<const char*>(s), n);
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + std::strlen(text);
    bool skipped = false;
    bool joined = false; // the word follows the one before at a break between wide characters
    for (;;) {
        skipped = false;
        while (*p != 0 && is_space(*p)) {
            ++p;
            skipped = true;
        }
        if (skipped && L.NeedSpace > 0) L.NeedSpace = -L.NeedSpace;
        if (*p == 0) break;
        const unsigned char* w = p;
        p = WordEnd(p, end);
        const std::size_t wlen = p - w;

        int prefix = 0;
        if (L.NeedSpace < 0)
            prefix = -L.NeedSpace;
        else if (L.NeedSpace > 0 && !joined && L.Current != nullptr && L.Current->type != ELEM_TEXT)
            prefix = L.NeedSpace;
        joined = *p != 0 && !is_space(*p);
        bool all_punct = true;
        for (std::size_t i = 0; i < wlen && all_punct; ++i)
            all_punct = is_punct(w[i]);
        const bool unbreakable = (all_punct && prefix == 0) || *x == L.TextIndent;
        int ww = measure(w, wlen, prefix);

        if (unbreakable || *x + ww + right <= width) {
            bool with_prefix = true;
            if (prefix > 0 && L.AnchorText != nullptr && line.empty()) {
                // The space before an anchor's first word belongs to the anchor only
                // when the element before is part of the same anchor.
                const bool same = L.Current != nullptr && L.Current->anchor_href != nullptr &&
                                  anchor_href &&
                                  std::strcmp(L.Current->anchor_href, anchor_href->c_str()) == 0;
                if (!same) {
                    L.NeedSpace = -prefix;
                    IfNeedSpaceDo(hw, x, y);
                    with_prefix = false;
                    line_x = *x;
                    ww = measure(w, wlen, 0);
                }
            }
            if (with_prefix) line.append(prefix, ' ');
            line.append(reinterpret_cast<const char*>(w), wlen);
        } else {
            if (!line.empty()) PlaceRun(hw, line, line_x, x, y);
            placing_wrap = true;
            LineFeed(hw, x, y);
            placing_wrap = false;
            line_x = *x;
            ww = measure(w, wlen, 0);
            line.assign(reinterpret_cast<const char*>(w), wlen);
        }
        L.NeedSpace = 1;
        *x += ww;
    }
    if (skipped && !line.empty()) {
        int n = L.NeedSpace == -2 ? 2 : 1;
        int sw = TextWidth(L.currentFont, "  ", n);
        if (*x + sw <= width - right) {
            line.append(n, ' ');
            *x += sw;
            L.NeedSpace = 0;
        }
    }
    if (!line.empty()) PlaceRun(hw, line, line_x, x, y);
}

void PreformatPlace(HTMLWidget hw, const char* text, int* x, int* y, int /*width*/) {
    LayoutState& L = layout;
    if (text == nullptr) return;
    std::string& line = L.CompLine;
    std::string& seg = L.CompWord;
    line.clear();
    int line_x = *x;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        if (*p == '\r' || *p == '\f') {
            ++p;
            continue;
        }
        if (*p == '\n') {
            if (!line.empty()) PlaceRun(hw, line, line_x, x, y);
            line.clear();
            HardLineFeed(hw, x, y);
            line_x = *x;
            ++p;
            continue;
        }
        seg.clear();
        for (; *p != 0 && *p != '\n' && is_space(*p); ++p) {
            if (*p == '\t') {
                int column = L.CharsInLine + static_cast<int>(seg.size());
                seg.append(8 - column % 8, ' ');
            } else {
                seg += ' ';
            }
        }
        int columns = static_cast<int>(seg.size());
        for (; *p != 0 && !is_space(*p); ++p) {
            seg += static_cast<char>(*p);
            if ((*p & 0xC0) != 0x80) ++columns; // a character's first byte
        }
        line += seg;
        *x += TextWidth(L.currentFont, seg.data(), static_cast<int>(seg.size()));
        L.CharsInLine += columns;
        L.NeedSpace = 1;
    }
    if (!line.empty()) PlaceRun(hw, line, line_x, x, y);
}

void DisplayMessage(HTMLWidget hw, int* x, int* y, const char* message, const TextFont* font,
                    int width, int centre) {
    PushFont(layout.currentFont);
    SetFont(font);
    if (centre) {
        int w = TextWidth(font, message, static_cast<int>(std::strlen(message)));
        int shift = (width - *x - w) / 2;
        if (shift > 0) *x += shift;
    }
    FormatPlace(hw, message, x, y, width);
    SetFont(PopFont());
}

// ------------------------------------------------------ preformatted width

const char* MaxTextWidth(const char* text, int* column) {
    const char* p = text;
    if (*p == '\n') {
        *column = 0;
        ++p;
    }
    for (; *p != '\0' && *p != '\n'; ++p) {
        if (*p == '\t')
            *column = (*column / 8 + 1) * 8;
        else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) // one per UTF-8 character
            *column += 1;
    }
    return p;
}

int DocumentWidth(HTMLWidget hw, MarkUp* list) {
    int pre_depth = 0, listing_depth = 0;
    int pre_col = 0, listing_col = 0;
    int pre_max = 0, listing_max = 0;
    for (MarkUp* m = list; m != nullptr; m = m->next) {
        switch (m->type) {
        case MARK_PRE:
        case MARK_XMP:
        case MARK_PLAINTEXT:
            pre_depth = m->is_end ? std::max(0, pre_depth - 1) : pre_depth + 1;
            pre_col = listing_col = 0;
            break;
        case MARK_LISTING:
            listing_depth = m->is_end ? std::max(0, listing_depth - 1) : listing_depth + 1;
            pre_col = listing_col = 0;
            break;
        case MARK_BR:
            // A line break inside preformatted text ends the line as a newline does;
            // without this a block written with <br> counts as one endless line.
            pre_col = listing_col = 0;
            break;
        case MARK_TEXT: {
            int* col = nullptr;
            int* max = nullptr;
            if (pre_depth > 0) {
                col = &pre_col;
                max = &pre_max;
            } else if (listing_depth > 0) {
                col = &listing_col;
                max = &listing_max;
            }
            if (col == nullptr || m->text == nullptr) break;
            for (const char* p = m->text; *p != '\0';) {
                p = MaxTextWidth(p, col);
                *max = std::max(*max, *col);
            }
            break;
        }
        default:
            break;
        }
    }
    const DocumentFonts& f = hw->html.fonts;
    int a = f.plainFont ? pre_max * f.plainFont->Metrics().max_advance : 0;
    int b = f.listingFont ? listing_max * f.listingFont->Metrics().max_advance : 0;
    return std::max(a, b);
}

// ------------------------------------------------------------ select lists

void ProcessOption(SelectInfo* select) {
    if (select == nullptr || select->option_buf == nullptr) return;
    clean_white_space(select->option_buf);
    select->options.push_back(select->option_buf);
    select->returns.push_back(select->retval_buf);
    if (select->is_value == 1)
        select->values.push_back(dup_string(select->option_buf, std::strlen(select->option_buf)));
    select->option_buf = nullptr;
    select->retval_buf = nullptr;
}

void TextAreaAddValue(std::string& buffer, const char* text) {
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '\'') {
            buffer += '\\';
            buffer += *p;
        } else if (*p == '"') {
            buffer += '\'';
        } else {
            buffer += *p;
        }
    }
}

// ------------------------------------------------------------ buttons and media

// A BUTTON's content is its label: the control is made at the end mark (or where the form
// or the page ends first), from a mark text composed as an INPUT's, whose TYPE (submit
// unless reset or button) and BUTTONTEXT (the label, escaped as a text area's value) come
// before the button's own attributes.
void FinishButton(HTMLWidget hw, int* x, int* y) {
    LayoutState& L = layout;
    std::string label;
    for (char c : L.ButtonText) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space && (label.empty() || label.back() == ' ')) continue;
        label += space ? ' ' : c;
    }
    if (!label.empty() && label.back() == ' ') label.pop_back();
    const char* attributes = L.ButtonTag.size() > 6 ? L.ButtonTag.c_str() + 6 : "";
    char* kind = ParseMarkTag(L.ButtonTag.c_str(), "button", "TYPE");
    const char* type = "submit";
    if (kind != nullptr && (EqualNoCase(kind, "reset") || EqualNoCase(kind, "button"))) type = kind;
    std::string text = "input type=";
    text += type;
    text += " buttontext=\"";
    TextAreaAddValue(text, label.c_str());
    text += "\" ";
    text += attributes;
    std::free(kind);
    L.HaveButton = false;
    L.ButtonTag.clear();
    L.ButtonText.clear();
    L.Special = 0;
    EnsureCell(hw, x, y);
    WidgetPlace(hw, text.data(), x, y, L.Width);
    KeepControlLabel(text.c_str());
}

// Pages and media that other programs show are links to their source: a frame or an
// inline frame on a line of its own ("FRAME: name"), a video, a sound, an embedded or
// other object in the text ("VIDEO: title"). The link text is the TITLE, else the NAME,
// else the URL itself.
void MediaLink(HTMLWidget hw, const MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    struct Kind {
        MarkKind type;
        const char* name;
        const char* word;
        const char* source;
        bool block;
    };
    static const Kind kKinds[] = {
        {MARK_IFRAME, "iframe", "IFRAME", "src", true},
        {MARK_FRAME, "frame", "FRAME", "src", true},
        {MARK_VIDEO, "video", "VIDEO", "src", false},
        {MARK_AUDIO, "audio", "AUDIO", "src", false},
        {MARK_EMBED, "embed", "EMBED", "src", false},
        {MARK_OBJECT, "object", "OBJECT", "data", false},
        {MARK_SOURCE, "source", nullptr, "src", false},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (k.type == mark->type) kind = &k;
    if (kind == nullptr) return;
    const char* word = kind->word != nullptr ? kind->word : L.MediaWord;
    if (mark->type == MARK_VIDEO || mark->type == MARK_AUDIO) L.MediaWord = kind->word;
    if (word == nullptr) return; // a SOURCE of a picture
    auto attribute = [&](const char* name) {
        std::optional<std::string> value;
        if (char* v = ParseMarkTag(mark->tag, kind->name, name)) {
            std::string text(v);
            std::free(v);
            clean_white_space(text.data());
            text.resize(std::strlen(text.c_str()));
            if (!text.empty()) value = std::move(text);
        }
        return value;
    };
    std::optional<std::string> source = attribute(kind->source);
    if (!source) return;
    std::optional<std::string> label = attribute("title");
    if (!label) label = attribute("name");
    if (!label) label = source;
    if (kind->block) ConditionalLineFeed(hw, x, y, 1);
    auto place = [&](const char* text) {
        std::string copy = text;
        MarkUp piece{MARK_TEXT, 0, nullptr, copy.data(), nullptr, nullptr};
        TriggerMarkChanges(hw, &piece, x, y);
    };
    // Inline, the word is a word of the text: a blank keeps it from the one before.
    place((std::string(kind->block ? "" : " ") + word + ": ").c_str());
    if (L.AnchorText != nullptr) {
        place(label->c_str()); // inside a link already: no link of its own
    } else {
        std::string tag = "a href=\"";
        for (char c : *source)
            tag += c == '"' ? std::string("%22") : std::string(1, c);
        tag += '"';
        MarkUp open{MARK_A, 0, tag.data(), nullptr, nullptr, nullptr};
        TriggerMarkChanges(hw, &open, x, y);
        place(label->c_str());
        std::string end_tag = "/a";
        MarkUp close{MARK_A, 1, nullptr, nullptr, end_tag.data(), nullptr};
        TriggerMarkChanges(hw, &close, x, y);
    }
    if (kind->block) ConditionalLineFeed(hw, x, y, 1);
}

// ------------------------------------------------------------ mark handling
// One handler for the opening and one for the closing of each mark the layout
// knows; HTMLmarks.cpp finds them by the mark's kind.

namespace {

// Text and marks inside a title, caption, option, text area or button are collected
// as that element's text instead of being laid out.
void CollectSpecialText(HTMLWidget, MarkUp* mark, int*, int*) {
    LayoutState& L = layout;
    const char* text = mark->text;
    if (L.CurrentSelect != nullptr) {
        SelectInfo* s = L.CurrentSelect;
        if (s->option_buf != nullptr) {
            std::size_t a = std::strlen(s->option_buf), b = std::strlen(text);
            char* joined = static_cast<char*>(std::realloc(s->option_buf, a + b + 1));
            if (joined != nullptr) {
                std::memcpy(joined + a, text, b + 1);
                s->option_buf = joined;
            }
        }
    } else if (L.HaveTextArea) {
        TextAreaAddValue(L.TextAreaBuf, text);
    } else if (L.HaveButton) {
        L.ButtonText += text;
    } else {
        L.SpecialsText += text;
        L.HaveSpecialsText = true;
    }
}

void BeginSpecialText() {
    LayoutState& L = layout;
    L.SpecialsText.clear();
    L.HaveSpecialsText = false;
    L.Special = 1;
}

void EndSpecialText() {
    LayoutState& L = layout;
    L.SpecialsText.clear();
    L.HaveSpecialsText = false;
    L.Special = 0;
}

// The font before the mark that changed it comes back.
void RestoreFont() {
    SetFont(PopFont());
}

const TextFont* HeadingFont(const HTMLPart& h, MarkKind type) {
    const TextFont* const fonts[] = {h.fonts.header1Font, h.fonts.header2Font, h.fonts.header3Font,
                                     h.fonts.header4Font, h.fonts.header5Font, h.fonts.header6Font};
    return fonts[type - MARK_H1];
}

// Figures and fieldsets stand apart by a blank line, as their margins make them in
// other browsers.
bool SpacedBlock(MarkKind type) {
    return type == MARK_FIGURE || type == MARK_FIELDSET;
}

} // namespace

void PlaceText(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    const char* text = mark->text;
    if (text == nullptr) return;
    if (L.Special) {
        CollectSpecialText(hw, mark, x, y);
        return;
    }
    if (L.CurrentTable != nullptr) {
        bool visible = false;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && !visible;
             ++p)
            visible = *p > ' ' && *p < 127;
        if (visible)
            EnsureTableItemOpen(hw, x, y);
        else if (!TableInCell())
            return;
    }
    if (L.Preformat)
        PreformatPlace(hw, text, x, y, L.Width);
    else
        FormatPlace(hw, text, x, y, L.Width);
}

void OpenTitle(HTMLWidget, MarkUp*, int*, int*) {
    BeginSpecialText();
}

void CloseTitle(HTMLWidget hw, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    HTMLPart& h = hw->html;
    L.Special = 0;
    if (h.titleText == nullptr && L.HaveSpecialsText) h.titleText = dup_string(L.SpecialsText);
    EndSpecialText();
}

void OpenCaption(HTMLWidget, MarkUp*, int*, int*) {
    BeginSpecialText();
}

void CloseCaption(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    if (L.CurrentTable != nullptr && L.HaveSpecialsText)
        TableSetCaption(dup_string(L.SpecialsText));
    EndSpecialText();
}

void OpenHeading(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    PushFont(L.currentFont);
    SetFont(HeadingFont(hw->html, mark->type));
    L.Heading = mark->type - MARK_H1 + 1;
    PushAlign(mark->type, AlignAttribute(mark->tag, "h1"));
}

void CloseHeading(HTMLWidget hw, MarkUp*, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    PopAlign(MARK_H1, MARK_H6);
    layout.Heading = 0;
    RestoreFont();
    ConditionalLineFeed(hw, x, y, 2);
}

void OpenParagraph(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    PushAlign(MARK_P, AlignAttribute(mark->tag, "p"));
}

void CloseParagraph(HTMLWidget hw, MarkUp*, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    PopAlign(MARK_P);
    ConditionalLineFeed(hw, x, y, 2);
}

// Blocks (div, section, center, figure, ...): each starts and ends a line. Blank
// lines never stack (ConditionalLineFeed).
void OpenBlock(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    const MarkKind type = mark->type;
    ConditionalLineFeed(hw, x, y, 1);
    if (SpacedBlock(type)) ConditionalLineFeed(hw, x, y, 2);
    PushAlign(type,
              type == MARK_CENTER ? 'c' : AlignAttribute(mark->tag, MarkName(mark->tag).c_str()));
}

void CloseBlock(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    PopAlign(mark->type);
    if (SpacedBlock(mark->type)) ConditionalLineFeed(hw, x, y, 2);
}

void OpenUnderline(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    L.UnderlineDepth += 1;
    L.Underlines = std::max(L.Underlines, 1);
}

void CloseUnderline(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    if (L.UnderlineDepth <= 0) return;
    L.UnderlineDepth -= 1;
    if (L.UnderlineDepth == 0) L.Underlines = L.AnchorText != nullptr ? L.AnchorUnderlines : 0;
}

void OpenStrike(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    L.StrikeDepth += 1;
    L.Strikeout = true;
}

void CloseStrike(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    L.StrikeDepth = std::max(0, L.StrikeDepth - 1);
    L.Strikeout = L.StrikeDepth > 0;
}

// One step smaller, the baseline a third of the ascent up (sup) or a quarter down (sub).
void OpenRaised(HTMLWidget hw, MarkUp* mark, int*, int*) {
    LayoutState& L = layout;
    const int ascent = font_ascent(L.currentFont);
    L.RaiseStack.push_back(L.Raise);
    L.Raise += mark->type == MARK_SUP ? ascent / 3 : -(ascent / 4);
    PushFont(L.currentFont);
    SetFont(SmallerFont(hw, L.currentFont));
}

void CloseRaised(HTMLWidget, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    if (L.RaiseStack.empty()) return;
    L.Raise = L.RaiseStack.back();
    L.RaiseStack.pop_back();
    RestoreFont();
}

// Quotation marks around the quotation, as other browsers put them.
void PlaceQuote(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    EnsureCell(hw, x, y);
    if (L.Preformat)
        PreformatPlace(hw, "\"", x, y, L.Width);
    else
        FormatPlace(hw, "\"", x, y, L.Width);
}

void PlaceLineBreak(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LineFeed(hw, x, y);
}

void PlaceRule(HTMLWidget hw, MarkUp*, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    EnsureCell(hw, x, y);
    HRulePlace(hw, x, y, layout.Width);
    ConditionalLineFeed(hw, x, y, 1);
}

void OpenAnchor(HTMLWidget hw, MarkUp* mark, int*, int*) {
    LayoutState& L = layout;
    HTMLPart& h = hw->html;
    SetAnchor(mark->tag);
    L.AnchorUnderlines = L.UnderlineDepth > 0 ? 1 : 0;
    if (!anchor_href) return;
    char* href = const_cast<char*>(anchor_href->c_str());
    if (h.previouslyVisitedTestFunction != nullptr &&
        h.previouslyVisitedTestFunction(reinterpret_cast<Widget>(hw), href)) {
        L.Fg = h.visitedAnchorColor;
        L.Underlines = h.visitedAnchorUnderlines;
        L.AnchorUnderlines = L.Underlines;
        L.DashedUnderlines = h.dashedVisitedAnchorUnderlines;
    } else {
        L.Fg = h.anchorColor;
        L.Underlines = h.anchorUnderlines;
        L.AnchorUnderlines = L.Underlines;
        L.DashedUnderlines = h.dashedAnchorUnderlines;
    }
    // a link inside u or ins stays underlined
    if (L.UnderlineDepth > 0) L.Underlines = std::max(L.Underlines, 1);
}

void CloseAnchor(HTMLWidget hw, MarkUp*, int*, int*) {
    LayoutState& L = layout;
    L.Fg = hw->html.foreground;
    L.Underlines = L.UnderlineDepth > 0 ? 1 : 0; // an enclosing u or ins goes on
    L.DashedUnderlines = false;
    SetAnchor(nullptr);
}

void CloseFontChange(HTMLWidget, MarkUp*, int*, int*) {
    RestoreFont();
}

void OpenFixed(HTMLWidget hw, MarkUp*, int*, int*) {
    PushFont(layout.currentFont);
    SetFont(hw->html.fonts.fixedFont);
}

void OpenBold(HTMLWidget hw, MarkUp*, int*, int*) {
    HTMLPart& h = hw->html;
    const TextFont* f = layout.currentFont;
    PushFont(f);
    if (f == h.fonts.fixedFont || f == h.fonts.fixeditalicFont)
        SetFont(h.fonts.fixedboldFont);
    else if (f == h.fonts.plainFont || f == h.fonts.plainitalicFont)
        SetFont(h.fonts.plainboldFont);
    else
        SetFont(h.fonts.boldFont);
}

void OpenItalic(HTMLWidget hw, MarkUp*, int*, int*) {
    HTMLPart& h = hw->html;
    const TextFont* f = layout.currentFont;
    PushFont(f);
    if (f == h.fonts.fixedFont || f == h.fonts.fixedboldFont)
        SetFont(h.fonts.fixeditalicFont);
    else if (f == h.fonts.plainFont || f == h.fonts.plainboldFont)
        SetFont(h.fonts.plainitalicFont);
    else
        SetFont(h.fonts.italicFont);
}

void OpenAddress(HTMLWidget hw, MarkUp*, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    PushFont(layout.currentFont);
    SetFont(hw->html.fonts.addressFont);
}

void CloseAddress(HTMLWidget hw, MarkUp*, int* x, int* y) {
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    RestoreFont();
}

void OpenBlockquote(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    L.MarginW = 2 * hw->html.marginWidth;
    L.TextIndent = std::max(L.TextIndent, L.MarginW);
    ConditionalLineFeed(hw, x, y, 2);
    *x = std::max(*x, L.TextIndent);
}

void CloseBlockquote(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    L.MarginW = hw->html.marginWidth;
    if (L.TextIndent <= 2 * L.MarginW) L.TextIndent = L.MarginW;
    ConditionalLineFeed(hw, x, y, 2);
    *x = std::min(*x, L.TextIndent);
}

// ul, ol, menu and dir
void OpenList(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    const int unit = 3 * IndentUnit(hw);
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    L.ListData = new DescRec{mark->type == MARK_OL ? 3 : 4, 1, 0, L.ListData};
    L.TextIndent += unit;
    L.IndentLevel += 1;
    *x = L.TextIndent;
}

void CloseList(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    const int unit = 3 * IndentUnit(hw);
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    if (L.MarginW >= L.TextIndent - unit) ConditionalLineFeed(hw, x, y, 2);
    L.TextIndent = std::max(L.TextIndent - unit, L.MarginW);
    L.IndentLevel = std::max(L.IndentLevel - 1, 0);
    if (L.ListData != &L.BaseDesc) {
        DescRec* top = L.ListData;
        L.ListData = top->next;
        delete top;
    }
    *x = L.TextIndent;
}

void OpenListItem(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    if (L.Current != nullptr && L.Current == L.ListMarker)
        LineFeed(hw, x, y); // the item before was empty: its bullet keeps a line of its own
    else
        ConditionalLineFeed(hw, x, y, 1);
    EnsureCell(hw, x, y);
    if (L.ListData->type == 3) {
        ListNumberPlace(hw, x, y, L.ListData->count);
        L.ListData->count += 1;
    } else {
        BulletPlace(hw, x, y);
    }
}

void OpenDefinitionList(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    const int unit = 3 * IndentUnit(hw);
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    if (L.DescType->type == 1) L.TextIndent += unit;
    char* compact = ParseMarkTag(mark->tag, "dl", "COMPACT");
    L.DescType = new DescRec{1, 0, compact != nullptr, L.DescType};
    std::free(compact);
    *x = L.TextIndent;
}

void CloseDefinitionList(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    const int unit = 3 * IndentUnit(hw);
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    if (L.DescType->type == 2) L.TextIndent = std::max(L.TextIndent - unit, L.MarginW);
    if (L.DescType != &L.BaseDesc) {
        DescRec* top = L.DescType;
        L.DescType = top->next;
        delete top;
    }
    if (L.DescType->type == 1) L.TextIndent = std::max(L.TextIndent - unit, L.MarginW);
    *x = L.TextIndent;
}

void OpenTerm(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    ConditionalLineFeed(hw, x, y, 1);
    if (L.DescType->type == 2)
        L.TextIndent = std::max(L.TextIndent - 3 * IndentUnit(hw), L.MarginW);
    L.DescType->type = 1;
    *x = L.TextIndent;
}

void OpenDefinition(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    const int w = IndentUnit(hw);
    if (L.DescType->compact && L.DescType->type == 1 && *x < L.TextIndent + 2 * w)
        L.NeedSpace = 0;
    else
        ConditionalLineFeed(hw, x, y, 1);
    if (L.DescType->type == 1) L.TextIndent += 3 * w;
    L.DescType->type = 2;
    *x = L.TextIndent;
}

void OpenPre(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    HTMLPart& h = hw->html;
    ConditionalLineFeed(hw, x, y, 1);
    CloseParagraphAlign();
    ConditionalLineFeed(hw, x, y, 2);
    L.Preformat = 1;
    L.PF_LF_State = 2;
    if (L.saveFont == nullptr) {
        L.saveFont = h.fonts.font;
        h.fonts.font = h.fonts.plainFont;
    }
    PushFont(L.currentFont);
    SetFont(h.fonts.font);
}

void ClosePre(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    LeavePreformat(hw, x, y);
    if (L.saveFont != nullptr) {
        hw->html.fonts.font = L.saveFont;
        L.saveFont = nullptr;
    }
    RestoreFont();
    ConditionalLineFeed(hw, x, y, 2);
}

// xmp, listing and plaintext (whose end mark starts it too: it runs to the end).
void OpenLiteral(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    ConditionalLineFeed(hw, x, y, 1);
    ConditionalLineFeed(hw, x, y, 2);
    L.Preformat = 1;
    L.PF_LF_State = 0;
    PushFont(L.currentFont);
    SetFont(mark->type == MARK_LISTING ? hw->html.fonts.listingFont : hw->html.fonts.plainFont);
}

void CloseLiteral(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LeavePreformat(hw, x, y);
    RestoreFont();
    ConditionalLineFeed(hw, x, y, 2);
}

void PlaceImage(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    EnsureCell(hw, x, y);
    ImagePlace(hw, mark->tag, x, y, layout.Width);
    KeepAltText(mark->tag);
}

void OpenFormMark(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    if (L.HaveButton) FinishButton(hw, x, y);
    ConditionalLineFeed(hw, x, y, 1);
    if (L.CurrentForm != nullptr) return;
    ConditionalLineFeed(hw, x, y, 2);
    OpenForm(hw, mark->tag, "form");
}

void CloseFormMark(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    if (L.HaveButton) FinishButton(hw, x, y);
    ConditionalLineFeed(hw, x, y, 1);
    if (L.CurrentForm == nullptr) return;
    L.CurrentForm->end = L.WidgetId;
    ConditionalLineFeed(hw, x, y, 2);
    EnsureCell(hw, x, y);
    CloseForm(hw);
}

void PlaceInput(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    if (L.CurrentForm == nullptr) return;
    const char* tag = mark->tag;
    char* kind = ParseMarkTag(tag, "input", "TYPE");
    if (kind != nullptr && EqualNoCase(kind, "image")) {
        std::string text = "img";
        text += tag + 5;
        text += " ISMAP";
        EnsureCell(hw, x, y);
        ImagePlace(hw, text.data(), x, y, L.Width);
        KeepAltText(text.c_str());
    } else if (kind != nullptr && EqualNoCase(kind, "hidden")) {
        L.WidgetId += 1;
        MakeWidget(hw, mark->tag, *x, *y, L.WidgetId, L.CurrentForm);
    } else {
        EnsureCell(hw, x, y);
        WidgetPlace(hw, mark->tag, x, y, L.Width);
        KeepControlLabel(mark->tag);
    }
    std::free(kind);
}

void OpenSelect(HTMLWidget hw, MarkUp* mark, int*, int*) {
    LayoutState& L = layout;
    if (L.CurrentForm == nullptr || L.CurrentSelect != nullptr) return;
    SelectInfo* s = new SelectInfo{};
    s->hw = hw;
    s->mark = mark;
    s->is_value = -1;
    L.CurrentSelect = s;
    L.Special = 1;
}

void CloseSelect(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    if (L.CurrentForm != nullptr && L.CurrentSelect != nullptr) FinishSelect(hw, x, y);
}

void OpenOption(HTMLWidget, MarkUp* mark, int*, int*) {
    SelectInfo* s = layout.CurrentSelect;
    if (s == nullptr) return;
    if (s->option_buf != nullptr) ProcessOption(s);
    s->option_buf = dup_string("", 0);
    char* selected = ParseMarkTag(mark->tag, "option", "SELECTED");
    s->is_value = selected != nullptr ? 1 : 0;
    std::free(selected);
    char* value = ParseMarkTag(mark->tag, "option", "VALUE");
    if (value != nullptr && value[0] == '\0') {
        std::free(value);
        value = nullptr;
    }
    s->retval_buf = value;
}

void CloseOption(HTMLWidget, MarkUp*, int*, int*) {
    SelectInfo* s = layout.CurrentSelect;
    if (s != nullptr && s->option_buf != nullptr) ProcessOption(s);
}

void OpenTextArea(HTMLWidget, MarkUp* mark, int*, int*) {
    LayoutState& L = layout;
    if (L.CurrentForm == nullptr || L.HaveTextArea) return;
    L.TextAreaBuf = "input";
    L.TextAreaBuf += std::strlen(mark->tag) > 8 ? mark->tag + 8 : "";
    L.TextAreaBuf += " type=textarea value=\"";
    L.HaveTextArea = true;
    L.Special = 1;
}

void CloseTextArea(HTMLWidget hw, MarkUp*, int* x, int* y) {
    LayoutState& L = layout;
    if (L.CurrentForm == nullptr || !L.HaveTextArea) return;
    L.TextAreaBuf += '"';
    std::string text = std::move(L.TextAreaBuf);
    L.TextAreaBuf.clear();
    L.HaveTextArea = false;
    L.Special = 0;
    EnsureCell(hw, x, y);
    WidgetPlace(hw, text.data(), x, y, L.Width);
    KeepControlLabel(text.c_str());
}

// Outside a form a button's content is shown as text.
void OpenButtonMark(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    LayoutState& L = layout;
    if (L.HaveButton) FinishButton(hw, x, y);
    if (L.CurrentForm == nullptr || L.Special) return;
    L.HaveButton = true;
    L.ButtonTag = mark->tag != nullptr ? mark->tag : "button";
    L.ButtonText.clear();
    L.Special = 1;
}

void CloseButtonMark(HTMLWidget hw, MarkUp*, int* x, int* y) {
    if (layout.HaveButton) FinishButton(hw, x, y);
}

// video, audio, iframe, frame, embed, object and source: a link to the source.
void PlaceMediaLink(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    MediaLink(hw, mark, x, y);
}

void CloseMedia(HTMLWidget, MarkUp*, int*, int*) {
    layout.MediaWord = nullptr;
}

void PlaceIsIndex(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    hw->html.isIndex = True;
    if (layout.CurrentForm == nullptr) SearchPrompt(hw, mark, x, y);
}

void OpenTable(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    TableMark(hw, mark, x, y);
    CloseParagraphAlign();
}

// tr, td, th and the end of a table
void PlaceTableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    TableMark(hw, mark, x, y);
}

void TriggerMarkChanges(HTMLWidget hw, MarkUp* mark, int* x, int* y) {
    const MarkKind type = mark->type;
    if (layout.Special && type != MARK_TEXT && type != MARK_TITLE && type != MARK_CAPTION &&
        type != MARK_SELECT && type != MARK_OPTION && type != MARK_TEXTAREA &&
        !(layout.HaveButton && (type == MARK_BUTTON || type == MARK_FORM)))
        return;
    const MarkHandlers& handlers = HandlersOf(type);
    if (MarkHandler handle = mark->is_end ? handlers.close : handlers.open) handle(hw, mark, x, y);
}

// --------------------------------------------------------------- main loop

namespace {

// Cheap test first, made for every start mark of every layout: only a mark with
// an attribute named "hidden" or "style" can hide. Attribute names are looked at
// one by one and quoted values skipped whole, so that the long values (classes,
// links) cost a library search each rather than a test per byte.
bool MayHide(const char* tag) {
    auto lower = [](unsigned char c) { return static_cast<unsigned char>(c | 0x20); };
    auto word = [&](const unsigned char* p, const char* w) {
        for (; *w != '\0'; ++p, ++w)
            if (lower(*p) != static_cast<unsigned char>(*w)) return false;
        return true;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tag);
    while (*p > ' ')
        ++p; // the mark's name
    for (;;) {
        while (*p != '\0' && *p <= ' ')
            ++p;
        if (*p == '\0') return false;
        const unsigned char first = lower(*p);
        if ((first == 'h' && word(p, "hidden")) || (first == 's' && word(p, "style"))) return true;
        while (*p > ' ' && *p != '=')
            ++p; // the name
        while (*p != '\0' && *p <= ' ')
            ++p;
        if (*p != '=') continue; // a bare word
        ++p;
        while (*p != '\0' && *p <= ' ')
            ++p;
        if (*p == '"' || *p == '\'') {
            const char* close = std::strchr(reinterpret_cast<const char*>(p + 1), *p);
            if (close == nullptr) return false;
            p = reinterpret_cast<const unsigned char*>(close) + 1;
        } else {
            while (*p > ' ')
                ++p;
        }
    }
}

// True when a start mark carries the hidden attribute or a style with
// "display: none": the element and everything in it show nothing.
bool HidesContent(const char* tag) {
    if (tag == nullptr || !MayHide(tag)) return false;
    const char* p = tag;
    while (*p != '\0' && !is_space(static_cast<unsigned char>(*p)))
        ++p; // the mark's name
    std::string_view name;
    std::optional<std::string_view> value;
    while (AnchorTag(&p, &name, &value)) {
        if (caseless_equal(name, "hidden")) return true;
        if (caseless_equal(name, "style") && value && CSSDisplayNone(*value)) return true;
    }
    return false;
}

// The lower-case name of a mark (at most 15 letters and digits; longer names are
// cut, which only makes two such names share their stacks below).
struct MarkNameKey {
    char name[16] = {};
    std::size_t size = 0;
    explicit MarkNameKey(const MarkUp* m) {
        const char* t = m->is_end ? m->end_tag : m->tag;
        if (t == nullptr) return;
        if (*t == '/') ++t;
        for (; AsciiIsAlnum(*t) && size < sizeof name - 1; ++t)
            name[size++] = AsciiLower(*t);
    }
    std::string_view view() const { return {name, size}; }
};

// Marks that have no content and no end mark.
bool IsVoidMark(const MarkUp* m) {
    switch (m->type) {
    case MARK_IMG:
    case MARK_BR:
    case MARK_HR:
    case MARK_INPUT:
    case MARK_BASE:
    case MARK_ISINDEX:
        return true;
    case MARK_UNKNOWN:
        break;
    default:
        return false;
    }
    static constexpr std::string_view kVoid[] = {"area", "col",    "embed",  "link",
                                                 "meta", "param",  "source", "track",
                                                 "wbr",  "keygen", "frame"};
    const MarkNameKey key(m);
    for (std::string_view v : kVoid)
        if (key.view() == v) return true;
    return false;
}

// The end marks that close the hidden elements of a list. For each mark name met
// on a hidden element, one pass over the list with a stack of that name's start
// marks pairs them all, so that pages with many hidden elements stay linear and
// pages with none pay nothing.
class EndMarks {
  public:
    const MarkUp* Of(const MarkUp* start, const MarkUp* list) {
        const std::string key = KeyOf(start);
        if (std::find(built_.begin(), built_.end(), key) == built_.end()) {
            built_.push_back(key);
            Build(list, start);
        }
        auto it = ends_.find(start);
        return it == ends_.end() ? nullptr : it->second;
    }

  private:
    // Known kinds by their number, other marks by their lower-case name.
    static std::string KeyOf(const MarkUp* m) {
        if (m->type != MARK_UNKNOWN) return std::to_string(m->type);
        return "~" + std::string(MarkNameKey(m).view());
    }
    static bool Same(const MarkUp* m, const MarkUp* like) {
        if (m->type != like->type) return false;
        return m->type != MARK_UNKNOWN || MarkNameKey(m).view() == MarkNameKey(like).view();
    }
    void Build(const MarkUp* list, const MarkUp* like) {
        std::vector<const MarkUp*> open;
        for (const MarkUp* m = list; m != nullptr; m = m->next) {
            if (m->type == MARK_TEXT || !Same(m, like)) continue;
            if (!m->is_end) {
                open.push_back(m);
            } else if (!open.empty()) {
                if (HidesContent(open.back()->tag)) ends_[open.back()] = m;
                open.pop_back();
            }
        }
    }
    std::vector<std::string> built_;
    std::unordered_map<const MarkUp*, const MarkUp*> ends_;
};

} // namespace

void FormatChunk(HTMLWidget hw, MarkUp* list, int* x, int* y) {
    EndMarks ends;
    for (MarkUp* m = list; m != nullptr; m = m->next) {
        if (m->type != MARK_TEXT && !m->is_end && HidesContent(m->tag)) {
            // A hidden element shows nothing up to its end mark; a void one is
            // only the mark. Without an end mark the page would vanish, so
            // then only the mark itself is left out.
            if (!IsVoidMark(m)) {
                if (const MarkUp* close = ends.Of(m, list)) m = const_cast<MarkUp*>(close);
            }
            continue;
        }
        if (m->type != MARK_TEXT && !m->is_end && m->tag != nullptr) NoteElementId(m->tag);
        TriggerMarkChanges(hw, m, x, y);
    }
    CloseOpenTables(hw, x, y);
}

int FormatAll(HTMLWidget hw, int* width) {
    LayoutState& L = layout;
    HTMLPart& h = hw->html;
    ResetLayout(hw, *width);
    pending_id.reset();
    h.isIndex = False;
    std::free(h.titleText);
    h.titleText = nullptr;
    h.selectStart = h.selectEnd = h.newStart = h.newEnd = nullptr;
    h.selectStartPos = h.selectEndPos = h.newStartPos = h.newEndPos = 0;
    FreeTableRecords();
    NewFont(h.fonts.font);
    int x = h.marginWidth;
    int y = h.marginHeight;

    auto restore_font = [&](bool count) {
        if (L.saveFont != nullptr) {
            h.fonts.font = L.saveFont;
            L.saveFont = nullptr;
            if (count) L.errors_in_HTML_document++;
        }
        NewFont(h.fonts.font);
        L.currentFont = h.fonts.font;
    };

    if (h.headerObjects != nullptr) {
        FormatChunk(hw, h.headerObjects, &x, &y);
        restore_font(false);
        ConditionalLineFeed(hw, &x, &y, 1);
    }
    FormatChunk(hw, h.htmlObjects, &x, &y);
    if (h.footerObjects != nullptr) {
        restore_font(true);
        L.Preformat = 0;
        L.PF_LF_State = 0;
        L.NeedSpace = 0;
        ConditionalLineFeed(hw, &x, &y, 1);
        FormatChunk(hw, h.footerObjects, &x, &y);
    }

    if (L.HaveButton) FinishButton(hw, &x, &y);
    // Close what the document left open, one violation each.
    if (L.saveFont != nullptr) {
        h.fonts.font = L.saveFont;
        L.saveFont = nullptr;
        L.errors_in_HTML_document++;
    }
    while (L.FontStack.size() > 1) {
        SetFont(PopFont());
        if (L.Preformat)
            L.Preformat = 0;
        else
            L.errors_in_HTML_document++;
    }
    if (L.Special && L.CurrentSelect == nullptr && !L.HaveTextArea)
        L.errors_in_HTML_document++; // title, caption
    L.SpecialsText.clear();
    L.HaveSpecialsText = false;
    if (L.HaveTextArea) {
        L.errors_in_HTML_document++;
        L.TextAreaBuf.clear();
        L.HaveTextArea = false;
    }
    if (L.AnchorText != nullptr) {
        L.errors_in_HTML_document++;
        L.Fg = h.foreground;
        L.Underlines = 0;
        L.DashedUnderlines = false;
        SetAnchor(nullptr);
    }
    if (L.CurrentForm != nullptr) {
        L.errors_in_HTML_document++;
        CloseForm(hw);
    }
    if (L.CurrentSelect != nullptr) {
        if (L.CurrentSelect->option_buf != nullptr) L.errors_in_HTML_document++;
        L.errors_in_HTML_document++;
        FreeSelect(L.CurrentSelect);
    }
    L.Special = 0;

    ConditionalLineFeed(hw, &x, &y, 1);
    h.contentLines = L.LineNumber - 1;

    FreeLineList(h.errorLineElements);
    h.errorLineElements = nullptr;
    if (h.htmlErrorMsgCutoff >= 0 && L.errors_in_HTML_document > h.htmlErrorMsgCutoff) {
        char message[80];
        std::snprintf(message, sizeof message, "%d HTML violation%s in document",
                      L.errors_in_HTML_document, L.errors_in_HTML_document == 1 ? "" : "s");
        ElementRecord* before = L.Current;
        DisplayMessage(hw, &x, &y, message,
                       h.fonts.header5Font ? h.fonts.header5Font : h.fonts.font, L.Width, 0);
        LineFeed(hw, &x, &y);
        if (L.Current != before) {
            // Detach the message's elements; the leftovers of the old list follow them.
            ElementRecord* first = before != nullptr ? before->next : h.formattedElements;
            ElementRecord* rest = L.Current->next;
            L.Current->next = nullptr;
            first->prev = nullptr;
            h.errorLineElements = first;
            if (before != nullptr)
                before->next = rest;
            else
                h.formattedElements = rest;
            if (rest != nullptr) rest->prev = before;
            L.Current = before;
        }
    }

    if (L.Current != nullptr) {
        FreeLineList(L.Current->next);
        L.Current->next = nullptr;
    } else {
        FreeLineList(h.formattedElements);
        h.formattedElements = nullptr;
    }

    y += h.marginHeight;
    h.lineCount = L.LineNumber - 1;
    std::free(h.lineArray);
    h.lineArray = MakeLineList(h.formattedElements, h.lineCount);
    if (h.lineArray != nullptr && h.lineCount > h.contentLines)
        h.lineArray[h.lineCount - 1] = h.errorLineElements;
    if (L.MaxWidth != *width) *width = L.MaxWidth;
    return y;
}
