// Private records of the HTML widget: the instance and class records.
#pragma once

#include <cstddef>

// clang-format off
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/CompositeP.h>
#include <X11/ConstrainP.h>
// clang-format on

#include "html/HTML.h"
#include "html/font.h"

class FontShelf;      // the widget's font wrappers (html/font_x.h)
struct ElementRecord; // the display list (html/display_list.h)
struct WidgetInfo;    // forms and controls (html/forms.h)
struct FormInfo;
struct MarkUp; // a token of the page (html/HTMLparse.h)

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
