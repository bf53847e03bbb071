// Tests of talvira-remote against the browser's reader of pushed messages.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "retrieval/net.h"
#include "retrieval/push.h"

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

// The token files of these tests go to a home of their own.
void PrivateHome() {
    static std::string home = [] {
        std::string dir = testing::TempDir() + "/remote-home-XXXXXX";
        if (!mkdtemp(dir.data())) ADD_FAILURE() << "no home directory";
        return dir;
    }();
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
}

// Leaves a token for port where talvira-remote looks for it; the token.
std::string PlantToken(int port) {
    auto path = PushTokenPath(port);
    EXPECT_TRUE(path);
    std::string token = MakePushToken().value_or("t");
    std::string why;
    EXPECT_TRUE(WritePushToken(*path, token, why)) << why;
    return token;
}

// Reads the whole stream and gives it to the reader of pushes, as the browser does.
DocPtr ReadPush(int fd, const std::string& token) {
    PushReader reader(token);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        reader.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    reader.End();
    EXPECT_EQ(reader.state(), PushReader::State::kDone) << reader.reason();
    return reader.TakeDocument();
}

// Pushes with talvira-remote to a listening socket and reads the message as the browser does.
DocPtr Push(const std::string& arguments, const std::string& env_port = "") {
    int listener = net_bind(0);
    EXPECT_GE(listener, 0);
    int port = PortOf(listener);
    std::string token = PlantToken(port);
    std::string args =
        env_port.empty() ? "-port " + std::to_string(port) + " " + arguments : arguments;
    std::string env = env_port.empty() ? "" : "TALVIRA_PORT=" + std::to_string(port);
    auto remote = std::async(std::launch::async, [&] { return RunRemote(args, env); });
    pollfd p{listener, POLLIN, 0};
    DocPtr doc;
    if (poll(&p, 1, 10000) == 1) {
        int fd = net_accept(listener);
        doc = ReadPush(fd, token);
        net_close(fd);
    }
    net_close(listener);
    unlink(PushTokenPath(port)->c_str());
    Outcome run = remote.get();
    EXPECT_EQ(run.status, 0) << run.err;
    return doc;
}

TEST(RemoteControl, PushesARelocation) {
    PrivateHome();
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
    PrivateHome();
    int listener = net_bind(0);
    int closed = PortOf(listener);
    net_close(listener);
    PlantToken(closed);
    PlantToken(9);
    int untokened = closed == 10 ? 11 : 10;
    unlink(PushTokenPath(untokened)->c_str());
    // A token file others may read is no secret: the command will not use it.
    int open_port = untokened + 2;
    PlantToken(open_port);
    chmod(PushTokenPath(open_port)->c_str(), 0644);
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
        {"-port " + std::to_string(untokened) + " http://h/",
         "is a browser of this user listening"},
        {"-port " + std::to_string(open_port) + " http://h/", "closed to others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = RunRemote(c.arguments, "env -u TALVIRA_PORT");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(RunRemote("").status, 2); // usage
    for (int port : {closed, 9, open_port})
        unlink(PushTokenPath(port)->c_str());
}

} // namespace
