// The heap interface: every record of orvane's own code gets its storage through these calls.
// Which heap stands behind them (the program's own or libc's) is chosen when the build is
// configured (ORVANE_HEAP); blocks of one heap are never handed to the other.
#pragma once

#include <cstddef>
#include <cstdint>

// Word-size derived limits, shared by both backends.
inline constexpr size_t heap_word = sizeof(size_t);
inline constexpr size_t heap_alignment = 2 * heap_word;
inline constexpr size_t heap_min_chunk = 4 * heap_word;
// Requests of this many bytes or more fail at once with ENOMEM (rounding them up would wrap).
inline constexpr size_t heap_max_request = static_cast<size_t>(0) - (heap_min_chunk << 2);

// n elements of size bytes, every byte 0; null (errno ENOMEM) when the heap cannot supply it or
// n x size overflows. n or size 0 gives a valid zero-length block.
void* heap_allocate_zeroed(size_t n, size_t size);
// Gives a block back; null does nothing.
void heap_release(void* p);
// New length for p, possibly at a new address; null p allocates. On failure returns null and p
// stays valid with its contents.
void* heap_resize(void* p, size_t size);
// Resizes p only where it lies: returns p, or null (p untouched) when that is not possible.
void* heap_resize_in_place(void* p, size_t size);

// The same calls for storage a run cannot do without: a failure ends the process with
// "ERROR: <func>: <call>" (see fatal.h) instead of returning null.
void* heap_allocate_zeroed_or_exit(const char* func, size_t n, size_t size);
void* heap_resize_or_exit(const char* func, void* p, size_t size);
