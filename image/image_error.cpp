// The phrases for the reasons a picture reader refuses a file.
#include "image/image_error.h"

// Each phrase is a string literal, so a caller may keep the pointer for the life of the program
// and must not free it. The switch has no default, which lets compilers warn about an enumerator
// without a case. A value outside the enumeration leaves the switch and gets the last phrase.
const char* ImageErrorText(ImageError error) {
    switch (error) {
    case ImageError::kNone:
        return "no error";
    case ImageError::kTruncated:
        return "the data ends too early";
    case ImageError::kTooLarge:
        return "the picture is too large";
    case ImageError::kNotPicture:
        return "not a picture of the expected format";
    case ImageError::kBadHeader:
        return "a damaged header";
    case ImageError::kBadCode:
        return "an impossible code size";
    case ImageError::kNoPicture:
        return "the file holds no picture";
    case ImageError::kBadColour:
        return "a damaged or unknown colour";
    case ImageError::kBadPixel:
        return "a pixel names no colour";
    case ImageError::kBadChecksum:
        return "a checksum does not match";
    case ImageError::kBadData:
        return "damaged picture data";
    case ImageError::kUnsupported:
        return "no reader for this type";
    }
    return "unknown error";
}
