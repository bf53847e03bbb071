// The Gopher client (placeholder until the client lands).
#include "retrieval/gopher.h"

DocPtr gopherplain(const URLParts&, const MIMETypeList*) { return nullptr; }  // FIXME: not built yet
DocPtr gopherplus(const URLParts&, const MIMETypeList*) { return nullptr; }
