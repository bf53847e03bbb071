// The batch mode: "-dump plain|pretty|ps|raw URL" writes a page's text to standard output.
#include "app/batch.h"

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <strings.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "app/driver.h"
#include "charref/charref.h"
#include "charref/utf8.h"
#include "app/images.h"
#include "html/HTML.h"
#include "html/refresh.h"
#include "retrieval/convert.h"
#include "retrieval/net.h"

namespace {

int ModeNumber(const char* word) {
    static const char* const names[] = {"plain", "pretty", "ps", "raw"};
    for (int i = 0; i < 4; i++)
        if (EqualNoCase(word, names[i])) return i;
    return -1;
}

bool WriteOut(FILE* fp, const char* data, std::size_t length) {
    return std::fwrite(data, 1, length, fp) == length && std::fflush(fp) == 0;
}

// Shows text in the widget and returns its rendering in mode (0 plain, 1 pretty, 2 ps).
std::string Render(char* text, int mode) {
    HTMLSetText(root.html, text, nullptr, nullptr);
    // The pictures the layout asked for come together; the page is then laid out with them.
    if (FinishPictureLoads()) HTMLSetText(root.html, text, nullptr, nullptr);
    char* out = HTMLGetText(root.html, mode);
    std::string result = out ? out : "";
    XtFree(out);
    return result;
}

} // namespace

std::optional<DumpCharset> DumpCharsetByName(std::string_view name) {
    static const struct {
        const char* name;
        DumpCharset charset;
    } kNames[] = {
        {"utf-8", DumpCharset::kUTF8},        {"utf8", DumpCharset::kUTF8},
        {"iso-8859-1", DumpCharset::kLatin1}, {"iso8859-1", DumpCharset::kLatin1},
        {"iso_8859-1", DumpCharset::kLatin1}, {"latin1", DumpCharset::kLatin1},
        {"l1", DumpCharset::kLatin1},         {"us-ascii", DumpCharset::kAscii},
        {"ascii", DumpCharset::kAscii},       {"ansi_x3.4-1968", DumpCharset::kAscii},
    };
    for (const auto& entry : kNames)
        if (name.size() == std::strlen(entry.name) &&
            strncasecmp(name.data(), entry.name, name.size()) == 0)
            return entry.charset;
    return std::nullopt;
}

std::string DumpText(std::string text, DumpCharset charset) {
    MakeTerminalSafe(text);
    if (charset == DumpCharset::kLocale) {
        const char* codeset = nl_langinfo(CODESET);
        charset = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)
                      ? DumpCharset::kUTF8
                      : DumpCharset::kLatin1;
    }
    switch (charset) {
    case DumpCharset::kUTF8:
    case DumpCharset::kLocale:
        return text;
    case DumpCharset::kLatin1:
        return UTF8ToLatin1(text, Latin1Fallback::kAsciiForm);
    case DumpCharset::kAscii:
        break;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        out += AsciiForm(NextUTF8(text, pos));
    return out;
}

// The document view fills the window's width, so the window gets the width asked for.
void SetBatchWidth(const BatchOptions& options) {
    if (options.width <= 0 || !root.html) return;
    Dimension width = static_cast<Dimension>(options.width);
    XtVaSetValues(root.toplevel, XtNwidth, width, nullptr);
    XtVaSetValues(root.html, XtNwidth, width, nullptr);
}

bool ParseBatchOptions(int& argc, char** argv, BatchOptions& options) {
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-dump") == 0 && i + 1 < argc) {
            options.mode = ModeNumber(argv[++i]);
            if (options.mode < 0) {
                std::fprintf(stderr, "talvira: -dump takes plain, pretty, ps or raw\n");
                std::exit(2);
            }
            options.active = true;
        } else if (std::strcmp(argv[i], "-charset") == 0 && i + 1 < argc) {
            std::optional<DumpCharset> charset = DumpCharsetByName(argv[++i]);
            if (!charset) {
                std::fprintf(stderr, "talvira: -charset takes utf-8, iso-8859-1 or us-ascii\n");
                std::exit(2);
            }
            options.charset = *charset;
        } else if (std::strcmp(argv[i], "-width") == 0 && i + 1 < argc) {
            options.width = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long seconds = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 86400) {
                std::fprintf(stderr, "talvira: -timeout takes a number of seconds (1 to 86400)\n");
                std::exit(2);
            }
            options.timeout = static_cast<int>(seconds);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options.active;
}

void ApplyNetworkLimits(const BatchOptions& options, int silence_resource, int max_bytes_resource) {
    SetSilenceTimeout(options.timeout > 0 ? options.timeout : silence_resource);
    SetMaxDocumentBytes(max_bytes_resource > 0 ? static_cast<std::size_t>(max_bytes_resource)
                                               : kDefaultMaxDocumentBytes);
}

void PrepareBatchWindow(const BatchOptions& options) {
    // The page is laid out in a widget that is never shown.
    XtVaSetValues(root.toplevel, XtNmappedWhenManaged, False, nullptr);
    SetBatchWidth(options);
}

int RunBatchDump(const BatchOptions& options, const URLParts* url) {
    if (!url) {
        std::fputs("talvira: no URL to dump\n", stderr);
        return 1;
    }
    SetBatchWidth(options);
    DocPtr doc = LoadDoc(*url, false, false);
    // A page that refreshes at once to another one is followed, as a relocation is and
    // within the same bound; a later refresh or one of the page itself is not.
    while (doc && doc->status == DS_OK && !doc->truncated && doc->url &&
           IsHTML(doc->content_type) && doc->data) {
        std::optional<PageRefresh> refresh = FindPageRefresh(doc->data->c_str());
        if (!refresh || refresh->seconds != 0 || !refresh->url) break;
        URLPtr written = ParseURL(*refresh->url);
        URLPtr target = written ? MakeURLParts(*written, *doc->url) : nullptr;
        if (!target) break;
        std::string location = MakeURL(*target, true);
        if (location == MakeURL(*doc->url, true)) break;
        doc = LoadRefresh(*doc, location, &root.protocolList, &root.mimeTypeList);
    }
    if (!doc) {
        std::fputs("talvira: nothing was loaded\n", stderr);
        return 1;
    }
    if (doc->truncated) {
        // A page cut short is not the page: nothing goes to standard output.
        std::string text = "talvira: " + (doc->url ? MakeURL(*doc->url, false) : "(document)") +
                           ": the document is incomplete: " + *doc->truncated;
        text = DumpText(std::move(text), options.charset);
        std::fputs((text + "\n").c_str(), stderr);
        return 1;
    }
    if (doc->status != DS_OK) {
        // Message pages and replies the batch mode cannot act on: their text goes to stderr.
        std::string data = doc->data ? *doc->data : std::string();
        std::string text = IsHTML(doc->content_type) ? Render(data.data(), 0) : data;
        text = DumpText(std::move(text), options.charset);
        if (text.empty()) text = "talvira: the document could not be loaded\n";
        std::fputs(text.c_str(), stderr);
        if (text.back() != '\n') std::fputc('\n', stderr);
        return 1;
    }
    if (options.mode == 3) {
        const std::string& data = doc->data ? *doc->data : std::string();
        return WriteOut(stdout, data.data(), static_cast<std::size_t>(doc->length)) ? 0 : 1;
    }
    if (!doc->pdata) {
        if (DocPtr failure = ConvertDocumentInPlace(*doc, &root.convertList, nullptr, root.path)) {
            std::string data = failure->data ? *failure->data : std::string();
            std::string text = DumpText(Render(data.data(), 0), options.charset);
            std::fputs(text.c_str(), stderr);
            return 1;
        }
    }
    std::string* html = nullptr;
    if (IsHTML(doc->pcontent_type) && doc->pdata)
        html = &*doc->pdata;
    else if (IsHTML(doc->content_type) && doc->data)
        html = &*doc->data;
    if (!html) {
        std::fprintf(stderr, "talvira: a document of type %s has no text to dump\n",
                     doc->content_type ? doc->content_type->c_str() : "(none)");
        return 1;
    }
    // The page becomes the current one, as in the window, so that its pictures and its BASE
    // resolve against it.
    auto entry = std::make_unique<HistoryEntry>();
    if (doc->url) entry->url = DupURLParts(*doc->url);
    entry->doc = std::move(doc);
    entry->next = std::move(root.history);
    root.history = std::move(entry);
    // Plain and pretty text show neither colours, anchor underlines nor pictures, so their
    // layout goes without the visited-link test (a cache lookup for every link) and takes
    // only the size of a picture whose header tells it.
    if (options.mode == 0 || options.mode == 1) {
        Arg arg;
        XtSetArg(arg, XtNpreviouslyVisitedTestFunction, nullptr);
        XtSetValues(root.html, &arg, 1);
        SetPictureSizesOnly(true);
    }
    std::string text = Render(html->data(), options.mode);
    // Text for a terminal: no escape sequences or other controls a page may hold.
    if (options.mode == 0 || options.mode == 1) text = DumpText(std::move(text), options.charset);
    return WriteOut(stdout, text.data(), text.size()) ? 0 : 1;
}
