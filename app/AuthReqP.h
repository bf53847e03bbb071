// Private records of the authentication dialog.
#pragma once
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>

#include "app/AuthReq.h"

typedef struct {
    XtTranslations username_translations; // Return moves to the password
    XtTranslations password_translations; // Return submits
} AuthReqClassPart;

typedef struct _AuthReqClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ShellClassPart shell_class;
    WMShellClassPart wm_shell_class;
    VendorShellClassPart vendor_shell_class;
    TransientShellClassPart transient_shell_class;
    AuthReqClassPart authreq_class;
} AuthReqClassRec;

extern AuthReqClassRec authReqClassRec;

typedef struct {
    // resources; the default user name is used only while the children are built
    String default_username;
    XtCallbackList ok_callback;
    XtCallbackList dismiss_callback;
    // private state
    Widget username; // inner text of the user name field
    Widget password; // inner text of the password field
} AuthReqPart;

typedef struct _AuthReqRec {
    CorePart core;
    CompositePart composite;
    ShellPart shell;
    WMShellPart wm;
    VendorShellPart vendor;
    TransientShellPart transient;
    AuthReqPart authreq;
} AuthReqRec;
