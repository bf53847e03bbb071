// PostScript output of laid-out pages: structure, escaping, images, and Ghostscript as the judge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/html/widget_harness.h"
#include "html/HTMLtext.h"

// It returns the number of bytes it wrote to out, and the caller must supply a buffer large enough
// for them.
int PSrle_encode(const unsigned char* row, int length, unsigned char* out);

namespace {

// The family is added to 2 to form the second argument of HTMLGetText, so families 0 to 3 ask for
// 2 to 5. The text is copied before XtFree releases it, and a null result becomes an empty string
// that the tests can check.
std::string PostScript(WidgetHarness& h, int family = 0) {
    char* ps = HTMLGetText(h.widget(), 2 + family);
    std::string out = ps ? ps : "";
    XtFree(ps);
    return out;
}

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Runs Ghostscript on the document; its exit status and what it printed.
std::pair<int, std::string> Ghostscript(const std::string& ps,
                                        const std::string& device = "nullpage",
                                        const std::string& output = "/dev/null") {
    // mkstemp overwrites the X's in place, so templ holds the real file name afterwards. The array
    // must therefore be writable.
    char templ[] = "/tmp/tvpsXXXXXX";
    int fd = mkstemp(templ);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so a failure here is recorded and the run goes on.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, ps.data(), ps.size()), static_cast<ssize_t>(ps.size()));
    close(fd);
    std::string log = std::string(templ) + ".log";
    // With -q a clean run prints nothing, which lets callers compare the log with "". Without
    // -dBATCH and -dNOPAUSE Ghostscript would wait for input after a page or at the end. The
    // device goes into the shell command unquoted, so a caller may append options to it, as
    // "pgmraw -r72" does.
    std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=" + device +
                      " -sOutputFile=" + output + " " + templ + " >" + log + " 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    unlink(templ);
    unlink(log.c_str());
    return {status, s.str()};
}

std::string Hex(const std::vector<unsigned char>& row) {
    // The encoded row may be longer than the row itself: the single byte 5 becomes the two bytes
    // 00 05. Hence the room for twice the length and two more.
    std::vector<unsigned char> out(row.size() * 2 + 2);
    int n = PSrle_encode(row.data(), static_cast<int>(row.size()), out.data());
    std::string hex;
    char buf[3];
    for (int i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, "%02x", out[i]);
        hex += buf;
    }
    return hex;
}

TEST(PostScriptRle, PacketsAsLaidDown) {
    // A header byte of 0x80 or more announces header - 127 literal bytes, so 82 is followed by
    // three. A smaller header repeats the next byte header + 1 times, so 7f 09 is 128 nines and 01
    // 09 the two left of 130. In the second case the first 2 still belongs to the literal packet,
    // and only the other two form a run.
    EXPECT_EQ(Hex({1, 2, 3}), "82010203");
    EXPECT_EQ(Hex({1, 2, 2, 2}), "8101020102");
    EXPECT_EQ(Hex(std::vector<unsigned char>(130, 9)), "7f090109");
    EXPECT_EQ(Hex({5}), "0005");
    // A long literal run is cut into packets of at most 128 bytes.
    std::vector<unsigned char> ramp(200);
    for (int i = 0; i < 200; i++)
        ramp[i] = static_cast<unsigned char>(i);
    std::string hex = Hex(ramp);
    // ff is 128 + 127, a literal packet of 128 bytes. Its 256 hex digits follow the two of the
    // header, so the next header stands at digit 258.
    EXPECT_EQ(hex.substr(0, 2), "ff");
    EXPECT_EQ(hex.substr(2 + 256, 2), "c7"); // 72 bytes left: 128 + 71
    EXPECT_LE(hex.size() / 2, 2 * ramp.size());
}

TEST(PostScript, DocumentStructureAndEscaping) {
    WidgetHarness h(500, 400);
    // The line break in the title must come out as a blank, since a %% comment ends with its line.
    // The full stop after \xe9 also ends the escape in the C++ source; a hex digit there would be
    // taken into it.
    h.SetText("<title>A\nB</title><h1>Heading</h1><p>Text with a(b)\\c and caf\xe9.</p>"
              "<ul><li>one<li>two</ul><hr><a href=x>link</a>");
    std::string ps = PostScript(h);
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(ps.rfind("%!PS-Adobe-1.0\n", 0), 0u);
    EXPECT_NE(ps.find("%%Title: A B\n"), std::string::npos);
    EXPECT_NE(ps.find("%%DocumentFonts: Times-Roman Times-Bold Times-Italic Courier Courier-Bold "
                      "Courier-Oblique\n"),
              std::string::npos);
    EXPECT_NE(ps.find("%%Page: 1 1\nsave\nNP\n"), std::string::npos);
    // Without the C++ escaping this is a\(b\)\\c: parentheses and backslashes delimit or escape
    // inside a PostScript string, so each gets a backslash.
    EXPECT_NE(ps.find("a\\(b\\)\\\\c"), std::string::npos);
    // Octal 351 is 3 * 64 + 5 * 8 + 1 = 233, the byte 0xe9 of the source text.
    EXPECT_NE(ps.find("caf\\351"), std::string::npos);
    EXPECT_NE(ps.find(" B\n"), std::string::npos) << "bullets";
    EXPECT_NE(ps.find(" HR\n"), std::string::npos) << "rule";
    EXPECT_NE(ps.find("%%Trailer\nrestore\n%%Pages: 1\n"), std::string::npos);
    auto [status, log] = Ghostscript(ps);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log, "");
}

TEST(PostScript, FamiliesSelectTheirFonts) {
    WidgetHarness h(500, 300);
    h.SetText("<p>plain <b>bold</b> <i>italic</i> <tt>fixed</tt></p>");
    // Indexed by family; the last entry expects the same roman font as the first.
    const char* roman[4] = {"Times-Roman", "Helvetica", "NewCenturySchlbk-Roman", "Times-Roman"};
    for (int family = 0; family < 4; family++) {
        std::string ps = PostScript(h, family);
        EXPECT_NE(ps.find(std::string("/RF {/") + roman[family] + "} D"), std::string::npos);
        EXPECT_NE(ps.find("BF "), std::string::npos);
        EXPECT_NE(ps.find("FF "), std::string::npos);
        auto [status, log] = Ghostscript(ps);
        EXPECT_EQ(status, 0) << "family " << family << ": " << log;
    }
}

TEST(PostScript, LongPageBreaksIntoPagesAndRepeatsTheFont) {
    WidgetHarness h(500, 300);
    std::string page;
    for (int i = 0; i < 300; i++)
        page += "<p>Paragraph number " + std::to_string(i) + "</p>";
    h.SetText(page);
    std::string ps = PostScript(h);
    // The colon and blank keep the closing "%%Pages: " line out of the count, which the next
    // checks compare with that very line.
    int pages = Count(ps, "%%Page: ");
    EXPECT_GT(pages, 3);
    EXPECT_NE(ps.find("%%Pages: " + std::to_string(pages) + "\n"), std::string::npos);
    // Every page after the first selects the font again right after NP.
    std::regex again("%%Page: 2 2\nsave\nNP\n[ A-Z]{2} [0-9]+ SF\n");
    EXPECT_TRUE(std::regex_search(ps, again));
    auto [status, log] = Ghostscript(ps);
    EXPECT_EQ(status, 0) << log;
}

TEST(PostScript, EmptyRangeIsOneBlankPage) {
    WidgetHarness h(300, 200);
    h.SetText("<p>x</p>");
    ElementRecord* first = h.part().formattedElements;
    ASSERT_NE(first, nullptr);
    // Without a start element there is no document at all, unlike the empty range below, which
    // still yields a complete one.
    EXPECT_EQ(ParseTextToPSString(h.hw(), nullptr, nullptr, 0, 0, 1, 0, 0), nullptr);
    char* raw = ParseTextToPSString(h.hw(), first, first, 0, 0, 1, 0, 0);
    ASSERT_NE(raw, nullptr);
    std::string ps = raw;
    XtFree(raw);
    // showpage comes straight after NP, so the page is set up and put out with nothing drawn on
    // it.
    EXPECT_NE(ps.find("%%EndProlog\n%%Page: 1 1\nsave\nNP\nshowpage restore\n%%Trailer\nrestore\n"
                      "%%Pages: 1\n"),
              std::string::npos);
    auto [status, log] = Ghostscript(ps);
    EXPECT_EQ(status, 0) << log;
}

TEST(PostScript, RendersToAnImageWithInk) {
    WidgetHarness h(500, 300);
    h.SetText("<h1>Printed heading</h1><p>Some body text that should show up as ink.</p>");
    std::string ps = PostScript(h);
    // Only the unique name is wanted here: the descriptor is closed at once and Ghostscript writes
    // the picture to that path.
    char templ[] = "/tmp/tvpspngXXXXXX";
    int fd = mkstemp(templ);
    close(fd);
    auto [status, log] = Ghostscript(ps, "pnggray", templ);
    EXPECT_EQ(status, 0) << log;
    // The page is not blank: ImageMagick counts the distinct grey levels.
    std::string cmd = std::string("convert ") + templ + " -format %k info: 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    int colours = 0;
    if (p) {
        // If convert fails or is not installed, nothing can be read, colours stays 0 and the last
        // check fails. A blank page would give 1.
        if (std::fscanf(p, "%d", &colours) != 1) colours = 0;
        pclose(p);
    }
    unlink(templ);
    EXPECT_GT(colours, 1);
}

// Renders the document as a grey map; rows of bytes, 0 black.
std::vector<std::string> GreyRows(const std::string& ps) {
    char templ[] = "/tmp/tvpspgmXXXXXX";
    int fd = mkstemp(templ);
    close(fd);
    // At 72 dots per inch one pixel is one PostScript point.
    auto [status, log] = Ghostscript(ps, "pgmraw -r72", templ);
    EXPECT_EQ(status, 0) << log;
    std::ifstream in(templ, std::ios::binary);
    // The header: magic, width and height, maximum, each on a line of its own
    // here, with comment lines between.
    std::vector<std::string> header;
    std::string line;
    // getline also takes the line break after the maximum, so the stream then stands at the first
    // pixel byte, where the binary reads below must begin.
    while (header.size() < 3 && std::getline(in, line))
        if (!line.empty() && line[0] != '#') header.push_back(line);
    int w = 0, h = 0;
    if (header.size() == 3) std::sscanf(header[1].c_str(), "%d %d", &w, &h);
    EXPECT_GT(w, 0) << "no grey map from Ghostscript";
    std::vector<std::string> rows;
    for (int y = 0; y < h && in; y++) {
        std::string row(static_cast<std::size_t>(w), '\0');
        in.read(row.data(), w);
        rows.push_back(row);
    }
    unlink(templ);
    return rows;
}

// The most runs of dark pixels met on one row, and the dark pixels in all.
std::pair<int, int> DarkRuns(const std::vector<std::string>& rows) {
    int most = 0, dark = 0;
    for (const std::string& row : rows) {
        // Both start afresh on each row, so a run reaching the right edge does not join one at the
        // left of the next row.
        int runs = 0;
        bool in_run = false;
        for (char c : row) {
            // Where char is signed, white (255) would read as -1 and count as dark without the
            // cast.
            const bool d = static_cast<unsigned char>(c) < 128;
            dark += d;
            if (d && !in_run) runs++;
            in_run = d;
        }
        most = std::max(most, runs);
    }
    return {most, dark};
}

TEST(PostScript, BorderedTablesPrintTheirFrames) {
    // Empty cells: all the ink is frame. A row through the cells crosses the
    // table's two sides and both sides of each of the two cells.
    const struct {
        const char* html;
        // Two sides of the table plus two for each cell of the fullest row: 2 + 2 * 2 = 6, and 2 +
        // 2 * 3 = 8. The colspan row gives only 2 + 2 = 4, which the maximum over all rows passes
        // over.
        int runs;
    } cases[] = {
        {"<table border=2><tr><td width=100></td><td width=100></td></tr></table>", 6},
        {"<table border=1><tr><td width=60></td><td width=60></td><td width=60></td></tr>"
         "<tr><td colspan=3 width=200></td></tr></table>",
         8},
        {"<table><tr><td width=100></td><td width=100></td></tr></table>", 0},
    };
    for (const auto& c : cases) {
        WidgetHarness h(500, 300);
        h.SetText(c.html);
        const std::string ps = PostScript(h);
        if (c.runs == 0) {
            // Nothing but empty cells: nothing to print, and no frame.
            EXPECT_EQ(ps.find("setlinewidth"), std::string::npos) << c.html;
            continue;
        }
        auto [runs, dark] = DarkRuns(GreyRows(ps));
        EXPECT_EQ(runs, c.runs) << c.html;
        EXPECT_GT(dark, 0) << c.html;
    }
}

// Pictures made by the test: "two" is two colours (white, black), "colour" has four.
ImageInfo* MakePicture(int w, int h, int colours) {
    // XtCalloc clears the record, so fields not set below are zero or null. The number of colours
    // must not exceed 4, the rows of the table.
    auto* info = reinterpret_cast<ImageInfo*>(XtCalloc(1, sizeof(ImageInfo)));
    info->width = w;
    info->height = h;
    info->num_colors = colours;
    info->reds = reinterpret_cast<unsigned short*>(XtCalloc(colours, sizeof(unsigned short)));
    info->greens = reinterpret_cast<unsigned short*>(XtCalloc(colours, sizeof(unsigned short)));
    info->blues = reinterpret_cast<unsigned short*>(XtCalloc(colours, sizeof(unsigned short)));
    const unsigned short table[4][3] = {
        {65535, 65535, 65535}, {0, 0, 0}, {65535, 0, 0}, {0, 0, 65535}};
    for (int i = 0; i < colours; i++) {
        info->reds[i] = table[i][0];
        info->greens[i] = table[i][1];
        info->blues[i] = table[i][2];
    }
    info->image_data = reinterpret_cast<unsigned char*>(XtMalloc(w * h));
    // Each byte is an index into the colour arrays, laid out in squares of 4 by 4 pixels. With two
    // colours, x = 4, y = 0 gives 1 and x = 4, y = 4 gives 2 % 2 = 0.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            info->image_data[y * w + x] = ((x / 4 + y / 4) % colours);
    return info;
}

// Any other name, such as "none" in the test below, gets null and stands for a picture that cannot
// be found.
ImageInfo* Resolve(Widget, char* src, int) {
    if (std::strcmp(src, "two") == 0) return MakePicture(20, 12, 2);
    if (std::strcmp(src, "colour") == 0) return MakePicture(30, 10, 4);
    return nullptr;
}

TEST(PostScript, PicturesAsBitsOrRunLengthThroughAColourMap) {
    Arg a;
    XtSetArg(a, XtNresolveImageFunction, Resolve);
    WidgetHarness h(500, 300, {a});
    h.SetText("<p>two <img src=two> colour <img src=colour> linked <a href=x><img src=two></a>"
              " missing <img src=none></p>");
    std::string ps = PostScript(h);
    // Two colours: one bit per pixel, 3 bytes a row for a width of 20.
    EXPECT_NE(ps.find("/pix 3 string def"), std::string::npos);
    // Width, height and bits per sample, then the image matrix. Its negative height flips the
    // picture, because the rows are stored from the top while y grows upwards in PostScript.
    EXPECT_NE(ps.find("20 12 1\n[20 0 0 -12 0 12]"), std::string::npos);
    // Four colours: a colour map of 12 bytes and the run-length procedure.
    EXPECT_NE(ps.find("/cmap 12 string def"), std::string::npos);
    EXPECT_NE(ps.find("rlecmapimage"), std::string::npos);
    EXPECT_NE(ps.find("false 3 colorimage"), std::string::npos);
    // The colours appear in the order of the picture's own table, each 16-bit channel reduced to
    // one byte: 65535 becomes ff.
    EXPECT_NE(ps.find("ffffff 000000 ff0000 0000ff"), std::string::npos);
    // The linked picture gets its frame.
    EXPECT_NE(ps.find("0 -2 translate 24 16 scale"), std::string::npos);
    auto [status, log] = Ghostscript(ps);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log, "");
}

} // namespace
