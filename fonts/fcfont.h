// Fonts found by fontconfig and measured with FreeType: the layout's metrics, without X.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct FontFace;     // one face file at one pixel size (fcfont.cpp)
struct FallbackList; // the installed fonts in the order they suit one font request

// One glyph of a character: the face that has it, its index there and its advance in pixels.
struct GlyphRef {
    const FontFace* face = nullptr;
    std::uint32_t index = 0; // 0: the face's own "missing" glyph (a box)
    int advance = 0;
};

// The ink of a glyph relative to its pen position on the baseline, in pixels.
struct GlyphBox {
    int left = 0, right = 0; // left and right edges of the ink
    int ascent = 0;          // how far the ink reaches above the baseline
    int descent = 0;         // and below it
};

// The ink of a glyph (measured once per glyph and face); a glyph of no face (an invisible
// character) has none.
GlyphBox InkOf(const GlyphRef& glyph);

// A font of the document view: the face fontconfig matched for a resource, with fallback to
// the installed font that suits it best for each character it lacks. Opened fonts are shared
// and live as long as the program.
class MeasuringFont {
  public:
    // The font a resource names (a fontconfig name or an XLFD name) at scale times its size.
    // Never null while any font is installed; a name fontconfig cannot read gets the default
    // font, and *error (when given) says why. Null only when no font at all can be opened.
    static const MeasuringFont* Open(std::string_view name, double scale = 1.0,
                                     std::string* error = nullptr);

    int Ascent() const { return ascent_; }
    int Descent() const { return descent_; }
    int MaxAdvance() const { return max_advance_; }
    double PixelSize() const { return pixel_size_; }
    const FontFace* Primary() const { return primary_; }
    // The family name of the matched face ("DejaVu Sans").
    const std::string& Family() const { return family_; }

    // Width in pixels of UTF-8 text: the sum of its glyphs' advances.
    int Advance(std::string_view utf8) const;
    // The glyph that draws c: from this font, else its best fallback, else this font's box.
    GlyphRef Glyph(char32_t c) const;
    // True when some installed font has c (so that it is not drawn as a box).
    bool Covers(char32_t c) const { return Glyph(c).index != 0; }

    MeasuringFont(const FontFace* primary, FallbackList* fallback, std::string family);

  private:
    GlyphRef Find(char32_t c) const;

    const FontFace* primary_;
    FallbackList* fallback_;
    std::string family_;
    int ascent_ = 0, descent_ = 0, max_advance_ = 0;
    double pixel_size_ = 0;
    mutable GlyphRef latin_[256];
    mutable bool latin_known_[256] = {};
    mutable std::unordered_map<char32_t, GlyphRef> others_;
};

// Facts about a face for the drawing side: its file, index in the file, pixel size and the
// fontconfig pattern it was matched as (owned by the face; FcPattern*).
std::string_view FaceFile(const FontFace& face);
int FaceIndex(const FontFace& face);
double FacePixelSize(const FontFace& face);
void* FacePattern(const FontFace& face);

// The next character of UTF-8 text at pos (advanced past it); an invalid or cut sequence
// reads as U+FFFD and advances one byte.
char32_t NextChar(std::string_view text, std::size_t& pos);

// Fontconfig's set-up, for start-up timing: reads the configuration and the font caches now
// rather than at the first font. Returns false when fontconfig cannot start.
bool StartFontconfig();
