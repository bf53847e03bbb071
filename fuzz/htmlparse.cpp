// Fuzz target: the HTML tokenizer and the attribute reader on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/HTMLparse.h"

// Turns the input into a linked list of marks, asks each tag for a set of attributes and cleans a
// copy of each text. It aborts if cleaning lengthens a text or the input buffer has changed. The
// list goes back to HTMLParse only after the walk, which still reads its nodes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // ends at the first NUL
    MarkUp* list = HTMLParse(nullptr, text.c_str());
    static const char* const kAttributes[] = {"href",  "name",    "src", "type",
                                              "value", "colspan", "x"};
    for (MarkUp* m = list; m != nullptr; m = m->next) {
        const char* mark_text = m->tag != nullptr ? m->tag : m->end_tag;
        if (mark_text != nullptr) {
            // Each result belongs to the caller; free accepts null, so it needs no test first.
            for (const char* attribute : kAttributes)
                std::free(ParseMarkTag(mark_text, "a", attribute));
            std::free(ParseMarkTag(mark_text, "", "type"));
        }
        if (m->text != nullptr) {
            std::string copy = m->text;
            clean_white_space(copy.data());
            clean_text(copy.data());
            // The cleaners write through a bare pointer, so copy.size() keeps the old length;
            // strlen finds where the cleaned text now ends.
            if (std::strlen(copy.c_str()) > std::strlen(m->text)) std::abort();
        }
    }
    list = HTMLParse(list, nullptr);
    // the input was only read
    if (std::memcmp(text.data(), data, text.size()) != 0) std::abort();
    return 0;
}
