// Built-in defaults of the application resources, made from the data and program directories.
#include "app/defaults.h"

#include <X11/StringDefs.h>

#include <cstddef>
#include <cstdlib>

#include "app/main.h"
#include "talvira_config.h"

// Depends on its arguments alone: the cache directory is asked for with null, so the environment
// plays no part until BuiltinResourceDefaults puts it in. Lists name the user's own file first,
// then the installed one. With data_dir "/usr/share/talvira", homeURL becomes
// "file:/usr/share/talvira/home.html".
ResourceDefaults MakeResourceDefaults(std::string_view data_dir, std::string_view bin_dir) {
    std::string data(data_dir);
    ResourceDefaults d;
    d.convertFiles = "~/.talvira_convert:" + data + "/convert";
    d.homeURL = "file:" + data + "/home.html";
    d.helpURL = "file:" + data + "/help.html";
    d.mimeTypeFiles = "~/.talvira_mime.types:" + data + "/mime.types";
    d.mailCapFiles = "~/.mailcap:" + data + "/mailcap";
    d.protocolFiles = "~/.talvira_protocol:" + data + "/protocol";
    d.path = std::string(bin_dir);
    d.cacheInfoFiles = "~/.talvira_cacheinfo:" + data + "/cacheinfo";
    d.cacheDir = DefaultCacheDirectory(nullptr);
    return d;
}

std::string DefaultCacheDirectory(const char* xdg_cache_home) {
    // Each user has a cache of their own: a shared directory such as /tmp lets one user's
    // browser see, plant or delete another's files.
    if (xdg_cache_home && xdg_cache_home[0] == '/') return std::string(xdg_cache_home) + "/talvira";
    // Taken when the variable is unset, empty or not an absolute path: "/var/c" gives
    // "/var/c/talvira", while "cache" gives this. The "~" is returned as it is, not expanded.
    return "~/.cache/talvira";
}

const ResourceDefaults& BuiltinResourceDefaults() {
    // Built on the first call and kept until the program ends, so a later change of XDG_CACHE_HOME
    // has no effect. The long life matters: MakeResourceList stores pointers into these strings.
    static const ResourceDefaults defaults = [] {
        ResourceDefaults d = MakeResourceDefaults(TALVIRA_DATA_DIR, TALVIRA_BIN_DIR);
        d.cacheDir = DefaultCacheDirectory(std::getenv("XDG_CACHE_HOME"));
        return d;
    }();
    return defaults;
}

// The default of the keyTrans resource, one Xt binding to a line. The literals are joined into one
// string, so a line added without its \n would run into the next.
const char kDefaultKeyTrans[] = "<Key>h: home()\n"
                                "<Key>u: back()\n"
                                "<Key>l: reload()\n"
                                "<Key>?: help()\n"
                                "<Key>q: quit()\n"
                                "<Key>d: source()\n"
                                "<Key>o: open()\n"
                                "<Key>f: file()\n"
                                "<Key>s: search()\n"
                                "<Key>m: bookmark()\n"
                                "<Key>i: deferpix()\n";

namespace {

// The toolkit's records take non-const strings it never writes to.
String S(const char* text) {
    return const_cast<String>(text);
}

// The record keeps the pointer def, not a copy, and for a string resource Xt puts that same
// pointer into the field. The text must therefore live as long as the resources are used. A null
// def leaves the field null.
XtResource StringResource(const char* name, const char* cls, Cardinal offset, const char* def) {
    return {S(name),
            S(cls),
            S(XtRString),
            sizeof(String),
            offset,
            S(XtRString),
            reinterpret_cast<XtPointer>(const_cast<char*>(def))};
}

// The default is given as text for each type and Xt converts it, as "14400" to the int 14400. The
// size must be that of the field, because the converted value is stored with it.
XtResource TypedResource(const char* name, const char* cls, const char* type, Cardinal size,
                         Cardinal offset, const char* def) {
    return {S(name),
            S(cls),
            S(type),
            size,
            offset,
            S(XtRString),
            reinterpret_cast<XtPointer>(const_cast<char*>(def))};
}

} // namespace

// The offsets are those of CookieResources, so the list may only be used to fill that struct.
// cookieAllow and cookieDeny share the class Domains; a setting made by class reaches both.
std::vector<XtResource> MakeCookieResourceList() {
    auto at = [](std::size_t offset) { return static_cast<Cardinal>(offset); };
    return {
        StringResource("cookiePolicy", "CookiePolicy", at(offsetof(CookieResources, cookiePolicy)),
                       "firstParty"),
        StringResource("cookieAllow", "Domains", at(offsetof(CookieResources, cookieAllow)),
                       nullptr),
        StringResource("cookieDeny", "Domains", at(offsetof(CookieResources, cookieDeny)), nullptr),
        StringResource("cookieFile", "File", at(offsetof(CookieResources, cookieFile)),
                       "~/.talvira_cookies"),
    };
}

// Offsets into AppResources, so the list below fits no other struct.
#define OFF(field) static_cast<Cardinal>(XtOffsetOf(AppResources, field))
// The field's name also becomes the resource's name, here and in the two macros below. Renaming a
// field thus renames what users write in their settings.
#define STR(name, cls, def) StringResource(#name, cls, OFF(name), def)
// The field must be declared Boolean, which is smaller than int in Xt; the size given here has to
// match it.
#define BOOL(name, cls, def) TypedResource(#name, cls, XtRBoolean, sizeof(Boolean), OFF(name), def)
#define INT(name, cls, def) TypedResource(#name, cls, XtRInt, sizeof(int), OFF(name), def)

// The list points into the strings of d, so d must stay alive and unchanged as long as the list or
// the values read through it are in use; a temporary would not do. A new setting needs a field in
// AppResources and an entry here.
std::vector<XtResource> MakeResourceList(const ResourceDefaults& d) {
    return {
        STR(convertFiles, "Files", d.convertFiles.c_str()),
        STR(homeURL, "URL", d.homeURL.c_str()),
        STR(helpURL, "URL", d.helpURL.c_str()),
        BOOL(showURL, "Boolean", "True"),
        BOOL(showTitle, "Boolean", "True"),
        BOOL(anchorDisplay, "Boolean", "False"),
        STR(button1Box, "BoxList",
            "quit, open, home, back, forward, source, reload, file, help, bookmark, search, "
            "cancel, deferpix"),
        STR(button2Box, "BoxList", nullptr),
        STR(keyTrans, "String", kDefaultKeyTrans),
        BOOL(cacheOff, "Boolean", "False"),
        STR(cacheDir, "CacheDir", d.cacheDir.c_str()),
        INT(cacheTTL, "CacheTTL", "14400"),
        INT(cacheSize, "CacheSize", "4000000"),
        BOOL(cacheClean, "CacheClean", "True"),
        STR(mimeTypeFiles, "Files", d.mimeTypeFiles.c_str()),
        STR(mailCapFiles, "Files", d.mailCapFiles.c_str()),
        STR(bookmarkFile, "File", "~/.talvira_bookmark"),
        STR(protocolFiles, "Files", d.protocolFiles.c_str()),
        INT(statusUpdate, "StatusUpdate", "10"),
        STR(path, "Path", d.path.c_str()),
        INT(inPort, "InPort", "0"),
        STR(languageDB, "LanguageDB", nullptr),
        STR(httpProxy, "URL", nullptr),
        STR(gopherProxy, "URL", nullptr),
        STR(ftpProxy, "URL", nullptr),
        STR(waisProxy, "URL", nullptr),
        STR(newsProxy, "URL", nullptr),
        STR(nntpProxy, "URL", nullptr),
        STR(email, "Email", nullptr),
        STR(urnProxy, "URL", nullptr),
        STR(noProxy, "URLs", nullptr),
        STR(allProxy, "Proxy", nullptr),
        INT(maxColors, "MaxColors", "256"),
        STR(cacheInfoFiles, "Files", d.cacheInfoFiles.c_str()),
        BOOL(cacheIgnoreExpires, "Boolean", "False"),
        TypedResource("gammaCorrect", "GammaCorrect", XtRFloat, sizeof(float), OFF(gammaCorrect),
                      "0.0"),
        BOOL(openButtonShortcut, "Boolean", "True"),
        STR(localIndexFiles, "LocalIndexFiles", "index.html"),
        INT(silenceTimeout, "SilenceTimeout", "30"),
        INT(maxDocumentBytes, "MaxDocumentBytes", "268435456"),
        BOOL(confirmKeys, "Boolean", "True"),
        STR(browseTrans, "Translations", nullptr),
        INT(zoom, "Zoom", "100"),
        BOOL(zoomPictures, "Boolean", "False"),
        INT(maxServerConnections, "MaxServerConnections", "6"),
        INT(maxConnections, "MaxConnections", "16"),
    };
}
