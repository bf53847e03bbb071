// HTML tokenizer: splits a document into text and mark tokens, expands entities, reads attributes.
#include "html/HTMLparse.h"

#include "charref/charref.h"
#include "charref/utf8.h"
#include "core/ascii.h"
#include "core/dmem.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

char* copy_range(const char* start, std::size_t length) {
    char* s = static_cast<char*>(alloc_mem(length + 1));
    std::memcpy(s, start, length);
    s[length] = '\0';
    return s;
}

} // namespace

// The storage of one parsed list: a private copy of the document, in which every
// token's string is a stretch ended by writing a NUL over the "<" or ">" behind
// it, and blocks of token records. A list costs a handful of allocations instead
// of one per token. Each token of the list points here; the store counts the
// tokens linked into the list and goes when FreeObjList has released the last.
struct TokenStore {
    char* text = nullptr;
    std::vector<std::pair<MarkUp*, std::size_t>> blocks; // records, count
    std::size_t used = 0;                                // records used in the last block
    std::size_t linked = 0;                              // tokens of the list not yet freed

    TokenStore() = default;
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    void AddBlock(std::size_t n) {
        auto* b = static_cast<MarkUp*>(alloc_mem(n * sizeof(MarkUp)));
        blocks.emplace_back(b, n);
        used = 0;
    }
    MarkUp* NewRecord() {
        if (blocks.empty())
            AddBlock(64);
        else if (used == blocks.back().second)
            AddBlock(blocks.back().second * 2);
        MarkUp* m = blocks.back().first + used++;
        *m = MarkUp{};
        m->store = this;
        return m;
    }
    ~TokenStore() {
        for (const auto& block : blocks)
            std::free(block.first);
        std::free(text);
    }
};

namespace {

using Arena = TokenStore;

// A token whose string is the stretch [start, start + length) of the arena's
// text, ended in place; entities are expanded when it holds a "&" (in_mark: by
// the rules of attribute values).
MarkUp* new_token(Arena& arena, char* start, std::size_t length, bool amp, bool in_mark,
                  char** string) {
    MarkUp* m = arena.NewRecord();
    start[length] = '\0';
    if (amp) clean_text(start, in_mark);
    *string = start;
    return m;
}

// Lower-case comparison of word (already lower case) at p, within end.
bool lower_match(const char* p, const char* end, const char* word) {
    for (; *word != '\0'; ++p, ++word) {
        if (p >= end ||
            map_table[static_cast<unsigned char>(*p)] != static_cast<unsigned char>(*word))
            return false;
    }
    return true;
}

// The first byte in [p, end) equal to a or b, else end. Tokens are short, so a
// 16-byte step beats two calls of memchr.
inline const char* find_either(const char* p, const char* end, char a, char b) {
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return end;
}

// Ordinary text: up to the first "<" followed by a letter, "/" and a letter, "!" or "?".
// *amp is set when the text holds a "&".
const char* get_text(const char* p, const char* end, bool* amp) {
    while (p < end) {
        const char* lt = find_either(p, end, '<', '&');
        if (lt == end) return end;
        if (*lt == '&') {
            *amp = true;
            p = lt + 1;
            continue;
        }
        if (lt + 1 < end) {
            unsigned char c = static_cast<unsigned char>(lt[1]);
            if (AsciiIsAlpha(c) || c == '!' || c == '?') return lt;
            if (c == '/' && lt + 2 < end && AsciiIsAlpha(static_cast<unsigned char>(lt[2])))
                return lt;
        }
        p = lt + 1;
    }
    return end;
}

MarkKind mark_type_of(std::string_view name);

// Literal block of xmp and listing: up to the first end mark of either kind.
const char* get_plain_text(const char* p, const char* end) {
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
        if (lt == nullptr) return end;
        if (lt + 1 < end && lt[1] == '/') {
            MarkKind k = mark_type_of(std::string_view(lt + 2, end - (lt + 2)));
            if (k == MARK_XMP || k == MARK_LISTING) return lt;
        }
        p = lt + 1;
    }
    return end;
}

const char* find(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, end - p));
}

const char* find_str(const char* p, const char* end, std::string_view s) {
    while (p < end && static_cast<std::size_t>(end - p) >= s.size()) {
        const char* q = find(p, end, s[0]);
        if (q == nullptr || static_cast<std::size_t>(end - q) < s.size()) return nullptr;
        if (std::memcmp(q, s.data(), s.size()) == 0) return q;
        p = q + 1;
    }
    return nullptr;
}

enum class MarkResult { Token, Skipped, End };

MarkUp* text_token(Arena& arena, char* start, std::size_t length, bool expand);

// Reads what starts at p (on "<"): a mark, a comment, a declaration, a processing
// instruction or a CDATA section. On Token, *token is the new mark (or the text of
// a CDATA section); *next is where reading goes on (behind the ">").
MarkResult get_mark(Arena& arena, char* base, const char* text, const char* p, const char* end,
                    MarkUp** token, const char** next) {
    *token = nullptr;
    if (p + 1 < end && p[1] == '!') {
        const char* close = nullptr;
        if (end - p >= 4 && p[2] == '-' && p[3] == '-') {
            // "<!-->" and "<!--->" are whole comments; any other ends at the first "-->"
            // (or "--!>").
            if (p + 4 < end && p[4] == '>') {
                close = p + 4;
            } else if (p + 5 < end && p[4] == '-' && p[5] == '>') {
                close = p + 5;
            } else {
                for (const char* q = p + 4; (q = find_str(q, end, "--")) != nullptr; ++q) {
                    if (q + 2 < end && q[2] == '>') {
                        close = q + 2;
                        break;
                    }
                    if (q + 3 < end && q[2] == '!' && q[3] == '>') {
                        close = q + 3;
                        break;
                    }
                }
            }
        } else if (end - p >= 9 && std::memcmp(p + 2, "[CDATA[", 7) == 0) {
            // The section's text is shown as it stands.
            const char* start = p + 9;
            const char* stop = find_str(start, end, "]]>");
            *next = stop != nullptr ? stop + 3 : end;
            if (stop == nullptr) stop = end;
            if (stop == start) return MarkResult::Skipped;
            *token = text_token(arena, base + (start - text), stop - start, false);
            return MarkResult::Token;
        }
        if (close == nullptr) close = find(p + 2, end, '>');
        if (close == nullptr) return MarkResult::End;
        *next = close + 1;
        return MarkResult::Skipped;
    }
    if (p + 1 < end && p[1] == '?') {
        // A processing instruction ("<?xml ...?>") ends at the first ">".
        const char* close = find(p + 2, end, '>');
        if (close == nullptr) return MarkResult::End;
        *next = close + 1;
        return MarkResult::Skipped;
    }

    const char* close = nullptr;
    bool amp = false;
    for (close = p + 1;; ++close) {
        close = find_either(close, end, '>', '&');
        if (close == end) return MarkResult::End;
        if (*close == '>') break;
        amp = true;
    }

    char* copy = nullptr;
    MarkUp* m = new_token(arena, base + (p + 1 - text), close - (p + 1), amp, true, &copy);
    // The name ends before the NUL, so the length before expansion bounds it.
    const std::size_t length = close - (p + 1);
    if (copy[0] == '/') {
        m->is_end = 1;
        m->end_tag = copy;
        m->type = mark_type_of(std::string_view(copy + 1, length - 1));
    } else {
        m->tag = copy;
        m->type = mark_type_of(std::string_view(copy, length));
    }
    *token = m;
    *next = close + 1;
    return MarkResult::Token;
}

MarkUp* text_token(Arena& arena, char* start, std::size_t length, bool expand) {
    char* text = nullptr;
    MarkUp* m = new_token(arena, start, length, expand, false, &text);
    m->type = MARK_TEXT;
    m->text = text;
    return m;
}

constexpr std::array<unsigned char, 256> make_map_table() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}
constexpr std::array<unsigned char, 256> kMap = make_map_table();

// Mark names in the order they are tried.
// Up to 16 bytes of a name packed into two words, for comparing in one step.
struct Packed {
    std::uint64_t lo = 0, hi = 0;
    constexpr bool operator==(const Packed&) const = default;
};
constexpr void pack_byte(Packed& k, std::size_t i, unsigned char c) {
    if (i < 8)
        k.lo |= std::uint64_t{c} << (8 * i);
    else
        k.hi |= std::uint64_t{c} << (8 * (i - 8));
}
constexpr Packed pack(const char* s) {
    Packed k;
    for (std::size_t i = 0; s[i] != '\0'; ++i)
        pack_byte(k, i, static_cast<unsigned char>(s[i]));
    return k;
}

struct MarkName {
    const char* name;
    MarkKind kind;
    Packed key = pack(name);
};
// clang-format off
constexpr MarkName kMarkNames[] = {
    {"a", MARK_A},           {"title", MARK_TITLE},
    {"tt", MARK_TT},         {"b", MARK_B},
    {"i", MARK_I},           {"em", MARK_EM},
    {"strong", MARK_STRONG}, {"code", MARK_CODE},
    {"samp", MARK_SAMP},     {"kbd", MARK_KBD},
    {"var", MARK_VAR},       {"cite", MARK_CITE},
    {"strike", MARK_STRIKE}, {"h1", MARK_H1},
    {"h2", MARK_H2},         {"h3", MARK_H3},
    {"h4", MARK_H4},         {"h5", MARK_H5},
    {"h6", MARK_H6},         {"address", MARK_ADDRESS},
    {"xmp", MARK_XMP},       {"listing", MARK_LISTING},
    {"plaintext", MARK_PLAINTEXT}, {"p", MARK_P},
    {"ul", MARK_UL},         {"ol", MARK_OL},
    {"menu", MARK_MENU},     {"dir", MARK_DIR},
    {"li", MARK_LI},         {"dl", MARK_DL},
    {"dt", MARK_DT},         {"dd", MARK_DD},
    {"pre", MARK_PRE},       {"blockquote", MARK_BLOCKQUOTE},
    {"isindex", MARK_ISINDEX}, {"hr", MARK_HR},
    {"base", MARK_BASE},     {"br", MARK_BR},
    {"img", MARK_IMG},       {"select", MARK_SELECT},
    {"option", MARK_OPTION}, {"input", MARK_INPUT},
    {"textarea", MARK_TEXTAREA}, {"form", MARK_FORM},
    {"table", MARK_TABLE},   {"td", MARK_TD},
    {"th", MARK_TH},         {"tr", MARK_TR},
    {"caption", MARK_CAPTION},
    {"div", MARK_DIV},
    {"section", MARK_SECTION},
    {"article", MARK_ARTICLE},
    {"header", MARK_HEADER},
    {"footer", MARK_FOOTER},
    {"nav", MARK_NAV},
    {"main", MARK_MAIN},
    {"aside", MARK_ASIDE},
    {"figure", MARK_FIGURE},
    {"figcaption", MARK_FIGCAPTION},
    {"details", MARK_DETAILS},
    {"summary", MARK_SUMMARY},
    {"center", MARK_CENTER},
    {"fieldset", MARK_FIELDSET},
    {"legend", MARK_LEGEND},
    {"hgroup", MARK_HGROUP},
    {"span", MARK_SPAN},
    {"small", MARK_SMALL},
    {"big", MARK_BIG},
    {"abbr", MARK_ABBR},
    {"mark", MARK_MARK},
    {"time", MARK_TIME},
    {"label", MARK_LABEL},
    {"font", MARK_FONT},
    {"q", MARK_Q},
    {"ins", MARK_INS},
    {"del", MARK_DEL},
    {"s", MARK_S},
    {"u", MARK_U},
    {"sup", MARK_SUP},
    {"sub", MARK_SUB},
    {"button", MARK_BUTTON}, {"iframe", MARK_IFRAME},
    {"frame", MARK_FRAME},   {"video", MARK_VIDEO},
    {"audio", MARK_AUDIO},   {"embed", MARK_EMBED},
    {"object", MARK_OBJECT}, {"source", MARK_SOURCE},
};
// clang-format on

// For each lower-case first letter, the range of kMarkNames to try, in order;
// names with other first letters cannot match, so the order is kept.
struct LetterIndex {
    std::array<std::array<unsigned char, 24>, 26> names{};
    std::array<unsigned char, 26> count{};
};
constexpr LetterIndex make_letter_index() {
    LetterIndex ix{};
    for (unsigned char i = 0; i < sizeof kMarkNames / sizeof kMarkNames[0]; ++i) {
        int letter = kMarkNames[i].name[0] - 'a';
        ix.names[letter][ix.count[letter]++] = i;
    }
    return ix;
}
constexpr LetterIndex kLetterIndex = make_letter_index();

MarkKind mark_type_of(std::string_view name) {
    // A name matches when it equals the run of letters and digits that starts the
    // text (every mark name is made of them), ignoring case; at most one can.
    constexpr std::size_t kLongest = 10; // "blockquote"
    Packed run;
    std::size_t n = 0;
    while (n < name.size() && AsciiIsAlnum(static_cast<unsigned char>(name[n]))) {
        if (n == kLongest) return MARK_UNKNOWN;
        pack_byte(run, n, map_table[static_cast<unsigned char>(name[n])]);
        ++n;
    }
    const unsigned char first = static_cast<unsigned char>(run.lo & 0xff);
    if (n == 0 || first < 'a' || first > 'z') return MARK_UNKNOWN;
    const int letter = first - 'a';
    for (int i = 0; i < kLetterIndex.count[letter]; ++i) {
        const MarkName& m = kMarkNames[kLetterIndex.names[letter][i]];
        if (m.key == run) return m.kind;
    }
    return MARK_UNKNOWN;
}

} // namespace

const unsigned char map_table[256] = {
#define R(i)                                                                                       \
    kMap[i], kMap[i + 1], kMap[i + 2], kMap[i + 3], kMap[i + 4], kMap[i + 5], kMap[i + 6],         \
        kMap[i + 7]
#define R64(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R
};

void FreeObjList(MarkUp* list) {
    while (list != nullptr) {
        MarkUp* next = list->next;
        if (TokenStore* store = list->store) {
            if (--store->linked == 0) delete store;
        } else {
            std::free(list->tag);
            std::free(list->text);
            std::free(list->end_tag);
            std::free(list);
        }
        list = next;
    }
}

MarkUp* AddObj(MarkUp** head, MarkUp* tail, MarkUp* token, int keep_empty) {
    if (token == nullptr) return tail;
    if (token->type == MARK_TEXT && (token->text == nullptr || token->text[0] == '\0') &&
        !keep_empty) {
        FreeObjList(token);
        return tail;
    }
    token->next = nullptr;
    if (tail != nullptr)
        tail->next = token;
    else
        *head = token;
    return token;
}

namespace {

// The name of a start mark whose content is raw text that makes no tokens (scripts,
// style sheets, templates), or an empty view.
std::string_view raw_text_name(const char* tag) {
    static constexpr std::string_view kNames[] = {"script", "style", "template"};
    const unsigned char first = map_table[static_cast<unsigned char>(tag[0])];
    if (first != 's' && first != 't') return {};
    for (std::string_view name : kNames) {
        const char* after = tag + name.size();
        if (lower_match(tag, after, name.data()) &&
            (*after == '\0' || *after == '/' || AsciiIsSpace(static_cast<unsigned char>(*after))))
            return name;
    }
    return {};
}

// Whether the mark at q ("<" or "</") names name, ending there (white space, "/" or ">").
bool names_mark(const char* q, const char* end, std::string_view name) {
    if (!lower_match(q, end, name.data())) return false;
    const char* after = q + name.size();
    return after < end &&
           (*after == '/' || *after == '>' || AsciiIsSpace(static_cast<unsigned char>(*after)));
}

// The end of the raw text of a name mark that starts at p: the "<" of the first
// "</name" followed by white space, "/" or ">" in any case, or end. Templates
// nest.
const char* raw_text_end(const char* p, const char* end, std::string_view name) {
    int depth = 0;
    for (const char* q = p; (q = find(q, end, '<')) != nullptr; ++q) {
        if (q + 1 < end && q[1] == '/') {
            if (names_mark(q + 2, end, name) && depth-- == 0) return q;
        } else if (name == "template" && names_mark(q + 1, end, name)) {
            ++depth;
        }
    }
    return end;
}

// Links a token of the arena behind tail; empty text tokens are dropped unless kept
// (their records stay unused in the arena).
MarkUp* Append(MarkUp** head, MarkUp* tail, MarkUp* token, int keep_empty) {
    if (token->type == MARK_TEXT && token->text[0] == '\0' && !keep_empty) return tail;
    ++token->store->linked;
    if (tail != nullptr)
        tail->next = token;
    else
        *head = token;
    return token;
}

} // namespace

MarkUp* HTMLParse(MarkUp* old_list, const char* text) {
    FreeObjList(old_list);
    if (text == nullptr) return nullptr;

    std::size_t length = std::strlen(text);
    // The widget's text is UTF-8 (the page converter makes it so); bytes that are
    // not, from a converter of the user's or none, are read as Windows-1252.
    std::string decoded;
    if (!IsUTF8(std::string_view(text, length))) {
        decoded = Windows1252ToUTF8(std::string_view(text, length));
        text = decoded.c_str();
        length = decoded.size();
    }
    auto arena = std::make_unique<Arena>();
    arena->text = static_cast<char*>(alloc_mem(length + 1));
    std::memcpy(arena->text, text, length + 1);
    char* const base = arena->text;
    // Real pages have about one token per 10 to 20 bytes.
    arena->AddBlock(length / 16 + 16);

    MarkUp* head = nullptr;
    MarkUp* tail = nullptr;
    int keep_empty = 0;
    const char* p = text;
    const char* end = text + length;
    auto in_copy = [&](const char* q) { return base + (q - text); };

    for (;;) {
        const bool after_start = tail != nullptr && !tail->is_end;
        if (after_start && tail->type == MARK_PLAINTEXT) {
            // Everything after plaintext is literal, without entity expansion.
            if (p < end)
                tail =
                    Append(&head, tail, text_token(*arena, in_copy(p), end - p, false), keep_empty);
            break;
        }
        bool amp = false;
        const char* stop;
        if (after_start && (tail->type == MARK_XMP || tail->type == MARK_LISTING)) {
            stop = get_plain_text(p, end);
            amp = std::memchr(p, '&', stop - p) != nullptr;
        } else {
            stop = get_text(p, end, &amp);
        }
        if (stop > p)
            tail = Append(&head, tail, text_token(*arena, in_copy(p), stop - p, amp), keep_empty);
        p = stop;
        if (p >= end) break;

        MarkUp* mark = nullptr;
        const char* next = nullptr;
        MarkResult r = get_mark(*arena, base, text, p, end, &mark, &next);
        if (r == MarkResult::End) break;
        p = next;
        if (r == MarkResult::Skipped) continue;
        tail = Append(&head, tail, mark, keep_empty);
        if (!mark->is_end && mark->type == MARK_UNKNOWN) {
            std::string_view raw = raw_text_name(mark->tag);
            if (!raw.empty()) p = raw_text_end(p, end, raw);
        } else if (!mark->is_end) {
            if (mark->type == MARK_PLAINTEXT || mark->type == MARK_XMP ||
                mark->type == MARK_LISTING || mark->type == MARK_PRE) {
                if (p < end && *p == '\n') ++p;
            }
            if (mark->type == MARK_PRE) keep_empty = 1;
        } else if (mark->type == MARK_PRE) {
            keep_empty = 0;
        }
    }
    if (head == nullptr) return nullptr;
    // The tokens own the arena from here on.
    arena.release();
    return head;
}

int caseless_equal(std::string_view text, const char* word) {
    if (word == nullptr) return 0;
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size()) return 0;
        if (map_table[static_cast<unsigned char>(text[i])] !=
            map_table[static_cast<unsigned char>(word[i])])
            return 0;
    }
    return (i < text.size() && AsciiIsAlnum(static_cast<unsigned char>(text[i]))) ? 0 : 1;
}

int caseless_equal(const char* text, const char* word) {
    if (text == nullptr || word == nullptr) return 0;
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (text[i] == '\0' || map_table[static_cast<unsigned char>(text[i])] !=
                                   map_table[static_cast<unsigned char>(word[i])])
            return 0;
    }
    return AsciiIsAlnum(static_cast<unsigned char>(text[i])) ? 0 : 1;
}

MarkKind ParseMarkType(const char* name) {
    if (name == nullptr) return MARK_TEXT;
    return mark_type_of(std::string_view(name, std::strlen(name)));
}

int ExpandEscapes(const char* escape, const char** matched_end) {
    *matched_end = escape;
    auto reference = ReadCharacterReference(std::string_view(escape, std::strlen(escape)), false);
    if (!reference) return 0;
    *matched_end = escape + reference->length;
    return static_cast<int>(reference->code);
}

void clean_text(char* s, bool in_mark) {
    if (s == nullptr) return;
    const char* r = s;
    const char* const end = s + std::strlen(s);
    char* w = s;
    // In a mark, the quote that opened the attribute value being written, so that a
    // reference to that quote character cannot end the value early.
    char quote = 0;
    bool after_equals = false;
    auto track = [&](char c) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '=') {
            after_equals = true;
        } else if (after_equals && (c == '"' || c == '\'')) {
            quote = c;
            after_equals = false;
        } else if (!AsciiIsSpace(static_cast<unsigned char>(c))) {
            after_equals = false;
        }
    };
    while (r < end) {
        if (*r == '&') {
            auto reference =
                ReadCharacterReference(std::string_view(r + 1, end - (r + 1)), in_mark);
            if (reference) {
                std::string form;
                AppendUTF8(form, reference->code);
                // A character's UTF-8 form is never longer than the shortest
                // reference to it, so the writing never overtakes the reading.
                if (form.size() > reference->length + 1) form = "?";
                for (char c : form) {
                    if (in_mark) {
                        if (quote != 0 && c == quote) c = quote == '"' ? '\'' : '"';
                        track(c);
                    }
                    *w++ = c;
                }
                r += reference->length + 1;
                continue;
            }
        }
        if (in_mark) track(*r);
        *w++ = *r++;
    }
    *w = '\0';
}

void clean_white_space(char* s) {
    if (s == nullptr) return;
    const char* r = s;
    char* w = s;
    while (AsciiIsSpace(static_cast<unsigned char>(*r)))
        ++r;
    while (*r != '\0') {
        if (AsciiIsSpace(static_cast<unsigned char>(*r))) {
            while (AsciiIsSpace(static_cast<unsigned char>(*r)))
                ++r;
            if (*r != '\0') *w++ = ' ';
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

bool AnchorTag(const char** cursor, std::string_view* name,
               std::optional<std::string_view>* value) {
    const char* p = *cursor;
    while (AsciiIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    const char* name_start = p;
    while (*p != '\0' && *p != '=' && !AsciiIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    *name = std::string_view(name_start, p - name_start);
    const char* name_end = p;
    if (*p == '\0') {
        *value = std::nullopt;
        *cursor = p;
        return true;
    }
    bool equals = false;
    while (*p == '=' || AsciiIsSpace(static_cast<unsigned char>(*p))) {
        if (*p == '=') equals = true;
        ++p;
    }
    if (!equals) {
        *value = std::string_view("1");
        *cursor = name_end;
        return true;
    }
    if (*p == '"' || *p == '\'') {
        const char quote = *p++;
        const char* close = std::strchr(p, quote);
        if (close == nullptr) {
            *value = std::nullopt;
            *cursor = p + std::strlen(p);
            return true;
        }
        *value = std::string_view(p, close - p);
        *cursor = close + 1;
        return true;
    }
    const char* v = p;
    while (*p != '\0' && !AsciiIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    *value = std::string_view(v, p - v);
    *cursor = p;
    return true;
}

char* ParseMarkTag(const char* tag_text, const char* mark_name, const char* attribute) {
    if (tag_text == nullptr || mark_name == nullptr || attribute == nullptr) return nullptr;
    const char* p = tag_text;
    if (*p == '+') ++p;
    if (*p == '/') ++p;
    for (std::size_t n = std::strlen(mark_name); n > 0 && *p != '\0'; --n)
        ++p;
    std::string_view name;
    std::optional<std::string_view> value;
    while (AnchorTag(&p, &name, &value)) {
        if (caseless_equal(name, attribute)) {
            if (!value) return copy_range("", 0);
            return copy_range(value->data(), value->size());
        }
    }
    return nullptr;
}
