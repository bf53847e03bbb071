// A small GIF writer for tests: builds files byte by byte, with an LZW encoder.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace giftest {

using Bytes = std::vector<unsigned char>;

struct GifSpec {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> pixels; // width * height indexes, row after row
    std::vector<unsigned char> colors; // global map, 3 bytes per entry (empty: none)
    std::vector<unsigned char> local;  // local map (empty: none)
    unsigned root = 0;                 // LZW minimum code size; 0 picks from the map
    bool interlace = false;
    int transparent = -1; // a graphic control extension when >= 0
    bool clearAtStart = true;
    bool clearWhenFull = false; // else the table stays full (deferred clear)
    const char* signature = "GIF89a";
};

inline unsigned bitsFor(std::size_t entries) {
    unsigned bits = 1;
    while ((1u << bits) < entries)
        ++bits;
    return bits;
}

// LZW-encodes indexes as a GIF code stream (without the block framing).
inline Bytes lzw(const std::vector<unsigned char>& in, unsigned root, bool clearAtStart,
                 bool clearWhenFull) {
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    const int clear = 1 << root, end = clear + 1;
    int codeSize = root + 1, next = end + 1;
    auto emit = [&](int code) {
        acc |= std::uint32_t(code) << bits;
        bits += codeSize;
        while (bits >= 8) {
            out.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    std::map<std::pair<int, int>, int> table;
    auto reset = [&] {
        table.clear();
        codeSize = root + 1;
        next = end + 1;
    };
    if (clearAtStart) emit(clear);
    int w = -1;
    for (unsigned char k : in) {
        if (w < 0) {
            w = k;
            continue;
        }
        auto found = table.find({w, k});
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        emit(w);
        if (next < 4096) {
            table[{w, k}] = next;
            // The decoder widens its codes one code later than the encoder adds.
            if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
            ++next;
        } else if (clearWhenFull) {
            emit(clear);
            reset();
        }
        w = k;
    }
    if (w >= 0) emit(w);
    emit(end);
    if (bits > 0) out.push_back(static_cast<unsigned char>(acc));
    return out;
}

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

// Splits data into sub-blocks of at most 255 bytes and ends them with a zero block.
inline void putBlocks(Bytes& b, const Bytes& data) {
    for (std::size_t i = 0; i < data.size(); i += 255) {
        std::size_t n = std::min<std::size_t>(255, data.size() - i);
        b.push_back(static_cast<unsigned char>(n));
        b.insert(b.end(), data.begin() + i, data.begin() + i + n);
    }
    b.push_back(0);
}

inline unsigned mapFlags(const std::vector<unsigned char>& map) {
    return map.empty() ? 0 : 0x80 | (bitsFor(map.size() / 3) - 1);
}

inline Bytes padMap(std::vector<unsigned char> map) {
    if (!map.empty()) map.resize(3 * (1u << bitsFor(map.size() / 3)), 0);
    return map;
}

// The header, screen descriptor and global map.
inline Bytes header(const GifSpec& s) {
    Bytes b(s.signature, s.signature + 6);
    put16(b, s.width);
    put16(b, s.height);
    b.push_back(static_cast<unsigned char>(mapFlags(s.colors) | 0x70));
    b.push_back(0);
    b.push_back(0);
    Bytes map = padMap(s.colors);
    b.insert(b.end(), map.begin(), map.end());
    return b;
}

inline Bytes build(const GifSpec& s) {
    Bytes b = header(s);
    if (s.transparent >= 0) {
        Bytes gce = {0x21, 0xF9, 4, 1, 0, 0, static_cast<unsigned char>(s.transparent), 0};
        b.insert(b.end(), gce.begin(), gce.end());
    }
    b.push_back(0x2C);
    put16(b, 0);
    put16(b, 0);
    put16(b, s.width);
    put16(b, s.height);
    b.push_back(static_cast<unsigned char>(mapFlags(s.local) | (s.interlace ? 0x40 : 0)));
    Bytes local = padMap(s.local);
    b.insert(b.end(), local.begin(), local.end());
    const auto& map = s.local.empty() ? s.colors : s.local;
    unsigned root = s.root ? s.root : std::max(2u, bitsFor(map.size() / 3));
    b.push_back(static_cast<unsigned char>(root));
    // Interlaced files store their rows in pass order.
    std::vector<unsigned char> stream;
    if (s.interlace) {
        static const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (unsigned y = start[p]; y < s.height; y += step[p])
                stream.insert(stream.end(), s.pixels.begin() + y * s.width,
                              s.pixels.begin() + (y + 1) * s.width);
    } else {
        stream = s.pixels;
    }
    putBlocks(b, lzw(stream, root, s.clearAtStart, s.clearWhenFull));
    b.push_back(0x3B);
    return b;
}

} // namespace giftest
