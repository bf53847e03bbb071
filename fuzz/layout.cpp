// Fuzz target: the layout of a page in a bare widget record with the fake fixed-metric fonts
// (no display), at a usual and a very narrow width, then its plain and formatted text. (The
// PostScript rendering asks the display for colours: fuzz_widget covers it.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTMLP.h"
#include "html/HTMLparse.h"
#include "html/HTMLtext.h"
#include "html/forms.h"
#include "html/layout.h"

namespace {

// Frees what a layout of the page left in the record, as the widget does for a new page.
void Release(HTMLPart& h) {
    FreeObjList(h.htmlObjects);
    h.htmlObjects = nullptr;
    FreeLineList(h.formattedElements);
    FreeLineList(h.errorLineElements);
    h.formattedElements = h.errorLineElements = nullptr;
    std::free(h.lineArray);
    h.lineArray = nullptr;
    h.lineCount = h.contentLines = 0;
    std::free(h.titleText);
    h.titleText = nullptr;
    while (h.formList != nullptr) {
        FormInfo* next = h.formList->next;
        std::free(h.formList->action);
        std::free(h.formList->method);
        std::free(h.formList->enctype);
        std::free(h.formList->enc_entity);
        std::free(h.formList);
        h.formList = next;
    }
}

// Both text renderings of the laid-out page must end inside their buffers.
void Render(HTMLRec* rec) {
    HTMLPart& h = rec->html;
    if (h.formattedElements == nullptr) return;
    const int char_width = h.fonts.font->Metrics().max_advance;
    for (HTMLWidget hw : {static_cast<HTMLWidget>(nullptr), static_cast<HTMLWidget>(rec)}) {
        if (char* text = ParseTextToString(hw, h.formattedElements, nullptr, 0, 0, char_width)) {
            [[maybe_unused]] volatile std::size_t length = std::strlen(text);
            XtFree(text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 32 * 1024) return 0;
    static FakeFontSet fonts;
    static HTMLRec* rec = [] {
        auto* r = static_cast<HTMLRec*>(std::calloc(1, sizeof(HTMLRec)));
        r->html.marginWidth = r->html.marginHeight = 20;
        r->html.percentVerticalSpace = 90;
        r->html.foreground = 1;
        r->html.fonts = fonts.fonts();
        return r;
    }();
    HTMLPart& h = rec->html;
    // The record reads the page's text for as long as it is laid out.
    std::string page(reinterpret_cast<const char*>(bytes), size);
    h.htmlObjects = HTMLParse(nullptr, page.c_str());
    int width = 320;
    FormatAll(rec, &width);
    Render(rec);
    // Laid out again, reusing the records, in a very narrow window where tables and lists
    // get less room than they ask for, and back.
    width = 24;
    FormatAll(rec, &width);
    Render(rec);
    width = 320;
    FormatAll(rec, &width);
    Release(h);
    return 0;
}
