// The batch mode: a page laid out in the widget and written as text to standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "retrieval/url.h"

// The charsets a text dump is written in.
enum class DumpCharset {
    kLocale, // UTF-8 when the codeset of the locale (LC_CTYPE) is UTF-8, else ISO 8859-1
    kUTF8,
    kLatin1, // ISO 8859-1; other characters in their ASCII forms
    kAscii,  // every character beyond ASCII in its ASCII form
};

// The charset a "-charset" name stands for; none for names a dump cannot be written in.
std::optional<DumpCharset> DumpCharsetByName(std::string_view name);

// The UTF-8 text of a dump, made safe for a terminal (MakeTerminalSafe), in charset;
// kLocale asks the locale (setlocale has been called).
std::string DumpText(std::string text, DumpCharset charset);

struct BatchOptions {
    bool active = false;
    int mode = 0;    // 0 plain, 1 pretty, 2 PostScript, 3 raw
    int width = 0;   // widget width in pixels; 0 keeps the resource's
    int timeout = 0; // "-timeout SECONDS" (window and batch mode); 0 keeps the resource's
    // The charset of plain and pretty dumps: "-charset NAME", else the locale's.
    DumpCharset charset = DumpCharset::kLocale;
};

// Takes "-dump MODE", "-width N", "-timeout SECONDS" and "-charset NAME" out of the
// arguments; true when -dump was given.
bool ParseBatchOptions(int& argc, char** argv, BatchOptions& options);
// Before the shell is realised: keep the window unmapped and set the width.
void PrepareBatchWindow(const BatchOptions& options);
// Gives the document view the width asked for, if any.
void SetBatchWidth(const BatchOptions& options);
// Sets the network layer's silence time (the -timeout option, else the resource)
// and document size limit (a resource of 0 or less keeps the default) from the resources.
void ApplyNetworkLimits(const BatchOptions& options, int silence_resource, int max_bytes_resource);
// Loads url and writes its rendering; the program's exit status.
int RunBatchDump(const BatchOptions& options, const URLParts* url);
