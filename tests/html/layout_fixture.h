// Test support: lays out HTML in a bare widget record, in fake or real X fonts, without the widget
// class.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "html/HTMLP.h"
#include "html/HTMLparse.h"
#include "html/forms.h"
#include "html/layout.h"
#include "html/font_x.h"

// The widget's font resources, by their default names.
struct FontNames {
    // Each name is a full X font pattern that Load() hands to CoreFont::Open. A test that needs
    // another face overrides a single member and keeps the rest.
    const char* font = "-adobe-times-medium-r-normal-*-14-*-*-*-*-*-*-*";
    const char* italic = "-adobe-times-medium-i-normal-*-14-*-*-*-*-*-*-*";
    const char* bold = "-adobe-times-bold-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixed = "-adobe-courier-medium-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixedbold = "-adobe-courier-bold-r-normal-*-14-*-*-*-*-*-*-*";
    const char* fixeditalic = "-adobe-courier-medium-o-normal-*-14-*-*-*-*-*-*-*";
    // Entry 0 is for header1Font and entry 5 for header6Font. The constructor pairs them by index,
    // so the order matters.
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

// A widget record (calloc'd like Xt does) holding the layout's inputs and outputs. Laid out
// in fake fixed-metric fonts without a display, or in the real X fonts of the given names.
class LayoutHarness {
  public:
    explicit LayoutHarness(const FakeFontSet::Sizes& sizes = FakeFontSet::kDefaultSizes)
        : fake_(std::make_unique<FakeFontSet>(sizes)) {
        // Init() has to come first: part() dereferences rec_, which is null until Init() allocates
        // it.
        Init();
        part().fonts = fake_->fonts();
    }
    // A font that can't be opened is reported by Load() and leaves its field null. Construction
    // goes on, so one run names every missing font.
    explicit LayoutHarness(Display* dpy, const FontNames& names = FontNames{}) {
        Init();
        DocumentFonts& f = part().fonts;
        f.font = Load(dpy, names.font);
        f.italicFont = Load(dpy, names.italic);
        f.boldFont = Load(dpy, names.bold);
        f.fixedFont = Load(dpy, names.fixed);
        f.fixedboldFont = Load(dpy, names.fixedbold);
        f.fixeditalicFont = Load(dpy, names.fixeditalic);
        // The six header fonts are separate fields, so their addresses are gathered here to let
        // the loop fill them by index.
        const TextFont** headers[6] = {&f.header1Font, &f.header2Font, &f.header3Font,
                                       &f.header4Font, &f.header5Font, &f.header6Font};
        for (int i = 0; i < 6; ++i)
            *headers[i] = Load(dpy, names.header[i]);
        f.addressFont = Load(dpy, names.address);
        f.plainFont = Load(dpy, names.plain);
        f.plainboldFont = Load(dpy, names.plainbold);
        f.plainitalicFont = Load(dpy, names.plainitalic);
        f.listingFont = Load(dpy, names.listing);
    }
    // The record is plain calloc'd memory, so no destructor runs for it and what it points to is
    // released by hand before it. The fonts go last, when fake_ and real_ are destroyed after this
    // body.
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
            // The link is read before its node is freed.
            FormInfo* next = h.formList->next;
            std::free(h.formList->action);
            std::free(h.formList->method);
            std::free(h.formList->enctype);
            std::free(h.formList->enc_entity);
            std::free(h.formList);
            h.formList = next;
        }
        std::free(rec_);
    }
    // A copy would share rec_, and both destructors would free it.
    LayoutHarness(const LayoutHarness&) = delete;
    LayoutHarness& operator=(const LayoutHarness&) = delete;

    HTMLWidget hw() { return rec_; }
    HTMLPart& part() { return rec_->html; }
    DocumentFonts& fonts() { return rec_->html.fonts; }

    // Parses html as the document text and lays it out; returns the height.
    int Layout(const std::string& html, int width = 600) {
        // The copy keeps the characters in the harness after the call, even when html was a
        // temporary.
        text_ = html;
        // The previous object list goes in and the result replaces it. On the first call it is
        // null, from the calloc.
        part().htmlObjects = HTMLParse(part().htmlObjects, text_.c_str());
        return Relayout(width);
    }
    // Lays out the objects already parsed at a new width, so a test can compare widths without
    // parsing again.
    int Relayout(int width) {
        width_ = width;
        // FormatAll gets the address of width_, so width() reports whatever value it leaves there.
        return FormatAll(rec_, &width_);
    }
    int width() const { return width_; }

    // The vector is a snapshot, but the pointers in it still belong to the record's list.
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
        // The type is tested first, so strcmp is reached for text elements only.
        for (ElementRecord* e : Elements())
            if (e->type == ELEM_TEXT && std::strcmp(e->text, t) == 0) return e;
        return nullptr;
    }
    // One line per element: kind, text, x, y, y_offset, width, line, height, id.
    std::string Dump() const {
        std::string out;
        for (ElementRecord* e : Elements()) {
            // A null text prints as '', the same as an empty one. The indent level comes last, as
            // ind.
            out += std::to_string(e->type) + " '" + (e->text ? e->text : "") +
                   "' x=" + std::to_string(e->x) + " y=" + std::to_string(e->y) +
                   " off=" + std::to_string(e->y_offset) + " w=" + std::to_string(e->width) +
                   " ln=" + std::to_string(e->line_number) +
                   " h=" + std::to_string(e->line_height) + " id=" + std::to_string(e->element_id) +
                   " ind=" + std::to_string(e->indent_level) + "\n";
        }
        return out;
    }

    int Width(const TextFont* f, const char* s) const { return f->Advance(s, std::strlen(s)); }
    static int Height(const TextFont* f) { return f->LineHeight(); }

  private:
    void Init() {
        // Zeroed memory makes every list pointer null, which is what the first parse and the
        // destructor rely on for an unused harness.
        rec_ = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        HTMLPart& h = rec_->html;
        h.marginWidth = 20;
        h.marginHeight = 20;
        // The four colours differ (1, 7, 2 and 3), so a test can tell from a pixel value which one
        // was used.
        h.foreground = 1;
        rec_->core.background_pixel = 7;
        h.anchorColor = 2;
        h.visitedAnchorColor = 3;
        h.percentVerticalSpace = 90;
        h.htmlErrorMsgCutoff = 0;
    }
    const TextFont* Load(Display* dpy, const char* name) {
        std::unique_ptr<CoreFont> f = CoreFont::Open(dpy, name);
        if (f == nullptr) {
            ADD_FAILURE() << "font not found: " << name;
            return nullptr;
        }
        real_.push_back(std::move(f));
        // The returned pointer stays valid as real_ grows: the vector moves its unique_ptrs, not
        // the fonts they own.
        return real_.back().get();
    }

    HTMLRec* rec_ = nullptr;
    std::string text_;
    int width_ = 0;
    std::unique_ptr<FakeFontSet> fake_;
    std::vector<std::unique_ptr<CoreFont>> real_;
};

// Opens the display named by DISPLAY once for the whole test program.
class XTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // This runs once for each suite built on XTest. The null check makes later suites reuse
        // the connection that is open.
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    }
    void SetUp() override {
        // A fatal failure in SetUp() keeps gtest from running the test body, so tests may use
        // display_ unchecked.
        if (display_ == nullptr) FAIL() << "cannot open the X display (is DISPLAY set?)";
    }
    static Display* display_;
};
// Being inline, this can be included in several source files and still define one shared display_.
inline Display* XTest::display_ = nullptr;
