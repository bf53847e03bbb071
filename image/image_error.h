// Why a picture reader refused a file, and the words for it; no X needed.
#pragma once

enum class ImageError {
    kNone,        // the file was read (a picture whose pixel data stops early counts too)
    kTruncated,   // the data ends before the headers or the pixels the reader needs
    kTooLarge,    // the picture is larger than allowed or than its data could describe
    kNotPicture,  // the signature or first line is not that of the reader's format
    kBadHeader,   // a size, depth or other header field is missing or invalid
    kBadCode,     // a compressed stream declares an impossible code size
    kNoPicture,   // the file ends properly without holding any picture
    kBadColour,   // a colour definition is damaged or names an unknown colour
    kBadPixel,    // a pixel names no defined colour, or a row is malformed
    kBadChecksum, // a stored checksum does not match the data
    kBadData,     // the compressed pixel data is damaged
    kUnsupported, // no reader takes this content type
};

// A short lower-case phrase for messages, e.g. "the data ends too early".
const char* ImageErrorText(ImageError error);
