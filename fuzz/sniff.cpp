// Fuzz target: the page charset sniffer, the <meta> prescan and the page conversion.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/HTMLparse.h"
#include "charref/utf8.h"
#include "retrieval/charset.h"
#include "retrieval/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kTypes[] = {"",          "x-foo",  "utf-8",  "latin1",
                                         "shift_jis", "utf-16", "koi8-r", "iso-2022-jp"};
    if (size == 0) return 0;
    const char* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const bool plain = data[0] & 0x80;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const SniffedCharset sniffed = SniffCharset(bytes, type, !plain);
    // The sniffer always names a charset the decoders take.
    if (sniffed.charset.empty() || CanonicalCharset(sniffed.charset) != sniffed.charset)
        std::abort();
    const std::string_view meta = MetaCharset(bytes);
    if (!meta.empty() && CanonicalCharset(meta) != meta) std::abort();
    if (meta.substr(0, 6) == "utf-16") std::abort();
    const std::string page = ConvertPage(bytes, plain, *type ? type : nullptr);
    if (page.empty()) std::abort();
    if (plain && page.compare(0, 11, "<plaintext>") != 0) std::abort();
    // The page is well-formed UTF-8, whatever the bytes were.
    if (!IsUTF8(page)) std::abort();
    MarkUp* list = HTMLParse(nullptr, page.c_str());
    FreeObjList(list);
    return 0;
}
