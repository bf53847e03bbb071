// Public interface of the string-request dialog: a message, one text field, OK, Clear and Dismiss.
#pragma once
#include <X11/Intrinsic.h>

// Resources (beyond those of TransientShell):
//   strreqMessage    String    String    ""     label above the field; none when empty
//   defaultString    String    String    ""     initial text
//   hiddenText       Boolean   Boolean   False  typed text is drawn invisibly
//   okCallback       Callback  Callback  none   call data: the entered text (String)
//   dismissCallback  Callback  Callback  none   no call data; without it Dismiss closes
#define XtNstrreqMessage ((String) "strreqMessage")
#define XtNdefaultString ((String) "defaultString")
#define XtNhiddenText ((String) "hiddenText")
#ifndef XtNokCallback
#define XtNokCallback ((String) "okCallback")
#define XtNdismissCallback ((String) "dismissCallback")
#endif

typedef struct _StrReqClassRec* StrReqWidgetClass;
typedef struct _StrReqRec* StrReqWidget;

extern WidgetClass strReqWidgetClass;
