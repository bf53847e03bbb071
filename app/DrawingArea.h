// Public interface of the bare container in which the HTML widget draws its document.
#pragma once
#include <X11/Intrinsic.h>

typedef struct _DrawingAreaClassRec* DrawingAreaWidgetClass;
typedef struct _DrawingAreaRec* DrawingAreaWidget;

extern WidgetClass drawingAreaWidgetClass;
