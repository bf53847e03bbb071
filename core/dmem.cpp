// Memory functions on the C allocator; running out of memory ends the program.
#include "core/dmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void OutOfMemory(std::size_t size) {
    std::fprintf(stderr, "talvira: cannot allocate %zu bytes\n", size);
    std::abort();
}

} // namespace

void* alloc_mem(std::size_t size) {
    // A zero-sized request still yields a block, so a null result always means failure.
    void* block = std::malloc(size ? size : 1);
    if (!block) OutOfMemory(size);
    return block;
}

void* calloc_mem(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) count = size = 1;
    void* block = std::calloc(count, size);
    if (!block) OutOfMemory(count * size);
    return block;
}

void* realloc_mem(void* block, std::size_t size) {
    void* moved = std::realloc(block, size ? size : 1);
    if (!moved) OutOfMemory(size);
    return moved;
}

void free_mem(void* block) {
    std::free(block);
}

char* alloc_string(const char* text) {
    if (!text) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(alloc_mem(n));
    std::memcpy(copy, text, n);
    return copy;
}
