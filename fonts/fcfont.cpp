// Fonts found by fontconfig and measured with FreeType, with fallback for missing characters.
#include "fonts/fcfont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "fonts/fontname.h"

// One font file opened at one pixel size, with metrics in whole pixels and results cached by glyph
// index. Each size needs an object of its own because an FT_Face carries one current size.
// Library::faces owns them; MeasuringFont and GlyphRef only borrow.
struct FontFace {
    FT_Face ft = nullptr;
    FcPattern* pattern = nullptr; // the matched pattern, with the pixel size in use
    std::string file;
    int index = 0;
    double pixel_size = 0;
    int ascent = 0, descent = 0, max_advance = 0;
    // Advances in 16.16 pixels of glyphs already measured in this face.
    std::unordered_map<std::uint32_t, int> advances;
    std::unordered_map<std::uint32_t, GlyphBox> inks;

    FontFace() = default;
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    ~FontFace() {
        if (ft) FT_Done_Face(ft);
        if (pattern) FcPatternDestroy(pattern);
    }
    int Advance(std::uint32_t glyph) {
        auto it = advances.find(glyph);
        if (it != advances.end()) return it->second;
        FT_Fixed a = 0;
        // Unhinted advances, rounded once per glyph: the same in every mode and at every
        // screen, so the window and the batch mode break lines alike.
        if (FT_Get_Advance(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, &a) != 0) a = 0;
        // The advance comes in 16.16 fixed point, so adding 0x8000 (half a pixel) and shifting
        // rounds to nearest: 7.5 pixels is 0x78000, becomes 0x80000 and gives 8, while 7.25 gives
        // 7.
        int px = static_cast<int>((a + 0x8000) >> 16);
        // A zero advance in a bitmap font falls back to the widest cell. In an outline font it
        // stands, since combining marks often have none.
        if (!FT_IS_SCALABLE(ft) && a == 0) px = max_advance;
        advances.emplace(glyph, px);
        return px;
    }
};

// The installed fonts sorted by how well they suit one request, read lazily: a page whose
// characters are all in its fonts never pays for the sort.
struct FallbackList {
    FcPattern* request = nullptr; // substituted request pattern (owned)
    FcFontSet* sorted = nullptr;
    std::vector<FcCharSet*> charsets;         // borrowed from sorted; null for fonts not used
    std::unordered_map<char32_t, int> chosen; // character -> position in sorted, or -1
    bool ready = false;

    FallbackList() = default;
    FallbackList(const FallbackList&) = delete;
    FallbackList& operator=(const FallbackList&) = delete;
    ~FallbackList() {
        if (sorted) FcFontSetDestroy(sorted);
        if (request) FcPatternDestroy(request);
    }
    void Sort() {
        // Set before sorting, so a failed sort is not tried again: charsets stays empty and Find
        // then answers -1 for each character.
        ready = true;
        FcResult result;
        // FcFalse asks for the untrimmed list. Trimming drops fonts that add no characters to
        // those before them, and could drop an outline font in favour of a colour or bitmap font
        // that the loop below skips.
        sorted = FcFontSort(nullptr, request, FcFalse, nullptr, &result);
        if (!sorted) return;
        charsets.assign(static_cast<std::size_t>(sorted->nfont), nullptr);
        for (int i = 0; i < sorted->nfont; ++i) {
            FcPattern* p = sorted->fonts[i];
            FcBool yes = FcFalse;
            // Colour bitmap fonts (emoji) come in one large size that Xft does not scale;
            // bitmap fonts likewise. An outline font with the character is used instead.
            if (FcPatternGetBool(p, FC_COLOR, 0, &yes) == FcResultMatch && yes) continue;
            if (FcPatternGetBool(p, FC_SCALABLE, 0, &yes) == FcResultMatch && !yes) continue;
            FcCharSet* cs = nullptr;
            if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch) charsets[i] = cs;
        }
    }
    // The first usable font in sorted order wins. Misses are stored too, as -1, so a character
    // that no font has costs one search through the character sets.
    int Find(char32_t c) {
        if (!ready) Sort();
        auto it = chosen.find(c);
        if (it != chosen.end()) return it->second;
        int found = -1;
        for (std::size_t i = 0; i < charsets.size(); ++i)
            if (charsets[i] && FcCharSetHasChar(charsets[i], c)) {
                found = static_cast<int>(i);
                break;
            }
        chosen.emplace(c, found);
        return found;
    }
};

namespace {

// Owns what the raw pointers passed around here point to. In faces and fonts a null value means
// that opening failed for that key, and the attempt is not repeated.
struct Library {
    FT_Library ft = nullptr;
    bool started = false;
    bool ok = false;
    std::map<std::tuple<std::string, int, long>, std::unique_ptr<FontFace>> faces;
    std::map<std::string, std::unique_ptr<FallbackList>> fallbacks;
    std::map<std::pair<std::string, long>, std::unique_ptr<MeasuringFont>> fonts;

    ~Library() {
        // Users go before what they use: fonts point to fallback lists and faces, and faces must
        // be closed while the FreeType library is still open.
        fonts.clear();
        fallbacks.clear();
        faces.clear();
        if (ft) FT_Done_FreeType(ft);
    }
    bool Start() {
        if (started) return ok;
        started = true;
        ok = FcInit() && FT_Init_FreeType(&ft) == 0;
        if (!ok) std::fputs("talvira: fontconfig or FreeType cannot start\n", stderr);
        return ok;
    }
};

// Fonts live as long as the program: the library is never destroyed, so that drawing code
// that runs at exit still finds its faces.
Library& Lib() {
    static auto* lib = new Library;
    return *lib;
}

// Sizes become whole 64ths so that nearly equal doubles share one map entry: 12.0 and 12.004 both
// give 768. OpenFont uses it for the scale, FaceFor for the pixel size.
long SizeKey(double pixels) {
    return std::lround(pixels * 64);
}

void SetPixelSize(FcPattern* p, double pixels) {
    FcPatternDel(p, FC_PIXEL_SIZE);
    FcPatternAddDouble(p, FC_PIXEL_SIZE, pixels);
}

// The face of a matched (or sorted) pattern at a pixel size; opened once.
FontFace* FaceFor(FcPattern* matched, double pixels) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(matched, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
    FcPatternGetInteger(matched, FC_INDEX, 0, &index);
    Library& lib = Lib();
    auto key =
        std::make_tuple(std::string(reinterpret_cast<const char*>(file)), index, SizeKey(pixels));
    auto it = lib.faces.find(key);
    if (it != lib.faces.end()) return it->second.get();
    auto face = std::make_unique<FontFace>();
    face->file = std::get<0>(key);
    face->index = index;
    face->pixel_size = pixels;
    if (FT_New_Face(lib.ft, face->file.c_str(), index, &face->ft) != 0) {
        face->ft = nullptr;
        lib.faces.emplace(key, nullptr);
        return nullptr;
    }
    FT_Face ft = face->ft;
    if (FT_IS_SCALABLE(ft)) {
        // FreeType takes the size in 64ths of a point; at 72 dpi a point is a pixel, so 12 pixels
        // is passed as 768.
        FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72);
        // Design units become pixels: an ascender of 1900 in a 2048-unit em at 16 pixels is 14.84,
        // rounded up to 15. Taking off 0.01 keeps a tiny excess, such as 14.001, from costing a
        // whole pixel.
        double scale = pixels / ft->units_per_EM;
        face->ascent = static_cast<int>(std::ceil(ft->ascender * scale - 0.01));
        face->descent = static_cast<int>(std::ceil(-ft->descender * scale - 0.01));
        face->max_advance = static_cast<int>(std::ceil(ft->max_advance_width * scale - 0.01));
    } else if (ft->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < ft->num_fixed_sizes; ++i)
            if (std::abs(ft->available_sizes[i].y_ppem / 64.0 - pixels) <
                std::abs(ft->available_sizes[best].y_ppem / 64.0 - pixels))
                best = i;
        FT_Select_Size(ft, best);
        // Adding 63 before the shift rounds 26.6 values up: 11.25 pixels is 720, and 783 >> 6 is
        // 12.
        face->ascent = static_cast<int>((ft->size->metrics.ascender + 63) >> 6);
        face->descent = static_cast<int>((-ft->size->metrics.descender + 63) >> 6);
        face->max_advance = static_cast<int>((ft->size->metrics.max_advance + 63) >> 6);
    }
    if (face->ascent + face->descent <= 0) {
        face->ascent = static_cast<int>(std::ceil(pixels * 0.8));
        face->descent = static_cast<int>(std::ceil(pixels * 0.2));
    }
    if (face->max_advance <= 0) face->max_advance = static_cast<int>(std::ceil(pixels));
    // The face needs its own copy because both callers destroy their pattern after this call.
    face->pattern = FcPatternDuplicate(matched);
    SetPixelSize(face->pattern, pixels);
    FontFace* raw = face.get();
    lib.faces.emplace(key, std::move(face));
    return raw;
}

// The request pattern of a resource name, at scale times its size. Null when fontconfig
// cannot read the name.
FcPattern* RequestFor(std::string_view name, double scale) {
    FcPattern* p = nullptr;
    double pixels = 0;
    if (std::optional<FontRequest> x = ParseXLFD(name)) {
        p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(x->family.c_str()));
        // Values added later rank lower, so the generic family is a second choice that keeps the
        // text fixed-width when the named one is not installed.
        if (x->monospace && x->family != "monospace")
            FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
        FcPatternAddInteger(p, FC_WEIGHT, x->weight);
        FcPatternAddInteger(p, FC_SLANT, x->slant);
        pixels = x->pixel_size;
    } else {
        std::string text(name);
        if (text.empty() || text.find('\0') != text.npos) return nullptr;
        p = FcNameParse(reinterpret_cast<const FcChar8*>(text.c_str()));
        if (!p) return nullptr;
        double v = 0;
        // A pixel size in the name beats a point size, which is converted with kFontconfigDpi; if
        // that were 96, 12 points would be 16 pixels.
        if (FcPatternGetDouble(p, FC_PIXEL_SIZE, 0, &v) == FcResultMatch && v > 0)
            pixels = v;
        else if (FcPatternGetDouble(p, FC_SIZE, 0, &v) == FcResultMatch && v > 0)
            pixels = v * kFontconfigDpi / 72.0;
        FcPatternDel(p, FC_SIZE);
    }
    if (!(pixels > 0) || pixels > 2000) pixels = kDefaultPixelSize;
    if (!(scale > 0) || scale > 100) scale = 1.0;
    pixels *= scale;
    if (pixels < 1) pixels = 1;
    SetPixelSize(p, pixels);
    // Size and resolution must be in place before the two substitute calls: configuration rules
    // can test them, and FcDefaultSubstitute fills in only what is still absent. Matching and
    // sorting expect a pattern that has been through both.
    FcPatternDel(p, FC_DPI);
    FcPatternAddDouble(p, FC_DPI, kFontconfigDpi);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

// A name that cannot be read still yields a font, sans-serif, with error set, so a set error does
// not imply a null result. An answer from the cache leaves error alone.
const MeasuringFont* OpenFont(std::string_view name, double scale, std::string* error) {
    Library& lib = Lib();
    auto key = std::make_pair(std::string(name), SizeKey(scale));
    auto it = lib.fonts.find(key);
    if (it != lib.fonts.end()) return it->second.get();
    FcPattern* request = RequestFor(name, scale);
    std::string fallback_key(name);
    if (!request) {
        if (error) *error = "\"" + std::string(name) + "\" is not a font name";
        request = RequestFor("sans-serif", scale);
        fallback_key = "sans-serif";
        if (!request) return nullptr;
    }
    double pixels = 0;
    FcPatternGetDouble(request, FC_PIXEL_SIZE, 0, &pixels);
    FcResult result;
    FcPattern* matched = FcFontMatch(nullptr, request, &result);
    FontFace* face = matched ? FaceFor(matched, pixels) : nullptr;
    std::string family;
    FcChar8* fam = nullptr;
    if (matched && FcPatternGetString(matched, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
        family = reinterpret_cast<const char*>(fam);
    if (matched) FcPatternDestroy(matched);
    if (!face) {
        FcPatternDestroy(request);
        if (error) *error = "no installed font can be opened for \"" + std::string(name) + "\"";
        lib.fonts.emplace(key, nullptr);
        return nullptr;
    }
    // The key has no scale, so the scales of a name share one list and one sort, made from the
    // first request. That request passes to the list; later ones are freed here.
    std::unique_ptr<FallbackList>& list = lib.fallbacks[fallback_key];
    if (!list) {
        list = std::make_unique<FallbackList>();
        list->request = request;
    } else {
        FcPatternDestroy(request);
    }
    auto font = std::make_unique<MeasuringFont>(face, list.get(), family);
    const MeasuringFont* raw = font.get();
    lib.fonts.emplace(key, std::move(font));
    return raw;
}

// Characters drawn as nothing: controls and the invisible format characters (zero-width
// space and joiners, directional marks, soft hyphen, variation selectors, byte-order mark).
bool Invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || (c >= 0xe0100 && c <= 0xe01ef);
}

} // namespace

MeasuringFont::MeasuringFont(const FontFace* primary, FallbackList* fallback, std::string family)
    : primary_(primary), fallback_(fallback), family_(std::move(family)) {
    ascent_ = primary->ascent;
    descent_ = primary->descent;
    max_advance_ = primary->max_advance;
    pixel_size_ = primary->pixel_size;
}

const MeasuringFont* MeasuringFont::Open(std::string_view name, double scale, std::string* error) {
    if (!Lib().Start()) {
        if (error) *error = "fontconfig cannot start";
        return nullptr;
    }
    return OpenFont(name, scale, error);
}

// Tries the font's own face, then the first fallback font with the character, and last a box in
// the primary face, marked by glyph index 0.
GlyphRef MeasuringFont::Find(char32_t c) const {
    if (Invisible(c)) return GlyphRef{nullptr, 0, 0};
    auto* primary = const_cast<FontFace*>(primary_);
    if (std::uint32_t gi = FT_Get_Char_Index(primary->ft, c))
        return GlyphRef{primary, gi, primary->Advance(gi)};
    int i = fallback_ ? fallback_->Find(c) : -1;
    if (i >= 0) {
        // FcFontRenderPrepare merges the request into the sorted font's pattern and returns a new
        // pattern owned here. FaceFor then opens or reuses the face at the primary's size,
        // whatever size the list was sorted for.
        FcPattern* render =
            FcFontRenderPrepare(nullptr, fallback_->request, fallback_->sorted->fonts[i]);
        FontFace* face = render ? FaceFor(render, primary->pixel_size) : nullptr;
        if (render) FcPatternDestroy(render);
        // The opened face is asked again, because its character map can differ from the set
        // fontconfig recorded; index 0 falls through to the box.
        if (face)
            if (std::uint32_t gi = FT_Get_Char_Index(face->ft, c))
                return GlyphRef{face, gi, face->Advance(gi)};
    }
    // The box is drawn by the drawing side (a face's own "missing" glyph is often blank):
    // it is at least half an em wide.
    const int half_em = static_cast<int>(std::ceil(primary->pixel_size / 2));
    return GlyphRef{primary, 0, std::max(primary->Advance(0), half_em)};
}

GlyphRef MeasuringFont::Glyph(char32_t c) const {
    if (c < 256) {
        // A separate flag is needed because a null face is a valid cached answer, the one for
        // invisible characters.
        if (!latin_known_[c]) {
            latin_[c] = Find(c);
            latin_known_[c] = true;
        }
        return latin_[c];
    }
    auto it = others_.find(c);
    if (it != others_.end()) return it->second;
    GlyphRef g = Find(c);
    others_.emplace(c, g);
    return g;
}

// Sums advances already rounded per glyph, with no kerning, so the width of a text equals the sum
// of its parts when it is cut between characters.
int MeasuringFont::Advance(std::string_view utf8) const {
    int width = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[pos]);
        if (b < 0x80) {
            ++pos;
            width += Glyph(b).advance;
        } else {
            width += Glyph(NextChar(utf8, pos)).advance;
        }
    }
    return width;
}

GlyphBox InkOf(const GlyphRef& glyph) {
    if (!glyph.face) return GlyphBox{};
    auto* face = const_cast<FontFace*>(glyph.face);
    auto it = face->inks.find(glyph.index);
    if (it != face->inks.end()) return it->second;
    GlyphBox box;
    if (glyph.index == 0) {
        // The box drawn for a character no font has (html/xftfont.cpp).
        box = GlyphBox{1, glyph.advance - 1, face->ascent * 3 / 4, 0};
    } else if (FT_Load_Glyph(face->ft, glyph.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        const FT_Glyph_Metrics& m = face->ft->glyph->metrics;
        // Left rounds down and right rounds up, so the box covers partly touched columns: a
        // bearing of 32 and a width of 400, both in 64ths, give 0 and 7.
        box.left = static_cast<int>(m.horiBearingX >> 6);
        box.right = static_cast<int>((m.horiBearingX + m.width + 63) >> 6);
        box.ascent = static_cast<int>((m.horiBearingY + 32) >> 6);
        // Nearest pixel: the overshoot of round letters is no descender.
        box.descent = static_cast<int>((m.height - m.horiBearingY + 32) >> 6);
    }
    face->inks.emplace(glyph.index, box);
    return box;
}

std::string_view FaceFile(const FontFace& face) {
    return face.file;
}
int FaceIndex(const FontFace& face) {
    return face.index;
}
double FacePixelSize(const FontFace& face) {
    return face.pixel_size;
}
// This is an FcPattern* passed as void*; it still belongs to the face, so the caller must not
// destroy it.
void* FacePattern(const FontFace& face) {
    return face.pattern;
}

// pos must be below text.size(). Malformed input moves pos by one byte and gives U+FFFD, so the
// bytes C3 41 read as U+FFFD and then "A".
char32_t NextChar(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b = byte(pos);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    // n is the number of continuation bytes, or -1 for a stray one. Lead bytes above 0xf4 could
    // only give values beyond U+10FFFF.
    int n = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : -1;
    if (n < 0 || b > 0xf4) {
        ++pos;
        return 0xfffd;
    }
    // The mask keeps the payload of the lead byte: 0x1f, 0x0f or 0x07 for n of 1, 2 or 3. C3 A9
    // gives 3, then (3 << 6) | 0x29, which is U+00E9.
    char32_t c = b & (0x3f >> n);
    for (int i = 1; i <= n; ++i) {
        if (pos + i >= text.size() || (byte(pos + i) & 0xc0) != 0x80) {
            ++pos;
            return 0xfffd;
        }
        c = (c << 6) | (byte(pos + i) & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin[n] is the least value that needs n continuation bytes, so overlong forms fail: C0 80
    // decodes to 0, below 0x80.
    if (c < kMin[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        ++pos;
        return 0xfffd;
    }
    pos += static_cast<std::size_t>(n) + 1;
    return c;
}

// Shares the one start with MeasuringFont::Open, so either may come first.
bool StartFontconfig() {
    return Lib().Start();
}
