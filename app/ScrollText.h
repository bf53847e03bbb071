// Public interface of the one-line text field that scrolls sideways inside a porthole.
#pragma once
#include <X11/Intrinsic.h>

// Resources (beyond those of Porthole):
//   scrollOnMovement  ScrollOnMovement  Boolean  True   follow cursor-movement actions
//   textWidget        TextWidget        Widget   none   the inner AsciiText (read-only)
#define XtNscrollOnMovement ((String) "scrollOnMovement")
#define XtCScrollOnMovement ((String) "ScrollOnMovement")
#define XtNtextWidget ((String) "textWidget")
#define XtCTextWidget ((String) "TextWidget")

typedef struct _ScrollingTextClassRec* ScrollingTextWidgetClass;
typedef struct _ScrollingTextRec* ScrollingTextWidget;

extern WidgetClass scrollingTextWidgetClass;

// The inner text widget, named "text".
Widget ScrollingTextGetText(Widget w);
