// The HTML widget's image resolver and the glue from a fetched document to the widget's ImageInfo.
#pragma once
#include <X11/Intrinsic.h>

#include "html/HTML.h"
#include "retrieval/convert.h"
#include "retrieval/document.h"

// The widget's "resolveImageFunction": fetches src (from the cache or localhost only when
// no_fetch is set) and returns its picture, or nullptr.
ImageInfo* ImageResolve(Widget w, char* src, int no_fetch);

// The address resolved the way LoadDoc resolves it: against the page's BASE, else the page's own
// address.
URLPtr ResolveOnPage(const URLParts& url);
// Pictures of http (and https, with the secure stream installed) pages are fetched
// concurrently after the layout: the widget shows placeholders and gets each picture as
// it arrives (HTMLImagesArrived). PictureLoader().SetProgressHook follows their progress.
//
// Fetches the pictures the last layout asked for and waits for all of them (the batch
// mode); true when any was asked for, so that the page is laid out again.
bool FinishPictureLoads();
// Stops the pictures' loads; those not yet arrived keep their placeholder.
void CancelPictureLoads();
bool PictureLoadsRunning();
// Stops the loads of pictures for a page other than the one shown now.
void ForgetOtherPagesPictures();

// Text renderings (the batch mode's plain and pretty text) need the pictures' sizes
// only: while this is set, pictures whose size their header tells are not decoded.
void SetPictureSizesOnly(bool on);

// Display kind of the shell: 0 colour, 1 grey-scale, 2 monochrome.
int DisplayKindOf(Widget shell);

// Decodes the document's picture and fits it to the display. display_kind is 0 colour,
// 1 grey, 2 monochrome; background is the window background; gamma 0 means none. The
// record and its arrays are allocated with XtMalloc (the widget releases them with XtFree).
// Types no reader knows are converted with the "inline" converters first (which adds the
// converted data to doc). Gives nullptr when no picture results.
ImageInfo* CreateImageInfo(Widget w, Document& doc, const ConverterList* converters,
                           const char* path, int display_kind, int max_colors,
                           const XColor& background, double gamma);
