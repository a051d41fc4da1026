// The program's own heap, as one state record per heap instance. The program uses a single
// instance behind the heap_ calls of heap.h (ORVANE_HEAP=own, heap_own/program.cpp); tests and
// benchmarks make instances of their own, so that every build can examine this heap directly.
//
// Layout: a chunk of size S at q holds the previous-size word at q, the head word (S, bit 0: the
// chunk before is in use, bit 1: this chunk is in use) at q + word, and the payload from
// q + 2 words. Free chunks link through their payload; separately mapped chunks have both status
// bits clear.
//
// Not thread-safe: an instance is used from one thread only. Under valgrind every instance tells
// memcheck of the blocks it hands out and takes back (checker.h).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/heap.h"

namespace heap_own {

// Every size below follows from the word size, here and nowhere else.
inline constexpr size_t word = heap_word;
inline constexpr size_t alignment = heap_alignment;  // 2 words
inline constexpr size_t align_mask = alignment - 1;
inline constexpr size_t chunk_overhead = word;                         // head word of an in-use chunk
inline constexpr size_t mapped_overhead = 2 * word;                    // separately mapped chunk
inline constexpr size_t min_chunk = heap_min_chunk;                    // 4 words: prev size, head, 2 links
inline constexpr size_t min_request = min_chunk - chunk_overhead - 1;  // smaller requests get min_chunk
inline constexpr size_t max_request = heap_max_request;

inline constexpr unsigned small_bin_count = 32;
inline constexpr unsigned small_bin_shift = __builtin_ctzll(alignment);  // bins one alignment apart
inline constexpr size_t min_large_size = size_t{small_bin_count} << small_bin_shift;
inline constexpr size_t max_small_chunk = min_large_size - alignment;
inline constexpr size_t max_small_request = max_small_chunk - chunk_overhead;
inline constexpr unsigned tree_bin_count = 32;
inline constexpr unsigned tree_bin_shift = __builtin_ctzll(min_large_size);
inline constexpr unsigned size_bits = CHAR_BIT * sizeof(size_t);

inline constexpr size_t pinuse_bit = 1;
inline constexpr size_t cinuse_bit = 2;
inline constexpr size_t inuse_bits = pinuse_bit | cinuse_bit;
inline constexpr size_t flag_bits = 7;
inline constexpr size_t fence_head = word | inuse_bits;  // head word that ends a segment's walk

inline constexpr size_t pad_request(size_t n) { return (n + chunk_overhead + align_mask) & ~align_mask; }
inline constexpr size_t request_to_size(size_t n) { return n < min_request ? min_chunk : pad_request(n); }

struct segment {
    char* base;
    size_t size;
    segment* next;
    size_t flags;  // segment_mapped, segment_external
};
inline constexpr size_t segment_mapped = 1;
inline constexpr size_t segment_external = 8;

// Closing a segment leaves an in-use chunk holding a segment record and a fence; the top chunk
// always keeps room for both (and a minimum chunk) at the end of its segment.
inline constexpr size_t segment_chunk = pad_request(sizeof(segment));
inline constexpr size_t top_foot = segment_chunk + min_chunk;
inline constexpr size_t growth_padding = top_foot + alignment;
inline constexpr size_t segment_close_distance = segment_chunk + 4 * word + align_mask;
// A separately mapped chunk: room for its offset, the fence pseudo-chunk after it, alignment.
inline constexpr size_t mapping_padding = 6 * word + align_mask;
inline constexpr size_t mapping_foot = 4 * word;
// A step of the break area, up or down, stays below this.
inline constexpr size_t break_limit = PTRDIFF_MAX;

inline constexpr size_t default_map_threshold = 256 * 1024;
inline constexpr size_t default_trim_threshold = 2 * 1024 * 1024;
inline constexpr size_t release_check_rate = 4095;
// One transparent huge page: faulting in fresh memory 4 KiB at a time costs about 10 us a page,
// in huge pages about 40 times less.
inline constexpr size_t default_huge_page_size = 2 * 1024 * 1024;

inline constexpr size_t flag_use_mapping = 1;
inline constexpr size_t flag_noncontiguous = 4;
inline constexpr size_t flag_keep_mappings = 8;  // separately mapped chunks given back are parked
// Head bit of a parked separately mapped chunk: held by the heap, not by a caller.
inline constexpr size_t parked_bit = 4;

struct chunk {
    size_t prev_size;
    size_t head;
    chunk* fd;
    chunk* bk;
};

struct treechunk {
    size_t prev_size;
    size_t head;
    treechunk* fd;
    treechunk* bk;
    treechunk* child[2];
    treechunk* parent;  // null at the root and at ring members that are not in the trie
    size_t index;
};

static_assert(sizeof(chunk) == min_chunk);
static_assert(sizeof(treechunk) <= min_large_size);
static_assert(min_large_size == size_t{1} << tree_bin_shift);

struct heapparameters {
    size_t magic;  // 0 until set up
    size_t page_size;
    size_t granularity;
    size_t map_threshold;
    size_t trim_threshold;
    size_t default_flags;
    // Transparent huge pages (0: none): separately mapped chunks of at least one start on a
    // boundary of it and are advised for them, and so is the break area once its segment spans
    // one, growing to such boundaries.
    size_t huge_page_size;
};

// All zero is a heap that has not started.
struct heapstate {
    uint32_t small_map;
    uint32_t tree_map;
    size_t reserve_size;
    size_t top_size;
    uintptr_t lowest;
    chunk* reserve;
    chunk* top;
    size_t trim_trigger;
    size_t release_checks;
    size_t magic;
    chunk small_bins[small_bin_count];  // ring heads; only their links are used
    treechunk* tree_bins[tree_bin_count];
    size_t footprint;
    size_t max_footprint;
    size_t footprint_limit;
    size_t flags;
    segment seg;
    heapparameters params;
    // Every byte of the top chunk's segment from here on, but for the word after the top chunk,
    // is as the system gave it (zero): nothing was handed out or written there.
    char* top_fresh;
    chunk* parked;  // separately mapped chunks kept for reuse, linked through their payload
};

// Sizes and bins.
unsigned tree_index(size_t size);
size_t tree_bin_min_size(unsigned index);
unsigned tree_key_shift(unsigned index);

// The entry points of heap.h on one instance.
int heap_init_parameters(heapstate& m);
void* heap_allocate(heapstate& m, size_t n);
void* heap_allocate_zeroed(heapstate& m, size_t n, size_t size);
void heap_release(heapstate& m, void* p);
void* heap_resize(heapstate& m, void* p, size_t n);
void* heap_resize_in_place(heapstate& m, void* p, size_t n);
size_t heap_usable_size(const void* p);
// On chunks, not blocks: memcheck hears nothing of them, and under valgrind the caller holds an
// unchecked scope (checker.h).
void heap_release_chunk(heapstate& m, chunk* p, size_t size);
chunk* heap_resize_chunk(heapstate& m, chunk* p, size_t nb, bool may_move);
int heap_trim(heapstate& m, size_t pad);
// While on, separately mapped chunks that are given back stay mapped for the next large
// requests, their pages with them; turning it off unmaps them.
void heap_keep_mappings(heapstate& m, bool keep);
// Grows the top chunk to at least bytes and has the system back them now (they stay zero);
// 1 when the top holds them.
int heap_prepare_top(heapstate& m, size_t bytes);
int heap_trim_top(heapstate& m, size_t pad);
size_t heap_unmap_free_segments(heapstate& m);
size_t heap_footprint(const heapstate& m);
size_t heap_max_footprint(const heapstate& m);
size_t heap_footprint_limit(const heapstate& m);
size_t heap_set_footprint_limit(heapstate& m, size_t bytes);
int heap_set_option(heapstate& m, int parameter, size_t value);
heapstatistics heap_statistics(heapstate& m);
void heap_print_statistics(heapstate& m);
void* heap_allocate_aligned(heapstate& m, size_t alignment, size_t n);
void* heap_allocate_aligned_core(heapstate& m, size_t alignment, size_t n);
int heap_allocate_aligned_checked(heapstate& m, void** out, size_t alignment, size_t n);
void* heap_allocate_page_aligned(heapstate& m, size_t n);
void* heap_allocate_pages(heapstate& m, size_t n);
void** heap_allocate_independent(heapstate& m, size_t count, const size_t* sizes, int options, void** array);
void** heap_allocate_independent_zeroed(heapstate& m, size_t count, size_t size, void** array);
void** heap_allocate_independent_sizes(heapstate& m, size_t count, const size_t* sizes, void** array);
int heap_release_many(heapstate& m, void** array, size_t count);

// Debug walk over every segment, bin and trie of the instance. ok is false at the first broken
// invariant, which message names.
struct heapwalk {
    bool ok;
    char message[200];
    size_t segments;
    size_t segment_bytes;  // sum of segment sizes (the footprint less separately mapped chunks)
    size_t chunks;         // chunks walked, top chunk excluded
    size_t free_chunks;    // free chunks walked, reserve included, top excluded
    size_t in_use_bytes;   // in-use chunks walked, segment record chunks included
    size_t binned_chunks;
};
heapwalk heap_debug_walk(const heapstate& m);

// The chunk of a block, for tests that look at its head.
inline chunk* chunk_of(void* mem) { return reinterpret_cast<chunk*>(static_cast<char*>(mem) - 2 * word); }
inline size_t chunk_size(const chunk* p) { return p->head & ~flag_bits; }
inline bool chunk_is_mapped(const chunk* p) { return (p->head & inuse_bits) == 0; }

}  // namespace heap_own
