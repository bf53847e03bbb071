// Commands on the current page: output, search, deferred images and form submission.
#pragma once
#include <X11/Intrinsic.h>

#include "retrieval/document.h"

// The Button functions call their Action with null arguments, so an Action must not read its
// parameters.
void FileAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void FileButton(Widget w, XtPointer client, XtPointer call);
void FileCallback(Widget w, XtPointer client, XtPointer call);
// An empty printer name only brings up a message; nothing is run.
void PrintDocument(const Document& doc, const char* printer, int format);
void MailDocument(const Document& doc, const char* address, int format);

void SearchAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void SearchButton(Widget w, XtPointer client, XtPointer call);
void SearchCallback(Widget w, XtPointer client, XtPointer call);

// The call data is the new state, null for off, and not a pointer to follow.
void DeferPix(Widget w, XtPointer client, XtPointer call);
void DeferPixAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void SetDeferPixButtonState(Boolean flag);

void SubmitForm(Widget w, XtPointer client, XtPointer call);

void BookmarkAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
void BookmarkButton(Widget w, XtPointer client, XtPointer call);
// Sets both results to null when there is no current page; otherwise the caller owns two
// Xt-allocated strings.
void MyBookmarkProc(XtPointer data, char** title, char** url);
void BookmarkCallback(Widget w, XtPointer client, XtPointer call);
void BookmarkDestroyCallback(Widget w, XtPointer client, XtPointer call);
