// Private records of the HTML widget: instance and class records, display list, layout state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/CompositeP.h>
#include <X11/ConstrainP.h>
// clang-format on

#include "html/HTML.h"
#include "html/HTMLparse.h"
#include "html/font.h"

class FontShelf; // the widget's font wrappers (html/font_x.h)

// ------------------------------------------------------------ display list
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
// FRAME_ bits) and, from bit 4 up, the thickness of its lines in pixels.
enum FrameSides { FRAME_TOP = 1, FRAME_BOTTOM = 2, FRAME_LEFT = 4, FRAME_RIGHT = 8 };
inline int FrameThickness(const struct ElementRecord* e);

struct WidgetInfo;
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
inline int FrameThickness(const ElementRecord* e) {
    return e->indent_level >> 4;
}
// Widths by kind: text, the run's width plus one; bullets, the bullet's box;
// images, picture plus borders; rules, the length; line ends 0 (inside tables
// -(next column) until the table's fix-up); form controls 0.

// -------------------------------------------------------- forms, controls
enum WidgetKind {
    WIDGET_TEXTFIELD = 0,
    WIDGET_CHECKBOX = 1,
    WIDGET_RADIO = 2,
    WIDGET_PUSHBUTTON = 3,
    WIDGET_PASSWORD = 4,
    WIDGET_OPTIONMENU = 5,
    WIDGET_TEXTAREA = 6,
    WIDGET_LIST = 7,
    WIDGET_HIDDEN = 9,
};

// One form control of the page.
struct WidgetInfo {
    Widget w; // null for a hidden value
    int type; // WidgetKind
    int id;   // control id, same in every layout of the page
    int x, y;
    int width, height;
    char* name;
    char* value; // option menus: the initially chosen entry (a Widget)
    char** mapping;
    Boolean checked;
    Boolean mapped;
    WidgetInfo* next;
};

// One form of the page (also made around an ISINDEX search prompt).
struct FormInfo {
    Widget widget;
    char* action;
    char* method;
    char* enctype;
    char* enc_entity;
    int start; // control id counter when the form opened
    int end;   // id of the form's last control; -1 while open
    FormInfo* next;
};

// ---------------------------------------------------------- widget records
typedef struct {
    int none; // always 0
} HTMLClassPart;

typedef struct _HTMLClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    HTMLClassPart html_class;
} HTMLClassRec;

extern HTMLClassRec htmlClassRec;

// The HTML part of the instance. A plain record: Xt allocates it and sets the
// resource fields; Initialize clears the rest.
typedef struct {
    // ---- resources (52 with core's borderWidth), in resource-list order
    Dimension marginWidth;
    Dimension marginHeight;
    Widget view;
    Widget horizontalScrollBar;
    Widget verticalScrollBar;
    Boolean horizontalScrollOnTop;
    Boolean verticalScrollOnRight;
    int horizontalScrollBarPos; // scroll offsets in pixels
    int verticalScrollBarPos;
    XtCallbackList anchorCallback;
    XtCallbackList linkCallback;
    XtCallbackList submitFormCallback;
    char* titleText; // output: set by the layout (malloc'd, owned by the widget)
    char* text;      // not copied: points into the caller's document
    char* headerText;
    char* footerText;
    Pixel foreground;
    Pixel anchorColor;
    Pixel visitedAnchorColor;
    Pixel activeAnchorFG;
    Pixel activeAnchorBG;
    int anchorUnderlines; // clamped to 0..3
    int visitedAnchorUnderlines;
    Boolean dashedAnchorUnderlines;
    Boolean dashedVisitedAnchorUnderlines;
    Boolean fancySelections;
    Boolean imageBorders;
    Boolean delayImageLoads;
    Boolean isIndex; // output: set by the layout
    int htmlErrorMsgCutoff;
    int percentVerticalSpace;
    XFontStruct* font;
    XFontStruct* italicFont;
    XFontStruct* boldFont;
    XFontStruct* fixedFont;
    XFontStruct* fixedboldFont;
    XFontStruct* fixeditalicFont;
    XFontStruct* header1Font;
    XFontStruct* header2Font;
    XFontStruct* header3Font;
    XFontStruct* header4Font;
    XFontStruct* header5Font;
    XFontStruct* header6Font;
    XFontStruct* addressFont;
    XFontStruct* plainFont;
    XFontStruct* plainboldFont;
    XFontStruct* plainitalicFont;
    XFontStruct* listingFont;
    visitTestProc previouslyVisitedTestFunction;
    resolveImageProc resolveImageFunction;
    pointerTrackProc pointerMotionCallback;

    // ---- per-page state (not resources)
    short maxPreWidth; // widest preformatted line (DocumentWidth)
    Dimension viewWidth, viewHeight;
    int docWidth, docHeight;
    Boolean useHbar, useVbar;
    ElementRecord* formattedElements; // display list (layout)
    int contentLines;                 // lines of the document proper (layout)
    int lineCount;                    // all lines, with the violation message (layout)
    ElementRecord** lineArray;        // first element of each line (layout, malloc'd)
    // selection: committed, then being dragged; active anchor
    ElementRecord* selectStart;
    ElementRecord* selectEnd;
    int selectStartPos, selectEndPos;
    ElementRecord* newStart;
    ElementRecord* newEnd;
    int newStartPos, newEndPos;
    ElementRecord* activeAnchor;
    GC drawGC; // created lazily, kept for the widget's life
    int pressX, pressY;
    Time pressTime;
    Time selectionTime;
    MarkUp* htmlObjects; // mark lists of text, headerText, footerText
    MarkUp* headerObjects;
    MarkUp* footerObjects;
    ImageInfo* imageCache;
    WidgetInfo* widgetList;
    FormInfo* formList;
    ElementRecord* lastMotionElement;
    // Elements of the closing "HTML violations" line, detached from the display
    // list; the last lineArray entry points here. Kept per widget (not per
    // module) so another widget's layout cannot free them under this one.
    ElementRecord* errorLineElements;
    // The font resources as the layout, drawing and text renderings measure and draw
    // them (BindFonts); fonts.font is replaced by plainFont while a pre block is laid out.
    DocumentFonts fonts;
    FontShelf* fontShelf; // owns the wrappers behind fonts
} HTMLPart;

typedef struct _HTMLRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    HTMLPart html;
} HTMLRec;

// The widget walks its font resources from font to listingFont as one array (to
// fill in missing fonts and to see a font change): they stay side by side, in
// this order. A field moved or put between them fails here.
inline constexpr int kFontResourceCount = 17;
#define HTML_FONT_AT(index, field)                                                                 \
    static_assert(offsetof(HTMLPart, field) ==                                                     \
                      offsetof(HTMLPart, font) + (index) * sizeof(XFontStruct*),                   \
                  "the font resources are walked as an array")
HTML_FONT_AT(1, italicFont);
HTML_FONT_AT(2, boldFont);
HTML_FONT_AT(3, fixedFont);
HTML_FONT_AT(4, fixedboldFont);
HTML_FONT_AT(5, fixeditalicFont);
HTML_FONT_AT(6, header1Font);
HTML_FONT_AT(7, header2Font);
HTML_FONT_AT(8, header3Font);
HTML_FONT_AT(9, header4Font);
HTML_FONT_AT(10, header5Font);
HTML_FONT_AT(11, header6Font);
HTML_FONT_AT(12, addressFont);
HTML_FONT_AT(13, plainFont);
HTML_FONT_AT(14, plainboldFont);
HTML_FONT_AT(15, plainitalicFont);
HTML_FONT_AT(kFontResourceCount - 1, listingFont);
#undef HTML_FONT_AT

// --------------------------------------------------------- layout state
struct TableRecord; // one open table (tables module)

// A list record of the ListData / DescType stacks.
struct DescRec {
    int type;    // 0 bottom; 1 dl at a term; 2 dl at a definition; 3 ol; 4 ul
    int count;   // ol: number of the next item
    int compact; // dl: COMPACT present
    DescRec* next;
};

// The pending select list.
struct SelectInfo {
    HTMLWidget hw;
    MarkUp* mark;               // the select start mark
    int is_value;               // pending option: -1 before the first, 1 SELECTED, 0 not
    char* retval_buf;           // pending option's VALUE, null when absent or empty
    char* option_buf;           // pending option's label, null when no option is open
    std::vector<char*> returns; // option values (entries may be null)
    std::vector<char*> options; // option labels
    std::vector<char*> values;  // labels of the selected options
};

// Module-level layout state; reset by FormatAll. One document is laid out at
// a time.
struct LayoutState {
    int Width = 0;
    int MaxWidth = 0;
    int MarginW = 0;
    int TextIndent = 0;
    int LineNumber = 1;
    int LineHeight = 0;
    int BaseLine = -100;
    int LineBottom = 0;
    int CharsInLine = 0;
    int NeedSpace = 0;
    int PF_LF_State = 0;
    int Preformat = 0;
    bool EmptyRegion = true;
    int ElementId = 0;
    int WidgetId = 0;
    ElementRecord* Current = nullptr;
    ElementRecord* PrevContextEnd = nullptr;
    ElementRecord* ListMarker = nullptr; // the bullet or number of the list item just begun
    const TextFont* currentFont = nullptr;
    std::vector<const TextFont*> FontStack; // [0] is FontBase
    const TextFont* saveFont = nullptr;
    Pixel Fg = 0;
    Pixel Bg = 0;
    int Underlines = 0;
    bool DashedUnderlines = false;
    bool Strikeout = false;
    int UnderlineDepth = 0;   // open u and ins marks
    int AnchorUnderlines = 0; // underlines of the open anchor
    int StrikeDepth = 0;      // open s, strike and del marks
    int Raise = 0;            // pixels the baseline of sup (up) or sub (down) text moves
    std::vector<int> RaiseStack;
    int Heading = 0; // level of the open heading mark
    // Line alignment of the open blocks: 0 left, 'c' centre, 'r' right; the
    // line in progress is aligned by the innermost one when it ends.
    std::vector<int> AlignStack; // (mark kind << 8) | alignment
    int IndentLevel = 0;
    DescRec BaseDesc{};
    DescRec* ListData = &BaseDesc;
    DescRec* DescType = &BaseDesc;
    char* AnchorText = nullptr; // tag text of the open anchor (points into a MarkUp)
    int Special = 0;
    std::string SpecialsText;
    bool HaveSpecialsText = false;
    FormInfo* CurrentForm = nullptr;
    SelectInfo* CurrentSelect = nullptr;
    std::string TextAreaBuf;
    bool HaveTextArea = false;
    std::string ButtonTag; // mark text of the open BUTTON, whose content is its label
    std::string ButtonText;
    bool HaveButton = false;
    const char* MediaWord = nullptr; // "VIDEO" or "AUDIO" inside one, for its SOURCE marks
    TableRecord* CurrentTable = nullptr;
    int TableDepth = 0;
    int CurrentTblColumn = 65535;
    int CellMaxX = 0;
    std::string CompLine; // kept between layouts
    std::string CompWord;
    int errors_in_HTML_document = 0;
    ElementRecord* recycle = nullptr; // head of the previous display list being reused
};
extern LayoutState layout;

// --------------------------------------------------------- layout entry points
int FormatAll(HTMLWidget hw, int* width);
void FormatChunk(HTMLWidget hw, MarkUp* list, int* x, int* y);
void TriggerMarkChanges(HTMLWidget hw, MarkUp* mark, int* x, int* y);
ElementRecord* AddFElement(HTMLWidget hw, int kind, const TextFont* font, int x, int y,
                           const char* text);
void NewFont(const TextFont* font);
void PushFont(const TextFont* font);
const TextFont* PopFont();
void LineFeed(HTMLWidget hw, int* x, int* y);
void HardLineFeed(HTMLWidget hw, int* x, int* y);
void ConditionalLineFeed(HTMLWidget hw, int* x, int* y, int state);
void LinefeedPlace(HTMLWidget hw, int* x, int* y);
bool HaveRealBaseLine(int ascent);
void AdjustBaseLine();
// Moves the elements of the current line before Current down by delta.
void ShiftLineElements(int delta);
void FormatPlace(HTMLWidget hw, const char* text, int* x, int* y, int width);
void PreformatPlace(HTMLWidget hw, const char* text, int* x, int* y, int width);
void IfNeedSpaceDo(HTMLWidget hw, int* x, int* y);
void DisplayMessage(HTMLWidget hw, int* x, int* y, const char* message, const TextFont* font,
                    int width, int centre);
int DocumentWidth(HTMLWidget hw, MarkUp* list);
const char* MaxTextWidth(const char* text, int* column);
ElementRecord* AddEle(ElementRecord** head, ElementRecord* tail, ElementRecord* element);
void FreeLineList(ElementRecord* list);
ElementRecord** MakeLineList(ElementRecord* list, int count);
void ProcessOption(SelectInfo* select);
// Closes the pending option and composes the control mark text of a select list.
std::string SelectMarkText(SelectInfo* select);
void TextAreaAddValue(std::string& buffer, const char* text);
// Width of the text in font; 0 without a font.
int TextWidth(const TextFont* font, const char* text, int length);

// Bullets, numbers and rules.
void BulletPlace(HTMLWidget hw, int* x, int* y);
void ListNumberPlace(HTMLWidget hw, int* x, int* y, int number);
void HRulePlace(HTMLWidget hw, int* x, int* y, int width);

// ---------------------------------------------------------- services of other modules
// The image (HTMLimages), form-control (HTMLwidgets) and table (HTMLtable) modules.
void ImagePlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width);
void WidgetPlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width);
// Images (HTMLimages).
void HTMLGetImage(HTMLWidget hw, ElementRecord* element, int force);
int IsDelayedHRef(HTMLWidget hw, const char* href);
char* IsMapForm(HTMLWidget hw);
// Form controls (HTMLwidgets).
WidgetInfo* MakeWidget(HTMLWidget hw, char* mark_text, int x, int y, int id, FormInfo* form);
void AddNewForm(HTMLWidget hw, FormInfo* form);
char* ComposeCommaList(char** list, int count);
XFontStruct* GetWidgetFont(HTMLWidget hw, WidgetInfo* info);
void MoveWidget(HTMLWidget hw, WidgetInfo* info, int x, int y);
// Tables (HTMLtable). TableMark handles table, tr, td and th marks.
void TableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void EnsureTableItemOpen(HTMLWidget hw, int* x, int* y);
bool TableInCell();                  // inside a table and inside a cell
void TableSetCaption(char* caption); // takes ownership (malloc'd)
// Marks a line end placed in a cell for the column fix-up (LinefeedPlace).
void TableMarkLineEnd(ElementRecord* line_end);
// Right end of a rule placed in the current cell.
int TableRuleEnd();
// Closes the tables a mark list left open, counting one violation each.
void CloseOpenTables(HTMLWidget hw, int* x, int* y);
// Frees table records left from an earlier layout.
void FreeTableRecords();
