// Fuzz target: the charset decoders and the form encoder, the charset chosen by the first
// input byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "retrieval/decode.h"

namespace {

const char* const kCharsets[] = {
    "utf-8",        "windows-1252", "utf-16le",     "utf-16be",     "iso-8859-2",   "iso-8859-3",
    "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i",
    "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "windows-874",
    "windows-1250", "windows-1251", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "koi8-r",       "koi8-u",       "ibm866",       "macintosh",
    "shift_jis",    "euc-jp",       "iso-2022-jp",  "euc-kr",       "gbk",          "gb18030",
    "big5",
};
constexpr std::size_t kCount = sizeof kCharsets / sizeof kCharsets[0];

// The number of characters of well-formed UTF-8; aborts on a malformed sequence.
std::size_t Characters(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++n)
        if (!DecodeUTF8(utf8, pos)) std::abort();
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view charset = kCharsets[data[0] % kCount];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (CanonicalCharset(charset) != charset) std::abort();
    const std::string out = DecodeToUTF8(bytes, charset);
    const std::size_t characters = Characters(out);
    // Every byte stands for at most one character, however malformed (a UTF-16 mark
    // or unit is two bytes; GB18030's four-byte forms give one or two).
    if (characters > bytes.size()) std::abort();
    // Text after a fault is kept: an ASCII tail of the input is the tail of the output
    // in the charsets that keep ASCII as it is (after any state was reset by one).
    const bool ascii_based = charset.substr(0, 6) != "utf-16" && charset != "iso-2022-jp";
    if (ascii_based) {
        const std::string tail = "\nTAIL<>&\"";
        const std::string with = DecodeToUTF8(std::string(bytes) + tail, charset);
        if (with.size() < tail.size() - 1 ||
            with.compare(with.size() - (tail.size() - 1), tail.size() - 1, tail.substr(1)) != 0)
            std::abort();
    }
    // A single-byte charset gives exactly one character per byte, and pieces decode
    // the same as the whole.
    static const std::string_view kSingle[] = {"windows-1252", "koi8-r", "windows-1251",
                                               "iso-8859-6", "iso-8859-7"};
    for (std::string_view single : kSingle)
        if (charset == single) {
            if (characters != bytes.size()) std::abort();
            const std::size_t cut = bytes.empty() ? 0 : data[0] % bytes.size();
            if (DecodeToUTF8(bytes.substr(0, cut), charset) +
                    DecodeToUTF8(bytes.substr(cut), charset) !=
                out)
                std::abort();
        }
    // A form's text sent in the charset reads back without a fault: characters the
    // charset lacks went as references, ASCII went as it is.
    if (charset.substr(0, 6) != "utf-16") {
        const std::string sent = EncodeFromUTF8(out, charset);
        const std::string back = DecodeToUTF8(sent, charset);
        if (out.find("\xEF\xBF\xBD") == std::string::npos &&
            back.find("\xEF\xBF\xBD") != std::string::npos)
            std::abort();
        const std::string ascii = "a&#1;<b>=\"c\"";
        if (ascii_based && EncodeFromUTF8(ascii, charset) != ascii) std::abort();
    }
    return 0;
}
