// malloc, realloc, free: first fit over one free list in address order, so
// that a block given back joins its free neighbours. Blocks are multiples of
// 8 bytes with a header of 8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/libc/heap.h"

namespace {

struct Block {
    size_t size;  // of the whole block, header included
    Block* next;  // in the free list; the first bytes of the data when in use
};

constexpr size_t HEADER = 8;
constexpr size_t ALIGNMENT = 8;
constexpr size_t SMALLEST = 16;

Block* free_list;

size_t BlockSize(size_t bytes) {
    if (bytes > SIZE_MAX - HEADER - ALIGNMENT) return 0;
    size_t size = (bytes + HEADER + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    return size < SMALLEST ? SMALLEST : size;
}

char* End(Block* block) { return reinterpret_cast<char*>(block) + block->size; }

Block* HeaderOf(void* data) { return reinterpret_cast<Block*>(static_cast<char*>(data) - HEADER); }

void* DataOf(Block* block) { return reinterpret_cast<char*>(block) + HEADER; }

// Takes `size` bytes from the front of free block *link, the rest staying
// free, or all of it where the rest would be too small for a block; returns
// the block taken, its size set.
Block* Take(Block** link, size_t size) {
    Block* block = *link;
    if (block->size - size >= SMALLEST) {
        Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + size);
        rest->size = block->size - size;
        rest->next = block->next;
        *link = rest;
        block->size = size;
    } else {
        *link = block->next;
    }
    return block;
}

}  // namespace

void StartHeap(char* begin, char* end) {
    auto at = reinterpret_cast<uintptr_t>(begin);
    at = (at + ALIGNMENT - 1) & ~uintptr_t(ALIGNMENT - 1);
    free_list = nullptr;
    if (reinterpret_cast<uintptr_t>(end) < at + SMALLEST) return;
    free_list = reinterpret_cast<Block*>(at);
    free_list->size = (reinterpret_cast<uintptr_t>(end) - at) & ~uintptr_t(ALIGNMENT - 1);
    free_list->next = nullptr;
}

void* malloc(size_t bytes) noexcept {
    size_t size = BlockSize(bytes);
    if (size == 0) return nullptr;
    for (Block** link = &free_list; *link; link = &(*link)->next)
        if ((*link)->size >= size) return DataOf(Take(link, size));
    return nullptr;
}

void free(void* data) noexcept {
    if (!data) return;
    Block* block = HeaderOf(data);
    Block** link = &free_list;
    while (*link && *link < block) link = &(*link)->next;
    block->next = *link;
    *link = block;
    if (block->next && End(block) == reinterpret_cast<char*>(block->next)) {
        block->size += block->next->size;
        block->next = block->next->next;
    }
    if (link != &free_list) {
        Block* before = reinterpret_cast<Block*>(reinterpret_cast<char*>(link) - offsetof(Block, next));
        if (End(before) == reinterpret_cast<char*>(block)) {
            before->size += block->size;
            before->next = block->next;
        }
    }
}

void* calloc(size_t count, size_t size) noexcept {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* data = malloc(count * size);
    if (data) std::memset(data, 0, count * size);
    return data;
}

// Grows in place where the free block after it is large enough, as it is
// for a table that doubles at the end of the heap.
void* realloc(void* data, size_t bytes) noexcept {
    if (!data) return malloc(bytes);
    Block* block = HeaderOf(data);
    size_t size = BlockSize(bytes);
    if (size == 0) return nullptr;
    if (size <= block->size) return data;
    for (Block** link = &free_list; *link; link = &(*link)->next) {
        if (reinterpret_cast<char*>(*link) < End(block)) continue;
        if (reinterpret_cast<char*>(*link) != End(block) || block->size + (*link)->size < size) break;
        block->size += Take(link, size - block->size)->size;
        return data;
    }
    void* moved = malloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, data, block->size - HEADER);
    free(data);
    return moved;
}
