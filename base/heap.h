// The heap interface: every record of orvane's own code gets its storage through these calls.
// Which heap stands behind them (the program's own or libc's) is chosen when the build is
// configured (ORVANE_HEAP, recorded as ORVANE_HEAP_OWN in base/heap_config.h); blocks of one heap
// are never handed to the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/heap_config.h"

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
// stays valid with its contents. A shrink never moves the block.
void* heap_resize(void* p, size_t size);
// Resizes p only where it lies: returns p, or null (p untouched) when that is not possible.
void* heap_resize_in_place(void* p, size_t size);

// The same calls for storage a run cannot do without: a failure ends the process with
// "ERROR: <func>: <call>" (see fatal.h) instead of returning null.
void* heap_allocate_zeroed_or_exit(const char* func, size_t n, size_t size);
void* heap_resize_or_exit(const char* func, void* p, size_t size);

// Less used entry points, on both backends.
// A block of at least n bytes, not cleared; null (ENOMEM) when it cannot be had.
void* heap_allocate(size_t n);
// Bytes that may be used in the block p (at least what was asked for); 0 for null.
size_t heap_usable_size(const void* p);
// A block whose address is a multiple of alignment (raised to a power of two).
void* heap_allocate_aligned(size_t alignment, size_t n);
// Stores a block aligned to alignment through out and returns 0; returns EINVAL when alignment
// is not a power-of-two multiple of sizeof(void*), ENOMEM when no block can be had (out is then
// left as it was).
int heap_allocate_aligned_checked(void** out, size_t alignment, size_t n);
void* heap_allocate_page_aligned(size_t n);
// n raised to whole pages, page-aligned.
void* heap_allocate_pages(size_t n);
// count blocks of size bytes each, all zero; their addresses go into array (made by the heap
// when null, and then released like a block). Every block is released on its own.
void** heap_allocate_independent_zeroed(size_t count, size_t size, void** array);
// count blocks of sizes[i] bytes each, not cleared; otherwise as above.
void** heap_allocate_independent_sizes(size_t count, const size_t* sizes, void** array);
// Releases every non-null entry of array and sets it to null; returns 0.
int heap_release_many(void** array, size_t count);
// Gives free memory at the end of the heap back to the system, keeping pad bytes; 1 when
// anything went back.
int heap_trim(size_t pad);

// While one lives, memory given back stays with the process: the program's own heap neither
// trims nor unmaps, and large blocks reuse the mappings of large blocks given back, so a loop
// that builds and releases the same records again and again (the timed runs) does not fault
// the same pages in on every round. expected: about the bytes one round takes from the heap
// proper, which the system then backs before the first round, so that it does not pay for fresh
// pages that later rounds find kept. On leaving, the trim threshold is what it was before, the
// kept mappings are unmapped and the free top is trimmed. Nothing on libc's heap, whose
// thresholds adapt by themselves. Not nestable.
class heap_keep_released {
public:
    explicit heap_keep_released(size_t expected = 0);
    ~heap_keep_released();
    heap_keep_released(const heap_keep_released&) = delete;
    heap_keep_released& operator=(const heap_keep_released&) = delete;

private:
#if ORVANE_HEAP_OWN
    size_t saved_trim_threshold = 0;  // libc's heap keeps nothing to put back
#endif
};

// The own heap's statistics record (heap_statistics). unused_3, unused_4 and unused_7 are always
// 0 (this heap keeps no such figures); they hold the other words at their places in the record.
struct heapstatistics {
    size_t heap_bytes;   // chunks of the segments, top chunk and its reserve included
    size_t free_chunks;  // free chunks, the top chunk counted
    size_t unused_3;
    size_t unused_4;
    size_t outside_bytes;  // footprint - heap_bytes: separately mapped chunks, segment fences
    size_t max_footprint;
    size_t unused_7;
    size_t in_use_bytes;  // footprint - free_bytes
    size_t free_bytes;
    size_t top_size;
};

#if ORVANE_HEAP_OWN
// Only the program's own heap keeps these figures and settings.
size_t heap_footprint();
size_t heap_max_footprint();
// The footprint limit; all ones when there is none.
size_t heap_footprint_limit();
// Stores the limit (all ones: none) raised to whole growth units and returns what was stored.
size_t heap_set_footprint_limit(size_t bytes);
// -1: trim threshold, -2: growth granularity (a power of two, at least a page), -3: mapping
// threshold. 1 when the value was taken.
int heap_set_option(int parameter, size_t value);
heapstatistics heap_statistics();
// "max system bytes", "system bytes" and "in use bytes" on standard error.
void heap_print_statistics();
#endif
