// The FTP client (placeholder until the client lands).
#include "retrieval/ftp.h"

DocPtr ftp(const URLParts&, const MIMETypeList*) { return nullptr; }  // FIXME: not built yet
