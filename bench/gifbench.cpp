// GIF decode throughput for the peer rig: gifLoad of each file from memory, in decoded pixels per
// CPU second.
#include <cstdio>

#include "bench/protocol.h"
#include "image/image.h"

int main(int argc, char** argv) {
    bench::Options o = bench::ParseOptions(argc, argv);
    std::vector<std::string> files;
    for (const std::string& f : o.files)
        files.push_back(bench::Slurp(f.c_str()));
    bench::RunRounds(o, "pixels", [&](int i) {
        const std::string& f = files[i];
        ImagePtr image =
            gifLoad(reinterpret_cast<const unsigned char*>(f.data()), f.size(), RGBColor{});
        if (!image) {
            std::fprintf(stderr, "gifbench: %s does not decode\n", o.files[i].c_str());
            std::exit(1);
        }
        return static_cast<double>(image->width) * image->height;
    });
    return 0;
}
