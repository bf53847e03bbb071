// Text of the document view drawn with Xft: anti-aliased glyphs at the layout's own advances.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

class MeasuringFont;

// Where and in what the text goes: the drawable, its visual and colormap, the colour's pixel.
struct XftTarget {
    Display* dpy;
    Drawable drawable;
    Visual* visual;
    Colormap colormap;
};

// Draws UTF-8 text with its baseline at y, starting at x, in the colour of pixel: each glyph
// from the face the font chose for it (its fallback faces share the baseline), at the advances
// the layout measured. Only glyphs that reach into [left, right) are sent. Returns the advance
// of the whole text.
int DrawXftText(const XftTarget& target, unsigned long pixel, const MeasuringFont& font, int x,
                int y, std::string_view utf8, int left, int right);

// Forgets what was kept for drawing on a drawable; call before the drawable is destroyed.
void ForgetXftDrawable(Display* dpy, Drawable drawable);

// Closes every Xft font and drawing kept for the display; call before XCloseDisplay.
void ForgetXftDisplay(Display* dpy);
