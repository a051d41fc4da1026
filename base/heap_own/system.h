// The own heap's system-memory primitives, the only calls of mmap, munmap, mremap, mprotect and
// madvise. Every one returns null (or false) where the system refuses.
#pragma once

#include <cstddef>

namespace heap_own {

// Fresh private anonymous memory, read and write, zero.
char* system_map(size_t length);
bool system_unmap(char* base, size_t length);
// The mapping [base, base + old_length) with new_length bytes, moved only when may_move.
char* system_remap(char* base, size_t old_length, size_t new_length, bool may_move);
// Fresh memory as system_map, at an address that is phase more than a multiple of align (a
// power of two; phase a multiple of the page size below align).
char* system_map_aligned(size_t length, size_t align, size_t phase);
// The mapping [base, base + old_length) moved to dest with new_length bytes, its pages with it;
// whatever was mapped at [dest, dest + new_length) is gone.
char* system_remap_to(char* base, size_t old_length, size_t new_length, char* dest);
// Lets the kernel back [base, base + length) with transparent huge pages; quietly nothing where
// it will not.
void system_advise_huge_pages(char* base, size_t length);
// Has the system back [base, base + length) now, its bytes left as they are.
void system_populate(char* base, size_t length);

// The break area: the heap's own contiguous stretch of address space, made at the first use of
// one of these (never the process's data segment, which the C library's malloc grows). Null
// where it cannot be had.
// The end of the break area.
char* system_break_end();
// Moves the end of the break area up by increment bytes, in place; returns the old end.
char* system_break_grow(size_t increment);
// Moves the end of the break area down by decrement bytes, its pages given back; returns the old
// end.
char* system_break_shrink(size_t decrement);

}  // namespace heap_own
