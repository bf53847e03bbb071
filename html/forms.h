// Forms and their controls (HTMLwidgets): the records of a page's forms and the layout's calls.
#pragma once

#include <X11/Intrinsic.h>

#include "html/HTML.h"

enum WidgetKind {
    WIDGET_TEXTFIELD = 0,
    WIDGET_CHECKBOX = 1,
    WIDGET_RADIO = 2,
    WIDGET_PUSHBUTTON = 3,
    WIDGET_PASSWORD = 4,
    WIDGET_OPTIONMENU = 5,
    WIDGET_TEXTAREA = 6,
    WIDGET_LIST = 7,
    WIDGET_HIDDEN = 9,
};

// One form control of the page.
struct WidgetInfo {
    Widget w; // null for a hidden value
    int type; // WidgetKind
    int id;   // control id, same in every layout of the page
    int x, y;
    int width, height;
    char* name;
    char* value; // option menus: the initially chosen entry (a Widget)
    char** mapping;
    Boolean checked;
    Boolean mapped;
    WidgetInfo* next;
};

// One form of the page (also made around an ISINDEX search prompt).
struct FormInfo {
    Widget widget;
    char* action;
    char* method;
    char* enctype;
    char* enc_entity;
    char* accept_charset; // ACCEPT-CHARSET: the charsets the form is sent in, or null
    int start;            // control id counter when the form opened
    int end;              // id of the form's last control; -1 while open
    FormInfo* next;
};

// Places the control of an input, select or textarea mark.
void WidgetPlace(HTMLWidget hw, char* mark_text, int* x, int* y, int width);
// The control of a mark with id (the one of an earlier layout, moved to x, y, when there is
// one); null for a widget record without a view.
WidgetInfo* MakeWidget(HTMLWidget hw, char* mark_text, int x, int y, int id, FormInfo* form);
void AddNewForm(HTMLWidget hw, FormInfo* form);
// The entries joined with commas (malloc'd).
char* ComposeCommaList(char** list, int count);
// The font of a control's text, null for none.
XFontStruct* GetWidgetFont(HTMLWidget hw, WidgetInfo* info);
void MoveWidget(HTMLWidget hw, WidgetInfo* info, int x, int y);
