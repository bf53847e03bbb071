// Media types from file names, mailcap viewers and Expires dates.
#pragma once
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct MIMEType {
    std::string content_type;
    std::string suffix; // ".foo" for entries read from files
};
using MIMETypeList = std::vector<MIMEType>;

struct Viewer {
    std::string type_pattern;
    std::string command;
};
using ViewerList = std::vector<Viewer>;

MIMETypeList ReadMIMETypeFiles(const char* path_list);

// Calls take(line) for every line of every readable file of a ":"-separated
// list ("~" expanded), comments and empty lines left out: the reading of every
// configuration file. Lines are cut at limit - 1 characters; the rest of a
// longer line is dropped, not read as a line of its own.
void ReadConfigLines(const char* path_list, std::size_t limit,
                     const std::function<void(const std::string&)>& take);
// The media type for a file name, or nullptr; the text belongs to the table.
const char* Ext2Content(const MIMETypeList* list, const char* name);
ViewerList ReadMailCapFiles(const char* path_list);
int DisplayExternal(const char* file, const char* content_type, const char* search_path,
                    const ViewerList* viewers);
// True when a viewer of the list or the built-in one takes the type (nothing is started).
bool FindsViewer(const char* content_type, const ViewerList* viewers);
int FindViewer(const Viewer& entry, const char* content_type, const char* search_path,
               const char* file);
int start_viewer(const char* search_path, const char* command_template, const char* file);
std::time_t ParseExpiresDate(const char* text);
