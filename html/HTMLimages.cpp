// Inline images of the HTML widget: the page's image cache, the built-in placeholders, colour
// allocation and the conversion of colour-indexed pictures into server pixmaps, and the
// placement of image elements on the text line.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/ascii.h"
#include "core/dmem.h"
#include "html/HTMLimages.h"
#include "html/HTMLparse.h"
#include "html/layout.h"
#include "html/HTMLwidget.h"

namespace {

// HTMLGetImage stores this text as an element's anchor_href and IsDelayedHRef recognises it by
// comparing characters, so both sides must keep using this one constant.
const char kDelayedHRef[] = "Delayed Image";
// The same kind of marker: ImagePlace puts it in anchor_href for an ISMAP picture inside a form,
// and IsIsMapForm tests for it.
const char kIsMapForm[] = "ISMAP Form";
// Height of the band above the delayed picture in the anchored placeholder.
// BuildInternalImagePixmaps copies the 30-row picture to row 12, which gives the 42 rows of
// anchored_image; the three numbers must change together.
constexpr int kAnchoredHeight = 12;

// Bitmaps in the X bitmap layout (rows of whole bytes, least significant bit leftmost).
const unsigned char NoImage_bits[] = {
    0x01, 0x80, 0x02, 0x40, 0x04, 0x20, 0x08, 0x10, 0x10, 0x08, 0x20, 0x04, 0x40, 0x02, 0x80, 0x01,
    0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08, 0x08, 0x10, 0x04, 0x20, 0x02, 0x40, 0x01, 0x80};

// 40 by 30 pixels: each row takes 5 bytes, so the table holds 30 * 5 = 150 bytes.
const unsigned char DelayedImage_bits[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00,
    0x00, 0x00, 0x00, 0xf8, 0x00, 0x00, 0x00, 0x00, 0xfc, 0x01, 0xfe, 0x3f, 0x00, 0xfe, 0x03,
    0xfe, 0x3f, 0x00, 0xff, 0x07, 0xfe, 0x3f, 0x80, 0xff, 0x0f, 0xfe, 0x3f, 0xc0, 0xff, 0x1f,
    0xfe, 0x3f, 0xe0, 0xff, 0x3f, 0xfe, 0x3f, 0xf0, 0xff, 0x7f, 0xfe, 0x3f, 0x00, 0x00, 0x00,
    0xfe, 0x3f, 0x00, 0x00, 0x00, 0xfe, 0x3f, 0x00, 0x00, 0x00, 0xfe, 0x3f, 0xc0, 0x07, 0x00,
    0xfe, 0x3f, 0xf0, 0x1f, 0x00, 0xfe, 0x3f, 0xf8, 0x3f, 0x00, 0xfe, 0x3f, 0xfc, 0x7f, 0x00,
    0xfe, 0x3f, 0xfc, 0x7f, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x00,
    0x00, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x00,
    0x00, 0x00, 0xfc, 0x7f, 0x00, 0x00, 0x00, 0xfc, 0x7f, 0x00, 0x00, 0x00, 0xf8, 0x3f, 0x00,
    0x00, 0x00, 0xf0, 0x1f, 0x00, 0x00, 0x00, 0xc0, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The arrow drawn above a delayed picture that is already a link, 40 by 10 pixels. It shares the
// 40-pixel width of the delayed picture so that both fit one pixmap.
const unsigned char AnchoredImage_bits[] = {
    0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00,
    0x80, 0x07, 0xfc, 0xff, 0xff, 0xff, 0x0f, 0xfc, 0xff, 0xff, 0xff, 0x1f, 0xfc,
    0xff, 0xff, 0xff, 0x1f, 0xfc, 0xff, 0xff, 0xff, 0x0f, 0x00, 0x00, 0x00, 0x80,
    0x07, 0x00, 0x00, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00, 0x80, 0x01};

// The sizes are row bytes times rows: 2 * 16, 5 * 30 and 5 * 10. from_bits passes the dimensions
// separately from the data, so a table that came out shorter would be read past its end.
static_assert(sizeof NoImage_bits == 32);
static_assert(sizeof DelayedImage_bits == 150);
static_assert(sizeof AnchoredImage_bits == 50);

// The three built-in pictures; they live (with their pixmaps) for the whole process.
ImageInfo no_image = {1,       0,       0,    16,      16,      0,       nullptr, nullptr,
                      nullptr, nullptr, None, nullptr, nullptr, nullptr, nullptr, None};
ImageInfo delayed_image = {1,       1,       0,    40,      30,      0,       nullptr, nullptr,
                           nullptr, nullptr, None, nullptr, nullptr, nullptr, nullptr, None};
// Height 42 is the 12-row arrow band plus the 30 rows of the delayed picture.
ImageInfo anchored_image = {1,       1,       0,    40,      42,      0,       nullptr, nullptr,
                            nullptr, nullptr, None, nullptr, nullptr, nullptr, nullptr, None};

// Tells the placeholders by address, not by content. They have static storage and are shared by
// many elements, so they must never reach XtFree.
bool IsBuiltIn(const ImageInfo* info) {
    return info == &no_image || info == &delayed_image || info == &anchored_image;
}

// Colour bookkeeping shared by every HTML widget of the process.
int allocation_count[256];
// Client-side copy of the first cells of the colour map, filled by FindColor when an allocation
// fails. Its entries mean something only while table_current is true.
XColor color_table[256];
// Cleared when FindColor gets a cell it did not hold before and when FreeColors gives cells back,
// because either can change what the cells contain.
bool table_current = false;

// Creating a pixmap needs a drawable to name the screen. Before the view is realized it has no
// window, so the root window of the same screen stands in.
Drawable ViewDrawable(HTMLWidget hw) {
    Widget view = hw->html.view;
    if (view != nullptr && XtIsRealized(view)) return XtWindow(view);
    return RootWindowOfScreen(XtScreen(reinterpret_cast<Widget>(hw)));
}

// Bits per pixel and scan-line pad of the display's pixmap format for depth; false if none.
bool PixmapFormat(Display* dpy, int depth, int* bpp, int* pad) {
    // When no format matches, bpp and pad are left untouched, so callers set them to 0 beforehand
    // and test the result.
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
    bool found = false;
    for (int i = 0; i < count; i++) {
        if (formats[i].depth == depth) {
            *bpp = formats[i].bits_per_pixel;
            *pad = formats[i].scanline_pad;
            found = true;
            break;
        }
    }
    // Xlib allocates the list, so it is released on the found path too; the loop breaks instead of
    // returning for that reason.
    if (formats != nullptr) XFree(formats);
    return found;
}

// The colour index a pixel byte stands for; indexes beyond the map read as 0.
inline unsigned ColorIndex(const ImageInfo* info, unsigned char value) {
    // With num_colors 0 every byte reads as index 0. Tables indexed with this result therefore
    // need at least one entry even for a picture without colours.
    return static_cast<int>(value) < info->num_colors ? value : 0;
}

// Places the top bit of a 16-bit intensity at the top bit of mask and keeps the mask's bits.
unsigned long ScaleToMask(unsigned intensity, unsigned long mask) {
    // For mask 0x07E0 the top bit is 10, so shift is 5: intensity 0xFFFF becomes 0x07FF, and the
    // mask leaves 0x07E0. A mask whose top bit lies above bit 15 gives a negative shift and moves
    // the value left instead. An empty mask yields 0.
    int shift = 15 - hb(mask);
    unsigned long v = intensity;
    v = shift >= 0 ? v >> shift : v << -shift;
    return v & mask;
}

} // namespace

// ------------------------------------------------------------------ marker strings

char* DelayedHRef(HTMLWidget) {
    // Returns a heap copy, because an element owns its anchor_href and ImagePlace releases it with
    // free when it replaces it.
    return strdup(kDelayedHRef);
}

// A heap copy for the same reason as in DelayedHRef: the string becomes the element's own
// anchor_href.
char* IsMapForm(HTMLWidget) {
    return strdup(kIsMapForm);
}

int IsDelayedHRef(HTMLWidget, const char* href) {
    return href != nullptr && std::strcmp(href, kDelayedHRef) == 0;
}

int IsIsMapForm(HTMLWidget, const char* href) {
    return href != nullptr && std::strcmp(href, kIsMapForm) == 0;
}

// ------------------------------------------------------------------ records

ImageInfo* IsCurrentImage(ImageInfo* list, const char* src) {
    // A picture without a source name never matches, so records whose src is null cannot be found
    // here.
    if (src == nullptr) return nullptr;
    // New records are pushed at the head of the list, so if two carry the same name the newer one
    // is returned.
    for (ImageInfo* p = list; p != nullptr; p = p->next)
        if (p->src != nullptr && std::strcmp(p->src, src) == 0) return p;
    return nullptr;
}

// Returns a shared static record, not a copy; what is written to it shows in every element that
// uses that placeholder.
ImageInfo* DelayedImageData(int anchored) {
    return anchored ? &anchored_image : &delayed_image;
}

ImageInfo* NoImageData(HTMLWidget) {
    return &no_image;
}

int AnchoredHeight(HTMLWidget) {
    return kAnchoredHeight;
}

bool IsDelayedImage(ImageInfo* info) {
    return info != nullptr && info->delayed != 0;
}

// Releases the record together with its server pixmaps but does not unlink it from any list; the
// caller must already have taken it out. A null result means either the end of the list or a
// record that was refused, so it cannot be used alone to walk a list.
ImageInfo* FreeOneImage(HTMLWidget hw, ImageInfo* info) {
    if (info == nullptr || info->internal || IsBuiltIn(info)) return nullptr;
    // Read before FreeImageRecord, which releases the memory that holds it.
    ImageInfo* next = info->next;
    if (info->image != None) XFreePixmap(XtDisplay(reinterpret_cast<Widget>(hw)), info->image);
    if (info->clip != None) XFreePixmap(XtDisplay(reinterpret_cast<Widget>(hw)), info->clip);
    FreeImageRecord(info);
    return next;
}

// Frees the client memory only. The pixmaps in image and clip live in the server and must be
// released first, as FreeOneImage does. XtFree accepts null, so a partly filled record is fine;
// each table must belong to this record alone.
void FreeImageRecord(ImageInfo* info) {
    if (info == nullptr) return;
    XtFree(reinterpret_cast<char*>(info->rgb_data));
    XtFree(reinterpret_cast<char*>(info->mask_data));
    XtFree(reinterpret_cast<char*>(info->reds));
    XtFree(reinterpret_cast<char*>(info->greens));
    XtFree(reinterpret_cast<char*>(info->blues));
    XtFree(reinterpret_cast<char*>(info->image_data));
    XtFree(info->src);
    XtFree(reinterpret_cast<char*>(info));
}

void FreeImages(HTMLWidget hw) {
    ImageInfo* p = hw->html.imageCache;
    // The head is cleared before the walk, so the widget does not point at records that are being
    // released.
    hw->html.imageCache = nullptr;
    while (p != nullptr) {
        // The successor is read here rather than taken from FreeOneImage, which returns null for a
        // record it refuses and would end the walk early.
        ImageInfo* next = p->next;
        FreeOneImage(hw, p);
        p = next;
    }
}

void HTMLFreeImageInfo(HTMLWidget hw) {
    Widget w = reinterpret_cast<Widget>(hw);
    Display* dpy = XtDisplay(w);
    FreeColors(dpy, DefaultColormapOfScreen(XtScreen(w)));
    FreeImages(hw);
}

// Finds the picture for element->text in the page cache, then through the application's resolver,
// and falls back to a placeholder. The element always ends up with a new ImageHolder, so pointers
// to its old holder are invalid afterwards.
void HTMLGetImage(HTMLWidget hw, ElementRecord* element, int force) {
    HTMLPart& h = hw->html;
    const char* src = element->text;
    // force overrides the page's delay setting; HTMLImagesArrived passes 1 for pictures that have
    // come in.
    bool delaying = h.delayImageLoads && !force;

    ImageInfo* picture = IsCurrentImage(h.imageCache, src);
    // The delayed placeholders are chosen inside this branch, so without a resolver a picture
    // missing from the cache shows as no_image even when loads are delayed.
    if (picture == nullptr && h.resolveImageFunction != nullptr) {
        ImageInfo* got = h.resolveImageFunction(reinterpret_cast<Widget>(hw),
                                                const_cast<char*>(src), delaying ? 1 : 0);
        // Only a record with pixels is taken into the cache, which owns it from then on;
        // FreeImages releases it.
        if (got != nullptr && got->image_data != nullptr) {
            got->delayed = 0;
            // Allocated with the Xt allocator because FreeImageRecord hands src to XtFree. This is
            // the name IsCurrentImage compares on the next request.
            got->src = src != nullptr ? XtNewString(src) : nullptr;
            got->fetched = 1;
            got->next = h.imageCache;
            h.imageCache = got;
            picture = got;
        } else if (got != nullptr) {
            // A record without pixels is of no use to the page and is released, unless it is
            // internal or built in, in which case FreeOneImage leaves it alone.
            FreeOneImage(hw, got);
        }
        if (picture == nullptr && delaying) {
            // A picture that is not a link becomes one by means of the marker text and gets the
            // link colour. A picture that already links somewhere keeps its own anchor_href and
            // gets the placeholder with the arrow band instead.
            if (element->anchor_href == nullptr) {
                picture = DelayedImageData(0);
                element->anchor_href = DelayedHRef(hw);
                element->fg = h.anchorColor;
            } else {
                picture = DelayedImageData(1);
            }
        }
    }
    // Reached with null when nothing was cached or delivered and loading is not delayed. From here
    // on picture is never null.
    if (picture == nullptr) picture = NoImageData(hw);

    char* alt = nullptr; // the ALT text stays with the element
    if (element->image != nullptr) {
        // The pointer moves to the new holder, so the old one is freed without its ALT text.
        alt = element->image->alt;
        std::free(element->image->name);
        std::free(element->image);
    }
    // Sizes taken from the mark are not carried over from the old holder. A caller that still
    // needs them saves them before the call, as HTMLImagesArrived does.
    auto* holder = static_cast<ImageHolder*>(calloc_mem(1, sizeof(ImageHolder)));
    holder->image = picture;
    holder->alt = alt;
    element->image = holder;
}

// ------------------------------------------------------------------ reserved boxes

namespace {

// Boxes larger than this on either side, or than kMaxBoxPixels, are not reserved: the
// picture keeps its own size.
constexpr int kMaxBoxSide = 8192;
// 16777216 pixels. A box of 4096 by 4096 just fits, while 8192 by 8192 passes the side limit but
// fails this one.
constexpr long kMaxBoxPixels = 1L << 24;

// A WIDTH or HEIGHT of an IMG mark in pixels ("120" or "120px"); 0 when absent, not a
// positive number or a percentage.
int BoxDimension(const char* mark_text, const char* name) {
    // The returned text belongs to this function, so it is freed before every later return.
    char* text = ParseMarkTag(mark_text, "img", name);
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    long value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        // Capping at 8193 on each step keeps a long run of digits from overflowing and still
        // leaves it recognisably too large: 99999 goes 9, 99, 999, 8193, 8193 and is then
        // rejected.
        value = std::min<long>(value * 10 + (*p - '0'), kMaxBoxSide + 1);
    }
    // Must be tested before text is freed, since p points into it. "50%" stops at the percent sign
    // and "12.5%" at the dot, with the sign found further on; "12.5" without a sign reads as 12.
    bool percent = *p == '%' || (*p == '.' && std::strchr(p, '%') != nullptr);
    std::free(text);
    if (!digits || percent || value <= 0 || value > kMaxBoxSide) return 0;
    return static_cast<int>(value);
}

// The positive sides checked here are what lets FitImageBox divide by the picture's width and
// height.
bool IsRealPicture(const ImageInfo* info) {
    return info != nullptr && !IsBuiltIn(info) && !info->internal && !info->delayed &&
           info->image_data != nullptr && info->width > 0 && info->height > 0;
}

// The size the element's box holds (border not included): WIDTH and HEIGHT when both are
// given; one of them with the other from the picture's proportions (the placeholder's own
// size while there is no picture); neither: the picture's size. A zoom other than 100 per cent
// scales the box (a real picture's own size too).
void FitImageBox(ImageHolder* holder, int zoom) {
    // A box of 0 by 0 means the picture is drawn at its own size. The box is cleared first, so
    // each early return below leaves that meaning.
    holder->box_width = holder->box_height = 0;
    ImageInfo* p = holder->image;
    int w = holder->mark_width, h = holder->mark_height;
    int own_w = p != nullptr ? p->width : 0, own_h = p != nullptr ? p->height : 0;
    bool proportional = IsRealPicture(p);
    if (w == 0 && h == 0) {
        // Without WIDTH or HEIGHT a placeholder is never zoomed, and at 100 per cent there is
        // nothing to scale.
        if (zoom == 100 || !proportional) return;
        w = own_w;
        h = own_h;
    }
    if (zoom != 100) {
        // Adding 50 rounds to the nearest pixel: 33 at 150 per cent gives (4950 + 50) / 100 = 50.
        // The product is formed in long.
        w = static_cast<int>((long{w} * zoom + 50) / 100);
        h = static_cast<int>((long{h} * zoom + 50) / 100);
        if (w == 0 && own_w > 0) w = 1;
        if (h == 0 && own_h > 0) h = 1;
    }
    // Adding half the divisor rounds to the nearest pixel. At 100 per cent, a picture of 100 by 30
    // with HEIGHT 20 gets (2000 + 15) / 30 = 67 columns.
    if (w == 0) w = proportional ? static_cast<int>((long{own_w} * h + own_h / 2) / own_h) : own_w;
    if (h == 0) h = proportional ? static_cast<int>((long{own_h} * w + own_w / 2) / own_w) : own_h;
    // Checked again although BoxDimension limits each attribute, because zoom or proportions can
    // exceed the limits: a 100 by 10 picture with HEIGHT 8000 would be 80000 wide.
    if (w <= 0 || h <= 0 || w > kMaxBoxSide || h > kMaxBoxSide || long{w} * h > kMaxBoxPixels)
        return;
    // A box equal to the picture's own size stays 0 by 0, which spares FittedImage a needless
    // copy.
    if (w == own_w && h == own_h) return;
    holder->box_width = w;
    holder->box_height = h;
}

// Stores the mark's sizes in the holder as well as the box, so that FitImageBox can be run again
// without the mark text when the real picture arrives.
void ReserveImageBox(ElementRecord* e, const char* mark_text, int zoom) {
    ImageHolder* holder = e->image;
    if (holder == nullptr) return;
    holder->mark_width = BoxDimension(mark_text, "WIDTH");
    holder->mark_height = BoxDimension(mark_text, "HEIGHT");
    FitImageBox(holder, zoom);
}

// The size an image element's picture takes on the page, border not included.
void DrawnSize(const ImageHolder* holder, int& w, int& h) {
    // FitImageBox sets both sides or neither, so the box replaces the picture's size as a whole.
    if (holder->box_width > 0 && holder->box_height > 0) {
        w = holder->box_width;
        h = holder->box_height;
    } else {
        w = holder->image != nullptr ? holder->image->width : 0;
        h = holder->image != nullptr ? holder->image->height : 0;
    }
}

} // namespace

// Gives the record to draw for an element: the picture itself, or a copy scaled to the reserved
// box. The copy belongs to the page cache, so the caller must not free it, and it lasts until
// FreeImages runs.
ImageInfo* FittedImage(HTMLWidget hw, ElementRecord* element) {
    ImageHolder* holder = element->image;
    if (holder == nullptr) return nullptr;
    ImageInfo* info = holder->image;
    const int w = holder->box_width, h = holder->box_height;
    if (w <= 0 || h <= 0 || !IsRealPicture(info) || info->src == nullptr ||
        (w == info->width && h == info->height))
        return info;
    // Scaled copies are cached under a name no URL has: a control character first.
    std::string key = "\001" + std::to_string(w) + "x" + std::to_string(h) + " " + info->src;
    // The key joins the size and the source name, so elements that show one source at one size
    // share a single scaled copy.
    if (ImageInfo* made = IsCurrentImage(hw->html.imageCache, key.c_str())) return made;
    auto* scaled = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    scaled->width = w;
    scaled->height = h;
    scaled->num_colors = info->num_colors;
    // At least one entry, so that a picture without colours still gets valid tables with an index
    // 0.
    const std::size_t colours = static_cast<std::size_t>(std::max(info->num_colors, 1));
    // The scaled record gets its own colour tables because FreeImageRecord frees the tables of
    // each record; shared ones would be freed twice.
    auto copy = [colours](const unsigned short* from) {
        auto* to = reinterpret_cast<unsigned short*>(
            XtMalloc(static_cast<Cardinal>(colours * sizeof(unsigned short))));
        if (from != nullptr)
            std::memcpy(to, from, colours * sizeof(unsigned short));
        else
            std::memset(to, 0, colours * sizeof(unsigned short));
        return to;
    };
    scaled->reds = copy(info->reds);
    scaled->greens = copy(info->greens);
    scaled->blues = copy(info->blues);
    // Nearest pixel: the source column and row of each target pixel's centre.
    scaled->image_data = reinterpret_cast<unsigned char*>(
        XtMalloc(static_cast<Cardinal>(static_cast<std::size_t>(w) * h)));
    // The source column depends only on x, so it is worked out once and reused for each row.
    std::vector<int> columns(static_cast<std::size_t>(w));
    // Reducing 6 columns to 3 picks columns 1, 3 and 5; enlarging 2 to 4 picks 0, 0, 1 and 1. The
    // largest factor is (2w - 1) / 2w, below 1, so the index stays inside the source row.
    for (int x = 0; x < w; ++x)
        columns[x] = static_cast<int>((2L * x + 1) * info->width / (2L * w));
    for (int y = 0; y < h; ++y) {
        const unsigned char* from =
            info->image_data +
            static_cast<std::size_t>((2L * y + 1) * info->height / (2L * h)) * info->width;
        unsigned char* to = scaled->image_data + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            to[x] = from[columns[x]];
    }
    // An Xt allocation, as FreeImageRecord expects; key itself ends with this function.
    scaled->src = XtNewString(key.c_str());
    scaled->fetched = 1;
    scaled->next = hw->html.imageCache;
    hw->html.imageCache = scaled;
    return scaled;
}

// ------------------------------------------------------------------ colours

int highbit(unsigned long mask) {
    // Looks at the low 32 bits only and returns -1 for an empty mask. The callers' shift then
    // works out as -8, and the final masking gives 0.
    for (int i = 31; i >= 0; i--)
        if (mask & (1UL << i)) return i;
    return -1;
}

// Gives the same answer as highbit by counting shifts: 0x07E0 takes 11 of them, so bit ends at 10.
int hb(unsigned long mask) {
    int bit = -1;
    for (unsigned long m = mask & 0xffffffffUL; m != 0; m >>= 1)
        bit++;
    return bit;
}

// Turns the wanted colour into a pixel the display can show and rewrites red, green and blue with
// what that pixel holds. It thresholds on two-cell displays, otherwise asks the server for a cell,
// and settles for the nearest existing cell when the colour map is full.
void FindColor(Display* dpy, Colormap colormap, XColor* colour) {
    int screen = DefaultScreen(dpy);
    int cells = DisplayCells(dpy, screen);
    if (cells <= 2) {
        // 98304 is 3 * 32768, about half the largest sum of 196605, so the darker half becomes
        // black. The sum is formed in unsigned long because three 16-bit values do not fit in 16
        // bits.
        unsigned long sum = static_cast<unsigned long>(colour->red) + colour->green + colour->blue;
        colour->pixel = sum <= 98304 ? BlackPixel(dpy, screen) : WhitePixel(dpy, screen);
        XQueryColor(dpy, colormap, colour);
        return;
    }
    if (XAllocColor(dpy, colormap, colour)) {
        // Every successful XAllocColor adds a reference in the server, so the count records how
        // many FreeColors must return. Only the first one for a cell makes the table stale; later
        // ones leave the cell as it was.
        if (colour->pixel < 256 && ++allocation_count[colour->pixel] == 1) table_current = false;
        return;
    }
    // color_table has 256 entries, so on larger colour maps only the first 256 cells are searched.
    int n = std::min(cells, 256);
    if (!table_current) {
        for (int i = 0; i < n; i++) {
            // XQueryColors reads the pixel field to know which cell to report, so it is filled in
            // before the call.
            color_table[i].pixel = i;
            color_table[i].flags = DoRed | DoGreen | DoBlue;
        }
        XQueryColors(dpy, colormap, color_table, n);
        table_current = true;
    }
    // Distances are compared on the high 8 bits of each channel, so colours that differ only in
    // the low byte count as equal.
    int r = colour->red >> 8, g = colour->green >> 8, b = colour->blue >> 8;
    long best = -1;
    int best_cell = 0;
    for (int i = 0; i < n; i++) {
        long dr = r - (color_table[i].red >> 8);
        long dg = g - (color_table[i].green >> 8);
        long db = b - (color_table[i].blue >> 8);
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest cell among equally near ones; best below 0 marks
        // that nothing has been compared yet.
        if (best < 0 || d < best) {
            best = d;
            best_cell = i;
            if (d == 0) break;
        }
    }
    // This cell was borrowed, not allocated, so it is not counted; otherwise FreeColors would
    // release a reference that was never obtained.
    colour->pixel = color_table[best_cell].pixel;
    colour->red = color_table[best_cell].red;
    colour->green = color_table[best_cell].green;
    colour->blue = color_table[best_cell].blue;
}

// Gives back one reference per counted allocation. The colour map must be the one FindColor
// allocated from, since pixel numbers mean nothing in another map.
void FreeColors(Display* dpy, Colormap colormap) {
    for (unsigned long pixel = 0; pixel < 256; pixel++) {
        for (; allocation_count[pixel] > 0; allocation_count[pixel]--)
            XFreeColors(dpy, colormap, &pixel, 1, 0);
    }
    table_current = false;
}

// ------------------------------------------------------------------ pixmaps

XImage* MakeImage(Display* dpy, unsigned char* data, int width, int height, int depth,
                  ImageInfo* img, const unsigned long* pixel_of_index) {
    // On success the caller owns the returned image, and XDestroyImage frees the pixel buffer with
    // it. Data holds one byte per pixel: an index when pixel_of_index is given or bpp is 16 or
    // more, otherwise a finished pixel value.
    if (width <= 0 || height <= 0 || data == nullptr) return nullptr;
    int bpp = 0, pad = 0;
    // A depth without a format becomes bpp 0, which ends in the default case below.
    if (!PixmapFormat(dpy, depth, &bpp, &pad)) bpp = 0;
    int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    // The bitmap bit order decides both how pixels are packed into bytes and, for wider pixels, in
    // which order their bytes are written.
    bool msb = BitmapBitOrder(dpy) == MSBFirst;
    std::size_t count = static_cast<std::size_t>(width) * height;
    char* bits = nullptr;
    int image_width = width;
    int bitmap_pad = 8;
    int line_bytes = 0;

    switch (bpp) {
    case 1:
    case 2:
    case 4: {
        int pad_pixels = pad > 0 ? pad : 8;
        // Extends the line to a multiple of the pad, adding a whole unit when it already is one:
        // with a pad of 32, width 40 becomes 64 and width 32 becomes 64 too. The extra columns
        // stay zero and InfoToImage does not copy them.
        image_width = width + (pad_pixels - width % pad_pixels);
        line_bytes = image_width * bpp / 8;
        bits = static_cast<char*>(std::calloc(static_cast<std::size_t>(line_bytes) * height, 1));
        if (bits == nullptr) return nullptr;
        unsigned mask = (1U << bpp) - 1;
        for (int y = 0; y < height; y++) {
            unsigned char* row =
                reinterpret_cast<unsigned char*>(bits) + static_cast<std::size_t>(y) * line_bytes;
            const unsigned char* in = data + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; x++) {
                int bit = x * bpp;
                // With 4 bits per pixel, x = 3 starts at bit 12, in byte 1: shift is 0 when the
                // most significant bit comes first and 4 otherwise.
                int shift = msb ? 8 - bpp - bit % 8 : bit % 8;
                // Pixels share a byte and are merged with OR, which relies on the buffer coming
                // zeroed from calloc.
                row[bit / 8] |= static_cast<unsigned char>((in[x] & mask) << shift);
            }
        }
        bitmap_pad = pad_pixels;
        break;
    }
    case 6:
    case 8: {
        bits = static_cast<char*>(std::malloc(count));
        if (bits == nullptr) return nullptr;
        if (pixel_of_index != nullptr) {
            for (std::size_t i = 0; i < count; i++)
                bits[i] = static_cast<char>(pixel_of_index[ColorIndex(img, data[i])]);
        } else {
            // The bytes already are pixel values here; InfoToImage translates them itself when a
            // pixel fits in a byte.
            std::memcpy(bits, data, count);
        }
        bitmap_pad = 8;
        line_bytes = width;
        break;
    }
    case 16: {
        bits = static_cast<char*>(std::malloc(count * 2));
        if (bits == nullptr) return nullptr;
        unsigned char* out = reinterpret_cast<unsigned char*>(bits);
        for (std::size_t i = 0; i < count; i++) {
            unsigned idx = ColorIndex(img, data[i]);
            unsigned long v;
            if (pixel_of_index != nullptr) {
                v = pixel_of_index[idx];
            } else if (img->num_colors == 0) {
                // Without colours the tables may be null, so they must not be read.
                v = 0;
            } else {
                // For masks F800, 07E0 and 001F, full red, green and blue give exactly those three
                // values, and together 0xFFFF.
                v = ScaleToMask(img->reds[idx], visual->red_mask) |
                    ScaleToMask(img->greens[idx], visual->green_mask) |
                    ScaleToMask(img->blues[idx], visual->blue_mask);
            }
            unsigned char hi = static_cast<unsigned char>(v >> 8),
                          lo = static_cast<unsigned char>(v);
            out[2 * i] = msb ? hi : lo;
            out[2 * i + 1] = msb ? lo : hi;
        }
        bitmap_pad = 16;
        line_bytes = width * 2;
        break;
    }
    case 24:
    case 32: {
        // 32-bit pixels, or packed 3-byte ones with each line padded to 32 bits.
        int bytes_per_pixel = bpp / 8;
        // Packed lines are rounded up to 4 bytes: 5 pixels need 15 bytes and take (15 + 3) / 4 * 4
        // = 16. The same number goes to XCreateImage, so both sides agree where a row begins.
        line_bytes = bpp == 32 ? width * 4 : (width * 3 + 3) / 4 * 4;
        bits = static_cast<char*>(std::calloc(static_cast<std::size_t>(line_bytes) * height, 1));
        if (bits == nullptr) return nullptr;
        // The high byte of each intensity goes to the top of its mask; masks narrower than
        // eight bits keep their own bits only, so no channel spills into another.
        auto place = [](unsigned intensity, unsigned long mask) -> unsigned long {
            // Mask 0xFF0000 has top bit 23, so shift is 16 and 0xAB becomes 0xAB0000. Mask 0x1F
            // gives shift -3, and 0xFF becomes 0x1F.
            int shift = highbit(mask) - 7;
            unsigned long v = intensity >> 8;
            v = shift >= 0 ? v << shift : v >> -shift;
            return v & mask;
        };
        for (int y = 0; y < height; y++) {
            unsigned char* out =
                reinterpret_cast<unsigned char*>(bits) + static_cast<std::size_t>(y) * line_bytes;
            for (int x = 0; x < width; x++, out += bytes_per_pixel) {
                unsigned idx = ColorIndex(img, data[static_cast<std::size_t>(y) * width + x]);
                unsigned long v;
                if (pixel_of_index != nullptr) {
                    v = pixel_of_index[idx];
                } else if (img->num_colors == 0) {
                    v = 0;
                } else {
                    v = place(img->reds[idx], visual->red_mask) |
                        place(img->greens[idx], visual->green_mask) |
                        place(img->blues[idx], visual->blue_mask);
                }
                for (int k = 0; k < bytes_per_pixel; k++) {
                    // The value 0x00112233 in four bytes is written as 00 11 22 33 with the most
                    // significant byte first, and as 33 22 11 00 otherwise.
                    int shift = 8 * (msb ? bytes_per_pixel - 1 - k : k);
                    out[k] = static_cast<unsigned char>(v >> shift);
                }
            }
        }
        bitmap_pad = 32;
        break;
    }
    default:
        // No buffer has been allocated at this point, so there is nothing to release.
        std::fprintf(stderr, "Don't know how to format image for display of depth %d\n", depth);
        return nullptr;
    }

    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, bits, image_width, height,
                                 bitmap_pad, line_bytes);
    // The image would have owned bits; as none was made, the buffer is still ours to free.
    if (image == nullptr) {
        std::free(bits);
        return nullptr;
    }
    // The bytes were laid out in the display's orders; tell Xlib so it does not swap them.
    image->byte_order = ImageByteOrder(dpy);
    image->bitmap_bit_order = BitmapBitOrder(dpy);
    // Pixels of two or more bytes were written in the order given by msb, which comes from the
    // bitmap bit order. byte_order has to repeat that choice even on a display whose image byte
    // order differs, or Xlib would swap bytes wrongly.
    if (bpp >= 16) image->byte_order = msb ? MSBFirst : LSBFirst;
    return image;
}

// Reduces each colour to a grey level from 0 to 64. White gives 65535 / 32 = 2047 per channel,
// times the weights 11 + 16 + 5 = 32 is 65504, and divided by 1023 is 64. The result has at least
// one entry, so index 0 is valid without colours.
std::vector<unsigned long> MonoLevels(const ImageInfo* info, int colours) {
    std::vector<unsigned long> level(std::max(colours, 1), 0);
    for (int i = 0; i < colours; i++)
        level[i] =
            ((info->reds[i] / 32) * 11 + (info->greens[i] / 32) * 16 + (info->blues[i] / 32) * 5) /
            1023;
    // A two-colour picture keeps its contrast: the brighter colour is white, the other black.
    if (colours == 2) {
        // Equal levels make the first colour white, so the two still differ.
        bool first_brighter = level[0] >= level[1];
        level[0] = first_brighter ? 64 : 0;
        level[1] = first_brighter ? 0 : 64;
    }
    return level;
}

void DitherToMono(unsigned char* levels, int width, int height, unsigned long black,
                  unsigned long white) {
    // Floyd-Steinberg error diffusion in 8-bit arithmetic: a negative error wraps a
    // neighbour above 128, which then counts as 0.
    for (int y = 0; y < height; y++) {
        // Works in place: pixels already passed hold black or white pixel values, while those
        // ahead still hold levels with error added.
        for (int x = 0; x < width; x++) {
            std::size_t k = static_cast<std::size_t>(y) * width + x;
            int v = levels[k];
            if (v > 128)
                v = 0;
            else if (v > 64)
                v = 64;
            int error;
            // A level of 40 becomes white with error -24. The right neighbour then gets (-24 * 7)
            // >> 4 = -11; if it held 5 it wraps to 250 and is read as 0.
            if (v <= 31) {
                levels[k] = static_cast<unsigned char>(black);
                error = v;
            } else {
                levels[k] = static_cast<unsigned char>(white);
                error = v - 64;
            }
            // Error goes only to the right and to the row below, never to finished pixels. The
            // side checks stop it from running into the neighbouring row, and what would fall
            // outside the picture is dropped. The four weights add up to 16, matching the shift by
            // 4.
            auto spread = [&](int nx, int ny, int weight) {
                if (nx < 0 || nx >= width || ny >= height) return;
                std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                levels[n] = static_cast<unsigned char>(levels[n] + ((error * weight) >> 4));
            };
            spread(x + 1, y, 7);
            spread(x, y + 1, 5);
            spread(x + 1, y + 1, 1);
            spread(x - 1, y + 1, 3);
        }
    }
}

// A picture's own colours as an image of the true-colour visual: no colour map, no reduction.
static XImage* MakeTrueColourImage(Display* dpy, const unsigned char* rgb, int width, int height,
                                   int depth) {
    // A null result is not final: InfoToImage then goes on to the colour-indexed path.
    int bpp = 0, pad = 0;
    if (!PixmapFormat(dpy, depth, &bpp, &pad) || (bpp != 16 && bpp != 24 && bpp != 32))
        return nullptr;
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    // Created without data and with a line length of 0, so that Xlib works out bytes_per_line; the
    // buffer can be sized only after that.
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, width, height, pad, 0);
    if (image == nullptr) return nullptr;
    image->data =
        static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), height));
    if (image->data == nullptr) {
        XDestroyImage(image);
        return nullptr;
    }
    auto place = [](unsigned byte, unsigned long mask) -> unsigned long {
        int shift = highbit(mask) - 7;
        unsigned long v = byte;
        v = shift >= 0 ? v << shift : v >> -shift;
        return v & mask;
    };
    for (int y = 0; y < height; y++) {
        // The source has three bytes per pixel, red, green and blue, with no padding between rows.
        const unsigned char* in = rgb + static_cast<std::size_t>(y) * width * 3;
        // XPutPixel follows the image's own byte order and pixel width, so no byte layout is
        // needed here, unlike in MakeImage.
        for (int x = 0; x < width; x++, in += 3)
            XPutPixel(image, x, y,
                      place(in[0], visual->red_mask) | place(in[1], visual->green_mask) |
                          place(in[2], visual->blue_mask));
    }
    return image;
}

// The server bitmap of the pixels a picture draws: 1 where drawn.
static Pixmap MakeClipMask(HTMLWidget hw, const ImageInfo* info) {
    const int width = info->width, height = info->height;
    // Rounds up to whole bytes: a width of 10 takes 17 / 8 = 2 bytes, and pixel 9 lands in byte 1,
    // bit 1.
    const int row_bytes = (width + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(row_bytes) * height, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (info->mask_data[static_cast<std::size_t>(y) * width + x])
                bits[static_cast<std::size_t>(y) * row_bytes + x / 8] |=
                    static_cast<char>(1 << (x % 8));
    // Bitmap data from a program reads least significant bit first, rows padded to bytes.
    return XCreateBitmapFromData(XtDisplay(reinterpret_cast<Widget>(hw)), ViewDrawable(hw),
                                 bits.data(), width, height);
}

// Builds a new server pixmap for the picture and returns it, or None on failure. It is not stored
// in info->image, so the caller must keep or free it. The record does change: clip may be filled
// in and num_colors lowered to the usable count.
Pixmap InfoToImage(HTMLWidget hw, ImageInfo* info) {
    if (info == nullptr || info->image_data == nullptr || info->width <= 0 || info->height <= 0)
        return None;
    // The server refuses pixmaps beyond 16-bit sizes.
    if (info->width > 32767 || info->height > 32767) return None;
    Widget w = reinterpret_cast<Widget>(hw);
    Display* dpy = XtDisplay(w);
    int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    int visual_class = visual->c_class;
    bool mono = depth == 1;
    bool true_colour = visual_class == TrueColor || visual_class == DirectColor;
    unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);

    // Done before the paths divide, so the exact and the colour-indexed pixmap share one mask. The
    // test for None keeps a second call from replacing a mask that already exists. One-bit screens
    // get none.
    if (info->mask_data != nullptr && info->clip == None && !mono)
        info->clip = MakeClipMask(hw, info);
    // Where the full RGB data exists and the visual is TrueColor, the colour tables are bypassed.
    // DirectColor screens take the indexed path below.
    if (visual_class == TrueColor && info->rgb_data != nullptr) {
        if (XImage* exact =
                MakeTrueColourImage(dpy, info->rgb_data, info->width, info->height, depth)) {
            Pixmap pixmap = XCreatePixmap(dpy, ViewDrawable(hw), info->width, info->height, depth);
            if (pixmap != None) {
                EnsureDrawGC(hw);
                XPutImage(dpy, pixmap, hw->html.drawGC, exact, 0, 0, 0, 0, info->width,
                          info->height);
            }
            // Frees the client copy whether or not the pixmap was created; XPutImage has already
            // handed the data to the server.
            XDestroyImage(exact);
            return pixmap;
        }
    }

    // A pixel is one byte, so no more than 256 colours can be addressed.
    int colours = std::clamp(info->num_colors, 0, 256);
    // If one table is missing none can be used, and the picture is treated as having no colours:
    // all its pixels read as index 0.
    if (info->reds == nullptr || info->greens == nullptr || info->blues == nullptr) colours = 0;
    // Pixel values beyond the usable colours read as colour 0 from here on.
    info->num_colors = colours;
    // The spare entry serves ColorIndex, which returns 0 even when there are no colours.
    std::vector<unsigned long> value(std::max(colours, 1), 0);
    if (mono) value = MonoLevels(info, colours);
    for (int i = 0; i < colours && !mono; i++) {
        if (true_colour) {
            value[i] = i;
        } else {
            XColor c;
            c.red = info->reds[i];
            c.green = info->greens[i];
            c.blue = info->blues[i];
            c.flags = DoRed | DoGreen | DoBlue;
            // Each call may take a reference to a colour cell, which stays held after the pixmap
            // is done, until FreeColors runs.
            FindColor(dpy, DefaultColormap(dpy, screen), &c);
            value[i] = c.pixel;
        }
    }

    const int width = info->width, height = info->height;
    std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<unsigned char> bytes(count);
    const unsigned long* pixel_of_index = nullptr;
    if (mono) {
        for (std::size_t i = 0; i < count; i++)
            bytes[i] = static_cast<unsigned char>(value[ColorIndex(info, info->image_data[i])]);
        // The levels in bytes are replaced by black and white pixel values, which is what
        // MakeImage expects for one-bit images.
        DitherToMono(bytes.data(), width, height, black, white);
    } else if (true_colour) {
        // Indexes are passed on unchanged apart from out-of-range ones; MakeImage computes each
        // pixel from the colour tables and the visual's masks.
        for (std::size_t i = 0; i < count; i++)
            bytes[i] = static_cast<unsigned char>(ColorIndex(info, info->image_data[i]));
    } else {
        int bpp = 0, pad = 0;
        if (PixmapFormat(dpy, depth, &bpp, &pad) && bpp > 8) {
            // Pixel values wider than a byte: hand over the indexes and the pixel of each.
            for (std::size_t i = 0; i < count; i++)
                bytes[i] = static_cast<unsigned char>(ColorIndex(info, info->image_data[i]));
            // Points into value, which lives until the end of this function and so outlasts the
            // call to MakeImage.
            pixel_of_index = value.data();
        } else {
            for (std::size_t i = 0; i < count; i++)
                bytes[i] = static_cast<unsigned char>(value[ColorIndex(info, info->image_data[i])]);
        }
    }

    XImage* ximage = MakeImage(dpy, bytes.data(), width, height, depth, info, pixel_of_index);
    Pixmap pixmap = XCreatePixmap(dpy, ViewDrawable(hw), width, height, depth);
    // Either part can fail alone, so whichever one exists is released before giving up.
    if (ximage == nullptr || pixmap == None) {
        if (ximage != nullptr) XDestroyImage(ximage);
        if (pixmap != None) XFreePixmap(dpy, pixmap);
        return None;
    }
    EnsureDrawGC(hw);
    XPutImage(dpy, pixmap, hw->html.drawGC, ximage, 0, 0, 0, 0, width, height);
    XDestroyImage(ximage);
    return pixmap;
}

// Makes the pixmaps of the placeholders if they do not exist yet. The records are shared by the
// process, so the colours of the widget that first succeeds stay in use, and later calls do
// nothing for a finished picture. One that failed is tried again.
void BuildInternalImagePixmaps(HTMLWidget hw) {
    Widget w = reinterpret_cast<Widget>(hw);
    Display* dpy = XtDisplay(w);
    int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    Drawable d = ViewDrawable(hw);
    Pixel fg = hw->html.foreground, bg = hw->core.background_pixel;
    auto from_bits = [&](const unsigned char* bits, int width, int height) {
        return XCreatePixmapFromBitmapData(
            dpy, d, reinterpret_cast<char*>(const_cast<unsigned char*>(bits)), width, height, fg,
            bg, depth);
    };
    if (no_image.image == None) no_image.image = from_bits(NoImage_bits, 16, 16);
    if (delayed_image.image == None) delayed_image.image = from_bits(DelayedImage_bits, 40, 30);
    // The anchored picture is composed from the delayed one, so it has to wait until that pixmap
    // exists.
    if (anchored_image.image == None && delayed_image.image != None) {
        EnsureDrawGC(hw);
        GC gc = hw->html.drawGC;
        Pixmap pixmap = XCreatePixmap(dpy, d, 40, 42, depth);
        Pixmap arrow = from_bits(AnchoredImage_bits, 40, 10);
        if (pixmap != None && arrow != None) {
            // A new pixmap has undefined contents. The fill covers rows 10 and 11, which lie
            // between the 10-row arrow and the picture at row 12 and which neither copy touches.
            XSetForeground(dpy, gc, bg);
            XFillRectangle(dpy, pixmap, gc, 0, 0, 40, 42);
            XCopyArea(dpy, arrow, pixmap, gc, 0, 0, 40, 10, 0, 0);
            XCopyArea(dpy, delayed_image.image, pixmap, gc, 0, 0, 40, 30, 0, 12);
            anchored_image.image = pixmap;
        } else if (pixmap != None) {
            XFreePixmap(dpy, pixmap);
        }
        // The arrow was needed only as a copy source, so it goes on success and failure alike.
        if (arrow != None) XFreePixmap(dpy, arrow);
    }
}

// ------------------------------------------------------------------ placement

void ImagePlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width) {
    LayoutState& L = layout;
    // Taken before IfNeedSpaceDo, while before is read after it. A wrap returns to this earlier
    // element, so a space placed for this line does not stay in front of the picture.
    ElementRecord* remembered = L.Current;
    // The right margin is reserved only outside tables.
    int right = L.CurrentTable != nullptr ? 0 : L.MarginW;
    IfNeedSpaceDo(hw, x, y);
    ElementRecord* before = L.Current;

    char* src = ParseMarkTag(mark_text, "img", "SRC");
    AddFElement(hw, ELEM_IMAGE, L.currentFont, *x, *y, src);
    ElementRecord* e = L.Current;

    auto border = [&](ElementRecord* el) {
        // Depends on anchor_href as well as the page setting, so the same element can measure
        // differently once it becomes a link.
        return (hw->html.imageBorders || el->anchor_href != nullptr) ? 4 : 0;
    };
    auto picture = [](ElementRecord* el) -> ImageInfo* {
        return el->image != nullptr ? el->image->image : nullptr;
    };
    auto box_width = [&](ElementRecord* el) {
        // Measuring the width also refreshes the reserved box. box_height only reads that box, so
        // it must be called after box_width for the same element.
        ReserveImageBox(el, mark_text, PictureZoom(hw));
        ImageHolder* holder = el->image;
        if (holder != nullptr && holder->box_width > 0) return holder->box_width + border(el);
        ImageInfo* p = picture(el);
        return (p != nullptr ? p->width : 0) + border(el);
    };
    auto box_height = [&](ElementRecord* el) {
        ImageHolder* holder = el->image;
        if (holder != nullptr && holder->box_height > 0) return holder->box_height + border(el);
        ImageInfo* p = picture(el);
        return (p != nullptr ? p->height : 0) + border(el);
    };

    bool first_on_line = before == nullptr || before->line_number != L.LineNumber;
    // A picture that starts a line is never wrapped, since a new line would give it no more room.
    // Preformatted text does not wrap at all.
    if (!L.Preformat && *x + box_width(e) + right > width && !first_on_line) {
        L.Current = remembered;
        LineFeed(hw, x, y);
        AddFElement(hw, ELEM_IMAGE, L.currentFont, *x, *y, src);
        // The second AddFElement makes a new current element, and all that follows must work on
        // it.
        e = L.Current;
    }
    // Released only here because the wrap above may need the source a second time.
    std::free(src);

    ImageHolder* holder = e->image;
    if (holder != nullptr) {
        std::free(holder->name);
        holder->name = ParseMarkTag(mark_text, "img", "NAME");
        holder->form = nullptr;
        char* ismap = ParseMarkTag(mark_text, "img", "ISMAP");
        // The presence of ISMAP counts, whatever its value.
        holder->ismap = ismap != nullptr ? 1 : 0;
        // The form takes over only a picture with no link of its own; the delayed marker does not
        // count as one. A genuine link keeps its target.
        if (ismap != nullptr && L.CurrentForm != nullptr &&
            (e->anchor_href == nullptr || IsDelayedHRef(hw, e->anchor_href))) {
            holder->form = L.CurrentForm;
            std::free(e->anchor_href);
            e->anchor_href = IsMapForm(hw);
            e->fg = hw->html.anchorColor;
        }
        std::free(ismap);
    }

    char* align = ParseMarkTag(mark_text, "img", "ALIGN");
    e->alignment = 0;
    if (align != nullptr) {
        if (EqualNoCase(align, "TOP"))
            e->alignment = 2;
        else if (EqualNoCase(align, "MIDDLE"))
            e->alignment = 1;
        std::free(align);
    }

    // The box is measured after the form-map step, so the border the drawing gives every
    // linked image is inside the room the layout reserves.
    int w = box_width(e);
    int h = box_height(e);

    // A negative baseline means the line has none yet; it is raised to 0 before any arithmetic.
    if (L.BaseLine < 0) L.BaseLine = 0;
    *x += w;
    if (e->alignment == 2) {
        e->y_offset = 0;
    } else {
        // The part of the picture that stands above the baseline: for height 40, all 40 by default
        // and 20 for MIDDLE. With a baseline at 50 the picture moves down by 10; with one at 12
        // the line is shifted by 28 and the baseline becomes 40.
        int anchor = e->alignment == 1 ? h / 2 : h;
        if (L.BaseLine >= anchor) {
            e->y_offset = L.BaseLine - anchor;
        } else {
            ShiftLineElements(anchor - L.BaseLine);
            L.BaseLine = anchor;
        }
    }
    // LineBottom is the depth below the baseline. A MIDDLE picture of height 40 on a baseline of
    // 20 needs 20; a TOP one on a baseline of 12 needs 28.
    if (L.LineBottom < h - L.BaseLine) L.LineBottom = h - L.BaseLine;
    // Turns a baseline still at 0, as after a TOP picture starting a line, back into the negative
    // value that means unset.
    if (L.BaseLine == 0) L.BaseLine = -100;

    e->width = w;
    e->line_height = h;
    L.PF_LF_State = 0;
    L.NeedSpace = 1;
}

// Puts newly arrived pictures in place of placeholders. If no element changes size, the affected
// ones are just redrawn; otherwise the whole page is laid out again with the view held in
// position.
void HTMLImagesArrived(Widget w, char** srcs, int count) {
    HTMLWidget hw = w != nullptr && XtIsSubclass(w, htmlWidgetClass) ? (HTMLWidget)w : nullptr;
    if (hw == nullptr || srcs == nullptr || count <= 0) return;
    auto arrived = [&](const char* text) {
        if (text == nullptr) return false;
        for (int i = 0; i < count; ++i)
            if (srcs[i] != nullptr && std::strcmp(srcs[i], text) == 0) return true;
        return false;
    };
    bool moved = false;
    std::vector<ElementRecord*> redraw;
    for (ElementRecord* e = hw->html.formattedElements; e != nullptr; e = e->next) {
        if (e->type != ELEM_IMAGE || e->image == nullptr || !arrived(e->text)) continue;
        // A delayed placeholder is replaced too: the application fetches a delayed picture
        // only when the user asked for it.
        if (IsRealPicture(e->image->image)) continue;
        int old_w = 0, old_h = 0;
        // The old size must be read now, because HTMLGetImage frees the holder it comes from.
        DrawnSize(e->image, old_w, old_h);
        int mark_w = e->image->mark_width, mark_h = e->image->mark_height;
        HTMLGetImage(hw, e, 1);
        // e->image is a new holder here, so the saved sizes are put back before the box is fitted.
        e->image->mark_width = mark_w;
        e->image->mark_height = mark_h;
        // With only WIDTH or HEIGHT given, the other side can now follow the real proportions
        // instead of the placeholder's size, so the box may change.
        FitImageBox(e->image, PictureZoom(hw));
        int new_w = 0, new_h = 0;
        DrawnSize(e->image, new_w, new_h);
        if (new_w != old_w || new_h != old_h)
            moved = true;
        else
            redraw.push_back(e);
    }
    // The redraw list is used only on this path. After a new layout its element pointers might no
    // longer be valid, so the other path ignores it.
    if (!moved) {
        for (ElementRecord* e : redraw)
            RefreshElement(hw, e);
        return;
    }
    // Lay the page out again, keeping the element at the top of the view where it was.
    int top = hw->html.verticalScrollBarPos;
    int anchor_id = 0, offset = 0;
    for (ElementRecord* e = hw->html.formattedElements; e != nullptr; e = e->next) {
        // Picks the first element that reaches below the top edge. With top 500, an element at 480
        // of height 60 ends at 540 and qualifies, with offset -20.
        if (e->element_id > 0 && e->y + e->line_height > top) {
            anchor_id = e->element_id;
            offset = e->y - top;
            break;
        }
    }
    ReformatWindow(hw);
    // A view at the very top of the page stays there. Otherwise the element is looked up by its
    // id, not by a pointer kept across ReformatWindow.
    if (anchor_id > 0 && top > 0) {
        for (ElementRecord* e = hw->html.formattedElements; e != nullptr; e = e->next) {
            if (e->element_id == anchor_id) {
                // Continuing the example, if the element now lies at 900, the view goes to 900 +
                // 20 = 920, which shows the same part of it. The result is held at 0 or above.
                hw->html.verticalScrollBarPos = std::max(0, e->y - offset);
                break;
            }
        }
    }
    ConfigScrollBars(hw);
    ScrollWidgets(hw);
    ViewClearAndRefresh(hw);
}
