#include "base/heap_own/system.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "base/heap_own/checker.h"

namespace heap_own {

namespace {

char* break_result(void* p) { return p == reinterpret_cast<void*>(~uintptr_t{0}) ? nullptr : static_cast<char*>(p); }
char* map_result(void* p) { return p == MAP_FAILED ? nullptr : static_cast<char*>(p); }

// What the system gives is the heap's until it hands a block of it out (checker.h); the tail a
// growing remap adds likewise.
char* held(char* p, size_t length)
{
    tell_held(p, length);
    return p;
}

char* held_tail(char* p, size_t old_length, size_t new_length)
{
    if (p && new_length > old_length) tell_held(p + old_length, new_length - old_length);
    return p;
}

}  // namespace

char* system_map(size_t length)
{
    return held(map_result(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)), length);
}

bool system_unmap(char* base, size_t length) { return munmap(base, length) == 0; }

char* system_remap(char* base, size_t old_length, size_t new_length, bool may_move)
{
    return held_tail(map_result(mremap(base, old_length, new_length, may_move ? MREMAP_MAYMOVE : 0)), old_length,
                     new_length);
}

char* system_map_aligned(size_t length, size_t align, size_t phase)
{
    size_t reach = length + align;
    if (reach < length) return nullptr;
    char* raw = system_map(reach);
    if (!raw) return nullptr;
    uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    char* start = raw + ((phase - r) & (align - 1));
    char* end = start + length;
    if (start > raw) munmap(raw, static_cast<size_t>(start - raw));
    if (raw + reach > end) munmap(end, static_cast<size_t>(raw + reach - end));
    return start;
}

char* system_remap_to(char* base, size_t old_length, size_t new_length, char* dest)
{
    return held_tail(map_result(mremap(base, old_length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, dest)),
                     old_length, new_length);
}

void system_advise_huge_pages(char* base, size_t length) { madvise(base, length, MADV_HUGEPAGE); }

void system_populate(char* base, size_t length)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(base, length, MADV_POPULATE_WRITE) == 0) return;
#endif
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < length; i += page) {
        volatile char* b = base + i;
        *b = *b;
    }
}

char* system_break_end() { return break_result(sbrk(0)); }

// sbrk takes a signed increment; callers keep within PTRDIFF_MAX (break_limit).
char* system_break_grow(size_t increment)
{
    return held(break_result(sbrk(static_cast<intptr_t>(increment))), increment);
}

char* system_break_shrink(size_t decrement) { return break_result(sbrk(-static_cast<intptr_t>(decrement))); }

}  // namespace heap_own
