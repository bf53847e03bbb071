// Converters: decoding of transfer and content encodings, then conversion to another type.
#include "retrieval/convert.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/stringdb.h"
#include "core/util.h"
#include "retrieval/mime.h"
#include "retrieval/net.h"
#include "retrieval/charset.h"
#include "core/ascii.h"

namespace {

const Converter converters[] = {
    {"*", "text/plain", "text/html", std::nullopt, PlainTextToHTML},
};

bool Matches(const Converter& rule, std::string_view key, std::string_view type) {
    bool key_ok = (!rule.key.empty() && rule.key[0] == '*') || EqualNoCase(rule.key, key);
    bool type_ok = (!rule.input_type.empty() && rule.input_type[0] == '*') ||
                   StartsWithNoCase(type, rule.input_type);
    return key_ok && type_ok;
}

// The blank-separated words of a command.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string_view::npos) {
        std::size_t end = std::min(text.find_first_of(" \t", pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// The value of the charset parameter of a media type, or "".
std::string TypeCharset(std::string_view type) {
    for (std::size_t semi = type.find(';'); semi != std::string_view::npos;
         semi = type.find(';', semi + 1)) {
        std::string_view rest = type.substr(semi + 1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!StartsWithNoCase(rest, "charset=")) continue;
        rest.remove_prefix(8);
        if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find_first_of("\"; \t")));
    }
    return "";
}

// The shipped page converter, talvira-utf8, is the browser's own code, so a rule
// that runs just it ("talvira-utf8 [-p] [-c charset] %s", perhaps followed by one
// of the shipped fall-backs for a missing program) converts in the browser and
// spares two processes and a temporary file per page. Any other command, or one
// with more shell in it, goes to the shell. A rule without "-c" takes the charset
// the document's type names ("text/plain; charset=UTF-8"), as the reply's type
// would have given it. True when the rule was run here.
bool RunBuiltInConverter(std::string_view command, std::string_view data, std::string_view type,
                         std::string& out, std::string* charset) {
    std::size_t alternative = command.find("||");
    std::string_view main = command.substr(0, alternative);
    if (alternative != std::string_view::npos) {
        std::string_view rest = command.substr(alternative + 2);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        rest = rest.substr(0, rest.find_last_not_of(" \t") + 1);
        if (rest != "cat %s" && rest != "{ printf '<plaintext>'; cat %s; }") return false;
    }
    std::vector<std::string_view> words = Words(main);
    if (words.size() < 2 || words.front() != "talvira-utf8" || words.back() != "%s") return false;
    bool plain = false;
    std::string named;
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "-p") {
            plain = true;
        } else if (words[i] == "-c" && i + 2 < words.size()) {
            named = words[++i];
            // Only a bare charset name; anything the shell would read differently goes there.
            for (char c : named)
                if (!AsciiIsAlnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return false;
        } else {
            return false;
        }
    }
    if (named.empty()) named = TypeCharset(type);
    out = ConvertPage(data, plain, named.empty() ? nullptr : named.c_str(), charset);
    return true;
}

// Runs the rule's command on the bytes; none on success with the output in out,
// else the message page.
std::optional<std::string> RunCommand(const Converter& rule, Document& doc, const char* search_path,
                                      std::string& out) {
    const char* data = doc.data ? doc.data->data() : "";
    std::size_t length =
        doc.data ? std::min<std::size_t>(doc.length > 0 ? doc.length : 0, doc.data->size()) : 0;
    std::string_view type = doc.content_type ? std::string_view(*doc.content_type) : "";
    std::string charset;
    if (RunBuiltInConverter(*rule.command, std::string_view(data, length), type, out, &charset)) {
        doc.charset = charset;
        return std::nullopt;
    }
    return ReadPipe(rule.command->c_str(), search_path, data, length, out);
}

// Decodes the data once for the encoding named by the header, if a rule with a
// command is given for it, and marks the field as applied. Returns the error page
// of a failed command.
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
    for (MIMEField& field : doc.mime_fields)
        if (EqualNoCase(field.name, header)) {
            field.applied = true;
            break;
        }
    return nullptr;
}

} // namespace

ConverterList ReadConvertFiles(const char* path_list) {
    ConverterList list;
    // At most 5119 characters of a line count; the rest of a longer one is dropped.
    ReadConfigLines(path_list, 5120, [&list](const std::string& line) {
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
        if (!complete) return;
        std::size_t command = line.find_first_not_of(blanks, pos);
        if (command == std::string::npos) return;
        Converter rule;
        rule.key = words[0];
        rule.input_type = words[1];
        rule.output_type = words[2];
        std::string text = line.substr(command);
        if (!EqualNoCase(text, "none")) rule.command = std::move(text);
        list.push_back(std::move(rule));
    });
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
