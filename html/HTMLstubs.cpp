// Simple stand-ins for the image, form-control and table modules (weak: the real modules replace
// them).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTMLP.h"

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

// ---- form controls: none are built; a control takes no room.
TV_DEFAULT WidgetInfo* MakeWidget(HTMLWidget, char*, int, int, int, FormInfo*) {
    return nullptr;
}

TV_DEFAULT void AddNewForm(HTMLWidget hw, FormInfo* form) {
    if (form == nullptr) return;
    form->next = nullptr;
    FormInfo** link = &hw->html.formList;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = form;
}

// Items joined by ","; "\" quotes ",", "\" and "'" inside an item, "'" stands for '"'.
TV_DEFAULT char* ComposeCommaList(char** list, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        for (const char* p = list[i]; p != nullptr && *p != '\0'; ++p) {
            if (*p == ',' || *p == '\\' || *p == '\'') {
                out += '\\';
                out += *p;
            } else if (*p == '"') {
                out += '\'';
            } else {
                out += *p;
            }
        }
    }
    return strdup(out.c_str());
}

TV_DEFAULT XFontStruct* GetWidgetFont(HTMLWidget, WidgetInfo*) {
    return nullptr;
}

TV_DEFAULT void MoveWidget(HTMLWidget, WidgetInfo*, int, int) {}

TV_DEFAULT void WidgetPlace(HTMLWidget hw, char* mark_text, int* x, int* y, int) {
    IfNeedSpaceDo(hw, x, y);
    AddFElement(hw, ELEM_WIDGET, layout.currentFont, *x, *y, mark_text);
    layout.PF_LF_State = 0;
    layout.NeedSpace = 1;
}

// ---- tables: table marks are ignored and their content flows as text.
TV_DEFAULT void TableMark(HTMLWidget, MarkUp*, int*, int*) {}
TV_DEFAULT void EnsureTableItemOpen(HTMLWidget, int*, int*) {}
TV_DEFAULT bool TableInCell() {
    return false;
}
TV_DEFAULT void TableSetCaption(char* caption) {
    std::free(caption);
}
TV_DEFAULT void TableMarkLineEnd(ElementRecord*) {}
TV_DEFAULT int TableRuleEnd() {
    return layout.TextIndent;
}
TV_DEFAULT void CloseOpenTables(HTMLWidget, int*, int*) {}
TV_DEFAULT void FreeTableRecords() {}
