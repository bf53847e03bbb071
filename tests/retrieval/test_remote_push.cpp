// Tests of talvira-remote against the browser's reader of pushed messages.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

std::string Remote() {
    const char* dir = std::getenv("TALVIRA_BINARY_DIR");
    return std::string(dir ? dir : TALVIRA_TEST_DIR "/../build") + "/bin/talvira-remote";
}

int PortOf(int socket) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(socket, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

struct Outcome {
    int status;
    std::string err;
};

// Runs talvira-remote with the arguments (already quoted for the shell).
Outcome RunRemote(const std::string& arguments, const std::string& env = "") {
    // A file of its own: the tests of this program run side by side.
    std::string err_file = testing::TempDir() + "/remote-err-XXXXXX";
    int fd = mkstemp(err_file.data());
    if (fd >= 0) close(fd);
    std::string command = env + " '" + Remote() + "' " + arguments + " 2>'" + err_file + "'";
    int status = std::system(command.c_str());
    std::ifstream in(err_file);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(err_file.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// Pushes with talvira-remote to a listening socket and reads the message as the browser does.
DocPtr Push(const std::string& arguments, const std::string& env_port = "") {
    int listener = net_bind(0);
    EXPECT_GE(listener, 0);
    int port = PortOf(listener);
    std::string args = env_port.empty() ? "-port " + std::to_string(port) + " " + arguments : arguments;
    std::string env = env_port.empty() ? "" : "TALVIRA_PORT=" + std::to_string(port);
    auto remote = std::async(std::launch::async, [&] { return RunRemote(args, env); });
    pollfd p{listener, POLLIN, 0};
    DocPtr doc;
    if (poll(&p, 1, 10000) == 1) {
        int fd = net_accept(listener);
        doc = ParseHTTPRequest(fd);
        net_close(fd);
    }
    net_close(listener);
    Outcome run = remote.get();
    EXPECT_EQ(run.status, 0) << run.err;
    return doc;
}

TEST(RemoteControl, PushesARelocation) {
    std::string page = testing::TempDir() + "/remote page.html";
    std::ofstream(page) << "<p>local";
    char resolved[4096];
    ASSERT_NE(realpath(page.c_str(), resolved), nullptr);
    std::string local = std::string("file://localhost") + resolved;
    local.replace(local.find(' '), 1, "%20");

    struct Case {
        std::string arguments;
        std::string location;
    };
    const Case cases[] = {
        {"'http://example.org/a?b=c'", "http://example.org/a?b=c"},
        {"'https://h:8443/x#part'", "https://h:8443/x#part"},
        {"'" + page + "'", local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        DocPtr doc = Push(c.arguments);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_RELOCATE);
        const char* location = GetMIMEValue(doc->mime_fields, "location");
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(location, c.location);
    }
    // The port may come from the environment.
    DocPtr doc = Push("'http://example.org/'", "env");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, DS_RELOCATE);
}

TEST(RemoteControl, RefusesWhatItCannotSend) {
    int listener = net_bind(0);
    int closed = PortOf(listener);
    net_close(listener);
    struct Case {
        std::string arguments;
        const char* says;
    };
    const Case cases[] = {
        // A line end in the URL would add header lines of the caller's choosing.
        {"-port 9 \"$(printf 'http://h/\\r\\nLocation: http://evil/')\"", "control character"},
        {"-port " + std::to_string(closed) + " http://h/", "cannot reach the browser"},
        {"-port 0 http://h/", "port must be"},
        {"-port 9 no-such-file-or-url", "neither an absolute URL"},
        {"http://h/", "no port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = RunRemote(c.arguments, "env -u TALVIRA_PORT");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(RunRemote("").status, 2); // usage
}

} // namespace
