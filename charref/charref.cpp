// Character references and the ISO 8859-1 and ASCII forms of Unicode characters.
#include "charref/charref.h"

#include "charref/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

// The HTML 4 names, the HTML5 names in common use and the older "hibar", by name.
// clang-format off
const NamedReference kNamedReferences[] = {
    {"AElig", 0x00C6, true},
    {"AMP", 0x0026, true},
    {"Aacute", 0x00C1, true},
    {"Acirc", 0x00C2, true},
    {"Agrave", 0x00C0, true},
    {"Alpha", 0x0391, false},
    {"Amacr", 0x0100, false},
    {"Aogon", 0x0104, false},
    {"Aring", 0x00C5, true},
    {"Atilde", 0x00C3, true},
    {"Auml", 0x00C4, true},
    {"Beta", 0x0392, false},
    {"COPY", 0x00A9, true},
    {"Cacute", 0x0106, false},
    {"Ccaron", 0x010C, false},
    {"Ccedil", 0x00C7, true},
    {"Chi", 0x03A7, false},
    {"CloseCurlyDoubleQuote", 0x201D, false},
    {"CloseCurlyQuote", 0x2019, false},
    {"Congruent", 0x2261, false},
    {"Dagger", 0x2021, false},
    {"Dcaron", 0x010E, false},
    {"Del", 0x2207, false},
    {"Delta", 0x0394, false},
    {"DiacriticalGrave", 0x0060, false},
    {"ETH", 0x00D0, true},
    {"Eacute", 0x00C9, true},
    {"Ecaron", 0x011A, false},
    {"Ecirc", 0x00CA, true},
    {"Egrave", 0x00C8, true},
    {"Emacr", 0x0112, false},
    {"Eogon", 0x0118, false},
    {"Epsilon", 0x0395, false},
    {"Eta", 0x0397, false},
    {"Euml", 0x00CB, true},
    {"GT", 0x003E, true},
    {"Gamma", 0x0393, false},
    {"Gbreve", 0x011E, false},
    {"Hat", 0x005E, false},
    {"Iacute", 0x00CD, true},
    {"Icirc", 0x00CE, true},
    {"Idot", 0x0130, false},
    {"Igrave", 0x00CC, true},
    {"Im", 0x2111, false},
    {"Imacr", 0x012A, false},
    {"Integral", 0x222B, false},
    {"Iota", 0x0399, false},
    {"Iuml", 0x00CF, true},
    {"Kappa", 0x039A, false},
    {"LT", 0x003C, true},
    {"Lambda", 0x039B, false},
    {"LeftArrow", 0x2190, false},
    {"Leftarrow", 0x21D0, false},
    {"Leftrightarrow", 0x21D4, false},
    {"Lstrok", 0x0141, false},
    {"Mu", 0x039C, false},
    {"Nacute", 0x0143, false},
    {"Ncaron", 0x0147, false},
    {"NewLine", 0x000A, false},
    {"NoBreak", 0x2060, false},
    {"NonBreakingSpace", 0x00A0, false},
    {"Ntilde", 0x00D1, true},
    {"Nu", 0x039D, false},
    {"OElig", 0x0152, false},
    {"Oacute", 0x00D3, true},
    {"Ocirc", 0x00D4, true},
    {"Odblac", 0x0150, false},
    {"Ograve", 0x00D2, true},
    {"Omacr", 0x014C, false},
    {"Omega", 0x03A9, false},
    {"Omicron", 0x039F, false},
    {"OpenCurlyDoubleQuote", 0x201C, false},
    {"OpenCurlyQuote", 0x2018, false},
    {"Oslash", 0x00D8, true},
    {"Otilde", 0x00D5, true},
    {"Ouml", 0x00D6, true},
    {"Phi", 0x03A6, false},
    {"Pi", 0x03A0, false},
    {"Prime", 0x2033, false},
    {"Product", 0x220F, false},
    {"Psi", 0x03A8, false},
    {"QUOT", 0x0022, true},
    {"REG", 0x00AE, true},
    {"Rcaron", 0x0158, false},
    {"Re", 0x211C, false},
    {"Rho", 0x03A1, false},
    {"RightArrow", 0x2192, false},
    {"Rightarrow", 0x21D2, false},
    {"Sacute", 0x015A, false},
    {"Scaron", 0x0160, false},
    {"Scedil", 0x015E, false},
    {"Sigma", 0x03A3, false},
    {"Sqrt", 0x221A, false},
    {"Sum", 0x2211, false},
    {"THORN", 0x00DE, true},
    {"TRADE", 0x2122, false},
    {"Tab", 0x0009, false},
    {"Tau", 0x03A4, false},
    {"Tcaron", 0x0164, false},
    {"Theta", 0x0398, false},
    {"ThinSpace", 0x2009, false},
    {"Uacute", 0x00DA, true},
    {"Ucirc", 0x00DB, true},
    {"Udblac", 0x0170, false},
    {"Ugrave", 0x00D9, true},
    {"Umacr", 0x016A, false},
    {"UnderBar", 0x005F, false},
    {"Upsilon", 0x03A5, false},
    {"Uring", 0x016E, false},
    {"Uuml", 0x00DC, true},
    {"Verbar", 0x2016, false},
    {"Vert", 0x2016, false},
    {"VerticalLine", 0x007C, false},
    {"Xi", 0x039E, false},
    {"Yacute", 0x00DD, true},
    {"Yuml", 0x0178, false},
    {"Zacute", 0x0179, false},
    {"Zcaron", 0x017D, false},
    {"Zdot", 0x017B, false},
    {"ZeroWidthSpace", 0x200B, false},
    {"Zeta", 0x0396, false},
    {"aacute", 0x00E1, true},
    {"acirc", 0x00E2, true},
    {"acute", 0x00B4, true},
    {"aelig", 0x00E6, true},
    {"agrave", 0x00E0, true},
    {"alefsym", 0x2135, false},
    {"aleph", 0x2135, false},
    {"alpha", 0x03B1, false},
    {"amacr", 0x0101, false},
    {"amp", 0x0026, true},
    {"and", 0x2227, false},
    {"ang", 0x2220, false},
    {"angle", 0x2220, false},
    {"angst", 0x00C5, false},
    {"aogon", 0x0105, false},
    {"apos", 0x0027, false},
    {"approx", 0x2248, false},
    {"aring", 0x00E5, true},
    {"ast", 0x002A, false},
    {"asymp", 0x2248, false},
    {"atilde", 0x00E3, true},
    {"auml", 0x00E4, true},
    {"bdquo", 0x201E, false},
    {"becaus", 0x2235, false},
    {"because", 0x2235, false},
    {"beta", 0x03B2, false},
    {"bigstar", 0x2605, false},
    {"blacklozenge", 0x29EB, false},
    {"blacksquare", 0x25AA, false},
    {"bprime", 0x2035, false},
    {"brvbar", 0x00A6, true},
    {"bsol", 0x005C, false},
    {"bull", 0x2022, false},
    {"bullet", 0x2022, false},
    {"cacute", 0x0107, false},
    {"cap", 0x2229, false},
    {"caret", 0x2041, false},
    {"ccaron", 0x010D, false},
    {"ccedil", 0x00E7, true},
    {"cedil", 0x00B8, true},
    {"cent", 0x00A2, true},
    {"centerdot", 0x00B7, false},
    {"check", 0x2713, false},
    {"checkmark", 0x2713, false},
    {"chi", 0x03C7, false},
    {"cir", 0x25CB, false},
    {"circ", 0x02C6, false},
    {"clubs", 0x2663, false},
    {"clubsuit", 0x2663, false},
    {"colon", 0x003A, false},
    {"comma", 0x002C, false},
    {"commat", 0x0040, false},
    {"cong", 0x2245, false},
    {"copy", 0x00A9, true},
    {"copysr", 0x2117, false},
    {"crarr", 0x21B5, false},
    {"cross", 0x2717, false},
    {"ctdot", 0x22EF, false},
    {"cup", 0x222A, false},
    {"curren", 0x00A4, true},
    {"dArr", 0x21D3, false},
    {"dagger", 0x2020, false},
    {"darr", 0x2193, false},
    {"dash", 0x2010, false},
    {"dcaron", 0x010F, false},
    {"ddagger", 0x2021, false},
    {"deg", 0x00B0, true},
    {"delta", 0x03B4, false},
    {"diamondsuit", 0x2666, false},
    {"diams", 0x2666, false},
    {"div", 0x00F7, false},
    {"divide", 0x00F7, true},
    {"dollar", 0x0024, false},
    {"downarrow", 0x2193, false},
    {"eacute", 0x00E9, true},
    {"ecaron", 0x011B, false},
    {"ecirc", 0x00EA, true},
    {"egrave", 0x00E8, true},
    {"ell", 0x2113, false},
    {"emacr", 0x0113, false},
    {"empty", 0x2205, false},
    {"emptyset", 0x2205, false},
    {"emsp", 0x2003, false},
    {"emsp13", 0x2004, false},
    {"emsp14", 0x2005, false},
    {"ensp", 0x2002, false},
    {"eogon", 0x0119, false},
    {"epsilon", 0x03B5, false},
    {"epsiv", 0x03F5, false},
    {"equals", 0x003D, false},
    {"equiv", 0x2261, false},
    {"eta", 0x03B7, false},
    {"eth", 0x00F0, true},
    {"euml", 0x00EB, true},
    {"euro", 0x20AC, false},
    {"excl", 0x0021, false},
    {"exist", 0x2203, false},
    {"female", 0x2640, false},
    {"flat", 0x266D, false},
    {"fnof", 0x0192, false},
    {"forall", 0x2200, false},
    {"frac12", 0x00BD, true},
    {"frac13", 0x2153, false},
    {"frac14", 0x00BC, true},
    {"frac15", 0x2155, false},
    {"frac16", 0x2159, false},
    {"frac18", 0x215B, false},
    {"frac23", 0x2154, false},
    {"frac25", 0x2156, false},
    {"frac34", 0x00BE, true},
    {"frac35", 0x2157, false},
    {"frac38", 0x215C, false},
    {"frac45", 0x2158, false},
    {"frac56", 0x215A, false},
    {"frac58", 0x215D, false},
    {"frac78", 0x215E, false},
    {"frasl", 0x2044, false},
    {"gamma", 0x03B3, false},
    {"gbreve", 0x011F, false},
    {"ge", 0x2265, false},
    {"geq", 0x2265, false},
    {"grave", 0x0060, false},
    {"gt", 0x003E, true},
    {"hArr", 0x21D4, false},
    {"hairsp", 0x200A, false},
    {"half", 0x00BD, false},
    {"harr", 0x2194, false},
    {"hbar", 0x210F, false},
    {"hearts", 0x2665, false},
    {"heartsuit", 0x2665, false},
    {"hellip", 0x2026, false},
    {"hibar", 0x00AF, true},
    {"horbar", 0x2015, false},
    {"hyphen", 0x2010, false},
    {"iacute", 0x00ED, true},
    {"icirc", 0x00EE, true},
    {"iexcl", 0x00A1, true},
    {"iff", 0x21D4, false},
    {"igrave", 0x00EC, true},
    {"imacr", 0x012B, false},
    {"image", 0x2111, false},
    {"imath", 0x0131, false},
    {"implies", 0x21D2, false},
    {"in", 0x2208, false},
    {"incare", 0x2105, false},
    {"infin", 0x221E, false},
    {"inodot", 0x0131, false},
    {"int", 0x222B, false},
    {"iota", 0x03B9, false},
    {"iquest", 0x00BF, true},
    {"isin", 0x2208, false},
    {"iuml", 0x00EF, true},
    {"kappa", 0x03BA, false},
    {"lArr", 0x21D0, false},
    {"lambda", 0x03BB, false},
    {"lang", 0x27E8, false},
    {"langle", 0x27E8, false},
    {"laquo", 0x00AB, true},
    {"larr", 0x2190, false},
    {"lbrace", 0x007B, false},
    {"lbrack", 0x005B, false},
    {"lceil", 0x2308, false},
    {"lcub", 0x007B, false},
    {"ldquo", 0x201C, false},
    {"ldquor", 0x201E, false},
    {"le", 0x2264, false},
    {"leftarrow", 0x2190, false},
    {"leftrightarrow", 0x2194, false},
    {"leq", 0x2264, false},
    {"lfloor", 0x230A, false},
    {"lowast", 0x2217, false},
    {"lowbar", 0x005F, false},
    {"loz", 0x25CA, false},
    {"lozenge", 0x25CA, false},
    {"lozf", 0x29EB, false},
    {"lpar", 0x0028, false},
    {"lrm", 0x200E, false},
    {"lsaquo", 0x2039, false},
    {"lsqb", 0x005B, false},
    {"lsquo", 0x2018, false},
    {"lsquor", 0x201A, false},
    {"lstrok", 0x0142, false},
    {"lt", 0x003C, true},
    {"macr", 0x00AF, true},
    {"male", 0x2642, false},
    {"map", 0x21A6, false},
    {"mapsto", 0x21A6, false},
    {"mdash", 0x2014, false},
    {"micro", 0x00B5, true},
    {"midast", 0x002A, false},
    {"middot", 0x00B7, true},
    {"minus", 0x2212, false},
    {"mldr", 0x2026, false},
    {"mp", 0x2213, false},
    {"mu", 0x03BC, false},
    {"nabla", 0x2207, false},
    {"nacute", 0x0144, false},
    {"natural", 0x266E, false},
    {"nbsp", 0x00A0, true},
    {"ncaron", 0x0148, false},
    {"ndash", 0x2013, false},
    {"ne", 0x2260, false},
    {"nearr", 0x2197, false},
    {"nequiv", 0x2262, false},
    {"ni", 0x220B, false},
    {"nldr", 0x2025, false},
    {"not", 0x00AC, true},
    {"notin", 0x2209, false},
    {"nsub", 0x2284, false},
    {"ntilde", 0x00F1, true},
    {"nu", 0x03BD, false},
    {"num", 0x0023, false},
    {"numero", 0x2116, false},
    {"numsp", 0x2007, false},
    {"nwarr", 0x2196, false},
    {"oacute", 0x00F3, true},
    {"ocirc", 0x00F4, true},
    {"odblac", 0x0151, false},
    {"oelig", 0x0153, false},
    {"ograve", 0x00F2, true},
    {"ohm", 0x03A9, false},
    {"oline", 0x203E, false},
    {"omacr", 0x014D, false},
    {"omega", 0x03C9, false},
    {"omicron", 0x03BF, false},
    {"oplus", 0x2295, false},
    {"or", 0x2228, false},
    {"ordf", 0x00AA, true},
    {"ordm", 0x00BA, true},
    {"oslash", 0x00F8, true},
    {"otilde", 0x00F5, true},
    {"otimes", 0x2297, false},
    {"ouml", 0x00F6, true},
    {"para", 0x00B6, true},
    {"part", 0x2202, false},
    {"partial", 0x2202, false},
    {"percnt", 0x0025, false},
    {"period", 0x002E, false},
    {"permil", 0x2030, false},
    {"perp", 0x22A5, false},
    {"pertenk", 0x2031, false},
    {"phi", 0x03C6, false},
    {"phiv", 0x03D5, false},
    {"phone", 0x260E, false},
    {"pi", 0x03C0, false},
    {"piv", 0x03D6, false},
    {"planck", 0x210F, false},
    {"plus", 0x002B, false},
    {"plusmn", 0x00B1, true},
    {"pm", 0x00B1, false},
    {"pound", 0x00A3, true},
    {"prime", 0x2032, false},
    {"prod", 0x220F, false},
    {"prop", 0x221D, false},
    {"propto", 0x221D, false},
    {"psi", 0x03C8, false},
    {"puncsp", 0x2008, false},
    {"quest", 0x003F, false},
    {"quot", 0x0022, true},
    {"rArr", 0x21D2, false},
    {"radic", 0x221A, false},
    {"rang", 0x27E9, false},
    {"rangle", 0x27E9, false},
    {"raquo", 0x00BB, true},
    {"rarr", 0x2192, false},
    {"rbrace", 0x007D, false},
    {"rbrack", 0x005D, false},
    {"rcaron", 0x0159, false},
    {"rceil", 0x2309, false},
    {"rcub", 0x007D, false},
    {"rdquo", 0x201D, false},
    {"rdquor", 0x201D, false},
    {"real", 0x211C, false},
    {"reg", 0x00AE, true},
    {"rfloor", 0x230B, false},
    {"rho", 0x03C1, false},
    {"rightarrow", 0x2192, false},
    {"rlm", 0x200F, false},
    {"rpar", 0x0029, false},
    {"rsaquo", 0x203A, false},
    {"rsqb", 0x005D, false},
    {"rsquo", 0x2019, false},
    {"rsquor", 0x2019, false},
    {"sacute", 0x015B, false},
    {"sbquo", 0x201A, false},
    {"scaron", 0x0161, false},
    {"scedil", 0x015F, false},
    {"sdot", 0x22C5, false},
    {"searr", 0x2198, false},
    {"sect", 0x00A7, true},
    {"semi", 0x003B, false},
    {"setminus", 0x2216, false},
    {"sharp", 0x266F, false},
    {"shy", 0x00AD, true},
    {"sigma", 0x03C3, false},
    {"sigmaf", 0x03C2, false},
    {"sigmav", 0x03C2, false},
    {"sim", 0x223C, false},
    {"sol", 0x002F, false},
    {"spades", 0x2660, false},
    {"spadesuit", 0x2660, false},
    {"squ", 0x25A1, false},
    {"square", 0x25A1, false},
    {"squf", 0x25AA, false},
    {"star", 0x2606, false},
    {"starf", 0x2605, false},
    {"sub", 0x2282, false},
    {"sube", 0x2286, false},
    {"subset", 0x2282, false},
    {"subseteq", 0x2286, false},
    {"sum", 0x2211, false},
    {"sup", 0x2283, false},
    {"sup1", 0x00B9, true},
    {"sup2", 0x00B2, true},
    {"sup3", 0x00B3, true},
    {"supe", 0x2287, false},
    {"supset", 0x2283, false},
    {"supseteq", 0x2287, false},
    {"swarr", 0x2199, false},
    {"szlig", 0x00DF, true},
    {"tau", 0x03C4, false},
    {"tcaron", 0x0165, false},
    {"there4", 0x2234, false},
    {"therefore", 0x2234, false},
    {"theta", 0x03B8, false},
    {"thetasym", 0x03D1, false},
    {"thetav", 0x03D1, false},
    {"thinsp", 0x2009, false},
    {"thorn", 0x00FE, true},
    {"tilde", 0x02DC, false},
    {"times", 0x00D7, true},
    {"tprime", 0x2034, false},
    {"trade", 0x2122, false},
    {"uArr", 0x21D1, false},
    {"uacute", 0x00FA, true},
    {"uarr", 0x2191, false},
    {"ucirc", 0x00FB, true},
    {"udblac", 0x0171, false},
    {"ugrave", 0x00F9, true},
    {"umacr", 0x016B, false},
    {"uml", 0x00A8, true},
    {"uparrow", 0x2191, false},
    {"upsih", 0x03D2, false},
    {"upsilon", 0x03C5, false},
    {"uring", 0x016F, false},
    {"uuml", 0x00FC, true},
    {"vee", 0x2228, false},
    {"vellip", 0x22EE, false},
    {"verbar", 0x007C, false},
    {"vert", 0x007C, false},
    {"wedge", 0x2227, false},
    {"weierp", 0x2118, false},
    {"xi", 0x03BE, false},
    {"yacute", 0x00FD, true},
    {"yen", 0x00A5, true},
    {"yuml", 0x00FF, true},
    {"zacute", 0x017A, false},
    {"zcaron", 0x017E, false},
    {"zdot", 0x017C, false},
    {"zeta", 0x03B6, false},
    {"zwj", 0x200D, false},
    {"zwnj", 0x200C, false},
};
// clang-format on
const std::size_t kNamedReferenceCount = sizeof kNamedReferences / sizeof kNamedReferences[0];

namespace {

struct Form {
    char32_t code;
    const char* form;
};
// ASCII forms of single characters beyond ASCII, by code point; ranges are handled
// in AsciiForm.
// clang-format off
constexpr Form kForms[] = {
    {0x00A0, " "}, {0x00A1, "!"}, {0x00A2, "c"}, {0x00A3, "GBP"}, {0x00A4, "$"},
    {0x00A5, "JPY"}, {0x00A6, "|"}, {0x00A7, "S"}, {0x00A8, "\""}, {0x00A9, "(C)"},
    {0x00AA, "a"}, {0x00AB, "<<"}, {0x00AC, "!"}, {0x00AD, ""}, {0x00AE, "(R)"},
    {0x00AF, "-"}, {0x00B0, "deg"}, {0x00B1, "+-"}, {0x00B2, "^2"}, {0x00B3, "^3"},
    {0x00B4, "'"}, {0x00B5, "u"}, {0x00B6, "P"}, {0x00B7, "."}, {0x00B8, ","},
    {0x00B9, "^1"}, {0x00BA, "o"}, {0x00BB, ">>"}, {0x00BC, "1/4"}, {0x00BD, "1/2"},
    {0x00BE, "3/4"}, {0x00BF, "?"}, {0x00C0, "A"}, {0x00C1, "A"}, {0x00C2, "A"},
    {0x00C3, "A"}, {0x00C4, "A"}, {0x00C5, "A"}, {0x00C6, "AE"}, {0x00C7, "C"},
    {0x00C8, "E"}, {0x00C9, "E"}, {0x00CA, "E"}, {0x00CB, "E"}, {0x00CC, "I"},
    {0x00CD, "I"}, {0x00CE, "I"}, {0x00CF, "I"}, {0x00D0, "D"}, {0x00D1, "N"},
    {0x00D2, "O"}, {0x00D3, "O"}, {0x00D4, "O"}, {0x00D5, "O"}, {0x00D6, "O"},
    {0x00D7, "x"}, {0x00D8, "O"}, {0x00D9, "U"}, {0x00DA, "U"}, {0x00DB, "U"},
    {0x00DC, "U"}, {0x00DD, "Y"}, {0x00DE, "Th"}, {0x00DF, "ss"}, {0x00E0, "a"},
    {0x00E1, "a"}, {0x00E2, "a"}, {0x00E3, "a"}, {0x00E4, "a"}, {0x00E5, "a"},
    {0x00E6, "ae"}, {0x00E7, "c"}, {0x00E8, "e"}, {0x00E9, "e"}, {0x00EA, "e"},
    {0x00EB, "e"}, {0x00EC, "i"}, {0x00ED, "i"}, {0x00EE, "i"}, {0x00EF, "i"},
    {0x00F0, "d"}, {0x00F1, "n"}, {0x00F2, "o"}, {0x00F3, "o"}, {0x00F4, "o"},
    {0x00F5, "o"}, {0x00F6, "o"}, {0x00F7, "/"}, {0x00F8, "o"}, {0x00F9, "u"},
    {0x00FA, "u"}, {0x00FB, "u"}, {0x00FC, "u"}, {0x00FD, "y"}, {0x00FE, "th"},
    {0x00FF, "y"}, {0x0100, "A"}, {0x0101, "a"}, {0x0102, "A"}, {0x0103, "a"},
    {0x0104, "A"}, {0x0105, "a"}, {0x0106, "C"}, {0x0107, "c"}, {0x0108, "C"},
    {0x0109, "c"}, {0x010A, "C"}, {0x010B, "c"}, {0x010C, "C"}, {0x010D, "c"},
    {0x010E, "D"}, {0x010F, "d"}, {0x0110, "D"}, {0x0111, "d"}, {0x0112, "E"},
    {0x0113, "e"}, {0x0114, "E"}, {0x0115, "e"}, {0x0116, "E"}, {0x0117, "e"},
    {0x0118, "E"}, {0x0119, "e"}, {0x011A, "E"}, {0x011B, "e"}, {0x011C, "G"},
    {0x011D, "g"}, {0x011E, "G"}, {0x011F, "g"}, {0x0120, "G"}, {0x0121, "g"},
    {0x0122, "G"}, {0x0123, "g"}, {0x0124, "H"}, {0x0125, "h"}, {0x0126, "H"},
    {0x0127, "h"}, {0x0128, "I"}, {0x0129, "i"}, {0x012A, "I"}, {0x012B, "i"},
    {0x012C, "I"}, {0x012D, "i"}, {0x012E, "I"}, {0x012F, "i"}, {0x0130, "I"},
    {0x0131, "i"}, {0x0132, "IJ"}, {0x0133, "ij"}, {0x0134, "J"}, {0x0135, "j"},
    {0x0136, "K"}, {0x0137, "k"}, {0x0138, "k"}, {0x0139, "L"}, {0x013A, "l"},
    {0x013B, "L"}, {0x013C, "l"}, {0x013D, "L"}, {0x013E, "l"}, {0x013F, "L"},
    {0x0140, "l"}, {0x0141, "L"}, {0x0142, "l"}, {0x0143, "N"}, {0x0144, "n"},
    {0x0145, "N"}, {0x0146, "n"}, {0x0147, "N"}, {0x0148, "n"}, {0x0149, "n"},
    {0x014A, "N"}, {0x014B, "n"}, {0x014C, "O"}, {0x014D, "o"}, {0x014E, "O"},
    {0x014F, "o"}, {0x0150, "O"}, {0x0151, "o"}, {0x0152, "OE"}, {0x0153, "oe"},
    {0x0154, "R"}, {0x0155, "r"}, {0x0156, "R"}, {0x0157, "r"}, {0x0158, "R"},
    {0x0159, "r"}, {0x015A, "S"}, {0x015B, "s"}, {0x015C, "S"}, {0x015D, "s"},
    {0x015E, "S"}, {0x015F, "s"}, {0x0160, "S"}, {0x0161, "s"}, {0x0162, "T"},
    {0x0163, "t"}, {0x0164, "T"}, {0x0165, "t"}, {0x0166, "T"}, {0x0167, "t"},
    {0x0168, "U"}, {0x0169, "u"}, {0x016A, "U"}, {0x016B, "u"}, {0x016C, "U"},
    {0x016D, "u"}, {0x016E, "U"}, {0x016F, "u"}, {0x0170, "U"}, {0x0171, "u"},
    {0x0172, "U"}, {0x0173, "u"}, {0x0174, "W"}, {0x0175, "w"}, {0x0176, "Y"},
    {0x0177, "y"}, {0x0178, "Y"}, {0x0179, "Z"}, {0x017A, "z"}, {0x017B, "Z"},
    {0x017C, "z"}, {0x017D, "Z"}, {0x017E, "z"}, {0x017F, "s"}, {0x0192, "f"},
    {0x02C6, "^"}, {0x02DC, "~"}, {0x0391, "A"}, {0x0392, "B"}, {0x0393, "G"},
    {0x0394, "D"}, {0x0395, "E"}, {0x0396, "Z"}, {0x0397, "E"}, {0x0398, "Th"},
    {0x0399, "I"}, {0x039A, "K"}, {0x039B, "L"}, {0x039C, "M"}, {0x039D, "N"},
    {0x039E, "X"}, {0x039F, "O"}, {0x03A0, "P"}, {0x03A1, "R"}, {0x03A3, "S"},
    {0x03A4, "T"}, {0x03A5, "Y"}, {0x03A6, "Ph"}, {0x03A7, "Ch"}, {0x03A8, "Ps"},
    {0x03A9, "O"}, {0x03B1, "a"}, {0x03B2, "b"}, {0x03B3, "g"}, {0x03B4, "d"},
    {0x03B5, "e"}, {0x03B6, "z"}, {0x03B7, "e"}, {0x03B8, "th"}, {0x03B9, "i"},
    {0x03BA, "k"}, {0x03BB, "l"}, {0x03BC, "m"}, {0x03BD, "n"}, {0x03BE, "x"},
    {0x03BF, "o"}, {0x03C0, "p"}, {0x03C1, "r"}, {0x03C2, "s"}, {0x03C3, "s"},
    {0x03C4, "t"}, {0x03C5, "y"}, {0x03C6, "ph"}, {0x03C7, "ch"}, {0x03C8, "ps"},
    {0x03C9, "o"}, {0x03D1, "th"}, {0x03D2, "Y"}, {0x03D5, "ph"}, {0x03D6, "p"},
    {0x03F5, "e"}, {0x2000, " "}, {0x2001, " "}, {0x2002, " "}, {0x2003, " "},
    {0x2004, " "}, {0x2005, " "}, {0x2006, " "}, {0x2007, " "}, {0x2008, " "},
    {0x2009, " "}, {0x200A, " "}, {0x200B, ""}, {0x200C, ""}, {0x200D, ""},
    {0x200E, ""}, {0x200F, ""}, {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"},
    {0x2013, "-"}, {0x2014, "--"}, {0x2015, "--"}, {0x2016, "||"}, {0x2017, "_"},
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x201C, "\""},
    {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2020, "+"}, {0x2021, "++"},
    {0x2022, "*"}, {0x2023, ">"}, {0x2024, "."}, {0x2025, ".."}, {0x2026, "..."},
    {0x2027, "-"}, {0x202A, ""}, {0x202B, ""}, {0x202C, ""}, {0x202D, ""},
    {0x202E, ""}, {0x202F, " "}, {0x2030, "o/oo"}, {0x2032, "'"}, {0x2033, "\""},
    {0x2034, "'''"}, {0x2035, "`"}, {0x2039, "<"}, {0x203A, ">"}, {0x203C, "!!"},
    {0x203E, "-"}, {0x2041, "^"}, {0x2043, "-"}, {0x2044, "/"}, {0x2052, "%"},
    {0x205F, " "}, {0x2060, ""}, {0x2061, ""}, {0x2062, ""}, {0x2063, ""},
    {0x2064, ""}, {0x20AC, "EUR"}, {0x2105, "c/o"}, {0x210F, "h"}, {0x2111, "I"},
    {0x2113, "l"}, {0x2116, "No"}, {0x2117, "(P)"}, {0x211C, "R"}, {0x2122, "(TM)"},
    {0x2126, "Ohm"}, {0x212B, "A"}, {0x2153, "1/3"}, {0x2154, "2/3"}, {0x2155, "1/5"},
    {0x2156, "2/5"}, {0x2157, "3/5"}, {0x2158, "4/5"}, {0x2159, "1/6"}, {0x215A, "5/6"},
    {0x215B, "1/8"}, {0x215C, "3/8"}, {0x215D, "5/8"}, {0x215E, "7/8"}, {0x2190, "<-"},
    {0x2191, "^"}, {0x2192, "->"}, {0x2193, "v"}, {0x2194, "<->"}, {0x21A6, "|->"},
    {0x21B5, "<-'"}, {0x21D0, "<="}, {0x21D1, "^"}, {0x21D2, "=>"}, {0x21D3, "v"},
    {0x21D4, "<=>"}, {0x2202, "d"}, {0x2205, "{}"}, {0x2208, "in"}, {0x2209, "!in"},
    {0x220B, "ni"}, {0x2212, "-"}, {0x2213, "-+"}, {0x2215, "/"}, {0x2216, "\\"},
    {0x2217, "*"}, {0x2218, "o"}, {0x2219, "."}, {0x221A, "sqrt"}, {0x221D, "~"},
    {0x221E, "inf"}, {0x2223, "|"}, {0x2225, "||"}, {0x2227, "^"}, {0x2228, "v"},
    {0x2236, ":"}, {0x223C, "~"}, {0x2245, "~="}, {0x2248, "~="}, {0x2260, "!="},
    {0x2261, "=="}, {0x2262, "!=="}, {0x2264, "<="}, {0x2265, ">="}, {0x226A, "<<"},
    {0x226B, ">>"}, {0x2295, "(+)"}, {0x2297, "(x)"}, {0x22A5, "_|_"}, {0x22C5, "."},
    {0x22EE, ":"}, {0x22EF, "..."}, {0x2308, "["}, {0x2309, "]"}, {0x230A, "["},
    {0x230B, "]"}, {0x2329, "<"}, {0x232A, ">"}, {0x2500, "-"}, {0x2501, "-"},
    {0x2502, "|"}, {0x2503, "|"}, {0x25A0, "#"}, {0x25A1, "[]"}, {0x25AA, "#"},
    {0x25AB, "[]"}, {0x25B2, "^"}, {0x25B6, ">"}, {0x25BA, ">"}, {0x25BC, "v"},
    {0x25C0, "<"}, {0x25C4, "<"}, {0x25C6, "*"}, {0x25CA, "<>"}, {0x25CB, "o"},
    {0x25CF, "*"}, {0x25E6, "o"}, {0x2605, "*"}, {0x2606, "*"}, {0x266D, "b"},
    {0x266F, "#"}, {0x2713, "X"}, {0x2714, "X"}, {0x2717, "x"}, {0x2718, "x"},
    {0x27E8, "<"}, {0x27E9, ">"}, {0x29EB, "<>"}, {0x3000, " "}, {0xFB00, "ff"},
    {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"}, {0xFE58, "-"},
    {0xFE63, "-"}, {0xFEFF, ""}, {0xFFFD, "?"},
};
// clang-format on

constexpr bool FormsSorted() {
    for (std::size_t i = 1; i < sizeof kForms / sizeof kForms[0]; ++i)
        if (kForms[i - 1].code >= kForms[i].code) return false;
    return true;
}
static_assert(FormsSorted());

// The code points of Windows-1252's bytes 0x80 to 0x9F (0 where it has none).
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Printable ASCII and the four white-space controls, one byte each, indexed by value.
constexpr std::array<char, 128> make_ascii() {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i)
        t[i] = static_cast<char>(i);
    return t;
}
constexpr std::array<char, 128> kAscii = make_ascii();

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const NamedReference* Find(std::string_view name) {
    const NamedReference* end = kNamedReferences + kNamedReferenceCount;
    const NamedReference* it = std::lower_bound(
        kNamedReferences, end, name,
        [](const NamedReference& r, std::string_view n) { return std::string_view(r.name) < n; });
    if (it != end && std::string_view(it->name) == name) return it;
    return nullptr;
}

// The longest legacy name is "frac12" and its kind (6 bytes).
constexpr std::size_t kLongestLegacy = 6;
// No name in the table is longer than this.
constexpr std::size_t kLongestName = 32;

std::optional<CharacterReference> Numeric(std::string_view text) {
    // text starts with "#".
    std::size_t i = 1;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first = i;
    char32_t value = 0;
    for (; i < text.size(); ++i) {
        int d = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        if (value > 0x10FFFF) value = 0x110000; // stays out of range, whatever follows
    }
    if (i == first || value == 0) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0)
        value = kWindows1252[value - 0x80];
    return CharacterReference{value, i};
}

} // namespace

std::optional<char32_t> NamedCharacter(std::string_view name) {
    if (const NamedReference* r = Find(name)) return r->code;
    return std::nullopt;
}

std::optional<CharacterReference> ReadCharacterReference(std::string_view text, bool in_attribute) {
    if (text.empty()) return std::nullopt;
    if (text[0] == '#') return Numeric(text);
    std::size_t run = 0;
    while (run < text.size() && run <= kLongestName && IsAlnum(text[run]))
        ++run;
    if (run == 0) return std::nullopt;
    if (run <= kLongestName && run < text.size() && text[run] == ';')
        if (const NamedReference* r = Find(text.substr(0, run)))
            return CharacterReference{r->code, run + 1};
    for (std::size_t n = std::min(run, kLongestLegacy); n >= 2; --n) {
        const NamedReference* r = Find(text.substr(0, n));
        if (r == nullptr || !r->legacy) continue;
        const char next = n < text.size() ? text[n] : '\0';
        if (next == ';') return CharacterReference{r->code, n + 1};
        if (in_attribute && (next == '=' || IsAlnum(next))) return std::nullopt;
        return CharacterReference{r->code, n};
    }
    return std::nullopt;
}

char32_t Windows1252(unsigned char byte) {
    if (byte < 0x80 || byte > 0x9F) return byte;
    return kWindows1252[byte - 0x80];
}

std::string_view AsciiForm(char32_t c) {
    if (c < 0x80) {
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            return std::string_view(&kAscii[c], 1);
        return "?";
    }
    // Combining accents follow the letter they mark.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0xFE20 && c <= 0xFE2F)) return "";
    // Fullwidth forms of ASCII.
    if (c >= 0xFF01 && c <= 0xFF5E) return std::string_view(&kAscii[c - 0xFEE0], 1);
    const Form* end = kForms + sizeof kForms / sizeof kForms[0];
    const Form* it = std::lower_bound(kForms, end, c,
                                      [](const Form& f, char32_t code) { return f.code < code; });
    if (it != end && it->code == c) return it->form;
    // Box drawing: corners and crossings.
    if (c >= 0x2500 && c <= 0x257F) return "+";
    return "?";
}

std::string_view Latin1Form(char32_t c, char& scratch) {
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF) || c == '\t' || c == '\n' ||
        c == '\r' || c == '\f') {
        scratch = static_cast<char>(static_cast<unsigned char>(c));
        return std::string_view(&scratch, 1);
    }
    return AsciiForm(c);
}

void AppendLatin1(std::string& out, char32_t c) {
    char scratch;
    out += Latin1Form(c, scratch);
}

void MakeTerminalSafe(std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            if ((b >= 0x20 && b != 0x7F) || b == '\t' || b == '\n' || b == '\f')
                out.push_back(static_cast<char>(b));
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = NextUTF8(text, pos);
        if (c == 0xA0)
            out.push_back(' ');
        else if (c <= 0x9F || c == 0xAD)
            continue; // C1 controls and the soft hyphen
        else if (c == 0xFFFD && pos - start == 1)
            out += "\xEF\xBF\xBD"; // a malformed byte
        else
            out.append(text, start, pos - start);
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    text = std::move(out);
}
