// Public interface of the HTML widget: class pointer, resource names, call data and functions.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>

// ---------------------------------------------------------------- resources
// Names (XtN...) and classes (XtC...). Core's borderWidth, foreground and
// font use the toolkit's predefined names.
#define XtNverticalScrollBarPos ((String) "verticalScrollBarPos")
#define XtCVerticalScrollBarPos ((String) "VerticalScrollBarPos")
#define XtNhorizontalScrollBarPos ((String) "horizontalScrollBarPos")
#define XtCHorizontalScrollBarPos ((String) "HorizontalScrollBarPos")
#ifndef XtNmarginWidth
#define XtNmarginWidth ((String) "marginWidth")
#endif
#ifndef XtCMarginWidth
#define XtCMarginWidth ((String) "MarginWidth")
#endif
#ifndef XtNmarginHeight
#define XtNmarginHeight ((String) "marginHeight")
#endif
#ifndef XtCMarginHeight
#define XtCMarginHeight ((String) "MarginHeight")
#endif
#define XtNanchorCallback ((String) "anchorCallback")
#define XtNlinkCallback ((String) "linkCallback")
#define XtNsubmitFormCallback ((String) "submitFormCallback")
#ifndef XtNtext
#define XtNtext ((String) "text")
#endif
#ifndef XtCText
#define XtCText ((String) "Text")
#endif
#define XtNheaderText ((String) "headerText")
#define XtCHeaderText ((String) "HeaderText")
#define XtNfooterText ((String) "footerText")
#define XtCFooterText ((String) "FooterText")
#define XtNtitleText ((String) "titleText")
#define XtCTitleText ((String) "TitleText")
#define XtNanchorUnderlines ((String) "anchorUnderlines")
#define XtCAnchorUnderlines ((String) "AnchorUnderlines")
#define XtNvisitedAnchorUnderlines ((String) "visitedAnchorUnderlines")
#define XtCVisitedAnchorUnderlines ((String) "VisitedAnchorUnderlines")
#define XtNdashedAnchorUnderlines ((String) "dashedAnchorUnderlines")
#define XtCDashedAnchorUnderlines ((String) "DashedAnchorUnderlines")
#define XtNdashedVisitedAnchorUnderlines ((String) "dashedVisitedAnchorUnderlines")
#define XtCDashedVisitedAnchorUnderlines ((String) "DashedVisitedAnchorUnderlines")
#define XtNanchorColor ((String) "anchorColor")
#define XtNvisitedAnchorColor ((String) "visitedAnchorColor")
#define XtNactiveAnchorFG ((String) "activeAnchorFG")
#define XtNactiveAnchorBG ((String) "activeAnchorBG")
#define XtNpercentVerticalSpace ((String) "percentVerticalSpace")
#define XtCPercentVerticalSpace ((String) "PercentVerticalSpace")
#define XtNhtmlErrorMsgCutoff ((String) "htmlErrorMsgCutoff")
#define XtCHtmlErrorMsgCutoff ((String) "HTMLErrorMsgCutoff")
#define XtNimageBorders ((String) "imageBorders")
#define XtCImageBorders ((String) "ImageBorders")
#define XtNdelayImageLoads ((String) "delayImageLoads")
#define XtCDelayImageLoads ((String) "DelayImageLoads")
#define XtNfancySelections ((String) "fancySelections")
#define XtCFancySelections ((String) "FancySelections")
#define XtNisIndex ((String) "isIndex")
#define XtCIsIndex ((String) "IsIndex")
#define XtNview ((String) "view")
#define XtCView ((String) "View")
#define XtNverticalScrollBar ((String) "verticalScrollBar")
#define XtCVerticalScrollBar ((String) "VerticalScrollBar")
#define XtNhorizontalScrollBar ((String) "horizontalScrollBar")
#define XtCHorizontalScrollBar ((String) "HorizontalScrollBar")
#define XtNverticalScrollOnRight ((String) "verticalScrollOnRight")
#define XtCVerticalScrollOnRight ((String) "VerticalScrollOnRight")
#define XtNhorizontalScrollOnTop ((String) "horizontalScrollOnTop")
#define XtCHorizontalScrollOnTop ((String) "HorizontalScrollOnTop")
#define XtNpreviouslyVisitedTestFunction ((String) "previouslyVisitedTestFunction")
#define XtCPreviouslyVisitedTestFunction ((String) "PreviouslyVisitedTestFunction")
#define XtNresolveImageFunction ((String) "resolveImageFunction")
#define XtCResolveImageFunction ((String) "ResolveImageFunction")
#define XtNpointerMotionCallback ((String) "pointerMotionCallback")
#define XtCPointerMotionCallback ((String) "PointerMotionCallback")

// The sixteen font resources besides the toolkit's "font".
#define XtNitalicFont ((String) "italicFont")
#define XtCItalicFont ((String) "ItalicFont")
#define XtNboldFont ((String) "boldFont")
#define XtCBoldFont ((String) "BoldFont")
#define XtNfixedFont ((String) "fixedFont")
#define XtCFixedFont ((String) "FixedFont")
#define XtNfixedboldFont ((String) "fixedboldFont")
#define XtCFixedboldFont ((String) "FixedboldFont")
#define XtNfixeditalicFont ((String) "fixeditalicFont")
#define XtCFixeditalicFont ((String) "FixeditalicFont")
#define XtNheader1Font ((String) "header1Font")
#define XtCHeader1Font ((String) "Header1Font")
#define XtNheader2Font ((String) "header2Font")
#define XtCHeader2Font ((String) "Header2Font")
#define XtNheader3Font ((String) "header3Font")
#define XtCHeader3Font ((String) "Header3Font")
#define XtNheader4Font ((String) "header4Font")
#define XtCHeader4Font ((String) "Header4Font")
#define XtNheader5Font ((String) "header5Font")
#define XtCHeader5Font ((String) "Header5Font")
#define XtNheader6Font ((String) "header6Font")
#define XtCHeader6Font ((String) "Header6Font")
#define XtNaddressFont ((String) "addressFont")
#define XtCAddressFont ((String) "AddressFont")
#define XtNplainFont ((String) "plainFont")
#define XtCPlainFont ((String) "PlainFont")
#define XtNplainboldFont ((String) "plainboldFont")
#define XtCPlainboldFont ((String) "PlainboldFont")
#define XtNplainitalicFont ((String) "plainitalicFont")
#define XtCPlainitalicFont ((String) "PlainitalicFont")
#define XtNlistingFont ((String) "listingFont")
#define XtCListingFont ((String) "ListingFont")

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
    // On true-colour screens: width * height * 3 bytes of red, green and blue, drawn in
    // place of the colour indices; null otherwise.
    unsigned char* rgb_data;
    // width * height bytes, 0 where the page shows through; null when all is drawn.
    unsigned char* mask_data;
    Pixmap clip; // the server's bitmap of mask_data; 0 until first drawn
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
    // ACCEPT-CHARSET of the form, or null. Names and values are UTF-8; the receiver
    // sends them in this charset or the page's.
    char* accept_charset;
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
// Scrolls the view by lines (steps of the page's line height) or, with pages true, by views less
// one line; INT_MIN and INT_MAX lines go to the start and the end. Vertical false: sideways.
void HTMLScrollView(Widget w, bool vertical, int steps, bool pages);
// The text at percent of the size its font resources give (each font asked anew at the scaled
// size), pictures scaled alike when pictures is set; the page is laid out again with the line at
// the top of the view kept there.
void HTMLSetZoom(Widget w, int percent, bool pictures);

// The function that gives a form's text field the keyboard when Return is pressed on it with the
// page's focus (the application's focus handling); none: the field is left alone.
void HTMLSetFieldFocusFunction(void (*focus)(Widget field));
// The place of the first line in the view as a count of the printed characters before it, which
// a new layout at another width or size keeps; and the view put back at such a place.
long HTMLGetReadingPosition(Widget w);
void HTMLSetReadingPosition(Widget w, long position);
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
// The application has the pictures of these SRCs now: their placeholders (delayed ones
// too) are replaced and drawn; the page is laid out again (keeping the reading position) only when
// a picture's size changes its box.
void HTMLImagesArrived(Widget w, char** srcs, int count);
void SetDelayedImageLoading(Widget w, Boolean flag);
void ToggleDelayedImageLoading(Widget w);
