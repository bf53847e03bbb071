// Memory functions for blocks shared with C-style interfaces; a failed allocation is fatal.
#pragma once
#include <cstddef>

void* alloc_mem(std::size_t size);
void* calloc_mem(std::size_t count, std::size_t size);
void* realloc_mem(void* block, std::size_t size);
void free_mem(void* block);
// A new copy of the string, or nullptr for nullptr.
char* alloc_string(const char* text);
