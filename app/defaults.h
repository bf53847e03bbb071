// Built-in defaults of the application resources and the resource list that carries them.
#pragma once
#include <X11/Intrinsic.h>

#include <string>
#include <string_view>
#include <vector>

// The defaults that name the data or the program directory.
struct ResourceDefaults {
    std::string convertFiles;
    std::string homeURL;
    std::string helpURL;
    std::string mimeTypeFiles;
    std::string mailCapFiles;
    std::string protocolFiles;
    std::string path;
    std::string cacheInfoFiles;
    std::string cacheDir;
};

ResourceDefaults MakeResourceDefaults(std::string_view data_dir, std::string_view bin_dir);
// The default cache directory: $XDG_CACHE_HOME/talvira when that is an absolute name, else
// "~/.cache/talvira".
std::string DefaultCacheDirectory(const char* xdg_cache_home);
// The defaults for the directories this program was built with.
const ResourceDefaults& BuiltinResourceDefaults();

// The default of keyTrans: eleven bindings, each line ended by a newline.
extern const char kDefaultKeyTrans[];

// The cookie settings, a second group of application resources.
struct CookieResources {
    String cookiePolicy; // "all", "firstParty" or "none"
    String cookieAllow;  // domains whose cookies are always kept and sent
    String cookieDeny;   // domains whose cookies are never kept nor sent
    String cookieFile;   // where persistent cookies are kept; empty: memory only
};
std::vector<XtResource> MakeCookieResourceList();

// Number of application resources.
constexpr int kResourceCount = 46;

// The application resource list, in order, addressing the fields of
// AppResources; the string defaults point into defaults, which must outlive it.
std::vector<XtResource> MakeResourceList(const ResourceDefaults& defaults);
