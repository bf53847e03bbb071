// Tests of the origin rule (what a document may load on its own) and of the checks on
// what a server may hand to a terminal program.
#include <gtest/gtest.h>

#include "core/stringdb.h"
#include "retrieval/document.h"
#include "retrieval/origin.h"

namespace {

// Checks which addresses a document may load without the user, and which strings may go to a
// terminal program as host, port or user. CheckOrigin weighs the asking scheme, the parsed target
// and the kind of use, and answers allow, refuse or offer; OriginScheme derives that asking scheme
// from an address and a pushed flag, and OriginMessage words the answer for the user. LoadRefresh
// is then run on whole documents to see the same rule at work on a real path. Tests that look at
// message text first reset the string database and add a language.
TEST(Origin, TheRuleForRedirectsRefreshesAndPictures) {
    using V = OriginVerdict;
    using U = OriginUse;
    struct Case {
        const char* from; // the asking document's scheme; "" the user
        const char* to;
        // The use can change the verdict for the same two schemes: http to telnet is offered for a
        // redirect but refused for a picture.
        U use;
        V want;
    };
    // Schemes count in any case, so "FILE:" is refused and "HTTP:" allowed like their lower-case
    // forms.
    const Case cases[] = {
        // The user, and local documents, may name anything.
        {"", "file:///etc/passwd", U::kRedirect, V::kAllow},
        {"", "telnet://host/", U::kRedirect, V::kAllow},
        {"file", "file:///usr/share/pic.gif", U::kEmbed, V::kAllow},
        {"file", "file:///tmp/next.html", U::kRefresh, V::kAllow},
        // A network document never reaches local files.
        {"http", "file:///etc/passwd", U::kRedirect, V::kRefuse},
        {"https", "file:///root/", U::kRedirect, V::kRefuse},
        {"http", "FILE:///etc/shadow", U::kEmbed, V::kRefuse},
        {"http", "file:///etc/passwd", U::kRefresh, V::kRefuse},
        {"ftp", "file:///etc/passwd", U::kRedirect, V::kRefuse},
        {"gopher", "file:///etc/passwd", U::kEmbed, V::kRefuse},
        {"push", "file:///etc/shadow", U::kEmbed, V::kRefuse},
        {"push", "file:///etc/shadow", U::kRefresh, V::kRefuse},
        {"http", "/etc/passwd", U::kRedirect, V::kRefuse}, // no scheme at all
        // Cross-scheme redirects and refreshes: only to http, https and ftp.
        {"http", "https://example.org/", U::kRedirect, V::kAllow},
        {"https", "http://example.org/", U::kRedirect, V::kAllow},
        {"http", "ftp://example.org/x", U::kRedirect, V::kAllow},
        {"http", "HTTP://example.org/", U::kRefresh, V::kAllow},
        {"gopher", "gopher://example.org/1", U::kRedirect, V::kAllow}, // same scheme
        {"http", "gopher://example.org/1", U::kRedirect, V::kOffer},
        {"http", "telnet://--trace=x/", U::kRedirect, V::kOffer},
        {"http", "tn3270://host/", U::kRefresh, V::kOffer},
        {"http", "news:comp.os", U::kRedirect, V::kOffer},
        {"push", "gopher://example.org/1", U::kRefresh, V::kOffer},
        // Pictures come over the network protocols only.
        {"http", "http://example.org/a.gif", U::kEmbed, V::kAllow},
        {"http", "ftp://example.org/a.gif", U::kEmbed, V::kAllow},
        {"http", "gopher://example.org/Ia.gif", U::kEmbed, V::kAllow},
        {"http", "telnet://host/", U::kEmbed, V::kRefuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        URLPtr to = ParseURL(c.to);
        // A failed assertion leaves the whole test, not just this row, because the next line
        // dereferences the pointer.
        ASSERT_TRUE(to);
        // The cast lets a failure print the verdicts as plain numbers.
        EXPECT_EQ(static_cast<int>(CheckOrigin(c.from, *to, c.use)), static_cast<int>(c.want));
    }
}

TEST(Origin, DocumentsCountByTheirAddressOrAsPushed) {
    // Written in upper case to hold that the scheme comes out in lower case, the form the table
    // above passes to CheckOrigin.
    URLPtr page = ParseURL("HTTPS://example.org/");
    ASSERT_TRUE(page);
    EXPECT_EQ(OriginScheme(page.get(), false), "https");
    // A pushed body counts as from the network whatever address it claims.
    URLPtr claimed = ParseURL("file:///home/u/page.html");
    EXPECT_EQ(OriginScheme(claimed.get(), true), "push");
    // No address and no push gives the empty scheme, which CheckOrigin treats as the user.
    EXPECT_EQ(OriginScheme(nullptr, false), "");
    EXPECT_TRUE(IsLocalScheme("file"));
    // Local is wider than files here: telnet counts too.
    EXPECT_TRUE(IsLocalScheme("telnet"));
    EXPECT_FALSE(IsLocalScheme("http"));
    EXPECT_FALSE(IsLocalScheme("push"));
}

TEST(Origin, MessagesLinkOnlyWhatMayBeFollowed) {
    ResetStringDB();
    AddLanguage(nullptr);
    // The quote and the angle bracket would close the href attribute and open an element of their
    // own if the address were copied into the message as it is.
    URLPtr telnet = ParseURL("telnet://host.example:23/\"><img src=x>");
    ASSERT_TRUE(telnet);
    std::string offer = OriginMessage(*telnet, OriginVerdict::kOffer);
    EXPECT_NE(offer.find("<a href=\""), std::string::npos) << offer;
    EXPECT_EQ(offer.find("<img"), std::string::npos) << offer; // the address is escaped
    URLPtr file = ParseURL("file:///etc/passwd");
    std::string refused = OriginMessage(*file, OriginVerdict::kRefuse);
    // A refusal has no link to follow but still names the address, so the user can see what was
    // turned down.
    EXPECT_EQ(refused.find("<a "), std::string::npos) << refused;
    EXPECT_NE(refused.find("/etc/passwd"), std::string::npos) << refused;
}

TEST(TerminalArguments, OnlyPlainHostsPortsAndUsersPass) {
    struct Case {
        const char* text;
        bool host, port, user;
    };
    // Each text meets three separate rules. 65535 is the last port taken; 65536 and 0 fail as
    // ports but pass as hosts and users, being plain digits. A leading hyphen fails all three,
    // since the terminal program could read such text as an option.
    const Case cases[] = {
        {"lib.example", true, false, true},
        {"127.0.0.1", true, false, true},
        {"::1", true, false, false},
        {"23", true, true, true},
        {"65535", true, true, true},
        {"65536", true, false, true},
        {"0", true, false, true},
        {"", false, false, true},
        {"--trace=/home/u/notes.txt", false, false, false},
        {"-lroot", false, false, false},
        {"host name", false, false, false},
        {"host;rm", false, false, false},
        {"$(reboot)", false, false, false},
        {"23 x", false, false, false},
        {"+23", false, false, false},
        {"_x", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsSafeTerminalHost(c.text), c.host);
        EXPECT_EQ(IsSafeTerminalPort(c.text), c.port);
        EXPECT_EQ(IsSafeTerminalUser(c.text), c.user);
    }
}

// A page's refresh goes the way of a relocation, with the page as the one asking.
TEST(Origin, RefreshesOfNetworkAndPushedPagesStayOffLocalFiles) {
    ResetStringDB();
    AddLanguage(nullptr);
    // The last two rows both have file addresses; the pushed flag alone turns the load into a
    // refusal.
    struct Case {
        const char* page;
        bool pushed;
        bool loads; // the local file is loaded
    } cases[] = {
        {"http://127.0.0.1:9/page.html", false, false},
        {"file://localhost/tmp/claimed.html", true, false},
        {"file://localhost/tmp/page.html", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Document page;
        page.url = ParseURL(c.page);
        page.pushed = c.pushed;
        DocPtr next = LoadRefresh(page, "file://localhost/etc/hostname", nullptr, nullptr);
        ASSERT_TRUE(next);
        const std::string text = next->data.value_or("");
        // Only the words of the refusal are searched for, so the row that loads does not depend on
        // what /etc/hostname holds.
        EXPECT_EQ(text.find("may not open local files") == std::string::npos, c.loads) << text;
        EXPECT_TRUE(next->indirect || next->status == DS_ERROR);
    }
}

} // namespace
