// The image resolver of the HTML widget: loads an image URL and turns it into an ImageInfo.
#include "app/images.h"

#include <X11/StringDefs.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <strings.h>

#include "core/ascii.h"
#include "app/driver.h"
#include "app/main.h"
#include "app/status.h"
#include "image/dimensions.h"
#include "image/inline.h"
#include "retrieval/cache.h"
#include "retrieval/net.h"
#include "retrieval/origin.h"
#include "retrieval/cookies.h"
#include "retrieval/document.h"
#include "retrieval/loader.h"
#include "retrieval/url.h"

namespace {

bool sizes_only = false; // see SetPictureSizesOnly

// Pictures of the current page that could not be loaded or read. A resize or
// another layout of the same page asks for them again; they get their
// placeholder at once instead of another wait on a silent server.
struct FailedPictures {
    unsigned long page = 0; // serial of the history entry
    std::unordered_set<std::string> urls;
};
FailedPictures failed_pictures;

// Pictures asked for without a page (no history entry) are never remembered.
std::unordered_set<std::string>& FailedOnThisPage() {
    static std::unordered_set<std::string> none;
    if (!root.history) {
        none.clear();
        return none;
    }
    unsigned long page = root.history->serial;
    if (failed_pictures.page != page) {
        failed_pictures.urls.clear();
        failed_pictures.page = page;
    }
    return failed_pictures.urls;
}

// The page's pictures fetched so far, for the status line's "picture 3 of 12".
struct PictureCount {
    unsigned long page = 0;
    int total = 0;
    std::unordered_set<std::string> seen;
};
PictureCount picture_count;

void CountPicture(const std::string& key) {
    if (!root.history || !root.html) return;
    PictureCount& c = picture_count;
    if (c.page != root.history->serial) {
        c = PictureCount{};
        c.page = root.history->serial;
        int count = 0;
        char** srcs = HTMLGetImageSrcs(root.html, &count);
        std::unordered_set<std::string> distinct;
        for (int i = 0; i < count; i++) {
            distinct.insert(srcs[i]);
            XtFree(srcs[i]);
        }
        XtFree(reinterpret_cast<char*>(srcs));
        c.total = static_cast<int>(distinct.size());
    }
    c.seen.insert(key);
    int number = static_cast<int>(c.seen.size());
    ReportPictureProgress(number, std::max(number, c.total));
}

// Pictures of the current page that come through the concurrent loader. The layout asks
// for them and gets a placeholder; once the layout is done they are fetched together,
// and each is handed to the widget as it arrives.
struct PagePictures {
    unsigned long page = 0;
    std::map<std::string, DocPtr> arrived;                 // by address
    std::map<std::string, std::vector<std::string>> asked; // address -> the SRCs naming it
    std::vector<std::pair<std::string, URLPtr>> queued;    // not yet given to the loader
    std::unordered_set<std::string> classic; // left to the one-at-a-time path (auth, relocation)
    std::vector<std::string> ready;          // SRCs arrived since the widget was last told
    bool start_pending = false;
    int done = 0;         // loads finished, for the status line
    bool waiting = false; // the batch mode waits for every picture
};
PagePictures pictures;

unsigned long CurrentPage() {
    return root.history ? root.history->serial : 0;
}

PagePictures& ThisPagePictures() {
    if (pictures.page != CurrentPage()) {
        PictureLoader().CancelAll();
        bool waiting = pictures.waiting;
        pictures = PagePictures{};
        pictures.page = CurrentPage();
        pictures.waiting = waiting;
    }
    return pictures;
}

void SyncInputs();

// Pictures that arrive within this many milliseconds of each other reach the widget
// together, so that a page of many pictures is not laid out again for each of them.
constexpr unsigned long kHandOverMs = 30;
XtIntervalId handover_timer = 0;

void HandOverNow(XtPointer, XtIntervalId*) {
    handover_timer = 0;
    PagePictures& page = ThisPagePictures();
    if (page.ready.empty() || page.waiting || !root.html) return;
    std::vector<std::string> srcs = std::move(page.ready);
    page.ready.clear();
    std::vector<char*> list;
    for (std::string& src : srcs)
        list.push_back(src.data());
    HTMLImagesArrived(root.html, list.data(), static_cast<int>(list.size()));
}

// Tells the widget about the pictures that arrived, after a short gathering time.
void HandOverArrived() {
    if (handover_timer || pictures.ready.empty() || pictures.waiting || !root.appContext) return;
    handover_timer = XtAppAddTimeOut(root.appContext, kHandOverMs, HandOverNow, nullptr);
}

bool status_shown = false; // a name lookup showed its progress during a step
int NoteConnectStatus(int stage, const char* host) {
    status_shown = true;
    return ShowConnectStatus(stage, host);
}

void StepLoader(const std::vector<pollfd>& ready) {
    // A new server's name lookup shows its progress in the page's lines (and may be
    // cancelled there); they go back to the page afterwards.
    status_shown = false;
    SetStatusHooks(NoteConnectStatus, ShowTransferStatus);
    PictureLoader().Step(ready);
    SetStatusHooks(ShowConnectStatus, ShowTransferStatus);
    if (status_shown && root.html) ShowPageLines();
    HandOverArrived();
    // Cancel pressed during a lookup was taken by the status display: it stops them all.
    if (status_shown && root.abortImages) {
        root.abortImages = False;
        CancelPictureLoads();
        return;
    }
    SyncInputs();
}

// The loader's descriptors are watched by the toolkit's main loop, so that exposures,
// scrolling and Cancel are handled while pictures arrive.
struct WatchedInput {
    XtInputId id = 0;
    short events = 0;
};
std::map<int, WatchedInput> inputs;
XtIntervalId loader_timer = 0;

void OnInput(XtPointer, int* fd, XtInputId*) {
    auto found = inputs.find(*fd);
    short events = found != inputs.end() ? found->second.events : POLLIN;
    StepLoader({pollfd{*fd, events, events}});
}

void OnTimer(XtPointer, XtIntervalId*) {
    loader_timer = 0;
    StepLoader({});
}

void SyncInputs() {
    if (!root.appContext) return;
    std::map<int, short> wanted;
    for (const pollfd& p : PictureLoader().PollSet())
        wanted[p.fd] |= p.events;
    for (auto it = inputs.begin(); it != inputs.end();) {
        auto want = wanted.find(it->first);
        if (want == wanted.end() || want->second != it->second.events) {
            XtRemoveInput(it->second.id);
            it = inputs.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [fd, events] : wanted) {
        if (inputs.count(fd)) continue;
        XtPointer condition =
            reinterpret_cast<XtPointer>((events & POLLOUT) ? XtInputWriteMask : XtInputReadMask);
        XtInputId id = XtAppAddInput(root.appContext, fd, condition, OnInput, nullptr);
        inputs[fd] = WatchedInput{id, events};
    }
    if (loader_timer) {
        XtRemoveTimeOut(loader_timer);
        loader_timer = 0;
    }
    int ms = PictureLoader().TimeoutMs();
    if (ms >= 0)
        loader_timer =
            XtAppAddTimeOut(root.appContext, static_cast<unsigned long>(ms), OnTimer, nullptr);
}

// "picture 2 of 5" while the loads run: the first not yet arrived of them all; cleared
// after the last.
void ShowLoadsProgress(const PagePictures& page) {
    if (page.waiting) return;
    if (page.asked.empty()) {
        ReportPictureProgress(0, 0);
        return;
    }
    int total = page.done + static_cast<int>(page.asked.size());
    ReportPictureProgress(page.done + 1, total);
}

void PictureDone(unsigned long page_serial, const std::string& key, DocPtr doc) {
    if (page_serial != CurrentPage()) return;
    PagePictures& page = ThisPagePictures();
    auto asked = page.asked.find(key);
    if (asked == page.asked.end()) return;
    std::vector<std::string> srcs = std::move(asked->second);
    page.asked.erase(asked);
    if (doc && (doc->status == DS_AUTH || doc->status == DS_RELOCATE)) {
        // Credentials and relocations take the path that asks the user and checks targets.
        page.classic.insert(key);
    } else if (!doc || doc->status != DS_OK || !doc->data) {
        // The placeholder stays; a later layout of the page does not ask again.
        FailedOnThisPage().insert(key);
        srcs.clear();
    } else {
        if (!root.cacheOff) WriteCache(*doc);
        page.arrived[key] = std::move(doc);
    }
    for (std::string& src : srcs)
        page.ready.push_back(std::move(src));
    ++page.done;
    ShowLoadsProgress(page);
}

void StartQueued() {
    PagePictures& page = ThisPagePictures();
    page.start_pending = false;
    Loader& loader = PictureLoader();
    loader.SetMimeTypes(&root.mimeTypeList);
    const URLParts* page_url = root.history ? root.history->url.get() : nullptr;
    unsigned long serial = page.page;
    for (auto& [key, url] : page.queued) {
        std::string k = key;
        loader.Add(*url, page_url, [serial, k](DocPtr doc, const std::string&) {
            PictureDone(serial, k, std::move(doc));
        });
    }
    page.queued.clear();
    ShowLoadsProgress(page);
}

void OnStart(XtPointer, XtIntervalId*) {
    StartQueued();
    StepLoader({});
}

// Whether the picture at target goes through the concurrent loader.
bool ForLoader(const URLParts& target) {
    if (!Loader::Handles(target)) return false;
    if (target.protocol) {
        for (const ProtocolEntry& entry : root.protocolList)
            if (strcasecmp(entry.protocol.c_str(), target.protocol->c_str()) == 0) return false;
    }
    return !ProxyApplies(target);
}

} // namespace

// The picture's address resolved the way LoadDoc resolves it: against the page's
// BASE, else the page's own address.
URLPtr ResolveOnPage(const URLParts& url) {
    if (root.history) {
        const HistoryEntry& head = *root.history;
        if (head.base) {
            URLPtr base = ParseURL(*head.base);
            return base ? MakeURLParts(url, *base) : DupURLParts(url);
        }
        if (head.url) return MakeURLParts(url, *head.url);
    }
    return DupURLParts(url);
}

namespace {

// The scheme the current page counts as coming from, for the origin rule.
std::string PageOrigin() {
    if (!root.history || !root.history->doc) return {};
    const Document& page = *root.history->doc;
    const URLParts* address = page.url ? page.url.get() : root.history->url.get();
    return OriginScheme(address, page.pushed);
}

// Copies the picture into a record the widget owns.
ImageInfo* ToImageInfo(const IndexedPicture& picture) {
    auto* info = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    info->width = static_cast<int>(picture.width);
    info->height = static_cast<int>(picture.height);
    std::size_t colours = picture.reds.size();
    info->num_colors = static_cast<int>(colours);
    auto copy16 = [colours](const std::vector<std::uint16_t>& from) {
        auto* to = reinterpret_cast<unsigned short*>(XtMalloc(
            static_cast<Cardinal>(std::max<std::size_t>(colours, 1) * sizeof(unsigned short))));
        if (colours > 0) std::memcpy(to, from.data(), colours * sizeof(unsigned short));
        return to;
    };
    info->reds = copy16(picture.reds);
    info->greens = copy16(picture.greens);
    info->blues = copy16(picture.blues);
    std::size_t count = picture.pixels.size();
    std::size_t size = std::size_t{picture.width} * picture.height;
    if (count == 0) {
        // A picture known by its size only: all pixels 0, in memory that is only
        // touched if it is ever drawn.
        info->image_data = reinterpret_cast<unsigned char*>(
            XtCalloc(static_cast<Cardinal>(std::max<std::size_t>(size, 1)), 1));
        return info;
    }
    info->image_data = reinterpret_cast<unsigned char*>(
        XtMalloc(static_cast<Cardinal>(std::max<std::size_t>(count, 1))));
    std::memcpy(info->image_data, picture.pixels.data(), count);
    auto copy8 = [](const std::vector<std::uint8_t>& from) -> unsigned char* {
        if (from.empty()) return nullptr;
        auto* to = reinterpret_cast<unsigned char*>(XtMalloc(static_cast<Cardinal>(from.size())));
        std::memcpy(to, from.data(), from.size());
        return to;
    };
    if (picture.rgb.size() == size * 3) info->rgb_data = copy8(picture.rgb);
    if (picture.mask.size() == size) info->mask_data = copy8(picture.mask);
    return info;
}

// True when the picture's header claims more pixels than a document may hold as
// 32-bit pixels (the largest form a reader or converter makes of it). Such a picture
// is refused before any reader allocates or converter writes for it: a JPEG of a few
// hundred bytes may claim 65500 x 65500 pixels, a PNM of 4.3 GB.
bool ClaimsTooManyPixels(const std::optional<std::string>& bytes, int length) {
    if (!bytes || length <= 0) return false;
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), bytes->size());
    std::optional<ImageSize> claimed =
        SniffImageSize(reinterpret_cast<const unsigned char*>(bytes->data()), size);
    if (!claimed) return false;
    const std::size_t limit = MaxDocumentBytes() ? MaxDocumentBytes() : kDefaultMaxDocumentBytes;
    return std::uint64_t{claimed->width} * claimed->height * 4 > limit;
}

} // namespace

ImageInfo* CreateImageInfo(Widget w, Document& doc, const ConverterList* converters,
                           const char* path, int display_kind, int max_colors,
                           const XColor& background, double gamma) {
    (void)w; // the readers need no display: XPM colour names are resolved without the server
    bool converted = doc.pdata.has_value();
    const std::optional<std::string>& bytes = converted ? doc.pdata : doc.data;
    int length = converted ? doc.plength : doc.length;
    const OptString& type = converted ? doc.pcontent_type : doc.content_type;
    const char* type_text = type ? type->c_str() : nullptr;
    // The built-in suffix table names XPM files "image/x-xpimap"; they are XPM all the same.
    if (type_text != nullptr && EqualNoCase(type_text, "image/x-xpimap"))
        type_text = "image/x-xpixmap";

    if (ClaimsTooManyPixels(bytes, length)) return nullptr;
    // A text rendering needs only the size, which PNG and JPEG headers tell: no reader or
    // converter runs for them.
    if (sizes_only && !converted && doc.status == DS_OK && doc.data) {
        std::size_t have =
            doc.length > 0
                ? std::min<std::size_t>(static_cast<std::size_t>(doc.length), doc.data->size())
                : 0;
        if (auto picture =
                HeaderSizedPicture(reinterpret_cast<const unsigned char*>(doc.data->data()), have))
            return ToImageInfo(*picture);
    }
    if (type_text == nullptr || !IsImageType(type_text)) {
        if (converted) return nullptr;
        // Only a rule that makes a picture is worth running: a message page or a document of
        // another type (an error reply, an HTML page) would only start a program for nothing.
        const Converter* rule =
            GetConvert(converters, "inline", type_text ? type_text : "x-unknown/x-unknown");
        if (doc.status != DS_OK || !rule || !StartsWithNoCase(rule->output_type, "image/"))
            return nullptr;
        DocPtr error = ConvertDocumentInPlace(doc, converters, "inline", path);
        if (error || !doc.pdata || !doc.pcontent_type ||
            !StartsWithNoCase(doc.pcontent_type->c_str(), "image/"))
            return nullptr;
        return CreateImageInfo(w, doc, converters, path, display_kind, max_colors, background,
                               gamma);
    }
    if (!bytes) return nullptr;
    std::size_t size =
        length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), bytes->size()) : 0;
    RGBColor bg{background.red, background.green, background.blue};
    auto* pixels = reinterpret_cast<const unsigned char*>(bytes->data());
    std::optional<IndexedPicture> picture = (sizes_only ? SizeToIndexed : DecodeToIndexed)(
        pixels, size, type_text, display_kind, max_colors, bg, gamma);
    if (!picture) return nullptr;
    return ToImageInfo(*picture);
}

void SetPictureSizesOnly(bool on) {
    sizes_only = on;
}

int DisplayKindOf(Widget shell) {
    int depth = 0;
    XtVaGetValues(shell, XtNdepth, &depth, nullptr);
    if (depth <= 1) return kDisplayMono;
    Display* dpy = XtDisplay(shell);
    switch (DefaultVisual(dpy, DefaultScreen(dpy))->c_class) {
    case StaticGray:
    case GrayScale:
        return kDisplayGrey;
    case TrueColor:
        // Pixel values of 12 bits and more hold a picture's colours as they are.
        return depth >= 12 ? kDisplayTrue : kDisplayColor;
    case StaticColor:
    case PseudoColor:
    case DirectColor:
        return kDisplayColor;
    default:
        return kDisplayMono;
    }
}

ImageInfo* ImageResolve(Widget w, char* src, int no_fetch) {
    try {
        if (root.abortImages || src == nullptr) {
            root.abortImages = False;
            return nullptr;
        }
        URLPtr url = ParseURL(src);
        if (!url) return nullptr;
        URLPtr target = ResolveOnPage(*url);
        // A page from the network shows no local files as pictures.
        if (CheckOrigin(PageOrigin(), *target, OriginUse::kEmbed) != OriginVerdict::kAllow)
            return nullptr;
        std::string key = MakeURL(*target, false);
        std::unordered_set<std::string>& failed = FailedOnThisPage();
        if (failed.count(key)) return nullptr;
        // A picture is an inline load for the page shown: under the firstParty
        // policy one from another site neither sends nor keeps cookies.
        InlineLoadScope inline_load(root.history ? root.history->url.get() : nullptr);
        PagePictures& page = ThisPagePictures();
        DocPtr doc;
        bool concurrent = w != nullptr && w == root.html && !page.classic.count(key);
        if (auto got = page.arrived.find(key); concurrent && got != page.arrived.end()) {
            // Arrived through the loader: a copy, since a later layout may ask again.
            doc = BuildDocument(got->second->data, got->second->length,
                                got->second->content_type ? got->second->content_type->c_str()
                                                          : nullptr,
                                got->second->cacheable);
            doc->url = DupURLParts(*target);
            doc->from_cache = true;
        } else if (concurrent && !no_fetch && ForLoader(*target)) {
            if (!root.cacheOff) doc = ReadCache(*target); // the disk cache first
            if (!doc) {
                if (!page.asked.count(key)) page.queued.emplace_back(key, DupURLParts(*target));
                std::vector<std::string>& srcs = page.asked[key];
                if (std::find(srcs.begin(), srcs.end(), src) == srcs.end()) srcs.push_back(src);
                if (!page.start_pending && !page.waiting && root.appContext) {
                    page.start_pending = true;
                    XtAppAddTimeOut(root.appContext, 0, OnStart, nullptr);
                }
                return nullptr; // the placeholder until it arrives
            }
        } else {
            if (!no_fetch) CountPicture(key);
            doc = LoadDoc(*url, false, no_fetch != 0);
        }
        if (doc && doc->status == DS_AUTH && doc->url && CheckRealm(*doc)) {
            doc = LoadDoc(*doc->url, false, false);
            if (!doc) failed.insert(key);
        }
        // Fetching showed the picture's URL and progress in the page's lines; they go back to
        // the page, so that Return in the URL line opens the page and not the picture.
        if (!no_fetch && !(doc && doc->from_cache)) ShowPageLines();
        // Not fetched because only the cache was asked: that is no failure.
        if (!doc) {
            if (!no_fetch) failed.insert(key);
            return nullptr;
        }
        if (!root.cacheOff) WriteCache(*doc);
        int kind = DisplayKindOf(root.toplevel);
        ImageInfo* info =
            CreateImageInfo(root.toplevel, *doc, &root.convertList, root.path, kind, root.maxColors,
                            root.background, static_cast<double>(root.gammaCorrect));
        if (!info) failed.insert(key);
        return info;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvira: loading an image: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "talvira: loading an image failed\n");
    }
    return nullptr;
}

bool FinishPictureLoads() {
    PagePictures& page = ThisPagePictures();
    if (page.queued.empty() && !PictureLoader().Busy()) return false;
    page.waiting = true;
    StartQueued();
    PictureLoader().Run();
    page.waiting = false;
    page.ready.clear();
    return true;
}

void CancelPictureLoads() {
    PagePictures& page = ThisPagePictures();
    if (!page.asked.empty()) ReportPictureProgress(0, 0);
    PictureLoader().CancelAll();
    for (auto& [key, srcs] : page.asked)
        FailedOnThisPage().insert(key);
    page.asked.clear();
    page.queued.clear();
    SyncInputs();
}

void ForgetOtherPagesPictures() {
    ThisPagePictures();
    SyncInputs();
}

bool PictureLoadsRunning() {
    return !pictures.queued.empty() || PictureLoader().Busy();
}
