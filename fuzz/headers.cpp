// Fuzzes header lines, Expires dates, file-name types and the configuration file readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "retrieval/convert.h"
#include "retrieval/document.h"
#include "retrieval/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string input(reinterpret_cast<const char*>(bytes), size);

    // Every line of the input as a header line.
    Document doc;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        if (auto field = CreateMIMEField(line)) AddMIMEField(doc, std::move(*field));
        ParseExpiresDate(line.c_str());
        start = end + 1;
    }
    GetMIMEValue(doc.mime_fields, "content-encoding", true);
    BuildDocumentInfo(doc);

    // The whole input as each kind of configuration file.
    static const std::string path = "/tmp/talvira-fuzz-headers-" + std::to_string(getpid());
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), out);
        std::fclose(out);
        MIMETypeList types = ReadMIMETypeFiles(path.c_str());
        Ext2Content(&types, input.c_str());
        ViewerList viewers = ReadMailCapFiles(path.c_str());
        ConverterList converters = ReadConvertFiles(path.c_str());
        GetConvert(&converters, input.c_str(), input.c_str());
        ReadProtocolFiles(path.c_str());
        std::remove(path.c_str());
    }
    return 0;
}
