// Private records of the scrolling one-line text field.
#pragma once
#include <X11/IntrinsicP.h>
#include <X11/Xaw/PortholeP.h>
#include <X11/Xaw/Text.h>

#include "app/ScrollText.h"

typedef struct {
    XtTranslations text_translations; // Return and Linefeed do nothing
} ScrollingTextClassPart;

typedef struct _ScrollingTextClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    PortholeClassPart porthole_class;
    ScrollingTextClassPart scrollingText_class;
} ScrollingTextClassRec;

extern ScrollingTextClassRec scrollingTextClassRec;

typedef struct {
    // resources
    Boolean scroll_on_movement;
    Widget text;
    // private state
    Dimension margin;         // widest character of the text's font
    XtActionHookId hook;      // set while scroll_on_movement is on
    XtWorkProcId adjust_proc; // pending adjustment, 0 when none
    Boolean clean_pending;    // the pending adjustment also removes line breaks
} ScrollingTextPart;

typedef struct _ScrollingTextRec {
    CorePart core;
    CompositePart composite;
    PortholePart porthole;
    ScrollingTextPart scrollingText;
} ScrollingTextRec;
