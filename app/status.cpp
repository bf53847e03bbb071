// The transfer status in the title line and the Cancel button check while a document loads.
#include <X11/Intrinsic.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/driver.h"
#include "app/main.h"
#include "app/status.h"
#include "core/stringdb.h"
#include "retrieval/net.h"

namespace {

// Host of the last connection report: up to 203 characters, else 200 and "...".
char statusHost[204] = "";
int transfer_calls = 0;

// Catalogue texts, looked up once each.
const char* CachedText(const char*& slot, const char* key) {
    if (!slot) slot = GetFromStringDB(key);
    return slot;
}

void RememberHost(const char* host) {
    std::size_t n = std::strlen(host);
    if (n <= 203) {
        std::memcpy(statusHost, host, n + 1);
    } else {
        std::memcpy(statusHost, host, 200);
        std::memcpy(statusHost + 200, "...", 4);
    }
}

// The template filled with at most one %s and one or two %d, cut to 255 characters.
std::string Fill(const char* templ, const char* s, int a, int b) {
    std::string out;
    int ints[2] = {a, b};
    int next_int = 0;
    bool used_s = false;
    for (const char* p = templ; *p; ++p) {
        if (*p == '%' && p[1] == 's' && !used_s) {
            out += s ? s : "";
            used_s = true;
            ++p;
        } else if (*p == '%' && p[1] == 'd' && next_int < 2) {
            out += std::to_string(ints[next_int++]);
            ++p;
        } else if (*p == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    if (out.size() > 255) out.resize(255);
    return out;
}

int CancelCheck() {
    // A termination signal during a load quits at the load's next wait: the main
    // loop, which would otherwise see the request, is held by the load.
    if (QuitRequested()) Quit(root.toplevel, &root, nullptr);
    if (!root.cancelButton || !XtIsRealized(root.cancelButton)) return 0;
    XEvent event;
    if (XCheckWindowEvent(XtDisplay(root.cancelButton), XtWindow(root.cancelButton),
                          ButtonReleaseMask, &event)) {
        root.abortImages = True;
        return 1;
    }
    return 0;
}

} // namespace

int ShowConnectStatus(int stage, const char* host) {
    static const char* slots[6] = {};
    if (host) RememberHost(host);
    if (root.titleWidget) {
        static const char* keys[6] = {"DNSquery",   "TCPconnecting", "TCPconnected",
                                      "TCPsendreq", "TCPsentawait",  "download"};
        int index = (stage >= 0 && stage <= 4) ? stage : 5;
        const char* templ = CachedText(slots[index], keys[index]);
        std::string text = index <= 3 ? Fill(templ, statusHost, 0, 0) : std::string(templ);
        if (text.size() > 255) text.resize(255);
        SetTitle(text.c_str());
    }
    return CancelCheck();
}

int ShowTransferStatus(int count, int total, int reset) {
    static const char* slots[6] = {};
    // The end of every line read reports; a menu or listing of a million lines
    // would spend its time redrawing the title line. A line-end report that follows
    // another within 50 ms only looks for a quit request.
    static std::chrono::steady_clock::time_point last_shown;
    static bool last_was_line_end = false;
    auto now = std::chrono::steady_clock::now();
    bool line_end = reset && total == -1;
    if (line_end && last_was_line_end && now - last_shown < std::chrono::milliseconds(50)) {
        if (QuitRequested()) Quit(root.toplevel, &root, nullptr);
        return 0;
    }
    last_shown = now;
    last_was_line_end = line_end;
    if (reset) transfer_calls = 0;
    if (root.titleWidget) {
        int n = transfer_calls++;
        int every = root.statusUpdate < 1 ? 1 : root.statusUpdate;
        if (count > 0 && total < 0) every *= 5;
        if (n % every == 0) {
            std::string text;
            if (total < 0) {
                if (count == 0 && total == -8) return ShowConnectStatus(4, nullptr);
                text = count == 1 ? CachedText(slots[0], "byte01")
                                  : Fill(CachedText(slots[1], "byte0"), nullptr, count, 0);
            } else if (total > 0) {
                text = count == 1 ? Fill(CachedText(slots[2], "byte21"), nullptr, total, 0)
                                  : Fill(CachedText(slots[3], "byte2"), nullptr, count, total);
            } else {
                text = count == 1 ? CachedText(slots[4], "byte11")
                                  : Fill(CachedText(slots[5], "byte1"), nullptr, count, 0);
            }
            if (text.size() > 255) text.resize(255);
            SetTitle(text.c_str());
        }
    }
    return CancelCheck();
}

void InstallStatusHooks() {
    SetStatusHooks(ShowConnectStatus, ShowTransferStatus);
}
