// Zoom of the page's text: the steps of the zoom keys and a font name asked at a scaled size.
// No X: the names are only rewritten here.
#pragma once

#include <string>
#include <string_view>

// The zoom steps in per cent, from 30 to 300; 100 is the page as its fonts are set.
constexpr int kZoomMin = 30;
constexpr int kZoomMax = 300;

// The next step above (direction > 0) or below (< 0) the zoom; 100 for direction 0. A zoom
// between steps goes to the nearest step that way; the ends stay.
int NextZoom(int percent, int direction);

// The zoom clamped to kZoomMin..kZoomMax.
int ClampZoom(int percent);

// The font name with its size scaled by per cent, rounded: an X logical font description's
// pixel size (else its point size; the other and the average width become "*"), a fontconfig
// pattern's "size=" or "pixelsize=" or a trailing "-SIZE" ("Sans-12"). A name without a size (an
// alias such as "fixed") comes back as it is; so does every name at 100 per cent.
std::string ScaleFontName(std::string_view name, int percent);
