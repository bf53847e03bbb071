// Guards the tokenizer and the layout against silent changes: checksums of the token lists and
// display lists of real pages in real fonts, and readable dumps of their display lists in the
// fake fonts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/html/layout_fixture.h"
// After the test headers: the X headers' None clashes with GoogleTest's.
#include "tests/html/display_dump.h"

namespace {

// FNV-1a, 64 bits: stable across runs and machines.
struct Hash {
    std::uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void Int(long long v) { Bytes(&v, sizeof v); }
    // A null string hashes differently from an empty one.
    void Str(const char* s) {
        if (s == nullptr) {
            Int(-1);
            return;
        }
        std::size_t n = std::strlen(s);
        Int(static_cast<long long>(n));
        Bytes(s, n);
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kFixtures = std::string(TALVIRA_TEST_DIR) + "/fixtures/speed/";
const std::string kSums = kFixtures + "layout-sums.txt";

struct PageFile {
    const char* name;
    std::string path;
    bool golden; // has display-list dumps in the fake fonts (the large manuals have sums only)
};
const PageFile kPages[] = {
    {"small", kFixtures + "small.html", true},
    {"tables", kFixtures + "tables.html", true},
    {"pre", kFixtures + "pre.html", true},
    {"images", kFixtures + "images.html", true},
    {"nettle", std::string(TALVIRA_TEST_DIR) + "/../bench/pages/nettle.html", false},
    {"nodejs-fs", std::string(TALVIRA_TEST_DIR) + "/../bench/pages/nodejs-fs.html", false},
};

std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Every field of every token, in order.
std::string TokenSum(const MarkUp* list) {
    Hash h;
    long long n = 0;
    for (const MarkUp* m = list; m != nullptr; m = m->next, ++n) {
        h.Int(m->type);
        h.Int(m->is_end);
        h.Str(m->tag);
        h.Str(m->text);
        h.Str(m->end_tag);
    }
    return Hex(h.h) + " " + std::to_string(n);
}

// The display list as drawing and hit-testing see it; fonts by their role.
std::string LayoutSum(LayoutHarness& t, int height) {
    HTMLPart& p = t.part();
    std::map<const TextFont*, int> role;
    const DocumentFonts& f = p.fonts;
    const TextFont* fonts[] = {
        f.font,          f.italicFont,      f.boldFont,      f.fixedFont,
        f.fixedboldFont, f.fixeditalicFont, f.header1Font,   f.header2Font,
        f.header3Font,   f.header4Font,     f.header5Font,   f.header6Font,
        f.addressFont,   f.plainFont,       f.plainboldFont, f.plainitalicFont,
        f.listingFont};
    for (int i = static_cast<int>(std::size(fonts)) - 1; i >= 0; --i)
        role[fonts[i]] = i;
    Hash h;
    long long n = 0;
    for (ElementRecord* e : t.Elements()) {
        ++n;
        h.Int(e->type);
        h.Str(e->type == ELEM_TEXT || e->type == ELEM_IMAGE ? e->text : nullptr);
        h.Int(e->x);
        h.Int(e->y);
        h.Int(e->y_offset);
        h.Int(e->width);
        h.Int(e->line_number);
        h.Int(e->line_height);
        h.Int(e->element_id);
        h.Int(e->indent_level);
        h.Int(e->alignment);
        h.Int(e->underline_count);
        h.Int(e->dashed_underline);
        h.Int(e->strikeout);
        h.Int(static_cast<long long>(e->fg));
        h.Int(e->font != nullptr && role.count(e->font) ? role[e->font] : -1);
        h.Str(e->anchor_href);
        h.Str(e->anchor_name);
    }
    // Every line start must be the element the line array names.
    for (int i = 0; i < p.lineCount; ++i)
        h.Int(p.lineArray[i] != nullptr ? p.lineArray[i]->element_id : -1);
    h.Int(height);
    h.Int(t.width());
    h.Int(p.lineCount);
    return Hex(h.h) + " " + std::to_string(n);
}

std::map<std::string, std::string> ReadSums() {
    std::map<std::string, std::string> sums;
    std::ifstream in(kSums);
    std::string key, sum, count;
    while (in >> key >> sum >> count)
        sums[key] = sum + " " + count;
    return sums;
}

class LayoutIdentity : public XTest {};

// Each page is laid out fresh at 1200 pixels, then re-laid out at 600 (reusing the
// element records, as a resize does) and at 1200 again, which must give the fresh result.
TEST_F(LayoutIdentity, PagesKeepTheirTokensAndDisplayLists) {
    std::map<std::string, std::string> got;
    for (const PageFile& page : kPages) {
        std::string html = ReadFile(page.path);
        ASSERT_FALSE(html.empty()) << page.path;
        LayoutHarness t(display_);
        int height = t.Layout(html, 1200);
        got[std::string(page.name) + ".tokens"] = TokenSum(t.part().htmlObjects);
        std::string wide = LayoutSum(t, height);
        got[std::string(page.name) + ".1200"] = wide;
        height = t.Relayout(600);
        got[std::string(page.name) + ".600"] = LayoutSum(t, height);
        height = t.Relayout(1200);
        EXPECT_EQ(LayoutSum(t, height), wide)
            << page.name << ": a re-layout differs from a fresh one";
    }
    if (std::getenv("TALVIRA_WRITE_LAYOUT_SUMS") != nullptr) {
        std::ofstream out(kSums);
        for (const auto& [key, sum] : got)
            out << key << " " << sum << "\n";
        GTEST_SKIP() << "wrote " << kSums;
    }
    std::map<std::string, std::string> want = ReadSums();
    ASSERT_FALSE(want.empty()) << "no expectations in " << kSums;
    for (const auto& [key, sum] : got)
        EXPECT_EQ(sum, want[key]) << key;
}

// The display lists of the fixture pages in the fake fonts, at 1200 and at 600 pixels,
// against the dumps in tests/fixtures/layout-golden/ (TALVIRA_WRITE_LAYOUT_GOLDEN=1 writes
// them anew). A difference shows as a unified diff; the whole dump is left in the build
// tree. Runs without a display.
TEST(LayoutGolden, PagesMatchTheirDisplayListDumps) {
    const std::string golden = std::string(TALVIRA_TEST_DIR) + "/fixtures/layout-golden/";
    const std::string scratch = std::string(TALVIRA_BINARY_DIR_VALUE) + "/layout-golden/";
    std::filesystem::create_directories(scratch);
    const bool write = std::getenv("TALVIRA_WRITE_LAYOUT_GOLDEN") != nullptr;
    for (const PageFile& page : kPages) {
        if (!page.golden) continue;
        std::string html = ReadFile(page.path);
        ASSERT_FALSE(html.empty()) << page.path;
        LayoutHarness t;
        int height = t.Layout(html, 1200);
        const std::string wide = DisplayDump(t.part(), height, t.width());
        height = t.Relayout(600);
        const std::string narrow = DisplayDump(t.part(), height, t.width());
        height = t.Relayout(1200);
        EXPECT_EQ(DisplayDump(t.part(), height, t.width()), wide)
            << page.name << ": a re-layout differs from a fresh one";
        for (const auto& [width, dump] : {std::pair{"1200", wide}, std::pair{"600", narrow}}) {
            const std::string name = std::string(page.name) + "." + width + ".txt";
            if (write) {
                std::ofstream(golden + name, std::ios::binary) << dump;
                continue;
            }
            const std::string want = ReadFile(golden + name);
            if (want == dump) continue;
            ADD_FAILURE() << name << " differs from " << golden << name << " (all of it in "
                          << scratch << name << "):\n"
                          << UnifiedDiff(golden + name, scratch + name, dump, 60);
        }
    }
    if (write) GTEST_SKIP() << "wrote the dumps in " << golden;
}

} // namespace
