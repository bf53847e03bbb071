// The Gopher (RFC 1436) and Gopher+ client.
#include "retrieval/gopher.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/origin.h"
#include "retrieval/url.h"

namespace {

// Fetches one Gopher item per call and makes a document of it. gopherplain and gopherplus both
// lead to gopher_main, which splits the URL's path into item type and selector, sends the selector
// and reads the answer. Menus and search answers go through gopher_to_html, which turns each menu
// line into a link that leads back here or to a terminal program; other items are kept as they
// came. For those the media type is chosen from the selector or the item type, and a Gopher+ fetch
// first asks for attributes over a second connection.
constexpr int kDefaultPort = 70;
constexpr std::size_t kLineSize = 5120;
constexpr std::size_t kMaxAttributeBytes = 256 * 1024;

// The media type an item type stands for; nullptr gives the document none.
const char* ItemContentType(char type) {
    // Consulted only when the selector's extension gives no type. Menus and searches fetched by
    // gopher_main never get here, since their page is already marked as HTML.
    switch (type) {
    case '0':
        return "text/plain";
    case '2':
        return "text/plain";
    case '4':
        return "application/mac-binhex40";
    case '7':
        return "text/html";
    case 's':
        return "audio/basic";
    case 'I':
        // The item type says only that this is some image, so the subtype stays empty.
        return "image/";
    case 'M':
        return "multipart/mixed";
    case 'g':
        return "image/gif";
    case 'h':
        return "text/html";
    case '1':
    case '3':
    case '5':
    case '9':
    case 'c':
    case 'e':
        return nullptr;
    default:
        return "text/plain";
    }
}

// Asks a Gopher+ server for the item's attributes and reads up to the line
// after "+VIEWS:". Returns false only when the request could not be written.
bool RequestAttributes(const std::string& host, int port, const std::string& selector) {
    Connection connection(net_open(host.c_str(), port));
    // Attributes are an extra: the item itself has been read by now, so a failed second connection
    // does not spoil it.
    if (!connection.ok()) return true;
    std::string request = selector + "\t!\r\n";
    if (WriteBuffer(connection.fd(), request.data(), request.size()) != 0) return false;
    char line[kLineSize];
    // Only the start of the attributes is read; a server that sends them without
    // end is left after this many bytes.
    std::size_t read = 0;
    while (read < kMaxAttributeBytes && ReadLine(connection.fd(), line, sizeof line) == 0) {
        // Adding one per line makes even empty lines count, so the loop reaches its limit whatever
        // the server sends.
        read += std::strlen(line) + 1;
        if (std::strncmp(line, "+VIEWS:", 7) == 0) {
            // FIXME: the first view's media type could name the document's type.
            ReadLine(connection.fd(), line, sizeof line);
            break;
        }
    }
    return true;
}

// One part of a link, escaped so that the page shows and links it exactly,
// whatever a server put into its menu.
std::string LinkPart(std::string_view text) {
    return EscapeURL(text, false);
}

} // namespace

std::optional<std::string> gopher_to_html(int fd, const std::string& host, const std::string& port,
                                          const std::string& selector, const std::string& query) {
    std::string page;
    if (!selector.empty() && selector[0] == '7') {
        std::string shown = EscapeHTML(query);
        page = "<html><title>Gopher search for " + shown + "</title><h1>Gopher search  for " +
               shown + "</h1><ul>\n";
    } else {
        page = "<html><title>Gopher directory on " +
               (selector.empty() ? std::string("/") : EscapeHTML(selector)) +
               "</title><h1>Gopher directory on " + EscapeHTML(host) + "</h1><ul>\n";
    }
    (void)port; // the menu names each item's own port

    char line[kLineSize];
    bool any = false;
    const std::size_t limit = MaxDocumentBytes();
    while (ReadLine(fd, line, sizeof line) == 0) {
        any = true;
        // A limit of 0 means none. The page is measured before each item is added, so it can pass
        // the limit by one item before the load is given up.
        if (limit > 0 && page.size() > limit) {
            SetNetFailure(NetFailure::kTooLarge);
            return std::nullopt;
        }
        // A line starting with a dot ends the menu. A stream that closes without one still gives a
        // page of the items read so far.
        if (line[0] == '.') break;
        std::string_view item(line);
        std::size_t end = item.find('\r');
        if (end == std::string_view::npos) end = item.find('\n');
        if (end != std::string_view::npos) item = item.substr(0, end);
        if (item.empty()) continue;

        char type = item[0];
        // A menu line holds the type character, then display text, selector, host, port and a
        // Gopher+ mark, separated by tabs. Fields that a short line lacks stay empty views.
        std::string_view fields[5];
        std::string_view rest = item.substr(1);
        for (int i = 0; i < 5; ++i) {
            std::size_t tab = rest.find('\t');
            fields[i] = rest.substr(0, tab);
            if (tab == std::string_view::npos) break;
            rest = rest.substr(tab + 1);
        }
        std::string_view display = fields[0], item_selector = fields[1], item_port = fields[3];
        // An item without a host is taken to be on the server that sent the menu; the port has no
        // such fallback.
        std::string_view item_host = fields[2].empty() ? std::string_view(host) : fields[2];

        std::string shown = EscapeHTML(display);
        if (type == '8' || type == 'T') {
            // The host, port and login name go to a terminal program: one that could
            // pass for an option is shown without a link.
            if (!IsSafeTerminalHost(item_host) || !IsSafeTerminalPort(item_port) ||
                !IsSafeTerminalUser(item_selector)) {
                page += "<li>" + shown + " (not a plain host, port or login name)\n";
                continue;
            }
            page += type == '8' ? "<li><a href=telnet://" : "<li><a href=tn3270://";
            page += LinkPart(item_selector) + "@" + LinkPart(item_host) + ":" +
                    LinkPart(item_port) + "/>";
            page += type == '8' ? "Telnet to " : "TN3270 to ";
            page += shown + "</a>\n";
            continue;
        }
        // The Gopher+ link needs a fifth field starting with "+". Searches and items whose
        // selector starts with "1" get a plain gopher link even then.
        bool plus = type != '7' && !fields[4].empty() && fields[4][0] == '+' &&
                    (item_selector.empty() || item_selector[0] != '1');
        page += plus ? "<li><a href=gopherp://" : "<li><a href=gopher://";
        // Type and selector are joined directly after the slash, the form gopher_main takes apart:
        // type 0 with selector "docs" on port 70 links to host:70/0docs. The href has no quotes,
        // so every server-supplied part goes through LinkPart.
        page += LinkPart(item_host) + ":" + LinkPart(item_port) + "/" +
                LinkPart(std::string_view(&type, 1)) + LinkPart(item_selector) + ">";
        page += shown + "</a>\n";
    }
    // A server that went silent gives no page even if some items came. A menu holding only the dot
    // line still gives a page with an empty list.
    if (!any || LastNetFailure() == NetFailure::kSilent) return std::nullopt;
    page += "</ul></html>";
    return page;
}

DocPtr gopher_main(const URLParts& url, const MIMETypeList* mime_types, bool plus) {
    std::string path = UnescapeURL(url.filename.value_or(""));
    char type = '1';
    std::string selector;
    // An empty path means the server's top menu, asked for with an empty selector.
    if (path.empty() || path == "/") {
        type = '1';
    } else if (path[0] == '/') {
        // The character after the slash is the item type and is not sent: /0docs/a asks for
        // "docs/a" as type 0.
        type = path[1];
        selector = path.substr(2);
    } else {
        type = path[0];
        selector = path;
    }

    std::string query;
    if (type == '7') {
        // A search URL without a query brings up the stored search form, and no connection is
        // opened.
        if (url.attribute_count == 0)
            return BuildDocument(std::string(GetFromStringDB("g<index>")),
                                 static_cast<int>(std::strlen(GetFromStringDB("g<index>"))),
                                 "text/html", false);
        if (!url.attribute_values.empty() && url.attribute_values[0])
            query = *url.attribute_values[0];
    }
    // A line break would let a gopher URL speak another protocol to the server.
    if (selector.find_first_of("\r\n") != std::string::npos ||
        query.find_first_of("\r\n") != std::string::npos)
        return nullptr;
    std::string request = type == '7' ? selector + "\t" + query + "\r\n" : selector + "\r\n";

    std::string host = url.hostname && !url.hostname->empty() ? *url.hostname : "gopher";
    int port = url.port ? url.port : kDefaultPort;

    std::optional<std::string> data;
    const char* content_type = nullptr;
    bool typed = false;
    {
        // The inner block ends this connection's scope before RequestAttributes opens its own to
        // the same server.
        Connection connection(net_open(host.c_str(), port));
        if (!connection.ok()) return nullptr;
        if (WriteBuffer(connection.fd(), request.data(), request.size()) != 0) return nullptr;
        if (type == '1' || type == '7') {
            data = gopher_to_html(connection.fd(), host, std::to_string(port), selector, query);
            content_type = "text/html";
            typed = true;
        } else if (type == '8' || type == 'T') {
            std::fputs("Gopher telnet bug.\n", stderr);
            return nullptr;
        } else {
            data = ReadBuffer(connection.fd(), 0, 0);
        }
    }
    if (!data) return nullptr;

    if (!typed) {
        // The attributes do not change the document, but a request that could not be written makes
        // the whole fetch fail.
        if (plus && !RequestAttributes(host, port, selector)) return nullptr;
        // An extension known to the MIME list wins over the item type, being usually more exact.
        content_type = Ext2Content(mime_types, selector.c_str());
        if (!content_type) content_type = ItemContentType(type);
    }
    // The length is taken first because data is moved in the call below, where the order of
    // evaluating arguments is not fixed.
    int length = static_cast<int>(data->size());
    return BuildDocument(std::move(data), length, content_type, true);
}

DocPtr gopherplain(const URLParts& url, const MIMETypeList* mime_types) {
    return gopher_main(url, mime_types, false);
}

// Differs from gopherplain only for items that are neither menus nor searches, since only those
// are followed by the attribute request.
DocPtr gopherplus(const URLParts& url, const MIMETypeList* mime_types) {
    return gopher_main(url, mime_types, true);
}
