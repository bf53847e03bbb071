// The class record pieces shared by the dialog widgets: a dialog names its superclass, its
// size and the methods it has; every other slot is the toolkit's inherited default.
#pragma once
#include <X11/IntrinsicP.h>

// The slots of a core class part that a dialog class sets itself.
struct DialogClassSlots {
    WidgetClass superclass = nullptr;
    const char* class_name = nullptr;
    Cardinal widget_size = 0;
    XtProc class_initialize = nullptr;
    XtInitProc initialize = nullptr;
    XtRealizeProc realize = XtInheritRealize;
    XtActionList actions = nullptr;
    Cardinal num_actions = 0;
    XtResourceList resources = nullptr;
    Cardinal num_resources = 0;
    XtWidgetProc destroy = nullptr;
    XtSetValuesFunc set_values = nullptr;
};

// A core class part with the dialog's slots and the inherited rest.
inline CoreClassPart DialogCoreClass(const DialogClassSlots& s) {
    return {
        s.superclass,                     // superclass
        const_cast<String>(s.class_name), // class_name
        s.widget_size,                    // widget_size
        s.class_initialize,               // class_initialize
        nullptr,                          // class_part_initialize
        False,                            // class_inited
        s.initialize,                     // initialize
        nullptr,                          // initialize_hook
        s.realize,                        // realize
        s.actions,                        // actions
        s.num_actions,                    // num_actions
        s.resources,                      // resources
        s.num_resources,                  // num_resources
        NULLQUARK,                        // xrm_class
        True,                             // compress_motion
        XtExposeCompressMultiple,         // compress_exposure
        True,                             // compress_enterleave
        False,                            // visible_interest
        s.destroy,                        // destroy
        XtInheritResize,                  // resize
        XtInheritExpose,                  // expose
        s.set_values,                     // set_values
        nullptr,                          // set_values_hook
        XtInheritSetValuesAlmost,         // set_values_almost
        nullptr,                          // get_values_hook
        nullptr,                          // accept_focus
        XtVersion,                        // version
        nullptr,                          // callback_private
        XtInheritTranslations,            // tm_table
        XtInheritQueryGeometry,           // query_geometry
        XtInheritDisplayAccelerator,      // display_accelerator
        nullptr,                          // extension
    };
}

// A composite class part that inherits every method.
inline CompositeClassPart InheritedCompositeClass() {
    return {
        XtInheritGeometryManager, // geometry_manager
        XtInheritChangeManaged,   // change_managed
        XtInheritInsertChild,     // insert_child
        XtInheritDeleteChild,     // delete_child
        nullptr,                  // extension
    };
}
