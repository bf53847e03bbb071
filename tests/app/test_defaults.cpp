// Tests of the built-in resource defaults and of reading the application resources into root.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>

#include <cstring>
#include <string>

#include "app/defaults.h"
#include "app/main.h"
#include "retrieval/cookies.h"
#include "talvira_config.h"
#include "tests/app/xt_fixture.h"

// With the XFree86 directories the defaults are exactly the documented ones.
TEST(ResourceDefaults, XFree86Directories) {
    ResourceDefaults d = MakeResourceDefaults("/XFree86/lib/X11/talvira", "/XFree86/bin");
    EXPECT_EQ(d.convertFiles, "~/.talvira_convert:/XFree86/lib/X11/talvira/convert");
    EXPECT_EQ(d.homeURL, "file:/XFree86/lib/X11/talvira/home.html");
    EXPECT_EQ(d.helpURL, "file:/XFree86/lib/X11/talvira/help.html");
    EXPECT_EQ(d.mimeTypeFiles, "~/.talvira_mime.types:/XFree86/lib/X11/talvira/mime.types");
    EXPECT_EQ(d.mailCapFiles, "~/.mailcap:/XFree86/lib/X11/talvira/mailcap");
    EXPECT_EQ(d.protocolFiles, "~/.talvira_protocol:/XFree86/lib/X11/talvira/protocol");
    EXPECT_EQ(d.path, "/XFree86/bin");
    EXPECT_EQ(d.cacheInfoFiles, "~/.talvira_cacheinfo:/XFree86/lib/X11/talvira/cacheinfo");
}

namespace {

AppResources Retrieve(XtApp& x, const ResourceDefaults& d) {
    std::vector<XtResource> list = MakeResourceList(d);
    AppResources res;
    std::memset(&res, 0xA5, sizeof res); // every field must be written by the toolkit
    XtGetApplicationResources(x.shell(), &res, list.data(), static_cast<Cardinal>(list.size()),
                              nullptr, 0);
    return res;
}

std::string Str(const char* s) {
    return s ? s : "<none>";
}

} // namespace

// Every field gets its default through the toolkit: this proves names, types,
// sizes and offsets of the whole list together.
TEST(ResourceList, DefaultsReachEveryField) {
    XtApp x;
    REQUIRE_DISPLAY(x);
    ResourceDefaults d = MakeResourceDefaults("/XFree86/lib/X11/talvira", "/XFree86/bin");
    ASSERT_EQ(MakeResourceList(d).size(), static_cast<std::size_t>(kResourceCount));
    AppResources r = Retrieve(x, d);

    const struct {
        const char* name;
        const char* value;
        std::string expected;
    } strings[] = {
        {"convertFiles", r.convertFiles, d.convertFiles},
        {"homeURL", r.homeURL, d.homeURL},
        {"helpURL", r.helpURL, d.helpURL},
        {"button1Box", r.button1Box,
         "quit, open, home, back, forward, source, reload, file, help, bookmark, search, cancel, "
         "deferpix"},
        {"button2Box", r.button2Box, "<none>"},
        {"cacheDir", r.cacheDir, "~/.cache/talvira"},
        {"mimeTypeFiles", r.mimeTypeFiles, d.mimeTypeFiles},
        {"mailCapFiles", r.mailCapFiles, d.mailCapFiles},
        {"bookmarkFile", r.bookmarkFile, "~/.talvira_bookmark"},
        {"protocolFiles", r.protocolFiles, d.protocolFiles},
        {"path", r.path, "/XFree86/bin"},
        {"languageDB", r.languageDB, "<none>"},
        {"browseTrans", r.browseTrans, "<none>"},
        {"httpProxy", r.httpProxy, "<none>"},
        {"gopherProxy", r.gopherProxy, "<none>"},
        {"ftpProxy", r.ftpProxy, "<none>"},
        {"waisProxy", r.waisProxy, "<none>"},
        {"newsProxy", r.newsProxy, "<none>"},
        {"nntpProxy", r.nntpProxy, "<none>"},
        {"email", r.email, "<none>"},
        {"urnProxy", r.urnProxy, "<none>"},
        {"noProxy", r.noProxy, "<none>"},
        {"allProxy", r.allProxy, "<none>"},
        {"cacheInfoFiles", r.cacheInfoFiles, d.cacheInfoFiles},
        {"localIndexFiles", r.localIndexFiles, "index.html"},
    };
    for (const auto& row : strings)
        EXPECT_EQ(Str(row.value), row.expected) << row.name;

    EXPECT_EQ(Str(r.keyTrans), "<Key>h: home()\n<Key>u: back()\n<Key>l: reload()\n<Key>?: help()\n"
                               "<Key>q: quit()\n<Key>d: source()\n<Key>o: open()\n<Key>f: file()\n"
                               "<Key>s: search()\n<Key>m: bookmark()\n<Key>i: deferpix()\n");

    const struct {
        const char* name;
        int value;
        int expected;
    } numbers[] = {
        {"showURL", r.showURL, True},
        {"showTitle", r.showTitle, True},
        {"anchorDisplay", r.anchorDisplay, False},
        {"cacheOff", r.cacheOff, False},
        {"cacheTTL", r.cacheTTL, 14400},
        {"cacheSize", r.cacheSize, 4000000},
        {"cacheClean", r.cacheClean, True},
        {"statusUpdate", r.statusUpdate, 10},
        {"inPort", r.inPort, 0},
        {"maxColors", r.maxColors, 256},
        {"cacheIgnoreExpires", r.cacheIgnoreExpires, False},
        {"openButtonShortcut", r.openButtonShortcut, True},
        {"silenceTimeout", r.silenceTimeout, 30},
        {"maxDocumentBytes", r.maxDocumentBytes, 256 << 20},
        {"confirmKeys", r.confirmKeys, True},
        {"zoom", r.zoom, 100},
        {"zoomPictures", r.zoomPictures, False},
        {"maxServerConnections", r.maxServerConnections, 6},
        {"maxConnections", r.maxConnections, 16},
    };
    for (const auto& row : numbers)
        EXPECT_EQ(row.value, row.expected) << row.name;
    EXPECT_EQ(r.gammaCorrect, 0.0f);
}

// The cache is the user's own: under $XDG_CACHE_HOME when that names a directory absolutely,
// else under ~/.cache; never a directory shared by every user.
TEST(ResourceList, CacheDirectoryIsPerUser) {
    EXPECT_EQ(DefaultCacheDirectory("/home/u/.xdg-cache"), "/home/u/.xdg-cache/talvira");
    EXPECT_EQ(DefaultCacheDirectory(nullptr), "~/.cache/talvira");
    EXPECT_EQ(DefaultCacheDirectory(""), "~/.cache/talvira");
    EXPECT_EQ(DefaultCacheDirectory("relative/cache"), "~/.cache/talvira");
}

// Resources set in the database override the defaults, under the documented
// names and classes; an empty proxy stays an empty text, not none.
TEST(ResourceList, DatabaseOverridesByNameAndClass) {
    XtApp x({"override.cacheTTL: 5", "override*CacheSize: 1234",
             "override*httpProxy:", "override*Email: me@here", "override*cacheOff: true",
             "override*gammaCorrect: 2.2", "override*Boolean: false", "override*InPort: -3"},
            "override");
    REQUIRE_DISPLAY(x);
    AppResources r = Retrieve(x, BuiltinResourceDefaults());
    EXPECT_EQ(r.cacheTTL, 5);
    EXPECT_EQ(r.cacheSize, 1234);
    ASSERT_NE(r.httpProxy, nullptr);
    EXPECT_STREQ(r.httpProxy, "");
    EXPECT_STREQ(r.email, "me@here");
    EXPECT_TRUE(r.cacheOff);
    EXPECT_FLOAT_EQ(r.gammaCorrect, 2.2f);
    EXPECT_EQ(r.inPort, -3);
    // The class "Boolean" covers showURL, showTitle, anchorDisplay,
    // cacheIgnoreExpires and openButtonShortcut, but not cacheClean.
    EXPECT_FALSE(r.showURL);
    EXPECT_FALSE(r.showTitle);
    EXPECT_FALSE(r.openButtonShortcut);
    EXPECT_TRUE(r.cacheClean);
}

// The built-in defaults follow the directories the program was built with.
TEST(ResourceDefaults, BuiltFromBuildSettings) {
    const ResourceDefaults& d = BuiltinResourceDefaults();
    ResourceDefaults expected = MakeResourceDefaults(TALVIRA_DATA_DIR, TALVIRA_BIN_DIR);
    EXPECT_EQ(d.homeURL, expected.homeURL);
    EXPECT_EQ(d.path, expected.path);
    EXPECT_EQ(d.mailCapFiles, expected.mailCapFiles);
}

// The cookie settings: defaults, then resource lines, turned into the installed jar.
TEST(CookieResourceList, DefaultsAndSettingsReachTheJar) {
    {
        XtApp x;
        REQUIRE_DISPLAY(x);
        std::vector<XtResource> list = MakeCookieResourceList();
        CookieResources res;
        std::memset(&res, 0xA5, sizeof res);
        XtGetApplicationResources(x.shell(), &res, list.data(), static_cast<Cardinal>(list.size()),
                                  nullptr, 0);
        EXPECT_EQ(Str(res.cookiePolicy), "firstParty");
        EXPECT_EQ(Str(res.cookieAllow), "<none>");
        EXPECT_EQ(Str(res.cookieDeny), "<none>");
        EXPECT_EQ(Str(res.cookieFile), "~/.talvira_cookies");
    }
    XtApp x({"*cookiePolicy: none", "*cookieAllow: bank.example shop.example",
             "*cookieDeny: ads.example", "*cookieFile: "});
    REQUIRE_DISPLAY(x);
    std::vector<XtResource> list = MakeCookieResourceList();
    CookieResources res{};
    XtGetApplicationResources(x.shell(), &res, list.data(), static_cast<Cardinal>(list.size()),
                              nullptr, 0);
    SetUpCookies(res);
    ASSERT_NE(ActiveCookieJar(), nullptr);
    EXPECT_EQ(ActiveCookieJar()->file(), "");
    EXPECT_EQ(ActiveCookieSettings().policy, CookiePolicy::kNone);
    EXPECT_EQ(ActiveCookieSettings().allow,
              (std::vector<std::string>{"bank.example", "shop.example"}));
    EXPECT_EQ(ActiveCookieSettings().deny, std::vector<std::string>{"ads.example"});

    // A name that is no policy is reported and the default used.
    CookieResources bad{};
    bad.cookiePolicy = const_cast<String>("sometimes");
    testing::internal::CaptureStderr();
    SetUpCookies(bad);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cookiePolicy \"sometimes\""), std::string::npos) << said;
    EXPECT_EQ(ActiveCookieSettings().policy, CookiePolicy::kFirstParty);
    InstallCookieJar(nullptr, {});
}
