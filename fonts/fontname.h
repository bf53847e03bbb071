// Font resource names (fontconfig names and XLFD names) read into one font request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a font resource asks for, in fontconfig's terms. Weights and slants use fontconfig's
// scales (FC_WEIGHT_REGULAR 80, FC_WEIGHT_BOLD 200; FC_SLANT_ROMAN 0, ITALIC 100, OBLIQUE 110).
struct FontRequest {
    std::string family; // a family name or a generic one: "sans-serif", "serif", "monospace"
    int weight = 80;
    int slant = 0;
    double pixel_size = 0; // 0: the size was not given
    bool monospace = false;
};

// Point sizes of fontconfig names are taken at this resolution, as Xft does on a usual screen.
inline constexpr double kFontconfigDpi = 96.0;
// Point sizes of XLFD names that give no resolution are taken at 75 dpi, the resolution of the
// core fonts those names picked, so that a resource keeps the size it had.
inline constexpr double kXlfdDefaultDpi = 75.0;
// The size of a name that gives none: 12 points at kFontconfigDpi.
inline constexpr double kDefaultPixelSize = 16.0;

// Reads an XLFD name (-foundry-family-weight-slant-setwidth-style-pixels-points-resx-resy-
// spacing-width-registry-encoding, fields may be "*" or missing at the end) or a core font
// alias ("fixed", "9x15"). Returns nullopt for anything else, which is a fontconfig name.
std::optional<FontRequest> ParseXLFD(std::string_view name);
