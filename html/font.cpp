// The fake fixed-metric font and the document's font roles.
#include "html/font.h"

// A size below 1 becomes 1, which keeps the advance at 1 or more. Ascent and descent add up to the
// size whatever the rounding: size 14 gives advance 7, descent 3 and ascent 11, so LineHeight is
// 14.
FakeFont::FakeFont(int pixel_size) : size_(pixel_size > 0 ? pixel_size : 1) {
    advance_ = (size_ + 1) / 2;
    metrics_.max_ascent = metrics_.ascent = size_ - size_ / 4;
    metrics_.max_descent = metrics_.descent = size_ / 4;
    metrics_.max_advance = advance_;
    metrics_.max_ink_width = advance_;
}

namespace {

// The UTF-8 characters of a run: its bytes but the continuation bytes.
std::size_t Characters(std::string_view run) {
    std::size_t n = 0;
    for (unsigned char c : run)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

int FakeFont::Advance(std::string_view run) const {
    return static_cast<int>(Characters(run)) * advance_;
}

void FakeFont::Glyphs(std::string_view run, std::vector<GlyphInk>& out) const {
    // The ink fills the whole advance and stops at the baseline, so no glyph breaks an underline.
    out.assign(Characters(run), GlyphInk{advance_, 0, advance_, 0});
}

// The order must match FakeFontSet::Sizes, since the constructor below uses one index for both.
const DocumentFonts::Role DocumentFonts::kRoles[17] = {
    {&DocumentFonts::font, "font"},
    {&DocumentFonts::italicFont, "italicFont"},
    {&DocumentFonts::boldFont, "boldFont"},
    {&DocumentFonts::fixedFont, "fixedFont"},
    {&DocumentFonts::fixedboldFont, "fixedboldFont"},
    {&DocumentFonts::fixeditalicFont, "fixeditalicFont"},
    {&DocumentFonts::header1Font, "header1Font"},
    {&DocumentFonts::header2Font, "header2Font"},
    {&DocumentFonts::header3Font, "header3Font"},
    {&DocumentFonts::header4Font, "header4Font"},
    {&DocumentFonts::header5Font, "header5Font"},
    {&DocumentFonts::header6Font, "header6Font"},
    {&DocumentFonts::addressFont, "addressFont"},
    {&DocumentFonts::plainFont, "plainFont"},
    {&DocumentFonts::plainboldFont, "plainboldFont"},
    {&DocumentFonts::plainitalicFont, "plainitalicFont"},
    {&DocumentFonts::listingFont, "listingFont"},
};

FakeFontSet::FakeFontSet(const Sizes& sizes) {
    for (int i = 0; i < 17; ++i) {
        // Each font has its own heap object, so the pointers put in fonts_ stay valid while owned_
        // grows.
        owned_.push_back(std::make_unique<FakeFont>(sizes[i]));
        fonts_.*DocumentFonts::kRoles[i].field = owned_.back().get();
    }
}
