// The drawing-area container: grants every geometry request and agrees to every geometry query.
#include "app/DrawingAreaP.h"

// Implements a container that imposes no layout: a child's request is written straight into its
// core fields, and neither managing a child nor resizing the container moves anything. The
// functions are static and reached through the class record, where Xt finds them by position. Xt
// calls GeometryManager when a child asks for a new geometry, QueryGeometry when the container's
// parent asks for its preference, and ChangeManaged when the managed set changes. No state is kept
// between calls.
static XtGeometryResult GeometryManager(Widget child, XtWidgetGeometry* request,
                                        XtWidgetGeometry* reply);
static XtGeometryResult QueryGeometry(Widget w, XtWidgetGeometry* intended,
                                      XtWidgetGeometry* preferred);
static void ChangeManaged(Widget w);

// Entries are positional and must follow the field order of the Xt class parts. A null initialize
// or destroy is harmless because Xt chains those methods through the superclasses, whereas realize
// is not chained and has to be inherited explicitly to get a window. The null resize means
// children keep their geometry when the container changes size, and constraint_size 0 adds no
// per-child data.
DrawingAreaClassRec drawingAreaClassRec = {
    {
        // core_class
        reinterpret_cast<WidgetClass>(&constraintClassRec), // superclass
        const_cast<String>("DrawingArea"),                  // class_name
        sizeof(DrawingAreaRec),                             // widget_size
        nullptr,                                            // class_initialize
        nullptr,                                            // class_part_initialize
        False,                                              // class_inited
        nullptr,                                            // initialize
        nullptr,                                            // initialize_hook
        XtInheritRealize,                                   // realize
        nullptr,                                            // actions
        0,                                                  // num_actions
        nullptr,                                            // resources
        0,                                                  // num_resources
        NULLQUARK,                                          // xrm_class
        True,                                               // compress_motion
        XtExposeCompressMultiple,                           // compress_exposure
        True,                                               // compress_enterleave
        False,                                              // visible_interest
        nullptr,                                            // destroy
        nullptr,                                            // resize
        nullptr,                                            // expose
        nullptr,                                            // set_values
        nullptr,                                            // set_values_hook
        XtInheritSetValuesAlmost,                           // set_values_almost
        nullptr,                                            // get_values_hook
        nullptr,                                            // accept_focus
        XtVersion,                                          // version
        nullptr,                                            // callback_private
        nullptr,                                            // tm_table
        QueryGeometry,                                      // query_geometry
        XtInheritDisplayAccelerator,                        // display_accelerator
        nullptr,                                            // extension
    },
    {
        // composite_class
        GeometryManager,      // geometry_manager
        ChangeManaged,        // change_managed
        XtInheritInsertChild, // insert_child
        XtInheritDeleteChild, // delete_child
        nullptr,              // extension
    },
    {
        // constraint_class
        nullptr, // subresources
        0,       // subresource_count
        0,       // constraint_size
        nullptr, // initialize
        nullptr, // destroy
        nullptr, // set_values
        nullptr, // extension
    },
    {
        // drawingArea_class
        nullptr, // extension
    },
};

// Points at the record itself, which has to stay writable: Xt resolves the XtInherit entries in
// place and marks the class as initialized there.
WidgetClass drawingAreaWidgetClass = reinterpret_cast<WidgetClass>(&drawingAreaClassRec);

// Every request is granted as asked.
static XtGeometryResult GeometryManager(Widget child, XtWidgetGeometry* request,
                                        XtWidgetGeometry*) {
    // A query asks only whether the change would be granted. Storing the values here would leave
    // the child's core fields out of step with its window, since Xt configures no window for a
    // query.
    if (request->request_mode & XtCWQueryOnly) return XtGeometryYes;
    // Only fields whose bit is set in request_mode hold meaningful values, so each is tested
    // separately. A child of 200 by 50 at x 10 that sends CWWidth with width 300 becomes 300 by
    // 50, still at x 10. Nothing is clamped to the container's own size. After XtGeometryYes, Xt
    // configures the child's window from these core fields, so they must be updated before
    // returning.
    if (request->request_mode & CWX) child->core.x = request->x;
    if (request->request_mode & CWY) child->core.y = request->y;
    if (request->request_mode & CWWidth) child->core.width = request->width;
    if (request->request_mode & CWHeight) child->core.height = request->height;
    if (request->request_mode & CWBorderWidth) child->core.border_width = request->border_width;
    return XtGeometryYes;
}

static XtGeometryResult QueryGeometry(Widget, XtWidgetGeometry*, XtWidgetGeometry*) {
    // The preferred record is left unfilled; XtQueryGeometry completes fields without a mode bit
    // from the widget's current geometry.
    return XtGeometryYes;
}

// Children stay where and as large as they are.
static void ChangeManaged(Widget) {}
