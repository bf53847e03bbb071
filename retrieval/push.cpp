// The reader of pushed messages and the session token of the input port.
#include "retrieval/push.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/ascii.h"

namespace {

bool NameIs(const std::string& name, const char* wanted) {
    return EqualNoCase(name, wanted);
}

// The position after the line that starts at pos; npos when it has not ended yet.
std::size_t LineEnd(const std::string& bytes, std::size_t pos) {
    // The result includes the line feed: in "a\nb", position 0 gives 2 and position 2 gives npos.
    std::size_t eol = bytes.find('\n', pos);
    return eol == std::string::npos ? eol : eol + 1;
}

bool BlankLine(std::string_view line) {
    return line == "\n" || line == "\r\n";
}

// A pushed body comes whole; chunk framing in it would be shown as text.
bool IsChunkedPush(const Document& doc) {
    const char* coding = GetMIMEValue(doc.mime_fields, "transfer-encoding");
    return coding && strcasestr(coding, "chunked");
}

} // namespace

PushReader::PushReader(std::string token, std::size_t limit)
    : token_(std::move(token)), limit_(limit) {}

// Final: Add and End return at once from any state but kReading, so the first reason stands. clear
// alone would keep the capacity, hence the request to shrink.
PushReader::State PushReader::Refuse(std::string why) {
    state_ = State::kRefused;
    reason_ = std::move(why);
    bytes_.clear();
    bytes_.shrink_to_fit();
    return state_;
}

// Finds the end of the header once it has arrived and checks the token there.
bool PushReader::HeaderComplete() {
    if (body_start_ != std::string::npos) return true;
    // Scans again from the start on each call, since lines may arrive in pieces. A false result
    // means either that more bytes are needed or that Refuse was called; callers tell the two
    // apart by state_.
    std::size_t pos = LineEnd(bytes_, 0); // the request line
    int tokens = 0;
    bool token_ok = false;
    while (pos != std::string::npos) {
        std::size_t next = LineEnd(bytes_, pos);
        if (next == std::string::npos) return false;
        std::string_view line(bytes_.data() + pos, next - pos);
        if (BlankLine(line)) {
            // token_ok holds the verdict on the last token line only, so the count must be exactly
            // one: a good token after a bad one gives tokens == 2 and is refused.
            if (tokens != 1 || !token_ok) {
                Refuse(tokens == 0 ? "it carries no token" : "its token is not this session's");
                return false;
            }
            body_start_ = next;
            return true;
        }
        if (auto field = CreateMIMEField(line); field && NameIs(field->name, kPushTokenField)) {
            ++tokens;
            token_ok = field->value && PushTokenMatches(*field->value, token_);
        }
        pos = next;
    }
    return false;
}

PushReader::State PushReader::Add(std::string_view bytes) {
    if (state_ != State::kReading) return state_;
    // bytes_ never outgrows limit_, so the subtraction cannot wrap, while adding the two sizes
    // could. With a limit of 100 and 90 bytes held, 10 more fit and 11 are refused.
    if (bytes.size() > limit_ - bytes_.size()) return Refuse("it is larger than the limit");
    bytes_.append(bytes);
    if (body_start_ == std::string::npos) {
        HeaderComplete();
        if (state_ != State::kReading) return state_;
        // Tested after the scan, so a header that ends within this piece passes even when the body
        // behind it takes bytes_ past the header limit.
        if (body_start_ == std::string::npos && bytes_.size() > kMaxPushHeaderBytes)
            return Refuse("its header does not end");
    }
    return state_;
}

PushReader::State PushReader::End() {
    if (state_ != State::kReading) return state_;
    if (!HeaderComplete()) {
        // Keeps a reason that HeaderComplete set instead of replacing it with the one below.
        if (state_ == State::kRefused) return state_;
        return Refuse("it ended before its header did");
    }
    state_ = State::kDone;
    return state_;
}

// Call it once: the buffer is emptied here, while state_ and body_start_ keep their values.
DocPtr PushReader::TakeDocument() {
    if (state_ != State::kDone) return nullptr;
    DocPtr doc = CreateDocument();
    std::size_t pos = LineEnd(bytes_, 0);
    while (pos < body_start_) {
        // Cannot be npos, because HeaderComplete found a line end for each line before
        // body_start_.
        std::size_t next = LineEnd(bytes_, pos);
        std::string_view line(bytes_.data() + pos, next - pos);
        pos = next;
        auto field = CreateMIMEField(line);
        // The token is dropped here, so it does not end up among the document's fields.
        if (!field || NameIs(field->name, kPushTokenField)) continue;
        // The document is the pushing program's own text, at no URL: a line
        // naming one would make the URL line show a page it is not. Any name
        // that starts with it counts, as the field reader takes those too.
        if (StartsWithNoCase(field->name, "x-url")) continue;
        AddMIMEField(*doc, std::move(*field));
    }
    // Set after the loop, so that nothing a header line did to the document outlasts these two.
    doc->url.reset();
    doc->cacheable = false;
    if (IsChunkedPush(*doc)) {
        bytes_.clear();
        doc->status = DS_ERROR;
        return doc;
    }
    std::string body = bytes_.substr(body_start_);
    bytes_.clear();
    bytes_.shrink_to_fit();
    // The length left by the header can only shorten the body. With 5 declared and 8 bytes here, 5
    // are kept; with 20 declared, all 8 stay and become the length below.
    if (doc->length > 0 && static_cast<std::size_t>(doc->length) < body.size())
        body.resize(static_cast<std::size_t>(doc->length));
    // Tested before the body, so a message with both a target and a body becomes a relocation and
    // the body is dropped.
    if (GetMIMEValue(doc->mime_fields, "location") || GetMIMEValue(doc->mime_fields, "uri")) {
        doc->status = DS_RELOCATE;
        doc->length = 0;
    } else if (!body.empty()) {
        doc->length = static_cast<int>(body.size());
        doc->data = std::move(body);
        doc->status = DS_OK;
        if (!doc->content_type) doc->content_type = "text/html";
    } else {
        doc->length = 0;
        doc->status = DS_ERROR;
    }
    return doc;
}

bool PushTokenMatches(std::string_view given, std::string_view expected) {
    // Without this an empty expected token would match an empty given one.
    if (expected.empty()) return false;
    // A wrong length is noted in diff rather than ending the comparison, and the loop runs over
    // all of expected. A short given is filled up with zero bytes; the extra bytes of a long one
    // are not looked at, so this 1 is what refuses it.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

std::optional<std::string> MakePushToken() {
    unsigned char random[32];
    std::size_t got = 0;
    while (got < sizeof random) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for what is still missing.
        ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : random) {
        // High half first: the byte 0x3f becomes "3f".
        token.push_back(hex[c >> 4]);
        token.push_back(hex[c & 15]);
    }
    return token;
}

namespace {

// A directory of this user's that no one else may write or look into.
bool PrivateDirectory(const char* dir) {
    struct stat st {};
    // The mask 077 covers the group and other permission bits: mode 0700 passes, 0750 does not.
    return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::optional<std::string> PushTokenPath(int port) {
    std::string name = std::to_string(port);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (PrivateDirectory(runtime)) return std::string(runtime) + "/talvira-remote-" + name;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.talvira_remote-" + name;
    return std::nullopt;
}

bool WritePushToken(const std::string& path, const std::string& token, std::string& why) {
    std::string aside = path + ".XXXXXX";
    // The temporary file sits beside path because rename replaces a file in one step only within
    // one file system. mkostemp writes the name it chose over the X characters, so aside then
    // names the real file.
    int fd = mkostemp(aside.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        why = std::string("cannot create ") + aside + ": " + std::strerror(errno);
        return false;
    }
    std::string text = token + "\n";
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the expression, so the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(aside.c_str(), path.c_str()) != 0) {
        why = std::string("cannot write ") + path + ": " + std::strerror(errno);
        unlink(aside.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadPushToken(const std::string& path, std::string& why) {
    // O_NOFOLLOW makes open fail when the last part of path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // fstat asks about the open descriptor, so the file checked is the one read below, even if
    // path is replaced in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        close(fd);
        why = path + " is not a file of this user's closed to others";
        return std::nullopt;
    }
    char buffer[256];
    // At most 255 bytes are read, enough for the 64 digits and line feed. A failed read gives an
    // empty token, which is refused below.
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    std::string token(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    // A line break still present after the trimming means the file holds more than one line.
    if (token.empty() || token.find_first_of("\r\n") != std::string::npos) {
        why = path + " holds no token";
        return std::nullopt;
    }
    return token;
}

void RemovePushToken(const std::string& path, const std::string& token) {
    std::string why;
    auto held = ReadPushToken(path, why);
    // A file that fails the checks of ReadPushToken is left in place as well.
    if (held && *held == token) unlink(path.c_str());
}
