// Private records of the output selection dialog.
#pragma once
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>

#include "app/OutputSel.h"

typedef struct {
    XtTranslations text_translations; // Return runs OSPressReturn
} OutputSelClassPart;

typedef struct _OutputSelClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ShellClassPart shell_class;
    WMShellClassPart wm_shell_class;
    VendorShellClassPart vendor_shell_class;
    TransientShellClassPart transient_shell_class;
    OutputSelClassPart outputsel_class;
} OutputSelClassRec;

extern OutputSelClassRec outputSelClassRec;

typedef struct {
    // resources; the defaults are copied in initialize and freed in destroy
    String default_printer;
    String default_filename;
    String default_email;
    int output_type;
    int output_device;
    XtCallbackList ok_callback;
    XtCallbackList dismiss_callback;
    // private state
    Widget types[4];   // plain, pretty, ps, raw
    Widget devices[3]; // printer, file, email
    Widget text;       // inner text of the field
} OutputSelPart;

typedef struct _OutputSelRec {
    CorePart core;
    CompositePart composite;
    ShellPart shell;
    WMShellPart wm;
    VendorShellPart vendor;
    TransientShellPart transient;
    OutputSelPart outputsel;
} OutputSelRec;
