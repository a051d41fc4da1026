// Chunk and bin bookkeeping shared by the own heap's files: chunk heads and status bits, the
// small bins (inline: they sit on every fast path), and the operations one file offers another.
// Not part of the heap's interface.
#pragma once

#include <cstdlib>

#include "base/heap_own/internal.h"

namespace heap_own {

inline chunk* at(void* p, size_t offset) { return reinterpret_cast<chunk*>(static_cast<char*>(p) + offset); }
inline chunk* at_minus(void* p, size_t offset)
{
    return reinterpret_cast<chunk*>(static_cast<char*>(p) - offset);
}
inline char* bytes(void* p) { return static_cast<char*>(p); }
inline void* payload(chunk* p) { return bytes(p) + 2 * word; }
inline treechunk* as_tree(chunk* p) { return reinterpret_cast<treechunk*>(p); }
inline chunk* as_chunk(treechunk* p) { return reinterpret_cast<chunk*>(p); }

inline size_t size_of(const chunk* p) { return p->head & ~flag_bits; }
inline size_t size_of(const treechunk* p) { return p->head & ~flag_bits; }
inline bool prev_inuse(const chunk* p) { return p->head & pinuse_bit; }
inline bool this_inuse(const chunk* p) { return p->head & cinuse_bit; }
// In use unless the status bits are the previous-in-use bit alone (a free chunk).
inline bool is_inuse(const chunk* p) { return (p->head & inuse_bits) != pinuse_bit; }
inline bool is_mapped(const chunk* p) { return (p->head & inuse_bits) == 0; }
inline chunk* next_chunk(chunk* p) { return at(p, size_of(p)); }
// The bytes of an in-use chunk's block.
inline size_t usable_of(const chunk* p) { return size_of(p) - (is_mapped(p) ? mapped_overhead : chunk_overhead); }

inline size_t align_offset(uintptr_t a) { return (alignment - (a & align_mask)) & align_mask; }
inline chunk* align_as_chunk(char* base)
{
    return reinterpret_cast<chunk*>(base + align_offset(reinterpret_cast<uintptr_t>(base + 2 * word)));
}

inline bool ok_address(const heapstate& m, const void* p)
{
    return reinterpret_cast<uintptr_t>(p) >= m.lowest;
}

[[noreturn]] inline void corrupted() { std::abort(); }

inline bool is_small(size_t s) { return (s >> small_bin_shift) < small_bin_count; }
inline unsigned small_index(size_t s) { return static_cast<unsigned>(s >> small_bin_shift); }
inline size_t small_index_size(unsigned i) { return size_t{i} << small_bin_shift; }

inline uint32_t bit(unsigned i) { return uint32_t{1} << i; }
// Bits strictly above the lowest set bit of x.
inline uint32_t left_bits(uint32_t x) { return (x << 1) | (~(x << 1) + 1); }
inline unsigned lowest_bit_index(uint32_t x) { return static_cast<unsigned>(__builtin_ctz(x)); }

inline size_t page_align(const heapstate& m, size_t s)
{
    return (s + m.params.page_size - 1) & ~(m.params.page_size - 1);
}
inline size_t granularity_align(const heapstate& m, size_t s)
{
    return (s + m.params.granularity - 1) & ~(m.params.granularity - 1);
}

inline bool use_mapping(const heapstate& m) { return m.flags & flag_use_mapping; }

// Status helpers.
inline void set_inuse(chunk* p, size_t s)
{
    p->head = (p->head & pinuse_bit) | s | cinuse_bit;
    at(p, s)->head |= pinuse_bit;
}
inline void set_inuse_and_pinuse(chunk* p, size_t s)
{
    p->head = s | inuse_bits;
    at(p, s)->head |= pinuse_bit;
}
inline void set_size_and_pinuse_of_inuse(chunk* p, size_t s) { p->head = s | inuse_bits; }
inline void set_size_and_pinuse_of_free(chunk* p, size_t s)
{
    p->head = s | pinuse_bit;
    at(p, s)->prev_size = s;
}
inline void set_free_with_pinuse(chunk* p, size_t s, chunk* next)
{
    next->head &= ~pinuse_bit;
    set_size_and_pinuse_of_free(p, s);
}

// The top chunk's head was written where it now lies.
inline void note_top_written(heapstate& m)
{
    char* t = bytes(payload(m.top));
    if (t > m.top_fresh) m.top_fresh = t;
}

// The first nb bytes of the top chunk (nb < top size) as an in-use chunk; the top moves up.
// dirty: how many of the block's first bytes may be other than zero.
inline void* split_top(heapstate& m, size_t nb, size_t& dirty)
{
    chunk* p = m.top;
    char* mem = bytes(payload(p));
    dirty = m.top_fresh > mem ? static_cast<size_t>(m.top_fresh - mem) : 0;
    size_t rsize = m.top_size -= nb;
    chunk* r = m.top = at(p, nb);
    r->head = rsize | pinuse_bit;
    set_size_and_pinuse_of_inuse(p, nb);
    note_top_written(m);
    return mem;
}

inline segment* segment_holding(heapstate& m, const void* addr)
{
    const char* a = static_cast<const char*>(addr);
    for (segment* sp = &m.seg; sp; sp = sp->next)
        if (a >= sp->base && a < sp->base + sp->size) return sp;
    return nullptr;
}

inline bool segment_holds(const segment* sp, const void* addr)
{
    const char* a = static_cast<const char*>(addr);
    return a >= sp->base && a < sp->base + sp->size;
}

inline bool has_segment_link(heapstate& m, const segment* ss)
{
    for (segment* sp = &m.seg; sp; sp = sp->next)
        if (segment_holds(ss, sp)) return true;
    return false;
}

// Small bins: rings of free chunks of one size.

inline void insert_small(heapstate& m, chunk* p, size_t s)
{
    unsigned i = small_index(s);
    chunk* b = &m.small_bins[i];
    chunk* f = b;
    if (!(m.small_map & bit(i))) {
        m.small_map |= bit(i);
    } else {
        f = b->fd;
        if (!ok_address(m, f)) corrupted();
    }
    b->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = b;
}

// A neighbour in a small ring must be the bin head or a chunk of the heap that links back.
inline bool ring_neighbour_ok(const heapstate& m, const chunk* n, const chunk* b, bool forward,
                              const chunk* p)
{
    if (n == b) return true;
    return ok_address(m, n) && (forward ? n->bk : n->fd) == p;
}

inline void unlink_small(heapstate& m, chunk* p, size_t s)
{
    unsigned i = small_index(s);
    chunk* b = &m.small_bins[i];
    chunk* f = p->fd;
    chunk* k = p->bk;
    if (!ring_neighbour_ok(m, f, b, true, p) || !ring_neighbour_ok(m, k, b, false, p)) corrupted();
    if (f == k) {
        // f == k == b: the ring had only p
        if (f != b) corrupted();
        m.small_map &= ~bit(i);
    } else {
        f->bk = k;
        k->fd = f;
    }
}

inline void unlink_first_small(heapstate& m, chunk* b, chunk* p, unsigned i)
{
    if (!ok_address(m, p) || p->bk != b) corrupted();
    chunk* f = p->fd;
    if (!ring_neighbour_ok(m, f, b, true, p)) corrupted();
    if (f == b) {
        m.small_map &= ~bit(i);
    } else {
        b->fd = f;
        f->bk = b;
    }
}

// Tree bins and the choice of bin (bins.cpp).
void insert_large(heapstate& m, treechunk* x, size_t s);
void unlink_large(heapstate& m, treechunk* x);

inline void insert_chunk(heapstate& m, chunk* p, size_t s)
{
    if (is_small(s))
        insert_small(m, p, s);
    else
        insert_large(m, as_tree(p), s);
}

inline void unlink_chunk(heapstate& m, chunk* p, size_t s)
{
    if (is_small(s))
        unlink_small(m, p, s);
    else
        unlink_large(m, as_tree(p));
}

// The old reserve chunk goes to its bin; p becomes the reserve.
inline void replace_reserve(heapstate& m, chunk* p, size_t s)
{
    if (m.reserve_size) insert_chunk(m, m.reserve, m.reserve_size);
    m.reserve_size = s;
    m.reserve = p;
}

// Release steps without the in-use checks, for chunks the heap split off itself (core.cpp).
void dispose_chunk(heapstate& m, chunk* p, size_t psize);
// heap_allocate without telling memcheck of the block, for callers that cut the chunk up or
// move the block before they hand it out (core.cpp).
void* take_block(heapstate& m, size_t n);

// System memory (memory_segments.cpp): growth for a chunk of nb bytes that nothing else can serve
// (dirty as for split_top), separately mapped chunks. filled: the caller fills the whole block
// right away (a zeroed block: a volume, a label map), so that a mapping of its own is placed
// where huge pages can back all of it; a block filled as it goes gets no more pages than it
// touches.
void* grow(heapstate& m, size_t nb, size_t& dirty, bool filled);
void* map_chunk(heapstate& m, size_t nb, size_t& dirty, bool filled);
void check_mapped(const heapstate& m, chunk* p);
chunk* resize_mapped(heapstate& m, chunk* oldp, size_t nb, bool may_move);
void release_mapped(heapstate& m, chunk* p);

}  // namespace heap_own
