// The display list: the positioned elements the layout makes and drawing, hit testing and the
// text renderings read.
#pragma once

#include <cstdint>

#include "html/font.h"

enum ElementKind : unsigned char {
    ELEM_TEXT = 1,     // a run of text in one font and colour
    ELEM_BULLET = 2,   // a list bullet
    ELEM_LINEFEED = 3, // the end of a line; carries the line's height
    ELEM_IMAGE = 4,    // an inline image
    ELEM_WIDGET = 5,   // a form control
    ELEM_HRULE = 6,    // a horizontal rule
    ELEM_FRAME = 7,    // a piece of a table's or a cell's frame (below)
};

// A frame piece is the box (x, y, width, line_height) of one row's share of a
// bordered table's or cell's frame; indent_level holds the sides drawn (the
// FRAME_ bits) and, from bit 4 up, the thickness of its lines in pixels (read
// them with FrameSidesOf and FrameThickness below).
enum FrameSides { FRAME_TOP = 1, FRAME_BOTTOM = 2, FRAME_LEFT = 4, FRAME_RIGHT = 8 };

struct ImageInfo;  // a picture (html/HTML.h)
struct WidgetInfo; // a form control (html/forms.h)
struct FormInfo;

// The picture reference of one image element (owned by the element).
struct ImageHolder {
    ImageInfo* image;
    int ismap;      // the IMG mark has ISMAP
    FormInfo* form; // enclosing form of an image map inside a form
    char* name;     // NAME attribute or null (malloc'd, owned)
    char* alt;      // ALT text for text renderings, null when absent or empty (owned)
    // The box the IMG mark's WIDTH and HEIGHT reserve, without the border; 0 and 0 for the
    // picture's own size. A picture of another size is drawn scaled into it.
    int box_width, box_height;
    // The WIDTH and HEIGHT the mark gives (0 when absent), kept to fit the box again when
    // the picture arrives after the layout.
    int mark_width, mark_height;
};

// One positioned element, taken from the layout's pooled blocks (plain malloc in
// sanitizer builds); its strings are owned and malloc'd.
// Pointers first and the small fields last, so that no padding is left: a
// large page holds tens of thousands of these.
struct ElementRecord {
    ImageHolder* image;   // images: the picture holder; owned
    WidgetInfo* widget;   // form controls: owned by the widget's control list
    const TextFont* font; // font the element was laid out in
    char* anchor_name;    // NAME of the enclosing anchor
    char* anchor_href;    // HREF of the enclosing anchor
    char* text;           // text of a text element; SRC of an image
    ElementRecord* next;
    ElementRecord* prev;
    // Pixel values are 32 bits in the X protocol, so 32 bits hold them.
    std::uint32_t fg;
    std::uint32_t bg;
    int indent_level; // list depth at creation (bullet shape)
    int select_start; // text: first selected character
    int select_end;   // text: last selected character
    int x;            // left edge, document coordinates
    int y;            // top of the element's line
    int column;       // table column of the cell; 65535 outside tables
    int y_offset;     // from the line's top to the element's top
    int width;        // see below
    int line_number;  // 1-based
    int line_height;  // element height; line ends: the whole line's
    int element_id;   // document order number
    int text_size;    // strlen(text) + 1 (the buffer may be larger)
    ElementKind type;
    signed char alignment;       // images: 0 bottom, 1 middle, 2 top
    signed char underline_count; // underlines under text (0 to 3)
    char selected;               // set by the selection code while selected
    char dashed_underline;
    char strikeout;
    char heading;   // 1 to 6 inside h1..h6, else 0 (the text renderings mark headings)
    char soft_wrap; // line ends: the line was wrapped to fit, not broken by the page
};
static_assert(sizeof(ElementRecord) <= 128, "display-list records stay small");

// Named readings of the fields whose meaning depends on the kind.
// Frame pieces: the sides drawn (FRAME_ bits) and the thickness of their lines.
inline int FrameSidesOf(const ElementRecord* e) {
    return e->indent_level & 15;
}
inline int FrameThickness(const ElementRecord* e) {
    return e->indent_level >> 4;
}
inline void SetFrame(ElementRecord* e, int sides, int thickness) {
    e->indent_level = sides | (thickness << 4);
}
// Bullets: the list depth, which picks the shape.
inline int BulletDepth(const ElementRecord* e) {
    return e->indent_level;
}
// Widths by kind: text, the run's width plus one; bullets, the bullet's box;
// images, picture plus borders; rules, the length; line ends 0 (inside tables
// -(next column) until the table's fix-up); form controls 0.

// Appends element after tail (the list's head when tail is null); returns it.
ElementRecord* AddEle(ElementRecord** head, ElementRecord* tail, ElementRecord* element);
// Frees a list and what its elements own.
void FreeLineList(ElementRecord* list);
// The first element of each of count lines (calloc'd), null when count is 0.
ElementRecord** MakeLineList(ElementRecord* list, int count);
