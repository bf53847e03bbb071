// A cursor over an in-memory image file, shared by the text-format readers.
#pragma once
#include <cstddef>
#include <cstring>

class ByteCursor {
  public:
    ByteCursor(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}

    // Copies n bytes only when all n remain.
    bool read(void* out, std::size_t n) {
        if (n > length_ - pos_) return false;
        if (n == 0) return true;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // The next character, or -1 at the end.
    int get() { return pos_ < length_ ? data_[pos_++] : -1; }
    bool atEnd() const { return pos_ >= length_; }
    std::size_t remaining() const { return length_ - pos_; }
    const unsigned char* here() const { return data_ + pos_; }
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos < length_ ? pos : length_; }
    void skip(std::size_t n) { pos_ += n < remaining() ? n : remaining(); }

    // Reads a line of at most len - 1 characters into buffer (NUL-terminated); a line feed
    // or a carriage return (and the character after it) ends it. Gives the count stored.
    std::size_t readLine(char* buffer, std::size_t len) {
        std::size_t n = 0;
        while (n + 1 < len && pos_ < length_) {
            char c = static_cast<char>(data_[pos_++]);
            if (c == '\n') break;
            if (c == '\r') {
                if (pos_ < length_) ++pos_;
                break;
            }
            buffer[n++] = c;
        }
        buffer[n] = '\0';
        return n;
    }

  private:
    const unsigned char* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
};
