// The program's entry point: start-up in its fixed order, then the toolkit main loop.
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/cursorfont.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/batch.h"
#include "app/browse.h"
#include "app/defaults.h"
#include "app/driver.h"
#include "app/fallback.h"
#include "app/main.h"
#include "app/status.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "app/widget.h"
#include "app/window.h"
#include "retrieval/cache.h"
#include "retrieval/loader.h"
#include "retrieval/tls_stream.h"

namespace {

// The document view's background, for the image pipeline.
void QueryBackground() {
    Pixel pixel = 0;
    Colormap colormap = 0;
    XtVaGetValues(root.html, XtNbackground, &pixel, XtNcolormap, &colormap, nullptr);
    root.background.pixel = pixel;
    XQueryColor(XtDisplay(root.html), colormap, &root.background);
}

void CreateCursors() {
    Display* dpy = XtDisplay(root.toplevel);
    root.normalCursor = XCreateFontCursor(dpy, XC_left_ptr);
    root.busyCursor = XCreateFontCursor(dpy, XC_watch);
    XDefineCursor(dpy, XtWindow(root.toplevel), root.normalCursor);
}

// The first document: named on the command line, by WWW_HOME or by homeURL;
// relative text names a file under the current directory.
DocPtr LoadFirstDocument(int argc, char** argv) {
    const char* text = FirstDocumentText(argc, argv, std::getenv("WWW_HOME"), root.homeURL);
    char cwd[260];
    const char* dir = getcwd(cwd, sizeof cwd);
    URLPtr base = ParseURL(FirstDocumentBase(dir));
    if (!base) {
        std::fputs(GetFromStringDB("crash"), stderr);
        std::exit(1);
    }
    DocPtr doc;
    if (URLPtr url = ResolveFirstDocument(text, *base)) doc = LoadDoc(*url, false, false);
    if (!doc) doc = BuildMessageDocument(GetFromStringDB("nofirst"));
    return doc;
}

} // namespace

int main(int argc, char** argv) {
    // The character type of the user's locale: a text dump is written in its codeset
    // and the toolkit reads typed text in it. Numbers keep the C locale's form.
    std::setlocale(LC_CTYPE, "");
    BatchOptions batch;
    ParseBatchOptions(argc, argv, batch);
    InstallSignalHandlers();

    // -zoom PERCENT sets the "zoom" resource: the size the text starts at.
    XrmOptionDescRec options[] = {
        {const_cast<char*>("-zoom"), const_cast<char*>("*zoom"), XrmoptionSepArg, nullptr},
    };
    root.toplevel = XtAppInitialize(&root.appContext, const_cast<String>("Talvira"), options,
                                    XtNumber(options), &argc, argv, fallback_resources, nullptr, 0);
    if (!root.toplevel) return 1;
    XSetErrorHandler(ReportXError);
    EnableSignalQuit(root.appContext);

    std::vector<XtResource> resources = MakeResourceList(BuiltinResourceDefaults());
    XtGetApplicationResources(root.toplevel, static_cast<AppResources*>(&root), resources.data(),
                              static_cast<Cardinal>(resources.size()), nullptr, 0);

    ApplyNetworkLimits(batch, root.silenceTimeout, root.maxDocumentBytes);
    PictureLoader().SetLimits(root.maxServerConnections, root.maxConnections);

    CookieResources cookie_resources{};
    std::vector<XtResource> cookie_list = MakeCookieResourceList();
    XtGetApplicationResources(root.toplevel, &cookie_resources, cookie_list.data(),
                              static_cast<Cardinal>(cookie_list.size()), nullptr, 0);

    RegisterActions(root.appContext);
    RegisterBrowseActions(root.appContext);
    root.translations = XtParseTranslationTable(root.keyTrans ? root.keyTrans : "");

    CreateWidgets(root);
    InstallStatusHooks();
    // Pictures loaded side by side come over https through the browser's own TLS.
    InstallTlsStreams();
    if (root.urlWidget && ActionRegistered("openurl"))
        XtOverrideTranslations(root.urlWidget, XtParseTranslationTable("<Key>Return: openurl()"));
    if (batch.active) PrepareBatchWindow(batch);
    XtRealizeWidget(root.toplevel);
    // The batch mode's widgets keep the sizes the realization gave them but lose their
    // windows: they only lay the page out, and without windows nothing is drawn (nor
    // are pictures sent to the server).
    if (batch.active) XtUnrealizeWidget(root.toplevel);

    OpenInputPort(root.inPort);
    XtAppSetErrorHandler(root.appContext, ErrorHandler);
    XtAppSetWarningHandler(root.appContext, WarningHandler);
    if (!batch.active) {
        InstallWindowManagerQuit(root.toplevel);
        InstallFocusHandling(root.toplevel);
    }

    QueryBackground();
    root.bookmarkGroup.reset();
    root.history.reset();
    if (!batch.active) CreateCursors();
    root.lastFilename.reset();
    root.lastURL.reset();
    root.lastSearch.reset();
    root.realms.reset();

    ReadConfiguration();
    AddLanguage(root.languageDB);
    AddProxySettings(root);
    SetUpCookies(cookie_resources);
    if (!root.cacheOff) {
        // The cache directory is made when it is missing, private to the user.
        if (std::optional<std::string> dir = FixFilename(root.cacheDir ? root.cacheDir : ""))
            MakePrivateDirectory(*dir);
        InitCache(root.cacheDir, root.cacheSize, root.cacheTTL, root.cacheClean,
                  root.cacheIgnoreExpires, root.cacheInfoFiles);
    }

    if (batch.active) {
        // The batch mode shows nothing: it writes the page and ends.
        const char* text = FirstDocumentText(argc, argv, std::getenv("WWW_HOME"), root.homeURL);
        char cwd[260];
        URLPtr base = ParseURL(FirstDocumentBase(getcwd(cwd, sizeof cwd)));
        URLPtr url = base ? ResolveFirstDocument(text, *base) : nullptr;
        std::exit(RunBatchDump(batch, url.get()));
    }
    StartZoom();
    HandleDoc(LoadFirstDocument(argc, argv), false);

    XtAppMainLoop(root.appContext);
    return 0;
}
