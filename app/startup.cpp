// The global record, the action table, signals, Quit, toolkit handlers, the input port and start-up
// steps.
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/defaults.h"
#include "app/driver.h"
#include "app/main.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "app/window.h"
#include "retrieval/cache.h"
#include "retrieval/cookies.h"
#include "retrieval/http.h"
#include "retrieval/local.h"
#include "retrieval/net.h"
#include "retrieval/push.h"

Root root;

// The 12 actions, in order. A row with a null handler (a command that is not
// built) is not registered, so nothing can bind to a dead action.
namespace {
struct ActionRow {
    const char* name;
    XtActionProc proc;
};
const ActionRow action_table[] = {
    {"home", HomeAction},         {"back", BackAction}, {"reload", ReloadAction},
    {"help", HelpAction},         {"quit", QuitAction}, {"source", SourceAction},
    {"open", OpenAction},         {"file", FileAction}, {"search", SearchAction},
    {"bookmark", BookmarkAction}, {"openurl", OpenURL}, {"deferpix", DeferPixAction},
};

// Termination signals are turned into a byte on this pipe, which the main
// loop reads; Quit then runs outside the signal handler.
int quit_pipe[2] = {-1, -1};
volatile std::sig_atomic_t quit_requested = 0;

} // namespace

void RegisterActions(XtAppContext app) {
    for (const ActionRow& row : action_table) {
        if (!row.proc) continue;
        XtActionsRec rec{const_cast<String>(row.name), row.proc};
        XtAppAddActions(app, &rec, 1);
    }
}

bool ActionRegistered(const char* name) {
    for (const ActionRow& row : action_table)
        if (std::strcmp(row.name, name) == 0) return row.proc != nullptr;
    return false;
}

void Quit(Widget, XtPointer, XtPointer) {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGALRM, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    if (root.history) root.history->doc.reset();
    if (!root.cacheOff) Guarded("cleaning the cache", [] { CleanCache(); });
    Guarded("writing the cookies", [] { FlushCookies(); });
    CloseInputPort();
    std::exit(0);
}

void QuitAction(Widget w, XEvent* event, String*, Cardinal*) {
    // One key ends the program: a key asks first ("q" again, Return or "y" answers yes).
    if (root.confirmKeys && event && event->type == KeyPress) {
        const char* question = NGetFromStringDB("confirmquit");
        AskConfirm(
            "confirmquit", question ? question : "Quit Talvira?",
            [] { Quit(root.toplevel, &root, nullptr); }, "q");
        return;
    }
    Quit(w, &root, nullptr);
}

void sigigh_handler(int) {
    // A second signal while the first still waits means the program is busy
    // (a load holds the main loop); end at once.
    if (quit_requested) _exit(0);
    quit_requested = 1;
    if (quit_pipe[1] >= 0) {
        char byte = 'q';
        ssize_t ignored = write(quit_pipe[1], &byte, 1);
        (void)ignored;
    }
}

bool QuitRequested() {
    return quit_requested != 0;
}

static void QuitSignalled(XtPointer, int*, XtInputId*) {
    Quit(root.toplevel, &root, nullptr);
}

void InstallSignalHandlers() {
    if (pipe(quit_pipe) == 0) {
        for (int fd : quit_pipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    } else {
        quit_pipe[0] = quit_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = sigigh_handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGHUP, SIGTERM})
        sigaction(sig, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGALRM, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
    StartReaper();
}

void EnableSignalQuit(XtAppContext app) {
    // A signal that came before the toolkit was up has already written its byte.
    if (quit_pipe[0] >= 0)
        XtAppAddInput(app, quit_pipe[0], reinterpret_cast<XtPointer>(XtInputReadMask),
                      QuitSignalled, nullptr);
}

void ErrorHandler(String message) {
    std::fprintf(stderr, "Xt Error: %s\n", message ? message : "");
    std::abort();
}

int ReportXError(Display* dpy, XErrorEvent* event) {
    // A refused request spoils one drawing at most; the program goes on. Only a
    // lost display (the I/O error handler) ends it.
    static int reported = 0;
    if (reported > 20) return 0;
    char text[256] = "";
    XGetErrorText(dpy, event->error_code, text, sizeof text);
    char number[32];
    std::snprintf(number, sizeof number, "%d", event->request_code);
    char request[128] = "";
    XGetErrorDatabaseText(dpy, "XRequest", number, number, request, sizeof request);
    std::fprintf(stderr, "talvira: X error: %s in request %s (resource 0x%lx); going on\n", text,
                 request, event->resourceid);
    if (++reported > 20) std::fputs("talvira: further X errors are not reported\n", stderr);
    return 0;
}

namespace {
std::deque<std::string> pending_warnings;
bool warnings_scheduled = false;
bool showing_warnings = false;

void ShowWarnings(XtPointer, XtIntervalId*) {
    warnings_scheduled = false;
    std::deque<std::string> pages;
    pages.swap(pending_warnings);
    showing_warnings = true;
    for (std::string& page : pages)
        Guarded("showing a warning",
                [&page] { ShowMessagePage(BuildMessageDocument(std::move(page))); });
    showing_warnings = false;
}
} // namespace

void WarningHandler(String message) {
    // A warning raised by showing a warning page goes to the error stream, so a
    // page that warns each time it is shown cannot start an endless chain.
    if (showing_warnings || !root.appContext) {
        std::fprintf(stderr, "Xt Warning: %s\n", message ? message : "");
        return;
    }
    Guarded("showing a warning", [message] {
        const char* templ = NGetFromStringDB("xwarning");
        if (!templ) templ = "<h1>X Warning</h1><pre>%s</pre>";
        pending_warnings.push_back(
            FormatMessage(templ, EscapeHTML(message ? message : "").c_str()));
        // Warnings come from inside layouts, loads and widget creation, which
        // must not be re-entered: the page is shown once control is back in the
        // main loop.
        if (!warnings_scheduled) {
            XtAppAddTimeOut(root.appContext, 0, ShowWarnings, nullptr);
            warnings_scheduled = true;
        }
    });
}

void InstallWindowManagerQuit(Widget shell) {
    Display* dpy = XtDisplay(shell);
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XtOverrideTranslations(shell, XtParseTranslationTable("<Message>WM_PROTOCOLS: quit()"));
    XSetWMProtocols(dpy, XtWindow(shell), &wm_delete, 1);
}

// The document a pushed message asks to show, or none when it is dropped.
static DocPtr PushedDocument(DocPtr doc) {
    if (!doc) return nullptr;
    // A pushed body is judged as from the network when it names pictures or
    // refreshes, whatever X-URL it claims; a pushed address is loaded as asked.
    bool body = true;
    if (doc->status == DS_RELOCATE) {
        const char* where = GetMIMEValue(doc->mime_fields, "location");
        if (!where) where = GetMIMEValue(doc->mime_fields, "uri");
        if (where) {
            std::string target(where);
            doc.reset();
            URLPtr url = ParseURL(target);
            if (!url || !IsAbsoluteURL(*url)) return nullptr;
            doc = LoadDoc(*url, false, false);
            if (!doc) return nullptr;
            body = false;
        }
    }
    if (doc->status != DS_OK) return nullptr;
    // The user did not open it in the window: a viewer for it asks first.
    doc->indirect = true;
    doc->pushed = body;
    return doc;
}

namespace {

// A push is read a piece at a time as it arrives, so a sender that stalls never
// holds the window; one that stays silent this long is dropped.
constexpr unsigned long kPushSilenceMs = 5000;
// Pushes being read at once; a connection beyond them is closed at once.
constexpr int kMaxOpenPushes = 8;

std::string push_token;
std::string push_token_path;

struct PushConnection {
    int fd = -1;
    XtInputId input = 0;
    XtIntervalId timer = 0;
    PushReader reader;
    explicit PushConnection(int socket) : fd(socket), reader(push_token) {}
};
std::vector<std::unique_ptr<PushConnection>> open_pushes;

void ClosePush(PushConnection* push) {
    if (push->input) XtRemoveInput(push->input);
    if (push->timer) XtRemoveTimeOut(push->timer);
    net_close(push->fd);
    std::erase_if(open_pushes, [push](const auto& p) { return p.get() == push; });
}

void RefusePush(PushConnection* push, const std::string& why) {
    std::fprintf(stderr, "talvira: a push to the input port was refused: %s\n", why.c_str());
    ClosePush(push);
}

void PushReadable(XtPointer client, int*, XtInputId*);

void PushSilent(XtPointer client, XtIntervalId*) {
    auto* push = static_cast<PushConnection*>(client);
    push->timer = 0;
    // The time may have passed while the program was busy and the bytes wait unread.
    pollfd ready{push->fd, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) {
        PushReadable(push, nullptr, nullptr);
        return;
    }
    RefusePush(push, "it sent nothing for " + std::to_string(kPushSilenceMs / 1000) + " seconds");
}

void PushReadable(XtPointer client, int*, XtInputId*) {
    auto* push = static_cast<PushConnection*>(client);
    Guarded("reading a push", [push] {
        // What has arrived is taken now; the rest comes with the next readable event.
        char buffer[65536];
        PushReader::State state = push->reader.state();
        for (int round = 0; round < 16 && state == PushReader::State::kReading; ++round) {
            ssize_t n = read(push->fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                state = push->reader.End();
                break;
            }
            state = push->reader.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        if (state == PushReader::State::kRefused) {
            RefusePush(push, push->reader.reason());
            return;
        }
        if (state == PushReader::State::kReading) {
            if (push->timer) XtRemoveTimeOut(push->timer);
            push->timer = XtAppAddTimeOut(root.appContext, kPushSilenceMs, PushSilent, push);
            return;
        }
        DocPtr pushed = push->reader.TakeDocument();
        ClosePush(push); // nothing is sent back
        DocPtr doc = PushedDocument(std::move(pushed));
        if (doc)
            HandleDoc(std::move(doc), false);
        else
            SetTitle(nullptr); // the transfer status no longer applies
    });
}

} // namespace

void InputHandler(XtPointer, int* source, XtInputId*) {
    Guarded("reading the input port", [source] {
        int fd = net_accept(*source);
        if (fd < 0) return;
        if (static_cast<int>(open_pushes.size()) >= kMaxOpenPushes || push_token.empty()) {
            net_close(fd);
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto push = std::make_unique<PushConnection>(fd);
        PushConnection* p = push.get();
        open_pushes.push_back(std::move(push));
        p->input = XtAppAddInput(root.appContext, fd, reinterpret_cast<XtPointer>(XtInputReadMask),
                                 PushReadable, p);
        p->timer = XtAppAddTimeOut(root.appContext, kPushSilenceMs, PushSilent, p);
    });
}

void OpenInputPort(int port) {
    if (port <= 0) return;
    // Only this host may connect, and only a push that carries the token, which
    // sits in a file only this user can read, is taken.
    auto token = MakePushToken();
    auto path = PushTokenPath(port);
    std::string why = "no runtime or home directory for the token";
    if (!token || !path || !WritePushToken(*path, *token, why)) {
        std::fprintf(stderr, "talvira: no input port: %s\n", why.c_str());
        return;
    }
    int fd = net_bind(port, true);
    if (fd < 0) {
        unlink(path->c_str());
        return;
    }
    push_token = *token;
    push_token_path = *path;
    XtAppAddInput(root.appContext, fd, reinterpret_cast<XtPointer>(XtInputReadMask), InputHandler,
                  nullptr);
}

void CloseInputPort() {
    if (push_token_path.empty()) return;
    RemovePushToken(push_token_path, push_token);
    push_token_path.clear();
}

void ReadConfiguration() {
    root.convertList = ReadConvertFiles(root.convertFiles);
    root.mailcapList = ReadMailCapFiles(root.mailCapFiles);
    root.mimeTypeList = ReadMIMETypeFiles(root.mimeTypeFiles);
    root.protocolList = ReadProtocolFiles(root.protocolFiles);
    ReadIndexFilenames(root.localIndexFiles);
}

void AddProxySettings(const AppResources& res) {
    const struct {
        const char* value;
        const char* key;
    } settings[] = {
        {res.httpProxy, "http_proxy"}, {res.gopherProxy, "gopher_proxy"},
        {res.ftpProxy, "ftp_proxy"},   {res.waisProxy, "wais_proxy"},
        {res.newsProxy, "news_proxy"}, {res.nntpProxy, "nntp_proxy"},
        {res.urnProxy, "urn_proxy"},   {res.noProxy, "no_proxy"},
        {res.allProxy, "all_proxy"},   {res.email, "email"},
    };
    // An empty value is still a setting; only an unset resource is skipped.
    for (const auto& s : settings)
        if (s.value) AddToStringDB(s.key, s.value);
}

void SetUpCookies(const CookieResources& res) {
    CookieSettings settings;
    if (res.cookiePolicy) {
        if (auto policy = ParseCookiePolicy(res.cookiePolicy))
            settings.policy = *policy;
        else
            std::fprintf(stderr,
                         "talvira: cookiePolicy \"%s\" is not all, firstParty or none; "
                         "firstParty is used\n",
                         res.cookiePolicy);
    }
    if (res.cookieAllow) settings.allow = ParseDomainList(res.cookieAllow);
    if (res.cookieDeny) settings.deny = ParseDomainList(res.cookieDeny);
    auto jar = std::make_unique<CookieJar>(SystemPublicSuffixes());
    if (res.cookieFile && *res.cookieFile) {
        if (auto file = FixFilename(res.cookieFile)) jar->SetFile(*file);
    }
    InstallCookieJar(std::move(jar), std::move(settings));
}

const char* FirstDocumentText(int argc, char** argv, const char* www_home, const char* home_url) {
    if (argc > 1 && argv[1]) return argv[1];
    if (www_home) return www_home;
    return home_url;
}

std::string FirstDocumentBase(const char* cwd) {
    std::string base = "file://localhost";
    if (cwd && *cwd) {
        base += cwd;
        if (base.back() != '/') base += '/';
    } else {
        base += '/';
    }
    return base;
}

URLPtr ResolveFirstDocument(const char* text, const URLParts& base) {
    if (!text) return nullptr;
    URLPtr url = ParseURL(text);
    if (!url) return nullptr;
    return MakeURLParts(*url, base);
}

std::string FormatMessage(const char* templ, const char* arg) {
    return FillTemplate(templ ? templ : "", {arg ? arg : ""});
}
