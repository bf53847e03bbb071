// The X side of the font seam: the drawing canvas and the core X font implementation.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/font.h"

// Where a run is drawn: the drawable and the GC whose foreground and background
// the caller has set to fg and bg (an implementation that draws without the GC
// takes the colours from here).
struct FontCanvas {
    Display* display = nullptr;
    Drawable drawable = 0;
    GC gc = nullptr;
    unsigned long fg = 0;
    unsigned long bg = 0;
};

// A core X font (XFontStruct): measured client side from a table of the 256 byte
// advances (two-byte fonts by XTextWidth), drawn with XDrawString. Runs are UTF-8;
// the font's charset is taken as ISO 8859-1, so each character is measured and
// drawn in its ISO 8859-1 form (Latin1): Latin-1 characters as their byte, others
// in their readable ASCII forms ("?" when none fits).
class CoreFont final : public TextFont {
  public:
    // Wraps a font loaded by someone else (the toolkit's resource converter),
    // which must outlive this object.
    explicit CoreFont(XFontStruct* font);
    // Loads a font by name and owns it; null when the server has no such font.
    static std::unique_ptr<CoreFont> Open(Display* dpy, const char* name);
    ~CoreFont() override;

    int Advance(std::string_view run) const override;
    void Glyphs(std::string_view run, std::vector<GlyphInk>& out) const override;
    void Draw(const FontCanvas& canvas, int x, int y, std::string_view run,
              bool fill) const override;

    XFontStruct* xfont() const { return font_; }
    // The bytes a core font draws for a UTF-8 run.
    static std::string Latin1(std::string_view run);
    // True when this wraps that font (the record and its server id: a record freed
    // and reused for another font is another font).
    bool Wraps(const XFontStruct* font) const { return font == font_ && font->fid == fid_; }

  private:
    XFontStruct* font_;
    Font fid_;
    Display* owner_ = nullptr; // set when this object loaded the font and frees it
    bool table_ = false;       // single-byte font: advances come from widths_
    int widths_[256] = {};
};

// Opens a font of the document view by its resource name string (an X font name
// for core fonts); null when there is none.
std::unique_ptr<TextFont> OpenTextFont(Display* dpy, const char* name);

// The fonts one widget has wrapped, kept for the widget's life: an element laid
// out in a font keeps a pointer to it, and a widget's fonts change rarely.
class FontShelf {
  public:
    // The one wrapper of an X font; the same font gives the same object.
    const TextFont* Wrap(XFontStruct* font);

  private:
    std::vector<std::unique_ptr<CoreFont>> fonts_;
};
