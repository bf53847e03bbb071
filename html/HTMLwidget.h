// Internal interface of the HTML widget shell: geometry, scrolling, drawing and hit testing.
#pragma once

#include "html/HTMLP.h"
#include "html/display_list.h"

// Operations on the widget's geometry and view (HTML.cpp).
void ReformatWindow(HTMLWidget hw);
void ConfigScrollBars(HTMLWidget hw);
void ScrollToPos(Widget bar, HTMLWidget hw, int position);
void ScrollMove(Widget bar, XtPointer client, XtPointer call);
void JumpMove(Widget bar, XtPointer client, XtPointer call);
void ScrollWidgets(HTMLWidget hw);
void ViewRedisplay(HTMLWidget hw, int x, int y, int width, int height);
void ViewClearAndRefresh(HTMLWidget hw);
void DiscardCurPageObjects(HTMLWidget hw);
void setScrollBar(Widget bar, int position, int total, int shown);
// Creates drawGC if it does not exist yet.
void EnsureDrawGC(HTMLWidget hw);

// Drawing of display-list elements into the View (HTML.cpp).
void PlaceLine(HTMLWidget hw, int line, int left, int top, int right, int bottom);
void TextRefresh(HTMLWidget hw, ElementRecord* eptr, int first, int last, int mode);
void PartialRefresh(HTMLWidget hw, ElementRecord* eptr, int first, int last, Pixel fg, Pixel bg,
                    int mode);
void RefreshTextRange(HTMLWidget hw, ElementRecord* from, ElementRecord* to, int mode);
void BulletRefresh(HTMLWidget hw, ElementRecord* eptr);
void HRuleRefresh(HTMLWidget hw, ElementRecord* eptr);
void LinefeedRefresh(HTMLWidget hw, ElementRecord* eptr);
void FrameRefresh(HTMLWidget hw, ElementRecord* eptr);
void ImageRefresh(HTMLWidget hw, ElementRecord* eptr);
// Redraws one element with the routine of its kind (text, bullet, line end, image).
void RefreshElement(HTMLWidget hw, ElementRecord* eptr);
ElementRecord* LocateElement(HTMLWidget hw, int x, int y, int* pos, ElementRecord* from);

// Images in the widget (HTMLimages.cpp).
Pixmap InfoToImage(HTMLWidget hw, ImageInfo* info);
ImageInfo* NoImageData(HTMLWidget hw);
// The picture an image element draws: its own, or, when the IMG mark reserved a box of
// another size, a copy scaled into the box (made once per size and kept in the page's
// image cache). Placeholders and pictures without pixels are drawn as they are.
ImageInfo* FittedImage(HTMLWidget hw, ElementRecord* element);
void BuildInternalImagePixmaps(HTMLWidget hw);
int AnchoredHeight(HTMLWidget hw);
int IsIsMapForm(HTMLWidget hw, const char* href);
bool IsDelayedImage(ImageInfo* info);
void HTMLFreeImageInfo(HTMLWidget hw);
// Form controls (HTMLwidgets.cpp).
void WidgetRefresh(HTMLWidget hw, ElementRecord* eptr);
void HTMLFreeWidgetInfo(WidgetInfo* list);
void FreeForms(FormInfo* list);
void FreeOneForm(FormInfo* form);
// Comma lists: "," separates items; "\" makes the next character literal; "'" stands for '"'.
// ParseCommaList gives count new strings and a null entry (null for a null or empty text).
char** ParseCommaList(const char* text, int* count);
void FreeCommaList(char** list, int count);
// The next unescaped comma or the end; resolves the escapes it passes, in place.
char* NextComma(char* p);
// Resolves a text area value's escapes in place.
void UnMuckTextAreaValue(char* text);

// Submits the form of an image map with the click position (HTMLwidgets.cpp).
void ImageSubmitForm(FormInfo* form, XEvent* event, char* name, int x, int y);

// Selection and anchors (HTMLselect.cpp).
void DrawSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                   int end_pos);
void EraseSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                    int end_pos);
void SetSelection(HTMLWidget hw);
void ClearSelection(HTMLWidget hw);
void ChangeSelection(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                     int end_pos);
void FindSelectAnchor(HTMLWidget hw, ElementRecord* eptr);
void SetAnchor(HTMLWidget hw);
void UnsetAnchor(HTMLWidget hw);

// The widget's actions and translations (HTMLselect.cpp).
extern XtActionsRec actionsList[];
extern XtActionsRec SpareActionsList[];
extern const Cardinal actionsListCount;
extern const char defaultTranslations[];
extern Cursor in_anchor_cursor;

// The page's keyboard focus (HTMLfocus.cpp): the actions of Tab, Shift+Tab and Return, the
// frame drawn again after a redisplay, and the state dropped with the widget.
void FocusNextAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void FocusPreviousAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void FollowFocusAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void RedrawFocusFrame(HTMLWidget hw);
void ForgetFocus(HTMLWidget hw);

// The zoom of the pictures in per cent (HTMLzoom.cpp): 100 unless HTMLSetZoom scales them; and
// the zoom state dropped with the widget.
int PictureZoom(HTMLWidget hw);
void ForgetZoom(HTMLWidget hw);

// Application services the widget calls; null until the application sets them.
struct HTMLApplicationHooks {
    void (*setTitle)(const char* title);           // re-read "titleText" after a re-layout
    void (*setDeferPixButtonState)(Boolean state); // show the delay-images state
    void (*focusField)(Widget field);              // give a form's text field the keys
};
extern HTMLApplicationHooks html_application_hooks;
