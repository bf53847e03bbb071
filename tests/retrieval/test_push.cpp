// Tests of the reader of pushed messages and of the input port's token file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "retrieval/push.h"

namespace {

// Feeds raw request text to the reader of pushed messages and checks which requests become
// documents, then checks how the session token is made, compared, written to a file, read back and
// removed. A PushReader takes bytes through Add while its state is kReading, End tells it that the
// stream is over, and TakeDocument gives a document only after kDone. The token file tests each
// work in a fresh temporary directory, and the path test changes environment variables and puts
// HOME back.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Built from kToken, so it must stay below it: constants of one source file are initialised in the
// order they are written.
const std::string kTokenLine = "Talvira-Token: " + kToken + "\r\n";

using State = PushReader::State;

// Feeds message in pieces of the given size, then the end of the stream.
PushReader Read(const std::string& message, std::size_t piece, std::size_t limit = kMaxPushBytes) {
    PushReader reader(kToken, limit);
    // Stops as soon as the reader has decided. substr clips the last piece, so a piece longer than
    // the message feeds it in one go, and an empty message feeds nothing.
    for (std::size_t i = 0; i < message.size() && reader.state() == State::kReading; i += piece)
        reader.Add(std::string_view(message).substr(i, piece));
    // Called whatever the state, so a refusal made earlier has to survive the end of the stream.
    reader.End();
    return reader;
}

TEST(PushReader, TakesOnlyPushesWithTheToken) {
    // Only a token in a header field counts, not one in the request line or the body, and one
    // wrong token field spoils the push even when a right one follows. A chunked body is read to
    // kDone but yields an error document.
    const struct {
        const char* name;
        std::string message;
        State state;
        int status; // of the document when taken
        // Matched as a part of the reader's reason, not as the whole of it.
        const char* reason;
    } cases[] = {
        {"relocation", "GET / HTTP/1.0\r\n" + kTokenLine + "Location: http://h/a\r\n\r\n",
         State::kDone, DS_RELOCATE, ""},
        {"bare line feeds", "GET / HTTP/1.0\n" + kTokenLine + "URI: http://h/a\n\n", State::kDone,
         DS_RELOCATE, ""},
        {"field name in any case",
         "GET / HTTP/1.0\r\ntalvira-token: " + kToken + "\r\nLocation: http://h/\r\n\r\n",
         State::kDone, DS_RELOCATE, ""},
        {"body", "POST / HTTP/1.0\r\n" + kTokenLine + "\r\n<h1>Pushed</h1>", State::kDone, DS_OK,
         ""},
        {"nothing asked", "GET / HTTP/1.0\r\n" + kTokenLine + "\r\n", State::kDone, DS_ERROR, ""},
        {"chunked body",
         "POST / HTTP/1.0\r\n" + kTokenLine +
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         State::kDone, DS_ERROR, ""},
        {"no token", "GET / HTTP/1.0\r\nLocation: http://h/a\r\n\r\n", State::kRefused, 0,
         "no token"},
        {"wrong token",
         "GET / HTTP/1.0\r\nTalvira-Token: " + kToken.substr(1) +
             "0\r\nLocation: http://h/\r\n\r\n",
         State::kRefused, 0, "not this session's"},
        {"token cut short",
         "GET / HTTP/1.0\r\nTalvira-Token: " + kToken.substr(0, 63) + "\r\nURI: http://h/\r\n\r\n",
         State::kRefused, 0, "not this session's"},
        {"two tokens, one wrong",
         "GET / HTTP/1.0\r\nTalvira-Token: x\r\n" + kTokenLine + "Location: http://h/\r\n\r\n",
         State::kRefused, 0, "not this session's"},
        {"token in the body only", "POST / HTTP/1.0\r\n\r\n" + kTokenLine, State::kRefused, 0,
         "no token"},
        {"token in the request line", "GET /" + kToken + " HTTP/1.0\r\n\r\nx", State::kRefused, 0,
         "no token"},
        {"header never ends", "GET / HTTP/1.0\r\n" + kTokenLine + "Location: http://h/\r\n",
         State::kRefused, 0, "ended before its header"},
        {"empty", "", State::kRefused, 0, "ended before its header"},
    };
    for (const auto& c : cases) {
        // Pieces of one and seven bytes split line ends, field names and the token at different
        // places; the last size hands over the whole message at once. The outcome must be the same
        // for all three.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.message.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            PushReader reader = Read(c.message, piece);
            ASSERT_EQ(reader.state(), c.state) << reader.reason();
            EXPECT_NE(reader.reason().find(c.reason), std::string::npos) << reader.reason();
            // Taken before the state is looked at, because a refused reader must answer with null
            // rather than a partial document.
            DocPtr doc = reader.TakeDocument();
            if (c.state != State::kDone) {
                EXPECT_FALSE(doc);
                continue;
            }
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->status, c.status);
            EXPECT_FALSE(doc->cacheable);
            // The token is never kept with the document.
            for (const MIMEField& f : doc->mime_fields)
                EXPECT_NE(f.value.value_or(""), kToken) << f.name;
        }
    }
}

// The verdict has to fall at the blank line that ends the header, without waiting for End, so that
// a sender without the token cannot make the reader store a body.
TEST(PushReader, RefusesBeforeKeepingTheBodyOfAStranger) {
    PushReader reader(kToken);
    // The header is still open here and the token could yet come, so its absence is no verdict so
    // far.
    EXPECT_EQ(reader.Add("POST / HTTP/1.0\r\nContent-Type: text/html\r\n"), State::kReading);
    // The header ends without a token: the reader says so before any body comes.
    EXPECT_EQ(reader.Add("\r\n"), State::kRefused);
    // A refusal is final: later bytes do not bring the reader back to kReading.
    EXPECT_EQ(reader.Add(std::string(1000, 'x')), State::kRefused);
    EXPECT_FALSE(reader.TakeDocument());
}

TEST(PushReader, BoundsThePush) {
    // A body past the limit, even in small pieces.
    std::string head = "POST / HTTP/1.0\r\n" + kTokenLine + "\r\n";
    // The 5000 body bytes alone pass the limit of 4096, while no single piece of 100 comes near
    // it, so the reader must add up what it has received.
    PushReader big = Read(head + std::string(5000, 'x'), 100, 4096);
    EXPECT_EQ(big.state(), State::kRefused);
    EXPECT_NE(big.reason().find("larger than the limit"), std::string::npos);
    // The limit covers header and body together and is itself allowed: the filler brings the
    // message to exactly 4096 bytes, and it is still taken.
    EXPECT_EQ(Read(head + std::string(4096 - head.size(), 'x'), 100, 4096).state(), State::kDone);
    // A header that goes on and on, with the token never reached.
    PushReader endless(kToken);
    std::string line = "X-Filler: " + std::string(1000, 'y') + "\r\n";
    State state = endless.Add("GET / HTTP/1.0\r\n");
    // Each line is 1012 bytes, so the loop sends about a megabyte at the most. The count makes the
    // test fail, instead of running forever, if the header had no bound.
    for (int i = 0; i < 1000 && state == State::kReading; ++i)
        state = endless.Add(line);
    EXPECT_EQ(state, State::kRefused);
    EXPECT_NE(endless.reason().find("does not end"), std::string::npos);
}

// If a push could name its own address, the form in its body would seem to come from that site.
// The document is still taken, but without a URL.
TEST(PushReader, PushedBodyNamesNoURL) {
    // The header reader takes any name that starts with X-URL (found by fuzzing).
    for (const char* line : {"X-URL: https://bank.example/login", "x-url: https://bank.example/",
                             "X-URLx: https://bank.example/", "X-URL8 https://bank.example/"}) {
        SCOPED_TRACE(line);
        // The variants cover lower case, an extra letter after the name and a line without a
        // colon.
        std::string message = "POST / HTTP/1.0\r\n" + kTokenLine + line +
                              "\r\nContent-Type: text/html\r\n"
                              "\r\n<form>Password: <input type=password></form>";
        PushReader reader = Read(message, 5);
        ASSERT_EQ(reader.state(), State::kDone);
        DocPtr doc = reader.TakeDocument();
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->status, DS_OK);
        EXPECT_FALSE(doc->url);
        EXPECT_EQ(doc->content_type.value_or(""), "text/html");
        EXPECT_EQ(doc->data.value_or(""), "<form>Password: <input type=password></form>");
    }
}

TEST(PushReader, BodyTypesAndLength) {
    // A body without a type counts as text/html. A Content-Length of 3 cuts "abcdef" to "abc",
    // while 30 promises more than the six bytes that come, and those six are kept without an
    // error.
    const struct {
        std::string header;
        std::string body;
        const char* type;
        std::string data;
    } cases[] = {
        {"", "<p>x", "text/html", "<p>x"},
        {"Content-Type: text/plain\r\n", "plain", "text/plain", "plain"},
        {"Content-Length: 3\r\n", "abcdef", "text/html", "abc"},
        {"Content-Length: 30\r\n", "abcdef", "text/html", "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        PushReader reader =
            Read("POST / HTTP/1.0\r\n" + kTokenLine + c.header + "\r\n" + c.body, 3);
        DocPtr doc = reader.TakeDocument();
        ASSERT_TRUE(doc) << reader.reason();
        EXPECT_EQ(doc->content_type.value_or(""), c.type);
        EXPECT_EQ(doc->data.value_or(""), c.data);
        // The length follows the bytes kept, not the header: 6 for the row that announces 30.
        EXPECT_EQ(doc->length, static_cast<int>(c.data.size()));
    }
}

TEST(PushToken, Matches) {
    EXPECT_TRUE(PushTokenMatches(kToken, kToken));
    // Empty, one character short, one too long, wrong in the first character and wrong in the last
    // (f turned to e), so a comparison of only a prefix or only the length would be caught.
    for (const std::string& given : {std::string(), kToken.substr(0, 63), kToken + "0",
                                     "1" + kToken.substr(1), kToken.substr(0, 63) + "e"})
        EXPECT_FALSE(PushTokenMatches(given, kToken)) << given;
    EXPECT_FALSE(PushTokenMatches("", "")); // a browser without a token takes nothing
    auto a = MakePushToken(), b = MakePushToken();
    // Both results are optional and are dereferenced below, so a failure to make a token must end
    // the test here.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

// Gives each test a directory of its own, so token files of one test cannot be met by another.
class PushTokenFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/push-token-XXXXXX";
        // mkdtemp writes the final name over the X's in the string's own buffer, so dir_ holds the
        // real path afterwards. It creates the directory with mode 0700.
        ASSERT_TRUE(mkdtemp(dir_.data()));
    }
    // Runs after a failed assertion too, so files left by a test that stopped halfway also go.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(PushTokenFile, WrittenForItsOwnerOnly) {
    std::string path = dir_ + "/token";
    std::string why;
    ASSERT_TRUE(WritePushToken(path, kToken, why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadPushToken(path, why).value_or(""), kToken) << why;
    // Written again (a new browser on the same port), it holds the new token.
    ASSERT_TRUE(WritePushToken(path, "second", why));
    EXPECT_EQ(ReadPushToken(path, why).value_or(""), "second");
    // Removed only by the browser whose token it holds.
    RemovePushToken(path, kToken);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    RemovePushToken(path, "second");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Missing directories are not created; the write fails and why gets the reason.
    EXPECT_FALSE(WritePushToken(dir_ + "/no/such/dir/token", kToken, why));
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
}

TEST_F(PushTokenFile, ReadOnlyWhenPrivate) {
    std::string why;
    std::string open_file = dir_ + "/open";
    // The temporary stream closes at the end of this statement, so the contents are written before
    // the mode is set.
    std::ofstream(open_file) << kToken << "\n";
    // Set explicitly, since the mode of a newly created file depends on the umask.
    chmod(open_file.c_str(), 0644);
    std::string link = dir_ + "/link";
    std::string good = dir_ + "/good";
    ASSERT_TRUE(WritePushToken(good, kToken, why));
    // The link leads to a file that is acceptable by itself, so a refusal can only come from the
    // link.
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    std::string empty = dir_ + "/empty";
    // Writing an empty token succeeds; it is the reading that turns it down.
    ASSERT_TRUE(WritePushToken(empty, "", why));
    // The directory has mode 0700 and still gets "closed to others", so that message covers more
    // than open permission bits.
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {open_file, "closed to others"},    {link, "cannot read"},      {empty, "holds no token"},
        {dir_ + "/missing", "cannot read"}, {dir_, "closed to others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that a reason left by the row before cannot satisfy the search below.
        why.clear();
        EXPECT_FALSE(ReadPushToken(c.path, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // A file of another user, as root can make one.
    if (geteuid() == 0) {
        // Only root can give a file away. Its mode stays as written and root could read it anyway,
        // so the refusal has to come from a check of the owner.
        ASSERT_EQ(chown(good.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ReadPushToken(good, why));
        EXPECT_NE(why.find("closed to others"), std::string::npos) << why;
    }
}

TEST(PushTokenPath, RuntimeDirectoryOnlyWhenPrivate) {
    std::string runtime = testing::TempDir() + "/push-runtime-XXXXXX";
    ASSERT_TRUE(mkdtemp(runtime.data()));
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    chmod(runtime.c_str(), 0700);
    EXPECT_EQ(PushTokenPath(8080).value_or(""), runtime + "/talvira-remote-8080");
    // Once others can enter the runtime directory it is passed over, and the path falls back to a
    // dot file under HOME.
    chmod(runtime.c_str(), 0755);
    EXPECT_EQ(PushTokenPath(8080).value_or(""), "/home/someone/.talvira_remote-8080");
    // A relative runtime directory is passed over in the same way.
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(PushTokenPath(1).value_or(""), "/home/someone/.talvira_remote-1");
    unsetenv("XDG_RUNTIME_DIR");
    // With neither a runtime directory nor a home there is no place for the file, so no path comes
    // back.
    setenv("HOME", "", 1);
    EXPECT_FALSE(PushTokenPath(1));
    // The environment belongs to the whole process, so later tests would otherwise see the changed
    // HOME.
    setenv("HOME", saved_home.c_str(), 1);
    rmdir(runtime.c_str());
}

} // namespace
