// Private records of the bookmark dialog.
#pragma once
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>

#include "app/Bookmark.h"

// Lays out the class and instance records by which Xt runs the dialog as a subclass of
// TransientShell. Both records list the superclass parts first, from Core down, because Xt and the
// superclasses reach their fields at those fixed offsets.
typedef struct {
    XtTranslations mark_translations; // double click in the bookmark list
} BookmarkClassPart;

typedef struct _BookmarkClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ShellClassPart shell_class;
    WMShellClassPart wm_shell_class;
    VendorShellClassPart vendor_shell_class;
    TransientShellClassPart transient_shell_class;
    BookmarkClassPart bookmark_class;
} BookmarkClassRec;

extern BookmarkClassRec bookmarkClassRec;

// Held through a pointer because Xt allocates widget records as raw memory and copies them
// bytewise in XtSetValues, so no constructor or copy constructor would run for C++ members placed
// directly in BookmarkPart.
struct BookmarkState; // groups, current group, shown names (C++ members)

typedef struct {
    // resources
    String filename;
    XtCallbackList callback;
    Boolean delay_write;
    String message;
    BookmarkProc proc;
    XtPointer proc_data;
    Boolean pick_destroys;
    String current_group; // owned copy (XtNewString)
    String null_url;
    String no_bookmark_proc;
    String no_current_group;
    String no_current_mark;
    String cant_read;
    String cant_write;
    String bad_filename;
    // private state
    BookmarkState* state;
    Widget group_list;
    Widget mark_list;
} BookmarkPart;

typedef struct _BookmarkRec {
    CorePart core;
    CompositePart composite;
    ShellPart shell;
    WMShellPart wm;
    VendorShellPart vendor;
    TransientShellPart transient;
    BookmarkPart bookmark;
} BookmarkRec;
