// The core X font implementation of the font seam.
#include "html/font_x.h"

#include "charref/charref.h"
#include "charref/utf8.h"

// The font is read at once, so it must not be null; Open and FontShelf::Wrap check before they
// construct.
CoreFont::CoreFont(XFontStruct* font) : font_(font), fid_(font->fid) {
    metrics_.ascent = font->ascent;
    metrics_.descent = font->descent;
    metrics_.max_ascent = font->max_bounds.ascent;
    metrics_.max_descent = font->max_bounds.descent;
    metrics_.max_advance = font->max_bounds.width;
    metrics_.max_ink_width = font->max_bounds.lbearing + font->max_bounds.rbearing;
    // Each byte's advance is asked of XTextWidth once (client side, no server round
    // trip); a run's width is then a sum over the table. Two-byte fonts are
    // measured by the library.
    table_ = font->min_byte1 == 0 && font->max_byte1 == 0;
    // For a two-byte font widths_ is left unfilled, so Advance tests table_ before reading it.
    if (table_) {
        for (int c = 0; c < 256; ++c) {
            char ch = static_cast<char>(c);
            widths_[c] = XTextWidth(font, &ch, 1);
        }
    }
}

std::unique_ptr<CoreFont> CoreFont::Open(Display* dpy, const char* name) {
    XFontStruct* font = dpy != nullptr && name != nullptr ? XLoadQueryFont(dpy, name) : nullptr;
    if (font == nullptr) return nullptr;
    auto f = std::make_unique<CoreFont>(font);
    // Setting the owner makes the destructor free the font. One wrapped by FontShelf gets no owner
    // here and is left for its holder to free.
    f->owner_ = dpy;
    return f;
}

CoreFont::~CoreFont() {
    if (owner_ != nullptr) XFreeFont(owner_, font_);
}

namespace {

// Whether the run is ASCII alone, which a core font draws as it stands.
bool IsAscii(std::string_view run) {
    for (unsigned char c : run)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

// Advance, Glyphs and Draw must agree on this conversion, or text would be measured at one width
// and drawn at another.
std::string CoreFont::Latin1(std::string_view run) {
    return UTF8ToLatin1(run, Latin1Fallback::kAsciiForm);
}

int CoreFont::Advance(std::string_view run) const {
    if (run.empty()) return 0;
    if (!table_) {
        const std::string glyphs = Latin1(run);
        return XTextWidth(font_, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    // The sum of the table over the ISO 8859-1 form, made as it is summed.
    int sum = 0;
    for (std::size_t i = 0; i < run.size();) {
        const unsigned char b = static_cast<unsigned char>(run[i]);
        if (b < 0x80) {
            sum += widths_[b];
            ++i;
            continue;
        }
        // NextUTF8 moves i past the whole sequence, which is why this branch has no increment of
        // its own.
        const char32_t c = NextUTF8(run, i);
        // From 0xA0 to 0xFF the code point is also the Latin-1 byte, so é (U+00E9) reads
        // widths_[0xE9]. Others, 0x80 to 0x9F among them, are summed over the characters of their
        // ASCII form.
        if (c >= 0xA0 && c <= 0xFF) {
            sum += widths_[c];
        } else {
            for (char form : AsciiForm(c))
                sum += widths_[static_cast<unsigned char>(form)];
        }
    }
    return sum;
}

void CoreFont::Glyphs(std::string_view run, std::vector<GlyphInk>& out) const {
    out.clear();
    const XFontStruct* f = font_;
    // Without per_char every glyph shares max_bounds. A two-byte font also falls back to it, as
    // its per_char is laid out by row and column and one byte can't index it.
    const bool indexed = f->per_char != nullptr && table_;
    std::string converted;
    // The string is declared outside the if because run then views its bytes. The output has one
    // entry per converted byte, so a character with a longer ASCII form yields several.
    if (!IsAscii(run)) run = converted = Latin1(run);
    for (unsigned char c : run) {
        const XCharStruct* cs = &f->max_bounds;
        // The range test keeps the index inside per_char: in a font covering 32 to 126, A (65)
        // reads entry 33, while byte 200 takes min_bounds.
        if (indexed)
            cs = (c >= f->min_char_or_byte2 && c <= f->max_char_or_byte2)
                     ? &f->per_char[c - f->min_char_or_byte2]
                     : &f->min_bounds;
        out.push_back(GlyphInk{cs->width, cs->lbearing, cs->rbearing, cs->descent});
    }
}

void CoreFont::Draw(const FontCanvas& canvas, int x, int y, std::string_view run, bool fill) const {
    // The GC may still hold another run's font, so it is set on each call.
    XSetFont(canvas.display, canvas.gc, font_->fid);
    std::string converted;
    if (!IsAscii(run)) run = converted = Latin1(run);
    // Counted after conversion, since é is two bytes in UTF-8 but one when drawn.
    const int n = static_cast<int>(run.size());
    if (fill)
        XDrawImageString(canvas.display, canvas.drawable, canvas.gc, x, y, run.data(), n);
    else
        XDrawString(canvas.display, canvas.drawable, canvas.gc, x, y, run.data(), n);
}

std::unique_ptr<TextFont> OpenTextFont(Display* dpy, const char* name) {
    return CoreFont::Open(dpy, name);
}

const TextFont* FontShelf::Wrap(XFontStruct* font) {
    if (font == nullptr) return nullptr;
    // Returning the existing wrapper for a known XFontStruct keeps pointer comparison of fonts
    // valid. The shelf owns the wrappers, so the returned pointer must not outlive it.
    for (const auto& f : fonts_)
        if (f->Wraps(font)) return f.get();
    fonts_.push_back(std::make_unique<CoreFont>(font));
    return fonts_.back().get();
}
