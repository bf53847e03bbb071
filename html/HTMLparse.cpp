// HTML tokenizer: splits a document into text and mark tokens, expands entities, reads attributes.
#include "html/HTMLparse.h"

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
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Plain ASCII classes on single bytes; bytes 128..255 belong to none.
inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_alpha(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool is_alnum(unsigned char c) {
    return is_alpha(c) || is_digit(c);
}

[[noreturn]] void out_of_memory() {
    std::fputs("HTMLParse: out of memory\n", stderr);
    std::exit(1);
}

char* copy_range(const char* start, std::size_t length) {
    char* s = static_cast<char*>(std::malloc(length + 1));
    if (s == nullptr) out_of_memory();
    std::memcpy(s, start, length);
    s[length] = '\0';
    return s;
}

// The storage of one parsed list: a private copy of the document, in which every
// token's string is a stretch ended by writing a NUL over the "<" or ">" behind
// it, and blocks of token records. A list costs a handful of allocations instead
// of one per token; FreeObjList finds the arena by the list's head.
struct Arena {
    MarkUp* head = nullptr;
    char* text = nullptr;
    std::vector<std::pair<MarkUp*, std::size_t>> blocks; // records, count
    std::size_t used = 0;                                // records used in the last block

    void AddBlock(std::size_t n) {
        auto* b = static_cast<MarkUp*>(std::malloc(n * sizeof(MarkUp)));
        if (b == nullptr) out_of_memory();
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
        return m;
    }
    bool Holds(const MarkUp* m) const {
        for (const auto& [b, n] : blocks)
            if (std::less_equal<const MarkUp*>()(b, m) && std::less<const MarkUp*>()(m, b + n))
                return true;
        return false;
    }
    ~Arena() {
        for (const auto& block : blocks)
            std::free(block.first);
        std::free(text);
    }
};

// The arenas of the lists alive; few at a time (a widget holds three).
// Never destroyed: lists still shown at exit stay reachable, so leak checkers
// that run after static destructors do not report them.
std::mutex arenas_lock;
std::vector<Arena*>& arenas = *new std::vector<Arena*>;

// Removes and returns the arena whose list starts at head; *inside is set when
// head is a record of some arena without being its head.
Arena* TakeArena(const MarkUp* head, bool* inside) {
    std::lock_guard<std::mutex> hold(arenas_lock);
    *inside = false;
    for (std::size_t i = 0; i < arenas.size(); ++i) {
        if (arenas[i]->head == head) {
            Arena* a = arenas[i];
            arenas[i] = arenas.back();
            arenas.pop_back();
            return a;
        }
    }
    for (const Arena* a : arenas)
        if (a->Holds(head)) *inside = true;
    return nullptr;
}

void KeepArena(Arena* a) {
    std::lock_guard<std::mutex> hold(arenas_lock);
    arenas.push_back(a);
}

// A token whose string is the stretch [start, start + length) of the arena's
// text, ended in place; entities are expanded when it holds a "&".
MarkUp* new_token(Arena& arena, char* start, std::size_t length, bool amp, char** string) {
    MarkUp* m = arena.NewRecord();
    start[length] = '\0';
    if (amp) clean_text(start);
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

// Ordinary text: up to the first "<" followed by a letter, "/" and a letter, or "!".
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
            if (is_alpha(c) || c == '!') return lt;
            if (c == '/' && lt + 2 < end && is_alpha(static_cast<unsigned char>(lt[2]))) return lt;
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

// Reads the mark at p (on "<"). On Token, *token is the new mark; *next is
// where reading goes on (behind the ">").
MarkResult get_mark(Arena& arena, char* base, const char* text, const char* p, const char* end,
                    MarkUp** token, const char** next) {
    *token = nullptr;
    if (p + 1 < end && p[1] == '!') {
        const char* close = nullptr;
        if (end - p >= 4 && p[2] == '-' && p[3] == '-') {
            const char* dashes = find_str(p + 4, end, "-->");
            if (dashes != nullptr) close = dashes + 2;
        }
        if (close == nullptr) close = find(p + 2, end, '>');
        if (close == nullptr) return MarkResult::End;
        *next = close + 1;
        return MarkResult::Skipped;
    }

    const char* close = nullptr;
    bool amp = false;
    if (end - p > 7 && lower_match(p + 1, end, "script") &&
        is_space(static_cast<unsigned char>(p[7]))) {
        // A script with attributes swallows everything up to its end mark.
        const char* q = p + 7;
        while ((q = find(q, end, '<')) != nullptr) {
            if (q + 8 < end && q[1] == '/' && lower_match(q + 2, end, "script")) {
                unsigned char after = static_cast<unsigned char>(q[8]);
                if (after == '>') {
                    close = q + 8;
                    break;
                }
                if (is_space(after)) {
                    close = find(q + 9, end, '>');
                    break;
                }
            }
            ++q;
        }
        if (close == nullptr) return MarkResult::End;
        amp = std::memchr(p + 1, '&', close - (p + 1)) != nullptr;
    } else {
        for (close = p + 1;; ++close) {
            close = find_either(close, end, '>', '&');
            if (close == end) return MarkResult::End;
            if (*close == '>') break;
            amp = true;
        }
    }

    char* copy = nullptr;
    MarkUp* m = new_token(arena, base + (p + 1 - text), close - (p + 1), amp, &copy);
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
    MarkUp* m = new_token(arena, start, length, expand, &text);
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
};
// clang-format on

// For each lower-case first letter, the range of kMarkNames to try, in order;
// names with other first letters cannot match, so the order is kept.
struct LetterIndex {
    std::array<std::array<unsigned char, 16>, 26> names{};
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
    while (n < name.size() && is_alnum(static_cast<unsigned char>(name[n]))) {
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

// clang-format off
const AmpEsc AmpEscapes[105] = {
    {"lt", '<'},          {"LT", '<'},          {"gt", '>'},          {"GT", '>'},
    {"amp", '&'},         {"AMP", '&'},         {"quot", '"'},        {"QUOT", '"'},
    {"nbsp", '\240'},     {"iexcl", '\241'},    {"cent", '\242'},     {"pound", '\243'},
    {"curren", '\244'},   {"yen", '\245'},      {"brvbar", '\246'},   {"sect", '\247'},
    {"uml", '\250'},      {"copy", '\251'},     {"ordf", '\252'},     {"laquo", '\253'},
    {"not", '\254'},      {"shy", '\255'},      {"reg", '\256'},      {"hibar", '\257'},
    {"deg", '\260'},      {"plusmn", '\261'},   {"sup2", '\262'},     {"sup3", '\263'},
    {"acute", '\264'},    {"micro", '\265'},    {"para", '\266'},     {"middot", '\267'},
    {"cedil", '\270'},    {"sup1", '\271'},     {"ordm", '\272'},     {"raquo", '\273'},
    {"frac14", '\274'},   {"frac12", '\275'},   {"frac34", '\276'},   {"iquest", '\277'},
    {"Agrave", '\300'},   {"Aacute", '\301'},   {"Acirc", '\302'},    {"Atilde", '\303'},
    {"Auml", '\304'},     {"Aring", '\305'},    {"AElig", '\306'},    {"Ccedil", '\307'},
    {"Egrave", '\310'},   {"Eacute", '\311'},   {"Ecirc", '\312'},    {"Euml", '\313'},
    {"Igrave", '\314'},   {"Iacute", '\315'},   {"Icirc", '\316'},    {"Iuml", '\317'},
    {"ETH", '\320'},      {"Ntilde", '\321'},   {"Ograve", '\322'},   {"Oacute", '\323'},
    {"Ocirc", '\324'},    {"Otilde", '\325'},   {"Ouml", '\326'},     {"times", '\327'},
    {"Oslash", '\330'},   {"Ugrave", '\331'},   {"Uacute", '\332'},   {"Ucirc", '\333'},
    {"Uuml", '\334'},     {"Yacute", '\335'},   {"THORN", '\336'},    {"szlig", '\337'},
    {"agrave", '\340'},   {"aacute", '\341'},   {"acirc", '\342'},    {"atilde", '\343'},
    {"auml", '\344'},     {"aring", '\345'},    {"aelig", '\346'},    {"ccedil", '\347'},
    {"egrave", '\350'},   {"eacute", '\351'},   {"ecirc", '\352'},    {"euml", '\353'},
    {"igrave", '\354'},   {"iacute", '\355'},   {"icirc", '\356'},    {"iuml", '\357'},
    {"eth", '\360'},      {"ntilde", '\361'},   {"ograve", '\362'},   {"oacute", '\363'},
    {"ocirc", '\364'},    {"otilde", '\365'},   {"ouml", '\366'},     {"divide", '\367'},
    {"oslash", '\370'},   {"ugrave", '\371'},   {"uacute", '\372'},   {"ucirc", '\373'},
    {"uuml", '\374'},     {"yacute", '\375'},   {"thorn", '\376'},    {"yuml", '\377'},
    {nullptr, '\0'},
};
// clang-format on

void FreeObjList(MarkUp* list) {
    if (list == nullptr) return;
    bool inside = false;
    if (Arena* arena = TakeArena(list, &inside)) {
        delete arena;
        return;
    }
    // The rest of a parsed list goes with its head.
    if (inside) return;
    // A list put together from single malloc'd records.
    while (list != nullptr) {
        MarkUp* next = list->next;
        std::free(list->tag);
        std::free(list->text);
        std::free(list->end_tag);
        std::free(list);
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

// Links a token of the arena behind tail; empty text tokens are dropped unless kept.
MarkUp* Append(MarkUp** head, MarkUp* tail, MarkUp* token, int keep_empty) {
    if (token->type == MARK_TEXT && token->text[0] == '\0' && !keep_empty) return tail;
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

    const std::size_t length = std::strlen(text);
    auto arena = std::make_unique<Arena>();
    arena->text = static_cast<char*>(std::malloc(length + 1));
    if (arena->text == nullptr) out_of_memory();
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
                tail = Append(&head, tail, text_token(*arena, in_copy(p), end - p, false),
                              keep_empty);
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
        if (!mark->is_end) {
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
    arena->head = head;
    KeepArena(arena.release());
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
    return (i < text.size() && is_alnum(static_cast<unsigned char>(text[i]))) ? 0 : 1;
}

int caseless_equal(const char* text, const char* word) {
    if (text == nullptr || word == nullptr) return 0;
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (text[i] == '\0' || map_table[static_cast<unsigned char>(text[i])] !=
                                   map_table[static_cast<unsigned char>(word[i])])
            return 0;
    }
    return is_alnum(static_cast<unsigned char>(text[i])) ? 0 : 1;
}

MarkKind ParseMarkType(const char* name) {
    if (name == nullptr) return MARK_TEXT;
    return mark_type_of(std::string_view(name, std::strlen(name)));
}

int ExpandEscapes(const char* escape, const char** matched_end) {
    *matched_end = escape;
    if (*escape == '#') {
        const char* d = escape + 1;
        if (!is_digit(static_cast<unsigned char>(*d))) return 0;
        unsigned value = 0; // only the low 8 bits are kept
        for (; is_digit(static_cast<unsigned char>(*d)); ++d)
            value = (value * 10 + (*d - '0')) & 0xff;
        *matched_end = d;
        return static_cast<int>(value);
    }
    for (const AmpEsc* e = AmpEscapes; e->tag != nullptr; ++e) {
        if (e->tag[0] != escape[0]) continue;
        std::size_t n = std::strlen(e->tag);
        if (std::strncmp(escape, e->tag, n) == 0) {
            *matched_end = escape + n;
            return static_cast<unsigned char>(e->value);
        }
    }
    return 0;
}

void clean_text(char* s) {
    if (s == nullptr) return;
    const char* r = s;
    char* w = s;
    while (*r != '\0') {
        if (*r == '&' && (is_alpha(static_cast<unsigned char>(r[1])) || r[1] == '#')) {
            const char* e = r + 1;
            while (*e != '\0' && *e != ';' && !is_space(static_cast<unsigned char>(*e)))
                ++e;
            const char* matched = nullptr;
            int c = ExpandEscapes(r + 1, &matched);
            if (c != 0 && matched <= e) {
                *w++ = static_cast<char>(c);
                if (*e == ';')
                    r = e + 1;
                else if (*e != '\0')
                    r = e; // the white space stays
                else
                    r = matched; // at the end only the name is consumed
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = '\0';
}

void clean_white_space(char* s) {
    if (s == nullptr) return;
    const char* r = s;
    char* w = s;
    while (is_space(static_cast<unsigned char>(*r)))
        ++r;
    while (*r != '\0') {
        if (is_space(static_cast<unsigned char>(*r))) {
            while (is_space(static_cast<unsigned char>(*r)))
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
    while (is_space(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    const char* name_start = p;
    while (*p != '\0' && *p != '=' && !is_space(static_cast<unsigned char>(*p)))
        ++p;
    *name = std::string_view(name_start, p - name_start);
    const char* name_end = p;
    if (*p == '\0') {
        *value = std::nullopt;
        *cursor = p;
        return true;
    }
    bool equals = false;
    while (*p == '=' || is_space(static_cast<unsigned char>(*p))) {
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
    while (*p != '\0' && !is_space(static_cast<unsigned char>(*p)))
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
