// Helpers shared by the image tests: files, netpbm pipes and plain PNM parsing.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"

namespace imgtest {

using Bytes = std::vector<unsigned char>;

inline std::string fixture(const std::string& name) {
    return std::string(TALVIRA_TEST_DIR) + "/fixtures/image/" + name;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A scratch directory removed when the object goes.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/talvira-image-XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const Bytes& data) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

  private:
    std::string path_;
};

// Runs a shell command and gives its standard output; empty with ok false on failure.
inline Bytes run(const std::string& command, bool* ok = nullptr) {
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return out;
    }
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    int status = pclose(pipe);
    if (ok) *ok = status == 0;
    return out;
}

// A plain (text) PNM as netpbm writes it: P1, P2 or P3 with no comments.
struct PlainPNM {
    char kind = 0; // '1', '2' or '3'
    unsigned width = 0, height = 0, maxval = 1;
    std::vector<unsigned> samples; // 1 per pixel for P1/P2, 3 for P3
};

inline PlainPNM parsePlain(const Bytes& data) {
    PlainPNM p;
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string magic;
    in >> magic;
    if (magic.size() != 2 || magic[0] != 'P') return p;
    p.kind = magic[1];
    in >> p.width >> p.height;
    if (p.kind != '1') in >> p.maxval;
    std::size_t n = std::size_t(p.width) * p.height * (p.kind == '3' ? 3 : 1);
    if (p.kind == '1') {
        char c;
        while (p.samples.size() < n && in >> c)
            if (c == '0' || c == '1') p.samples.push_back(unsigned(c - '0'));
    } else {
        unsigned v;
        while (p.samples.size() < n && in >> v)
            p.samples.push_back(v);
    }
    return p;
}

// The value of bitmap pixel (x, y): 1 for a set bit.
inline int bit(const Image& image, unsigned x, unsigned y) {
    return image.data[y * image.bitRowBytes() + x / 8] >> (7 - x % 8) & 1;
}

} // namespace imgtest
