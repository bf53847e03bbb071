// Document converters: decoding of encodings and conversion to other media types.
#pragma once
#include <string>
#include <vector>

#include "retrieval/document.h"

using ConvertFunction = int (*)(const char* data, int length, std::string& out);
struct Converter {
    std::string key;
    std::string input_type;
    std::string output_type;
    OptString command; // none for "none"
    ConvertFunction function = nullptr;
};
using ConverterList = std::vector<Converter>;

ConverterList ReadConvertFiles(const char* path_list);
const Converter* GetConvert(const ConverterList* list, const char* key, const char* content_type);
// Returns doc (maybe decoded, with pdata) or a new error document.
DocPtr ConvertDocument(DocPtr doc, const ConverterList* list, const char* purpose,
                       const char* search_path);
// The same on a document the caller keeps: none when it went well (or nothing
// applied), else the error document, while doc stays usable as it was left.
DocPtr ConvertDocumentInPlace(Document& doc, const ConverterList* list, const char* purpose,
                              const char* search_path);
int PlainTextToHTML(const char* data, int length, std::string& out);
