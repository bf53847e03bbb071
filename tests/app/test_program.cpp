// Tests of the whole program: start-up with a window, the ways it ends and its exit statuses.
// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/push.h"
#include "tests/app/xt_fixture.h"
#include "tests/support/tcp_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program under test: $TALVIRA_PROGRAM, else app/talvira of the build tree
// this test program belongs to.
const char* Program() {
    static const std::string program = [] {
        if (const char* p = std::getenv("TALVIRA_PROGRAM")) return std::string(p);
        if (const char* b = std::getenv("TALVIRA_BINARY_DIR"))
            return std::string(b) + "/app/talvira";
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        return (self.parent_path().parent_path() / "app" / "talvira").string();
    }();
    return program.c_str();
}

// A scratch directory with a small page in docs/a.html.
struct Scratch {
    fs::path dir;
    Scratch() {
        char templ[] = "/tmp/talvira-app-XXXXXX";
        dir = mkdtemp(templ);
        fs::create_directories(dir / "docs");
        std::ofstream(dir / "docs" / "a.html") << "<title>A</title><h1>Page A</h1>\n";
    }
    ~Scratch() { fs::remove_all(dir); }
};

// Runs the program in dir with the extra environment and arguments.
pid_t Start(const fs::path& dir, const std::vector<std::string>& env_extra,
            const std::vector<std::string>& args, bool keep_display = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        if (entry.rfind("WWW_HOME=", 0) == 0) continue;
        if (!keep_display && entry.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(entry);
    }
    for (const std::string& e : env_extra)
        env.push_back(e);
    std::vector<std::string> argv_s = {Program()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, Program(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) ADD_FAILURE() << "cannot start " << Program() << ": " << std::strerror(rc);
    return rc == 0 ? pid : -1;
}

// Exit status of the child, or -1 when it did not end in time (it is then killed).
int WaitExit(pid_t pid, int seconds = 10) {
    for (int i = 0; i < seconds * 20; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The top-level window whose title is title, once it is mapped.
Window FindWindow(Display* dpy, const std::string& title, int seconds = 10) {
    for (int i = 0; i < seconds * 20; i++) {
        Window root_return, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) {
            for (unsigned int k = 0; k < count; k++) {
                char* name = nullptr;
                if (XFetchName(dpy, children[k], &name) && name) {
                    bool match = title == name;
                    XFree(name);
                    XWindowAttributes attributes;
                    if (match && XGetWindowAttributes(dpy, children[k], &attributes) &&
                        attributes.map_state == IsViewable) {
                        Window found = children[k];
                        XFree(children);
                        return found;
                    }
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

std::string UniqueTitle(const char* what) {
    return std::string("talvira-test-") + what + "-" + std::to_string(getpid());
}

class ProgramRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X display";
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy_ = nullptr;
    Scratch scratch_;
};

} // namespace

// A relative WWW_HOME names a file under the current directory; the program
// shows its window and ends with status 0 on SIGTERM.
TEST_F(ProgramRun, StartsWithRelativeHomeAndEndsOnSigterm) {
    std::string title = UniqueTitle("sigterm");
    pid_t pid =
        Start(scratch_.dir, {"WWW_HOME=docs/a.html"}, {"-title", title, "-xrm", "*cacheOff: true"});
    ASSERT_GT(pid, 0);
    Window w = FindWindow(dpy_, title);
    ASSERT_NE(w, 0u) << "no window";
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(dpy_, w, &hint));
    EXPECT_STREQ(hint.res_class, "Talvira");
    XFree(hint.res_name);
    XFree(hint.res_class);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
}

TEST_F(ProgramRun, EndsOnSigintAndSighup) {
    for (int sig : {SIGINT, SIGHUP}) {
        std::string title = UniqueTitle("signal") + std::to_string(sig);
        pid_t pid = Start(scratch_.dir, {}, {"-title", title, "docs/a.html"});
        ASSERT_GT(pid, 0);
        ASSERT_NE(FindWindow(dpy_, title), 0u);
        kill(pid, sig);
        EXPECT_EQ(WaitExit(pid), 0) << "signal " << sig;
    }
}

namespace {

void SendDelete(Display* dpy, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

} // namespace

// Closing the window from the window manager ends the program with status 0.
TEST_F(ProgramRun, EndsOnWindowManagerDelete) {
    std::string title = UniqueTitle("wmdelete");
    pid_t pid = Start(scratch_.dir, {}, {"-title", title, "docs/a.html"});
    ASSERT_GT(pid, 0);
    Window w = FindWindow(dpy_, title);
    ASSERT_NE(w, 0u);

    Atom delete_window = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    // The program announces that it takes part in the protocol.
    Atom* supported = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(dpy_, w, &supported, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(supported[0], delete_window);
    XFree(supported);

    SendDelete(dpy_, w);
    EXPECT_EQ(WaitExit(pid), 0);
}

// Quit cleans the cache (a cache with cacheClean loses its files) unless
// cacheOff is set, in which case the cache is not touched at all.
// Quitting removes what has expired meanwhile (with cacheClean) and keeps what is still valid,
// for the next run and for other browsers on the same directory.
TEST_F(ProgramRun, QuitRemovesExpiredCacheEntriesOnly) {
    const struct {
        const char* cache_off;
        const char* cache_clean;
        const char* ttl;
        bool file_stays;
    } cases[] = {
        {"false", "true", "1", false},
        {"false", "true", "14400", true},
        {"true", "true", "1", true},
        {"false", "false", "1", true},
    };
    for (const auto& c : cases) {
        fs::path cache = scratch_.dir / "cache";
        fs::create_directories(cache);
        fs::path file = cache / "ccf0123456789a";
        std::ofstream(file) << "X-URL: http://example.org/\nContent-Type: text/html\n\n<p>x\n";
        std::string title = UniqueTitle("cache") + c.cache_off + c.cache_clean + c.ttl;
        pid_t pid = Start(scratch_.dir, {},
                          {"-title", title, "-xrm", std::string("*cacheDir: ") + cache.string(),
                           "-xrm", std::string("*cacheOff: ") + c.cache_off, "-xrm",
                           std::string("*cacheClean: ") + c.cache_clean, "-xrm",
                           std::string("*cacheTTL: ") + c.ttl, "docs/a.html"});
        ASSERT_GT(pid, 0);
        Window w = FindWindow(dpy_, title);
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(fs::exists(file)) << "removed before Quit";
        // Long enough for a lifetime of one second to run out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        SendDelete(dpy_, w);
        EXPECT_EQ(WaitExit(pid), 0);
        EXPECT_EQ(fs::exists(file), c.file_stays) << "cacheOff " << c.cache_off << ", cacheClean "
                                                  << c.cache_clean << ", cacheTTL " << c.ttl;
        fs::remove_all(cache);
    }
}

TEST_F(ProgramRun, NoDisplayExitsWithStatusOne) {
    pid_t pid = Start(scratch_.dir, {}, {"docs/a.html"}, false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    pid = Start(scratch_.dir, {}, {"-display", ":77777", "docs/a.html"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
}

// With inPort set the program listens on that port of this host only; with
// 0 or a negative number it opens nothing.
TEST_F(ProgramRun, InputPortListensOnlyWhenSet) {
    auto connects = [](int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    };
    const struct {
        const char* setting;
        bool listens;
    } cases[] = {{"", true}, {"0", false}, {"-5", false}};
    for (const auto& c : cases) {
        int port = FreeLoopbackPort();
        std::string value = *c.setting ? c.setting : std::to_string(port);
        std::string title = UniqueTitle("inport") + value;
        pid_t pid =
            Start(scratch_.dir, {}, {"-title", title, "-xrm", "*inPort: " + value, "docs/a.html"});
        ASSERT_GT(pid, 0);
        ASSERT_NE(FindWindow(dpy_, title), 0u);
        EXPECT_EQ(connects(port), c.listens) << "inPort " << value;
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid), 0);
    }
}

namespace {

std::vector<unsigned char> WindowPixels(Display* dpy, Window w) {
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let it redraw
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return {};
    XImage* image = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned char> bytes(image->data,
                                     image->data + image->bytes_per_line * image->height);
    XDestroyImage(image);
    return bytes;
}

// Sends one message to the input port and waits until the program closes the connection.
bool Push(int port, const std::string& message) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return false;
    }
    bool ok = write(s, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    shutdown(s, SHUT_WR);
    char byte;
    while (read(s, &byte, 1) > 0) {
    }
    close(s);
    return ok;
}

} // namespace

// Another program of this user pushes a page, or a relocation to an absolute
// URL, into the window; a relocation to a relative URL is dropped.
TEST_F(ProgramRun, InputPortShowsPushedPages) {
    XDisplayLock display;
    std::ofstream(scratch_.dir / "docs" / "b.html")
        << "<title>B</title><h1>Page B is longer</h1>\n";
    int port = FreeLoopbackPort();

    std::string title = UniqueTitle("push");
    pid_t pid = Start(scratch_.dir, {},
                      {"-title", title, "-xrm", "*inPort: " + std::to_string(port), "-xrm",
                       "*cacheOff: true", "docs/a.html"});
    ASSERT_GT(pid, 0);
    Window w = FindWindow(dpy_, title);
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const struct {
        std::string message;
        bool changes;
    } pushes[] = {
        {"GET / HTTP/1.0\r\nLocation: docs/b.html\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nLocation: file://localhost" +
             (scratch_.dir / "docs" / "b.html").string() + "\r\n\r\n",
         true},
        {"POST / HTTP/1.0\r\nContent-Type: text/html\r\n\r\n<h1>Pushed</h1><p>A page pushed in.\n",
         true},
    };
    // The program left its token where this user's programs find it; a push names it.
    std::string why;
    auto token = ReadPushToken(PushTokenPath(port).value_or(""), why);
    ASSERT_TRUE(token) << why;
    std::vector<unsigned char> before = WindowPixels(dpy_, w);
    for (const auto& p : pushes) {
        std::string message = p.message;
        message.insert(message.find('\n') + 1,
                       std::string(kPushTokenField) + ": " + *token + "\r\n");
        ASSERT_TRUE(Push(port, message)) << message;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::vector<unsigned char> after = WindowPixels(dpy_, w);
        EXPECT_EQ(after != before, p.changes) << p.message;
        before = after;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
}
