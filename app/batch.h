// The batch mode: a page laid out in the widget and written as text to standard output.
#pragma once

#include "retrieval/url.h"

struct BatchOptions {
    bool active = false;
    int mode = 0;    // 0 plain, 1 pretty, 2 PostScript, 3 raw
    int width = 0;   // widget width in pixels; 0 keeps the resource's
    int timeout = 0; // "-timeout SECONDS" (window and batch mode); 0 keeps the resource's
};

// Takes "-dump MODE", "-width N" and "-timeout SECONDS" out of the arguments; true
// when -dump was given.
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
