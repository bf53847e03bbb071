// Converters: decoding of transfer and content encodings, then conversion to another type.
#include "retrieval/convert.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "app/stringdb.h"
#include "app/util.h"
#include "retrieval/net.h"

namespace {

const Converter converters[] = {
    {"*", "text/plain", "text/html", std::nullopt, PlainTextToHTML},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool Matches(const Converter& rule, std::string_view key, std::string_view type) {
    bool key_ok = (!rule.key.empty() && rule.key[0] == '*') || EqualNoCase(rule.key, key);
    bool type_ok = (!rule.input_type.empty() && rule.input_type[0] == '*') ||
                   StartsWithNoCase(type, rule.input_type);
    return key_ok && type_ok;
}

// Runs the rule's command on the bytes; none on success with the output in out,
// else the message page.
std::optional<std::string> RunCommand(const Converter& rule, const Document& doc,
                                      const char* search_path, std::string& out) {
    const char* data = doc.data ? doc.data->data() : "";
    std::size_t length =
        doc.data ? std::min<std::size_t>(doc.length > 0 ? doc.length : 0, doc.data->size()) : 0;
    return ReadPipe(rule.command->c_str(), search_path, data, length, out);
}

// Decodes the data once for the encoding named by the header, if a rule with a
// command is given for it. Returns the error page of a failed command.
DocPtr Decode(Document& doc, const char* header, const ConverterList* list, const char* type,
              const char* search_path) {
    const char* encoding = GetMIMEValue(doc.mime_fields, header, true);
    if (!encoding) return nullptr;
    const Converter* rule = GetConvert(list, encoding, type);
    if (!rule || !rule->command) return nullptr;
    std::string out;
    if (auto message = RunCommand(*rule, doc, search_path, out))
        return BuildMessageDocument(std::move(*message));
    doc.length = static_cast<int>(out.size());
    doc.data = std::move(out);
    return nullptr;
}

} // namespace

ConverterList ReadConvertFiles(const char* path_list) {
    ConverterList list;
    const char* rest = path_list;
    while (rest) {
        auto name = mystrtok(rest, ':', &rest);
        if (!name || name->empty()) continue;
        auto path = FixFilename(*name);
        if (!path) continue;
        std::ifstream in(*path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            // At most 5119 characters of a line count; the rest of a longer one is dropped.
            if (line.size() > 5119) line.resize(5119);
            if (line.empty() || line[0] == '#') continue;
            // "%s %s %s %[^\n]": three words, then the rest of the line as the command.
            const char* blanks = " \t\r\f\v";
            std::string words[3];
            std::size_t pos = 0;
            bool complete = true;
            for (std::string& word : words) {
                std::size_t start = line.find_first_not_of(blanks, pos);
                if (start == std::string::npos) {
                    complete = false;
                    break;
                }
                pos = line.find_first_of(blanks, start);
                word = line.substr(start, pos - start);
                if (pos == std::string::npos) {
                    complete = false;
                    break;
                }
            }
            if (!complete) continue;
            std::size_t command = line.find_first_not_of(blanks, pos);
            if (command == std::string::npos) continue;
            Converter rule;
            rule.key = words[0];
            rule.input_type = words[1];
            rule.output_type = words[2];
            std::string text = line.substr(command);
            if (!EqualNoCase(text, "none")) rule.command = std::move(text);
            list.push_back(std::move(rule));
        }
    }
    return list;
}

const Converter* GetConvert(const ConverterList* list, const char* key, const char* content_type) {
    std::string_view k = key ? key : "";
    std::string_view type = content_type ? content_type : "";
    if (list)
        for (const Converter& rule : *list)
            if (Matches(rule, k, type)) return &rule;
    for (const Converter& rule : converters)
        if (Matches(rule, k, type)) return &rule;
    return nullptr;
}

DocPtr ConvertDocumentInPlace(Document& doc, const ConverterList* list, const char* purpose,
                              const char* search_path) {
    std::string type = doc.content_type ? *doc.content_type : "x-unknown/x-unknown";
    std::string scheme = doc.url && doc.url->protocol ? *doc.url->protocol : "none";

    // Each encoding header is used once, so converting the document again does not
    // decode it a second time.
    if (DocPtr error = Decode(doc, "content-transfer-encoding", list, type.c_str(), search_path))
        return error;
    if (DocPtr error = Decode(doc, "content-encoding", list, type.c_str(), search_path))
        return error;

    const Converter* rule = GetConvert(list, purpose ? purpose : scheme.c_str(), type.c_str());
    if (!rule) return nullptr;
    std::string out;
    if (rule->function) {
        const char* data = doc.data ? doc.data->c_str() : "";
        if (rule->function(data, doc.data ? doc.length : 0, out) != 0)
            return BuildMessageDocument(GetFromStringDB("convfail"));
    } else if (rule->command) {
        if (auto message = RunCommand(*rule, doc, search_path, out))
            return BuildMessageDocument(std::move(*message));
    } else {
        return nullptr;
    }
    doc.plength = static_cast<int>(out.size());
    doc.pdata = std::move(out);
    doc.pcontent_type = rule->output_type;
    return nullptr;
}

DocPtr ConvertDocument(DocPtr doc, const ConverterList* list, const char* purpose,
                       const char* search_path) {
    if (!doc) return doc;
    if (DocPtr error = ConvertDocumentInPlace(*doc, list, purpose, search_path)) return error;
    return doc;
}

int PlainTextToHTML(const char* data, int length, std::string& out) {
    std::string_view text(data ? data : "", data && length > 0 ? length : 0);
    out = "<plaintext>";
    out += text.substr(0, text.find('\0'));
    return 0;
}
