// Private records of the string-request dialog.
#pragma once
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>

#include "app/StrReq.h"

typedef struct {
    XtTranslations text_translations; // Return runs SRPressReturn
} StrReqClassPart;

typedef struct _StrReqClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ShellClassPart shell_class;
    WMShellClassPart wm_shell_class;
    VendorShellClassPart vendor_shell_class;
    TransientShellClassPart transient_shell_class;
    StrReqClassPart strreq_class;
} StrReqClassRec;

extern StrReqClassRec strReqClassRec;

typedef struct {
    // resources; the two strings are used only while the children are built
    String message;
    String default_string;
    Boolean hidden_text;
    XtCallbackList ok_callback;
    XtCallbackList dismiss_callback;
    // private state
    Widget field; // the ScrollingText
    Widget text;  // its inner text
} StrReqPart;

typedef struct _StrReqRec {
    CorePart core;
    CompositePart composite;
    ShellPart shell;
    WMShellPart wm;
    VendorShellPart vendor;
    TransientShellPart transient;
    StrReqPart strreq;
} StrReqRec;
