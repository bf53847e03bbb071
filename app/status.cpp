// The transfer status in the title line and the Cancel button check while a document loads.
#include <X11/Intrinsic.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/driver.h"
#include "app/main.h"
#include "app/status.h"
#include "app/window.h"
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

// Escape pressed in one of the program's windows.
Bool IsEscapePress(Display*, XEvent* event, XPointer) {
    if (event->type != KeyPress) return False;
    KeySym sym = NoSymbol;
    char buffer[8];
    XLookupString(&event->xkey, buffer, sizeof buffer, &sym, nullptr);
    return sym == XK_Escape;
}

int CancelCheck() {
    // A termination signal during a load quits at the load's next wait: the main
    // loop, which would otherwise see the request, is held by the load.
    if (QuitRequested()) Quit(root.toplevel, &root, nullptr);
    if (!root.toplevel || !XtIsRealized(root.toplevel)) return 0;
    Display* dpy = XtDisplay(root.toplevel);
    XEvent event;
    // The Cancel button, or Escape, stops the load.
    bool cancel = false;
    if (root.cancelButton && XtIsRealized(root.cancelButton) &&
        XCheckWindowEvent(dpy, XtWindow(root.cancelButton), ButtonReleaseMask, &event))
        cancel = true;
    if (!cancel && XCheckIfEvent(dpy, &event, IsEscapePress, nullptr)) cancel = true;
    if (cancel) {
        root.abortImages = True;
        return 1;
    }
    return 0;
}

// The transfer being reported: when it began, for the rate.
std::chrono::steady_clock::time_point transfer_began;
std::chrono::steady_clock::time_point progress_shown;
std::string picture_label; // "picture 3 of 12" while the page's pictures are fetched

std::string Grouped(long n) {
    std::string digits = std::to_string(n < 0 ? 0 : n);
    std::string out;
    int k = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++k) {
        if (k && k % 3 == 0) out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
    }
    return out;
}

void ShowProgress(int count, int total, bool reset) {
    auto now = std::chrono::steady_clock::now();
    if (reset) transfer_began = now;
    // Ten times a second is enough for the eye.
    if (!reset && now - progress_shown < std::chrono::milliseconds(100)) return;
    progress_shown = now;
    if (count <= 0 && total < 0) return;
    double seconds = std::chrono::duration<double>(now - transfer_began).count();
    std::string text = ProgressText(count, total, seconds);
    if (!picture_label.empty()) text = picture_label + ": " + text;
    ShowStatusOverlay(text.c_str());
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
    if (total != -8) ShowProgress(count, total, reset != 0);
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

std::string ProgressText(long count, long total, double seconds) {
    std::string text = Grouped(count);
    if (total > 0) {
        long percent = count >= total ? 100 : static_cast<long>(count * 100.0 / total);
        text += " of " + Grouped(total) + " bytes (" + std::to_string(percent) + " %)";
    } else {
        text += count == 1 ? " byte" : " bytes";
    }
    if (seconds >= 0.2 && count > 0) {
        double rate = count / seconds;
        char buffer[64];
        if (rate >= 1024.0 * 1024.0)
            std::snprintf(buffer, sizeof buffer, ", %.1f MB/s", rate / (1024.0 * 1024.0));
        else if (rate >= 1024.0)
            std::snprintf(buffer, sizeof buffer, ", %.1f kB/s", rate / 1024.0);
        else
            std::snprintf(buffer, sizeof buffer, ", %.0f bytes/s", rate);
        text += buffer;
    }
    return text;
}

void ReportPictureProgress(int number, int total) {
    if (number <= 0 || total <= 0) {
        if (!picture_label.empty()) ShowStatusOverlay(nullptr);
        picture_label.clear();
        return;
    }
    picture_label = "picture " + std::to_string(number) + " of " + std::to_string(total);
    ShowStatusOverlay(picture_label.c_str());
}
