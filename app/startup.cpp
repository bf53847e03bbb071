// The global record, the action table, signals, Quit, toolkit handlers, the input port and start-up
// steps.
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "app/commands.h"
#include "app/defaults.h"
#include "app/driver.h"
#include "app/main.h"
#include "app/stringdb.h"
#include "app/util.h"
#include "app/window.h"
#include "retrieval/cache.h"
#include "retrieval/cookies.h"
#include "retrieval/http.h"
#include "retrieval/local.h"
#include "retrieval/net.h"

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
    std::exit(0);
}

void QuitAction(Widget w, XEvent* event, String*, Cardinal*) {
    // One key ends the program: a key asks first ("q" again, Return or "y" answers yes).
    if (root.confirmKeys && event && event->type == KeyPress) {
        const char* question = NGetFromStringDB("confirmquit");
        AskConfirm("confirmquit", question ? question : "Quit Talvira?",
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

void InputHandler(XtPointer, int* source, XtInputId*) {
    Guarded("reading the input port", [source] {
        int fd = net_accept(*source);
        if (fd < 0) return;
        DocPtr pushed = ParseHTTPRequest(fd);
        net_close(fd); // nothing is sent back
        DocPtr doc = PushedDocument(std::move(pushed));
        if (doc)
            HandleDoc(std::move(doc), false);
        else
            SetTitle(nullptr); // the transfer status no longer applies
    });
}

void OpenInputPort(int port) {
    if (port <= 0) return;
    // Only this host may push documents into the window.
    int fd = net_bind(port, true);
    if (fd < 0) return;
    XtAppAddInput(root.appContext, fd, reinterpret_cast<XtPointer>(XtInputReadMask), InputHandler,
                  nullptr);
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
    std::string out;
    bool used = false;
    for (const char* p = templ ? templ : ""; *p; p++) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p++;
        } else if (p[0] == '%' && p[1] == 's' && !used) {
            out += arg ? arg : "";
            used = true;
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}
