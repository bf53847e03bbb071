// The concurrent loader: a queue of GETs, a pool of connections per server, one poll loop.
#include "retrieval/loader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "core/ascii.h"
#include "retrieval/cookies.h"
#include "retrieval/http.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/reply.h"

namespace {

// Bounds one read in Drive, whose buffer of this size sits on the stack. A reply of 150000 bytes
// therefore takes at least three reads, each fed to the reader before the next one reuses the
// buffer.
constexpr std::size_t kReadPiece = 64 * 1024;

// Holds the last HTTP/1.x minor version seen per host and port. The map is built on first use and
// shared by every Loader, so one loader's answer decides how another words its request.
std::map<std::string, int>& ServerVersions() {
    static std::map<std::string, int> versions;
    return versions;
}

std::string ServerKey(const std::string& host, int port) {
    return Lower(host) + ":" + std::to_string(port);
}

bool IsHTTPS(const URLParts& url) {
    return url.protocol && EqualNoCase(*url.protocol, "https");
}

// Resolving port 0 here gives an address with an explicit default port the same key as one
// without, so both can share connections.
int PortOf(const URLParts& url) {
    if (url.port != 0) return url.port;
    return IsHTTPS(url) ? 443 : 80;
}

// The request the single-document path sends directly to a server, and for a server
// known to speak HTTP/1.1 the same request as HTTP/1.1 asking to keep the connection.
OptString BuildRequest(const URLParts& url, bool http11) {
    // The cookie line goes in as an extra header, which is why callers set up the page's
    // InlineLoadScope before calling this.
    std::string extra = CookieRequestLine(url, true);
    OptString request = build_request(url, nullptr, extra.c_str(), true);
    if (!request || !http11) return request;
    std::size_t line_end = request->find("\r\n");
    const std::string old_version = " HTTP/1.0";
    // The first line must end in exactly " HTTP/1.0", or the request goes out unchanged. In "GET
    // /a HTTP/1.0" the line ends at 15 and the version is 9 characters long, so the comparison
    // starts at 6.
    if (line_end == std::string::npos || line_end < old_version.size() ||
        request->compare(line_end - old_version.size(), old_version.size(), old_version) != 0)
        return request;
    // Old and new version have the same length, so line_end still marks the end of the request
    // line for the search that follows.
    request->replace(line_end - old_version.size(), old_version.size(), " HTTP/1.1");
    // After the Host line, which follows the request line.
    std::size_t host_end = request->find("\r\n", line_end + 2);
    if (host_end == std::string::npos) return request;
    request->insert(host_end + 2, "Connection: keep-alive\r\n");
    return request;
}

} // namespace

// A negative minor means no version is known and leaves an earlier entry alone. Otherwise the
// newest answer wins, so a server that drops from 1.1 to 1.0 stops being asked for kept
// connections.
void NoteServerVersion(const std::string& host, int port, int minor) {
    if (minor < 0) return;
    ServerVersions()[ServerKey(host, port)] = minor;
}

// A server without an entry counts as HTTP/1.0. Loads started before its first answer are
// therefore sent as HTTP/1.0 and close their connections; reuse can begin with loads started after
// a 1.1 answer.
bool AnsweredHTTP11(const std::string& host, int port) {
    auto found = ServerVersions().find(ServerKey(host, port));
    return found != ServerVersions().end() && found->second >= 1;
}

void ForgetServerVersions() {
    ServerVersions().clear();
}

// One queued or running GET. It is owned by the queue, then by a connection, then by the finished
// list, and moves between them without being copied. why carries the failure text handed to done.
struct Loader::Job {
    URLPtr url;
    URLPtr page;
    LoadDone done;
    std::string host;
    int port = 80;
    bool https = false;
    // Starts with "s:" or "p:", so a secure and a plain connection to the same host and port are
    // not exchanged for one another.
    std::string key;
    // Set when Broken requeues the job; it bars a second retry and makes Schedule pass over idle
    // connections.
    bool retried = false;
    std::string why;
};

// One socket and the request it is serving, if any. The phases run from kConnecting through
// kOpening, kSending and kReceiving to kIdle, and from there back to kSending when another job
// takes the connection.
struct Loader::Connection {
    enum class Phase { kConnecting, kOpening, kSending, kReceiving, kIdle };
    std::string key;
    std::string host;
    int port = 80;
    bool https = false;
    int fd = -1; // while connecting, before the stream is made
    StreamPtr stream;
    Phase phase = Phase::kConnecting;
    std::string out;
    std::size_t sent = 0;
    std::unique_ptr<ReplyReader> reader;
    std::unique_ptr<Job> job;
    bool reused = false;     // took a request before the current one
    bool keep_alive = false; // the current request asked to keep the connection
    // Marks the connection for removal. Loops over connections_ only set this flag and the erase
    // comes after them, so no element disappears during an iteration.
    bool dead = false;
    // Time of the last progress. The silence limit counts from it while there is a job, the idle
    // limit while there is none.
    Clock::time_point last = Clock::now();
    unsigned long serial = 0;

    // Closes the descriptor only while no stream has been made; after that it is left to the
    // stream.
    ~Connection() {
        if (!stream && fd >= 0) close(fd);
    }
    int Fd() const { return stream ? stream->Fd() : fd; }
};

// Constructor and destructor are defined here because the unique_ptr members need Job and
// Connection to be complete types.
Loader::Loader() = default;
Loader::~Loader() = default;

// Values below 1 become 1, since with a limit of 0 Schedule could start nothing. Lowering a limit
// closes no open connection; it only holds back new ones.
void Loader::SetLimits(int per_host, int total) {
    per_host_ = std::max(per_host, 1);
    total_ = std::max(total, 1);
}

// Negative values become 0, which puts a connection without a job past its deadline at Step's next
// check.
void Loader::SetIdleSeconds(int seconds) {
    idle_seconds_ = std::max(seconds, 0);
}

void Loader::SetProgressHook(LoadProgressHook hook) {
    progress_hook_ = std::move(hook);
}

bool Loader::Handles(const URLParts& url) {
    if (!url.protocol || !url.hostname || url.hostname->empty()) return false;
    if (url.attribute_count > 0) return false; // forms are not pictures
    if (EqualNoCase(*url.protocol, "http")) return true;
    // Without a secure stream factory Drive could not open an https connection, so such addresses
    // are turned down before they are queued.
    return IsHTTPS(url) && GetSecureStreamFactory() != nullptr;
}

// Only queues the load; connecting starts in a later Step. The address and page are duplicated, so
// the caller's objects need not outlive the call.
void Loader::Add(const URLParts& url, const URLParts* page, LoadDone done) {
    auto job = std::make_unique<Job>();
    job->url = DupURLParts(url);
    if (page) job->page = DupURLParts(*page);
    job->done = std::move(done);
    job->host = url.hostname.value_or("");
    job->port = PortOf(url);
    job->https = IsHTTPS(url);
    job->key = (job->https ? "s:" : "p:") + ServerKey(job->host, job->port);
    queue_.push_back(std::move(job));
    ++progress_.total;
    Report();
}

int Loader::Active() const {
    int n = 0;
    for (const auto& c : connections_)
        if (c->job) ++n;
    return n;
}

// Drops queued and running loads without calling their done callbacks. They still count as done: 3
// queued and 2 running add 5. Idle connections stay open.
void Loader::CancelAll() {
    progress_.done += static_cast<int>(queue_.size());
    queue_.clear();
    for (auto& c : connections_) {
        if (!c->job) continue;
        c->job.reset();
        // The rest of the cancelled reply may still arrive on this connection and would be read as
        // the answer to the next request, so it cannot be reused.
        c->dead = true;
        ++progress_.done;
    }
    std::erase_if(connections_, [](const auto& c) { return c->dead; });
    Report();
}

void Loader::CloseAll() {
    CancelAll();
    connections_.clear();
}

// The set is a snapshot that Step matches back by descriptor, not by position, so it stays usable
// if connections_ changes in between.
std::vector<pollfd> Loader::PollSet() const {
    std::vector<pollfd> set;
    for (const auto& c : connections_) {
        short events = POLLIN;
        switch (c->phase) {
        case Connection::Phase::kConnecting:
        case Connection::Phase::kSending:
            events = POLLOUT;
            break;
        case Connection::Phase::kOpening:
            events = c->stream->Wants();
            break;
        case Connection::Phase::kReceiving:
            // A stream may have to wait for something other than input before it can go on
            // reading, so its own wish comes first and POLLIN is the fallback.
            events = c->stream->Wants() ? c->stream->Wants() : POLLIN;
            break;
        case Connection::Phase::kIdle:
            events = POLLIN;
            break;
        }
        set.push_back(pollfd{c->Fd(), events, 0});
    }
    return set;
}

// Returns the milliseconds until the nearest deadline, at most 60000, or -1 when nothing sets one
// and the queue is empty.
int Loader::TimeoutMs() const {
    auto now = Clock::now();
    long best = -1;
    auto consider = [&](Clock::time_point deadline) {
        // The cast drops fractions, so 12.7 ms left would give 12 and wake poll too early; adding
        // 1 gives 13. A deadline already past gives 0.
        long ms = std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        if (best < 0 || ms < best) best = ms;
    };
    for (const auto& c : connections_) {
        // Bytes already held inside the stream do not make the socket readable, so poll would
        // sleep although there is work.
        if (c->stream && c->stream->Buffered()) return 0;
        if (c->job && SilenceTimeout() > 0)
            consider(c->last + std::chrono::seconds(SilenceTimeout()));
        else if (!c->job)
            consider(c->last + std::chrono::seconds(idle_seconds_));
    }
    // Queued loads without any deadline to wait for are looked at again after 100 ms.
    if (!queue_.empty() && best < 0) best = 100;
    return static_cast<int>(std::min<long>(best, 60 * 1000));
}

void Loader::Report() {
    if (progress_hook_) progress_hook_(progress_);
}

// Prepares c to send the job's request. When no request can be built it returns false with the job
// stored in c.job, and Schedule takes it from there to report the failure.
bool Loader::StartOn(Connection& c, std::unique_ptr<Job> job) {
    OptString request;
    {
        InlineLoadScope scope(job->page.get());
        c.keep_alive = AnsweredHTTP11(job->host, job->port);
        request = BuildRequest(*job->url, c.keep_alive);
    }
    if (!request) {
        job->why = "no request could be made for the address";
        c.job = std::move(job);
        return false;
    }
    c.out = std::move(*request);
    c.sent = 0;
    c.reader = std::make_unique<ReplyReader>();
    c.job = std::move(job);
    c.last = Clock::now();
    // A new connection keeps kConnecting here; Drive moves it to kSending after the stream has
    // opened.
    if (c.phase == Connection::Phase::kIdle) c.phase = Connection::Phase::kSending;
    return true;
}

// Walks the queue in order and starts what the limits allow. A job that must wait is stepped over,
// not waited for: with per_host_ at 2, a third load for one server stays queued while a later one
// for another server starts.
void Loader::Schedule(std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        Job& job = **it;
        Connection* idle = nullptr;
        int for_server = 0;
        for (auto& c : connections_) {
            if (c->dead || c->key != job.key) continue;
            ++for_server;
            // A GET sent again goes on a new connection.
            if (!c->job && c->phase == Connection::Phase::kIdle && !idle && !job.retried)
                idle = c.get();
        }
        if (!idle) {
            if (for_server >= per_host_ && job.retried) {
                // Room for the new connection: an idle one to the same server goes.
                for (auto& c : connections_) {
                    if (c->dead || c->key != job.key || c->job) continue;
                    c->dead = true;
                    --for_server;
                    break;
                }
            }
            if (for_server >= per_host_) {
                ++it;
                continue;
            }
            // The limit over all servers: at total_ the connection longest without a job is given
            // up, and if every connection is busy the job waits.
            int open = 0;
            Connection* oldest_idle = nullptr;
            for (auto& c : connections_) {
                if (c->dead) continue;
                ++open;
                if (!c->job && (!oldest_idle || c->last < oldest_idle->last)) oldest_idle = c.get();
            }
            if (open >= total_) {
                if (!oldest_idle) {
                    ++it;
                    continue;
                }
                oldest_idle->dead = true; // room for the waiting load
            }
            // Yields a descriptor whose connection may still be in progress; Drive finds out later
            // whether it succeeded.
            int fd = net_connect_start(job.host.c_str(), job.port);
            if (fd < 0) {
                job.why = "the connection could not be made";
                finished.emplace_back(std::move(*it), nullptr);
                it = queue_.erase(it);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->key = job.key;
            c->host = job.host;
            c->port = job.port;
            c->https = job.https;
            c->fd = fd;
            c->serial = ++serial_;
            ++connections_made_;
            // The pointer stays valid when connections_ grows, because the vector moves the
            // unique_ptr and not the Connection.
            idle = c.get();
            connections_.push_back(std::move(c));
        }
        // The job is moved out before the erase, which would otherwise destroy it.
        std::unique_ptr<Job> taken = std::move(*it);
        it = queue_.erase(it);
        if (!StartOn(*idle, std::move(taken))) {
            finished.emplace_back(std::move(idle->job), nullptr);
            if (idle->phase == Connection::Phase::kSending && idle->reused)
                idle->phase = Connection::Phase::kIdle;
        }
    }
    std::erase_if(connections_, [](const auto& c) { return c->dead; });
}

// Ends a connection that failed. Its job is either queued again at the front or finished without a
// document. A connection with no job just goes.
void Loader::Broken(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished,
                    const std::string& why) {
    c.dead = true;
    if (!c.job) return;
    // A kept-alive connection the server closed before answering: the GET is sent
    // again, once, on a new connection.
    bool answered = c.reader && c.reader->Started();
    // All three conditions matter: a first-use connection that fails is a real failure, a started
    // reply shows the server took the request, and a job already retried must not loop.
    if (c.reused && !answered && !c.job->retried) {
        c.job->retried = true;
        queue_.push_front(std::move(c.job));
        return;
    }
    c.job->why = why;
    finished.emplace_back(std::move(c.job), nullptr);
}

// Completes a job whose reply was read to the end. The callback is not run here; the result waits
// in finished until Step has left its loops.
void Loader::Finish(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished,
                    DocPtr doc, const std::string& why, bool keep) {
    std::unique_ptr<Job> job = std::move(c.job);
    // Must come before c.reader is reset below, and before Schedule runs, so that the next request
    // to this server can already ask to keep its connection.
    NoteServerVersion(c.host, c.port, c.reader->MinorVersion());
    if (doc) {
        const URLParts& url = *job->url;
        // A reply without a type gets one from the file name's extension, then "text/html" when
        // there is no name, table or match.
        if (!doc->content_type) {
            const char* type = url.filename && mime_types_
                                   ? Ext2Content(mime_types_, url.filename->c_str())
                                   : nullptr;
            doc->content_type = type ? type : "text/html";
        }
        {
            InlineLoadScope scope(job->page.get());
            TakeSetCookies(url, *doc);
        }
        doc->url = DupURLParts(url);
    }
    job->why = why;
    finished.emplace_back(std::move(job), std::move(doc));
    c.reader.reset();
    if (keep) {
        c.phase = Connection::Phase::kIdle;
        c.reused = true;
        c.last = Clock::now();
    } else {
        c.dead = true;
    }
}

// Takes one connection as far as it can go without waiting, passing through several phases in one
// call if the socket allows. It returns when the stream would block, the connection is dead or it
// has turned idle.
void Loader::Drive(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished) {
    char buffer[kReadPiece];
    for (;;) {
        if (c.dead) return;
        switch (c.phase) {
        case Connection::Phase::kConnecting: {
            pollfd p{c.fd, POLLOUT, 0};
            // A zero timeout only asks whether the connect has ended. A refused connection is also
            // reported as ready, so SO_ERROR has to tell success from failure.
            if (poll(&p, 1, 0) <= 0) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0)
                return Broken(c, finished, "the connection could not be made");
            int fd = c.fd;
            if (c.https) {
                std::string why;
                SecureStreamFactory make = GetSecureStreamFactory();
                c.stream = make ? make(fd, c.host, why) : nullptr;
                if (!c.stream) {
                    c.fd = fd; // still ours to close
                    return Broken(c, finished, why.empty() ? "no secure connection" : why);
                }
            } else {
                c.stream = MakePlainStream(fd);
            }
            c.fd = -1;
            c.phase = Connection::Phase::kOpening;
            c.last = Clock::now();
            break;
        }
        case Connection::Phase::kOpening: {
            StreamResult r = c.stream->Open();
            if (r.status == StreamStatus::kWouldBlock) return;
            if (r.status != StreamStatus::kOk) return Broken(c, finished, c.stream->Error());
            // There is no job if StartOn could build no request for this new connection. It then
            // becomes idle and can serve another load for the same server.
            c.phase = c.job ? Connection::Phase::kSending : Connection::Phase::kIdle;
            c.last = Clock::now();
            if (!c.job) return;
            break;
        }
        case Connection::Phase::kSending: {
            if (!c.job) {
                c.phase = Connection::Phase::kIdle;
                return;
            }
            // A write may take only part of the request: with 500 bytes and 200 accepted, the next
            // turn sends the remaining 300 from offset 200.
            StreamResult r = c.stream->Write(c.out.data() + c.sent, c.out.size() - c.sent);
            if (r.status == StreamStatus::kWouldBlock) return;
            if (r.status != StreamStatus::kOk) return Broken(c, finished, c.stream->Error());
            c.sent += r.count;
            c.last = Clock::now();
            if (c.sent >= c.out.size()) c.phase = Connection::Phase::kReceiving;
            break;
        }
        case Connection::Phase::kReceiving: {
            StreamResult r = c.stream->Read(buffer, sizeof buffer);
            if (r.status == StreamStatus::kWouldBlock) return;
            if (r.status == StreamStatus::kOk) {
                c.last = Clock::now();
                std::size_t before = c.reader->BodyBytes();
                std::size_t used = c.reader->Feed(buffer, r.count);
                // Adds only the growth of the body, so header bytes do not count as progress.
                progress_.bytes += static_cast<long>(c.reader->BodyBytes() - before);
                // A reply the reader rejects is reported at once. It bypasses Broken because the
                // server has answered and a retry is not wanted.
                if (c.reader->Failed()) {
                    c.job->why = c.reader->Why();
                    finished.emplace_back(std::move(c.job), nullptr);
                    c.dead = true;
                    return;
                }
                if (c.reader->Complete()) {
                    // Bytes past the reply were never asked for: the connection is not reused.
                    // An HTTP/1.0 request without keep-alive ends its connection, whatever
                    // the reply says.
                    bool keep = c.keep_alive && c.reader->KeepsAlive() && used == r.count &&
                                !c.stream->Buffered();
                    DocPtr doc = c.reader->TakeDocument();
                    Finish(c, finished, std::move(doc), "", keep);
                    return;
                }
                break;
            }
            if (r.status == StreamStatus::kEnd) {
                // For a reply without a stated length the end of the connection is the end of the
                // body, so the reader may become complete only now. If it does not, Broken decides
                // between a retry and a failure.
                c.reader->End();
                if (c.reader->Complete()) {
                    DocPtr doc = c.reader->TakeDocument();
                    Finish(c, finished, std::move(doc), "", false);
                    return;
                }
                return Broken(c, finished, c.reader->Why());
            }
            return Broken(c, finished, c.stream->Error());
        }
        case Connection::Phase::kIdle: {
            // An idle connection has nothing to say: data or its end closes it.
            StreamResult r = c.stream->Read(buffer, sizeof buffer);
            if (r.status == StreamStatus::kWouldBlock) return;
            c.dead = true;
            return;
        }
        }
    }
}

// One turn of the loader: drive the ready connections, apply the time limits, start queued loads,
// then report. Results gather in finished, and callbacks run last.
void Loader::Step(const std::vector<pollfd>& ready) {
    std::vector<std::pair<std::unique_ptr<Job>, DocPtr>> finished;
    for (const pollfd& p : ready) {
        if (p.revents == 0) continue;
        for (auto& c : connections_)
            if (!c->dead && c->Fd() == p.fd) {
                Drive(*c, finished);
                break;
            }
    }
    auto now = Clock::now();
    for (auto& c : connections_) {
        if (c->dead) continue;
        // Covers data the stream has already taken from the socket, for which poll reported
        // nothing.
        if (c->stream && c->stream->Buffered()) Drive(*c, finished);
        if (c->dead) continue;
        if (c->job && SilenceTimeout() > 0 &&
            now - c->last >= std::chrono::seconds(SilenceTimeout())) {
            // A silent server fails the load directly, without Broken's retry, even on a reused
            // connection.
            c->job->why = NetFailureText(NetFailure::kSilent, MakeURL(*c->job->url, false));
            finished.emplace_back(std::move(c->job), nullptr);
            c->dead = true;
        } else if (!c->job && now - c->last >= std::chrono::seconds(idle_seconds_)) {
            c->dead = true;
        }
    }
    // Removing dead connections here closes them before Schedule opens new ones.
    std::erase_if(connections_, [](const auto& c) { return c->dead; });
    Schedule(finished);
    // Loads just started can write their requests at once.
    for (auto& c : connections_)
        if (!c->dead && c->phase == Connection::Phase::kSending) Drive(*c, finished);
    std::erase_if(connections_, [](const auto& c) { return c->dead; });

    // Counted before the callbacks, so a callback that adds a load reports a total and a done
    // count that agree.
    progress_.done += static_cast<int>(finished.size());
    // No loop over the queue or the connections is running any more, so a callback may add or
    // cancel loads.
    for (auto& [job, doc] : finished)
        if (job->done) job->done(std::move(doc), job->why);
    if (!finished.empty()) Report();
    // The final counts have been reported by now; clearing them lets the next batch start from
    // zero.
    if (!Busy()) progress_ = LoadProgress{};
}

void Loader::Run() {
    // Starts the queued loads first; otherwise the first poll would have no connection to watch.
    Step({});
    while (Busy()) {
        std::vector<pollfd> set = PollSet();
        int timeout = TimeoutMs();
        // Caps the wait at half a second, also when there is no deadline, so that Step regularly
        // rechecks the queue and time limits.
        if (timeout < 0 || timeout > 500) timeout = 500;
        int n = poll(set.data(), set.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        // After an interrupted poll the revents fields mean nothing, so the set is built afresh.
        if (n < 0) continue;
        Step(set);
    }
}

// Made on first use and shared by all callers, so limits, idle connections and progress counts are
// common to them.
Loader& PictureLoader() {
    static Loader loader;
    return loader;
}
