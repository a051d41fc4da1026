// Allocation, release and resize: the exact small bins, best fit through the tries, the reserve
// chunk and the top chunk; neighbours merge through the boundary tags.
//
// Damaged bookkeeping, or the release of an address that is not a held block, ends the process
// with abort(); nothing is printed.
#include <cerrno>
#include <cstring>

#include "base/heap_own/checker.h"
#include "base/heap_own/chunks.h"

namespace heap_own {

namespace {

// Where a chunk being given back ends up once merged with its free neighbours.
enum class merged { unmapped, reserve, top, bin };

// Merges the chunk p of psize bytes, about to be free, with the free chunks around it; p and
// psize become the merged chunk, which needs a bin only for merged::bin. Checked: a block the
// caller gave back, whose neighbours' status is checked too (else only their addresses).
template <bool Checked>
inline merged merge_neighbours(heapstate& m, chunk*& p, size_t& psize)
{
    chunk* next = at(p, psize);
    if (!prev_inuse(p)) {
        size_t prevsize = p->prev_size;
        if (is_mapped(p)) {
            if constexpr (Checked) check_mapped(m, p);
            release_mapped(m, p);
            return merged::unmapped;
        }
        chunk* prev = at_minus(p, prevsize);
        if (!ok_address(m, prev)) corrupted();
        if (Checked && !(bytes(next) > bytes(p))) corrupted();
        psize += prevsize;
        p = prev;
        if (p != m.reserve) {
            unlink_chunk(m, p, prevsize);
        } else if ((next->head & inuse_bits) == inuse_bits) {
            m.reserve_size = psize;
            set_free_with_pinuse(p, psize, next);
            return merged::reserve;
        }
    }
    if (Checked ? !(bytes(next) > bytes(p)) || !prev_inuse(next) : !ok_address(m, next)) corrupted();
    if (this_inuse(next)) {
        set_free_with_pinuse(p, psize, next);
        return merged::bin;
    }
    if (next == m.top) {
        size_t tsize = m.top_size += psize;
        m.top = p;
        p->head = tsize | pinuse_bit;
        if (p == m.reserve) {
            m.reserve = nullptr;
            m.reserve_size = 0;
        }
        return merged::top;
    }
    if (next == m.reserve) {
        size_t dsize = m.reserve_size += psize;
        m.reserve = p;
        set_size_and_pinuse_of_free(p, dsize);
        return merged::reserve;
    }
    size_t nsize = size_of(next);
    psize += nsize;
    unlink_chunk(m, next, nsize);
    set_size_and_pinuse_of_free(p, psize);
    if (p == m.reserve) {
        m.reserve_size = psize;
        return merged::reserve;
    }
    return merged::bin;
}

// Unlinks the tree chunk v (rsize bytes more than nb) and hands out its first nb bytes; a
// remainder of a minimum chunk or more becomes the reserve chunk or goes to its bin.
inline void* take_from_tree(heapstate& m, treechunk* v, size_t nb, size_t rsize, bool remainder_to_reserve)
{
    chunk* vc = as_chunk(v);
    chunk* r = at(vc, nb);
    if (!(bytes(vc) < bytes(r))) corrupted();
    unlink_large(m, v);
    if (rsize < min_chunk) {
        set_inuse_and_pinuse(vc, rsize + nb);
    } else {
        set_size_and_pinuse_of_inuse(vc, nb);
        set_size_and_pinuse_of_free(r, rsize);
        if (remainder_to_reserve)
            replace_reserve(m, r, rsize);
        else
            insert_chunk(m, r, rsize);
    }
    return payload(vc);
}

// Smallest chunk of the lowest non-empty tree bin, for a small request.
void* allocate_small_from_tree(heapstate& m, size_t nb)
{
    unsigned i = lowest_bit_index(m.tree_map);
    treechunk* v = m.tree_bins[i];
    treechunk* t = v;
    size_t rsize = size_of(t) - nb;
    while ((t = t->child[0] ? t->child[0] : t->child[1])) {
        if (!ok_address(m, t)) corrupted();
        size_t trem = size_of(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
    }
    if (!ok_address(m, v)) corrupted();
    return take_from_tree(m, v, nb, rsize, true);
}

// Best fit for a large request; null when nothing beats the reserve chunk.
void* allocate_large_from_tree(heapstate& m, size_t nb)
{
    treechunk* v = nullptr;
    size_t rsize = ~nb + 1;  // any fit beats it
    unsigned idx = tree_index(nb);
    treechunk* t = m.tree_bins[idx];
    if (t) {
        size_t sizebits = nb << tree_key_shift(idx);
        treechunk* rst = nullptr;  // deepest right subtree not taken
        for (;;) {
            if (!ok_address(m, t)) corrupted();
            size_t trem = size_of(t) - nb;
            if (trem < rsize) {
                v = t;
                if ((rsize = trem) == 0) break;
            }
            treechunk* rt = t->child[1];
            t = t->child[(sizebits >> (size_bits - 1)) & 1];
            if (rt && rt != t) rst = rt;
            if (!t) {
                t = rst;
                break;
            }
            sizebits <<= 1;
        }
    }
    if (!t && !v) {
        uint32_t leftbits = left_bits(bit(idx)) & m.tree_map;
        if (leftbits) t = m.tree_bins[lowest_bit_index(leftbits)];
    }
    while (t) {
        if (!ok_address(m, t)) corrupted();
        size_t trem = size_of(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
        t = t->child[0] ? t->child[0] : t->child[1];
    }
    if (!v || rsize >= m.reserve_size - nb) return nullptr;
    return take_from_tree(m, v, nb, rsize, false);
}

// heap_allocate; dirty: how many of the block's first bytes may be other than zero (all of them
// but for memory fresh from the system).
inline void* allocate(heapstate& m, size_t n, size_t& dirty, bool filled)
{
    dirty = SIZE_MAX;
    size_t nb;
    if (n <= max_small_request) {
        nb = request_to_size(n);
        unsigned idx = small_index(nb);
        uint32_t smallbits = m.small_map >> idx;
        if (smallbits & 3) {
            // an exact fit, or one alignment more: too little to split
            idx += ~smallbits & 1;
            chunk* b = &m.small_bins[idx];
            chunk* p = b->fd;
            unlink_first_small(m, b, p, idx);
            set_inuse_and_pinuse(p, small_index_size(idx));
            return payload(p);
        }
        if (nb > m.reserve_size) {
            if (smallbits) {
                uint32_t leftbits = (smallbits << idx) & left_bits(bit(idx));
                unsigned i = lowest_bit_index(leftbits);
                chunk* b = &m.small_bins[i];
                chunk* p = b->fd;
                unlink_first_small(m, b, p, i);
                size_t rsize = small_index_size(i) - nb;
                set_size_and_pinuse_of_inuse(p, nb);
                chunk* r = at(p, nb);
                set_size_and_pinuse_of_free(r, rsize);
                replace_reserve(m, r, rsize);
                return payload(p);
            }
            if (m.tree_map) return allocate_small_from_tree(m, nb);
        }
    } else if (n >= max_request) {
        nb = SIZE_MAX;  // fails every step below
    } else {
        nb = pad_request(n);
        // while mappings are kept, large blocks live in mappings and the heap proper (prepared
        // for the small ones, perhaps) serves the rest
        if ((m.flags & (flag_keep_mappings | flag_use_mapping)) == (flag_keep_mappings | flag_use_mapping) &&
            nb >= m.params.map_threshold) {
            if (void* mem = map_chunk(m, nb, dirty, filled)) return mem;
        }
        if (m.tree_map) {
            if (void* mem = allocate_large_from_tree(m, nb)) return mem;
        }
    }

    if (nb <= m.reserve_size) {
        size_t rsize = m.reserve_size - nb;
        chunk* p = m.reserve;
        if (rsize >= min_chunk) {
            chunk* r = m.reserve = at(p, nb);
            m.reserve_size = rsize;
            set_size_and_pinuse_of_free(r, rsize);
            set_size_and_pinuse_of_inuse(p, nb);
        } else {
            size_t dvs = m.reserve_size;
            m.reserve_size = 0;
            m.reserve = nullptr;
            set_inuse_and_pinuse(p, dvs);
        }
        return payload(p);
    }
    if (nb < m.top_size) return split_top(m, nb, dirty);
    return grow(m, nb, dirty, filled);
}

// Memory fresh from the system is zero already: only what may hold old bytes is cleared, so the
// pages of a large block are not touched before its owner fills them.
inline void* allocate_zeroed(heapstate& m, size_t req)
{
    size_t dirty;
    void* mem = allocate(m, req, dirty, true);
    if (mem) std::memset(mem, 0, dirty < req ? dirty : req);
    return mem;
}

inline void release(heapstate& m, void* mem)
{
    chunk* p = chunk_of(mem);
    if (!ok_address(m, p) || !is_inuse(p)) corrupted();
    size_t psize = size_of(p);
    switch (merge_neighbours<true>(m, p, psize)) {
    case merged::top:
        if (m.top_size > m.trim_trigger) heap_trim_top(m, 0);
        break;
    case merged::bin:
        if (is_small(psize)) {
            insert_small(m, p, psize);
        } else {
            insert_large(m, as_tree(p), psize);
            if (--m.release_checks == 0) heap_unmap_free_segments(m);
        }
        break;
    case merged::unmapped:
    case merged::reserve:
        break;
    }
}

// Told: under valgrind, where memcheck hears of the new length, and a separately mapped chunk is
// copied rather than moved by the system (memcheck could not follow its block).
template <bool Told>
inline void* resize(heapstate& m, void* mem, size_t n)
{
    size_t nb = request_to_size(n);
    chunk* oldp = chunk_of(mem);
    size_t was = Told ? usable_of(oldp) : 0;
    if (chunk* newp = heap_resize_chunk(m, oldp, nb, !Told)) {
        if constexpr (Told) tell_resized(payload(newp), was);
        return payload(newp);
    }
    void* fresh = heap_allocate(m, n);
    if (fresh) {
        size_t oc = usable_of(oldp);
        std::memcpy(fresh, mem, oc < n ? oc : n);
        heap_release(m, mem);
    }
    return fresh;
}

[[gnu::noinline, gnu::cold]] void release_told(heapstate& m, void* mem)
{
    tell_released(mem);  // first, and reported: memcheck knows a block given back twice
    unchecked_scope own;
    release(m, mem);
}

inline size_t usable_size(const void* mem)
{
    const chunk* p = chunk_of(const_cast<void*>(mem));
    if (!is_inuse(p)) return 0;
    return usable_of(p);
}

}  // namespace

// Under valgrind every entry point below works in an unchecked scope (out of line) and tells
// memcheck what it hands out and takes back; natively it costs a test of the flag.

void* take_block(heapstate& m, size_t n)
{
    size_t dirty;
    return allocate(m, n, dirty, false);
}

void* heap_allocate(heapstate& m, size_t n)
{
    if (told()) {
        return unchecked([&m, n] {
            void* mem = take_block(m, n);
            tell_handed_out(mem);
            return mem;
        });
    }
    size_t dirty;
    return allocate(m, n, dirty, false);
}

void* heap_allocate_zeroed(heapstate& m, size_t n, size_t size)
{
    size_t req = 0;
    if (n != 0 && __builtin_mul_overflow(n, size, &req)) req = SIZE_MAX;
    if (told()) {
        return unchecked([&m, req] {
            void* mem = allocate_zeroed(m, req);
            tell_handed_out(mem);
            tell_zeroed(mem, req);
            return mem;
        });
    }
    return allocate_zeroed(m, req);
}

void heap_release(heapstate& m, void* mem)
{
    if (!mem) return;
    if (told()) return release_told(m, mem);
    release(m, mem);
}

void dispose_chunk(heapstate& m, chunk* p, size_t psize)
{
    if (merge_neighbours<false>(m, p, psize) == merged::bin) insert_chunk(m, p, psize);
}

void heap_release_chunk(heapstate& m, chunk* p, size_t size) { dispose_chunk(m, p, size); }

chunk* heap_resize_chunk(heapstate& m, chunk* p, size_t nb, bool may_move)
{
    size_t oldsize = size_of(p);
    chunk* next = at(p, oldsize);
    if (!ok_address(m, p) || !is_inuse(p) || !(bytes(next) > bytes(p)) || !prev_inuse(next)) corrupted();

    if (is_mapped(p)) {
        check_mapped(m, p);
        return resize_mapped(m, p, nb, may_move);
    }
    if (oldsize >= nb) {
        size_t rsize = oldsize - nb;
        if (rsize >= min_chunk) {
            chunk* r = at(p, nb);
            set_inuse(p, nb);
            set_inuse(r, rsize);
            dispose_chunk(m, r, rsize);
        }
        return p;
    }
    if (next == m.top) {
        if (oldsize + m.top_size > nb) {
            size_t newtopsize = oldsize + m.top_size - nb;
            chunk* newtop = at(p, nb);
            set_inuse(p, nb);
            newtop->head = newtopsize | pinuse_bit;
            m.top = newtop;
            m.top_size = newtopsize;
            note_top_written(m);
            return p;
        }
        return nullptr;
    }
    if (next == m.reserve) {
        size_t dvs = m.reserve_size;
        if (oldsize + dvs >= nb) {
            size_t dsize = oldsize + dvs - nb;
            if (dsize >= min_chunk) {
                chunk* r = at(p, nb);
                chunk* n = at(r, dsize);
                set_inuse(p, nb);
                set_size_and_pinuse_of_free(r, dsize);
                n->head &= ~pinuse_bit;
                m.reserve_size = dsize;
                m.reserve = r;
            } else {
                set_inuse(p, oldsize + dvs);
                m.reserve_size = 0;
                m.reserve = nullptr;
            }
            return p;
        }
        return nullptr;
    }
    if (!this_inuse(next)) {
        size_t nextsize = size_of(next);
        if (oldsize + nextsize >= nb) {
            size_t rsize = oldsize + nextsize - nb;
            unlink_chunk(m, next, nextsize);
            if (rsize < min_chunk) {
                set_inuse(p, oldsize + nextsize);
            } else {
                chunk* r = at(p, nb);
                set_inuse(p, nb);
                set_inuse(r, rsize);
                dispose_chunk(m, r, rsize);
            }
            return p;
        }
    }
    return nullptr;
}

void* heap_resize(heapstate& m, void* mem, size_t n)
{
    if (!mem) return heap_allocate(m, n);
    if (n >= max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    if (told()) return unchecked([&m, mem, n] { return resize<true>(m, mem, n); });
    return resize<false>(m, mem, n);
}

void* heap_resize_in_place(heapstate& m, void* mem, size_t n)
{
    if (!mem) return nullptr;
    if (n >= max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    chunk* oldp = chunk_of(mem);
    if (told()) {
        return unchecked([&m, mem, n, oldp]() -> void* {
            size_t was = usable_of(oldp);
            if (heap_resize_chunk(m, oldp, request_to_size(n), false) != oldp) return nullptr;
            tell_resized(mem, was);
            return mem;
        });
    }
    return heap_resize_chunk(m, oldp, request_to_size(n), false) == oldp ? mem : nullptr;
}

size_t heap_usable_size(const void* mem)
{
    if (!mem) return 0;
    if (told()) return unchecked([mem] { return usable_size(mem); });
    return usable_size(mem);
}

}  // namespace heap_own
