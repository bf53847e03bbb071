// The font seam: how layout, drawing, text export and PostScript measure and draw text.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Text runs are UTF-8, the document's internal text encoding, measured and drawn
// whole; a font turns them into pixels.
//
// How an implementation plugs in
// ------------------------------
// - Measuring (this header, no X): derive from TextFont, fill metrics_ in the
//   constructor and implement Advance and Glyphs. Advance is called for every
//   word the layout places, so an implementation keeps its own cache of advances
//   (CoreFont keeps a table of the 256 byte values).
// - Drawing (html/font_x.h): implement Draw on the FontCanvas, which carries the
//   display, drawable, GC and the run's colours; the drawing code sets nothing
//   font-specific on the GC itself.
// - The widget obtains its fonts in BindFonts (html/HTML.cpp): Xt converts each
//   of the seventeen font resources (XtRFontStruct, resource names as in
//   html/HTML.h) to an XFontStruct, and BindFonts wraps each distinct one in a
//   CoreFont held by the widget's FontShelf, filling HTMLPart::fonts. Another
//   engine opens its fonts there instead (OpenTextFont in html/font_x.h opens a
//   font by its resource name string), so nothing outside BindFonts and the
//   implementation changes.
// - Fonts are told apart by identity: two roles given the same font share one
//   object, and the layout, PostScript and tests compare TextFont pointers.

struct FontCanvas; // the X side of drawing (html/font_x.h)

// The fixed numbers of a font, in pixels.
struct FontMetrics {
    int ascent = 0;        // the font's own ascent above the baseline
    int descent = 0;       // and descent below it
    int max_ascent = 0;    // the tallest glyph above the baseline: where a line's text sits
    int max_descent = 0;   // the deepest glyph below the baseline
    int max_advance = 0;   // the widest advance (a column of preformatted text, indents)
    int max_ink_width = 0; // the widest ink extent (a list bullet's box)
};

// The ink of one glyph of a run, from its pen position (drawn underlines break
// around glyphs that reach below the baseline).
struct GlyphInk {
    int advance = 0;
    int left = 0;    // left edge of the ink, relative to the pen
    int right = 0;   // right edge of the ink
    int descent = 0; // how far the ink reaches below the baseline
};

class TextFont {
  public:
    virtual ~TextFont() = default;
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    const FontMetrics& Metrics() const { return metrics_; }
    // The tallest glyph above the baseline.
    int Ascent() const { return metrics_.max_ascent; }
    // The height a line of this font takes.
    int LineHeight() const {
        return metrics_.max_ascent +
               (metrics_.descent > metrics_.max_descent ? metrics_.descent : metrics_.max_descent);
    }

    // The pixel width of a run.
    virtual int Advance(std::string_view run) const = 0;
    int Advance(const char* run, std::size_t length) const {
        return Advance(std::string_view(run, length));
    }
    // The ink of each glyph of the run, in order.
    virtual void Glyphs(std::string_view run, std::vector<GlyphInk>& out) const = 0;
    // Draws the run with its baseline at y. With fill, the glyphs' boxes are first
    // filled with the canvas's background (as XDrawImageString does).
    virtual void Draw(const FontCanvas& canvas, int x, int y, std::string_view run,
                      bool fill) const = 0;

  protected:
    TextFont() = default;
    FontMetrics metrics_;
};

// The width of length bytes of UTF-8 text in font; 0 without a font.
inline int TextWidth(const TextFont* font, const char* text, int length) {
    if (font == nullptr || length <= 0) return 0;
    return font->Advance(text, static_cast<std::size_t>(length));
}

// A font of fixed metrics for tests and headless runs: every UTF-8 character advances
// by the same width, ascent and descent follow the pixel size; it draws nothing.
class FakeFont final : public TextFont {
  public:
    explicit FakeFont(int pixel_size);
    int Advance(std::string_view run) const override;
    void Glyphs(std::string_view run, std::vector<GlyphInk>& out) const override;
    void Draw(const FontCanvas&, int, int, std::string_view, bool) const override {}
    int pixel_size() const { return size_; }

  private:
    int size_;
    int advance_;
};

// The seventeen fonts of a document by role, named and ordered as the widget's
// font resources.
struct DocumentFonts {
    const TextFont* font = nullptr; // the layout puts plainFont here while a pre block lasts
    const TextFont* italicFont = nullptr;
    const TextFont* boldFont = nullptr;
    const TextFont* fixedFont = nullptr;
    const TextFont* fixedboldFont = nullptr;
    const TextFont* fixeditalicFont = nullptr;
    const TextFont* header1Font = nullptr;
    const TextFont* header2Font = nullptr;
    const TextFont* header3Font = nullptr;
    const TextFont* header4Font = nullptr;
    const TextFont* header5Font = nullptr;
    const TextFont* header6Font = nullptr;
    const TextFont* addressFont = nullptr;
    const TextFont* plainFont = nullptr;
    const TextFont* plainboldFont = nullptr;
    const TextFont* plainitalicFont = nullptr;
    const TextFont* listingFont = nullptr;

    // Every role, in resource order, with its resource name.
    struct Role {
        const TextFont* DocumentFonts::*field;
        const char* name;
    };
    static const Role kRoles[17];
};

// A set of fake fonts, one object a role, owned, for a DocumentFonts; by default at
// the widget's default sizes (14 pixels; headings 24, 18, 17, 14, 12 and 10; listing 12).
class FakeFontSet {
  public:
    // Pixel sizes of the roles, in resource order.
    using Sizes = std::array<int, 17>;
    static constexpr Sizes kDefaultSizes = {14, 14, 14, 14, 14, 14, 24, 18, 17,
                                            14, 12, 10, 14, 14, 14, 14, 12};
    explicit FakeFontSet(const Sizes& sizes = kDefaultSizes);
    const DocumentFonts& fonts() const { return fonts_; }

  private:
    std::vector<std::unique_ptr<FakeFont>> owned_;
    DocumentFonts fonts_;
};
