// The question asked before an external viewer starts for a document the user did
// not open in the window (one reached through a redirect or pushed to the input port).
#pragma once
#include <X11/Intrinsic.h>

#include <string>

// Pops up "Start VIEWER for TYPE from ADDRESS?" with Start and Cancel. Start runs the
// viewer on file (which the viewer removes); Cancel, or a viewer that cannot start,
// removes the file. Returns the dialog, or nullptr when there is no window to ask in
// (then the file is removed and nothing starts).
Widget AskBeforeViewer(const std::string& file, const std::string& type,
                       const std::string& address);
