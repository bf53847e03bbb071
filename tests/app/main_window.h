// Test support: the browser's main window on a test shell.
#pragma once

#include "app/main.h"
#include "app/widget.h"
#include "tests/app/xt_fixture.h"

// Builds the main window with one "quit" button, the title and URL lines and the
// anchor line when asked, with the cache off, then realizes it and lets it settle.
inline void ShowMainWindow(XtApp& x, bool anchor_display = false) {
    root.appContext = x.app();
    root.toplevel = x.shell();
    root.button1Box = const_cast<String>("quit");
    root.button2Box = nullptr;
    root.showTitle = root.showURL = True;
    root.anchorDisplay = anchor_display ? True : False;
    root.cacheOff = True;
    CreateWidgets(root);
    XtRealizeWidget(x.shell());
    x.Settle();
}

// Forgets the main window a test made (its widgets go with the test's shell): the
// history, every widget pointer of the program's record and of the button table.
inline void ForgetMainWindow() {
    root.history.reset();
    root.html = root.urlWidget = root.titleWidget = root.anchorWidget = root.statusWidget = nullptr;
    root.backButton = root.homeButton = root.cancelButton = root.deferpixButton = nullptr;
    root.toplevel = nullptr;
    root.appContext = nullptr;
    for (ButtonRow* row = ButtonTable; row->name; row++)
        row->widget = nullptr;
}
