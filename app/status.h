// The transfer status in the title line and the Cancel button check while a document loads.
#pragma once

// The bodies of the status hooks; each returns 1 when the user pressed Cancel.
int ShowConnectStatus(int stage, const char* host);
int ShowTransferStatus(int count, int total, int reset);
// Makes the network and pipe readers report through the two functions above.
void InstallStatusHooks();

#include <string>

// The status line's words for a transfer: bytes received, the total and per cent when the total
// is known (total <= 0: unknown), and the rate over the seconds since it began.
std::string ProgressText(long count, long total, double seconds);

// The pictures of the page being fetched: the status line says "picture NUMBER of TOTAL". A
// loader that fetches several at once calls it as each one starts; NUMBER 0 clears it.
void ReportPictureProgress(int number, int total);
