// GIF87a/GIF89a reader: the first image of a file as a colour-mapped picture.
#include <array>
#include <optional>
#include <utility>
#include <cstring>

#include "image/image.h"

namespace {

// Result codes of the decoding steps.
enum : int {
    kGifOK = 0,
    kGifTrailer = 1,      // the trailer came before any image
    kGifBadBlock = -2,    // unknown block introducer
    kGifNotGif = -3,      // bad signature
    kGifEmptyBlock = -4,  // a zero-length data block where codes were still expected
    kGifEnd = -5,         // data ran out, or the end-of-information code
    kGifBadCodeSize = -6, // a first code size of 12 bits or more
};

constexpr int kTableSize = 4096;
constexpr int kMaxCodeSize = 12;
constexpr unsigned kPassStart[4] = {0, 4, 2, 1};
constexpr unsigned kPassStep[4] = {8, 8, 4, 2};

class GifReader {
  public:
    GifReader(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}

    int openFile();
    int openImage();
    // The plain reading, one pixel at a time: what decodeAll must give, pixel for
    // pixel (a test holds the two side by side).
    [[maybe_unused]] int getPixel(unsigned& pixel);
    // Decodes up to total pixels into out, which has room for total + kTableSize + 1,
    // and gives how many came (total unless the stream ended first, as status tells).
    // The pixels are exactly those getPixel gives one by one: a string of a code that
    // this table generation made from strings made here is copied from where it was
    // made before; any other string walks the table as getPixel does.
    std::size_t decodeAll(std::uint8_t* out, std::size_t total, int& status);

    unsigned globalBits = 0, globalCount = 0;
    bool globalMap = false;
    std::array<std::uint8_t, 768> globalColors{}; // red, green, blue per entry
    unsigned width = 0, height = 0;
    bool localMap = false, interlace = false;
    unsigned localBits = 0, localCount = 0;
    std::array<std::uint8_t, 768> localColors{};
    int transparent = -1;

    std::size_t remaining() const { return length_ - pos_; }

  private:
    bool read(void* out, std::size_t n) {
        if (n > length_ - pos_) return false;
        if (n == 0) return true;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool readByte(unsigned& value) {
        std::uint8_t b;
        if (!read(&b, 1)) return false;
        value = b;
        return true;
    }
    // A data block: length byte and that many bytes into block_; -1 on failure.
    int readBlock() {
        unsigned n;
        if (!readByte(n) || !read(block_.data(), n)) return -1;
        return static_cast<int>(n);
    }
    int skipExtension();
    // The next code of the stream, or kGifEnd / kGifEmptyBlock when the data ends.
    int nextCode(int& code);
    // Back to the first codes after a clear code.
    void clearTable();
    int pushString(int code);
    void addString(int prefix, int first);

    const unsigned char* data_;
    std::size_t length_;
    std::size_t pos_ = 0;

    // LZW registers.
    int root_ = 0, clear_ = 0, end_ = 0, codeSize_ = 0, codeMask_ = 0;
    int previous_ = -1, tableSize_ = 0;
    // Bit input.
    std::uint32_t work_ = 0;
    int workBits_ = 0;
    std::array<std::uint8_t, 256> block_{};
    int blockBytes_ = 0, blockIndex_ = 0;
    // The string table: each entry is its prefix code plus one extension value.
    std::array<std::int16_t, kTableSize> prefix_{};
    std::array<std::uint16_t, kTableSize> extension_{};
    std::array<std::uint16_t, kTableSize> stack_{};
    int stackSize_ = 0;
    // For decodeAll: where each code's string was made in the output, its length (0
    // when it must be walked) and its first value.
    std::array<std::uint32_t, kTableSize> offset_{};
    std::array<std::uint16_t, kTableSize> stringLength_{};
    std::array<std::uint16_t, kTableSize> head_{};
};

int GifReader::openFile() {
    char signature[6];
    if (!read(signature, 6)) return kGifEnd;
    if (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)
        return kGifNotGif;
    std::uint8_t screen[7];
    if (!read(screen, 7)) return kGifEnd;
    unsigned flags = screen[4];
    globalMap = flags & 0x80;
    globalBits = (flags & 7) + 1;
    globalCount = globalMap ? 1u << globalBits : 0;
    if (globalMap && !read(globalColors.data(), 3 * globalCount)) return kGifEnd;
    return kGifOK;
}

int GifReader::skipExtension() {
    unsigned label;
    if (!readByte(label)) return kGifEnd;
    if (label == 0xF9) {
        // Graphic control: the whole block goes into the 256-byte block buffer, and
        // the transparent index is taken only when the block is long enough to hold it.
        int n = readBlock();
        if (n < 0) return kGifEnd;
        if (n >= 4 && (block_[0] & 1)) transparent = block_[3];
        if (n == 0) return kGifOK;
    }
    for (;;) {
        int n = readBlock();
        if (n < 0) return kGifEnd;
        if (n == 0) return kGifOK;
    }
}

int GifReader::openImage() {
    for (;;) {
        unsigned introducer;
        if (!readByte(introducer)) return kGifEnd;
        if (introducer == 0x21) {
            int result = skipExtension();
            if (result != kGifOK) return result;
            continue;
        }
        if (introducer == 0x3B) return kGifTrailer;
        if (introducer == 0x2C) break;
        return kGifBadBlock;
    }
    std::uint8_t descriptor[9];
    if (!read(descriptor, 9)) return kGifEnd;
    width = descriptor[4] | descriptor[5] << 8;
    height = descriptor[6] | descriptor[7] << 8;
    unsigned flags = descriptor[8];
    localMap = flags & 0x80;
    interlace = flags & 0x40;
    localBits = (flags & 7) + 1;
    localCount = localMap ? 1u << localBits : 0;
    if (localMap && !read(localColors.data(), 3 * localCount)) return kGifEnd;
    unsigned root;
    if (!readByte(root)) return kGifEnd;
    // Codes are at most 12 bits, so the clear code must fit below 4096.
    if (root >= kMaxCodeSize) return kGifBadCodeSize;
    root_ = static_cast<int>(root);
    clear_ = 1 << root_;
    end_ = clear_ + 1;
    codeSize_ = root_ + 1;
    codeMask_ = (1 << codeSize_) - 1;
    // Streams normally begin with a clear code; this state serves the ones that do not.
    previous_ = -1;
    tableSize_ = end_ + 1;
    work_ = 0;
    workBits_ = 0;
    blockBytes_ = blockIndex_ = 0;
    stackSize_ = 0;
    for (int i = 0; i < kTableSize; ++i) {
        prefix_[i] = -1;
        extension_[i] = static_cast<std::uint16_t>(i);
    }
    return kGifOK;
}

// Pushes the string of code and gives its first value. The walk is bounded by the
// table size so that a chain made circular by a corrupt stream still ends.
int GifReader::pushString(int code) {
    for (int steps = 0; steps < kTableSize && prefix_[code] != -1; ++steps) {
        if (stackSize_ < kTableSize) stack_[stackSize_++] = extension_[code];
        code = prefix_[code];
    }
    if (stackSize_ < kTableSize) stack_[stackSize_++] = extension_[code];
    return extension_[code];
}

// Adds (prefix, first) at the next free index; a full table takes no more entries
// (the encoder then keeps its 12-bit codes until it sends a clear code).
void GifReader::addString(int prefix, int first) {
    if (tableSize_ >= kTableSize) return;
    prefix_[tableSize_] = static_cast<std::int16_t>(prefix);
    extension_[tableSize_] = static_cast<std::uint16_t>(first);
    if (tableSize_ == codeMask_ && codeSize_ < kMaxCodeSize) {
        ++codeSize_;
        codeMask_ = (1 << codeSize_) - 1;
    }
    ++tableSize_;
}

int GifReader::nextCode(int& code) {
    while (workBits_ < codeSize_) {
        if (blockIndex_ >= blockBytes_) {
            int n = readBlock();
            if (n < 0) return kGifEnd;
            if (n == 0) return kGifEmptyBlock;
            blockBytes_ = n;
            blockIndex_ = 0;
        }
        work_ |= std::uint32_t{block_[blockIndex_++]} << workBits_;
        workBits_ += 8;
    }
    code = static_cast<int>(work_ & static_cast<std::uint32_t>(codeMask_));
    work_ >>= codeSize_;
    workBits_ -= codeSize_;
    return kGifOK;
}

void GifReader::clearTable() {
    codeSize_ = root_ + 1;
    codeMask_ = (1 << codeSize_) - 1;
    previous_ = -1;
    tableSize_ = end_ + 1;
}

std::size_t GifReader::decodeAll(std::uint8_t* out, std::size_t total, int& status) {
    std::size_t pos = 0;
    // Where the string of previous_ was made and its length (0 when it was walked, so
    // that a copy of it might not be what the table holds now), and its first value.
    std::size_t prevPos = 0;
    unsigned prevLen = 0;
    int prevHead = 0;
    // Drains the stack the way getPixel pops it, last pushed first.
    auto drain = [&]() {
        while (stackSize_ > 0)
            out[pos++] = static_cast<std::uint8_t>(stack_[--stackSize_]);
    };
    auto copy = [&](std::size_t from, unsigned n) {
        std::memcpy(out + pos, out + from, n);
        pos += n;
    };
    while (pos < total) {
        int code = 0;
        if ((status = nextCode(code)) != kGifOK) return pos;
        if (code == clear_) {
            clearTable();
            prevLen = 0;
            continue;
        }
        if (code == end_) {
            status = kGifEnd;
            return std::min(pos, total);
        }
        const std::size_t start = pos;
        unsigned length = 0; // of this string when it may be copied later, else 0
        int first;
        bool walked = false; // a walk may not end at a root (a looping table)
        const bool defined = code < tableSize_;
        if (defined && code < clear_) {
            out[pos++] = static_cast<std::uint8_t>(code);
            first = code;
            length = 1;
        } else if (defined && stringLength_[code] > 0) {
            copy(offset_[code], stringLength_[code]);
            first = head_[code];
            length = stringLength_[code];
        } else if (previous_ == -1 || defined) {
            first = pushString(code);
            drain();
            walked = true;
        } else {
            // The code being defined now (or a bad one past it): the previous string
            // plus its own first value.
            if (prevLen > 0) {
                copy(prevPos, prevLen);
                out[pos++] = out[prevPos];
                first = prevHead;
                if (code == tableSize_) length = prevLen + 1;
            } else {
                int slot = stackSize_ < kTableSize ? stackSize_++ : -1;
                first = pushString(previous_);
                if (slot >= 0) stack_[slot] = static_cast<std::uint16_t>(first);
                drain();
                walked = true;
            }
        }
        if (previous_ != -1) {
            if (tableSize_ < kTableSize) {
                // The new string is the previous one plus the first value of this one:
                // it lies where the previous one was made, one longer.
                bool copies = prevLen > 0 && !walked;
                stringLength_[tableSize_] = static_cast<std::uint16_t>(copies ? prevLen + 1 : 0);
                offset_[tableSize_] = static_cast<std::uint32_t>(prevPos);
                head_[tableSize_] = static_cast<std::uint16_t>(prevHead);
            }
            addString(previous_, first);
        }
        previous_ = code;
        prevPos = start;
        prevLen = length;
        prevHead = first;
    }
    status = kGifOK;
    return total;
}

int GifReader::getPixel(unsigned& pixel) {
    while (stackSize_ == 0) {
        int code = 0;
        if (int result = nextCode(code); result != kGifOK) return result;
        if (code == clear_) {
            clearTable();
            continue;
        }
        if (code == end_) return kGifEnd;
        if (previous_ == -1) {
            pushString(code);
        } else {
            int first;
            if (code < tableSize_) {
                first = pushString(code);
            } else {
                // The code being defined now: previous string plus its own first value.
                int slot = stackSize_ < kTableSize ? stackSize_++ : -1;
                first = pushString(previous_);
                if (slot >= 0) stack_[slot] = static_cast<std::uint16_t>(first);
            }
            addString(previous_, first);
        }
        previous_ = code;
    }
    pixel = stack_[--stackSize_];
    return kGifOK;
}

} // namespace

namespace {

ImageError ErrorOf(int status) {
    switch (status) {
    case kGifOK:
        return ImageError::kNone;
    case kGifTrailer:
        return ImageError::kNoPicture;
    case kGifNotGif:
        return ImageError::kNotPicture;
    case kGifBadBlock:
        return ImageError::kBadHeader;
    case kGifBadCodeSize:
        return ImageError::kBadCode;
    default:
        return ImageError::kTruncated;
    }
}

// Reads the headers up to the first picture's data; false, with the reason in why, for
// a stream gifLoad refuses before decoding any pixel.
bool OpenPicture(GifReader& gif, ImageError& why) {
    int status = gif.openFile();
    if (status == kGifOK) status = gif.openImage();
    why = ErrorOf(status);
    if (status != kGifOK) return false;
    // A code of c bits yields at most 2^c pixels, so no stream gives more than 4096 pixels
    // per 12 bits (2731 per byte): a picture far larger than its data could ever fill is
    // refused before its buffer is allocated. Small pictures are always accepted.
    std::uint64_t pixels = std::uint64_t{gif.width} * gif.height;
    if (pixels <= (std::uint64_t{1} << 20) || pixels / 2731 <= gif.remaining()) return true;
    why = ImageError::kTooLarge;
    return false;
}

bool OpenPicture(GifReader& gif) {
    ImageError why;
    return OpenPicture(gif, why);
}

} // namespace

std::optional<std::pair<unsigned, unsigned>> gifSize(const unsigned char* data,
                                                     std::size_t length) {
    GifReader gif(data, length);
    if (!OpenPicture(gif) || !imageSizeOK(gif.width, gif.height, 1)) return std::nullopt;
    return std::make_pair(gif.width, gif.height);
}

namespace {

// Marks the pixels of the transparent index as not covering the page.
ImagePtr MarkTransparent(ImagePtr image, int transparent) {
    if (!image || transparent < 0 || image->pixlen != 1) return image;
    const std::size_t pixels = std::size_t{image->width} * image->height;
    const auto index = static_cast<std::uint8_t>(transparent);
    for (std::size_t i = 0; i < pixels && i < image->data.size(); ++i) {
        if (image->data[i] != index) continue;
        if (image->alpha.empty()) image->alpha.assign(pixels, 255);
        image->alpha[i] = 0;
    }
    return image;
}

ImagePtr DecodeGif(GifReader& gif, const RGBColor& background, ImageError& why);

} // namespace

ImagePtr gifLoad(const unsigned char* data, std::size_t length, const RGBColor& background,
                 ImageError& why) {
    GifReader gif(data, length);
    ImagePtr image = DecodeGif(gif, background, why);
    return MarkTransparent(std::move(image), gif.transparent);
}

namespace {

ImagePtr DecodeGif(GifReader& gif, const RGBColor& background, ImageError& why) {
    if (!OpenPicture(gif, why)) return nullptr;
    ImagePtr image =
        newRGBImage(gif.width, gif.height, gif.localMap ? gif.localBits : gif.globalBits);
    if (!image) {
        why = ImageError::kTooLarge;
        return nullptr;
    }
    RGBMap& map = image->rgb;
    auto fill = [&](const std::array<std::uint8_t, 768>& colors, unsigned count) {
        for (unsigned i = 0; i < count && i < map.size; ++i) {
            if (static_cast<int>(i) == gif.transparent) {
                map.red[i] = background.red;
                map.green[i] = background.green;
                map.blue[i] = background.blue;
            } else {
                map.red[i] = static_cast<std::uint16_t>(colors[3 * i] << 8);
                map.green[i] = static_cast<std::uint16_t>(colors[3 * i + 1] << 8);
                map.blue[i] = static_cast<std::uint16_t>(colors[3 * i + 2] << 8);
            }
        }
    };
    fill(gif.globalColors, gif.globalCount);
    map.used = gif.globalCount;
    if (gif.localMap) {
        fill(gif.localColors, map.size);
        map.used = gif.localCount;
    }

    // Pixels that are never reached keep index 0 (the buffer starts cleared). The
    // stream is decoded in one sweep into a buffer with room for the longest string
    // past the end; interlaced rows are then put in their places.
    const unsigned w = gif.width, h = gif.height;
    const std::size_t total = std::size_t{w} * h;
    int status = kGifOK;
    if (!gif.interlace) {
        image->data.resize(total + kTableSize + 1);
        gif.decodeAll(image->data.data(), total, status);
        image->data.resize(total);
        return image;
    }
    std::vector<std::uint8_t> stream(total + kTableSize + 1);
    std::size_t made = gif.decodeAll(stream.data(), total, status);
    std::size_t row_index = 0;
    for (int pass = 0; pass < 4; ++pass)
        for (unsigned row = kPassStart[pass]; row < h; row += kPassStep[pass], ++row_index) {
            std::size_t from = row_index * w;
            if (from >= made) return image;
            std::memcpy(image->data.data() + std::size_t{row} * w, stream.data() + from,
                        std::min<std::size_t>(w, made - from));
        }
    return image;
}

} // namespace
