// PostScript output: a stretch of the display list as a level-1 PostScript document.
#include <X11/IntrinsicP.h>
#include <X11/Xlib.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charref/utf8.h"
#include "html/HTMLtext.h"
#include "html/HTMLwidget.h"

namespace {

// ------------------------------------------------------------------ module state
std::string PS_string;
// Pages begun so far; PSnewpage raises it and PStrailer reports it. These variables serve one run
// at a time, so two documents cannot be built side by side.
int PS_curr_page = 0;
// Document y that lies at the top of the current page; y grows downwards in the document and
// upwards in PostScript, so positions are written as PS_start_y - y.
int PS_start_y = 0;
// How far below the top of the line the PostScript current point lies now.
int PS_offset = 0;
// Number of digits waiting in PS_hexline.
int PS_hexi = 0;
// PShex writes the line out at 78 digits, which leaves room for the closing null.
char PS_hexline[81];
// Points per document pixel, written into the prolog as scalfac; it must be set before PSheader
// runs.
float Points_Pixel = 1.0f;
// Height of a page in document pixels, worked out from Points_Pixel for each run.
int Pixels_Page = 669;
// The window's colours with their red, green and blue filled in by the X server, so that PSimage
// can tell an image drawn in just these two.
XColor fg_color, bg_color;
int PS_oldfn = 0; // style of the last font selection
int PS_oldfs = 0; // its size; 0: none yet
// Ascent of the font PSfont chose last; it puts the baseline of text at the right depth below the
// top of the line.
int PS_fontascent = 0;

// Indexed by family, then regular, bold and italic. The fourth family prints in the same faces as
// the first, but has sizes and ascents of its own.
const char* const fontname[4][3] = {
    {"Times-Roman", "Times-Bold", "Times-Italic"},
    {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique"},
    {"NewCenturySchlbk-Roman", "NewCenturySchlbk-Bold", "NewCenturySchlbk-Italic"},
    {"Times-Roman", "Times-Bold", "Times-Italic"},
};
// Ascent of the bold screen font at which a family counts as medium-sized; PSfont picks the size
// class by comparing with it.
const int medium_fontascent[4] = {14, 14, 16, 15};

// These values index fnchar, whose strings are names the prolog defines, so the two orders must
// agree.
enum { RF = 0, BF, IF, FF, FB, FI };
const char* const fnchar[6] = {"RF", "BF", "IF", "FF", "FB", "FI"};
// Indexed by the result of FontIndex: 10, the address font, gives IF. The table in FontIndex, this
// one, and the size and ascent tables share one column order and must change together.
const int fontstyle[17] = {RF, IF, BF, FF, BF, BF, BF, BF, BF, BF, IF, FF, FF, FB, FI, FB, FI};

// Font sizes in document pixels, one column per FontIndex result; scalfac shrinks or enlarges them
// along with the rest of the page.
#define ROW_A                                                                                      \
    { 14, 14, 14, 14, 18, 17, 14, 12, 10, 8, 14, 12, 12, 14, 14, 12, 12 }
// Differs from ROW_A only in columns 8 and 9, the two smallest headers: 11 and 10 instead of 10
// and 8.
#define ROW_B                                                                                      \
    { 14, 14, 14, 14, 18, 17, 14, 12, 11, 10, 14, 12, 12, 14, 14, 12, 12 }
#define ROW_C                                                                                      \
    { 17, 17, 17, 17, 24, 18, 17, 14, 12, 10, 17, 14, 12, 17, 17, 14, 14 }
// ROW_C with its 17s raised to 18, except in column 6, the third header, which stays at 17.
#define ROW_D                                                                                      \
    { 18, 18, 18, 18, 24, 18, 17, 14, 12, 10, 18, 14, 12, 18, 18, 14, 14 }
#define ROW_E                                                                                      \
    { 20, 20, 20, 20, 25, 24, 20, 18, 17, 14, 20, 18, 12, 20, 20, 18, 18 }
// Indexed by family, size class (0 small, 1 medium, 2 large) and font index.
const int fontsizes[4][3][17] = {
    {ROW_A, ROW_C, ROW_E},
    {ROW_A, ROW_C, ROW_E},
    {ROW_A, ROW_D, ROW_E},
    {ROW_B, ROW_C, ROW_E},
};
#undef ROW_A
#undef ROW_B
#undef ROW_C
#undef ROW_D
#undef ROW_E

// Ascents that go with fontsizes, under the same three indexes: family 0, medium, font 0 has size
// 17 and ascent 13. A changed size needs its ascent changed here too.
const int fontascent[4][3][17] = {
    {{12, 11, 12, 10, 15, 14, 12, 10, 8, 6, 11, 9, 10, 10, 10, 9, 9},
     {13, 13, 14, 12, 20, 15, 14, 12, 10, 8, 13, 10, 10, 12, 12, 10, 10},
     {16, 15, 15, 13, 21, 20, 15, 15, 14, 12, 15, 13, 10, 13, 13, 13, 13}},
    {{12, 12, 12, 10, 15, 14, 12, 10, 9, 7, 12, 9, 10, 10, 10, 9, 9},
     {14, 14, 14, 12, 22, 15, 14, 12, 10, 9, 14, 10, 10, 12, 12, 10, 10},
     {16, 16, 16, 13, 22, 22, 16, 15, 14, 12, 16, 13, 10, 13, 13, 13, 13}},
    {{12, 12, 13, 10, 16, 14, 13, 10, 9, 7, 12, 9, 10, 10, 10, 9, 9},
     {16, 14, 16, 13, 22, 16, 14, 13, 10, 9, 14, 10, 10, 13, 13, 10, 10},
     {17, 16, 17, 13, 22, 22, 17, 16, 14, 13, 16, 13, 10, 13, 13, 13, 13}},
    {{11, 11, 11, 11, 15, 14, 11, 10, 9, 7, 11, 9, 10, 11, 10, 9, 9},
     {14, 15, 14, 13, 20, 15, 14, 11, 10, 7, 15, 11, 10, 13, 13, 11, 10},
     {17, 17, 17, 16, 21, 20, 17, 15, 14, 11, 17, 14, 10, 16, 13, 14, 13}},
};

// The ISOLatin1Encoding vector of PostScript, code 0 to 255.
const char* const latin1_names[256] = {
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    "space",
    "exclam",
    "quotedbl",
    "numbersign",
    "dollar",
    "percent",
    "ampersand",
    "quoteright",
    "parenleft",
    "parenright",
    "asterisk",
    "plus",
    "comma",
    "minus",
    "period",
    "slash",
    "zero",
    "one",
    "two",
    "three",
    "four",
    "five",
    "six",
    "seven",
    "eight",
    "nine",
    "colon",
    "semicolon",
    "less",
    "equal",
    "greater",
    "question",
    "at",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "bracketleft",
    "backslash",
    "bracketright",
    "asciicircum",
    "underscore",
    "quoteleft",
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g",
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o",
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w",
    "x",
    "y",
    "z",
    "braceleft",
    "bar",
    "braceright",
    "asciitilde",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    ".notdef",
    "dotlessi",
    "grave",
    "acute",
    "circumflex",
    "tilde",
    "macron",
    "breve",
    "dotaccent",
    "dieresis",
    ".notdef",
    "ring",
    "cedilla",
    ".notdef",
    "hungarumlaut",
    "ogonek",
    "caron",
    "space",
    "exclamdown",
    "cent",
    "sterling",
    "currency",
    "yen",
    "brokenbar",
    "section",
    "dieresis",
    "copyright",
    "ordfeminine",
    "guillemotleft",
    "logicalnot",
    "hyphen",
    "registered",
    "macron",
    "degree",
    "plusminus",
    "twosuperior",
    "threesuperior",
    "acute",
    "mu",
    "paragraph",
    "periodcentered",
    "cedilla",
    "onesuperior",
    "ordmasculine",
    "guillemotright",
    "onequarter",
    "onehalf",
    "threequarters",
    "questiondown",
    "Agrave",
    "Aacute",
    "Acircumflex",
    "Atilde",
    "Adieresis",
    "Aring",
    "AE",
    "Ccedilla",
    "Egrave",
    "Eacute",
    "Ecircumflex",
    "Edieresis",
    "Igrave",
    "Iacute",
    "Icircumflex",
    "Idieresis",
    "Eth",
    "Ntilde",
    "Ograve",
    "Oacute",
    "Ocircumflex",
    "Otilde",
    "Odieresis",
    "multiply",
    "Oslash",
    "Ugrave",
    "Uacute",
    "Ucircumflex",
    "Udieresis",
    "Yacute",
    "Thorn",
    "germandbls",
    "agrave",
    "aacute",
    "acircumflex",
    "atilde",
    "adieresis",
    "aring",
    "ae",
    "ccedilla",
    "egrave",
    "eacute",
    "ecircumflex",
    "edieresis",
    "igrave",
    "iacute",
    "icircumflex",
    "idieresis",
    "eth",
    "ntilde",
    "ograve",
    "oacute",
    "ocircumflex",
    "otilde",
    "odieresis",
    "divide",
    "oslash",
    "ugrave",
    "uacute",
    "ucircumflex",
    "udieresis",
    "yacute",
    "thorn",
    "ydieresis",
};

// ------------------------------------------------------------------ output
void PSprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends formatted text to PS_string. Short text is formatted once on the stack; longer text is
// measured by that first pass and formatted again into a buffer of the right size, so nothing is
// cut off.
void PSprintf(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    // n does not count the closing null: 1023 characters still fit, 1024 go to the larger buffer.
    if (static_cast<std::size_t>(n) < sizeof small) {
        PS_string.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be started afresh.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    PS_string.append(big.data(), static_cast<std::size_t>(n));
}

// Must run before PSheader, as it empties the output. A PS_oldfs of 0 keeps the first PSnewpage
// from writing a font selection and makes the first PSfont write one, since no table size is 0.
void PSinit() {
    PS_string.clear();
    PS_offset = 0;
    PS_hexi = 0;
    PS_start_y = 0;
    PS_curr_page = 0;
    PS_oldfn = 0;
    PS_oldfs = 0;
    PS_fontascent = 0;
}

// Gives the six fonts the Latin-1 encoding under their own names: reencodeISO copies a font's
// dictionary without its FID entry, replaces the Encoding and registers the copy. The text uses D
// and RF to FI, so it must come after their definitions in the prolog.
void PSinit_latin1() {
    PSprintf("/reencodeISO {\n");
    PSprintf("dup dup findfont dup length dict begin\n");
    PSprintf("{ 1 index /FID ne { def }{ pop pop } ifelse } forall\n");
    PSprintf("/Encoding ISOLatin1Encoding D\n");
    PSprintf("currentdict end definefont\n");
    PSprintf("} D\n");
    PSprintf("/ISOLatin1Encoding [\n");
    // The 256 names go out as 32 lines of eight; their order is the character code, so none may be
    // left out.
    for (int i = 0; i < 256; i += 8) {
        for (int j = i; j < i + 8; j++)
            PSprintf("/%s", latin1_names[j]);
        PSprintf("\n");
    }
    PSprintf("] D\n");
    PSprintf("[RF BF IF FF FB FI] {reencodeISO D} forall\n");
}

// Writes the comments, the short operators that the other functions use, the fonts and the page
// scale. The "save" it writes stays open until PStrailer. family indexes fontname and must be 0 to
// 3.
void PSheader(const char* title, int family) {
    PSprintf("%%!PS-Adobe-1.0\n");
    if (title) {
        std::string t = UTF8ToLatin1(title, Latin1Fallback::kAsciiForm);
        // A line break in the title would end the comment, and the rest of the title would be run
        // as PostScript.
        for (char& c : t)
            if (c == '\r' || c == '\n') c = ' ';
        PSprintf("%%%%Title: %s\n", t.c_str());
    }
    PSprintf("%%%%DocumentFonts: %s %s %s Courier Courier-Bold Courier-Oblique\n",
             fontname[family][0], fontname[family][1], fontname[family][2]);
    PSprintf("%%%%Creator: HTML widget PostScript output\n");
    // The number of pages is known only when all are written; PStrailer gives it.
    PSprintf("%%%%Pages: (atend)\n");
    PSprintf("%%%%EndComments\n");
    PSprintf("save\n");
    // D comes first because the later definitions use it. U and K scale with the font: at size 20
    // the matrix entry is 0.02, so U draws 4.8 below the baseline and K 5.4 above it. K leaves the
    // string on the stack for the S or U that follows.
    static const char* const prolog[] = {
        "/D {def} def /E {exch} D",
        "/M {moveto} D",
        "/S {show} D",
        "/R {rmoveto} D",
        "/L {lineto} D",
        "/RL {rlineto} D",
        "/SQ {newpath 0 0 M 0 1 L 1 1 L 1 0 L closepath} D",
        // Underlines run below the descenders (a quarter of the font size down),
        // where they cannot hide an underscore; K strikes the text through.
        "/U {gsave currentpoint currentfont /FontMatrix get 3 get -240 mul add",
        " newpath moveto dup stringwidth rlineto stroke grestore S } D",
        "/K {gsave currentpoint currentfont /FontMatrix get 3 get 270 mul add",
        " newpath moveto dup stringwidth rlineto stroke grestore } D",
        "/B {/r E D gsave -13 0  R currentpoint ",
        "  newpath r 0 360 arc closepath fill grestore } D",
        "/OB {/r E D gsave -13 0  R currentpoint ",
        "  newpath r 0 360 arc closepath stroke grestore } D",
        "/NP {xmargin topmargin translate scalfac dup scale } D",
        "/HR {/l E D gsave l 0 RL  stroke grestore } D",
        "/SF {E findfont E scalefont setfont } D",
        "/FF {/Courier } D",
        "/FB {/Courier-Bold } D",
        "/FI {/Courier-Oblique } D",
    };
    for (const char* line : prolog)
        PSprintf("%s\n", line);
    PSprintf("/RF {/%s} D\n", fontname[family][0]);
    PSprintf("/BF {/%s} D\n", fontname[family][1]);
    PSprintf("/IF {/%s} D\n", fontname[family][2]);
    PSinit_latin1();
    // NP puts the origin 43 points from the left and 720 from the bottom, and the page runs down
    // from there; its 669.6 points of height end 50.4 points above the sheet's edge.
    PSprintf("/xmargin %d D\n", 43);
    PSprintf("/topmargin %d D\n", 720);
    PSprintf("/scalfac %.5f D\n", Points_Pixel);
    PSprintf("%%%%EndProlog\n");
}

// Opens a page; its "save" is closed by PSshowpage, so the two must be called in pairs. A caller
// that starts a later page sets PS_start_y first and moves to a position afterwards, as the new
// page has no current point.
void PSnewpage() {
    PS_curr_page++;
    PSprintf("%%%%Page: %d %d\n", PS_curr_page, PS_curr_page);
    PSprintf("save\n");
    PSprintf("NP\n");
    // The restore that ended the last page also undid its font, while PSfont would take it as
    // still selected and write nothing.
    if (PS_oldfs != 0) PSprintf("%2s %d SF\n", fnchar[PS_oldfn], PS_oldfs);
}

// The restore drops the scale and origin set by NP; without it each page would be scaled on top of
// the one before.
void PSshowpage() {
    PSprintf("showpage restore\n");
}

// Closes the "save" of PSheader, so it must follow the last PSshowpage, when PS_curr_page is final
// too.
void PStrailer() {
    PSprintf("%%%%Trailer\n");
    PSprintf("restore\n");
    PSprintf("%%%%Pages: %d\n", PS_curr_page);
}

// Finds the font by its address, not by its looks. When two entries hold the same font, the
// earlier column wins.
int FontIndex(HTMLWidget hw, const TextFont* font) {
    const DocumentFonts& h = hw->html.fonts;
    const TextFont* const table[17] = {
        h.font,          h.italicFont,     h.boldFont,    h.fixedFont,     h.header1Font,
        h.header2Font,   h.header3Font,    h.header4Font, h.header5Font,   h.header6Font,
        h.addressFont,   h.plainFont,      h.listingFont, h.fixedboldFont, h.fixeditalicFont,
        h.plainboldFont, h.plainitalicFont};
    for (int i = 0; i < 17; i++)
        if (table[i] == font) return i;
    // A font outside the table prints as the fixed font.
    return 3;
}

// Selects the PostScript font that stands for a screen font and records its ascent. Call it before
// PSmove_offset for text, which needs that ascent.
void PSfont(HTMLWidget hw, const TextFont* font, int family) {
    if (!font) {
        // Without a font the last selection is repeated and PS_fontascent keeps its value; before
        // the first selection nothing is written.
        if (PS_oldfs != 0) PSprintf("%2s %d SF\n", fnchar[PS_oldfn], PS_oldfs);
        return;
    }
    int index = FontIndex(hw, font);
    int style = fontstyle[index];
    // The bold font's ascent tells how large the user's fonts are. In family 0 an ascent of 14 is
    // medium, 17 is large and 11 is small; with no bold font, medium is assumed.
    int size_class = 1;
    if (const TextFont* bold = hw->html.fonts.boldFont) {
        if (bold->Metrics().ascent > medium_fontascent[family])
            size_class = 2;
        else if (bold->Metrics().ascent < medium_fontascent[family])
            size_class = 0;
    }
    int size = fontsizes[family][size_class][index];
    PS_fontascent = fontascent[family][size_class][index];
    // Text that goes on in the same style and size writes no new selection.
    if (style != PS_oldfn || size != PS_oldfs) {
        PSprintf("%2s %d SF\n", fnchar[style], size);
        PS_oldfn = style;
        PS_oldfs = size;
    }
}

// Goes to the top of a line or piece. The offset becomes 0 because the new point is not yet
// lowered to any baseline.
void PSmoveto(int x, int y) {
    PS_offset = 0;
    PSprintf("%d %d M\n", x, PS_start_y - y);
}

// Moves vertically by the difference only, leaving x where the last piece ended. From offset 0 to
// 12 it writes "0 -12 R", a second 12 writes nothing, and 9 after that writes "0 3 R".
void PSmove_offset(int offset) {
    if (offset != PS_offset) {
        PSprintf("0 %d R\n", PS_offset - offset);
        PS_offset = offset;
    }
}

// Prints Latin-1 text at the current point, which moves on by the text's width.
void PStext(const char* text, int underline, bool strike = false) {
    std::string escaped;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Bare brackets or a backslash would end or alter the PostScript string.
        if (*p == '(' || *p == ')' || *p == '\\') {
            escaped += '\\';
            escaped += static_cast<char>(*p);
        } else if (*p > 127) {
            // Keeps the output in ASCII: byte 233 becomes \351. The buffer holds the backslash,
            // three digits and the null.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", *p);
            escaped += oct;
        } else {
            escaped += static_cast<char>(*p);
        }
    }
    // Struck and underlined text gives "(text)K U": K draws its line and leaves the string, then U
    // underlines and shows it.
    PSprintf("(%s)%s%c\n", escaped.c_str(), strike ? "K " : "", underline ? 'U' : 'S');
}

// Draws the mark 13 units left of the current point, which stays put. Level 1 is a filled disc,
// level 2 a circle, deeper levels a smaller disc: for size 15 the radius is about 2.7, then 2.7,
// then 2.
void PSbullet(int level, int size) {
    if (size <= 5) size = 6;
    if (level <= 1)
        PSprintf(" %f B\n", size / 5.5);
    else if (level == 2)
        PSprintf(" %f OB\n", size / 5.5);
    else
        PSprintf(" %f B\n", size / 7.5);
}

// HR restores the graphics state, so the current point stays at the left end of the rule.
void PShrule(int length) {
    PSprintf("%d HR\n", length);
}

// A piece of a table's or a cell's frame: each side it has, stroked along the
// middle of its band of the frame's thickness.
void PSframe(const ElementRecord* e, int left_offset) {
    // Strokes are centred on their path, so the path lies half a thickness inside the box. With x
    // 10, width 100 and thickness 2 the upright sides run at 11 and 109 and cover 10 to 12 and 108
    // to 110.
    const int t = std::max(1, FrameThickness(e));
    const double half = t / 2.0;
    const double x0 = std::max(e->x - left_offset, 0) + half;
    const double x1 = std::max(e->x - left_offset, 0) + e->width - half;
    const double y0 = PS_start_y - e->y - half;
    const double y1 = PS_start_y - e->y - e->line_height + half;
    const int sides = FrameSidesOf(e);
    PSprintf("gsave %d setlinewidth newpath\n", t);
    // The ends reach half a thickness beyond the side lines, so that the corners are filled where
    // two sides meet.
    if (sides & FRAME_TOP) PSprintf("%.1f %.1f M %.1f %.1f L\n", x0 - half, y0, x1 + half, y0);
    if (sides & FRAME_BOTTOM) PSprintf("%.1f %.1f M %.1f %.1f L\n", x0 - half, y1, x1 + half, y1);
    if (sides & FRAME_LEFT) PSprintf("%.1f %.1f M %.1f %.1f L\n", x0, y0 + half, x0, y1 - half);
    if (sides & FRAME_RIGHT) PSprintf("%.1f %.1f M %.1f %.1f L\n", x1, y0 + half, x1, y1 - half);
    PSprintf("stroke grestore\n");
}

// Collects image bytes as hex digits and writes them in lines of 39 bytes. With flush set, byte is
// ignored and only the waiting digits are written; each run of image data must end this way, or
// its last digits would turn up in later data.
void PShex(unsigned char byte, bool flush) {
    static const char digits[] = "0123456789abcdef";
    if (!flush) {
        PS_hexline[PS_hexi++] = digits[byte >> 4];
        PS_hexline[PS_hexi++] = digits[byte & 15];
    }
    if ((flush && PS_hexi > 0) || PS_hexi > 77) {
        PS_hexline[PS_hexi] = 0;
        PSprintf("%s\n", PS_hexline);
        PS_hexi = 0;
    }
}

// Turns 16-bit components into a grey from 0 to 255. The weights add up to 32, so white gives 32 *
// 65535 >> 13, which is 255.
int GreyLevel(unsigned r, unsigned g, unsigned b) {
    return static_cast<int>((11 * r + 16 * g + 5 * b) >> 13);
}

// Compares all 16 bits of each component, so a nearly equal colour does not match.
bool SameColor(const ImageInfo* img, int i, const XColor& c) {
    return img->reds[i] == c.red && img->greens[i] == c.green && img->blues[i] == c.blue;
}

bool IsGrey(const ImageInfo* img, int i) {
    return img->reds[i] == img->greens[i] && img->greens[i] == img->blues[i];
}

// The colour index of a pixel; indexes past the colour map count as colour 0.
int PixelIndex(const ImageInfo* img, std::size_t at) {
    int v = img->image_data[at];
    return v < img->num_colors ? v : 0;
}

// Writes one bit per pixel, the leftmost pixel in the highest bit. PostScript paints 0 black and 1
// white, so invert is needed when colour 0 is the lighter one.
void PSwrite_bw(const ImageInfo* img, bool invert) {
    int w = img->width, h = img->height;
    for (int y = 0; y < h; y++) {
        unsigned char byte = 0;
        int bits = 0;
        for (int x = 0; x < w; x++) {
            byte = static_cast<unsigned char>((byte << 1) |
                                              (PixelIndex(img, std::size_t(y) * w + x) & 1));
            if (++bits == 8) {
                PShex(invert ? static_cast<unsigned char>(~byte) : byte, false);
                byte = 0;
                bits = 0;
            }
        }
        // Each row starts on a new byte: a width of 10 leaves 2 bits, which are shifted up by 6.
        // This matches the (w + 7) / 8 bytes that PSimage reserves for pix.
        if (bits > 0) {
            byte = static_cast<unsigned char>(byte << (8 - bits));
            PShex(invert ? static_cast<unsigned char>(~byte) : byte, false);
        }
    }
    PShex(0, true);
}

// Defines a colorimage for printers that have none. It drops the two extra arguments, joins
// colortogray to the end of the data procedure and calls image, so every string of RGB triples
// becomes grey. The weights 20, 32 and 12 add up to 64, which keeps white at 255.
void PScolor_image() {
    PSprintf("/colorimage where { pop } {\n");
    PSprintf("/colortogray {\n");
    PSprintf("/rgbdata exch store\n");
    PSprintf("rgbdata length 3 idiv\n");
    PSprintf("/npixls exch store\n");
    PSprintf("/rgbindx 0 store\n");
    PSprintf("/grays npixls string store\n");
    PSprintf("0 1 npixls 1 sub {\n");
    PSprintf("grays exch\n");
    PSprintf("rgbdata rgbindx get 20 mul\n");
    PSprintf("rgbdata rgbindx 1 add get 32 mul\n");
    PSprintf("rgbdata rgbindx 2 add get 12 mul\n");
    PSprintf("add add 64 idiv\n");
    PSprintf("put\n");
    PSprintf("/rgbindx rgbindx 3 add store\n");
    PSprintf("} for\n");
    PSprintf("grays\n");
    PSprintf("} bind def\n");
    PSprintf("/mergeprocs {\n");
    PSprintf("dup length\n");
    PSprintf("3 -1 roll\n");
    PSprintf("dup length\n");
    PSprintf("dup\n");
    PSprintf("5 1 roll\n");
    PSprintf("3 -1 roll\n");
    PSprintf("add\n");
    PSprintf("array cvx\n");
    PSprintf("dup\n");
    PSprintf("3 -1 roll\n");
    PSprintf("0 exch\n");
    PSprintf("putinterval\n");
    PSprintf("dup\n");
    PSprintf("4 2 roll\n");
    PSprintf("putinterval\n");
    PSprintf("} bind def\n");
    PSprintf("/colorimage {\n");
    PSprintf("pop pop\n");
    PSprintf("{colortogray} mergeprocs\n");
    PSprintf("image\n");
    PSprintf("} bind def\n");
    PSprintf("} ifelse\n");
}

// Writes the colour map as hex data that the printer reads into cmap while running the line before
// it. Nothing but the digits may come between readhexstring and the final "pop pop", which removes
// its string and flag.
void PScolormap(const ImageInfo* img, bool color) {
    int n = img->num_colors;
    PSprintf("/cmap %d string def\n\n\n", color ? 3 * n : n);
    PSprintf("currentfile cmap readhexstring\n");
    for (int i = 0; i < n; i++) {
        // Three bytes per entry in colour, one in grey; PSrle_cmapimage picks entries with the
        // same widths.
        if (color)
            PSprintf("%02x%02x%02x ", img->reds[i] >> 8, img->greens[i] >> 8, img->blues[i] >> 8);
        else
            PSprintf("%02x ", GreyLevel(img->reds[i], img->greens[i], img->blues[i]));
        if ((i + 1) % 10 == 0) PSprintf("\n");
    }
    PSprintf("\n");
    PSprintf("pop pop\n");
}

// Defines the printer's decoder for the packets of PSrle_encode; the two must change together.
// Each call of its procedure reads one packet, looks up the indexes in cmap and returns the
// pixels. cmap must be defined before it runs.
void PSrle_cmapimage(bool color) {
    PSprintf("/rlecmapimage {\n");
    PSprintf("  /buffer 1 string def\n");
    PSprintf("  /rgbval 3 string def\n");
    // Room for the longest packet, 128 pixels of three bytes.
    PSprintf("  /block  384 string def\n");
    PSprintf("  { currentfile buffer readhexstring pop\n");
    PSprintf("    /bcount exch 0 get store\n");
    PSprintf("    bcount 128 ge\n");
    PSprintf("    {\n");
    // A literal packet: count byte 130 makes the loop run from 0 to 2, reading three indexes, and
    // 130 - 127 gives the 3 pixels to return.
    PSprintf("      0 1 bcount 128 sub\n");
    PSprintf("      { currentfile buffer readhexstring pop pop\n");
    if (color) {
        PSprintf("        /rgbval cmap buffer 0 get 3 mul 3 getinterval store\n");
        PSprintf("        block exch 3 mul rgbval putinterval\n");
        PSprintf("      } for\n");
        PSprintf("      block 0 bcount 127 sub 3 mul getinterval\n");
        PSprintf("    }\n");
        PSprintf("    {\n");
        PSprintf("      currentfile buffer readhexstring pop pop\n");
        PSprintf("      /rgbval cmap buffer 0 get 3 mul 3 getinterval store\n");
        // A run: count byte 4 stores the one colour at positions 0 to 4 and returns 5 pixels.
        PSprintf("      0 1 bcount { block exch 3 mul rgbval putinterval } for\n");
        PSprintf("      block 0 bcount 1 add 3 mul getinterval\n");
        PSprintf("    } ifelse\n");
        PSprintf("  }\n");
        PSprintf("  false 3 colorimage\n");
    } else {
        PSprintf("        /rgbval cmap buffer 0 get 1 getinterval store\n");
        PSprintf("        block exch rgbval putinterval\n");
        PSprintf("      } for\n");
        PSprintf("      block 0 bcount 127 sub getinterval\n");
        PSprintf("    }\n");
        PSprintf("    {\n");
        PSprintf("      currentfile buffer readhexstring pop pop\n");
        PSprintf("      /rgbval cmap buffer 0 get 1 getinterval store\n");
        PSprintf("      0 1 bcount { block exch rgbval putinterval } for\n");
        PSprintf("      block 0 bcount 1 add getinterval\n");
        PSprintf("    } ifelse\n");
        PSprintf("  }\n");
        PSprintf("  image\n");
    }
    PSprintf("} bind def\n");
}

} // namespace

// Run-length packets of one row: a count byte k < 128 and one byte for k + 1 pixels, or
// 128 + k and k + 1 literal bytes. Returns the encoded length (at most 2 * length).
int PSrle_encode(const unsigned char* row, int length, unsigned char* out) {
    int n = 0;
    unsigned char packet[128];
    int count = 0;
    bool literal = false;
    // Writes the waiting packet, if there is one, and starts anew. The pixels 7 7 7 give the bytes
    // 2 7, and 1 2 3 give 130 1 2 3.
    auto emit = [&]() {
        if (count == 0) return;
        if (literal) {
            out[n++] = static_cast<unsigned char>(128 + count - 1);
            for (int i = 0; i < count; i++)
                out[n++] = packet[i];
        } else {
            out[n++] = static_cast<unsigned char>(count - 1);
            out[n++] = packet[0];
        }
        count = 0;
        literal = false;
    };
    for (int i = 0; i < length; i++) {
        unsigned char b = row[i];
        if (count == 0) {
            packet[count++] = b;
            literal = false;
        } else if (!literal) {
            if (b == packet[count - 1]) {
                packet[count++] = b;
            } else if (count > 1) {
                emit();
                packet[count++] = b;
            } else {
                // A single pixel followed by a different one turns into the start of a literal
                // packet.
                literal = true;
                packet[count++] = b;
            }
        } else {
            // A repeat ends the literal packet, which keeps the first of the equal pixels: 1 2 2 2
            // becomes the literal 1 2 and then a run of two 2s.
            if (b == packet[count - 1]) {
                emit();
                packet[count++] = b;
            } else {
                packet[count++] = b;
            }
        }
        // The count byte has room for no more: 127 for a full run, 255 for a full literal packet.
        if (count == 128) emit();
    }
    emit();
    return n;
}

namespace {

// Prints an image whose top is at the current point, then moves the point right by the image's
// width and border. It picks the smallest form that fits: one bit per pixel, grey, or colour.
void PSimage(const ImageInfo* img, bool anchored) {
    int w = img->width, h = img->height, n = img->num_colors;
    int b = 0;
    if (anchored) {
        // The frame of a link: a filled box 4 units wider and higher than the image, which is then
        // drawn 2 units in, so a border of 2 shows all round.
        PSprintf("gsave currentpoint %d sub translate 0 -2 translate %d %d scale\n", h, w + 4,
                 h + 4);
        PSprintf("SQ fill\n");
        PSprintf("grestore\n");
        b = 4;
    }
    // Without pixels, colours or a real size, a light grey box stands in for the image. The test
    // must come before the colours are read below.
    if (!img->image_data || !img->reds || !img->greens || !img->blues || n <= 0 || w <= 0 ||
        h <= 0) {
        PSprintf("gsave currentpoint %d sub translate%s %d %d scale\n", h,
                 anchored ? " 2 0 translate" : " 0 2 translate", w, h);
        PSprintf("0.9 setgray SQ fill\n");
        PSprintf("grestore\n");
        PSprintf("%d 0 R\n", w + b);
        return;
    }
    // One bit per pixel will do when the colours are greys or just the window's foreground and
    // background, which then print as black and white.
    bool bit = false;
    if (n == 2)
        bit = (IsGrey(img, 0) && IsGrey(img, 1)) ||
              (SameColor(img, 0, bg_color) && SameColor(img, 1, fg_color)) ||
              (SameColor(img, 0, fg_color) && SameColor(img, 1, bg_color));
    else if (n == 1)
        bit = IsGrey(img, 0) || SameColor(img, 0, bg_color) || SameColor(img, 0, fg_color);
    bool grey = !bit;
    for (int i = 0; i < n && grey; i++)
        grey = IsGrey(img, i);
    bool color = !bit && !grey;
    int row_bytes = bit ? (w + 7) / 8 : (color ? 3 * w : w);

    // Keeps the names defined for this image apart from the rest; the "end" below drops them. A
    // level-1 dictionary cannot grow, and the colour form stores 14 names in it, so new ones must
    // stay within 20.
    PSprintf("20 dict begin\n\n");
    PSprintf("/pix %d string def\n\n", row_bytes);
    PSprintf("gsave currentpoint %d sub translate%s %d %d scale\n", h,
             anchored ? " 2 0 translate" : " 0 2 translate", w, h);
    if (bit) {
        bool invert = false;
        if (n == 2)
            invert = GreyLevel(img->reds[0], img->greens[0], img->blues[0]) >
                     GreyLevel(img->reds[1], img->greens[1], img->blues[1]);
        else
            invert = !(img->reds[0] == 0 && img->greens[0] == 0 && img->blues[0] == 0);
        PSprintf("%d %d %d\n", w, h, 1);
        // The negative height turns the image over: its rows come top first, while PostScript's y
        // grows upwards.
        PSprintf("[%d 0 0 %d 0 %d]\n\n", w, -h, h);
        // The hex data must follow "image" at once, as the procedure reads it from the program
        // text itself.
        PSprintf("{currentfile pix readhexstring pop}\n");
        PSprintf("image\n");
        PSwrite_bw(img, invert);
    } else {
        // The order matters: the fallback and the colour map come before the decoder that uses
        // them, and the pixel data right after rlecmapimage is called.
        if (color) PScolor_image();
        PScolormap(img, color);
        PSrle_cmapimage(color);
        PSprintf("%d %d %d\n", w, h, 8);
        PSprintf("[%d 0 0 %d 0 %d]\n", w, -h, h);
        PSprintf("rlecmapimage\n");
        std::vector<unsigned char> row(static_cast<std::size_t>(w));
        // In the worst case each pixel costs two bytes, a count and a value.
        std::vector<unsigned char> rle(static_cast<std::size_t>(2 * w));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                row[x] = static_cast<unsigned char>(PixelIndex(img, std::size_t(y) * w + x));
            // Packets never run from one row into the next, as each row is encoded and flushed by
            // itself.
            int len = PSrle_encode(row.data(), w, rle.data());
            for (int i = 0; i < len; i++)
                PShex(rle[i], false);
            PShex(0, true);
        }
    }
    PSprintf("end\n");
    PSprintf("grestore\n");
    PSprintf("%d 0 R\n", w + b);
}

// Works out the resolution from the screen's width: 1920 pixels on 508 mm give 96. A missing or
// absurd size gives 72, one point per pixel; the result is at least 1, so the caller can divide by
// it.
int GetDpi(HTMLWidget hw) {
    Screen* s = XtScreen(reinterpret_cast<Widget>(hw));
    int mm = WidthMMOfScreen(s);
    if (mm <= 0) return 72;
    double dpi = WidthOfScreen(s) * 25.4 / mm;
    if (dpi < 1 || dpi > 10000) return 72;
    return static_cast<int>(dpi);
}

} // namespace

// Prints the elements from start up to end, or to the end of the list if end is null. The result
// is null without a start; otherwise it is allocated by Xt and the caller frees it with XtFree.
char* ParseTextToPSString(HTMLWidget hw, ElementRecord* start, ElementRecord* end, int start_pos,
                          int end_pos, int, int left_offset, int family) {
    if (!start) return nullptr;
    // family indexes the font tables, which have four rows.
    if (family < 0 || family > 3) family = 0;
    Display* dpy = XtDisplay(reinterpret_cast<Widget>(hw));
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    fg_color.pixel = hw->html.foreground;
    Pixel view_bg = hw->core.background_pixel;
    // The view's background counts when there is one, as that is what shows behind the document.
    if (hw->html.view) view_bg = hw->html.view->core.background_pixel;
    bg_color.pixel = view_bg;
    XQueryColor(dpy, cmap, &fg_color);
    XQueryColor(dpy, cmap, &bg_color);
    // A selection made backwards is put into document order, since the loop only follows next.
    if (end && SwapElements(start, end, start_pos, end_pos)) {
        std::swap(start, end);
        std::swap(start_pos, end_pos);
    }
    int dpi = GetDpi(hw);
    Points_Pixel = 72.0f / dpi;
    // A view wider than 576 pixels is shrunk in proportion. At 96 dpi the scale is 0.75; a view of
    // 1152 halves it to 0.375, and a page then holds 1785 document pixels.
    if (hw->html.viewWidth > 576) Points_Pixel = Points_Pixel * 576 / hw->html.viewWidth;
    Pixels_Page = static_cast<int>(669.6 / Points_Pixel);

    // PSinit must come first, as it empties the output, and the header must define NP before a
    // page uses it.
    PSinit();
    PSheader(hw->html.titleText, family);
    PSnewpage();

    ElementRecord* prev = nullptr;
    for (ElementRecord* e = start; e && e != end; prev = e, e = e->next) {
        if (!prev || e->line_number != prev->line_number) {
            // The line's height, down to the bottom of its lowest piece (a table row's
            // cells hold lines of their own under the row's top).
            int h = e->line_height;
            // If the line starts at y 100 with height 20 and a cell's line lies at 130 with height
            // 18, h becomes 48.
            for (ElementRecord* p = e->next; p && p->line_number == e->line_number; p = p->next)
                h = std::max(h, p->y - e->y + p->line_height);
            int y = e->y;
            int x = e->x - left_offset;
            if (x < 0) x = 0;
            // A line that would cross the foot of the page moves whole to the next one. With a
            // page of 892 starting at 0, a line at 880 of height 20 ends at 900 and breaks; 880
            // then becomes the top of the new page, which is why PS_start_y is set before anything
            // is drawn there.
            if (y + h > PS_start_y + Pixels_Page) {
                PS_start_y = y;
                PSshowpage();
                PSnewpage();
            }
            PSmoveto(x, y);
        } else if (e->y != prev->y || std::abs(e->x - (prev->x + prev->width)) > 1) {
            // A table row is one line whose cells stand side by side and whose cell
            // lines stand one under another: a piece that does not follow on from the
            // one before starts where the window shows it, so that cells neither run
            // together nor run off the sheet.
            PSmoveto(std::max(e->x - left_offset, 0), e->y);
        }
        switch (e->type) {
        case ELEM_TEXT: {
            if (!e->text) break;
            const char* text = e->text;
            if (e == start) {
                int len = static_cast<int>(std::strlen(text));
                // The first element starts at the selected byte, held within the text's length;
                // the elements after it print from their beginning.
                text += start_pos < 0 ? 0 : (start_pos > len ? len : start_pos);
            }
            PSfont(hw, e->font, family);
            // PSfont has just set the ascent: a y_offset of 2 and an ascent of 14 put the baseline
            // 16 below the line's top.
            PSmove_offset(e->y_offset + PS_fontascent);
            // The PostScript fonts are ISO 8859-1: other characters print in their
            // ASCII forms.
            PStext(UTF8ToLatin1(text, Latin1Fallback::kAsciiForm).c_str(), e->underline_count,
                   e->strikeout != 0);
            break;
        }
        case ELEM_BULLET: {
            PSfont(hw, e->font, family);
            // A bullet without a font counts as having no width and no ascent.
            int s = e->font ? e->font->Metrics().max_ink_width : 0;
            int o;
            ElementRecord* next = e->next;
            // The bullet is set by the baseline of the piece beside it. If the bullet's line is 20
            // high, the next piece 16 with ascent 12, and y_offset is 0, o is 4 + 12 = 16.
            if (next && (next->type == ELEM_TEXT || next->type == ELEM_IMAGE))
                o = e->line_height - next->line_height + e->y_offset +
                    (next->font ? next->font->Metrics().ascent : 0);
            else
                o = e->y_offset + (e->font ? e->font->Metrics().ascent : 0);
            // Raises the centre of the mark above the baseline by a quarter of the font's widest
            // glyph.
            PSmove_offset(o - s / 4);
            PSbullet(BulletDepth(e), e->line_height);
            break;
        }
        case ELEM_IMAGE:
            // An element whose image is not there prints nothing and takes no room.
            if (!e->image || !e->image->image) break;
            PSmove_offset(e->y_offset);
            PSimage(FittedImage(hw, e), e->anchor_href != nullptr);
            break;
        case ELEM_HRULE:
            PSmove_offset(e->y_offset);
            PShrule(hw->html.docWidth);
            break;
        // The frame uses its own coordinates, so no offset is set first.
        case ELEM_FRAME:
            PSframe(e, left_offset);
            break;
        default:
            break;
        }
    }
    // Closes the page that is still open; there is one even if the loop printed nothing.
    PSshowpage();
    PStrailer();
    // The text must be copied before PS_string is emptied, which gives the memory of a large
    // document back.
    char* out = XtNewString(PS_string.c_str());
    PS_string.clear();
    PS_string.shrink_to_fit();
    return out;
}
