// Private records of the drawing-area container.
#pragma once
#include <X11/IntrinsicP.h>
// after IntrinsicP.h, which it needs
#include <X11/ConstrainP.h>

#include "app/DrawingArea.h"

typedef struct {
    XtPointer extension;
} DrawingAreaClassPart;

typedef struct _DrawingAreaClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    DrawingAreaClassPart drawingArea_class;
} DrawingAreaClassRec;

extern DrawingAreaClassRec drawingAreaClassRec;

typedef struct {
    int unused; // no resources or state of its own
} DrawingAreaPart;

typedef struct _DrawingAreaRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    DrawingAreaPart drawingArea;
} DrawingAreaRec;
