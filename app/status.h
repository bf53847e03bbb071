// The transfer status in the title line and the Cancel button check while a document loads.
#pragma once

// The bodies of the status hooks; each returns 1 when the user pressed Cancel.
int ShowConnectStatus(int stage, const char* host);
int ShowTransferStatus(int count, int total, int reset);
// Makes the network and pipe readers report through the two functions above.
void InstallStatusHooks();
