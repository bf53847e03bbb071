// The fetched-document record, header lines and the protocol dispatcher.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/url.h"

enum DocStatus { DS_OK = 0, DS_AUTH = 1, DS_ERROR = 2, DS_RELOCATE = 3, DS_NOTHING = 4 };

struct MIMEField {
    std::string name; // as received, case kept
    OptString value;
    bool used = false;
    bool applied = false; // an encoding already undone on the document's data
};

struct MIMEType; // mime.h
using MIMETypeList = std::vector<MIMEType>;

struct Document {
    URLPtr url;
    // The bytes; std::string keeps the extra 0 byte after them. None: nothing received.
    std::optional<std::string> data;
    int length = 0; // bytes in data; the announced Content-length while headers are read
    OptString content_type;
    std::optional<std::string> pdata; // converted form (convert.h)
    int plength = 0;
    OptString pcontent_type;
    // The charset the page converter read the page in (a CanonicalCharset name);
    // none when it did not run. Forms of the page are sent in it.
    OptString charset;
    bool from_cache = false;
    bool cacheable = true;
    int status = DS_OK;
    OptString realm;
    OptString auth_type;
    std::vector<MIMEField> mime_fields; // most recently parsed first
    int relocations = 0; // relocations and page refreshes followed in a row to reach it
    // Reached through a redirect or the input port rather than opened by the user:
    // an external viewer for it asks first.
    bool indirect = false;
    bool pushed = false; // came through the input port; judged as from the network
    // Why the data is shorter than the server meant it to be (a reset, a broken
    // chunked framing, fewer bytes than announced); none when it came whole.
    OptString truncated;
};
using DocPtr = std::unique_ptr<Document>;

struct ProtocolEntry {
    std::string protocol;
    std::string command;
};
using ProtocolList = std::vector<ProtocolEntry>;

using ProtocolHandler = DocPtr (*)(const URLParts& url, const MIMETypeList* mime_types);
struct ProtocolRow {
    const char* protocol;
    ProtocolHandler handler; // nullptr: only through a proxy or an external program
    const char* proxy_key;   // nullptr: never proxied
};
// The built-in handlers, first match wins.
extern const ProtocolRow protocols[];
extern const int protocol_count;

DocPtr CreateDocument();
// Takes or copies the bytes; data none gives length 0.
DocPtr BuildDocument(std::optional<std::string> data, int length, const char* content_type,
                     bool cacheable);
// A message page: type text/html, status DS_ERROR, not cacheable.
DocPtr BuildMessageDocument(std::string text);
inline void DestroyDocument(DocPtr doc) {
    doc.reset();
}
std::string BuildDocumentInfo(const Document& doc);

std::optional<MIMEField> CreateMIMEField(std::string_view line);
// Value of the first field named name (ignoring case); with once, a used field gives none.
const char* GetMIMEValue(std::vector<MIMEField>& list, const char* name, bool once);
const char* GetMIMEValue(const std::vector<MIMEField>& list, const char* name);
void ParseMIMEField(Document& doc, const MIMEField& field);
// ParseMIMEField, then put the field at the head of the document's list.
void AddMIMEField(Document& doc, MIMEField field);

ProtocolList ReadProtocolFiles(const char* path_list);

DocPtr LoadDocument(const URLParts& url, const ProtocolList* protocol_list,
                    const MIMETypeList* mime_types, bool reload);
DocPtr ExternalProtocol(const URLParts& url, const ProtocolList* protocol_list);
DocPtr ProxyProtocol(const URLParts& url, const MIMETypeList* mime_types, bool reload);
// Whether a load of url goes through a proxy (the environment or catalogue names one
// for its scheme, and no_proxy does not exclude its host).
bool ProxyApplies(const URLParts& url);
DocPtr LocalProtocol(const URLParts& url, const MIMETypeList* mime_types);

// Relocations followed in a row before LoadDocument gives up.
constexpr int kMaxRelocations = 20;

// Loads the target of a page's refresh (an absolute URL) as a relocation from the page:
// the same checks as a relocation its server sends, and the same bound, counted on from
// the relocations that led to the page. A refresh of the page to itself loads it again.
DocPtr LoadRefresh(const Document& page, const std::string& location,
                   const ProtocolList* protocol_list, const MIMETypeList* mime_types);
