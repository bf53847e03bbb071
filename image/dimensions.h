// Width and height of a picture read from its file header, without decoding it; no X needed.
#pragma once
#include <cstddef>
#include <optional>

struct ImageSize {
    unsigned width;
    unsigned height;
};

// The size a GIF (its first picture), PNG, JPEG (its frame header), XBM or PBM/PGM/PPM
// header declares, recognised by the data's own signature; none for other data and for a
// header that is cut short or malformed. Sizes are given as declared (a JPEG whose
// height comes after its first scan gives height 0; decimal sizes too large for an
// unsigned give the largest unsigned), so a caller can refuse a picture before any
// reader or converter allocates for it. Reads only the header, in time linear in size.
std::optional<ImageSize> SniffImageSize(const unsigned char* data, std::size_t size);
