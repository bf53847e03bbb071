// Fuzz target: the page charset converter (talvira-utf8 and the shipped convert rules).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/HTMLparse.h"
#include "charref/utf8.h"
#include "retrieval/charset.h"

namespace {

std::size_t Count(std::string_view text, char c) {
    std::size_t n = 0;
    for (char b : text)
        n += b == c;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (Charset charset : {Charset::kUTF8, Charset::kWindows1252}) {
        const std::string out = ToLatin1(input, charset, true);
        // A page keeps every byte of its markup: the converter adds and removes no
        // "<", ">", quote or "&" (a character reference it writes starts with its own "&").
        for (char c : {'<', '>', '"', '\''})
            if (Count(out, c) != Count(input, c)) std::abort();
        // Nothing of a C1 control is left.
        for (char c : out) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b >= 0x80 && b <= 0x9F) std::abort();
        }
        // No state runs through the page: converting two pieces cut before an ASCII
        // byte gives the whole page's conversion, whatever the first piece held.
        if (size > 1) {
            std::size_t cut = 1 + data[0] % (size - 1);
            while (cut < size && data[cut] >= 0x80)
                ++cut;
            if (cut < size) {
                std::string pieces = ToLatin1(input.substr(0, cut), charset, true) +
                                     ToLatin1(input.substr(cut), charset, true);
                if (pieces != out) std::abort();
            }
        }
        const std::string plain = ToLatin1(input, charset, false);
        for (char c : plain) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b >= 0x80 && b <= 0x9F) std::abort();
        }
    }
    const char* names[] = {nullptr, "utf-8", "windows-1252", "iso-8859-1", "koi8-r"};
    for (const char* named : names) {
        std::string page = ConvertPage(input, false, named);
        if (page.empty() || !IsUTF8(page)) std::abort();
        MarkUp* list = HTMLParse(nullptr, page.c_str());
        FreeObjList(list);
        std::string text = ConvertPage(input, true, named);
        if (text.compare(0, 11, "<plaintext>") != 0) std::abort();
    }
    return 0;
}
