// talvira-utf8: the page converter that turns pages in every charset into UTF-8.
//
//   talvira-utf8 [-p] [-c CHARSET] FILE
//
// Prints the HTML page in FILE in UTF-8. A byte-order mark decides its charset;
// else CHARSET, the one the reply's type named; else a <meta> declaration of the
// page; else the bytes do: well-formed UTF-8 beyond ASCII is UTF-8, anything else
// Windows-1252 (which is how browsers read ISO 8859-1). Malformed sequences become
// U+FFFD; nothing else of the page changes, character references included. With
// -p the file is plain text and the output is "<plaintext>" followed by the text.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "retrieval/charset.h"

namespace {

int Usage() {
    std::fputs("usage: talvira-utf8 [-p] [-c charset] file\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool plain = false;
    const char* named = nullptr;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-p") == 0)
            plain = true;
        else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc)
            named = argv[++i];
        else if (!file && argv[i][0] != '-')
            file = argv[i];
        else
            return Usage();
    }
    if (!file) return Usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "talvira-utf8: cannot read %s\n", file);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "talvira-utf8: cannot read %s\n", file);
        return 1;
    }

    std::string out = ConvertPage(text, plain, named);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fputs("talvira-utf8: write error\n", stderr);
        return 1;
    }
    return 0;
}
