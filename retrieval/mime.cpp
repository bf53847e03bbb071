// Media types from file names, mailcap viewers started on temporary files, and Expires dates.
#include "retrieval/mime.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "core/util.h"
#include "core/ascii.h"

namespace {

// Both members point at string literals, so a type that Ext2Content takes from this table stays
// valid for the whole run, unlike one taken from a caller's list.
struct BuiltinType {
    const char* suffix;
    const char* content_type;
};

// Searched after the file entries; the suffixes carry no ".".
const BuiltinType mhlist[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"gif", "image/gif"},
    {"xbm", "image/xbm"},
    {"xpm", "image/x-xpimap"},
    {"pnm", "image/x-portable-anymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tiff", "image/tiff"},
    {"fit", "image/x-fits"},
    {"fits", "image/x-fits"},
    {"fts", "image/x-fits"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"html.Z", "text/x-compress-html"},
    {"html.gz", "text/x-gzip-html"},
    {"ps", "application/postscript"},
    {"dvi", "application/x-dvi"},
    {"gz", "application/x-gzip"},
    {"Z", "application/x-compress"},
    {"tar", "application/x-tar"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
};

// Searched after the user's mailcap entries.
const Viewer mclist[] = {
    {"application/x-telnet", "xterm -e dotelnet %s"},
    {"application/x-tn3270", "xterm -e do3270 %s"},
    {"text/x-dvi", "xdvi %s"},
    {"application/postscript", "ghostview %s"},
    {"application/x-dvi", "xdvi %s"},
    {"image/x-fits", "saoimage %s"},
    {"image/*", "xv %s"},
    {"video/mpeg", "mpeg_play -loop %s"},
    {"audio/basic", "playaudio %s"},
};

// The position is the tm_mon value, January being 0, so the order must not change.
// ParseExpiresDate compares with strcmp, so case counts.
const char* const ms[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// A null list reads nothing, and a file that can't be opened is passed over so that the later ones
// are still read. Entries reach take in list order and then line order, which sets precedence
// because the lookups stop at the first match.
void ReadConfigLines(const char* path_list, std::size_t limit,
                     const std::function<void(const std::string&)>& take) {
    const char* rest = path_list;
    while (rest) {
        auto name = mystrtok(rest, ':', &rest);
        if (!name || name->empty()) continue;
        auto path = FixFilename(*name);
        if (!path) continue;
        std::ifstream in(*path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            // With the limit of 256 used in this file, at most 255 characters are kept.
            if (line.size() > limit - 1) line.resize(limit - 1);
            if (line.empty() || line[0] == '#') continue;
            take(line);
        }
    }
}

// Makes one entry per suffix, so "image/jpeg jpg jpeg" gives ".jpg" and ".jpeg", both with
// image/jpeg. A line with a type but no suffix adds nothing.
MIMETypeList ReadMIMETypeFiles(const char* path_list) {
    MIMETypeList list;
    ReadConfigLines(path_list, 256, [&list](const std::string& line) {
        // "%s %[^\n]": the media type, blanks, then suffixes split at spaces only.
        const char* blanks = " \t\r\f\v";
        std::size_t start = line.find_first_not_of(blanks);
        if (start == std::string::npos) return;
        std::size_t end = line.find_first_of(blanks, start);
        if (end == std::string::npos) return;
        std::size_t rest = line.find_first_not_of(blanks, end);
        if (rest == std::string::npos) return;
        std::string type = line.substr(start, end - start);
        const char* next = line.c_str() + rest;
        while (next) {
            auto suffix = mystrtok(next, ' ', &next);
            if (!suffix) break;
            // Two spaces in a row can yield an empty suffix, which would become a bare "." entry
            // if it were kept.
            if (!suffix->empty()) list.push_back({type, "." + *suffix});
        }
    });
    return list;
}

// The first match wins, and the caller's list goes before the built-in table. A result from the
// list points into its entry, so it must not be used after the list is changed or destroyed.
const char* Ext2Content(const MIMETypeList* list, const char* name) {
    if (!name) return nullptr;
    std::string_view text(name);
    if (list)
        for (const MIMEType& entry : *list)
            if (!entry.suffix.empty() && EndsWithNoCase(text, entry.suffix))
                return entry.content_type.c_str();
    // Order matters here: "page.html.gz" has to meet "html.gz" before "gz". As case is ignored,
    // "gz" must also stand before "Z", or "a.gz" would be taken for x-compress.
    for (const BuiltinType& entry : mhlist)
        if (*entry.suffix && EndsWithNoCase(text, entry.suffix)) return entry.content_type;
    return nullptr;
}

// "image/gif;;xv %s;note" gives the pattern "image/gif" and the command "xv %s". Lines with no
// ";", an empty pattern or no command are dropped.
ViewerList ReadMailCapFiles(const char* path_list) {
    ViewerList list;
    ReadConfigLines(path_list, 256, [&list](const std::string& line) {
        // "%[^;]%[;]%[^;\n]": the pattern up to the first ";", a run of ";", then the
        // command up to the next ";". Blanks stay on both.
        std::size_t semi = line.find(';');
        if (semi == std::string::npos || semi == 0) return;
        std::size_t command = line.find_first_not_of(';', semi);
        if (command == std::string::npos) return;
        std::size_t end = line.find(';', command);
        // Without a closing ";" end is npos, and substr cuts the huge count down to the rest of
        // the line.
        list.push_back({line.substr(0, semi), line.substr(command, end - command)});
    });
    return list;
}

// Returns 0 once a matching entry has been handed to start_viewer, and -1 when none matches. 0
// doesn't tell whether the viewer program ran.
int DisplayExternal(const char* file, const char* content_type, const char* search_path,
                    const ViewerList* viewers) {
    if (viewers)
        for (const Viewer& entry : *viewers)
            if (FindViewer(entry, content_type, search_path, file) == 0) return 0;
    for (const Viewer& entry : mclist)
        if (FindViewer(entry, content_type, search_path, file) == 0) return 0;
    return -1;
}

namespace {

// "*" takes every type, a leading "*" compares the end and a trailing "*" the start. A pattern
// without a star is also a prefix test, so "text/html" takes "text/html; charset=x". A null type
// matches nothing, not even "*".
bool ViewerMatches(const Viewer& entry, const char* content_type) {
    if (!content_type) return false;
    std::string_view type(content_type);
    std::string_view pattern(entry.type_pattern);
    if (!pattern.empty() && pattern.front() == '*')
        return pattern.size() == 1 || EndsWithNoCase(type, pattern.substr(1));
    if (!pattern.empty() && pattern.back() == '*')
        return StartsWithNoCase(type, pattern.substr(0, pattern.size() - 1));
    return StartsWithNoCase(type, pattern);
}

} // namespace

// Uses the same test and the same two tables as DisplayExternal, so the two agree on which types
// have a viewer.
bool FindsViewer(const char* content_type, const ViewerList* viewers) {
    if (viewers)
        for (const Viewer& entry : *viewers)
            if (ViewerMatches(entry, content_type)) return true;
    for (const Viewer& entry : mclist)
        if (ViewerMatches(entry, content_type)) return true;
    return false;
}

// -1 means only that the pattern did not match, which lets DisplayExternal go on to the next
// entry.
int FindViewer(const Viewer& entry, const char* content_type, const char* search_path,
               const char* file) {
    if (!ViewerMatches(entry, content_type)) return -1;
    return start_viewer(search_path, entry.command.c_str(), file);
}

// Takes over the file: it is deleted once the shell ends, so pass only a temporary one and don't
// remove it in the caller.
int start_viewer(const char* search_path, const char* command_template, const char* file) {
    // The file name is quoted so that it reaches the viewer as one word.
    std::string command = CreateCommandLine(command_template ? command_template : "", search_path,
                                            ShellQuote(file ? file : ""));
    std::string path = file ? file : "";
    // Two forks are used so that the first child can wait for the viewer and then delete the file
    // while the browser carries on.
    pid_t pid = fork();
    if (pid != 0) return 0; // the reaper collects the child
    // An ignored signal stays ignored across exec, so the default is restored before the shell
    // starts.
    signal(SIGPIPE, SIG_DFL);
    // The browser's reaper must not take the shell before this child waits for it.
    signal(SIGCHLD, SIG_DFL);
    pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the browser.
        _exit(127);
    }
    if (shell > 0)
        while (waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
        }
    // Also reached when the second fork failed, so the file doesn't stay behind.
    if (!path.empty()) unlink(path.c_str());
    _exit(0);
}

// Reads the form "Sun, 06 Nov 1994 08:49:37 GMT" and returns 0 for anything it can't use. "Sunday,
// 06-Nov-94 08:49:37 GMT" fills only four of the eight fields and so gives 0.
std::time_t ParseExpiresDate(const char* text) {
    if (!text) return 0;
    // Word buffers as long as the text, so that no word can overrun them.
    std::size_t size = std::strlen(text) + 1;
    std::string weekday(size, '\0'), month(size, '\0'), zone(size, '\0');
    int day, year, hour, minute, second;
    if (std::sscanf(text, "%s %d %s %d %d:%d:%d %s", weekday.data(), &day, month.data(), &year,
                    &hour, &minute, &second, zone.data()) != 8)
        return 0;
    int mon = -1;
    // c_str() ends the comparison at the first 0 byte; the string itself still has its full padded
    // length.
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month.c_str(), ms[i]) == 0) mon = i;
    if (mon < 0) return 0;
    // tm_year counts from 1900, so 1994 becomes 94, while a two-digit 94 is already right.
    if (year > 1900) year -= 1900;
    std::tm tm{};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = mon;
    tm.tm_year = year;
    // A negative value lets mktime work out whether summer time applies.
    tm.tm_isdst = -1;
    std::time_t value = std::mktime(&tm);
    // mktime reports failure as -1, which is turned into the 0 used for every other failure.
    return value == static_cast<std::time_t>(-1) ? 0 : value;
}
