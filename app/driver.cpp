// The document driver: turns URLs into pages on the screen, keeps the history and the title lines.
#include "app/driver.h"

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Label.h>
#include <X11/Xaw/Text.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "app/AuthReq.h"
#include "app/ask_viewer.h"
#include "app/browse.h"
#include "app/StrReq.h"
#include "app/dialog_util.h"
#include "app/status.h"
#include "app/images.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "html/refresh.h"
#include "app/window.h"
#include "retrieval/cache.h"
#include "retrieval/convert.h"
#include "retrieval/mime.h"

namespace {

int loads_running = 0; // navigation loads in progress (see LoadDoc)

// The busy cursor while a load or a layout holds the program; the input that came meanwhile is
// dropped when it ends.
void BusyCursor(bool busy) {
    if (busy)
        BeginBusy();
    else
        EndBusy();
}

// Set by HandleDoc when a load or command failed and the page stayed; read by OpenDocument.
bool kept_page_after_failure = false;
// Set while a message is to be shown as a page of its own (toolkit warnings).
bool message_as_page = false;

// The document that says a load was cancelled.
DocPtr CancelledMessage() {
    const char* text = NGetFromStringDB("cancelled");
    return BuildMessageDocument(text ? text : "<h1>Info</h1>Loading cancelled.");
}

void SetButtonSensitivity() {
    bool older = root.history && root.history->next;
    if (root.backButton) XtSetSensitive(root.backButton, older);
    if (root.homeButton) XtSetSensitive(root.homeButton, older);
    if (root.forwardButton) XtSetSensitive(root.forwardButton, !root.ahead.empty());
}

// True when the history has an older entry, judged by the button where one exists.
bool CanGoBack(Widget button) {
    if (button) return XtIsSensitive(button);
    return root.history && root.history->next;
}

void SaveScrollPositions() {
    if (!root.history || !root.html) return;
    int v = 0, h = 0;
    XtVaGetValues(root.html, XtNverticalScrollBarPos, &v, XtNhorizontalScrollBarPos, &h, nullptr);
    root.history->vpos = v;
    root.history->hpos = h;
}

bool SameServer(const URLParts& a, const URLParts& b) {
    auto eq = [](const OptString& x, const OptString& y) {
        if (!x || !y) return !x && !y;
        return EqualNoCase(x->c_str(), y->c_str());
    };
    return eq(a.protocol, b.protocol) && eq(a.hostname, b.hostname) && a.port == b.port;
}

bool RealmMatches(const RealmEntry& entry, const Document& doc) {
    if (!entry.url || !doc.url || !doc.realm || !doc.auth_type || !entry.url->auth_type)
        return false;
    return EqualNoCase(entry.url->auth_type->c_str(), doc.auth_type->c_str()) &&
           EqualNoCase(entry.realm, doc.realm->c_str()) && SameServer(*entry.url, *doc.url);
}

RealmEntry* FindRealm(const Document& doc) {
    for (RealmEntry* e = root.realms.get(); e; e = e->next.get())
        if (RealmMatches(*e, doc)) return e;
    return nullptr;
}

// Writes the bytes to a new private temporary file; its name, or none.
std::optional<std::string> WriteTempFile(const char* data, std::size_t length) {
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/talviraXXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0) return std::nullopt;
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n <= 0) {
            close(fd);
            unlink(templ.c_str());
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        unlink(templ.c_str());
        return std::nullopt;
    }
    return templ;
}

void PasswordHandling(DocPtr doc, bool save);

// ------------------------------------------------------------------ page refresh
// A page's refresh is one pending time-out; showing any page or starting any navigation
// removes it, and the serial of the history entry it was made for must still be the
// shown one when it fires.
struct PendingRefresh {
    XtIntervalId timer = 0;
    unsigned long serial = 0;
    std::string target; // absolute
    bool replace = false;
};
PendingRefresh pending_refresh;

void CancelRefresh() {
    if (pending_refresh.timer) XtRemoveTimeOut(pending_refresh.timer);
    pending_refresh = PendingRefresh{};
}

// The absolute URL of a refresh target written in a page shown as head.
std::optional<std::string> RefreshTarget(const HistoryEntry& head, const PageRefresh& refresh) {
    if (!head.url) return std::nullopt;
    if (!refresh.url) return MakeURL(*head.url, false);
    URLPtr written = ParseURL(*refresh.url);
    if (!written) return std::nullopt;
    URLPtr base = head.base ? ParseURL(*head.base) : nullptr;
    URLPtr resolved = MakeURLParts(*written, base ? *base : *head.url);
    if (!resolved) return std::nullopt;
    return MakeURL(*resolved, true);
}

void RefreshNow(XtPointer, XtIntervalId*) {
    Guarded("refreshing the page", [] {
        PendingRefresh due = std::move(pending_refresh);
        pending_refresh = PendingRefresh{};
        Document* page = CurrentDocument();
        // A load that is running will show its own page.
        if (!page || loads_running > 0 || root.history->serial != due.serial) return;
        BusyCursor(true);
        if (URLPtr url = ParseURL(due.target)) SetURL(url.get());
        SetTitle(GetFromStringDB("download"));
        DocPtr next = LoadRefresh(*page, due.target, &root.protocolList, &root.mimeTypeList);
        BusyCursor(false);
        if (!next) {
            DisplayCurrent();
            return;
        }
        // A refresh at once (or of the page itself) stands in for the page, as a
        // relocation would: going back does not return to a page that leaves again.
        if (due.replace && next->status == DS_OK && IsHTML(next->content_type) &&
            root.history->next) {
            SaveScrollPositions();
            root.history = std::move(root.history->next);
        }
        HandleDoc(std::move(next), false);
    });
}

// Schedules the refresh the shown page asks for, if any.
void ScheduleRefresh(const std::optional<std::string>& text) {
    if (!root.history || !root.appContext || !text) return;
    HistoryEntry& head = *root.history;
    if (head.doc->status != DS_OK || !IsHTML(head.doc->content_type)) return;
    std::optional<PageRefresh> refresh = FindPageRefresh(text->c_str());
    if (!refresh) return;
    std::optional<std::string> target = RefreshTarget(head, *refresh);
    if (!target) return;
    pending_refresh.serial = head.serial;
    pending_refresh.replace = refresh->seconds == 0 || !refresh->url;
    pending_refresh.target = std::move(*target);
    pending_refresh.timer = XtAppAddTimeOut(
        root.appContext, static_cast<unsigned long>(refresh->seconds) * 1000, RefreshNow, nullptr);
}

} // namespace

bool IsHTML(const OptString& type) {
    return type && EqualNoCase(type->c_str(), "text/html");
}

Document* CurrentDocument() {
    return root.history ? root.history->doc.get() : nullptr;
}

// ------------------------------------------------------------------ loading
DocPtr LoadDoc(const URLParts& url, bool reload, bool local_only) {
    URLPtr resolved;
    if (!reload && root.history) {
        HistoryEntry& head = *root.history;
        if (head.base) {
            URLPtr base = ParseURL(*head.base);
            resolved = base ? MakeURLParts(url, *base) : DupURLParts(url);
        } else if (head.url) {
            resolved = MakeURLParts(url, *head.url);
        }
    }
    if (!resolved) resolved = DupURLParts(url);

    DocPtr doc;
    if (!root.cacheOff && !reload) doc = ReadCache(*resolved);
    if (!doc) {
        if (local_only && (!resolved->hostname || *resolved->hostname != "localhost"))
            return nullptr;
        if (!local_only) {
            BusyCursor(true);
            SetURL(resolved.get());
            SetTitle(GetFromStringDB("download"));
        }
        bool aborted_before = root.abortImages;
        ++loads_running;
        try {
            doc = LoadDocument(*resolved, &root.protocolList, &root.mimeTypeList, reload);
        } catch (...) {
            --loads_running;
            throw;
        }
        --loads_running;
        // A transfer stopped with Cancel ends in whatever the reader made of the part it had;
        // it is reported as cancelled instead of being shown as a page.
        if (!local_only && !aborted_before && root.abortImages) doc = CancelledMessage();
        if (!local_only) {
            BusyCursor(false);
            ShowStatusOverlay(nullptr);
        }
    }
    return doc;
}

std::string ProposedFilename(const Document& doc) {
    if (!doc.url || !doc.url->filename) return {};
    std::string path = *doc.url->filename;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that begins with "|" is saved by running it as a command, and the name
    // comes from the server: the proposal never starts with one, so pressing Return
    // on it only writes a file.
    name.erase(0, std::min(name.find_first_not_of("| \t"), name.size()));
    return name;
}

void ShowPageLines() {
    if (root.showTitle && root.titleWidget) {
        XtVaSetValues(root.titleWidget, XtNstring, GetTitle(root.html).c_str(), nullptr);
        XFlush(XtDisplay(root.titleWidget));
    }
    SetURL(root.history ? root.history->url.get() : nullptr);
}

void HandleDoc(DocPtr doc, bool save) {
    kept_page_after_failure = false;
    if (!doc || doc->status == DS_NOTHING) {
        // Nothing to show: the lines go back to the page (a load may have changed them).
        if (root.history) ShowPageLines();
        return;
    }
    // A message made by the program (a load that failed, a search that found nothing) leaves
    // the page where it is and is said in the status line; only when there is no page yet is
    // it shown as one. A server's own error page came with a reply header and is shown like any
    // page.
    if (doc->status == DS_ERROR && doc->mime_fields.empty() && root.history && !message_as_page) {
        ShowStatus(
            MessageText(doc->data ? std::string_view(*doc->data) : std::string_view()).c_str());
        ShowPageLines();
        kept_page_after_failure = true;
        return;
    }
    // The page is replaced: its refresh no longer applies.
    CancelRefresh();
    if (doc->status == DS_AUTH && doc->url) {
        PasswordHandling(std::move(doc), save);
        return;
    }
    if (!doc->pdata && !save) {
        if (DocPtr failure = ConvertDocumentInPlace(*doc, &root.convertList, nullptr, root.path))
            HandleDoc(std::move(failure), false);
    }
    if (!root.cacheOff) WriteCache(*doc);
    SaveScrollPositions();

    if (doc->status == DS_OK && (save || (!doc->content_type && !doc->pcontent_type))) {
        std::string name = ProposedFilename(*doc);
        Document* held = doc.release();
        CreateStrReq("filename", name.c_str(), false, SaveOCallback, SaveDCallback, held);
        DisplayCurrent();
        return;
    }
    if (IsHTML(doc->content_type) || IsHTML(doc->pcontent_type)) {
        auto entry = std::make_unique<HistoryEntry>();
        if (doc->url) entry->url = DupURLParts(*doc->url);
        entry->doc = std::move(doc);
        entry->next = std::move(root.history);
        root.history = std::move(entry);
        // A new page opened from a page Back went to: the pages ahead no longer follow it.
        root.ahead.clear();
        DisplayCurrent();
        return;
    }
    const char* data = doc->data ? doc->data->data() : "";
    std::size_t length = doc->data ? static_cast<std::size_t>(doc->length) : 0;
    std::optional<std::string> file = WriteTempFile(data, length);
    if (!file) {
        AddMessage("notsaveext");
        return;
    }
    const char* type = doc->content_type ? doc->content_type->c_str() : "";
    // A document reached through a redirect or pushed to the browser starts no
    // program before the user agrees; the page stays meanwhile.
    if (doc->indirect && FindsViewer(type, &root.mailcapList)) {
        AskBeforeViewer(*file, type, doc->url ? MakeURL(*doc->url, false) : std::string());
        SetTitle(nullptr);
        SetURL(root.history ? root.history->url.get() : nullptr);
        return;
    }
    if (DisplayExternal(file->c_str(), type, root.path, &root.mailcapList) == 0) {
        // The page stays: both lines go back to it, so Return in the URL line does not
        // start the viewer again.
        SetTitle(nullptr);
        SetURL(root.history ? root.history->url.get() : nullptr);
        return;
    }
    unlink(file->c_str());
    // No viewer: the user may save it, under a name taken from its own URL.
    std::string name = ProposedFilename(*doc);
    Document* held = doc.release();
    CreateStrReq("filename", name.c_str(), false, SaveOCallback, SaveDCallback, held);
    DisplayCurrent();
}

void DisplayCurrent() {
    CancelRefresh();
    if (!root.history) {
        AddMessage("nofirst");
        return;
    }
    HistoryEntry& head = *root.history;
    Document& doc = *head.doc;
    BusyCursor(true);
    if (root.html)
        XtVaSetValues(root.html, XtNverticalScrollBarPos, head.vpos, XtNhorizontalScrollBarPos,
                      head.hpos, nullptr);
    SetURL(head.url.get());
    if (doc.status != DS_ERROR) SetTitle(GetFromStringDB("display"));
    root.abortImages = False;
    // Pictures still coming for a page shown before are not wanted any more.
    ForgetOtherPagesPictures();
    const std::optional<std::string>& text = IsHTML(doc.pcontent_type) ? doc.pdata : doc.data;
    static char empty[] = "";
    if (root.html)
        HTMLSetText(root.html, text ? const_cast<char*>(text->c_str()) : empty, nullptr, nullptr);
    if (root.html && doc.url && doc.url->anchor) {
        int id = HTMLAnchorToId(root.html, doc.url->anchor->data());
        if (id > 0) HTMLGotoId(root.html, id);
    }
    root.abortImages = False;
    if (root.html && root.translations) {
        Widget view = nullptr;
        XtVaGetValues(root.html, XtNview, &view, nullptr);
        if (view) XtOverrideTranslations(view, root.translations);
    }
    InstallBrowseTranslations(root.html);
    BusyCursor(false);
    ReportPictureProgress(0, 0);
    ClearStatus();
    SetTitle(nullptr);
    // A page without a title would leave "Displaying document..." standing as if it
    // were still being shown; its title line is cleared instead. A message page keeps
    // the previous title, as it never replaced it.
    if (doc.status != DS_ERROR && root.showTitle && root.titleWidget && GetTitle(root.html).empty())
        XtVaSetValues(root.titleWidget, XtNstring, "", nullptr);
    SetURL(head.url.get());
    if (doc.status != DS_ERROR)
        ShowWindowTitle(GetTitle(root.html), head.url ? MakeURL(*head.url, true) : std::string());
    SetButtonSensitivity();
    ScheduleRefresh(text);
}

void ShowMessagePage(DocPtr doc) {
    message_as_page = true;
    HandleDoc(std::move(doc), false);
    message_as_page = false;
}

void AddMessage(const char* key) {
    HandleDoc(BuildMessageDocument(GetFromStringDB(key)), false);
}

void OpenDocument(const char* text) {
    if (!text || !*text) {
        AddMessage("emptyurl");
        return;
    }
    root.lastURL = std::string(text);
    std::string url_text = text;
    if (root.openButtonShortcut && !std::strchr(text, ':') && !std::strchr(text, '/'))
        url_text = "http://" + url_text + "/";
    URLPtr url = ParseURL(url_text);
    if (!url) {
        AddMessage("invalidurl");
    } else {
        HandleDoc(LoadDoc(*url, false, false), false);
    }
    // After a failure the URL line keeps what was typed, so that a typing error can be mended.
    if (kept_page_after_failure && root.showURL && root.urlWidget) {
        XtVaSetValues(root.urlWidget, XtNstring, text, nullptr);
        XawTextSetInsertionPoint(root.urlWidget, static_cast<XawTextPosition>(std::strlen(text)));
    }
}

// ------------------------------------------------------------------ history commands
void Back(Widget, XtPointer, XtPointer) {
    Guarded("going back", [] {
        if (!root.history || !root.history->next) return;
        SaveScrollPositions();
        std::unique_ptr<HistoryEntry> old = std::move(root.history);
        root.history = std::move(old->next);
        root.ahead.push_back(std::move(old));
        DisplayCurrent();
    });
}

void Forward(Widget, XtPointer, XtPointer) {
    Guarded("going forward", [] {
        if (root.ahead.empty()) return;
        SaveScrollPositions();
        std::unique_ptr<HistoryEntry> next = std::move(root.ahead.back());
        root.ahead.pop_back();
        next->next = std::move(root.history);
        root.history = std::move(next);
        DisplayCurrent();
    });
}

void Home(Widget, XtPointer, XtPointer) {
    Guarded("going home", [] {
        if (!root.history) return;
        while (root.history->next) {
            std::unique_ptr<HistoryEntry> old = std::move(root.history);
            root.history = std::move(old->next);
        }
        root.ahead.clear();
        DisplayCurrent();
    });
}

void Reload(Widget, XtPointer, XtPointer) {
    Guarded("reloading", [] {
        if (!root.history || !root.history->url) return;
        // The new copy is shown from the top; the pages ahead stay.
        std::unique_ptr<HistoryEntry> old = std::move(root.history);
        root.history = std::move(old->next);
        std::vector<std::unique_ptr<HistoryEntry>> ahead = std::move(root.ahead);
        root.ahead.clear();
        unsigned long before = root.history ? root.history->serial : 0;
        HandleDoc(LoadDoc(*old->url, true, false), false);
        HistoryEntry* now = root.history.get();
        unsigned long after = now ? now->serial : 0;
        if (after != before && now->url && MakeURL(*now->url, false) == MakeURL(*old->url, false)) {
            root.ahead = std::move(ahead);
            SetButtonSensitivity();
        } else if (after == before) {
            // Nothing new was shown: the page stays in the history with the pages ahead. After a
            // failure it is still on the screen; else it is shown again.
            old->next = std::move(root.history);
            root.history = std::move(old);
            root.ahead = std::move(ahead);
            if (kept_page_after_failure) {
                ShowPageLines();
                SetButtonSensitivity();
            } else {
                DisplayCurrent();
            }
        }
    });
}

void Source(Widget, XtPointer, XtPointer) {
    Guarded("showing the source", [] {
        Document* doc = CurrentDocument();
        if (!doc || !doc->data) return;
        std::string info = BuildDocumentInfo(*doc);
        int length = static_cast<int>(info.size());
        DocPtr source = BuildDocument(std::move(info), length, "text/plain", false);
        if (root.history->url) source->url = DupURLParts(*root.history->url);
        HandleDoc(std::move(source), false);
    });
}

void Help(Widget, XtPointer, XtPointer) {
    Guarded("loading help", [] {
        URLPtr url = root.helpURL ? ParseURL(root.helpURL) : nullptr;
        if (!url) {
            AddMessage("invalidurl");
            return;
        }
        HandleDoc(LoadDoc(*url, false, false), false);
    });
}

void Cancel(Widget, XtPointer, XtPointer) {
    // Cancelling a document's transfer works through the status display while it runs;
    // the pictures that arrive after the page was laid out stop here.
    CancelPictureLoads();
}

void HomeAction(Widget, XEvent* event, String*, Cardinal*) {
    if (!CanGoBack(root.homeButton)) return;
    // One key leaves every later page of the history: a key asks first.
    if (root.confirmKeys && event && event->type == KeyPress) {
        const char* question = NGetFromStringDB("confirmhome");
        AskConfirm(
            "confirmhome", question ? question : "Go to the first page and leave the later ones?",
            [] {
                if (CanGoBack(root.homeButton)) Home(nullptr, nullptr, nullptr);
            },
            "h");
        return;
    }
    Home(nullptr, nullptr, nullptr);
}

void BackAction(Widget, XEvent*, String*, Cardinal*) {
    if (CanGoBack(root.backButton)) Back(nullptr, nullptr, nullptr);
}

void ForwardAction(Widget, XEvent*, String*, Cardinal*) {
    Forward(nullptr, nullptr, nullptr);
}

void ReloadAction(Widget, XEvent*, String*, Cardinal*) {
    Reload(nullptr, nullptr, nullptr);
}
void SourceAction(Widget, XEvent*, String*, Cardinal*) {
    Source(nullptr, nullptr, nullptr);
}
void HelpAction(Widget, XEvent*, String*, Cardinal*) {
    Help(nullptr, nullptr, nullptr);
}

// ------------------------------------------------------------------ open
static void OOCallback(Widget w, XtPointer, XtPointer call) {
    Guarded("opening a URL", [w, call] {
        if (!call) return;
        std::string text = static_cast<const char*>(call);
        XtPopdown(w);
        XtDestroyWidget(w);
        OpenDocument(text.c_str());
    });
}

void OpenAction(Widget, XEvent*, String*, Cardinal*) {
    Guarded("opening the Open dialog", [] {
        CreateStrReq("url", root.lastURL ? root.lastURL->c_str() : "", false, OOCallback, nullptr,
                     nullptr);
    });
}

void OpenButton(Widget, XtPointer, XtPointer) {
    OpenAction(nullptr, nullptr, nullptr, nullptr);
}

namespace {

// The lines show at most this many characters of a text: more is far wider than
// any screen, and a line of a few hundred thousand does not fit one X request.
constexpr std::size_t kLineChars = 2000;
constexpr const char* kCut = " ...";

std::string ClipLine(std::string text) {
    if (text.size() > kLineChars) {
        text.resize(kLineChars);
        text += kCut;
    }
    return text;
}

// The whole URL whose start the URL line shows, so that Return still opens all of it.
std::string url_shown, url_whole;

} // namespace

void OpenURL(Widget, XEvent*, String*, Cardinal*) {
    Guarded("opening the typed URL", [] {
        if (!root.urlWidget) return;
        String text = nullptr;
        XtVaGetValues(root.urlWidget, XtNstring, &text, nullptr);
        std::string copy = text ? text : "";
        if (copy == url_shown && url_shown != url_whole) copy = url_whole;
        OpenDocument(copy.c_str());
        // The page opened: the keys go to it again (after a failure they stay in the line, to
        // mend the typing).
        if (!kept_page_after_failure && FocusedTextField() == root.urlWidget) ReleaseTextFocus();
    });
}

Widget CreateStrReq(const char* name, const char* default_text, bool hidden, XtCallbackProc ok,
                    XtCallbackProc dismiss, XtPointer client) {
    Widget dialog = XtVaCreatePopupShell(name, strReqWidgetClass, root.toplevel, XtNdefaultString,
                                         default_text ? default_text : "", XtNhiddenText,
                                         static_cast<Boolean>(hidden), nullptr);
    XtAddCallback(dialog, XtNokCallback, ok, client);
    if (dismiss) XtAddCallback(dialog, XtNdismissCallback, dismiss, client);
    XtRealizeWidget(dialog);
    PlaceDialog(dialog);
    XtPopup(dialog, XtGrabNone);
    return dialog;
}

// ------------------------------------------------------------------ title and URL lines
std::string GetTitle(Widget html) {
    char* title = nullptr;
    if (html) XtVaGetValues(html, XtNtitleText, &title, nullptr);
    if (!title) return {};
    const char* p = title;
    while (*p && AsciiIsSpace(*p))
        p++;
    std::string out(p);
    for (char& c : out)
        if (AsciiIsSpace(c)) c = ' ';
    return out;
}

void SetTitle(const char* text) {
    if (!root.showTitle || !root.titleWidget) return;
    std::string title = ClipLine(text ? std::string(text) : GetTitle(root.html));
    if (!title.empty()) XtVaSetValues(root.titleWidget, XtNstring, title.c_str(), nullptr);
    XFlush(XtDisplay(root.titleWidget));
}

void SetURL(const URLParts* url) {
    if (!root.showURL || !root.urlWidget) return;
    std::string text = url ? MakeURL(*url, true) : std::string();
    url_whole = text;
    url_shown = ClipLine(std::move(text));
    XtVaSetValues(root.urlWidget, XtNstring, url_shown.c_str(), nullptr);
    XFlush(XtDisplay(root.urlWidget));
}

// ------------------------------------------------------------------ widget hooks
void Anchor(Widget, XtPointer, XtPointer call) {
    Guarded("following a link", [call] {
        auto* data = static_cast<AnchorCallbackData*>(call);
        if (!data || !data->event || !data->href) return;
        URLPtr url = ParseURL(data->href);
        if (!url) return;
        bool middle = data->event->type == ButtonRelease && data->event->xbutton.button == 2;
        if (middle) {
            NoteLinkFollowed(data->event->xbutton.time);
            // Shift and the middle button offer the target for saving; the middle button alone
            // opens it.
            if (data->event->xbutton.state & ShiftMask) {
                HandleDoc(LoadDoc(*url, false, false), true);
                return;
            }
        }
        if (data->href[0] == '#') {
            CancelRefresh();
            int id = HTMLAnchorToId(root.html, data->href + 1);
            if (id > 0) HTMLGotoId(root.html, id);
            return;
        }
        HandleDoc(LoadDoc(*url, false, false), false);
    });
}

void AnchorURLDisplay(Widget, char* text) {
    ShowHoveredLink(text);
    if (root.anchorWidget)
        XtVaSetValues(root.anchorWidget, XtNlabel, ClipLine(text ? text : "").c_str(), nullptr);
}

void LinkCB(Widget, XtPointer, XtPointer call) {
    auto* info = static_cast<LinkInfo*>(call);
    if (!root.history || !info) return;
    if (info->href)
        root.history->base = std::string(info->href);
    else
        root.history->base.reset();
}

namespace {

// Recent answers of the visited-link test on the current page. Pages name the same
// targets many times over (navigation links above all), and each answer costs two URL
// parses, a digest and a file lookup. The answers sit in a small table by the hash of
// the target, so that a page of thousands of different links does not keep them all;
// they hold while the page, its base, the cache's entries and the clock's second
// (expiry) stay the same.
struct VisitAnswers {
    struct Slot {
        std::string href;
        int answer = -1; // -1: empty
    };
    unsigned long page = 0; // serial of the history entry
    OptString base;
    unsigned long generation = 0;
    std::time_t second = 0;
    std::array<Slot, 256> slots;
};
VisitAnswers visit_answers;

int VisitAnswer(const HistoryEntry& head, const char* href) {
    URLPtr url = ParseURL(href);
    if (!url) return 0;
    URLPtr resolved;
    if (head.base) {
        URLPtr base = ParseURL(*head.base);
        if (!base) return 0;
        resolved = MakeURLParts(*url, *base);
    } else if (head.url) {
        resolved = MakeURLParts(*url, *head.url);
    } else {
        resolved = std::move(url);
    }
    return IsCached(*resolved) ? 1 : 0;
}

} // namespace

int VisitTest(Widget, char* href) {
    if (!root.history || !href) return 0;
    const HistoryEntry& head = *root.history;
    VisitAnswers& memo = visit_answers;
    std::time_t now = std::time(nullptr);
    if (memo.page != head.serial || memo.base != head.base ||
        memo.generation != CacheGeneration() || memo.second != now) {
        for (VisitAnswers::Slot& slot : memo.slots)
            slot.answer = -1;
        memo.page = head.serial;
        memo.base = head.base;
        memo.second = now;
    }
    VisitAnswers::Slot& slot = memo.slots[std::hash<std::string_view>()(href) % memo.slots.size()];
    if (slot.answer >= 0 && slot.href == href) return slot.answer;
    int answer = VisitAnswer(head, href);
    // Taken after the answer: looking up may itself drop an expired entry.
    memo.generation = CacheGeneration();
    slot.href = href;
    slot.answer = answer;
    return answer;
}

// ------------------------------------------------------------------ passwords
RealmEntry* CheckRealm(Document& doc) {
    RealmEntry* entry = FindRealm(doc);
    if (!entry) return nullptr;
    doc.url->username = entry->url->username;
    doc.url->password = entry->url->password;
    doc.url->auth_type = entry->url->auth_type;
    return entry;
}

namespace {

void PasswordHandling(DocPtr doc, bool save) {
    if (CheckRealm(*doc)) {
        DocPtr again = LoadDoc(*doc->url, true, false);
        if (again && again->status != DS_AUTH) {
            HandleDoc(std::move(again), save);
            return;
        }
    }
    Document* held = doc.release();
    Widget dialog = XtVaCreatePopupShell("authreq", authReqWidgetClass, root.toplevel,
                                         XtNdefaultUsername, "", nullptr);
    XtAddCallback(dialog, XtNokCallback, AuthOKCallback, held);
    XtAddCallback(dialog, XtNdismissCallback, AuthDismissCallback, held);
    XtRealizeWidget(dialog);
    PlaceDialog(dialog);
    XtPopup(dialog, XtGrabNone);
    SetTitle(nullptr);
}

} // namespace

void AuthOKCallback(Widget w, XtPointer client, XtPointer call) {
    DocPtr doc(static_cast<Document*>(client));
    Guarded("sending a password", [&] {
        auto* fields = static_cast<String*>(call);
        const char* user = fields && fields[0] ? fields[0] : "";
        const char* password = fields && fields[1] ? fields[1] : "";
        doc->url->username = std::string(user);
        doc->url->password = std::string(password);
        doc->url->auth_type = doc->auth_type;
        if (RealmEntry* entry = FindRealm(*doc)) {
            if (entry->url->username != doc->url->username ||
                entry->url->password != doc->url->password)
                entry->url = DupURLParts(*doc->url);
        } else {
            auto fresh = std::make_unique<RealmEntry>();
            fresh->realm = doc->realm ? *doc->realm : std::string();
            fresh->url = DupURLParts(*doc->url);
            fresh->next = std::move(root.realms);
            root.realms = std::move(fresh);
        }
        URLPtr url = DupURLParts(*doc->url);
        XtDestroyWidget(w);
        HandleDoc(LoadDoc(*url, true, false), false);
    });
}

void AuthDismissCallback(Widget w, XtPointer client, XtPointer) {
    DocPtr doc(static_cast<Document*>(client));
    Guarded("dismissing the password dialog", [&] {
        XtDestroyWidget(w);
        SetTitle(nullptr);
        SetURL(root.history ? root.history->url.get() : nullptr);
    });
}
