// Which addresses a document may make the browser load on its own: the rule for
// redirects, pictures, refreshes and pushed documents, in one place.
#pragma once
#include <string>
#include <string_view>

#include "retrieval/url.h"

// How a document asks for another address.
enum class OriginUse {
    kRedirect, // a Location (or URI) header; a refresh goes the same way
    kRefresh,  // a <meta http-equiv=refresh> or Refresh header
    kEmbed,    // a picture in the page
};

enum class OriginVerdict {
    kAllow,  // load it
    kOffer,  // do not load it; show a message page with a link the user may follow
    kRefuse, // do not load it; name it on a message page without a link
};

// The scheme a document counts as coming from: its URL's scheme, "push" for a
// document that came through the input port, or empty for one the browser made
// itself (a message page, a page without an address). Empty counts as the user.
std::string OriginScheme(const URLParts* url, bool pushed);

// True for schemes whose documents come from the file system or local programs
// rather than from a server: "file", and any scheme without a network client.
bool IsLocalScheme(std::string_view scheme);

// The rule. A document the user opened (from_scheme empty) or one that is itself
// local may name anything. A document from the network (or pushed) may not reach
// a local scheme; a redirect or refresh may change its scheme only to http, https
// or ftp, and any other target is offered as a link; a picture loads only over
// http, https, ftp or gopher.
OriginVerdict CheckOrigin(std::string_view from_scheme, const URLParts& to, OriginUse use);

// The message page text for a target that was not loaded: with a link for kOffer,
// the address as text only for kRefuse.
std::string OriginMessage(const URLParts& to, OriginVerdict verdict);

// What a server may hand to a terminal program (telnet, rlogin, tn3270) as its host,
// port and user: a host name or address that never starts with "-" (letters,
// digits, ".", "-", "_", and ":" for IPv6), a decimal port from 1 to 65535, a user
// name of the same characters as a host (empty allowed). Anything else could
// become an option of the program.
bool IsSafeTerminalHost(std::string_view host);
bool IsSafeTerminalPort(std::string_view port);
bool IsSafeTerminalUser(std::string_view user);
