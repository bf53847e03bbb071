// The document driver: loading, showing and history, the title and URL lines, widget hooks.
#pragma once
#include <X11/Intrinsic.h>

#include "app/main.h"
#include "core/guarded.h"
#include "html/HTML.h"

// Runs one step of a toolkit callback; no exception may leave it.
template <typename F> void Guarded(const char* what, F&& step) {
    RunGuarded("talvira", what, step);
}

DocPtr LoadDoc(const URLParts& url, bool reload, bool local_only);
void HandleDoc(DocPtr doc, bool save);
void DisplayCurrent();
void AddMessage(const char* key);
void OpenDocument(const char* text);

void Home(Widget w, XtPointer client, XtPointer call);
void Back(Widget w, XtPointer client, XtPointer call);
// Shows the page that Back last left, where it was scrolled to.
void Forward(Widget w, XtPointer client, XtPointer call);
void Reload(Widget w, XtPointer client, XtPointer call);
void Source(Widget w, XtPointer client, XtPointer call);
void Help(Widget w, XtPointer client, XtPointer call);
void Cancel(Widget w, XtPointer client, XtPointer call);
void OpenButton(Widget w, XtPointer client, XtPointer call);

void HomeAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void BackAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void ForwardAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void ReloadAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void SourceAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void HelpAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void OpenAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void OpenURL(Widget w, XEvent* event, String* params, Cardinal* num_params);

void SetTitle(const char* text);
std::string GetTitle(Widget html);
void SetURL(const URLParts* url);
// Shows a message document as a page of its own, also when there is a page to keep.
void ShowMessagePage(DocPtr doc);
// Puts the title line (also when the page has no title) and the URL line back to the page shown.
void ShowPageLines();

// Widget hooks.
void Anchor(Widget w, XtPointer client, XtPointer call);
void AnchorURLDisplay(Widget w, char* text);
void LinkCB(Widget w, XtPointer client, XtPointer call);
int VisitTest(Widget w, char* href);

// Pops up a string request dialog at the pointer.
Widget CreateStrReq(const char* name, const char* default_text, bool hidden, XtCallbackProc ok,
                    XtCallbackProc dismiss, XtPointer client);

// Remembered credentials for the document's realm, copied into its URL; or nullptr.
RealmEntry* CheckRealm(Document& doc);
void AuthOKCallback(Widget w, XtPointer client, XtPointer call);
void AuthDismissCallback(Widget w, XtPointer client, XtPointer call);

// The save prompt's callbacks (commands).
void SaveOCallback(Widget w, XtPointer client, XtPointer call);
void SaveDCallback(Widget w, XtPointer client, XtPointer call);
// Writes the document as format (0 plain, 1 pretty, 2 PostScript, 3 raw) to a file or |command.
void SaveDocument(const Document& doc, const char* name, int format);

// The name a downloaded document is offered under: the last segment of its path.
std::string ProposedFilename(const Document& doc);

// Whether a media type is "text/html" (ignoring case).
bool IsHTML(const OptString& type);

// The document currently shown, or nullptr.
Document* CurrentDocument();
