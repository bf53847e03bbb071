// The browser's global state record and the start-up, quit, signal and input-port entry points.
#pragma once
#include <X11/Intrinsic.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/convert.h"
#include "retrieval/document.h"
#include "retrieval/mime.h"
#include "retrieval/url.h"

// The block of `root` that the toolkit fills from the application resources
// (plus the parsed key translations ahead of them). A plain C struct, so the
// resource list can address its fields with XtOffsetOf.
struct AppResources {
    XtTranslations translations; // parsed keyTrans, installed on the document view
    String keyTrans;
    String path;
    String convertFiles;
    String mailCapFiles;
    String protocolFiles;
    String mimeTypeFiles;
    String bookmarkFile;
    String languageDB;
    String cacheInfoFiles;
    int cacheTTL;
    int cacheSize;
    Boolean cacheOff;
    String cacheDir;
    Boolean cacheClean;
    String helpURL;
    String homeURL;
    String button1Box;
    String button2Box;
    Boolean showURL;
    Boolean showTitle;
    Boolean anchorDisplay;
    int statusUpdate;
    int inPort;
    String httpProxy;
    String gopherProxy;
    String ftpProxy;
    String waisProxy;
    String nntpProxy;
    String newsProxy;
    String urnProxy;
    String noProxy;
    String allProxy;
    String email;
    float gammaCorrect;
    int maxColors;
    Boolean cacheIgnoreExpires;
    Boolean openButtonShortcut;
    String localIndexFiles;
    int silenceTimeout;       // seconds a connection may stay silent; 0: for ever
    int maxDocumentBytes;     // largest document a load may produce
    Boolean confirmKeys;      // the single keys that lose work (quit, home) ask first
    String browseTrans;       // the page's wheel and browsing keys; unset: the built-in table
    int zoom;                 // the text's size in per cent (-zoom); the zoom keys change it
    Boolean zoomPictures;     // pictures grow and shrink with the text
    int maxServerConnections; // a page's pictures: connections to one server at once
    int maxConnections;       // and in all
};

// One remembered credential; newest first.
struct RealmEntry {
    std::string realm;
    URLPtr url; // the URL that was answered, with user name, password and scheme
    std::unique_ptr<RealmEntry> next;
};

// One shown page; the list runs from the newest entry to the oldest.
// A number for each history entry made, so that an entry made where a freed one
// was is still told apart from it.
inline unsigned long NewHistorySerial() {
    static unsigned long last = 0;
    return ++last;
}

struct HistoryEntry {
    DocPtr doc; // never none
    unsigned long serial = NewHistorySerial();
    int vpos = 0;
    int hpos = 0;
    URLPtr url;     // none for pages without a URL (messages)
    OptString base; // from the page's BASE element
    std::unique_ptr<HistoryEntry> next;
};

struct Root : AppResources {
    std::unique_ptr<RealmEntry> realms;
    XColor background{}; // the document view's background, for the image pipeline
    XtAppContext appContext = nullptr;
    Widget toplevel = nullptr;
    Widget html = nullptr;
    Widget backButton = nullptr;
    Widget homeButton = nullptr;
    Widget cancelButton = nullptr;
    Widget urlWidget = nullptr;
    Widget titleWidget = nullptr;
    Widget deferpixButton = nullptr;
    Widget anchorWidget = nullptr;
    Widget statusWidget = nullptr; // the status line under the page
    OptString lastFilename;
    OptString lastURL;
    OptString lastSearch;
    Boolean abortImages = False;
    std::unique_ptr<HistoryEntry> history;
    // The pages ahead of the shown one that Back left, the nearest last; opening a new page
    // drops them.
    std::vector<std::unique_ptr<HistoryEntry>> ahead;
    Widget forwardButton = nullptr;
    Cursor normalCursor = 0;
    Cursor busyCursor = 0;
    ConverterList convertList;
    ViewerList mailcapList;
    MIMETypeList mimeTypeList;
    ProtocolList protocolList;
    OptString bookmarkGroup;
};

extern Root root;

// Ends the program (status 0); the "quit" button's callback.
void Quit(Widget w, XtPointer client, XtPointer call);
void QuitAction(Widget w, XEvent* event, String* params, Cardinal* num_params);
// Handler of SIGINT, SIGHUP and SIGTERM: has Quit run from the main loop.
void sigigh_handler(int sig);
// True once a termination signal asked for Quit; loads check it at every wait.
bool QuitRequested();
__attribute__((noreturn)) void ErrorHandler(String message);
// Xlib's handler of protocol errors: writes the error to standard error and returns.
int ReportXError(Display* dpy, XErrorEvent* event);
void WarningHandler(String message);
// Takes one pushed message from the input port.
void InputHandler(XtPointer client, int* source, XtInputId* id);

// Start-up steps, in the order main runs them.
void InstallSignalHandlers();
void EnableSignalQuit(XtAppContext app);
void RegisterActions(XtAppContext app);
// True when the action of that name is registered (its command exists).
bool ActionRegistered(const char* name);
void InstallWindowManagerQuit(Widget shell);
// Listens on port of this host for pushes that carry the token written to the user's token file.
void OpenInputPort(int port);
// Removes the token file (Quit does).
void CloseInputPort();
void ReadConfiguration();
void AddProxySettings(const AppResources& res);
struct CookieResources;
// Installs the cookie jar with its policy and file; a bad policy name is reported
// and the default used.
void SetUpCookies(const CookieResources& res);

// The text of the first document: the first argument, else WWW_HOME, else homeURL.
const char* FirstDocumentText(int argc, char** argv, const char* www_home, const char* home_url);
// "file://localhost" + cwd + "/", or "file://localhost/" when the directory is unknown.
std::string FirstDocumentBase(const char* cwd);
// The text parsed and resolved against the base; none when it does not parse.
URLPtr ResolveFirstDocument(const char* text, const URLParts& base);

// The template with its first "%s" replaced by arg and "%%" turned into "%";
// any other "%" stays as it is, so a catalogue text can never act as a format.
std::string FormatMessage(const char* templ, const char* arg);
