// Small helpers shared by the dialog widgets.
#pragma once
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Text.h>

// The nearest widget of class cls at or above w, or nullptr.
inline Widget DialogAncestor(Widget w, WidgetClass cls) {
    while (w && !XtIsSubclass(w, cls))
        w = XtParent(w);
    return w;
}

// The text widget's current contents; owned by the widget.
inline String DialogTextString(Widget text) {
    String value = nullptr;
    XtVaGetValues(text, XtNstring, &value, nullptr);
    return value;
}

inline void DialogSetText(Widget text, const char* value) {
    XtVaSetValues(text, XtNstring, value ? value : "", nullptr);
    XawTextSetInsertionPoint(text, 0);
}

// Dismiss without a dismiss callback: pop the dialog down and destroy it.
inline void DialogClose(Widget dialog) {
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
}

inline String DialogString(const char* text) {
    return const_cast<String>(text);
}

// The pointer's position on the screen, queried over w's window (0, 0 when unknown).
inline void PointerPosition(Widget w, int* x, int* y) {
    Window root_win, child;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    *x = *y = 0;
    if (!XQueryPointer(XtDisplay(w), XtWindow(w), &root_win, &child, x, y, &wx, &wy, &mask))
        *x = *y = 0;
}
