// Simple stand-ins for the widget's image services until the image module defines them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTMLP.h"

// Weak, so that the real definitions win. A module that defines one of these
// must delete it here: in a static library the linker may otherwise take the
// stand-in and never pull the real module in.
#define TV_DEFAULT __attribute__((weak))

// ---- images: no pictures; an image is an empty box at the pen.
TV_DEFAULT void HTMLGetImage(HTMLWidget, ElementRecord* element, int) {
    element->image = static_cast<ImageHolder*>(std::calloc(1, sizeof(ImageHolder)));
}

TV_DEFAULT int IsDelayedHRef(HTMLWidget, const char* href) {
    return href != nullptr && std::strcmp(href, "Delayed Image") == 0;
}

TV_DEFAULT char* IsMapForm(HTMLWidget) {
    return strdup("ISMAP Form");
}

TV_DEFAULT void ImagePlace(HTMLWidget hw, char* mark_text, int* x, int* y, int) {
    IfNeedSpaceDo(hw, x, y);
    char* src = ParseMarkTag(mark_text, "img", "SRC");
    AddFElement(hw, ELEM_IMAGE, layout.currentFont, *x, *y, src);
    std::free(src);
    ElementRecord* e = layout.Current;
    if (e->image != nullptr && e->image->image != nullptr) {
        e->width = e->image->image->width;
        e->line_height = e->image->image->height;
    }
    *x += e->width;
    layout.PF_LF_State = 0;
    layout.NeedSpace = 1;
}
