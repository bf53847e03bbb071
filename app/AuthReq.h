// Public interface of the authentication dialog: user name, hidden password, OK, Clear and Dismiss.
#pragma once
#include <X11/Intrinsic.h>

// Resources (beyond those of TransientShell):
//   defaultUsername  String    String    ""    initial user name
//   okCallback       Callback  Callback  none  call data: String[2], user name then password
//   dismissCallback  Callback  Callback  none  no call data; without it Dismiss closes
#define XtNdefaultUsername ((String) "defaultUsername")
#ifndef XtNokCallback
#define XtNokCallback ((String) "okCallback")
#define XtNdismissCallback ((String) "dismissCallback")
#endif

typedef struct _AuthReqClassRec* AuthReqWidgetClass;
typedef struct _AuthReqRec* AuthReqWidget;

extern WidgetClass authReqWidgetClass;
