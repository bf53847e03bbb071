// Public interface of the output selection dialog: format, destination and a name or address.
#pragma once
#include <X11/Intrinsic.h>

// Resources (beyond those of TransientShell):
//   defaultPrinter, defaultFilename, defaultEmail  String  ""  the field's text per destination
//   outputType    Index  Int  0  0 plain, 1 pretty, 2 ps, 3 raw
//   outputDevice  Index  Int  0  0 printer, 1 file, 2 email
//   okCallback       Callback  none  call data: OutputSelData*
//   dismissCallback  Callback  none  no call data; without it Dismiss closes
#define XtNdefaultPrinter ((String) "defaultPrinter")
#define XtNdefaultFilename ((String) "defaultFilename")
#define XtNdefaultEmail ((String) "defaultEmail")
#define XtNoutputType ((String) "outputType")
#define XtNoutputDevice ((String) "outputDevice")
#ifndef XtCIndex
#define XtCIndex ((String) "Index")
#endif
#ifndef XtNokCallback
#define XtNokCallback ((String) "okCallback")
#define XtNdismissCallback ((String) "dismissCallback")
#endif

enum { OUTPUT_PLAIN = 0, OUTPUT_PRETTY = 1, OUTPUT_PS = 2, OUTPUT_RAW = 3 };
enum { DEVICE_PRINTER = 0, DEVICE_FILE = 1, DEVICE_EMAIL = 2 };

// Call data of okCallback; text belongs to the dialog's field.
struct OutputSelData {
    String text;
    int format;
    int destination;
};

typedef struct _OutputSelClassRec* OutputSelWidgetClass;
typedef struct _OutputSelRec* OutputSelWidget;

extern WidgetClass outputSelWidgetClass;
