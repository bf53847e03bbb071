// Tests of the image resolver and the document-to-ImageInfo glue, ending with a page of
// GIF, XBM, XPM and PPM pictures in a real HTML widget compared with netpbm's decodings.
#include "tests/html/widget_harness.h"
#include "tests/support/child_server.h"
#include "tests/support/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/images.h"
#include "app/main.h"
#include "html/HTMLimages.h"
#include "retrieval/cache.h"
#include "retrieval/net.h"

namespace {

const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/widgetimages/";
const std::string kGifs = std::string(TALVIRA_TEST_DIR) + "/fixtures/image/gif/";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DocPtr FileDocument(const std::string& path, const char* type) {
    std::string bytes = ReadFile(path);
    int n = static_cast<int>(bytes.size());
    return BuildDocument(std::move(bytes), n, type, true);
}

void FreeInfo(ImageInfo* info) {
    FreeImageRecord(info);
}

// The colour of pixel (x, y) of a record as 0xrrggbb.
unsigned ColourAt(const ImageInfo* info, int x, int y) {
    unsigned i = info->image_data[y * info->width + x];
    return ((info->reds[i] >> 8) << 16) | ((info->greens[i] >> 8) << 8) | (info->blues[i] >> 8);
}

XColor Background(unsigned rgb) {
    XColor c{};
    c.red = ((rgb >> 16) & 0xff) * 257;
    c.green = ((rgb >> 8) & 0xff) * 257;
    c.blue = (rgb & 0xff) * 257;
    return c;
}

// Output of a shell command.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A private temporary directory, removed with everything in it at the end of the scope.
struct TempDir {
    std::string path;
    explicit TempDir(const char* tag) {
        std::string tmpl = std::string("/tmp/widgetimages-") + tag + "-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        if (!path.empty()) Shell("rm -rf " + path);
    }
};

class ImageGlue : public WidgetTest {};

// ------------------------------------------------------------ CreateImageInfo

TEST_F(ImageGlue, EachReaderByContentType) {
    WidgetHarness h(100, 100);
    struct Case {
        std::string file;
        const char* type;
        int width, height;
    } cases[] = {
        {kGifs + "redhat.gif", "image/gif", 0, 0},
        {kFixtures + "check.xbm", "image/x-xbitmap", 24, 16},
        {kFixtures + "check.xbm", "IMAGE/XBM", 24, 16},
        {kFixtures + "ramp.xpm", "image/x-xpixmap", 16, 8},
        {kFixtures + "pattern.ppm", "image/x-portable-pixmap", 40, 24},
        {kFixtures + "pattern.ppm", "image/x-portable-anymap", 40, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.type);
        DocPtr doc = FileDocument(c.file, c.type);
        ImageInfo* info = CreateImageInfo(h.widget(), *doc, nullptr, "/usr/bin:/bin", 0, 256,
                                          Background(0xc0c0c0), 0);
        ASSERT_NE(info, nullptr);
        if (c.width) {
            EXPECT_EQ(info->width, c.width);
            EXPECT_EQ(info->height, c.height);
        }
        EXPECT_EQ(info->internal | info->delayed | info->fetched, 0);
        EXPECT_EQ(info->image, None);
        EXPECT_EQ(info->src, nullptr);
        EXPECT_GT(info->num_colors, 0);
        EXPECT_LE(info->num_colors, 256);
        for (int i = 0; i < info->width * info->height; i++)
            ASSERT_LT(info->image_data[i], info->num_colors) << i;
        FreeInfo(info);
    }
}

TEST_F(ImageGlue, BitmapWhiteTakesTheBackground) {
    WidgetHarness h(100, 100);
    DocPtr doc = FileDocument(kFixtures + "check.xbm", "image/x-xbitmap");
    ImageInfo* info =
        CreateImageInfo(h.widget(), *doc, nullptr, nullptr, 0, 256, Background(0x336699), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_colors, 2);
    // pbmmake -g: the top-left pixel is white, its neighbour black.
    EXPECT_EQ(ColourAt(info, 0, 0), 0x336699u);
    EXPECT_EQ(ColourAt(info, 1, 0), 0x000000u);
    FreeInfo(info);

    // On a monochrome display a colour picture comes back as two colours.
    doc = FileDocument(kFixtures + "pattern.ppm", "image/x-portable-pixmap");
    info = CreateImageInfo(h.widget(), *doc, nullptr, nullptr, 2, 256, Background(0xffffff), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_LE(info->num_colors, 2);
    FreeInfo(info);
}

TEST_F(ImageGlue, UnknownTypesGoThroughTheInlineConverters) {
    WidgetHarness h(100, 100);
    ConverterList list;
    Converter to_pnm;
    to_pnm.key = "inline";
    to_pnm.input_type = "image/x-test";
    to_pnm.output_type = "image/x-portable-pixmap";
    to_pnm.command = "cat %s"; // the converter reads the file named by %s
    list.push_back(to_pnm);
    Converter to_text = to_pnm;
    to_text.input_type = "image/x-text";
    to_text.output_type = "text/plain";
    list.push_back(to_text);

    DocPtr doc = FileDocument(kFixtures + "pattern.ppm", "image/x-test");
    ImageInfo* info =
        CreateImageInfo(h.widget(), *doc, &list, "/usr/bin:/bin", 0, 256, Background(0), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 40);
    FreeInfo(info);

    struct Case {
        const char* type;
        const ConverterList* converters;
    } failing[] = {{"image/x-text", &list},
                   {"image/x-none", &list},
                   {"image/x-test", nullptr},
                   {nullptr, &list}};
    for (const Case& c : failing) {
        doc = FileDocument(kFixtures + "pattern.ppm", c.type);
        EXPECT_EQ(CreateImageInfo(h.widget(), *doc, c.converters, "/usr/bin:/bin", 0, 256,
                                  Background(0), 0),
                  nullptr)
            << (c.type ? c.type : "(none)");
    }
    // Converted data of a type no reader knows is not converted again.
    doc = FileDocument(kFixtures + "pattern.ppm", "image/x-test");
    doc->pdata = "junk";
    doc->plength = 4;
    doc->pcontent_type = "image/x-test";
    EXPECT_EQ(CreateImageInfo(h.widget(), *doc, &list, nullptr, 0, 256, Background(0), 0), nullptr);
    // Broken bytes of a known type give nothing.
    doc = BuildDocument(std::string("GIF89a\x01"), 7, "image/gif", true);
    EXPECT_EQ(CreateImageInfo(h.widget(), *doc, &list, nullptr, 0, 256, Background(0), 0), nullptr);
}

// Text renderings take the size of PNG and JPEG pictures from their headers: a PNG whose
// data is broken after its header still gets its box, and no converter runs for a JPEG
// (none is given here). Drawn, the same broken PNG gives nothing.
TEST_F(ImageGlue, TextRenderingsTakePngAndJpegSizesFromTheirHeaders) {
    WidgetHarness h(100, 100);
    const std::string sizes = std::string(TALVIRA_TEST_DIR) + "/fixtures/image/sizes/";
    std::string png = ReadFile(sizes + "interlaced-53x29.png");
    std::string broken = png.substr(0, 33) + std::string(200, '\x5a');
    std::string jpeg = ReadFile(sizes + "progressive-37x21.jpg");
    std::string huge =
        png.substr(0, 16) + std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8) + png.substr(24);
    struct Case {
        const char* what;
        const std::string* bytes;
        const char* type;
        int width, height; // 0: no picture
        bool drawn;        // whether the full decoding gives one too
    } cases[] = {
        {"good PNG", &png, "image/png", 53, 29, true},
        {"PNG broken after its header", &broken, "image/png", 53, 29, false},
        {"JPEG without a converter", &jpeg, "image/jpeg", 37, 21, false},
        {"PNG of 100000 x 100000", &huge, "image/png", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool sizes_only : {true, false}) {
            SetPictureSizesOnly(sizes_only);
            DocPtr doc = BuildDocument(*c.bytes, static_cast<int>(c.bytes->size()), c.type, true);
            ImageInfo* info =
                CreateImageInfo(h.widget(), *doc, nullptr, nullptr, 0, 256, Background(0), 0);
            bool want = sizes_only ? c.width > 0 : c.drawn;
            ASSERT_EQ(info != nullptr, want) << "sizes only: " << sizes_only;
            if (info == nullptr) continue;
            EXPECT_EQ(info->width, c.width);
            EXPECT_EQ(info->height, c.height);
            if (sizes_only) {
                EXPECT_EQ(info->num_colors, 1);
            }
            FreeInfo(info);
        }
    }
    SetPictureSizesOnly(false);
}

// ------------------------------------------------------------ ImageResolve

class Resolver : public WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        shell_ = std::make_unique<WidgetHarness>(100, 100);
        root.toplevel = XtParent(shell_->widget());
        root.cacheOff = True;
        root.maxColors = 256;
        root.gammaCorrect = 0;
        root.background = Background(0xfff0d0);
        static char path[] = "/usr/bin:/bin";
        root.path = path;
        root.abortImages = False;
        root.history.reset();
    }
    void TearDown() override {
        root.toplevel = nullptr;
        shell_.reset();
    }
    std::unique_ptr<WidgetHarness> shell_;
};

std::string FileURL(const std::string& path) {
    return "file://localhost" + path;
}

TEST_F(Resolver, LoadsLocalPicturesAndHonoursAbortAndNoFetch) {
    std::string url = FileURL(kFixtures + "ramp.xpm");
    ImageInfo* info = ImageResolve(shell_->widget(), url.data(), 1);
    ASSERT_NE(info, nullptr) << "a localhost file is loaded even when fetching is off";
    EXPECT_EQ(info->width, 16);
    EXPECT_EQ(ColourAt(info, 0, 0), 0xff0000u);
    FreeInfo(info);

    root.abortImages = True;
    EXPECT_EQ(ImageResolve(shell_->widget(), url.data(), 0), nullptr);
    EXPECT_FALSE(root.abortImages) << "the cancel flag is used up by one request";
    info = ImageResolve(shell_->widget(), url.data(), 0);
    EXPECT_NE(info, nullptr);
    FreeInfo(info);

    // No fetching: a remote picture is not even asked for (the port would refuse).
    std::string remote = "http://127.0.0.1:9/picture.gif";
    EXPECT_EQ(ImageResolve(shell_->widget(), remote.data(), 1), nullptr);
    EXPECT_EQ(ImageResolve(shell_->widget(), nullptr, 0), nullptr);
    std::string missing = FileURL(kFixtures + "no-such.gif");
    EXPECT_EQ(ImageResolve(shell_->widget(), missing.data(), 0), nullptr);
}

// A one-picture HTTP server on 127.0.0.1 that wants Basic credentials alice:wonderland
// (realm "Pics") for /pic.gif and logs each request's Authorization header.
class AuthPeer {
  public:
    explicit AuthPeer(const std::string& picture) {
        char tmpl[] = "/tmp/widgetimages-peer-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        std::ofstream(dir_ + "/peer.py") << R"(import base64, os, socket, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
picture = open(sys.argv[1], 'rb').read()
log = open(sys.argv[2], 'a', buffering=1)
want = 'Basic ' + base64.b64encode(b'alice:wonderland').decode()
class H(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        auth = self.headers.get('Authorization', '')
        log.write((auth or '-') + chr(10))
        if auth != want:
            body = b'<html>who are you?</html>'
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="Pics"')
            self.send_header('Content-Type', 'text/html')
        else:
            body = picture
            self.send_response(200)
            self.send_header('Content-Type', 'image/gif')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = HTTPServer(('127.0.0.1', 0), H)
with open(sys.argv[3] + '.new', 'w') as f:
    f.write(str(s.server_address[1]))
os.rename(sys.argv[3] + '.new', sys.argv[3])
s.serve_forever()
)";
        // The peer names its port in a file once it listens: a busy machine can take a
        // while to start python, and a file has no reader that could be gone by then.
        std::string port_file = dir_ + "/port";
        pid_ = fork();
        if (pid_ == 0) {
            execlp("python3", "python3", (dir_ + "/peer.py").c_str(), picture.c_str(),
                   (dir_ + "/log").c_str(), port_file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && port_ == 0; i++) {
            std::string text = ReadFile(port_file);
            if (!text.empty()) {
                port_ = std::atoi(text.c_str());
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(50 * 1000);
        }
    }
    ~AuthPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) Shell("rm -rf " + dir_);
    }
    int port() const { return port_; }
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(dir_ + "/log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(Resolver, RemembersCredentialsForPicturesBehindARealm) {
    AuthPeer peer(kGifs + "down.gif");
    ASSERT_GT(peer.port(), 0) << "the python peer did not start";
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/pic.gif";

    // Without remembered credentials the refusal page is no picture, and no dialog opens.
    EXPECT_EQ(ImageResolve(shell_->widget(), url.data(), 0), nullptr);
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], "-");

    auto entry = std::make_unique<RealmEntry>();
    entry->realm = "\"Pics\""; // as the password dialog stores it: the header's text
    entry->url = ParseURL(url);
    entry->url->username = "alice";
    entry->url->password = "wonderland";
    entry->url->auth_type = "Basic";
    root.realms = std::move(entry);
    ImageInfo* info = ImageResolve(shell_->widget(), url.data(), 0);
    root.realms.reset();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 20);
    EXPECT_EQ(info->height, 22);
    FreeInfo(info);
    std::vector<std::string> asked = peer.Requests();
    ASSERT_EQ(asked.size(), 3u); // refused, then asked again with the credentials
    EXPECT_EQ(asked[1], "-");
    EXPECT_EQ(asked[2], "Basic YWxpY2U6d29uZGVybGFuZA==");
}

TEST_F(Resolver, FetchedPicturesGoToTheCacheAndAreShownWithoutFetching) {
    AuthPeer peer(kGifs + "bomb.gif");
    ASSERT_GT(peer.port(), 0);
    TempDir cache_dir("cache");
    ASSERT_FALSE(cache_dir.path.empty());
    InitCache(cache_dir.path.c_str(), 0, 0, true, false, nullptr);
    root.cacheOff = False;
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/pic.gif";
    auto entry = std::make_unique<RealmEntry>();
    entry->realm = "\"Pics\"";
    entry->url = ParseURL(url);
    entry->url->username = "alice";
    entry->url->password = "wonderland";
    entry->url->auth_type = "Basic";
    root.realms = std::move(entry);
    ImageInfo* fetched = ImageResolve(shell_->widget(), url.data(), 0);
    root.realms.reset();
    ASSERT_NE(fetched, nullptr);
    std::size_t asked = peer.Requests().size();

    // Deferred loading: the cached picture is still shown, without asking the server.
    ImageInfo* cached = ImageResolve(shell_->widget(), url.data(), 1);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->width, fetched->width);
    EXPECT_EQ(std::memcmp(cached->image_data, fetched->image_data,
                          static_cast<std::size_t>(fetched->width) * fetched->height),
              0);
    EXPECT_EQ(peer.Requests().size(), asked);
    // One that is not cached gives no picture and no traffic.
    std::string other = "http://127.0.0.1:" + std::to_string(peer.port()) + "/other.gif";
    EXPECT_EQ(ImageResolve(shell_->widget(), other.data(), 1), nullptr);
    EXPECT_EQ(peer.Requests().size(), asked);
    FreeInfo(fetched);
    FreeInfo(cached);
    root.cacheOff = True;
    CleanCache();
}

// The page the pictures are asked for: a history entry for address (pushed: it came
// through the input port).
void ShowPage(const std::string& address, bool pushed = false) {
    DocPtr doc = BuildDocument(std::string("<p>page"), 7, "text/html", false);
    doc->url = ParseURL(address);
    doc->pushed = pushed;
    auto entry = std::make_unique<HistoryEntry>();
    entry->url = ParseURL(address);
    entry->doc = std::move(doc);
    entry->next = std::move(root.history);
    root.history = std::move(entry);
}

TEST_F(Resolver, PagesFromTheNetworkShowNoLocalFiles) {
    std::string file = FileURL(kFixtures + "ramp.xpm");
    struct Case {
        const char* page;
        bool pushed;
        bool shown;
    } cases[] = {
        {"http://127.0.0.1:9/page.html", false, false},
        {"https://127.0.0.1:9/page.html", false, false},
        {"ftp://127.0.0.1:9/page.html", false, false},
        {"file://localhost/tmp/page.html", true, false}, // pushed, whatever address it claims
        {"file://localhost/tmp/page.html", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ShowPage(c.page, c.pushed);
        ImageInfo* info = ImageResolve(shell_->widget(), file.data(), 0);
        EXPECT_EQ(info != nullptr, c.shown);
        FreeInfo(info);
    }
    root.history.reset();
}

// A server that accepts picture requests and never answers; counts the connections.
class SilentPeer {
  public:
    int port() const { return server_.port(); }
    int connections() const { return server_.accepted(); }

  private:
    TestServer server_{[](TestServer& server, int fd) { server.Hold(fd); }};
};

TEST_F(Resolver, FailedPicturesAreNotFetchedAgainOnTheSamePage) {
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    SetSilenceTimeout(1);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/silent.gif";
    ShowPage("http://127.0.0.1:" + std::to_string(peer.port()) + "/page.html");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ImageResolve(shell_->widget(), url.data(), 0), nullptr);
    auto first = std::chrono::steady_clock::now() - start;
    EXPECT_LT(first, std::chrono::seconds(6)); // the silence time, not for ever
    // A re-layout (a resize) asks again: the placeholder comes at once, nothing is fetched.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ImageResolve(shell_->widget(), url.data(), 0), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    for (int i = 0; i < 20 && peer.connections() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.connections(), 1);
    // Another page (or the same one loaded again) tries once more.
    ShowPage("http://127.0.0.1:" + std::to_string(peer.port()) + "/other.html");
    EXPECT_EQ(ImageResolve(shell_->widget(), url.data(), 0), nullptr);
    for (int i = 0; i < 20 && peer.connections() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.connections(), 2);
    SetSilenceTimeout(kDefaultSilenceTimeout);
    root.history.reset();
}

// A JPEG of a few hundred bytes whose frame header claims 65500 x 65500 pixels is
// refused before its converter runs (it would write a PNM of 12 GB).
TEST_F(ImageGlue, HugeClaimsAreRefusedBeforeAnyConverterRuns) {
    WidgetHarness h(100, 100);
    char dir_templ[] = "/tmp/talvira-claim-XXXXXX";
    ASSERT_NE(mkdtemp(dir_templ), nullptr);
    std::string marker = std::string(dir_templ) + "/converter-ran";
    ConverterList list;
    Converter rule;
    rule.key = "inline";
    rule.input_type = "image/jpeg";
    rule.output_type = "image/x-portable-pixmap";
    rule.command = "touch '" + marker + "'; cat %s";
    list.push_back(rule);
    std::string jpeg("\xff\xd8\xff\xc0\x00\x11\x08\xff\xdc\xff\xdc\x03\x01\x22\x00\x02\x11\x01\x03"
                     "\x11\x01",
                     21);
    jpeg.resize(333, '\0');
    DocPtr doc = BuildDocument(jpeg, static_cast<int>(jpeg.size()), "image/jpeg", true);
    EXPECT_EQ(CreateImageInfo(h.widget(), *doc, &list, "/usr/bin:/bin", 0, 256, Background(0), 0),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A modest claim still goes to the converter.
    jpeg[7] = 0, jpeg[8] = 8, jpeg[9] = 0, jpeg[10] = 8;
    doc = BuildDocument(jpeg, static_cast<int>(jpeg.size()), "image/jpeg", true);
    CreateImageInfo(h.widget(), *doc, &list, "/usr/bin:/bin", 0, 256, Background(0), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove_all(dir_templ);
}

// ------------------------------------------------------------ the page on screen

struct Shown {
    const char* file;         // under the test directory
    std::string oracle;       // shell command printing the expected picture as a PNM
    bool transparent = false; // the oracle gives an alpha mask (in $A) to lay over the background
};

// Shows a page of pictures through ImageResolve and compares each drawn picture, cropped
// from an "import -window" capture of the View, with the netpbm decoding of its file.
void ComparePage(const char* shot_name, int fuzz_percent) {
    // A page background that is neither white nor black, so that the pictures' white and
    // transparent pixels must show it.
    XrmDatabase db = XtDatabase(XtSession::Get().dpy);
    XrmPutLineResource(&db, "*imagepage*background: #f0e0b0");
    WidgetHarness h(
        640, 400,
        [] {
            std::vector<Arg> a(1);
            XtSetArg(a[0], XtNresolveImageFunction, ImageResolve);
            return a;
        }(),
        "imagepage");
    root.toplevel = XtParent(h.widget());
    root.cacheOff = True;
    root.maxColors = 256;
    root.gammaCorrect = 0;
    static char path[] = "/usr/bin:/bin";
    root.path = path;
    root.history.reset();
    Display* dpy = h.dpy();
    Pixel bg_pixel = 0;
    XtVaGetValues(h.view(), XtNbackground, &bg_pixel, nullptr);
    XColor bg;
    bg.pixel = bg_pixel;
    XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &bg);
    root.background = bg;
    char bgspec[32];
    std::snprintf(bgspec, sizeof bgspec, "rgb:%02x/%02x/%02x", bg.red >> 8, bg.green >> 8,
                  bg.blue >> 8);

    std::string dir = TALVIRA_TEST_DIR;
    std::vector<Shown> shown = {
        {"/fixtures/image/gif/redhat.gif", "giftopnm " + dir + "/fixtures/image/gif/redhat.gif"},
        {"/fixtures/widgetimages/check.xbm", "xbmtopbm " + dir +
                                                 "/fixtures/widgetimages/check.xbm | ppmchange "
                                                 "white " +
                                                 bgspec},
        {"/fixtures/widgetimages/ramp.xpm", "xpmtoppm " + dir + "/fixtures/widgetimages/ramp.xpm"},
        {"/fixtures/widgetimages/pattern.ppm", "cat " + dir + "/fixtures/widgetimages/pattern.ppm"},
        {"/fixtures/image/gif/down.gif",
         "giftopnm -alphaout=$A " + dir + "/fixtures/image/gif/down.gif", true},
    };
    std::string page = "<h1>Pictures</h1>";
    for (const Shown& s : shown)
        page += "<img src=\"" + FileURL(dir + s.file) + "\"> ";
    h.SetText(page);
    ViewClearAndRefresh(h.hw());
    XSync(dpy, False);
    Pump();

    std::vector<ElementRecord*> images;
    for (ElementRecord* e : h.Elements())
        if (e->type == ELEM_IMAGE) images.push_back(e);
    ASSERT_EQ(images.size(), shown.size());

    TempDir scratch("shot");
    ASSERT_FALSE(scratch.path.empty());
    const std::string& tmp = scratch.path;
    std::string shot = tmp + "/" + shot_name;
    Shell("import -window " + std::to_string(XtWindow(h.view())) + " " + shot);
    ASSERT_EQ(access(shot.c_str(), R_OK), 0) << "import made no capture";
    // Kept in the build tree for a look after the run.
    if (const char* keep = std::getenv("TALVIRA_BINARY_DIR"))
        Shell("cp " + shot + " " + keep + "/" + shot_name + " 2>/dev/null");

    for (std::size_t i = 0; i < shown.size(); i++) {
        SCOPED_TRACE(shown[i].file);
        ElementRecord* e = images[i];
        ImageInfo* info = e->image->image;
        ASSERT_TRUE(info->fetched) << "the picture did not load";
        std::string oracle = tmp + "/oracle" + std::to_string(i) + ".pnm";
        if (shown[i].transparent) {
            std::string a = tmp + "/alpha.pgm", pic = tmp + "/picture.ppm", under = tmp + "/bg.ppm";
            Shell("A=" + a + "; " + shown[i].oracle + " > " + pic + " 2>/dev/null");
            Shell("ppmmake " + std::string(bgspec) + " " + std::to_string(info->width) + " " +
                  std::to_string(info->height) + " > " + under);
            Shell("pamcomp -alpha=" + a + " " + pic + " " + under + " > " + oracle);
        } else {
            Shell(shown[i].oracle + " > " + oracle + " 2>/dev/null");
        }
        std::string size = Shell("pnmfile " + oracle);
        std::string geometry = std::to_string(info->width) + "x" + std::to_string(info->height) +
                               "+" + std::to_string(e->x - h.part().horizontalScrollBarPos) + "+" +
                               std::to_string(e->y + e->y_offset - h.part().verticalScrollBarPos);
        std::string crop = tmp + "/crop" + std::to_string(i) + ".ppm";
        Shell("convert " + shot + " -crop " + geometry + " +repage " + crop);
        std::string ae = Shell("compare -metric AE -fuzz " + std::to_string(fuzz_percent) + "% " +
                               crop + " " + oracle + " null: 2>&1");
        EXPECT_EQ(std::atol(ae.c_str()), 0) << "differing pixels: " << ae << " (" << size << ")";
        EXPECT_NE(ae.find_first_of("0123456789"), std::string::npos) << ae;
    }
    root.toplevel = nullptr;
}

TEST_F(ImageGlue, PageOfPicturesMatchesTheirDecodingAtDepth24) {
    Display* dpy = XtSession::Get().dpy;
    if (DefaultDepth(dpy, DefaultScreen(dpy)) != 24) GTEST_SKIP() << "needs a 24-bit screen";
    ComparePage("pictures-depth24.png", 0);
}

TEST(ImagesOnDepth, PageAtDepth8) {
    pid_t server = 0;
    int n = StartChildServer("640x480x8", {}, &server, 241);
    ASSERT_NE(n, 0) << "could not start Xvfb at depth 8";
    EXPECT_TRUE(RunChildTests(n, server, "TALVIRA_IMAGES_CHILD", "OnServer.*"))
        << "child tests failed";
}

class OnServer : public WidgetTest {
  protected:
    void SetUp() override {
        if (!std::getenv("TALVIRA_IMAGES_CHILD")) GTEST_SKIP() << "runs inside ImagesOnDepth";
        WidgetTest::SetUp();
    }
};

TEST_F(OnServer, PseudoColorPageMatchesTheDecoding) {
    Display* dpy = XtSession::Get().dpy;
    ASSERT_EQ(DefaultVisual(dpy, DefaultScreen(dpy))->c_class, PseudoColor);
    ComparePage("pictures-depth8.png", 0);
}

} // namespace
