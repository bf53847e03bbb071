// The document record, header-line parsing, protocol files and the fetch dispatcher.
#include "retrieval/document.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/cache.h"
#include "retrieval/cookies.h"
#include "retrieval/ftp.h"
#include "retrieval/gopher.h"
#include "retrieval/http.h"
#include "retrieval/local.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/origin.h"
#include "retrieval/secure.h"
#include "core/ascii.h"

const ProtocolRow protocols[] = {
    {"ftp", ftp, "ftp_proxy"},
    {"http", http, "http_proxy"},
    {"gopher", gopherplain, "gopher_proxy"},
    {"gopherp", gopherplus, "gopher_proxy"},
    {"file", file, nullptr},
    {"telnet", telnet, nullptr},
    {"tn3270", tn3270, nullptr},
    {"wais", nullptr, "wais_proxy"},
    {"news", nullptr, "news_proxy"},
    {"nntp", nullptr, "nntp_proxy"},
    {"urn", nullptr, "urn_proxy"},
    // The browser's own pages (about:cookies); never proxied.
    {"about", about, nullptr},
    // TLS in the browser; never through an HTTP proxy, which would see the request.
    {"https", https, nullptr},
};
const int protocol_count = sizeof(protocols) / sizeof(protocols[0]);

namespace {

// The leading decimal number of a header value, as atoi reads it, kept within int.
int LeadingNumber(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

DocPtr Message(const char* key) {
    return BuildMessageDocument(GetFromStringDB(key));
}

// The page for a load that gave nothing: the reason the network layer noted
// (a silent server, a document over the limit, a reset), else "could not load".
DocPtr NoLoadMessage(const URLParts& url) {
    std::string address = MakeURL(url, false);
    NetFailure failure = LastNetFailure();
    std::string reason = NetFailureText(failure, address);
    if (!reason.empty()) return BuildMessageDocument(std::move(reason));
    return BuildMessageDocument(std::string(GetFromStringDB("noload")) + EscapeHTML(address));
}

// The text shown when relocations keep coming; a language file may give its own.
DocPtr TooManyRelocationsMessage(const std::string& target) {
    const char* text = NGetFromStringDB("relocations");
    if (!text) text = "<h1>Error</h1>Too many relocations in a row.  The last one named:<p>";
    return BuildMessageDocument(std::string(text) + EscapeHTML(target));
}

const ProtocolRow* FindProtocolRow(std::string_view protocol, bool need_handler) {
    for (int i = 0; i < protocol_count; ++i) {
        if (need_handler && !protocols[i].handler) continue;
        if (EqualNoCase(protocol, protocols[i].protocol)) return &protocols[i];
    }
    return nullptr;
}

// A setting from the environment, else from the catalogue. An empty value counts
// as unset, the way "http_proxy=" is used to turn a proxy off.
const char* ProxySetting(const char* key) {
    const char* value = std::getenv(key);
    if (value && *value) return value;
    value = NGetFromStringDB(key);
    if (value && *value) return value;
    return nullptr;
}

// True when the host is kept direct by the no_proxy list: any entry (split at runs
// of commas) that ends the host name, ignoring case; an empty entry ends every name.
bool ExcludedFromProxy(const OptString& host) {
    const char* list = std::getenv("no_proxy");
    if (!list) list = NGetFromStringDB("no_proxy");
    if (!list || !host || host->empty()) return false;
    const char* rest = list;
    while (rest) {
        auto entry = mystrtok(rest, ',', &rest);
        if (!entry) break;
        if (EndsWithNoCase(*host, *entry)) return true;
    }
    return false;
}

DocPtr LoadDocumentFollowing(const URLParts& url, const ProtocolList* protocol_list,
                             const MIMETypeList* mime_types, bool reload, int relocations);

// One relocation from url to location and the load of its target: the checks every
// relocation gets, whether the server sent it or the page asked for it. from is the
// scheme the asking document counts as coming from (see origin.h).
DocPtr Relocate(const URLParts& url, const std::string& location, const ProtocolList* protocol_list,
                const MIMETypeList* mime_types, bool reload, int relocations, bool to_itself,
                const std::string& from, OriginUse use) {
    if (!to_itself && MakeURL(url, false) == location) return Message("loops");
    URLPtr next = ParseURL(location);
    if (!next || !IsAbsoluteURL(*next)) return Message("invlocation");
    // A cycle through several URLs is cut off here; a relocation to the URL
    // itself was caught above.
    if (relocations >= kMaxRelocations) return TooManyRelocationsMessage(location);
    // A document from the network may not send the browser to a local file or
    // program, nor to another scheme than http, https or ftp without the user
    // following a link.
    OriginVerdict verdict = CheckOrigin(from, *next, use);
    if (verdict != OriginVerdict::kAllow)
        return BuildMessageDocument(OriginMessage(*next, verdict));
    // Credentials go along only to the same server, so that a relocation
    // cannot hand a password to another host.
    if (url.username && url.password && url.auth_type && SameServer(url, *next)) {
        next->username = url.username;
        next->password = url.password;
        next->auth_type = url.auth_type;
    }
    DocPtr doc;
    if (!reload) doc = ReadCache(*next);
    if (doc)
        doc->relocations = relocations + 1;
    else
        doc = LoadDocumentFollowing(*next, protocol_list, mime_types, reload, relocations + 1);
    // The user did not open it: a viewer for it asks first.
    if (doc) doc->indirect = true;
    return doc;
}

DocPtr LoadDocumentFollowing(const URLParts& url, const ProtocolList* protocol_list,
                             const MIMETypeList* mime_types, bool reload, int relocations) {
    SetNetFailure(NetFailure::kNone);
    DocPtr doc = ExternalProtocol(url, protocol_list);
    if (!doc) doc = ProxyProtocol(url, mime_types, reload);
    if (!doc) doc = LocalProtocol(url, mime_types);
    if (!doc) return NoLoadMessage(url);
    // Cookies of the reply are kept before a relocation is followed, so that they
    // go with the request for the new location.
    TakeSetCookies(url, *doc);

    if (doc->status == DS_RELOCATE) {
        const char* target = GetMIMEValue(doc->mime_fields, "location", false);
        if (!target) target = GetMIMEValue(doc->mime_fields, "uri", false);
        if (!target) return doc;
        std::string location = target;
        doc.reset();
        return Relocate(url, location, protocol_list, mime_types, reload, relocations, false,
                        OriginScheme(&url, false), OriginUse::kRedirect);
    }

    if (!doc->data) return NoLoadMessage(url);
    doc->url = DupURLParts(url);
    doc->relocations = relocations;
    return doc;
}

void CloseFd(int fd) {
    if (fd >= 0) close(fd);
}

} // namespace

DocPtr CreateDocument() {
    return std::make_unique<Document>();
}

DocPtr BuildDocument(std::optional<std::string> data, int length, const char* content_type,
                     bool cacheable) {
    DocPtr doc = CreateDocument();
    if (data) {
        // The record never claims more bytes than it holds.
        if (length < 0) length = 0;
        if (static_cast<std::size_t>(length) < data->size()) data->resize(length);
        doc->length = static_cast<int>(data->size());
        doc->data = std::move(data);
    }
    if (content_type) doc->content_type = content_type;
    doc->cacheable = cacheable;
    return doc;
}

DocPtr BuildMessageDocument(std::string text) {
    int length = static_cast<int>(text.size());
    DocPtr doc = BuildDocument(std::move(text), length, "text/html", false);
    doc->status = DS_ERROR;
    return doc;
}

std::string BuildDocumentInfo(const Document& doc) {
    std::string info;
    for (const MIMEField& field : doc.mime_fields) {
        info += field.name;
        info += ": ";
        if (field.value) info += *field.value;
        info += '\n';
    }
    info += '\n';
    if (doc.data) {
        std::size_t length =
            std::min<std::size_t>(doc.length > 0 ? doc.length : 0, doc.data->size());
        std::string_view bytes(doc.data->data(), length);
        info += bytes.substr(0, bytes.find('\0'));
    }
    return info;
}

// Splits "Name: value" the way the scan "%[^:] %[:] %[^\r\n]" does: the name
// runs to the first colon (blanks before it stay), then blanks, a run of colons
// and more blanks are skipped, and the value runs to the end of the line.
std::optional<MIMEField> CreateMIMEField(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::size_t pos = colon;
    while (pos < line.size() && line[pos] == ':')
        ++pos;
    while (pos < line.size() && AsciiIsSpace(line[pos]))
        ++pos;
    std::size_t end = line.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = line.size();
    if (end == pos) return std::nullopt;
    MIMEField field;
    field.name = std::string(line.substr(0, colon));
    field.value = std::string(line.substr(pos, end - pos));
    return field;
}

const char* GetMIMEValue(std::vector<MIMEField>& list, const char* name, bool once) {
    if (!name) return nullptr;
    for (MIMEField& field : list) {
        if (!EqualNoCase(field.name, name)) continue;
        if (!field.value) return nullptr;
        if (once) {
            if (field.used) return nullptr;
            field.used = true;
        }
        return field.value->c_str();
    }
    return nullptr;
}

const char* GetMIMEValue(const std::vector<MIMEField>& list, const char* name) {
    if (!name) return nullptr;
    for (const MIMEField& field : list)
        if (EqualNoCase(field.name, name)) return field.value ? field.value->c_str() : nullptr;
    return nullptr;
}

void ParseMIMEField(Document& doc, const MIMEField& field) {
    if (field.name.empty() || !field.value) return;
    const std::string& name = field.name;
    const std::string& value = *field.value;
    if (StartsWithNoCase(name, "content-type")) {
        doc.content_type = value;
    } else if (StartsWithNoCase(name, "x-pcontent-type")) {
        doc.pcontent_type = value;
    } else if (StartsWithNoCase(name, "content-length")) {
        doc.length = LeadingNumber(value);
    } else if (StartsWithNoCase(name, "x-pcontent-length")) {
        doc.plength = LeadingNumber(value);
    } else if (StartsWithNoCase(name, "x-url")) {
        if (!doc.url) doc.url = ParseURL(value);
    } else if (StartsWithNoCase(name, "pragma")) {
        const char* rest = value.c_str();
        while (rest) {
            auto word = mystrtok(rest, ' ', &rest);
            if (!word) break;
            if (EqualNoCase(*word, "no-cache")) doc.cacheable = false;
            if (EqualNoCase(*word, "nothing")) doc.status = DS_NOTHING;
        }
    } else if (StartsWithNoCase(name, "www-authenticate")) {
        doc.cacheable = false;
        std::size_t start = value.find_first_not_of(' ');
        if (start == std::string::npos) return;
        std::size_t end = value.find(' ', start);
        doc.auth_type = value.substr(start, end - start);
        if (end == std::string::npos) return;
        // The realm is what follows the first run of "=", quotes and all.
        std::size_t equals = value.find('=', end);
        if (equals == std::string::npos) return;
        std::size_t realm = value.find_first_not_of('=', equals);
        if (realm == std::string::npos) return;
        doc.realm = value.substr(realm);
    }
}

void AddMIMEField(Document& doc, MIMEField field) {
    ParseMIMEField(doc, field);
    doc.mime_fields.insert(doc.mime_fields.begin(), std::move(field));
}

ProtocolList ReadProtocolFiles(const char* path_list) {
    ProtocolList list;
    // A line is read in at most 5119 characters; the rest of a longer one is dropped.
    ReadConfigLines(path_list, 5120, [&list](const std::string& line) {
        // "%s %[^\n]": a word, blanks, then the rest of the line.
        std::size_t start = line.find_first_not_of(" \t\r\f\v");
        if (start == std::string::npos) return;
        std::size_t end = line.find_first_of(" \t\r\f\v", start);
        if (end == std::string::npos) return;
        std::size_t command = line.find_first_not_of(" \t\r\f\v", end);
        if (command == std::string::npos) return;
        list.push_back({line.substr(start, end - start), line.substr(command)});
    });
    return list;
}

DocPtr LoadDocument(const URLParts& url, const ProtocolList* protocol_list,
                    const MIMETypeList* mime_types, bool reload) {
    return LoadDocumentFollowing(url, protocol_list, mime_types, reload, 0);
}

DocPtr LoadRefresh(const Document& page, const std::string& location,
                   const ProtocolList* protocol_list, const MIMETypeList* mime_types) {
    if (!page.url) return Message("invlocation");
    // A page that reloads itself after a while is no loop; it is fetched anew.
    bool itself = MakeURL(*page.url, false) == location;
    // A pushed page counts as from the network, whatever address it claims.
    return Relocate(*page.url, location, protocol_list, mime_types, itself, page.relocations,
                    itself, OriginScheme(page.url.get(), page.pushed), OriginUse::kRefresh);
}

DocPtr ExternalProtocol(const URLParts& url, const ProtocolList* protocol_list) {
    if (!protocol_list || !url.protocol) return nullptr;
    const ProtocolEntry* entry = nullptr;
    for (const ProtocolEntry& candidate : *protocol_list) {
        if (EqualNoCase(candidate.protocol, *url.protocol)) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) return nullptr;
    int fds[2] = {-1, -1};
    if (PipeCommand(entry->command.c_str(), fds, true) < 0)
        return BuildMessageDocument(std::string(GetFromStringDB("nopipe")) + entry->command);
    DocPtr doc;
    // The program's input stays open until its answer is read: it sees the end of
    // the request by the empty line (and a POST body by its Content-length).
    if (http_request_external(fds[0], url) == 0) doc = ParseHTTPResponse(fds[1], nullptr);
    CloseFd(fds[0]);
    DropReadAhead(fds[1]);
    CloseFd(fds[1]);
    return doc;
}

bool ProxyApplies(const URLParts& url) {
    if (!url.protocol) return false;
    const ProtocolRow* row = FindProtocolRow(*url.protocol, false);
    if (!row || !row->proxy_key) return false;
    if (!ProxySetting(row->proxy_key) && !ProxySetting("all_proxy")) return false;
    return !ExcludedFromProxy(url.hostname);
}

DocPtr ProxyProtocol(const URLParts& url, const MIMETypeList* mime_types, bool reload) {
    if (!url.protocol) return Message("absurl");
    const ProtocolRow* row = FindProtocolRow(*url.protocol, false);
    if (!row || !row->proxy_key) return nullptr;
    const char* address = ProxySetting(row->proxy_key);
    if (!address) address = ProxySetting("all_proxy");
    if (!address) return nullptr;
    if (ExcludedFromProxy(url.hostname)) return nullptr;
    URLPtr proxy = ParseURL(address);
    if (!proxy || !IsAbsoluteURL(*proxy)) return Message("absrurl");
    return http_proxy(*proxy, url, mime_types, reload);
}

DocPtr LocalProtocol(const URLParts& url, const MIMETypeList* mime_types) {
    if (!url.protocol) return Message("absurl");
    const ProtocolRow* row = FindProtocolRow(*url.protocol, true);
    if (!row) return nullptr;
    return row->handler(url, mime_types);
}
