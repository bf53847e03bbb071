// Public interface of the HTML widget: class pointer, resource names, call data and functions.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>

// ---------------------------------------------------------------- resources
// Names (XtN...) and classes (XtC...). Core's borderWidth, foreground and
// font use the toolkit's predefined names.
#define XtNverticalScrollBarPos "verticalScrollBarPos"
#define XtCVerticalScrollBarPos "VerticalScrollBarPos"
#define XtNhorizontalScrollBarPos "horizontalScrollBarPos"
#define XtCHorizontalScrollBarPos "HorizontalScrollBarPos"
#ifndef XtNmarginWidth
#define XtNmarginWidth "marginWidth"
#endif
#ifndef XtCMarginWidth
#define XtCMarginWidth "MarginWidth"
#endif
#ifndef XtNmarginHeight
#define XtNmarginHeight "marginHeight"
#endif
#ifndef XtCMarginHeight
#define XtCMarginHeight "MarginHeight"
#endif
#define XtNanchorCallback "anchorCallback"
#define XtNlinkCallback "linkCallback"
#define XtNsubmitFormCallback "submitFormCallback"
#ifndef XtNtext
#define XtNtext "text"
#endif
#ifndef XtCText
#define XtCText "Text"
#endif
#define XtNheaderText "headerText"
#define XtCHeaderText "HeaderText"
#define XtNfooterText "footerText"
#define XtCFooterText "FooterText"
#define XtNtitleText "titleText"
#define XtCTitleText "TitleText"
#define XtNanchorUnderlines "anchorUnderlines"
#define XtCAnchorUnderlines "AnchorUnderlines"
#define XtNvisitedAnchorUnderlines "visitedAnchorUnderlines"
#define XtCVisitedAnchorUnderlines "VisitedAnchorUnderlines"
#define XtNdashedAnchorUnderlines "dashedAnchorUnderlines"
#define XtCDashedAnchorUnderlines "DashedAnchorUnderlines"
#define XtNdashedVisitedAnchorUnderlines "dashedVisitedAnchorUnderlines"
#define XtCDashedVisitedAnchorUnderlines "DashedVisitedAnchorUnderlines"
#define XtNanchorColor "anchorColor"
#define XtNvisitedAnchorColor "visitedAnchorColor"
#define XtNactiveAnchorFG "activeAnchorFG"
#define XtNactiveAnchorBG "activeAnchorBG"
#define XtNpercentVerticalSpace "percentVerticalSpace"
#define XtCPercentVerticalSpace "PercentVerticalSpace"
#define XtNhtmlErrorMsgCutoff "htmlErrorMsgCutoff"
#define XtCHtmlErrorMsgCutoff "HTMLErrorMsgCutoff"
#define XtNimageBorders "imageBorders"
#define XtCImageBorders "ImageBorders"
#define XtNdelayImageLoads "delayImageLoads"
#define XtCDelayImageLoads "DelayImageLoads"
#define XtNfancySelections "fancySelections"
#define XtCFancySelections "FancySelections"
#define XtNisIndex "isIndex"
#define XtCIsIndex "IsIndex"
#define XtNview "view"
#define XtCView "View"
#define XtNverticalScrollBar "verticalScrollBar"
#define XtCVerticalScrollBar "VerticalScrollBar"
#define XtNhorizontalScrollBar "horizontalScrollBar"
#define XtCHorizontalScrollBar "HorizontalScrollBar"
#define XtNverticalScrollOnRight "verticalScrollOnRight"
#define XtCVerticalScrollOnRight "VerticalScrollOnRight"
#define XtNhorizontalScrollOnTop "horizontalScrollOnTop"
#define XtCHorizontalScrollOnTop "HorizontalScrollOnTop"
#define XtNpreviouslyVisitedTestFunction "previouslyVisitedTestFunction"
#define XtCPreviouslyVisitedTestFunction "PreviouslyVisitedTestFunction"
#define XtNresolveImageFunction "resolveImageFunction"
#define XtCResolveImageFunction "ResolveImageFunction"
#define XtNpointerMotionCallback "pointerMotionCallback"
#define XtCPointerMotionCallback "PointerMotionCallback"

// The sixteen font resources besides the toolkit's "font".
#define XtNitalicFont "italicFont"
#define XtCItalicFont "ItalicFont"
#define XtNboldFont "boldFont"
#define XtCBoldFont "BoldFont"
#define XtNfixedFont "fixedFont"
#define XtCFixedFont "FixedFont"
#define XtNfixedboldFont "fixedboldFont"
#define XtCFixedboldFont "FixedboldFont"
#define XtNfixeditalicFont "fixeditalicFont"
#define XtCFixeditalicFont "FixeditalicFont"
#define XtNheader1Font "header1Font"
#define XtCHeader1Font "Header1Font"
#define XtNheader2Font "header2Font"
#define XtCHeader2Font "Header2Font"
#define XtNheader3Font "header3Font"
#define XtCHeader3Font "Header3Font"
#define XtNheader4Font "header4Font"
#define XtCHeader4Font "Header4Font"
#define XtNheader5Font "header5Font"
#define XtCHeader5Font "Header5Font"
#define XtNheader6Font "header6Font"
#define XtCHeader6Font "Header6Font"
#define XtNaddressFont "addressFont"
#define XtCAddressFont "AddressFont"
#define XtNplainFont "plainFont"
#define XtCPlainFont "PlainFont"
#define XtNplainboldFont "plainboldFont"
#define XtCPlainboldFont "PlainboldFont"
#define XtNplainitalicFont "plainitalicFont"
#define XtCPlainitalicFont "PlainitalicFont"
#define XtNlistingFont "listingFont"
#define XtCListingFont "ListingFont"

// ------------------------------------------------------------------ classes
extern WidgetClass htmlWidgetClass;
typedef struct _HTMLClassRec* HTMLWidgetClass;
typedef struct _HTMLRec* HTMLWidget;

// ------------------------------------------------------- image records
// One picture as the widget shows it. The resolver returns one allocated with
// the program's allocator (internal, delayed, fetched, image and src zero);
// from then on the widget owns it and its arrays.
struct ImageInfo {
    int internal; // 1 for the built-in pictures, never released
    int delayed;  // 1 for the delayed-image placeholders
    int fetched;  // 1 once the widget has cached an application record
    int width, height;
    int num_colors;
    unsigned short* reds; // X intensities 0..65535, indexed by pixel value
    unsigned short* greens;
    unsigned short* blues;
    unsigned char* image_data; // width * height colour indices, row after row
    Pixmap image;              // server picture; 0 until first drawn
    char* src;                 // the widget's copy of the SRC it is cached under
    ImageInfo* next;           // next record of the page's image cache
};

// ---------------------------------------------------------------- call data
// Passed to "anchorCallback" when an anchor is activated.
struct AnchorCallbackData {
    XEvent* event;  // the button release
    int element_id; // id of the anchored element under the pointer
    char* text;     // the whole anchor's text, newlines as blanks (widget's)
    char* href;     // the target; for ISMAP images with "?x,y" (widget's)
};

// Passed to "linkCallback" for every BASE mark; returned by HTMLGetLinks.
struct LinkInfo {
    char* href;
    char* role;
};

// Passed to "submitFormCallback" when a form is submitted.
struct FormCallbackData {
    XEvent* event; // null for a submit button, the click for an image map
    char* href;    // ACTION
    char* method;  // METHOD
    char* enctype; // ENCTYPE
    char* enc_entity;
    int attribute_count;
    char** attribute_names;
    char** attribute_values;
};

// A position in the display list: element id (<= 0: none) and character offset.
struct ElementRef {
    int id;
    int pos;
};

// Function resources.
typedef int (*visitTestProc)(Widget w, char* href);
typedef ImageInfo* (*resolveImageProc)(Widget w, char* src, int no_fetch);
typedef void (*pointerTrackProc)(Widget w, char* href);

// ---------------------------------------------------------------- functions
// Strings and arrays returned belong to the caller (free with XtFree).
void HTMLSetText(Widget w, char* text, char* header_text, char* footer_text);
char* HTMLGetText(Widget w, int mode);
void HTMLGotoId(Widget w, int element_id);
int HTMLAnchorToId(Widget w, char* name);
int HTMLAnchorToPosition(Widget w, char* name, int* x, int* y);
char** HTMLGetHRefs(Widget w, int* count);
char** HTMLGetImageSrcs(Widget w, int* count);
LinkInfo* HTMLGetLinks(Widget w, int* count);
void HTMLRetestAnchors(Widget w, visitTestProc test);
void HTMLClearSelection(Widget w);
void HTMLSetSelection(Widget w, ElementRef* start, ElementRef* end);
char* HTMLGetTextAndSelection(Widget w, char** start, char** end, char** insert);
int HTMLSearchText(Widget w, char* pattern, ElementRef* start, ElementRef* end, int backward,
                   int caseless);
void SetDelayedImageLoading(Widget w, Boolean flag);
void ToggleDelayedImageLoading(Widget w);
