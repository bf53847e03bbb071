// Tokenizer throughput for the peer rig: HTMLParse of each page from memory, freeing the previous
// list, in bytes per CPU second.
#include <cstdio>

#include "bench/protocol.h"
#include "html/HTMLparse.h"

int main(int argc, char** argv) {
    bench::Options o = bench::ParseOptions(argc, argv);
    std::vector<std::string> pages;
    for (const std::string& f : o.files)
        pages.push_back(bench::Slurp(f.c_str()));
    MarkUp* list = nullptr;
    bench::RunRounds(o, "bytes", [&](int i) {
        // Parse and free, as gumbo_bench does with its tree.
        list = HTMLParse(list, pages[i].c_str());
        FreeObjList(list);
        list = nullptr;
        return static_cast<double>(pages[i].size());
    });
    return 0;
}
