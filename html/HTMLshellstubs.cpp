// Simple stand-ins for the widget-side form-control services (weak: the real modules replace them).
#include "html/HTMLwidget.h"

#define TV_DEFAULT __attribute__((weak))

