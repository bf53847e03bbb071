// The main window: button rows, title and URL lines, anchor display and the document view.
#pragma once
#include <X11/Intrinsic.h>

#include "app/main.h"

// One row of the button table; a null callback marks a command not built yet.
struct ButtonRow {
    const char* name;
    Widget widget; // the latest button made from this row
    bool toggle;
    XtCallbackProc callback;
};

// The 12 rows, ended by an empty row.
extern ButtonRow ButtonTable[];

// Builds the window under root.toplevel; called once before it is realised.
void CreateWidgets(Root& root);
// Creates the buttons named in the comma-separated list inside box.
void AddButtons(Root& root, Widget box, const char* list);
