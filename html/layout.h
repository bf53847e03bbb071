// The layout's state and entry points: marks in, display list out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "html/HTMLP.h"
#include "html/display_list.h"

struct FormInfo; // html/forms.h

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
    // The open tables, outermost first; CurrentTable is the last one. Owning them
    // here lets a new layout free what an interrupted one left.
    std::vector<std::unique_ptr<TableRecord>> OpenTables;
    TableRecord* CurrentTable = nullptr;
    int TableDepth = 0;
    int FlattenedTables = 0; // table start marks met at the nesting limit and not yet ended
    int CurrentTblColumn = 65535;
    int CellMaxX = 0;
    std::string CompLine; // kept between layouts
    std::string CompWord;
    int errors_in_HTML_document = 0;
    ElementRecord* recycle = nullptr; // head of the previous display list being reused

    // Both in HTMLtable.cpp, where a table record is complete.
    LayoutState();
    ~LayoutState();
    LayoutState(const LayoutState&) = delete;
    LayoutState& operator=(const LayoutState&) = delete;
};
extern LayoutState layout;

// --------------------------------------------------------- entry points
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
void ProcessOption(SelectInfo* select);
// Closes the pending option and composes the control mark text of a select list.
std::string SelectMarkText(SelectInfo* select);
void TextAreaAddValue(std::string& buffer, const char* text);

// Bullets, numbers and rules.
void BulletPlace(HTMLWidget hw, int* x, int* y);
void ListNumberPlace(HTMLWidget hw, int* x, int* y, int number);
void HRulePlace(HTMLWidget hw, int* x, int* y, int width);
