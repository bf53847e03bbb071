// Tests of the charset decoders and of how a page's charset is chosen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "retrieval/charset.h"
#include "retrieval/decode.h"

namespace {

// The UTF-8 text in the charset iconv (the program) names to, or none if it fails.
std::optional<std::string> Iconv(const std::string& utf8, const char* to) {
    // mkstemp overwrites the six X's in place with the name it picked, so this has to be a
    // writable array and not a pointer to a literal. From then on path is the real name, used by
    // the command and by unlink. The text goes through a file because popen opens a pipe in one
    // direction only, and that one is needed for iconv's output.
    char path[] = "/tmp/talvira-decode-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return std::nullopt;
    // A short write counts as a failure, since iconv would otherwise convert a cut sample and the
    // test would blame the decoder. The file still reaches the unlink below in that case.
    bool written = write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size());
    close(fd);
    std::optional<std::string> out;
    if (written) {
        // A shell parses this line and neither part is quoted, so to must be a bare charset name
        // without blanks or shell characters, as the names in the table are.
        std::string command = std::string("iconv -f UTF-8 -t ") + to + " " + path;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::string bytes;
            char buffer[4096];
            // The loop ends when fread gives 0, at the end of the output or on an error. Appending
            // by count keeps zero bytes, which UTF-16 output is full of: "a" in UTF-16LE is 61 00.
            for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                bytes.append(buffer, n);
            // pclose waits for the command and returns its exit status. Anything but 0, such as
            // for an unknown charset name or a character the charset lacks, leaves out empty, so
            // partial output is never taken for a result.
            if (pclose(pipe) == 0) out = bytes;
        }
    }
    unlink(path);
    return out;
}

// U+FFFD in UTF-8. It is a std::string so that the tables can write "a" + kFFFD + "b"; two plain
// literals cannot be joined with +.
const std::string kFFFD = "\xEF\xBF\xBD";

// Labels match whatever their letter case and with blanks around them, but as a whole: "utf-8;"
// and two labels in one string are unknown. An unknown label gives an empty name, which callers
// can test for.
TEST(CharsetLabels, WebLabelsNameTheirDecoders) {
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"UTF-8", "utf-8"},
        {"utf8", "utf-8"},
        {" utf-8 ", "utf-8"},
        // ISO 8859-1 and ASCII are read as Windows-1252, as browsers do.
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"ascii", "windows-1252"},
        {"cp1252", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"iso-8859-11", "windows-874"},
        {"latin2", "iso-8859-2"},
        {"iso_8859-5", "iso-8859-5"},
        {"iso-8859-8-i", "iso-8859-8-i"},
        {"ISO-8859-15", "iso-8859-15"},
        {"iso-8859-16", "iso-8859-16"},
        {"cp1251", "windows-1251"},
        {"x-cp1250", "windows-1250"},
        {"windows-1258", "windows-1258"},
        {"KOI8-R", "koi8-r"},
        {"koi8-ru", "koi8-u"},
        {"sjis", "shift_jis"},
        {"x-sjis", "shift_jis"},
        {"csShiftJIS", "shift_jis"},
        {"Shift_JIS", "shift_jis"},
        {"windows-31j", "shift_jis"},
        {"gb2312", "gbk"},
        {"GB_2312-80", "gbk"},
        {"gb18030", "gb18030"},
        {"big5-hkscs", "big5"},
        {"ks_c_5601-1987", "euc-kr"},
        {"EUC-JP", "euc-jp"},
        {"ISO-2022-JP", "iso-2022-jp"},
        {"utf-16", "utf-16le"},
        {"UTF-16BE", "utf-16be"},
        {"x-unknown", ""},
        {"", ""},
        {"utf-8;", ""},
        {"koi8-r koi8-u", ""},
    };
    // The label in the message tells the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : cases)
        EXPECT_EQ(CanonicalCharset(c.label), c.name) << c.label;
}

// Each charset's decoder reads what iconv (the program) writes for a sample of the
// characters it holds, and a few bytes known by heart, read the same way.
TEST(Decoders, ReadEachCharsetAsIconvWritesIt) {
    // Each row is a round trip: the UTF-8 sample goes through iconv into the charset's bytes, and
    // DecodeToUTF8 must bring back the same sample. A sample may therefore hold only characters
    // its charset has, or iconv fails before the decoder is tried.
    const struct {
        const char* label;
        // Kept apart from label because the two sides name some charsets differently, such as
        // shift_jis and CP932. The LE and BE names fix the byte order of the UTF-16 rows, whose
        // last characters include one outside the basic plane: U+1F600 becomes the pair D83D DE00.
        const char* iconv_name;
        // A \x escape takes every hex digit that follows it, so a literal is split where the next
        // letter is one of a to f, as before "ern" in the ISO 8859-2 row.
        std::string sample;
    } cases[] = {
        {"utf-8", "UTF-8", "na\xc3\xafve \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80"},
        {"utf-16le", "UTF-16LE", "a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80<"},
        {"utf-16be", "UTF-16BE", "a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80<"},
        {"windows-1252", "CP1252", "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac"},
        {"iso-8859-2", "ISO-8859-2",
         "P\xc5\x99\xc3\xad\xc5\xa1"
         "ern\xc4\x9b \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd"},
        {"iso-8859-3", "ISO-8859-3", "\xc4\x9f\xc4\xa7\xc5\x9d"},
        {"iso-8859-4", "ISO-8859-4", "\xc4\x81\xc4\xa3\xc5\xab"},
        {"iso-8859-5", "ISO-8859-5", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"iso-8859-6", "ISO-8859-6", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"},
        {"iso-8859-7", "ISO-8859-7", "\xce\x93\xce\xb5\xce\xb9\xce\xac"},
        {"iso-8859-8", "ISO-8859-8", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        {"iso-8859-10", "ISO-8859-10", "\xc5\x8b\xc5\xa7\xc3\xb0\xc4\xb8"},
        {"iso-8859-13", "ISO-8859-13", "\xc5\xb3\xc4\x97\xe2\x80\x9d"},
        {"iso-8859-14", "ISO-8859-14", "\xe1\xba\x81\xc5\xb5"},
        {"iso-8859-15", "ISO-8859-15", "\xe2\x82\xac\xc5\x93"},
        {"iso-8859-16", "ISO-8859-16", "\xc8\x99\xc8\x9b\xe2\x82\xac"},
        {"windows-874", "CP874", "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa"},
        {"windows-1250", "CP1250", "\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x80\x9e"},
        {"windows-1251", "CP1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x80\x94"},
        {"windows-1253", "CP1253", "\xce\x93\xce\xb5\xce\xb9\xce\xac"},
        {"windows-1254", "CP1254", "\xc4\x9f\xc4\xb1\xc5\x9f"},
        {"windows-1255", "CP1255", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        {"windows-1256", "CP1256", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"},
        {"windows-1257", "CP1257", "\xc5\xb3\xc4\x97"},
        {"windows-1258", "CP1258", "Vi\xe1\xbb\x87t"},
        {"koi8-r", "KOI8-R", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"koi8-u", "KOI8-U", "\xd1\x97\xd1\x94\xd2\x91"},
        {"shift_jis", "CP932", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xef\xbd\xb1 \\"},
        {"euc-jp", "EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae"},
        {"iso-2022-jp", "ISO-2022-JP", "a\xe6\x97\xa5\xe6\x9c\xac b"},
        {"gbk", "GBK", "\xe4\xb8\xad\xe6\x96\x87\xe7\xbd\x91"},
        {"gb18030", "GB18030", "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80"},
        {"big5", "BIG5", "\xe4\xb8\xad\xe6\x96\x87\xe7\xb6\xb2"},
        {"euc-kr", "EUC-KR", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<std::string> bytes = Iconv(c.sample, c.iconv_name);
        // ASSERT and not EXPECT, since the next line dereferences bytes, which must hold a value.
        // It leaves the whole test, so later rows and the table of known bytes are not run either.
        ASSERT_TRUE(bytes) << "iconv -t " << c.iconv_name << " failed";
        EXPECT_EQ(DecodeToUTF8(*bytes, CanonicalCharset(c.label)), c.sample);
    }
    // Bytes known by heart, so the table does not rest on iconv alone.
    const struct {
        // These may be aliases such as "sjis" or "latin1", because the loop passes them through
        // CanonicalCharset before decoding.
        const char* label;
        std::string bytes;
        std::string utf8;
    } known[] = {
        {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"sjis", "\x93\xfa\x96\x7b\\", "\xe6\x97\xa5\xe6\x9c\xac\\"}, // 0x5C stays a backslash
        {"gb2312", "\xd6\xd0", "\xe4\xb8\xad"},
        {"big5", "\xa4\xa4", "\xe4\xb8\xad"},
        {"euc-kr", "\xc7\xd1", "\xed\x95\x9c"},
        {"latin1", "\x93q\x94\x80", "\xe2\x80\x9cq\xe2\x80\x9d\xe2\x82\xac"},
        {"latin1", "\x81\xff", "\xc2\x81\xc3\xbf"}, // undefined in Windows-1252: the C1 control
        {"iso-8859-7", "\xc1", "\xce\x91"},
    };
    for (const auto& c : known)
        EXPECT_EQ(DecodeToUTF8(c.bytes, CanonicalCharset(c.label)), c.utf8) << c.label;
}

// A malformed or cut-short sequence is one U+FFFD, and the text after it is kept.
TEST(Decoders, MalformedSequencesBecomeReplacementCharacters) {
    // The rows fix how much a fault consumes. E6 BC at the end is a good start cut short and gives
    // one mark, while ED A0 80 gives three, as A0 cannot follow ED in UTF-8. A wrong trail byte is
    // read again as text: C7 0A gives a mark and then the newline, so a stray lead byte cannot
    // swallow the character after it.
    const struct {
        const char* name;
        // Passed to DecodeToUTF8 as it stands, so it has to be the canonical name and not an
        // alias.
        const char* charset;
        // UTF-16 rows need the constructor with a length, since a plain literal would end at its
        // first zero byte. In the lone surrogate row the units are 0061, D800 and 0062, and the
        // "b" after the bad unit must survive.
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"UTF-8 stray byte", "utf-8",
         "a\xff"
         "b",
         "a" + kFFFD + "b"},
        {"UTF-8 cut short", "utf-8", "a\xe6\xbc", "a" + kFFFD},
        {"UTF-8 surrogate", "utf-8", "\xed\xa0\x80z", kFFFD + kFFFD + kFFFD + "z"},
        {"Shift_JIS bad lead", "shift_jis", "\x93\xfa\xa0x\x96\x7b",
         "\xe6\x97\xa5" + kFFFD + "x\xe6\x9c\xac"},
        {"Shift_JIS cut short", "shift_jis", "ab\x93", "ab" + kFFFD},
        {"EUC-JP cut short", "euc-jp", "\xa4\xa2\xa4", "\xe3\x81\x82" + kFFFD},
        {"EUC-JP bad trail", "euc-jp",
         "\xa4"
         "ab",
         kFFFD + "ab"},
        {"GBK bad trail", "gbk", "\xd6 x\xd6\xd0", kFFFD + " x\xe4\xb8\xad"},
        {"Big5 cut short", "big5", "\xa4\xa4\xa4", "\xe4\xb8\xad" + kFFFD},
        {"EUC-KR bad trail", "euc-kr", "\xc7\n\xc7\xd1", kFFFD + "\n\xed\x95\x9c"},
        {"UTF-16 odd byte at the end", "utf-16le", std::string("a\0b", 3), "a" + kFFFD},
        {"UTF-16 lone surrogate", "utf-16le",
         std::string("a\0\x00\xd8"
                     "b\0",
                     6),
         "a" + kFFFD + "b"},
        {"ISO-2022-JP cut short escape", "iso-2022-jp", "ok\x1b$", "ok" + kFFFD},
        {"ISO 8859-6 unassigned byte", "iso-8859-6",
         "a\xa1"
         "b",
         "a" + kFFFD + "b"},
        {"KOI8-R never fails", "koi8-r", "\xff\x80", "\xd0\xaa\xe2\x94\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeToUTF8(c.bytes, c.charset), c.utf8) << c.name;
    // Long input crosses the decoder's buffer with a fault inside each piece.
    std::string bytes, expected;
    // 9000 bytes go in and 18000 are expected: each round of three bytes gives a three-byte
    // character and a three-byte U+FFFD. As three divides no power of two, cuts at multiples of
    // such a size fall at changing places in the pattern, between lead and trail byte too.
    for (int i = 0; i < 3000; ++i) {
        bytes += "\x93\xfa\xff";
        expected += "\xe6\x97\xa5" + kFFFD;
    }
    EXPECT_EQ(DecodeToUTF8(bytes, "shift_jis"), expected);
}

// The decoder itself removes the mark, so callers need not strip it. For the UTF-16 names the mark
// also overrides the order in the name: FE FF 00 61 is "a" even under utf-16le, where 00 61 alone
// would be U+6100.
TEST(Decoders, ByteOrderMarksAreDroppedAndGiveTheByteOrder) {
    const struct {
        const char* charset;
        // The length counts the written zero bytes but not the literal's own terminator. In "\0a"
        // the escape ends before the "a", which is no octal digit; a digit there would become part
        // of it.
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"utf-8", "\xef\xbb\xbfok", "ok"},
        {"utf-16le",
         std::string("\xff\xfe"
                     "a\0",
                     4),
         "a"},
        {"utf-16be", std::string("\xfe\xff\0a", 4), "a"},
        // The mark wins over the byte order a label gave.
        {"utf-16le", std::string("\xfe\xff\0a", 4), "a"},
        {"utf-16be",
         std::string("\xff\xfe"
                     "a\0",
                     4),
         "a"},
        // A UTF-16 label without a mark is little-endian.
        {"utf-16le", std::string("a\0", 2), "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeToUTF8(c.bytes, c.charset), c.utf8) << c.charset;
}

// MetaCharset gives a canonical name, or an empty string when no usable declaration is found. An
// unknown label does not end the search, but the first known one does. A content attribute counts
// only with http-equiv in the same tag, in either order, so the choice depends on the tag's
// attributes together.
TEST(MetaPrescan, FindsTheDeclarationAsBrowsersDo) {
    const struct {
        const char* name;
        // With 4096 blanks in front, the tag starts at offset 4096, the first byte past the
        // scanned part. An unquoted value runs up to a blank or ">", so "gbk/" is looked up with
        // its slash and is unknown, while the quoted "gbk" before "/>" is found.
        std::string html;
        const char* charset;
    } cases[] = {
        {"meta charset", "<meta charset=\"koi8-r\"><p>x", "koi8-r"},
        {"unquoted, upper case", "<META CHARSET=Shift_JIS>", "shift_jis"},
        {"single quotes, blanks", "<meta charset = 'cp1251' >", "windows-1251"},
        {"http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">",
         "windows-1251"},
        {"content before http-equiv",
         "<meta content='text/html;charset=euc-kr' http-equiv=content-type>", "euc-kr"},
        {"quoted charset in content",
         "<meta http-equiv=content-type content='text/html; charset=\"big5\"'>", "big5"},
        {"content without http-equiv", "<meta content=\"text/html; charset=big5\">", ""},
        {"self-closing", "<meta charset=\"gbk\"/>", "gbk"},
        {"unquoted value takes the slash", "<meta charset=gbk/>", ""},
        {"in a comment", "<!-- <meta charset=big5> --><meta charset=euc-jp>", "euc-jp"},
        {"inside another tag's attribute", "<a title=\"<meta charset=big5>\">x</a>", ""},
        {"unknown label, then a known one", "<meta charset=x-foo><meta charset=iso-8859-2>",
         "iso-8859-2"},
        {"UTF-16 means UTF-8", "<meta charset=utf-16le>", "utf-8"},
        {"metadata is no meta", "<metadata charset=big5>", ""},
        {"first wins", "<meta charset=koi8-r><meta charset=big5>", "koi8-r"},
        {"beyond 4096 bytes", std::string(4096, ' ') + "<meta charset=koi8-r>", ""},
        {"cut off", "<meta charset=\"koi8-r", ""},
        {"none", "<p>charset=koi8-r", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetaCharset(c.html), c.charset) << c.name;
}

// Each row sets a stronger hint against a weaker one that would give another answer, so changing
// the order of the steps breaks a row. Plain ASCII is also well-formed UTF-8, yet it ends in the
// default: the UTF-8 check needs at least one byte above 7F to decide.
TEST(Sniffing, ByteOrderMarkThenTypeThenMetaThenBytes) {
    const struct {
        const char* name;
        std::string bytes;
        // The label given from outside the bytes. Empty or unknown, it is passed over and the next
        // step decides.
        const char* type;
        bool html;
        const char* charset;
        // Checked beside the charset because one charset can come from several steps: utf-8 is the
        // answer both for a mark and for the UTF-8 check.
        CharsetSource source;
    } cases[] = {
        {"mark before the type", "\xef\xbb\xbf<meta charset=koi8-r>", "iso-8859-1", true, "utf-8",
         CharsetSource::kByteOrderMark},
        {"UTF-16 mark", std::string("\xff\xfe<\0", 4), "windows-1251", true, "utf-16le",
         CharsetSource::kByteOrderMark},
        {"type before meta", "<meta charset=windows-1251>", "koi8-r", true, "koi8-r",
         CharsetSource::kType},
        {"unknown type label, meta", "<meta charset=windows-1251>", "x-foo", true, "windows-1251",
         CharsetSource::kMeta},
        {"meta before the bytes", "<meta charset=big5>\xc3\xa9", "", true, "big5",
         CharsetSource::kMeta},
        {"plain text has no meta", "<meta charset=big5>\xc3\xa9", "", false, "utf-8",
         CharsetSource::kUTF8Check},
        {"well-formed UTF-8", "caf\xc3\xa9", "", true, "utf-8", CharsetSource::kUTF8Check},
        {"malformed UTF-8", "caf\xe9", "", true, "windows-1252", CharsetSource::kDefault},
        {"ASCII", "plain", "", true, "windows-1252", CharsetSource::kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SniffedCharset sniffed = SniffCharset(c.bytes, c.type, c.html);
        EXPECT_EQ(sniffed.charset, c.charset);
        EXPECT_EQ(sniffed.source, c.source);
    }
}

// Pages in every charset come out in UTF-8, markup and references as they were,
// and malformed sequences as U+FFFD; the charset chosen is told.
TEST(ConvertPage, DecodesPagesInEveryCharset) {
    // The rows run sniffing and decoding together. In the KOI8-R row, C3 A9 would be well-formed
    // UTF-8 for one letter, but the meta tag makes it two KOI8-R characters. That tag stays in the
    // output unchanged, so after conversion it no longer tells how the text is encoded.
    const struct {
        const char* name;
        std::string bytes;
        // Null stands for no label at all; the mark, the meta tag or the bytes then decide.
        const char* named;
        // Plain text gets "<plaintext>" put in front and its own "<b>" is left unescaped, since
        // that tag makes a parser take all that follows as text.
        bool plain;
        // In the UTF-16 row the last unit is stored as 22 20, the bytes of a quote and a blank,
        // but is the single character U+2022. Markup can thus be looked for only after decoding.
        std::string out;
        const char* charset;
    } cases[] = {
        {"Windows-1251 by type", "<p>\xcf\xf0\xe8\xe2\xe5\xf2 \x97 \xe9", "windows-1251", false,
         "<p>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x80\x94 \xd0\xb9",
         "windows-1251"},
        {"KOI8-R by meta", "<meta charset=\"koi8-r\"><p>\xc3\xa9\xf0", nullptr, false,
         "<meta charset=\"koi8-r\"><p>\xd1\x86\xe2\x95\x98\xd0\x9f", "koi8-r"},
        {"Shift_JIS by type", "<p title=\"\x93\xfa\">\x96\x7b\\&eacute;", "sjis", false,
         "<p title=\"\xe6\x97\xa5\">\xe6\x9c\xac\\&eacute;", "shift_jis"},
        {"UTF-16 by its mark", std::string("\xff\xfe<\0p\0>\0\xe9\0\x22\x20", 12), nullptr, false,
         "<p>\xc3\xa9\xe2\x80\xa2", "utf-16le"},
        {"Latin-1 read as Windows-1252", "<p>\x93q\x94 \xe9", "iso-8859-1", false,
         "<p>\xe2\x80\x9cq\xe2\x80\x9d \xc3\xa9", "windows-1252"},
        {"plain Windows-1251", "\xcf\xf0\xe8 \x85 <b>", "windows-1251", true,
         "<plaintext>\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x80\xa6 <b>", "windows-1251"},
        {"plain UTF-16 stops at its first 0 character", std::string("\xfe\xff\0a\0\0\0b", 8),
         nullptr, true, "<plaintext>a", "utf-16be"},
        {"unknown label: the bytes decide", "<p>caf\xc3\xa9", "x-foo", false, "<p>caf\xc3\xa9",
         "utf-8"},
        {"broken UTF-8", "<p>a\xc3(\xed\xa0\x80z", "utf-8", false,
         "<p>a\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", "utf-8"},
        {"broken Shift_JIS", "<p>\x93 a\x93", "shift_jis", false, "<p>\xef\xbf\xbd a\xef\xbf\xbd",
         "shift_jis"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row starts with an empty name and cannot pass on
        // the one left by the row before. ConvertPage fills it, so its check has to come second.
        std::string charset;
        EXPECT_EQ(ConvertPage(c.bytes, c.plain, c.named, &charset), c.out) << c.name;
        EXPECT_EQ(charset, c.charset) << c.name;
    }
}

} // namespace

namespace {

// A form's UTF-8 text in the charset it is sent in: characters the charset lacks as
// decimal references; accept-charset picks the first label a decoder takes.
TEST(EncodeFromUTF8, SendsTextInThePagesCharset) {
    // A reference holds the code point in decimal: U+6F22 is 28450, sent as "&#28450;". In
    // ISO-2022-JP the escape 1B $ B opens the two-byte set and 1B ( B must return to ASCII before
    // the "x", or that letter would be read as half of a pair.
    const struct {
        const char* charset;
        // May be malformed: the lone FF in the first row is sent as U+FFFD, so even UTF-8 to UTF-8
        // is not a plain copy.
        std::string text;
        std::string sent;
    } cases[] = {
        {"utf-8", "\xe6\xbc\xa2 a\xff", "\xe6\xbc\xa2 a\xef\xbf\xbd"},
        {"windows-1251", "\xd0\x9f\xd1\x80\xd0\xb8 \xe6\xbc\xa2!", "\xcf\xf0\xe8 &#28450;!"},
        {"windows-1252", "caf\xc3\xa9 \xe2\x80\x9c\xe2\x82\xac\xf0\x9f\x98\x80",
         "caf\xe9 \x93\x80&#128512;"},
        {"koi8-r", "\xd0\x9f\xd1\x80\xd0\xb8", "\xf0\xd2\xc9"},
        {"shift_jis", "\xe6\x97\xa5\xe6\x9c\xac\xce\xa9", "\x93\xfa\x96\x7b\x83\xb6"},
        {"iso-2022-jp", "\xe6\x97\xa5x", "\x1b$BF|\x1b(Bx"},
        {"utf-16le", "\xe6\xbc\xa2", "\xe6\xbc\xa2"}, // forms of UTF-16 pages send UTF-8
        {"iso-8859-7", "\xce\xb1\xd0\x96", "\xe1&#1046;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeFromUTF8(c.text, c.charset), c.sent) << c.charset;
    // Commas and blanks both separate labels. "x-bogus" is passed over, KOI8-R is taken under its
    // canonical name, and utf-8 is not reached though it is known.
    EXPECT_EQ(FormCharset("x-bogus, KOI8-R utf-8", "windows-1251"), "koi8-r");
    // With an empty list the page's own charset, the second argument, is used.
    EXPECT_EQ(FormCharset("", "windows-1251"), "windows-1251");
    // When neither the list nor the page gives a known label, the answer is utf-8, so the result
    // can always be handed to EncodeFromUTF8.
    EXPECT_EQ(FormCharset("unknown", "x-unknown"), "utf-8");
    // The page's charset is looked up as a label too, so an alias comes back as its canonical
    // name.
    EXPECT_EQ(FormCharset("", "latin1"), "windows-1252");
}

} // namespace
