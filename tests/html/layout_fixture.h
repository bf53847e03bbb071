// Test support: lays out HTML in a bare widget record with real X fonts, without the widget class.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/HTMLP.h"

// The widget's font resources, by their default names.
struct FontNames {
    const char* font = "-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*";
    const char* italic = "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*";
    const char* bold = "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixed = "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixedbold = "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixeditalic = "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*";
    const char* header[6] = {"-adobe-times-bold-r-normal-*-24-*-*-*-*-*-*-*",
                             "-adobe-times-bold-r-normal-*-18-*-*-*-*-*-*-*",
                             "-adobe-times-bold-r-normal-*-17-*-*-*-*-*-*-*",
                             "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*",
                             "-adobe-times-bold-r-normal-*-12-*-*-*-*-*-*-*",
                             "-adobe-times-bold-r-normal-*-10-*-*-*-*-*-*-*"};
    const char* address = "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*";
    const char* plain = "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*";
    const char* plainbold = "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*";
    const char* plainitalic = "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*";
    const char* listing = "-adobe-courier-medium-r-normal-*-12-*-*-*-*-*-*-*";
};

// A widget record (calloc'd like Xt does) holding the layout's inputs and outputs.
class LayoutHarness {
  public:
    explicit LayoutHarness(Display* dpy, const FontNames& names = FontNames{}) : dpy_(dpy) {
        rec_ = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        HTMLPart& h = rec_->html;
        h.marginWidth = 20;
        h.marginHeight = 20;
        h.foreground = 1;
        rec_->core.background_pixel = 7;
        h.anchorColor = 2;
        h.visitedAnchorColor = 3;
        h.percentVerticalSpace = 90;
        h.htmlErrorMsgCutoff = 0;
        h.font = Load(names.font);
        h.italicFont = Load(names.italic);
        h.boldFont = Load(names.bold);
        h.fixedFont = Load(names.fixed);
        h.fixedboldFont = Load(names.fixedbold);
        h.fixeditalicFont = Load(names.fixeditalic);
        XFontStruct** headers[6] = {&h.header1Font, &h.header2Font, &h.header3Font,
                                    &h.header4Font, &h.header5Font, &h.header6Font};
        for (int i = 0; i < 6; ++i)
            *headers[i] = Load(names.header[i]);
        h.addressFont = Load(names.address);
        h.plainFont = Load(names.plain);
        h.plainboldFont = Load(names.plainbold);
        h.plainitalicFont = Load(names.plainitalic);
        h.listingFont = Load(names.listing);
    }
    ~LayoutHarness() {
        HTMLPart& h = rec_->html;
        FreeObjList(h.htmlObjects);
        FreeObjList(h.headerObjects);
        FreeObjList(h.footerObjects);
        FreeLineList(h.formattedElements);
        FreeLineList(h.errorLineElements);
        std::free(h.lineArray);
        std::free(h.titleText);
        while (h.formList != nullptr) {
            FormInfo* next = h.formList->next;
            std::free(h.formList->action);
            std::free(h.formList->method);
            std::free(h.formList->enctype);
            std::free(h.formList->enc_entity);
            std::free(h.formList);
            h.formList = next;
        }
        for (XFontStruct* f : fonts_)
            XFreeFont(dpy_, f);
        std::free(rec_);
    }
    LayoutHarness(const LayoutHarness&) = delete;
    LayoutHarness& operator=(const LayoutHarness&) = delete;

    HTMLWidget hw() { return rec_; }
    HTMLPart& part() { return rec_->html; }

    // Parses html as the document text and lays it out; returns the height.
    int Layout(const std::string& html, int width = 600) {
        text_ = html;
        part().htmlObjects = HTMLParse(part().htmlObjects, text_.c_str());
        return Relayout(width);
    }
    int Relayout(int width) {
        width_ = width;
        return FormatAll(rec_, &width_);
    }
    int width() const { return width_; }

    std::vector<ElementRecord*> Elements() const {
        std::vector<ElementRecord*> v;
        for (ElementRecord* e = rec_->html.formattedElements; e != nullptr; e = e->next)
            v.push_back(e);
        return v;
    }
    std::vector<ElementRecord*> Texts() const {
        std::vector<ElementRecord*> v;
        for (ElementRecord* e : Elements())
            if (e->type == ELEM_TEXT) v.push_back(e);
        return v;
    }
    // The first text element whose text is exactly t.
    ElementRecord* Text(const char* t) const {
        for (ElementRecord* e : Elements())
            if (e->type == ELEM_TEXT && std::strcmp(e->text, t) == 0) return e;
        return nullptr;
    }
    // One line per element: kind, text, x, y, y_offset, width, line, height, id.
    std::string Dump() const {
        std::string out;
        for (ElementRecord* e : Elements()) {
            out += std::to_string(e->type) + " '" + (e->text ? e->text : "") +
                   "' x=" + std::to_string(e->x) + " y=" + std::to_string(e->y) +
                   " off=" + std::to_string(e->y_offset) + " w=" + std::to_string(e->width) +
                   " ln=" + std::to_string(e->line_number) +
                   " h=" + std::to_string(e->line_height) + " id=" + std::to_string(e->element_id) +
                   " ind=" + std::to_string(e->indent_level) + "\n";
        }
        return out;
    }

    int Width(XFontStruct* f, const char* s) const {
        return XTextWidth(f, s, static_cast<int>(std::strlen(s)));
    }
    static int Height(XFontStruct* f) {
        return f->max_bounds.ascent + std::max<int>(f->descent, f->max_bounds.descent);
    }

    XFontStruct* Load(const char* name) {
        XFontStruct* f = XLoadQueryFont(dpy_, name);
        if (f == nullptr)
            ADD_FAILURE() << "font not found: " << name;
        else
            fonts_.push_back(f);
        return f;
    }

  private:
    Display* dpy_;
    HTMLRec* rec_;
    std::string text_;
    int width_ = 0;
    std::vector<XFontStruct*> fonts_;
};

// Opens the display named by DISPLAY once for the whole test program.
class XTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    }
    void SetUp() override {
        if (display_ == nullptr) FAIL() << "cannot open the X display (is DISPLAY set?)";
    }
    static Display* display_;
};
inline Display* XTest::display_ = nullptr;
