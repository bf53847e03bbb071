// Behaviour of the program's windows as a whole: which text field gets the keys, where dialogs
// open, the question dialog, the status line, and the input that arrives while a load holds the
// program.
#pragma once
#include <X11/Intrinsic.h>

#include <functional>

// Clicking an editable text field gives it the keys of its window until a click elsewhere in
// the main window; installed once the main window is realised.
void InstallFocusHandling(Widget toplevel);

// Gives the editable text field the keyboard of its shell (and the shell the keyboard of the
// display when another of this program's dialogs holds it).
void FocusTextField(Widget text);

// The main window's keys go to the widget under the pointer again.
void ReleaseTextFocus();

// The text field that holds the main window's keys, or none.
Widget FocusedTextField();

// True for a sensitive text widget whose text the user may edit.
bool IsEditableText(Widget w);

// Scrolls the Viewport the widget lies in by lines (negative: up) of the widget's rows (a list's
// font and spacing); false when it lies in none. The wheel over a list does this.
bool ScrollViewportOf(Widget w, int lines);

// Places a realised dialog shell centred on the main window and wholly on the screen, and has it
// take the keyboard when it is mapped.
void PlaceDialog(Widget shell);

// Asks a yes-or-no question in a dialog centred on the main window; yes runs the action. Return,
// "y" and the key named by confirm_key answer yes; Escape and "n" answer no.
void AskConfirm(const char* name, const char* question, std::function<void()> yes,
                const char* confirm_key = nullptr);

// The status line under the page: what happened to the last command, cleared by the next page.
void ShowStatus(const char* text);
void ClearStatus();
// A passing text over the status line (the link under the pointer, a load's progress); none
// puts the last message back.
void ShowStatusOverlay(const char* text);
// The status line's text ("" when there is none).
const char* StatusText();

// Marks the program as busy (a load or a layout holds the main loop) with the busy cursor; when
// the outermost busy time ends, the pointer and key events that arrived meanwhile are dropped, so
// clicks and keys meant for the old page are never replayed on the new one.
void BeginBusy();
void EndBusy();
// Drops queued pointer and key events now; exposures and configuration changes stay queued.
int DropQueuedInput(Display* dpy);
