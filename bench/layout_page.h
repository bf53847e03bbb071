// Benchmark support: a bare HTML widget record with the default fonts, holding one parsed page.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "html/HTMLP.h"
#include "html/HTMLparse.h"
#include "html/layout.h"
#include "html/font_x.h"

namespace bench {

inline std::string ReadBenchPage(const char* name) {
    std::ifstream in(std::string(TALVIRA_BENCH_DIR) + "/pages/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Laid out in the fake fixed-metric fonts without a display, or, with
// TALVIRA_BENCH_FONTS=x in the environment, in the widget's default X fonts
// from the display named by DISPLAY.
inline bool RealFonts() {
    const char* v = std::getenv("TALVIRA_BENCH_FONTS");
    return v != nullptr && std::strcmp(v, "x") == 0;
}

// The widget's default fonts and margins; the page is parsed, not yet laid out. rec
// stays null when the X fonts were asked for and the display cannot be opened.
struct LayoutPage {
    Display* dpy = nullptr;
    HTMLRec* rec = nullptr;
    explicit LayoutPage(const std::string& html) {
        if (RealFonts()) {
            dpy = XOpenDisplay(nullptr);
            if (dpy == nullptr) return;
        }
        rec = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        HTMLPart& h = rec->html;
        h.marginWidth = h.marginHeight = 20;
        h.percentVerticalSpace = 90;
        if (dpy == nullptr) {
            h.fonts = fake_.fonts();
        } else {
            static const char* const names[17] = {
                "-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-24-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-18-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-17-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-12-*-*-*-*-*-*-*",
                "-adobe-times-bold-r-normal-*-10-*-*-*-*-*-*-*",
                "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*",
                "-adobe-courier-medium-r-normal-*-12-*-*-*-*-*-*-*"};
            for (int i = 0; i < 17; ++i) {
                real_.push_back(CoreFont::Open(dpy, names[i]));
                h.fonts.*DocumentFonts::kRoles[i].field = real_.back().get();
            }
        }
        h.htmlObjects = HTMLParse(nullptr, html.c_str());
    }
    ~LayoutPage() {
        if (rec != nullptr) {
            FreeObjList(rec->html.htmlObjects);
            FreeLineList(rec->html.formattedElements);
            FreeLineList(rec->html.errorLineElements);
            std::free(rec->html.lineArray);
            std::free(rec->html.titleText);
            std::free(rec);
        }
        real_.clear();
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
    LayoutPage(const LayoutPage&) = delete;
    LayoutPage& operator=(const LayoutPage&) = delete;

  private:
    FakeFontSet fake_;
    std::vector<std::unique_ptr<CoreFont>> real_;
};

} // namespace bench
