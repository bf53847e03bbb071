// Benchmark support: a bare HTML widget record with the default fonts, holding one parsed page.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "html/HTMLP.h"

namespace bench {

inline std::string ReadBenchPage(const char* name) {
    std::ifstream in(std::string(TALVIRA_BENCH_DIR) + "/pages/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The widget's default fonts and margins; the page is parsed, not yet laid out.
struct LayoutPage {
    Display* dpy = nullptr;
    HTMLRec* rec = nullptr;
    explicit LayoutPage(const std::string& html) {
        dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) return;
        rec = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        HTMLPart& h = rec->html;
        h.marginWidth = h.marginHeight = 20;
        h.percentVerticalSpace = 90;
        auto load = [&](const char* name) { return XLoadQueryFont(dpy, name); };
        h.font = load("-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.italicFont = load("-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*");
        h.boldFont = load("-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixedFont = load("-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixedboldFont = load("-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.fixeditalicFont = load("-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*");
        h.header1Font = load("-adobe-times-bold-r-normal-*-24-*-*-*-*-*-*-*");
        h.header2Font = load("-adobe-times-bold-r-normal-*-18-*-*-*-*-*-*-*");
        h.header3Font = load("-adobe-times-bold-r-normal-*-17-*-*-*-*-*-*-*");
        h.header4Font = load("-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.header5Font = load("-adobe-times-bold-r-normal-*-12-*-*-*-*-*-*-*");
        h.header6Font = load("-adobe-times-bold-r-normal-*-10-*-*-*-*-*-*-*");
        h.addressFont = load("-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*");
        h.plainFont = load("-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*");
        h.plainboldFont = load("-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*");
        h.plainitalicFont = load("-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*");
        h.listingFont = load("-adobe-courier-medium-r-normal-*-12-*-*-*-*-*-*-*");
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
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
    LayoutPage(const LayoutPage&) = delete;
    LayoutPage& operator=(const LayoutPage&) = delete;
};

} // namespace bench
