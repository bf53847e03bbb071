// Fallback resources handed to the toolkit at start-up.
#pragma once
#include <X11/Intrinsic.h>

// The resource lines, ended by a null entry.
extern String fallback_resources[];
// Lines in fallback_resources, without the null end.
extern const int kFallbackResourceCount;
