// Commands on the current page: output (save, print, mail), the save prompt, search, deferred
// images and form submission.
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Toggle.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "app/Bookmark.h"
#include "app/OutputSel.h"
#include "app/commands.h"
#include "app/dialog_util.h"
#include "app/driver.h"
#include "core/stringdb.h"
#include "core/util.h"
#include "app/window.h"
#include "charref/utf8.h"
#include "html/HTML.h"
#include "retrieval/decode.h"

namespace {

// Search state: the last match.
ElementRef searchStart = {0, 0};
// Together with searchStart this carries a search on: when the same text is asked for again,
// SearchCallback moves searchStart.pos up to searchEnd.pos, so the match already shown is passed
// over.
ElementRef searchEnd = {0, 0};

// The bytes of one output: the document's own for raw output, else the widget's text.
struct OutputBytes {
    char* owned = nullptr; // from the widget (XtFree)
    // Borrowed: it points into the document's data, a literal or owned, so it may be used only
    // while that source lives.
    const char* data = nullptr;
    std::size_t length = 0;
    // XtFree accepts null, so raw output needs no case of its own. A copy of this struct would
    // free owned a second time; pass it by reference.
    ~OutputBytes() { XtFree(owned); }
};

// Raw output borrows the bytes of doc; the other formats ask the widget, so they give the text of
// the page on show whatever doc is. False means there is no widget or it gave no text, and the
// callers then stop without a message.
bool GetOutputBytes(const Document& doc, int format, OutputBytes& out) {
    if (format == OUTPUT_RAW) {
        // A document without data still counts as success with zero bytes, so saving it writes an
        // empty output instead of failing.
        out.data = doc.data ? doc.data->data() : "";
        out.length = doc.data ? static_cast<std::size_t>(doc.length) : 0;
        return true;
    }
    if (!root.html) return false;
    out.owned = HTMLGetText(root.html, format);
    if (!out.owned) return false;
    out.data = out.owned;
    out.length = std::strlen(out.owned);
    return true;
}

// Sends the bytes to a shell command; "pipe" or "data" names the failure, else nullptr.
const char* PipeTo(const std::string& command, const OutputBytes& bytes, const char* pipe_key,
                   const char* data_key) {
    FILE* fp = popen(command.c_str(), "w");
    if (!fp) return pipe_key;
    // A command that exits early would otherwise end the browser with SIGPIPE; ignored, it becomes
    // a write error reported below. This is set after popen because an ignored signal stays
    // ignored in a started program, and the command should keep the setting the browser had.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = bytes.length ? std::fwrite(bytes.data, 1, bytes.length, fp) : 0;
    // fwrite may only have filled the stdio buffer: with 10 bytes and a command that has already
    // quit, written can be 10 while the flush fails. Both results are needed to tell whether the
    // text went out.
    bool flushed = std::fflush(fp) == 0;
    // Waits for the command to end, so the browser does not respond until then. The old signal
    // handler comes back only after this, when nothing more is written to the pipe.
    pclose(fp);
    std::signal(SIGPIPE, old);
    return (written < bytes.length || !flushed) ? data_key : nullptr;
}

} // namespace

// ------------------------------------------------------------------ output
namespace {

void WriteSaved(const std::string& bytes, const std::string& file) {
    if (SaveData(bytes.data(), bytes.size(), file) != 0) {
        AddMessage("notsaved");
        return;
    }
    // A name starting with '|' gets no "Saved" line, just as SaveDocument asks no replace question
    // for it.
    if (file.empty() || file[0] != '|') ShowStatus(("Saved " + file).c_str());
}

} // namespace

// Writes at once, or hands the writing to a confirmation when the file exists. In that case it
// returns before anything is written, so a caller can't take its return as proof that the file is
// there.
void SaveDocument(const Document& doc, const char* name, int format) {
    // Stored before any check, as typed and not as FixFilename returns it, so a name that is
    // refused is remembered too.
    root.lastFilename = std::string(name ? name : "");
    OutputBytes bytes;
    if (!GetOutputBytes(doc, format, bytes)) return;
    std::optional<std::string> file = FixFilename(name ? name : "");
    if (!file) {
        AddMessage("invalidfilename");
        return;
    }
    // Copied because the answer to the question below may come after this function has returned,
    // when bytes has freed the widget's text and the caller may have dropped doc.
    std::string data(bytes.data, bytes.length);
    struct stat st {};
    // An existing file is replaced only when the user says so.
    if (!file->empty() && (*file)[0] != '|' && stat(file->c_str(), &st) == 0) {
        // The message database may lack this key; the built-in text then serves. Either text takes
        // the file name through its %s.
        const char* templ = NGetFromStringDB("confirmreplace");
        std::string question = FormatMessage(templ ? templ : "Replace the file %s?", file->c_str());
        std::string target = *file;
        AskConfirm("confirmreplace", question.c_str(),
                   [data = std::move(data), target] { WriteSaved(data, target); });
        return;
    }
    WriteSaved(data, *file);
}

void PrintDocument(const Document& doc, const char* printer, int format) {
    if (!printer || !*printer) {
        AddMessage("emptyprinter");
        return;
    }
    OutputBytes bytes;
    if (!GetOutputBytes(doc, format, bytes)) return;
    // The printer name is the user's own typing; the template keeps its form.
    std::string command = FormatMessage("lpr -h -P%s", printer);
    // PipeTo returns the key of the message to show: notppipe when lpr could not be started,
    // notpdata when it did not take all the bytes. Null means there is nothing to report.
    if (const char* failure = PipeTo(command, bytes, "notppipe", "notpdata")) AddMessage(failure);
}

// Works as PrintDocument does, with the address in place of the printer and message keys of its
// own.
void MailDocument(const Document& doc, const char* address, int format) {
    if (!address || !*address) {
        AddMessage("emptyemail");
        return;
    }
    OutputBytes bytes;
    if (!GetOutputBytes(doc, format, bytes)) return;
    std::string command = FormatMessage("mail %s", address);
    if (const char* failure = PipeTo(command, bytes, "notepipe", "notedata")) AddMessage(failure);
}

namespace {

// The document an open output dialog works on; kept alive until the dialog closes.
struct OutputJob {
    DocPtr doc;
};

// The only place the job is deleted. It hangs on the dialog's destruction and not on the OK
// button, so a dialog closed without any output frees its document as well.
void OutputDestroyed(Widget, XtPointer client, XtPointer) {
    delete static_cast<OutputJob*>(client);
}

} // namespace

// The OK callback of the output dialog. An empty text field returns early and leaves the dialog
// open for another try; once an output function has been called, the dialog closes even if that
// function reported a failure.
void FileCallback(Widget w, XtPointer client, XtPointer call) {
    Guarded("writing the page", [w, client, call] {
        auto* job = static_cast<OutputJob*>(client);
        auto* data = static_cast<OutputSelData*>(call);
        if (!job || !data) return;
        const char* text = data->text;
        bool empty = !text || !*text;
        switch (data->destination) {
        case DEVICE_FILE:
            if (empty) return AddMessage("emptyfilename");
            SaveDocument(*job->doc, text, data->format);
            break;
        case DEVICE_PRINTER:
            if (empty) return AddMessage("emptyprinter");
            PrintDocument(*job->doc, text, data->format);
            break;
        // Any destination other than file and printer is taken as mail, so a new one needs its own
        // case above this.
        default:
            if (empty) return AddMessage("emptyemail");
            MailDocument(*job->doc, text, data->format);
            break;
        }
        XtPopdown(w);
        // Destroying the dialog leads to OutputDestroyed, which deletes job; nothing after this
        // may use it.
        XtDestroyWidget(w);
    });
}

// The arguments are unnamed and unread, which is what lets FileButton call this with nulls.
void FileAction(Widget, XEvent*, String*, Cardinal*) {
    Guarded("opening the output dialog", [] {
        Document* current = CurrentDocument();
        if (!current) return;
        // The dialog keeps its own copy, so raw output still works after the page changed.
        auto* job = new OutputJob{std::make_unique<Document>()};
        Document& copy = *job->doc;
        // Just the fields set here reach the job; an output that comes to need another field of
        // the document must have it added to this list.
        copy.data = current->data;
        copy.length = current->length;
        copy.content_type = current->content_type;
        if (current->url) copy.url = DupURLParts(*current->url);
        Widget dialog = XtVaCreatePopupShell("outputsel", outputSelWidgetClass, root.toplevel,
                                             XtNdefaultPrinter, "", XtNdefaultEmail, "",
                                             XtNdefaultFilename, "", nullptr);
        XtAddCallback(dialog, XtNokCallback, FileCallback, job);
        // Registered with the same job as the OK callback: FileCallback only uses it,
        // OutputDestroyed deletes it.
        XtAddCallback(dialog, XtNdestroyCallback, OutputDestroyed, job);
        XtRealizeWidget(dialog);
        PlaceDialog(dialog);
        XtPopup(dialog, XtGrabNone);
    });
}

void FileButton(Widget, XtPointer, XtPointer) {
    FileAction(nullptr, nullptr, nullptr, nullptr);
}

void SaveOCallback(Widget w, XtPointer client, XtPointer call) {
    // Takes the document over before anything else, so it is freed on return whatever happens in
    // between. The client pointer is dead afterwards: for one prompt either this or SaveDCallback
    // may run, not both.
    DocPtr doc(static_cast<Document*>(client));
    Guarded("saving the document", [&] {
        // A replace question may still be open when doc is freed below; that is fine because
        // SaveDocument gave it a copy of the bytes.
        SaveDocument(*doc, static_cast<const char*>(call), OUTPUT_RAW);
        XtPopdown(w);
        XtDestroyWidget(w);
    });
}

void SaveDCallback(Widget w, XtPointer client, XtPointer) {
    // Nothing is saved here, but the document was handed over with the prompt and has to be freed.
    DocPtr doc(static_cast<Document*>(client));
    Guarded("closing the save prompt", [&] {
        XtPopdown(w);
        XtDestroyWidget(w);
    });
}

// ------------------------------------------------------------------ search
// One search step from searchStart; true when found (and shown).
static bool SearchOnce(const char* text) {
    int found = HTMLSearchText(root.html, const_cast<char*>(text), &searchStart, &searchEnd, 0, 1);
    // Without a match the selection and the scroll position stay as they were.
    if (found != 1) return false;
    HTMLSetSelection(root.html, &searchStart, &searchEnd);
    HTMLGotoId(root.html, searchStart.id);
    return true;
}

// The first search starts at {0, 0}, and a text equal to the last one apart from case goes on
// behind the last match. So "cat" followed by "Cat" shows the second match, not the first again.
void SearchCallback(Widget, XtPointer, XtPointer call) {
    Guarded("searching", [call] {
        const char* text = static_cast<const char*>(call);
        if (!text || !*text) return AddMessage("emptystring");
        if (!root.lastSearch) {
            root.lastSearch = std::string(text);
            searchStart = {0, 0};
        } else if (!EqualNoCase(root.lastSearch->c_str(), text)) {
            root.lastSearch = std::string(text);
            searchStart.id = 0;
        } else {
            searchStart.pos = searchEnd.pos;
        }
        if (!root.html) return;
        if (SearchOnce(text)) return;
        // The search began part way through and found nothing more, so it is tried once more from
        // the top. At pos 0 there is no second try, and the failure is reported at once.
        if (searchStart.pos != 0) {
            searchStart = {0, 0};
            if (SearchOnce(text)) return;
        }
        AddMessage("searchfailed");
    });
}

void SearchAction(Widget, XEvent*, String*, Cardinal*) {
    Guarded("opening the search dialog", [] {
        // Offers the last text again, so confirming it unchanged steps to the next match.
        CreateStrReq("search", root.lastSearch ? root.lastSearch->c_str() : "", false,
                     SearchCallback, nullptr, nullptr);
    });
}

void SearchButton(Widget, XtPointer, XtPointer) {
    SearchAction(nullptr, nullptr, nullptr, nullptr);
}

// ------------------------------------------------------------------ deferred images
void DeferPix(Widget, XtPointer, XtPointer call) {
    // The call data is a flag in pointer form: null turns delayed loading off, anything else turns
    // it on.
    if (root.html) SetDelayedImageLoading(root.html, call != nullptr);
}

// With a button, its state is flipped and then passed to DeferPix by hand, so that button and
// widget agree: state 1 becomes a non-null pointer, 0 a null one. Without a button the widget
// keeps the only state and toggles that.
void DeferPixAction(Widget, XEvent*, String*, Cardinal*) {
    if (root.deferpixButton) {
        Boolean state = False;
        XtVaGetValues(root.deferpixButton, XtNstate, &state, nullptr);
        state = !state;
        XtVaSetValues(root.deferpixButton, XtNstate, state, nullptr);
        DeferPix(root.deferpixButton, nullptr,
                 reinterpret_cast<XtPointer>(static_cast<long>(state)));
    } else if (root.html) {
        ToggleDelayedImageLoading(root.html);
    }
}

// Changes the button's look only; it does not call DeferPix, so the caller has to see to the
// widget itself.
void SetDeferPixButtonState(Boolean flag) {
    if (root.deferpixButton)
        XtVaSetValues(root.deferpixButton, XtNstate, static_cast<Boolean>(flag != 0), nullptr);
}

// ------------------------------------------------------------------ forms
// The charset the current page was read in: the page converter's choice, else (a page
// from an older cache, or one no converter rule took) what its bytes and type say.
static std::string CurrentPageCharset() {
    if (!root.history || !root.history->doc) return "utf-8";
    const Document& doc = *root.history->doc;
    if (doc.charset) return *doc.charset;
    std::string label;
    if (doc.content_type) {
        std::string type = *doc.content_type;
        for (char& c : type)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Traced for Text/HTML; Charset="ISO-8859-1"; x: lower case makes the search match, the 8
        // characters of charset= are skipped, the cut at the semicolon leaves "iso-8859-1" in
        // quotes, and the two tests below remove those.
        std::size_t at = type.find("charset=");
        if (at != std::string::npos) {
            label = type.substr(at + 8);
            label = label.substr(0, label.find_first_of("; \t"));
            if (!label.empty() && label.front() == '"') label = label.substr(1);
            if (!label.empty() && label.back() == '"') label.pop_back();
        }
    }
    std::string_view bytes = doc.data ? std::string_view(*doc.data) : std::string_view();
    // An empty label is passed on when the type names no charset, which leaves the choice to the
    // bytes.
    return std::string(SniffCharset(bytes, label, true).charset);
}

void SubmitForm(Widget, XtPointer, XtPointer call) {
    Guarded("submitting a form", [call] {
        auto* data = static_cast<FormCallbackData*>(call);
        if (!data) return;
        std::string target;
        // A form without an action goes to the address of the page itself.
        if (data->href && *data->href)
            target = data->href;
        else if (root.history && root.history->url)
            target = MakeURL(*root.history->url, true);
        URLPtr url = ParseURL(target);
        if (!url) return AddMessage("invalidaction");
        url->method = std::string(data->method && *data->method ? data->method : "GET");
        // A negative count becomes 0, so the loop below does not run and the form is sent without
        // fields.
        url->attribute_count = data->attribute_count > 0 ? data->attribute_count : 0;
        // The loop appends, so both lists must start empty for their length to match
        // attribute_count.
        url->attribute_names.clear();
        url->attribute_values.clear();
        // Names and values are UTF-8; they are sent in the form's or the page's charset.
        const std::string_view charset =
            FormCharset(data->accept_charset ? data->accept_charset : "", CurrentPageCharset());
        auto encoded = [&](const char* text) -> OptString {
            // A missing name or value stays absent, which is not the same as an empty string.
            if (!text) return std::nullopt;
            // Keys typed into a field of the core-font text widgets come as ISO 8859-1.
            return EncodeFromUTF8(RepairUTF8(text), charset);
        };
        for (int i = 0; i < url->attribute_count; i++) {
            const char* n = data->attribute_names ? data->attribute_names[i] : nullptr;
            const char* v = data->attribute_values ? data->attribute_values[i] : nullptr;
            // One entry goes into each list on every pass, even for a null, so name i and value i
            // stay a pair.
            url->attribute_names.push_back(encoded(n));
            url->attribute_values.push_back(encoded(v));
        }
        HandleDoc(LoadDoc(*url, false, false), false);
    });
}

// ------------------------------------------------------------------ bookmarks
void MyBookmarkProc(XtPointer, char** title, char** url) {
    *title = nullptr;
    *url = nullptr;
    // Without a current page both results stay null. Otherwise they are XtNewString copies, to be
    // released with XtFree.
    if (!root.history || !root.history->url) return;
    *url = XtNewString(MakeURL(*root.history->url, true).c_str());
    *title = XtNewString(GetTitle(root.html).c_str());
}

void BookmarkCallback(Widget, XtPointer, XtPointer call) {
    Guarded("opening a bookmark", [call] {
        if (!call) return;
        std::string url = static_cast<const char*>(call);
        OpenDocument(url.c_str());
    });
}

void BookmarkDestroyCallback(Widget w, XtPointer, XtPointer) {
    String group = nullptr;
    XtVaGetValues(w, XtNcurrentGroup, &group, nullptr);
    // The string belongs to the widget being destroyed, so it is copied. BookmarkAction passes it
    // to the next dialog, which then opens at the same group.
    if (group) root.bookmarkGroup = std::string(group);
}

void BookmarkAction(Widget, XEvent*, String*, Cardinal*) {
    Guarded("opening the bookmarks", [] {
        // Must outlive the creation of the dialog, since args holds a pointer into this string.
        std::optional<std::string> file = FixFilename(root.bookmarkFile ? root.bookmarkFile : "");
        Arg args[6];
        Cardinal n = 0;
        XtSetArg(args[n], XtNbookmarkProc, MyBookmarkProc);
        // Counted on a line of its own because XtSetArg is a macro that uses its first argument
        // more than once; args[n++] would skip entries.
        n++;
        XtSetArg(args[n], XtNbookmarkProcData, nullptr);
        n++;
        XtSetArg(args[n], XtNfilename, file ? file->c_str() : "");
        n++;
        // Left out until a group has been remembered, so the first dialog starts with the widget's
        // own default.
        if (root.bookmarkGroup) {
            XtSetArg(args[n], XtNcurrentGroup, root.bookmarkGroup->c_str());
            n++;
        }
        Widget dialog = XtCreatePopupShell("bookmark", bookmarkWidgetClass, root.toplevel, args, n);
        XtAddCallback(dialog, XtNcallback, BookmarkCallback, nullptr);
        XtAddCallback(dialog, XtNdestroyCallback, BookmarkDestroyCallback, nullptr);
        XtRealizeWidget(dialog);
        PlaceDialog(dialog);
        XtPopup(dialog, XtGrabNone);
    });
}

void BookmarkButton(Widget, XtPointer, XtPointer) {
    BookmarkAction(nullptr, nullptr, nullptr, nullptr);
}
