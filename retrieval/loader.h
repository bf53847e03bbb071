// Loads many documents at once over HTTP in one thread: a few connections per server,
// kept alive where the server allows, all driven from one poll loop. The inline
// pictures of a page come through it, in the window as in the batch mode.
#pragma once
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "retrieval/document.h"
#include "retrieval/stream.h"

// Remembers the HTTP version an origin server answered with. Requests to a server that
// answered HTTP/1.1 go as HTTP/1.1 with keep-alive; every other server is sent the
// HTTP/1.0 request the single-document path sends.
void NoteServerVersion(const std::string& host, int port, int minor);
bool AnsweredHTTP11(const std::string& host, int port);
void ForgetServerVersions();

struct LoadProgress {
    int done = 0;   // loads finished (whole, failed or cancelled) since the loader was last idle
    int total = 0;  // loads asked for since then
    long bytes = 0; // body bytes received for them
};
using LoadProgressHook = std::function<void(const LoadProgress&)>;

// What a finished load gives: the document (nullptr when it failed, with why saying so).
using LoadDone = std::function<void(DocPtr doc, const std::string& why)>;

class Loader {
  public:
    Loader();
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // At most per_host connections to one server and total in all (idle ones included).
    void SetLimits(int per_host, int total);
    // Seconds an idle kept-alive connection stays open.
    void SetIdleSeconds(int seconds);
    void SetProgressHook(LoadProgressHook hook);
    void SetMimeTypes(const MIMETypeList* types) { mime_types_ = types; }

    // Whether url is one this loader fetches: http, or https with a secure stream installed.
    static bool Handles(const URLParts& url);
    // Queues a GET of the absolute url; page is the page it is an inline load for
    // (cookies follow its first-party rule), or null. done runs once, from Step or Run.
    void Add(const URLParts& url, const URLParts* page, LoadDone done);
    // Drops every queued and running load without calling their done; open
    // connections in the middle of a reply are closed, idle ones are kept.
    void CancelAll();
    bool Busy() const { return !queue_.empty() || Active() > 0; }
    LoadProgress Progress() const { return progress_; }

    // The descriptors to wait on, with the events wanted.
    std::vector<pollfd> PollSet() const;
    // Milliseconds until a silence or idle time runs out; -1 when nothing is timed.
    int TimeoutMs() const;
    // Handles the descriptors poll reported (revents set) and the times that ran out,
    // then starts queued loads; done callbacks run at the end.
    void Step(const std::vector<pollfd>& ready);
    // Polls and steps until no load is queued or running.
    void Run();
    // Closes every connection, idle ones too.
    void CloseAll();

    // Connections made and requests sent since the loader was made (for tests).
    int ConnectionsMade() const { return connections_made_; }
    int OpenConnections() const { return static_cast<int>(connections_.size()); }

  private:
    struct Job;
    struct Connection;
    using Clock = std::chrono::steady_clock;

    int Active() const;
    void Schedule(std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished);
    bool StartOn(Connection& c, std::unique_ptr<Job> job);
    void Drive(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished);
    void Finish(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished,
                DocPtr doc, const std::string& why, bool keep);
    void Broken(Connection& c, std::vector<std::pair<std::unique_ptr<Job>, DocPtr>>& finished,
                const std::string& why);
    void Report();

    std::deque<std::unique_ptr<Job>> queue_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int per_host_ = 6;
    int total_ = 16;
    int idle_seconds_ = 4;
    const MIMETypeList* mime_types_ = nullptr;
    LoadProgressHook progress_hook_;
    LoadProgress progress_;
    int connections_made_ = 0;
    unsigned long serial_ = 0;
};

// The loader the application's pictures use.
Loader& PictureLoader();
