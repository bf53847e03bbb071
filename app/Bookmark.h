// Public interface of the bookmark dialog: groups of named URLs kept in a bookmark file.
#pragma once
#include <X11/Intrinsic.h>

#include <string>
#include <vector>

// Resources (beyond those of TransientShell):
//   filename          String    ""     the bookmark file, or "|" and a command
//   callback          Callback  none   call data: the chosen bookmark's URL (char*)
//   delayWrite        Boolean   False  write only when the dialog is destroyed
//   bookmarkMessage   String    ""     optional label at the top
//   bookmarkProc      Function  none   BookmarkProc: supplies the current page
//   bookmarkProcData  Pointer   none   its first argument
//   pickDestroys      Boolean   False  close the dialog after a bookmark is chosen
//   currentGroup      String    none   group shown first; afterwards the current group
//   nullURL, noBookmarkProc, noCurrentGroup, noCurrentMark, cantReadBookmarkFile,
//   cantWriteBookmarkFile, badBookmarkFilename   String   warning texts
#define XtNfilename ((String) "filename")
#define XtNdelayWrite ((String) "delayWrite")
#define XtNbookmarkMessage ((String) "bookmarkMessage")
#define XtNbookmarkProc ((String) "bookmarkProc")
#define XtCBookmarkProc ((String) "BookmarkProc")
#define XtNbookmarkProcData ((String) "bookmarkProcData")
#define XtCBookmarkProcData ((String) "BookmarkProcData")
#define XtNpickDestroys ((String) "pickDestroys")
#define XtNcurrentGroup ((String) "currentGroup")
#define XtNnullURL ((String) "nullURL")
#define XtNnoBookmarkProc ((String) "noBookmarkProc")
#define XtNnoCurrentGroup ((String) "noCurrentGroup")
#define XtNnoCurrentMark ((String) "noCurrentMark")
#define XtNcantReadBookmarkFile ((String) "cantReadBookmarkFile")
#define XtNcantWriteBookmarkFile ((String) "cantWriteBookmarkFile")
#define XtNbadBookmarkFilename ((String) "badBookmarkFilename")

// Stores a newly XtMalloc'd title and URL (each may be null); the dialog takes both over.
typedef void (*BookmarkProc)(XtPointer data, char** title, char** url);

typedef struct _BookmarkClassRec* BookmarkWidgetClass;
typedef struct _BookmarkRec* BookmarkWidget;

extern WidgetClass bookmarkWidgetClass;

// The bookmark file, independent of the dialog.
struct BookmarkEntry {
    std::string url;
    std::string name;
};
struct BookmarkGroup {
    std::string name;
    std::vector<BookmarkEntry> marks;
};
using BookmarkList = std::vector<BookmarkGroup>;

// First line of a file in the current format.
constexpr const char* kBookmarkMarker = "talvira_bookmarkv2";

enum class BookmarkStatus { ok, cannot_read, cannot_write, bad_filename };

// Reads the file or, for "|command", the output of "command r". An unreadable or
// empty file gives one empty group "default" and cannot_read.
BookmarkStatus ReadBookmarkFile(const char* filename, BookmarkList& groups);
// Writes the file in the current format, or to the input of "command w". A file
// is replaced only once the new contents are completely written.
BookmarkStatus WriteBookmarkFile(const char* filename, const BookmarkList& groups);
