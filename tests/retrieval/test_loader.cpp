// The concurrent loader against real servers on 127.0.0.1: an HTTP/1.0-only Python peer,
// a keep-alive peer that drops connections, a stalling path, and nginx with keep-alive,
// whose access log tells the connections and the requests on each.
#include "retrieval/loader.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "retrieval/cookies.h"
#include "retrieval/net.h"
#include "retrieval/url.h"

namespace {

// mkdtemp overwrites the X's of tmpl in place, so the template must be a writable array and not a
// string literal. An empty string says that no directory was made.
std::string TempDir() {
    char tmpl[] = "/tmp/talvira-loader-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return made ? made : "";
}

// A file that cannot be opened gives no lines, so counts taken over a log that was never written
// come out as 0. The file is read anew on each call.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A Python peer of tests/peers/picture_peer.py in a child process.
class Peer {
  public:
    // Returns once the peer has written its first line, so the port is known before the first
    // request. If python3 cannot be started, the child's exit closes the pipe, fgets gives null
    // and port_ stays 0, which the tests check before they go on.
    Peer(const std::string& mode, int delay_ms = 0) : dir_(TempDir()), log_(dir_ + "/log") {
        int out[2];
        if (pipe(out) != 0) return;
        std::string script = std::string(TALVIRA_TEST_DIR) + "/peers/picture_peer.py";
        std::string delay = std::to_string(delay_ms);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("python3", "python3", script.c_str(), mode.c_str(), log_.c_str(), delay.c_str(),
                   static_cast<char*>(nullptr));
            // _exit leaves without running the exit handlers or flushing the stdio buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // The parent has to give up its own copy of the write end first. While it stayed open,
        // fgets would never see the end of the pipe if the child died without a line.
        close(out[1]);
        FILE* from = fdopen(out[0], "r");
        char line[64] = {};
        if (from && std::fgets(line, sizeof line, from)) std::sscanf(line, "PORT %d", &port_);
        if (from) std::fclose(from);
    }
    ~Peer() {
        // After a failed pipe or fork pid_ is still -1, and kill with -1 would signal every
        // process this user may signal. Waiting for the child reaps it and makes sure it has
        // stopped using the directory before that is removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    int port() const { return port_; }
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request lines the peer logged, and the most connections it had open at once.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines(log_))
            if (line.rfind("request ", 0) == 0) out.push_back(line);
        return out;
    }
    int MostOpen() const {
        int most = 0;
        for (const std::string& line : Lines(log_)) {
            int id = 0, active = 0;
            // The second number of an "open" line is the one compared: "open 3 2" followed by
            // "open 4 1" gives 2. Lines of another form do not yield both numbers and are passed
            // over.
            if (std::sscanf(line.c_str(), "open %d %d", &id, &active) == 2)
                most = std::max(most, active);
        }
        return most;
    }
    int Connections() const {
        int n = 0;
        for (const std::string& line : Lines(log_))
            if (line.rfind("open ", 0) == 0) ++n;
        return n;
    }

  private:
    // Must stay declared before log_: members are initialised in the order of declaration, and
    // log_ is built from dir_.
    std::string dir_;
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// done tells a load that failed from one that was never answered: both have ok false, but only the
// first has done true.
struct Outcome {
    bool done = false;
    bool ok = false;
    std::string data;
    std::string why;
};

// Queues each URL and records what its load gives, and the order the loads finished in.
class Loads {
  public:
    // The callbacks given to the loader hold a pointer to this object, so it must stay in place
    // until its loads have finished or been cancelled.
    explicit Loads(Loader& loader) : loader_(loader) {}
    // Both parsed URLs are freed on return, so the loader has them only for the length of the
    // call. A failed ASSERT_TRUE leaves this function but not the test that called it.
    void Add(const std::string& address, const char* page = nullptr) {
        URLPtr url = ParseURL(address);
        ASSERT_TRUE(url);
        URLPtr page_url = page ? ParseURL(page) : nullptr;
        loader_.Add(*url, page_url.get(), [this, address](DocPtr doc, const std::string& why) {
            // Outcomes are kept by address, so a second load of the same address writes over the
            // first one's result, while order_ gets an entry for each answer.
            Outcome& o = outcomes_[address];
            o.done = true;
            o.ok = doc && doc->status == DS_OK && doc->data;
            if (o.ok) o.data = *doc->data;
            o.why = why;
            order_.push_back(address);
        });
    }
    // An address that has had no answer gets a fresh Outcome with done and ok false, so a lost
    // load shows up as a failed check and not as a crash.
    const Outcome& operator[](const std::string& address) { return outcomes_[address]; }
    const std::vector<std::string>& order() const { return order_; }

  private:
    Loader& loader_;
    std::map<std::string, Outcome> outcomes_;
    std::vector<std::string> order_;
};

class LoaderTest : public ::testing::Test {
  protected:
    // The known server versions outlive a Loader. Without forgetting them, a test whose peer got
    // the port of an earlier one could start with the HTTP/1.1 form where it expects the HTTP/1.0
    // one.
    void SetUp() override {
        ForgetServerVersions();
        SetSilenceTimeout(20);
    }
    // The silence time is set by a free function and not on a Loader, so a test's short value
    // would otherwise carry over to whatever runs next in this process.
    void TearDown() override { SetSilenceTimeout(kDefaultSilenceTimeout); }
};

TEST_F(LoaderTest, HTTP10ServerGetsTheClassicRequestOnAConnectionEach) {
    Peer peer("http10", 30);
    ASSERT_GT(peer.port(), 0);
    Loader loader;
    Loads loads(loader);
    // Fourteen is more than twice the six connections allowed at once below, so some loads have to
    // wait until others finish.
    for (int i = 0; i < 14; ++i)
        loads.Add(peer.URL("/pic/" + std::to_string(i)));
    loader.Run();
    for (int i = 0; i < 14; ++i) {
        const Outcome& o = loads[peer.URL("/pic/" + std::to_string(i))];
        EXPECT_TRUE(o.ok) << i << ": " << o.why;
        EXPECT_EQ(o.data, "picture " + std::to_string(i));
    }
    std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 14u);
    for (const std::string& r : requests) {
        // The single-document path's request: HTTP/1.0 with no Connection line.
        EXPECT_NE(r.find(" 1 GET /pic/"), std::string::npos) << r;
        EXPECT_NE(r.find(" HTTP/1.0 | host,user-agent,accept |"), std::string::npos) << r;
    }
    // As many connections as requests means that none was used twice. The checks after it bound
    // the overlap from both sides: more than one open at a time, but no more than the default
    // limit of six.
    EXPECT_EQ(peer.Connections(), 14);
    EXPECT_GT(peer.MostOpen(), 1) << "the pictures came one after another";
    EXPECT_LE(peer.MostOpen(), 6);
    EXPECT_FALSE(AnsweredHTTP11("127.0.0.1", peer.port()));
}

TEST_F(LoaderTest, ConnectionsPerServerKeepToTheLimit) {
    Peer peer("http10", 30);
    ASSERT_GT(peer.port(), 0);
    Loader loader;
    // The first number limits the connections to one server, the second those to all servers
    // together. With eight pictures waiting, the peak must be exactly 2: the limit is kept and
    // also used in full.
    loader.SetLimits(2, 16);
    Loads loads(loader);
    for (int i = 0; i < 8; ++i)
        loads.Add(peer.URL("/pic/" + std::to_string(i)));
    loader.Run();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(loads[peer.URL("/pic/" + std::to_string(i))].ok);
    EXPECT_EQ(peer.MostOpen(), 2);

    // One in all holds every server to one connection too.
    Peer other("http10", 30);
    Loader single;
    // Here the total of 1 is the tighter limit and overrides the six per server. The loads
    // alternate between two servers, so a limit applied only per server would show two connections
    // at once.
    single.SetLimits(6, 1);
    Loads more(single);
    for (int i = 0; i < 3; ++i) {
        more.Add(peer.URL("/pic/a" + std::to_string(i)));
        more.Add(other.URL("/pic/b" + std::to_string(i)));
    }
    single.Run();
    EXPECT_EQ(more.order().size(), 6u);
    // This peer's log still holds the first loader's run, so its peak remains 2 whatever the
    // second loader does. The new peer alone can show the 1.
    EXPECT_LE(peer.MostOpen(), 2);
    EXPECT_EQ(other.MostOpen(), 1);
}

TEST_F(LoaderTest, AStalledOrBrokenPictureNeitherHoldsNorSpoilsTheOthers) {
    // The stalled load ends only when the silence time runs out, so a short one keeps the test
    // quick, and it is still long enough for the other ten loads to finish first.
    SetSilenceTimeout(2);
    Peer peer("http10");
    ASSERT_GT(peer.port(), 0);
    Loader loader;
    Loads loads(loader);
    // The two bad paths are queued ahead of the pictures, so they take up connections while the
    // pictures still have to be fetched.
    loads.Add(peer.URL("/stall"));
    loads.Add(peer.URL("/die"));
    for (int i = 0; i < 9; ++i)
        loads.Add(peer.URL("/pic/" + std::to_string(i)));
    loader.Run();
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(loads[peer.URL("/pic/" + std::to_string(i))].ok);
    const Outcome& stalled = loads[peer.URL("/stall")];
    EXPECT_TRUE(stalled.done);
    EXPECT_FALSE(stalled.ok);
    const Outcome& died = loads[peer.URL("/die")];
    EXPECT_TRUE(died.done);
    EXPECT_FALSE(died.ok) << "a cut picture is no picture";
    EXPECT_NE(died.why.find("ended"), std::string::npos) << died.why;
    // Every other load finished before the silence time ended the stalled one.
    ASSERT_EQ(loads.order().size(), 11u);
    EXPECT_EQ(loads.order().back(), peer.URL("/stall"));
}

TEST_F(LoaderTest, KeptAliveConnectionClosedEarlyGetsTheRequestOnceMore) {
    Peer peer("keepalive-drop");
    ASSERT_GT(peer.port(), 0);
    // Tells the loader beforehand that this server speaks HTTP/1.1. Otherwise the first request
    // would go in the HTTP/1.0 form, and its connection would not be kept for the second.
    NoteServerVersion("127.0.0.1", peer.port(), 1);
    Loader loader;
    // With a single connection allowed, the second picture has to follow on the connection the
    // first one used, which is the one the peer drops.
    loader.SetLimits(1, 16);
    Loads loads(loader);
    loads.Add(peer.URL("/pic/first"));
    loads.Add(peer.URL("/pic/second"));
    loads.Add(peer.URL("/dropalways"));
    loader.Run();
    EXPECT_EQ(loads[peer.URL("/pic/first")].data, "picture first");
    EXPECT_EQ(loads[peer.URL("/pic/second")].data, "picture second")
        << loads[peer.URL("/pic/second")].why;
    EXPECT_FALSE(loads[peer.URL("/dropalways")].ok);
    int second = 0, dropped = 0;
    for (const std::string& r : peer.Requests()) {
        // Matches the HTTP/1.1 form with its connection header, so a repeat sent in the HTTP/1.0
        // form would not be counted and the total would stay at 1.
        if (r.find("GET /pic/second HTTP/1.1 | host,connection,user-agent,accept") !=
            std::string::npos)
            ++second;
        if (r.find("GET /dropalways") != std::string::npos) ++dropped;
    }
    EXPECT_EQ(second, 2) << "sent on the kept connection, then once on a new one";
    EXPECT_EQ(dropped, 2) << "retried once, not again";
}

TEST_F(LoaderTest, ChunkedAndSizedRepliesShareOneKeptConnection) {
    Peer peer("keepalive");
    ASSERT_GT(peer.port(), 0);
    NoteServerVersion("127.0.0.1", peer.port(), 1);
    Loader loader;
    // One connection forces all three replies through it in turn. If the end of a chunked or a
    // sized body were misjudged, the next reply would be read from the wrong place and its text
    // would not match.
    loader.SetLimits(1, 16);
    Loads loads(loader);
    loads.Add(peer.URL("/chunked/one"));
    loads.Add(peer.URL("/pic/two"));
    loads.Add(peer.URL("/chunked/three"));
    loader.Run();
    EXPECT_EQ(loads[peer.URL("/chunked/one")].data, "picture one");
    EXPECT_EQ(loads[peer.URL("/pic/two")].data, "picture two");
    EXPECT_EQ(loads[peer.URL("/chunked/three")].data, "picture three");
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(loader.ConnectionsMade(), 1);
}

TEST_F(LoaderTest, AnHTTP10RequestEndsItsConnectionWhateverTheReplySays) {
    // The peer answers an HTTP/1.0 request as HTTP/1.1 without "Connection: close" and
    // closes the connection.
    Peer peer("keepalive");
    ASSERT_GT(peer.port(), 0);
    Loader loader;
    loader.SetLimits(1, 16);
    Loads loads(loader);
    for (const char* name : {"a", "b", "c"})
        loads.Add(peer.URL(std::string("/pic/") + name));
    loader.Run();
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(loads[peer.URL(std::string("/pic/") + name)].data,
                  std::string("picture ") + name);
    // The first in the HTTP/1.0 form on a connection of its own; the reply told the version,
    // so the other two shared a kept-alive one.
    EXPECT_EQ(loader.ConnectionsMade(), 2);
    // Three requests for three pictures: none was first sent on the connection the peer was
    // closing and then repeated.
    EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST_F(LoaderTest, PicturesSendAndKeepCookiesByThePagesFirstPartyRule) {
    // The jar is installed for the whole process and not for one Loader, so it is taken out again
    // once the loads are done.
    InstallCookieJar(std::make_unique<CookieJar>(SystemPublicSuffixes()), CookieSettings{});
    Peer peer("keepalive");
    ASSERT_GT(peer.port(), 0);
    NoteServerVersion("127.0.0.1", peer.port(), 1);
    const std::string page = peer.URL("/page.html");
    Loader loader;
    Loads loads(loader);
    loads.Add(peer.URL("/pic/cookie1"), page.c_str());
    // The first load must finish before the next are queued, since its reply sets the cookie that
    // the later request is expected to carry.
    loader.Run();
    loads.Add(peer.URL("/pic/with"), page.c_str());
    // A page of another site: under firstParty its pictures from here carry no cookie.
    loads.Add(peer.URL("/pic/cross"), "http://elsewhere.example/page.html");
    loader.Run();
    InstallCookieJar(nullptr, {});
    std::map<std::string, std::string> cookie;
    for (const std::string& r : peer.Requests()) {
        // "GET /pic/" has 9 characters, so the name runs from get + 9 to the next blank: "GET
        // /pic/with HTTP/1.1" gives "with". The cookie is whatever follows "cookie=" up to the end
        // of the line, and is empty when none was sent.
        std::size_t get = r.find("GET /pic/");
        std::size_t space = r.find(' ', get + 9);
        if (get == std::string::npos || space == std::string::npos) continue;
        cookie[r.substr(get + 9, space - get - 9)] = r.substr(r.find("cookie=") + 7);
    }
    EXPECT_EQ(cookie["cookie1"], "");
    EXPECT_EQ(cookie["with"], "seen=1") << "the cookie a picture's reply set goes with the next";
    EXPECT_EQ(cookie["cross"], "");
}

TEST_F(LoaderTest, CancelDropsEveryLoadWithoutAnAnswer) {
    Peer peer("http10");
    ASSERT_GT(peer.port(), 0);
    Loader loader;
    Loads loads(loader);
    for (int i = 0; i < 4; ++i)
        loads.Add(peer.URL("/stall"));
    loader.Step({});
    // Drives the loader by hand, because Run would not return before the stalled loads ended. The
    // loop stops as soon as four connections are open, and after 20 rounds of at most 50 ms in any
    // case.
    for (int i = 0; i < 20 && loader.OpenConnections() < 4; ++i) {
        std::vector<pollfd> set = loader.PollSet();
        poll(set.data(), set.size(), 50);
        loader.Step(set);
    }
    EXPECT_TRUE(loader.Busy());
    loader.CancelAll();
    EXPECT_FALSE(loader.Busy());
    EXPECT_EQ(loader.OpenConnections(), 0);
    // An empty order means that no callback ran, neither before the cancel nor because of it.
    EXPECT_TRUE(loads.order().empty());
}

// nginx with keep-alive: its log's $connection and $connection_requests count the
// connections and the requests each carried.
class Nginx {
  public:
    explicit Nginx(int pictures) : dir_(TempDir()) {
        std::system(("mkdir -p " + dir_ + "/www " + dir_ + "/tmp").c_str());
        for (int i = 0; i < pictures; ++i)
            std::ofstream(dir_ + "/www/" + std::to_string(i) + ".gif") << "gif " << i;
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            // Gives ports from 20000 to 49999 that differ between test processes and between
            // attempts: process 1000 tries 27000 first, then 27131. A port already in use makes
            // nginx fail, and the next attempt moves on.
            int port = 20000 + (getpid() * 7 + attempt * 131) % 30000;
            // Workers started by root would switch to a user who cannot read the directory.
            std::string user;
            if (geteuid() == 0) {
                const passwd* pw = getpwuid(geteuid());
                const group* gr = getgrgid(getegid());
                if (pw && gr) user = std::string("user ") + pw->pw_name + " " + gr->gr_name + ";\n";
            }
            // The unnamed stream is closed at the end of the statement, so the configuration is
            // complete on disk before nginx reads it. Every temporary path lies in the test's
            // directory, so no system directory has to be writable.
            std::ofstream(dir_ + "/nginx.conf")
                << user << "worker_processes 1; pid " << dir_ << "/nginx.pid; error_log " << dir_
                << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                << " log_format counts '$connection $connection_requests \"$request\"';\n"
                << " access_log " << dir_ << "/access.log counts;\n"
                << " client_body_temp_path " << dir_ << "/tmp/b; proxy_temp_path " << dir_
                << "/tmp/p; fastcgi_temp_path " << dir_ << "/tmp/f; uwsgi_temp_path " << dir_
                << "/tmp/u; scgi_temp_path " << dir_ << "/tmp/s;\n"
                << " types { image/gif gif; } keepalive_timeout 30; keepalive_requests 1000;\n"
                << " server { listen 127.0.0.1:" << port << "; root " << dir_ << "/www; }\n}\n";
            std::string command = "nginx -p " + dir_ + " -c " + dir_ + "/nginx.conf -e " + dir_ +
                                  "/error.log 2>/dev/null";
            if (std::system(command.c_str()) == 0) {
                for (int i = 0; i < 50; ++i) {
                    // The probe only connects and sends no request, so it adds no line to the
                    // access log that the tests count. Fifty tries 100 ms apart allow about five
                    // seconds.
                    int s = net_open("127.0.0.1", port);
                    if (s >= 0) {
                        net_close(s);
                        port_ = port;
                        break;
                    }
                    usleep(100000);
                }
            }
        }
    }
    // nginx runs as a daemon and is no child of the test, so waitpid cannot be used. Signal 0 only
    // asks whether the process still exists, and the directory is removed once it is gone or after
    // about five seconds.
    ~Nginx() {
        std::ifstream pid_file(dir_ + "/nginx.pid");
        int pid = 0;
        if (pid_file >> pid && pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i)
                usleep(100000);
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    int port() const { return port_; }
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Connection number -> requests it carried, from the access log.
    std::map<int, int> RequestsByConnection() const {
        std::map<int, int> out;
        for (const std::string& line : Lines(dir_ + "/access.log")) {
            int connection = 0, request = 0;
            // The request number rises along a connection, so its highest value is the count:
            // lines starting "5 1", "5 2" and "5 3" give out[5] = 3.
            if (std::sscanf(line.c_str(), "%d %d", &connection, &request) == 2)
                out[connection] = std::max(out[connection], request);
        }
        return out;
    }

  private:
    std::string dir_;
    int port_ = 0;
};

TEST_F(LoaderTest, NginxKeepsConnectionsAliveForAServerThatAnswered11) {
    Nginx nginx(30);
    ASSERT_GT(nginx.port(), 0) << "nginx did not start";
    Loader loader;
    // The first request goes in the HTTP/1.0 form; nginx answers HTTP/1.1.
    Loads first(loader);
    first.Add(nginx.URL("/0.gif"));
    loader.Run();
    ASSERT_TRUE(first[nginx.URL("/0.gif")].ok) << first[nginx.URL("/0.gif")].why;
    EXPECT_TRUE(AnsweredHTTP11("127.0.0.1", nginx.port()));

    // A second recorder, because 0.gif is loaded again here and would write over the result of the
    // first load.
    Loads loads(loader);
    for (int i = 0; i < 30; ++i)
        loads.Add(nginx.URL("/" + std::to_string(i) + ".gif"));
    loader.Run();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(loads[nginx.URL("/" + std::to_string(i) + ".gif")].data,
                  "gif " + std::to_string(i));
    loader.CloseAll();
    usleep(200000); // nginx writes the log line of a connection's last request at once
    std::map<int, int> counts = nginx.RequestsByConnection();
    int requests = 0;
    int most = 0;
    for (const auto& [connection, n] : counts) {
        requests += n;
        most = std::max(most, n);
    }
    // The single picture at the start and the thirty after it. More would mean that some request
    // was repeated.
    EXPECT_EQ(requests, 31);
    // The first connection, and at most six for the thirty.
    EXPECT_LE(counts.size(), 7u);
    // Thirty requests over at most six connections put at least 30 / 6 = 5 on one of them, however
    // they were shared out.
    EXPECT_GE(most, 5) << "connections were not reused";
    EXPECT_EQ(loader.ConnectionsMade(), static_cast<int>(counts.size()));
}

TEST_F(LoaderTest, IdleConnectionsCloseAfterTheirTime) {
    Nginx nginx(2);
    ASSERT_GT(nginx.port(), 0);
    NoteServerVersion("127.0.0.1", nginx.port(), 1);
    Loader loader;
    loader.SetIdleSeconds(1);
    Loads loads(loader);
    loads.Add(nginx.URL("/0.gif"));
    loader.Run();
    ASSERT_TRUE(loads[nginx.URL("/0.gif")].ok);
    EXPECT_EQ(loader.OpenConnections(), 1) << "kept for the next picture";
    for (int i = 0; i < 40 && loader.OpenConnections() > 0; ++i) {
        std::vector<pollfd> set = loader.PollSet();
        // Waiting at least 50 ms per round keeps the loop from using up its 40 rounds before the
        // idle second is over. It also keeps a negative timeout from reaching poll, which would
        // then wait without limit.
        poll(set.data(), set.size(), std::max(loader.TimeoutMs(), 50));
        loader.Step(set);
    }
    EXPECT_EQ(loader.OpenConnections(), 0);
}

} // namespace
