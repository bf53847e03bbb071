// The page's zoom: each of the widget's seventeen fonts asked anew at the scaled size (its X
// name with the size scaled), pictures scaled alike on request, and the page laid out again
// with the line at the top of the view kept there.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>

#include <array>
#include <map>
#include <string>

#include "html/HTMLwidget.h"
#include "html/zoom.h"

namespace {

// The font resources, in the order of the widget's resource list.
constexpr std::array<const char*, 17> kFontResources = {
    "font",          "italicFont",      "boldFont",      "fixedFont",
    "fixedboldFont", "fixeditalicFont", "header1Font",   "header2Font",
    "header3Font",   "header4Font",     "header5Font",   "header6Font",
    "addressFont",   "plainFont",       "plainboldFont", "plainitalicFont",
    "listingFont",
};

struct PageZoom {
    int percent = 100;
    bool pictures = false;
    std::array<XFontStruct*, kFontResources.size()> base{}; // the fonts at 100 per cent
};
std::map<HTMLWidget, PageZoom> zoom_of;

// Fonts loaded at a scaled size, by name; kept for the program's life (a handful per step).
std::map<std::pair<Display*, std::string>, XFontStruct*> scaled_fonts;

// The font's full X name, from its FONT property; "" when it has none.
std::string FontName(Display* dpy, XFontStruct* font) {
    unsigned long atom = 0;
    if (!font || !XGetFontProperty(font, XA_FONT, &atom) || atom == 0) return {};
    char* name = XGetAtomName(dpy, static_cast<Atom>(atom));
    if (!name) return {};
    std::string out = name;
    XFree(name);
    return out;
}

// The font asked at percent of its size; the font itself when the server has none.
XFontStruct* ScaledFont(Display* dpy, XFontStruct* font, int percent) {
    if (!font || percent == 100) return font;
    std::string name = FontName(dpy, font);
    std::string scaled = ScaleFontName(name, percent);
    if (name.empty() || scaled == name) return font;
    auto key = std::make_pair(dpy, scaled);
    auto it = scaled_fonts.find(key);
    if (it == scaled_fonts.end())
        it = scaled_fonts.emplace(key, XLoadQueryFont(dpy, scaled.c_str())).first;
    return it->second ? it->second : font;
}

} // namespace

int PictureZoom(HTMLWidget hw) {
    auto it = zoom_of.find(hw);
    return it != zoom_of.end() && it->second.pictures ? it->second.percent : 100;
}

void ForgetZoom(HTMLWidget hw) {
    zoom_of.erase(hw);
}

void HTMLSetZoom(Widget w, int percent, bool pictures) {
    if (!w || !XtIsSubclass(w, htmlWidgetClass)) return;
    HTMLWidget hw = (HTMLWidget)w;
    percent = ClampZoom(percent);
    PageZoom& state = zoom_of[hw];
    if (state.percent == 100 || !state.base[0])
        for (std::size_t i = 0; i < kFontResources.size(); i++)
            XtVaGetValues(w, kFontResources[i], &state.base[i], nullptr);
    if (percent == state.percent && pictures == state.pictures) return;
    long reading =
        hw->html.useVbar && hw->html.verticalScrollBarPos > 0 ? HTMLGetReadingPosition(w) : 0;
    bool pictures_change = pictures != state.pictures && percent != 100;
    state.percent = percent;
    state.pictures = pictures;
    Display* dpy = XtDisplay(w);
    Arg args[kFontResources.size()];
    bool fonts_change = false;
    for (std::size_t i = 0; i < kFontResources.size(); i++) {
        XFontStruct* now = nullptr;
        XtVaGetValues(w, kFontResources[i], &now, nullptr);
        XFontStruct* font = ScaledFont(dpy, state.base[i], percent);
        fonts_change = fonts_change || font != now;
        XtSetArg(args[i], const_cast<String>(kFontResources[i]), font);
    }
    // New fonts lay the page out again (the widget's set_values).
    if (fonts_change) XtSetValues(w, args, static_cast<Cardinal>(kFontResources.size()));
    if (!fonts_change && pictures_change) {
        ReformatWindow(hw);
        ScrollWidgets(hw);
        ViewClearAndRefresh(hw);
    }
    if (reading > 0) HTMLSetReadingPosition(w, reading);
}
