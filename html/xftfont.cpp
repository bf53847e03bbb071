// Draws measured text with Xft. Servers without RENDER are served by Xft itself, which then
// puts its client-side glyph images through the core protocol: no second text path here.
#include "html/xftfont.h"

#include <X11/Xft/Xft.h>

#include <map>
#include <tuple>
#include <vector>

#include "fonts/fcfont.h"

namespace {

struct DisplayFonts {
    std::map<const FontFace*, XftFont*> fonts; // null: the face cannot be opened
    std::map<Drawable, XftDraw*> draws;        // one per drawable drawn on
    std::map<std::pair<Colormap, unsigned long>, XftColor> colours;
};

// Kept until the program ends and never destroyed, so that no exit-time destructor of
// another object finds it gone.
std::map<Display*, DisplayFonts>& Displays() {
    static auto* displays = new std::map<Display*, DisplayFonts>;
    return *displays;
}

XftFont* FontOf(Display* dpy, DisplayFonts& d, const FontFace* face) {
    auto it = d.fonts.find(face);
    if (it != d.fonts.end()) return it->second;
    // The face's own file and size; the screen adds anti-aliasing, sub-pixel order and
    // hinting (Xft resources, RENDER's sub-pixel order) where fontconfig left them open.
    FcPattern* p = FcPatternDuplicate(static_cast<FcPattern*>(FacePattern(*face)));
    XftDefaultSubstitute(dpy, DefaultScreen(dpy), p);
    XftFont* font = XftFontOpenPattern(dpy, p);
    if (!font) FcPatternDestroy(p);
    d.fonts.emplace(face, font);
    return font;
}

XftDraw* DrawOf(const XftTarget& t, DisplayFonts& d) {
    auto it = d.draws.find(t.drawable);
    if (it != d.draws.end()) return it->second;
    XftDraw* draw = XftDrawCreate(t.dpy, t.drawable, t.visual, t.colormap);
    d.draws.emplace(t.drawable, draw);
    return draw;
}

// The colour of a pixel, asked of the server once per colormap and pixel.
const XftColor& ColourOf(const XftTarget& t, DisplayFonts& d, unsigned long pixel) {
    auto key = std::make_pair(t.colormap, pixel);
    auto it = d.colours.find(key);
    if (it != d.colours.end()) return it->second;
    XColor xc{};
    xc.pixel = pixel;
    XQueryColor(t.dpy, t.colormap, &xc);
    XftColor c{};
    c.pixel = pixel;
    c.color.red = xc.red;
    c.color.green = xc.green;
    c.color.blue = xc.blue;
    c.color.alpha = 0xffff;
    return d.colours.emplace(key, c).first->second;
}

void DrawBox(XftDraw* draw, const XftColor& colour, int x, int baseline, int advance,
             const MeasuringFont& font) {
    int w = advance - 2, h = font.Ascent() * 3 / 4;
    if (w < 3 || h < 3) return;
    int left = x + 1, top = baseline - h;
    XftDrawRect(draw, &colour, left, top, static_cast<unsigned>(w), 1);
    XftDrawRect(draw, &colour, left, baseline - 1, static_cast<unsigned>(w), 1);
    XftDrawRect(draw, &colour, left, top, 1, static_cast<unsigned>(h));
    XftDrawRect(draw, &colour, left + w - 1, top, 1, static_cast<unsigned>(h));
}

} // namespace

int DrawXftText(const XftTarget& target, unsigned long pixel, const MeasuringFont& font, int x,
                int y, std::string_view utf8, int left, int right) {
    DisplayFonts& d = Displays()[target.dpy];
    XftDraw* draw = DrawOf(target, d);
    const int start = x;
    // Glyphs go out in bounded batches: a run of any length costs what the view shows.
    constexpr std::size_t kBatch = 512;
    std::vector<XftGlyphFontSpec> placed;
    placed.reserve(64);
    const int margin = font.MaxAdvance() > 0 ? font.MaxAdvance() : 16;
    auto flush = [&] {
        if (draw && !placed.empty())
            XftDrawGlyphFontSpec(draw, &ColourOf(target, d, pixel), placed.data(),
                                 static_cast<int>(placed.size()));
        placed.clear();
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        GlyphRef g = font.Glyph(NextChar(utf8, pos));
        if (g.face && x + g.advance + margin >= left && x - margin < right && x > -32768 &&
            x < 32767) {
            if (g.index == 0) {
                // No installed font has the character: an outlined box (the faces' own
                // "missing" glyphs are often blank).
                flush();
                if (draw) DrawBox(draw, ColourOf(target, d, pixel), x, y, g.advance, font);
            } else if (XftFont* xf = FontOf(target.dpy, d, g.face)) {
                placed.push_back(
                    XftGlyphFontSpec{xf, g.index, static_cast<short>(x), static_cast<short>(y)});
                if (placed.size() == kBatch) flush();
            }
        }
        x += g.advance;
    }
    flush();
    return x - start;
}

void ForgetXftDrawable(Display* dpy, Drawable drawable) {
    auto& displays = Displays();
    auto it = displays.find(dpy);
    if (it == displays.end()) return;
    auto draw = it->second.draws.find(drawable);
    if (draw == it->second.draws.end()) return;
    if (draw->second) XftDrawDestroy(draw->second);
    it->second.draws.erase(draw);
}

void ForgetXftDisplay(Display* dpy) {
    auto& displays = Displays();
    auto it = displays.find(dpy);
    if (it == displays.end()) return;
    for (auto& [drawable, draw] : it->second.draws)
        if (draw) XftDrawDestroy(draw);
    for (auto& [face, font] : it->second.fonts)
        if (font) XftFontClose(dpy, font);
    displays.erase(it);
}
