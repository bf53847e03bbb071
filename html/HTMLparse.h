// HTML tokenizer: mark kinds, the token list, entity expansion and the attribute reader (no X).
#pragma once

#include <optional>
#include <string_view>

// Kinds of tokens. The numbers are used only inside the program.
enum MarkKind {
    MARK_UNKNOWN = -1,
    MARK_TEXT = 0,
    MARK_TITLE = 1,
    MARK_H1 = 2,
    MARK_H2 = 3,
    MARK_H3 = 4,
    MARK_H4 = 5,
    MARK_H5 = 6,
    MARK_H6 = 7,
    MARK_A = 8,
    MARK_P = 9,
    MARK_ADDRESS = 10,
    MARK_XMP = 11,
    MARK_UL = 12,
    MARK_OL = 13,
    MARK_LI = 14,
    MARK_DL = 15,
    MARK_DT = 16,
    MARK_DD = 17,
    MARK_PRE = 18,
    MARK_PLAINTEXT = 19,
    MARK_LISTING = 20,
    MARK_ISINDEX = 21,
    MARK_MENU = 22,
    MARK_DIR = 23,
    MARK_IMG = 24,
    MARK_TT = 25,
    MARK_B = 26,
    MARK_I = 27,
    MARK_EM = 28,
    MARK_STRONG = 29,
    MARK_CODE = 30,
    MARK_SAMP = 31,
    MARK_KBD = 32,
    MARK_VAR = 33,
    MARK_CITE = 34,
    MARK_BLOCKQUOTE = 35,
    MARK_STRIKE = 36,
    MARK_INPUT = 37,
    MARK_FORM = 38,
    MARK_HR = 39,
    MARK_BR = 40,
    MARK_BASE = 41,
    MARK_SELECT = 42,
    MARK_OPTION = 43,
    MARK_TEXTAREA = 44,
    MARK_TABLE = 45,
    MARK_TD = 46,
    MARK_TH = 47,
    MARK_TR = 48,
    MARK_CAPTION = 49,
    MARK_BUTTON = 50,
    MARK_IFRAME = 51,
    MARK_FRAME = 52,
    MARK_VIDEO = 53,
    MARK_AUDIO = 54,
    MARK_EMBED = 55,
    MARK_OBJECT = 56,
    MARK_SOURCE = 57,
    // Block and inline marks of HTML 4 and 5.
    MARK_DIV = 100,
    MARK_SECTION = 101,
    MARK_ARTICLE = 102,
    MARK_HEADER = 103,
    MARK_FOOTER = 104,
    MARK_NAV = 105,
    MARK_MAIN = 106,
    MARK_ASIDE = 107,
    MARK_FIGURE = 108,
    MARK_FIGCAPTION = 109,
    MARK_DETAILS = 110,
    MARK_SUMMARY = 111,
    MARK_CENTER = 112,
    MARK_FIELDSET = 113,
    MARK_LEGEND = 114,
    MARK_HGROUP = 115,
    MARK_SPAN = 116,
    MARK_SMALL = 117,
    MARK_BIG = 118,
    MARK_ABBR = 119,
    MARK_MARK = 120,
    MARK_TIME = 121,
    MARK_LABEL = 122,
    MARK_FONT = 123,
    MARK_Q = 124,
    MARK_INS = 125,
    MARK_DEL = 126,
    MARK_S = 127,
    MARK_U = 128,
    MARK_SUP = 129,
    MARK_SUB = 130,
};
// The kinds of marks run from MARK_TEXT to the last, MARK_SUB.
inline constexpr int kMarkKindCount = MARK_SUB + 1;

// The storage of the tokens of one parsed list (private to the tokenizer).
struct TokenStore;

// One token: a run of text or a mark. Exactly one of tag, text and end_tag is
// set. A list owns its tokens, whatever made them: FreeObjList releases every
// token from the one it is given to the end of the list. A token made by
// HTMLParse has its record and string in the store of its list, which goes
// with the last of its tokens; any other token is a malloc'd record with
// malloc'd strings (store null).
struct MarkUp {
    MarkKind type;
    int is_end;    // 1 for an end mark ("</...>")
    char* tag;     // start mark: text between "<" and ">", entities expanded
    char* text;    // text token: the text, entities expanded
    char* end_tag; // end mark: text between "<" and ">", with its leading "/"
    MarkUp* next;
    TokenStore* store = nullptr;
};

// Case-folding table: "A".."Z" map to "a".."z", every other byte to itself.
extern const unsigned char map_table[256];

// Tokenizes text into a new list; frees old_list first. Null text gives an
// empty list (nullptr). The text is only read.
MarkUp* HTMLParse(MarkUp* old_list, const char* text);

// Frees list and every token after it. A part of a list can be freed alone once
// it is cut off the tokens before it.
void FreeObjList(MarkUp* list);

// Appends token to the list (head, tail) and returns the new tail. Text tokens
// with null or empty text are freed instead, unless keep_empty is set.
MarkUp* AddObj(MarkUp** head, MarkUp* tail, MarkUp* token, int keep_empty);

// Kind of the mark name at the start of name; null gives MARK_TEXT.
MarkKind ParseMarkType(const char* name);

// Value of attribute in a mark text, as a new malloc'd string, or nullptr when
// absent. mark_name is skipped by length only. The caller frees the result.
char* ParseMarkTag(const char* tag_text, const char* mark_name, const char* attribute);

// Reads the next attribute at cursor. Returns false at the end of the text.
// name is the attribute's name; value is its value (a bare word gives "1"), or
// none when the value is missing (a quote never closed, or nothing after the
// name). Views point into the scanned text.
bool AnchorTag(const char** cursor, std::string_view* name, std::optional<std::string_view>* value);

// 1 when text begins with word, ignoring case, and the next character of text
// is not alphanumeric.
int caseless_equal(const char* text, const char* word);
int caseless_equal(std::string_view text, const char* word);

// Expands character references in place into the UTF-8 form of their character.
// in_mark reads the text as a mark's:
// a legacy name without ";" before "=" or a letter or digit stays as written, and
// a reference to the quote character that encloses the attribute value it stands
// in becomes the other quote character.
void clean_text(char* s, bool in_mark = false);
// Trims white space at both ends and reduces inner runs to one space, in place.
void clean_white_space(char* s);

// Decodes one reference as in text. escape points at the character after "&".
// Returns the Unicode code point (0 when nothing matches or the value is 0) and
// sets *matched_end behind the reference (its ";" included).
int ExpandEscapes(const char* escape, const char** matched_end);
