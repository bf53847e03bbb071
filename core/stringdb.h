// The message catalogue: every user-visible text, looked up by key, newest entry first.
#pragma once

struct StringDBEntry {
    const char* key;
    const char* text;
    StringDBEntry* next;
};

// Puts copies of key and text at the front of the catalogue.
StringDBEntry* AddToStringDB(const char* key, const char* text);
// Links a ready-made list (ended by a null next) in front of the catalogue.
StringDBEntry* AddListToStringDB(StringDBEntry* list);
// The text of the first entry with this key, or the key itself.
const char* GetFromStringDB(const char* key);
// The text of the first entry with this key, or nullptr.
const char* NGetFromStringDB(const char* key);
// Fills the catalogue: the built-in table without a name, else the language file.
void AddLanguage(const char* filename);
// The built-in table (67 entries, linked in order).
StringDBEntry* BuiltinStringDB();
// Empties the catalogue (for tests; entries stay allocated).
void ResetStringDB();
