// Image services of the HTML widget used across its modules and by tests: the image cache,
// the placeholders and the colour and pixel-format helpers behind InfoToImage.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "html/HTMLP.h"
#include "html/display_list.h"

// A new copy of the delayed-image marker "Delayed Image" (malloc'd, the caller's).
char* DelayedHRef(HTMLWidget hw);
// The first record of the cache list cached under exactly src; null src matches nothing.
ImageInfo* IsCurrentImage(ImageInfo* list, const char* src);
// The anchored delayed placeholder (40 x 42) when anchored, else the plain one (40 x 30).
ImageInfo* DelayedImageData(int anchored);
// Releases a record the application made and gives its next; built-in records are kept.
ImageInfo* FreeOneImage(HTMLWidget hw, ImageInfo* info);
// Frees the memory of a record (its colours, pixels, true-colour data, mask, SRC and the
// record itself) but no server resources: for records that never reached the widget.
void FreeImageRecord(ImageInfo* info);
// Releases every record of the page's image cache.
void FreeImages(HTMLWidget hw);

// Index of the highest set bit of mask (31..0), -1 for 0.
int highbit(unsigned long mask);
int hb(unsigned long mask);
// Gives colour an allocated pixel, or the nearest existing cell when the colormap is full.
void FindColor(Display* dpy, Colormap colormap, XColor* colour);
// Frees every cell the HTML widgets allocated.
void FreeColors(Display* dpy, Colormap colormap);
// Grey levels 0..64 of the first colours of info for a monochrome screen; with exactly two
// colours the brighter becomes 64 and the other 0.
std::vector<unsigned long> MonoLevels(const ImageInfo* info, int colours);
// Error diffusion over width x height grey levels in place; each becomes black or white.
void DitherToMono(unsigned char* levels, int width, int height, unsigned long black,
                  unsigned long white);
// An X image in the display's format for depth from one byte per pixel. On TrueColor and
// DirectColor displays the bytes are colour indexes of img; pixel_of_index, when given, maps
// indexes to pixel values instead (colormapped displays with pixels wider than a byte).
XImage* MakeImage(Display* dpy, unsigned char* data, int width, int height, int depth,
                  ImageInfo* img, const unsigned long* pixel_of_index = nullptr);

// Places the picture of an img mark (a placeholder while it is not there).
void ImagePlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width);
// Gives an image element its picture, fetching it unless delayed (force fetches anyway).
void HTMLGetImage(HTMLWidget hw, ElementRecord* element, int force);
int IsDelayedHRef(HTMLWidget hw, const char* href);
char* IsMapForm(HTMLWidget hw);
