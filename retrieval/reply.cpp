// The piecewise HTTP/1.x reply reader.
#include "retrieval/reply.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ascii.h"
#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

// A header larger than this is taken as one that never ends (as the classic reader does).
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
// A chunk size line longer than this is no size line.
constexpr std::size_t kMaxChunkLine = 1024;

// Whether the comma-separated header value holds token, ignoring case.
bool HasToken(const char* value, std::string_view token) {
    // A missing field counts as holding no token, so KeepsAlive can pass its lookup result
    // unchecked.
    if (value == nullptr) return false;
    std::string_view rest(value);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        // With no comma left, substr takes the remainder and the loop stops after it. "keep-alive,
        // Upgrade" gives two items; whole items are compared, so "closed" does not match "close".
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (EqualNoCase(item, token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

ReplyReader::ReplyReader() : doc_(CreateDocument()) {}

void ReplyReader::Fail(const char* why) {
    // The first failure stands; a later one does not replace its text.
    if (state_ == State::kFailed) return;
    state_ = State::kFailed;
    why_ = why;
}

bool ReplyReader::BodyTooLarge(std::size_t more) {
    std::size_t limit = MaxDocumentBytes();
    // A limit of 0 means none. more counts bytes not yet stored, so an announced length or chunk
    // is refused before its data comes. With a limit of 1000 and 900 held, 100 more pass and 101
    // fail.
    if (limit == 0 || body_.size() + more <= limit) return false;
    Fail("the document is larger than allowed");
    return true;
}

// Gathers bytes up to a line feed into line; true once the line is whole (its end kept).
bool ReplyReader::TakeLine(const char*& p, const char* end, std::string& line) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl + 1 : end;
    // Appending lets a line build up over several calls: "HTTP/1.1 2" and then "00 OK\n" give one
    // line. p moves past whatever was taken, whole line or not.
    line.append(p, stop);
    p = stop;
    return nl != nullptr;
}

void ReplyReader::HeaderComplete() {
    Document& doc = *doc_;
    // An interim reply (100 Continue) is followed by the real one.
    if (code_ >= 100 && code_ < 200 && code_ != 101) {
        // The interim fields go away with the old document. decided_ stays true, so a status line
        // must follow, and header_bytes_ runs on, so a series of interim replies shares one header
        // limit.
        doc_ = CreateDocument();
        state_ = State::kStatus;
        return;
    }
    const char* te = GetMIMEValue(doc.mime_fields, "transfer-encoding");
    const char* cl = GetMIMEValue(doc.mime_fields, "content-length");
    // The order of these tests decides: the three codes have no body whatever the header says, and
    // chunked wins over Content-Length. A length that does not start with a digit leads to reading
    // until the stream ends.
    if (code_ == 204 || code_ == 304 || code_ == 101) {
        framing_ = Framing::kNone;
    } else if (te != nullptr && HasToken(te, "chunked")) {
        framing_ = Framing::kChunked;
    } else if (cl != nullptr && std::isdigit(static_cast<unsigned char>(*cl)) && doc.length >= 0) {
        framing_ = Framing::kLength;
        left_ = static_cast<std::size_t>(doc.length);
    } else {
        framing_ = Framing::kToEnd;
    }
    switch (framing_) {
    case Framing::kNone:
        state_ = State::kDone;
        break;
    case Framing::kLength:
        // Fail has set the state when this is true, so the assignment below must not run.
        if (BodyTooLarge(left_)) return;
        // An announced length of 0 is complete at once, which keeps left_ above 0 in kBody.
        state_ = left_ == 0 ? State::kDone : State::kBody;
        break;
    case Framing::kChunked:
        state_ = State::kChunkSize;
        break;
    case Framing::kToEnd:
        state_ = State::kBody;
        break;
    }
}

void ReplyReader::LineComplete(const std::string& line) {
    if (state_ == State::kStatus) {
        // "HTTP/1.x code reason"
        if (line.size() < 8 || line.compare(0, 7, "HTTP/1.") != 0 ||
            !std::isdigit(static_cast<unsigned char>(line[7])))
            return Fail("the reply has no HTTP status line");
        // Any minor digit other than 0 is treated as 1.
        minor_ = line[7] == '0' ? 0 : 1;
        std::size_t p = 8;
        while (p < line.size() && line[p] == ' ')
            ++p;
        // For "200" the code runs through 0, 2, 20 and 200. What follows the third digit is not
        // looked at.
        int code = 0;
        int digits = 0;
        for (; p < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[p]));
             ++p, ++digits)
            code = code * 10 + (line[p] - '0');
        if (digits != 3) return Fail("the reply's status line has no status code");
        code_ = code;
        state_ = State::kHeader;
        return;
    }
    if (state_ == State::kHeader) {
        if (line == "\n" || line == "\r\n") return HeaderComplete();
        // A line that CreateMIMEField makes no field of is skipped rather than failing the reply.
        if (auto field = CreateMIMEField(line)) AddMIMEField(*doc_, std::move(*field));
        return;
    }
    if (state_ == State::kChunkSize) {
        // The size is hexadecimal and anything from ";" on is ignored: "1a;x" gives 1, then 1 * 16
        // + 10 = 26.
        std::size_t size = 0;
        std::size_t p = 0;
        bool digits = false;
        for (; p < line.size() && std::isxdigit(static_cast<unsigned char>(line[p])); ++p) {
            digits = true;
            int c = std::tolower(static_cast<unsigned char>(line[p]));
            // Tested before multiplying, so size stays below 2^45 and cannot wrap in 64 bits.
            if (size > (std::size_t{1} << 40)) return Fail("a chunk is larger than allowed");
            size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (!digits || (p < line.size() && line[p] != ';' && line[p] != '\r' && line[p] != '\n'))
            return Fail("the chunked framing is broken");
        // Size 0 marks the last chunk. Trailer lines may follow; they are dropped up to the blank
        // line that completes the reply.
        if (size == 0) {
            state_ = State::kTrailer;
            return;
        }
        if (BodyTooLarge(size)) return;
        left_ = size;
        state_ = State::kChunkData;
        return;
    }
    if (state_ == State::kChunkEnd) {
        // Chunk data is followed by a line end of its own, which shows up here as a blank line.
        // Anything else means that size and data do not agree.
        if (line != "\n" && line != "\r\n") return Fail("the chunked framing is broken");
        state_ = State::kChunkSize;
        return;
    }
    if (state_ == State::kTrailer) {
        if (line == "\n" || line == "\r\n") state_ = State::kDone;
    }
}

std::size_t ReplyReader::Feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* end = data + size;
    if (size > 0) started_ = true;
    while (p < end && state_ != State::kDone && state_ != State::kFailed) {
        switch (state_) {
        case State::kStatus:
            // A reply without a status line is all document (the oldest servers). That is
            // known once its first seven bytes differ from "HTTP/1.", however they come.
            if (!decided_) {
                static constexpr char kPrefix[] = "HTTP/1.";
                // The length of line_ is also the number of bytes matched, so the comparison
                // resumes where the last call stopped. With "HT" in one call and "ML>" in the
                // next, M differs from the expected T: "HT" becomes the start of body_ and kBody
                // appends "ML>".
                while (p < end && line_.size() < 7 && *p == kPrefix[line_.size()]) {
                    line_.push_back(*p++);
                    ++header_bytes_;
                }
                if (line_.size() == 7) {
                    // The seven bytes stay in line_, and TakeLine appends the rest of the status
                    // line to them.
                    decided_ = true;
                } else if (p < end) {
                    body_ = std::move(line_);
                    line_.clear();
                    framing_ = Framing::kToEnd;
                    state_ = State::kBody;
                    code_ = 200;
                    decided_ = true;
                    continue;
                } else {
                    // Everything so far matches but is shorter than the prefix. p has reached end,
                    // so the loop stops and the next call goes on from here.
                    break;
                }
            }
            [[fallthrough]];
        case State::kHeader:
        case State::kChunkSize:
        case State::kChunkEnd:
        case State::kTrailer: {
            const char* before = p;
            bool whole = TakeLine(p, end, line_);
            std::size_t took = static_cast<std::size_t>(p - before);
            bool in_header = state_ == State::kStatus || state_ == State::kHeader;
            if (in_header) {
                header_bytes_ += took;
                if (header_bytes_ > kMaxHeaderBytes) {
                    Fail("the reply header is larger than 256 KB");
                    break;
                }
            } else if (line_.size() > kMaxChunkLine) {
                Fail("the chunked framing is broken");
                break;
            }
            // The unfinished line stays in line_ for the next call.
            if (!whole) break;
            std::string line = std::move(line_);
            line_.clear();
            LineComplete(line);
            break;
        }
        case State::kBody:
        case State::kChunkData: {
            std::size_t avail = static_cast<std::size_t>(end - p);
            std::size_t take = avail;
            // Framed data stops at left_, so bytes of a following reply are not taken. Its size
            // was checked when it was announced; only a body that runs to the end is measured as
            // it arrives.
            if (state_ == State::kChunkData || framing_ == Framing::kLength)
                take = std::min(avail, left_);
            else if (BodyTooLarge(take))
                break;
            body_.append(p, take);
            p += take;
            if (state_ == State::kChunkData || framing_ == Framing::kLength) {
                left_ -= take;
                if (left_ == 0)
                    state_ = state_ == State::kChunkData ? State::kChunkEnd : State::kDone;
            }
            break;
        }
        case State::kDone:
        case State::kFailed:
            break;
        }
    }
    return static_cast<std::size_t>(p - data);
}

void ReplyReader::End() {
    if (state_ == State::kDone || state_ == State::kFailed) return;
    // decided_ is still false only when a mere beginning of "HTTP/1." came, so "HTT" is a
    // three-byte document. After an interim reply decided_ is true and the ended stream is a
    // failure.
    if (state_ == State::kStatus && !decided_ && started_) {
        // A few bytes that began like a status line, and nothing more: the document.
        body_ = std::move(line_);
        line_.clear();
        framing_ = Framing::kToEnd;
        code_ = 200;
        ended_by_close_ = true;
        state_ = State::kDone;
        return;
    }
    // A body with a Content-Length still lacks left_ bytes at this point and fails further down.
    if (state_ == State::kBody && framing_ == Framing::kToEnd) {
        ended_by_close_ = true;
        state_ = State::kDone;
        return;
    }
    // The last chunk came and only the line that ends the trailer is missing.
    if (state_ == State::kTrailer) {
        ended_by_close_ = true;
        state_ = State::kDone;
        return;
    }
    // Has to come before the header test, since state_ is kStatus here as well.
    if (!started_) return Fail("the server closed the connection without a reply");
    if (state_ == State::kStatus || state_ == State::kHeader)
        return Fail("the server ended the connection inside its reply header");
    Fail("the connection ended before the whole document came");
}

bool ReplyReader::KeepsAlive() const {
    if (state_ != State::kDone || ended_by_close_ || framing_ == Framing::kToEnd) return false;
    const char* connection = GetMIMEValue(doc_->mime_fields, "connection");
    // Without a Connection field HasToken is false, so a 1.1 connection is kept and a 1.0
    // connection is not.
    if (minor_ >= 1) return !HasToken(connection, "close");
    if (minor_ == 0) return HasToken(connection, "keep-alive");
    return false;
}

DocPtr ReplyReader::TakeDocument() {
    if (state_ != State::kDone || !doc_) return nullptr;
    // Moving doc_ away makes a second call return null.
    DocPtr doc = std::move(doc_);
    // body_ no longer has chunk framing, so the field would describe the data wrongly.
    std::erase_if(doc->mime_fields,
                  [](const MIMEField& f) { return EqualNoCase(f.name, "transfer-encoding"); });
    // Replaces an announced length by the bytes held: a 304 that names a length gets 0.
    doc->length = static_cast<int>(body_.size());
    if (!body_.empty())
        doc->data = std::move(body_);
    else
        doc->data.reset();
    ECToDS(*doc, code_);
    return doc;
}
