// Simple stand-ins for the widget-side image and form-control services (weak: the real modules replace them).
#include "html/HTMLwidget.h"

#define TV_DEFAULT __attribute__((weak))

TV_DEFAULT Pixmap InfoToImage(HTMLWidget, ImageInfo*) { return None; }
TV_DEFAULT ImageInfo* NoImageData(HTMLWidget) {
    static ImageInfo none = {1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, None, nullptr, nullptr};
    return &none;
}
TV_DEFAULT void BuildInternalImagePixmaps(HTMLWidget) {}
TV_DEFAULT int AnchoredHeight(HTMLWidget) { return 12; }
TV_DEFAULT int IsIsMapForm(HTMLWidget, const char*) { return 0; }
TV_DEFAULT bool IsDelayedImage(ImageInfo* info) { return info && info->delayed; }
TV_DEFAULT void HTMLFreeImageInfo(HTMLWidget) {}
TV_DEFAULT void ImageSubmitForm(FormInfo*, XEvent*, char*, int, int) {}
