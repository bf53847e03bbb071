// Reference renderings: each page of tests/fixtures/reftest/ must paint the same pixels as its
// simpler .ref.html page in a realised HTML widget (real X fonts, under the test X server).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/html/widget_harness.h"
// After the test headers: the X headers' None clashes with GoogleTest's.
#include "tests/html/display_dump.h"

namespace {

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
};

// The View's window as the server has painted it.
Shot Capture(const WidgetHarness& h) {
    XSync(h.dpy(), False);
    Shot s;
    s.width = h.part().viewWidth;
    s.height = h.part().viewHeight;
    XImage* img =
        XGetImage(h.dpy(), XtWindow(h.view()), 0, 0, s.width, s.height, AllPlanes, ZPixmap);
    if (img == nullptr) return s;
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            s.pixels.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return s;
}

// The shot as a binary PPM: ink black, the page's background white, other colours grey.
void WritePPM(const Shot& s, unsigned long background, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << s.width << " " << s.height << "\n255\n";
    for (unsigned long p : s.pixels) {
        const char v = p == background ? '\xff' : p == 0 ? '\0' : '\x80';
        out << v << v << v;
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Shows html in the widget and takes its shot; returns the display list as text.
std::string Render(WidgetHarness& h, const std::string& html, Shot& shot) {
    h.SetText(html);
    Pump();
    shot = Capture(h);
    return DisplayDump(h.part(), h.part().docHeight, h.part().docWidth);
}

TEST(Reftests, EachPagePaintsAsItsReference) {
    const std::filesystem::path dir = std::string(TALVIRA_TEST_DIR) + "/fixtures/reftest";
    const std::string scratch = std::string(TALVIRA_BINARY_DIR_VALUE) + "/reftest/";
    std::filesystem::create_directories(scratch);
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(".html") && !name.ends_with(".ref.html"))
            pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    ASSERT_FALSE(pages.empty()) << dir;
    for (const auto& page : pages) {
        std::filesystem::path ref = page;
        ref.replace_extension(".ref.html");
        ASSERT_TRUE(std::filesystem::exists(ref)) << ref;
        const std::string stem = page.stem().string();
        WidgetHarness h(500, 300);
        Shot a, b;
        const std::string da = Render(h, ReadFile(page), a);
        const std::string db = Render(h, ReadFile(ref), b);
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << stem;
        ASSERT_FALSE(a.pixels.empty()) << stem;
        const unsigned long background = h.hw()->core.background_pixel;
        int differ = 0, ink = 0;
        int left = a.width, right = -1, top = a.height, bottom = -1;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
                if (a.pixels[i] != background) ink++;
                if (a.pixels[i] == b.pixels[i]) continue;
                differ++;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        EXPECT_GT(ink, 100) << stem << ": the page shows next to nothing";
        if (differ != 0) {
            WritePPM(a, background, scratch + stem + ".ppm");
            WritePPM(b, background, scratch + stem + ".ref.ppm");
            ADD_FAILURE() << stem << ": " << differ << " pixels differ from the reference in x "
                          << left << ".." << right << ", y " << top << ".." << bottom
                          << " (both shots in " << scratch << ")\npage:\n"
                          << da << "reference:\n"
                          << db;
        }
    }
}

} // namespace
