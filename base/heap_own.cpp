// The program's own heap: boundary-tag chunks, exact small bins found through a bin map,
// bitwise tries for large sizes, a reserve chunk that keeps runs of small requests together,
// and a top chunk grown from the system (break area, anonymous mappings, separately mapped
// large chunks).
//
// The heap_ calls of heap.h work on one static instance; the instance functions of
// heap_own_internal.h come first, so that a test program of a libc build can compile them with
// ORVANE_HEAP_OWN_CORE_ONLY defined and no public heap_ calls.
//
// Damaged bookkeeping, or the release of an address that is not a held block, ends the process
// with abort(); nothing is printed.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/heap_own_internal.h"

namespace heap_own {

namespace {

// sbrk reports failure as (void*)-1, so an all-ones pointer marks a failed break move; mmap's
// failure value sits beside it so each system call's result is compared against its own sentinel.
char* const break_failed = reinterpret_cast<char*>(~uintptr_t{0});
char* const map_failed = static_cast<char*>(MAP_FAILED);

// at and at_minus step by a byte count, since chunk sizes and offsets are in bytes; payload is the
// address handed to callers, two words past the chunk start where prev_size and head lie.
inline chunk* at(void* p, size_t offset) { return reinterpret_cast<chunk*>(static_cast<char*>(p) + offset); }
inline chunk* at_minus(void* p, size_t offset)
{
    return reinterpret_cast<chunk*>(static_cast<char*>(p) - offset);
}
inline char* bytes(void* p) { return static_cast<char*>(p); }
inline void* payload(chunk* p) { return bytes(p) + 2 * word; }
inline treechunk* as_tree(chunk* p) { return reinterpret_cast<treechunk*>(p); }
inline chunk* as_chunk(treechunk* p) { return reinterpret_cast<chunk*>(p); }

// The low flag_bits of head hold the status bits, so the size is head with them masked off; chunk
// sizes are multiples of the alignment, which leaves those bits free.
inline size_t size_of(const chunk* p) { return p->head & ~flag_bits; }
inline size_t size_of(const treechunk* p) { return p->head & ~flag_bits; }
inline bool prev_inuse(const chunk* p) { return p->head & pinuse_bit; }
inline bool this_inuse(const chunk* p) { return p->head & cinuse_bit; }
// In use unless the status bits are the previous-in-use bit alone (a free chunk).
inline bool is_inuse(const chunk* p) { return (p->head & inuse_bits) != pinuse_bit; }
// A separately mapped chunk carries neither status bit, so it reads as in use through is_inuse and
// as mapped here; a free heap chunk has pinuse alone, and an in-use one has cinuse set.
inline bool is_mapped(const chunk* p) { return (p->head & inuse_bits) == 0; }
inline chunk* next_chunk(chunk* p) { return at(p, size_of(p)); }

// Distance from a up to the next multiple of alignment; the outer mask turns a full alignment into
// 0. With alignment A, a = k*A + 3 gives A - 3, and a = k*A gives 0.
inline size_t align_offset(uintptr_t a) { return (alignment - (a & align_mask)) & align_mask; }
// Places a chunk at base or just past it so that its payload, two words in, falls on the
// alignment; a segment's first chunk sits here, and every walk over a segment starts from the same
// spot.
inline chunk* align_as_chunk(char* base)
{
    return reinterpret_cast<chunk*>(base + align_offset(reinterpret_cast<uintptr_t>(base + 2 * word)));
}

// Checks only that p is not below the lowest address any segment or mapping has begun at; bin and
// trie code calls it before following a link, so a pointer below the heap ends the process through
// corrupted().
inline bool ok_address(const heapstate& m, const void* p)
{
    return reinterpret_cast<uintptr_t>(p) >= m.lowest;
}

[[noreturn]] void corrupted() { std::abort(); }

// Small sizes map to bins by a plain shift, one bin per size step of 1 << small_bin_shift;
// small_index_size is the inverse, the exact chunk size of every chunk in bin i.
inline bool is_small(size_t s) { return (s >> small_bin_shift) < small_bin_count; }
inline unsigned small_index(size_t s) { return static_cast<unsigned>(s >> small_bin_shift); }
inline size_t small_index_size(unsigned i) { return size_t{i} << small_bin_shift; }

// bit(i) is the map bit of bin i. For left_bits(bit(2)): bit(2) << 1 is 0b1000, its negation has
// bits 3 and up set, and the OR keeps those, so ANDed with a map it selects the non-empty bins
// above bin 2.
inline uint32_t bit(unsigned i) { return uint32_t{1} << i; }
// Bits strictly above the lowest set bit of x.
inline uint32_t left_bits(uint32_t x) { return (x << 1) | (~(x << 1) + 1); }
inline unsigned lowest_bit_index(uint32_t x) { return static_cast<unsigned>(__builtin_ctz(x)); }

// Rounds s up to a multiple of the page size or granularity, both powers of two; with a 4096-byte
// page, 5000 becomes 8192 and 4096 stays 4096.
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
    // Keeps p's own previous-in-use bit, writes the new size with cinuse, and marks the chunk s
    // bytes on as having an in-use predecessor, so that chunk does not try to merge backward into
    // p.
    p->head = (p->head & pinuse_bit) | s | cinuse_bit;
    at(p, s)->head |= pinuse_bit;
}
inline void set_inuse_and_pinuse(chunk* p, size_t s)
{
    // Sets both status bits outright; callers use it on a chunk taken from a bin, whose head was
    // written with pinuse set when it was freed.
    p->head = s | inuse_bits;
    at(p, s)->head |= pinuse_bit;
}
// Writes nothing past p: callers either write the following chunk's head themselves next (a split
// remainder, a new top) or leave its pinuse as it already is.
inline void set_size_and_pinuse_of_inuse(chunk* p, size_t s) { p->head = s | inuse_bits; }
// A free chunk records its size both in its head and in the prev_size word of the chunk after it,
// so that chunk can find p's start when it is released and merges backward.
inline void set_size_and_pinuse_of_free(chunk* p, size_t s)
{
    p->head = s | pinuse_bit;
    at(p, s)->prev_size = s;
}
// Clears next's pinuse so next sees p as free, then writes p as a free chunk with its size
// repeated in next's prev_size.
inline void set_free_with_pinuse(chunk* p, size_t s, chunk* next)
{
    next->head &= ~pinuse_bit;
    set_size_and_pinuse_of_free(p, s);
}

// Linear walk over the segment list from the newest segment m.seg; null means the address is in no
// segment, which add_segment treats as damage.
segment* segment_holding(heapstate& m, const void* addr)
{
    const char* a = static_cast<const char*>(addr);
    for (segment* sp = &m.seg; sp; sp = sp->next)
        if (a >= sp->base && a < sp->base + sp->size) return sp;
    return nullptr;
}

bool segment_holds(const segment* sp, const void* addr)
{
    const char* a = static_cast<const char*>(addr);
    return a >= sp->base && a < sp->base + sp->size;
}

// True when any segment record in the list lies inside ss; heap_trim_top does not shrink a mapped
// segment holding such a record, since the shrink could remove the record.
bool has_segment_link(heapstate& m, const segment* ss)
{
    for (segment* sp = &m.seg; sp; sp = sp->next)
        if (segment_holds(ss, sp)) return true;
    return false;
}

// ---- small bins ----

void insert_small(heapstate& m, chunk* p, size_t s)
{
    // Each bin is a circular doubly linked ring headed by its entry in small_bins; an empty bin is
    // known by its clear map bit whatever its head links hold, so on first insertion f is the head
    // itself and p links to the head both ways.
    unsigned i = small_index(s);
    chunk* b = &m.small_bins[i];
    chunk* f = b;
    if (!(m.small_map & bit(i))) {
        m.small_map |= bit(i);
    } else {
        f = b->fd;
        if (!ok_address(m, f)) corrupted();
    }
    // New chunks go in at the front, after the head, and unlink_first_small takes from the front,
    // so the most recently freed chunk of a size is the next one reused.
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

// p's neighbours must link back to p, or be the head, before p is spliced out; any mismatch means
// the ring is damaged and the process aborts.
void unlink_small(heapstate& m, chunk* p, size_t s)
{
    unsigned i = small_index(s);
    chunk* b = &m.small_bins[i];
    chunk* f = p->fd;
    chunk* k = p->bk;
    if (!ring_neighbour_ok(m, f, b, true, p) || !ring_neighbour_ok(m, k, b, false, p)) corrupted();
    // When fd and bk are the same node the ring held p alone and that node must be the head; the
    // bin is then emptied by clearing its map bit instead of relinking the head.
    if (f == k) {
        // f == k == b: the ring had only p
        if (f != b) corrupted();
        m.small_map &= ~bit(i);
    } else {
        f->bk = k;
        k->fd = f;
    }
}

// Removes the chunk at the front of bin i, which heap_allocate has just read from the head's fd;
// p->bk must be the head.
void unlink_first_small(heapstate& m, chunk* b, chunk* p, unsigned i)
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

// ---- tree bins ----

void insert_large(heapstate& m, treechunk* x, size_t s)
{
    // Each tree bin is a bitwise trie keyed on the size bits below those that fix the bin; chunks
    // of one size share a single trie node and hang off it in a ring through fd and bk, with a
    // null parent on ring mates.
    unsigned i = tree_index(s);
    treechunk** h = &m.tree_bins[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    if (!(m.tree_map & bit(i))) {
        m.tree_map |= bit(i);
        *h = x;
        x->parent = nullptr;
        x->fd = x->bk = x;
        return;
    }
    treechunk* t = *h;
    // The key is the size shifted so its next distinguishing bit is the top bit; each level takes
    // that top bit to pick child[0] or child[1] and shifts the key left by one.
    size_t k = s << tree_key_shift(i);
    for (;;) {
        if (!ok_address(m, t)) corrupted();
        if (size_of(t) != s) {
            treechunk** c = &t->child[(k >> (size_bits - 1)) & 1];
            k <<= 1;
            if (*c) {
                t = *c;
            } else {
                *c = x;
                x->parent = t;
                x->fd = x->bk = x;
                return;
            }
        } else {
            // Same size as node t: x joins t's ring just after t and stays out of the trie itself,
            // so the trie's shape does not change.
            treechunk* f = t->fd;
            if (!ok_address(m, f)) corrupted();
            t->fd = f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = nullptr;
            return;
        }
    }
}

// Removing a trie node needs a replacement r: if x has ring mates, the one at x->bk takes its
// place; otherwise the deepest leaf reached by preferring child[1], then child[0], is detached and
// moved up.
void unlink_large(heapstate& m, treechunk* x)
{
    treechunk* xp = x->parent;
    treechunk* r;
    if (x->bk != x) {
        treechunk* f = x->fd;
        r = x->bk;
        if (!ok_address(m, f) || !ok_address(m, r) || f->bk != x || r->fd != x) corrupted();
        f->bk = r;
        r->fd = f;
    } else {
        // the rightmost-then-leftmost leaf below x takes its place
        treechunk** rp = &x->child[1];
        if (!(r = *rp)) r = *(rp = &x->child[0]);
        if (r) {
            treechunk** cp;
            while (*(cp = &r->child[1]) || *(cp = &r->child[0])) {
                r = *(rp = cp);
                if (!ok_address(m, r)) corrupted();
            }
            *rp = nullptr;
        }
    }
    treechunk** h = &m.tree_bins[x->index];
    // A ring mate that is neither root nor anyone's child has nothing in the trie to fix once its
    // ring links are spliced.
    if (!xp && *h != x) return;  // a ring member outside the trie
    // If x was the root, r becomes the root and an emptied bin loses its map bit; otherwise the
    // parent's child slot that pointed at x now points at r.
    if (x == *h) {
        if (!(*h = r)) m.tree_map &= ~bit(static_cast<unsigned>(x->index));
    } else {
        if (!ok_address(m, xp)) corrupted();
        if (xp->child[0] == x)
            xp->child[0] = r;
        else if (xp->child[1] == x)
            xp->child[1] = r;
        else
            corrupted();
    }
    // r takes over x's parent and both children; *rp was cleared beforehand, so a leaf that was
    // x's own child is not made a child of itself.
    if (r) {
        if (!ok_address(m, r)) corrupted();
        r->parent = xp;
        if (treechunk* c0 = x->child[0]) {
            if (!ok_address(m, c0)) corrupted();
            r->child[0] = c0;
            c0->parent = r;
        }
        if (treechunk* c1 = x->child[1]) {
            if (!ok_address(m, c1)) corrupted();
            r->child[1] = c1;
            c1->parent = r;
        }
    }
}

// Small sizes go to the exact-size rings and all others to the tries; unlink_chunk picks the same
// way from the size, so callers must pass the size the chunk was inserted with.
void insert_chunk(heapstate& m, chunk* p, size_t s)
{
    if (is_small(s))
        insert_small(m, p, s);
    else
        insert_large(m, as_tree(p), s);
}

void unlink_chunk(heapstate& m, chunk* p, size_t s)
{
    if (is_small(s))
        unlink_small(m, p, s);
    else
        unlink_large(m, as_tree(p));
}

// The old reserve chunk goes to its bin; p becomes the reserve.
void replace_reserve(heapstate& m, chunk* p, size_t s)
{
    // The reserve is kept out of the bins, so the outgoing reserve is binned here or it would be
    // lost; a reserve_size of 0 means there is none to bin.
    if (m.reserve_size) insert_chunk(m, m.reserve, m.reserve_size);
    m.reserve_size = s;
    m.reserve = p;
}

// ---- allocation from the tries ----

// Smallest chunk of the lowest non-empty tree bin, for a small request.
void* allocate_small_from_tree(heapstate& m, size_t nb)
{
    // Called only when no small bin fits and tree_map is non-zero; any tree chunk is larger than a
    // small request, and walking down preferring child[0] passes the smallest sizes of the lowest
    // marked bin.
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
    chunk* r = at(v, nb);
    if (!(bytes(v) < bytes(r))) corrupted();
    unlink_large(m, v);
    chunk* vc = as_chunk(v);
    // A remainder below min_chunk cannot stand as a chunk, so it stays inside the block handed
    // out; a larger one becomes the new reserve, keeping the next small requests together at its
    // front.
    if (rsize < min_chunk) {
        set_inuse_and_pinuse(vc, rsize + nb);
    } else {
        set_size_and_pinuse_of_inuse(vc, nb);
        set_size_and_pinuse_of_free(r, rsize);
        replace_reserve(m, r, rsize);
    }
    return payload(vc);
}

// Best fit for a large request; null when nothing beats the reserve chunk.
void* allocate_large_from_tree(heapstate& m, size_t nb)
{
    treechunk* v = nullptr;
    // ~nb + 1 is -nb modulo 2^N, larger than size - nb for any chunk that fits, so the first
    // fitting chunk seen sets v; a chunk smaller than nb makes trem wrap above rsize and is never
    // chosen.
    size_t rsize = ~nb + 1;  // any fit beats it
    unsigned idx = tree_index(nb);
    treechunk* t = m.tree_bins[idx];
    if (t) {
        // Descends along nb's own key bits, keeping the best fit met; rst remembers the last right
        // subtree skipped while going left, whose chunks are larger than nb's path, so when the
        // path ends its smallest chunk is the next candidate.
        size_t sizebits = nb << tree_key_shift(idx);
        treechunk* rst = nullptr;  // deepest right subtree not taken
        for (;;) {
            if (!ok_address(m, t)) corrupted();
            size_t trem = size_of(t) - nb;
            if (trem < rsize) {
                v = t;
                // An exact fit, remainder 0, ends the search at once.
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
    // Nothing found in nb's own bin: the lowest non-empty larger bin is searched, and every chunk
    // in it fits.
    if (!t && !v) {
        uint32_t leftbits = left_bits(bit(idx)) & m.tree_map;
        if (leftbits) t = m.tree_bins[lowest_bit_index(leftbits)];
    }
    // From the chosen subtree, preferring child[0] walks toward smaller keys, keeping the smallest
    // remainder seen.
    while (t) {
        if (!ok_address(m, t)) corrupted();
        size_t trem = size_of(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
        t = t->child[0] ? t->child[0] : t->child[1];
    }
    // The tree chunk is used only if it wastes less than carving from the reserve; when
    // reserve_size < nb the subtraction wraps to a huge value and any fit wins. The remainder goes
    // to a bin, not to the reserve.
    if (!v || rsize >= m.reserve_size - nb) return nullptr;
    chunk* vc = as_chunk(v);
    chunk* r = at(vc, nb);
    if (!(bytes(vc) < bytes(r))) corrupted();
    unlink_large(m, v);
    if (rsize < min_chunk) {
        set_inuse_and_pinuse(vc, rsize + nb);
    } else {
        set_size_and_pinuse_of_inuse(vc, nb);
        set_size_and_pinuse_of_free(r, rsize);
        insert_chunk(m, r, rsize);
    }
    return payload(vc);
}

// ---- system memory ----

inline void add_footprint(heapstate& m, size_t s)
{
    // max_footprint is the high-water mark of footprint and is only ever raised here.
    if ((m.footprint += s) > m.max_footprint) m.max_footprint = m.footprint;
}

// Would s more bytes pass the footprint limit (or wrap)?
inline bool passes_limit(const heapstate& m, size_t s)
{
    // A limit of 0 means none; fp <= footprint catches a sum that wrapped past SIZE_MAX.
    if (m.footprint_limit == 0) return false;
    size_t fp = m.footprint + s;
    return fp <= m.footprint || fp > m.footprint_limit;
}

char* map_anonymous(size_t s)
{
    // Anonymous private mappings come zero-filled, which lets heap_allocate_zeroed skip the memset
    // for separately mapped chunks.
    void* p = mmap(nullptr, s, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<char*>(p);
}

// Large blocks (volumes, label maps) are filled densely right after they are made.
void advise_huge_pages(const heapstate& m, char* mm, size_t length)
{
    // MADV_HUGEPAGE is a hint and its result is ignored, so a kernel without transparent huge
    // pages leaves the mapping as it is.
    if (length >= m.params.huge_page_threshold) madvise(mm, length, MADV_HUGEPAGE);
}

// sbrk takes a signed increment; a shrink passes the positive byte count with shrink set and the
// negation happens here. break_move(0) reads the current break.
char* break_move(size_t increment_or_negated, bool shrink = false)
{
    intptr_t inc = static_cast<intptr_t>(increment_or_negated);
    void* p = sbrk(shrink ? -inc : inc);
    return static_cast<char*>(p);
}

void write_mapped_fence(chunk* p, size_t psize)
{
    // Two words follow the chunk inside its mapping: the fence_head word, which check_mapped tests
    // to find an overwritten tail, and a zero word.
    at(p, psize)->head = fence_head;
    at(p, psize + word)->head = 0;
}

void* map_chunk(heapstate& m, size_t nb)
{
    // The mapping is the chunk plus mapping_padding rounded to pages; mmsize <= nb means the
    // rounding wrapped for a request near SIZE_MAX.
    size_t mmsize = page_align(m, nb + mapping_padding);
    if (passes_limit(m, mmsize)) return nullptr;
    if (mmsize <= nb) return nullptr;
    char* mm = map_anonymous(mmsize);
    if (mm == map_failed) return nullptr;
    advise_huge_pages(m, mm, mmsize);
    size_t offset = align_offset(reinterpret_cast<uintptr_t>(mm + 2 * word));
    // prev_size holds the offset from the mapping's start to the chunk, so a release can find the
    // start for munmap; a head with no status bits marks the chunk as separately mapped.
    size_t psize = mmsize - offset - mapping_foot;
    chunk* p = at(mm, offset);
    p->prev_size = offset;
    p->head = psize;
    write_mapped_fence(p, psize);
    // lowest must cover mappings too, or ok_address would reject chunks in a mapping that lies
    // below every segment.
    if (m.lowest == 0 || reinterpret_cast<uintptr_t>(mm) < m.lowest)
        m.lowest = reinterpret_cast<uintptr_t>(mm);
    add_footprint(m, mmsize);
    return payload(p);
}

// A separately mapped chunk carries its offset in the previous-size word and a fence after it.
void check_mapped(const heapstate& m, chunk* p)
{
    // Rebuilds the mapping's start and length from prev_size and the size as map_chunk laid them
    // out; both must be page multiples, the length must not wrap, and the fence must still be in
    // place, or the process aborts.
    size_t offset = p->prev_size;
    size_t length = size_of(p) + offset + mapping_foot;
    uintptr_t start = reinterpret_cast<uintptr_t>(p) - offset;
    if (((start | length) & (m.params.page_size - 1)) != 0 || length < size_of(p)) corrupted();
    if (at(p, size_of(p))->head != fence_head) corrupted();
}

// Resize a separately mapped chunk; a shrink always stays where it is.
chunk* resize_mapped(heapstate& m, chunk* oldp, size_t nb, bool may_move)
{
    size_t oldsize = size_of(oldp);
    // A shrink that would give back no more than two granules is not worth an mremap, so the chunk
    // stays as it is.
    if (oldsize >= nb + word && oldsize - nb <= (m.params.granularity << 1)) return oldp;
    bool shrink = oldsize >= nb + word;
    // Growing a mapped chunk to a small size returns null, and heap_resize then moves the data
    // into a fresh block.
    if (!shrink && is_small(nb)) return nullptr;
    size_t offset = oldp->prev_size;
    size_t oldmmsize = oldsize + offset + mapping_foot;
    // an aligned chunk lies offset bytes into its mapping: the new length must cover them too
    size_t newmmsize = page_align(m, nb + offset + mapping_padding);
    // newmmsize not above nb + offset means page_align wrapped; a shrink still succeeds by keeping
    // the old chunk.
    if (newmmsize <= nb + offset) return shrink ? oldp : nullptr;
    if (!shrink && passes_limit(m, newmmsize - oldmmsize)) return nullptr;
    // Only growth may move; with flag 0 mremap resizes in place or fails, and a failed shrink
    // keeps the old, larger mapping.
    char* cp = static_cast<char*>(
        mremap(bytes(oldp) - offset, oldmmsize, newmmsize, may_move && !shrink ? MREMAP_MAYMOVE : 0));
    if (cp == map_failed) return shrink ? oldp : nullptr;
    if (!shrink) advise_huge_pages(m, cp, newmmsize);
    chunk* newp = at(cp, offset);
    size_t psize = newmmsize - offset - mapping_foot;
    newp->head = psize;
    write_mapped_fence(newp, psize);
    if (reinterpret_cast<uintptr_t>(cp) < m.lowest) m.lowest = reinterpret_cast<uintptr_t>(cp);
    // footprint follows the change in mapping length either way; only growth can raise
    // max_footprint.
    if (newmmsize >= oldmmsize)
        add_footprint(m, newmmsize - oldmmsize);
    else
        m.footprint -= oldmmsize - newmmsize;
    return newp;
}

// The top's payload is aligned and its size rounded down to the alignment; the word after it is
// set to top_foot, which heap_debug_walk checks, and trim_trigger is re-armed each time the top is
// rebuilt.
void init_top(heapstate& m, chunk* p, size_t psize)
{
    size_t offset = align_offset(reinterpret_cast<uintptr_t>(payload(p)));
    p = at(p, offset);
    psize = (psize - offset) & ~align_mask;
    m.top = p;
    m.top_size = psize;
    p->head = psize | pinuse_bit;
    at(p, psize)->head = top_foot;
    m.trim_trigger = m.params.trim_threshold;
}

void init_bins(heapstate& m)
{
    // Each small-bin head starts as an empty ring pointing at itself.
    for (unsigned i = 0; i < small_bin_count; i++) m.small_bins[i].fd = m.small_bins[i].bk = &m.small_bins[i];
    m.small_map = 0;
}

// New memory just below the segment whose old base was oldbase: serve nb from its front.
void* prepend_alloc(heapstate& m, char* newbase, char* oldbase, size_t nb)
{
    // p starts the new memory and runs up to the old first chunk; nb is cut from its front and the
    // rest, q, joins whatever the old first chunk was: the top, the reserve, a free binned chunk,
    // or, if in use, stays a free chunk before it.
    chunk* p = align_as_chunk(newbase);
    chunk* oldfirst = align_as_chunk(oldbase);
    size_t psize = static_cast<size_t>(bytes(oldfirst) - bytes(p));
    chunk* q = at(p, nb);
    size_t qsize = psize - nb;
    set_size_and_pinuse_of_inuse(p, nb);
    if (oldfirst == m.top) {
        size_t tsize = m.top_size += qsize;
        m.top = q;
        q->head = tsize | pinuse_bit;
    } else if (oldfirst == m.reserve) {
        size_t dsize = m.reserve_size += qsize;
        m.reserve = q;
        set_size_and_pinuse_of_free(q, dsize);
    } else {
        // A free binned first chunk is unlinked and absorbed into q, so two free chunks are not
        // left touching.
        if (!is_inuse(oldfirst)) {
            size_t nsize = size_of(oldfirst);
            unlink_chunk(m, oldfirst, nsize);
            oldfirst = at(oldfirst, nsize);
            qsize += nsize;
        }
        set_free_with_pinuse(q, qsize, oldfirst);
        insert_chunk(m, q, qsize);
    }
    return payload(p);
}

// Close the segment holding the top chunk and make [tbase, tbase + tsize) the new top segment.
void add_segment(heapstate& m, char* tbase, size_t tsize, size_t mapped)
{
    // A spot segment_close_distance before the old segment's end is aligned to hold a chunk with a
    // copy of the previous m.seg record; if that spot is under min_chunk past the old top, the
    // record chunk starts at the old top and no free piece is left.
    char* old_top = bytes(m.top);
    segment* oldsp = segment_holding(m, old_top);
    if (!oldsp) corrupted();
    char* old_end = oldsp->base + oldsp->size;
    char* rawsp = old_end - segment_close_distance;
    char* asp = rawsp + align_offset(reinterpret_cast<uintptr_t>(rawsp + 2 * word));
    char* csp = asp < old_top + min_chunk ? old_top : asp;
    chunk* sp = reinterpret_cast<chunk*>(csp);
    segment* ss = static_cast<segment*>(payload(sp));

    init_top(m, reinterpret_cast<chunk*>(tbase), tsize - top_foot);

    set_size_and_pinuse_of_inuse(sp, segment_chunk);
    *ss = m.seg;
    m.seg.base = tbase;
    m.seg.size = tsize;
    m.seg.flags = mapped;
    m.seg.next = ss;

    // Every word past the record chunk up to the old end gets fence_head, so walks of the closed
    // segment stop at the first of them.
    for (char* w = csp + segment_chunk + word; w + word <= old_end; w += word)
        reinterpret_cast<chunk*>(w - word)->head = fence_head;

    // The stretch from the old top to the record chunk becomes an ordinary free chunk in the bins,
    // followed by the in-use record chunk.
    if (csp != old_top) {
        chunk* q = reinterpret_cast<chunk*>(old_top);
        size_t psize = static_cast<size_t>(csp - old_top);
        set_free_with_pinuse(q, psize, at(q, psize));
        insert_chunk(m, q, psize);
    }
}

// Called when bins, reserve and top cannot serve nb. Tries in turn a separate mapping for large
// requests, extending the break contiguously, whatever the break gives, a fresh anonymous mapping,
// then a non-contiguous break move; the memory found joins the heap and nb is cut from the top.
void* grow(heapstate& m, size_t nb)
{
    // The first call sets up page size, granularity and thresholds; later calls return at once.
    heap_init_parameters(m);

    // top_size != 0 means the heap already has a top chunk, so the first request goes through the
    // break or a segment mapping and the heap gets its first segment.
    if (use_mapping(m) && nb >= m.params.map_threshold && m.top_size != 0) {
        if (void* mem = map_chunk(m, nb)) return mem;
    }

    // asize is padded by growth_padding and rounded to the granularity; asize <= nb means the
    // rounding wrapped.
    size_t asize = granularity_align(m, nb + growth_padding);
    if (asize <= nb || passes_limit(m, asize)) {
        errno = ENOMEM;
        return nullptr;
    }

    char* tbase = break_failed;
    size_t tsize = 0;
    size_t mapped = 0;

    if (!(m.flags & flag_noncontiguous)) {
        char* br = break_failed;
        size_t ssize = asize;
        segment* ss = m.top ? segment_holding(m, m.top) : nullptr;
        // First segment: the break is read and, if not page-aligned, the request grows by the
        // misalignment so the segment ends on a page boundary; the memory is taken only if sbrk
        // returns exactly the break that was read.
        if (!ss) {
            char* base = break_move(0);
            if (base != break_failed) {
                size_t misalign = reinterpret_cast<uintptr_t>(base) & (m.params.page_size - 1);
                if (misalign) ssize += m.params.page_size - misalign;
                if (ssize > nb && ssize < break_limit && !passes_limit(m, ssize) &&
                    (br = break_move(ssize)) == base) {
                    tbase = base;
                    tsize = ssize;
                }
            }
        } else {
            // Extending: only the part of nb the top cannot cover is asked for, and the memory
            // counts as contiguous only if it begins right at the top segment's end.
            ssize = granularity_align(m, nb - m.top_size + growth_padding);
            if (ssize < break_limit && (br = break_move(ssize)) == ss->base + ss->size) {
                tbase = br;
                tsize = ssize;
            }
        }
        // The break moved but not where expected: what came is still taken whole as a separate
        // segment, first topped up if it was sized counting on the old top; if topping up fails
        // the break is moved back and contiguous growth is given up.
        if (tbase == break_failed) {
            // The break moved under us (libc's malloc uses it too): take what came, whole.
            if (br != break_failed && ssize < break_limit && ssize < nb + growth_padding) {
                size_t esize = granularity_align(m, nb + growth_padding - ssize);
                if (esize < break_limit && break_move(esize) != break_failed) {
                    ssize += esize;
                } else {
                    break_move(ssize, true);
                    br = break_failed;
                }
            }
            if (br != break_failed) {
                tbase = br;
                tsize = ssize;
            } else {
                m.flags |= flag_noncontiguous;
            }
        }
    }

    // With the break unusable, an anonymous mapping of asize becomes the segment, flagged
    // segment_mapped so trimming can later unmap it.
    if (tbase == break_failed) {
        char* mp = map_anonymous(asize);
        if (mp != map_failed) {
            tbase = mp;
            tsize = asize;
            mapped = segment_mapped;
        }
    }

    // Last try: move the break by asize without contiguity and take whatever lies between the
    // returned start and the new break, if it exceeds nb + top_foot.
    if (tbase == break_failed && asize < break_limit) {
        char* br = break_move(asize);
        char* end = break_move(0);
        if (br != break_failed && end != break_failed && br < end) {
            size_t ssize = static_cast<size_t>(end - br);
            if (ssize > nb + top_foot) {
                tbase = br;
                tsize = ssize;
            }
        }
    }

    if (tbase == break_failed) {
        errno = ENOMEM;
        return nullptr;
    }

    add_footprint(m, tsize);
    // The first growth sets up the whole heap state: the first segment, the magic word, the
    // release-check countdown, empty small bins and the top.
    if (!m.top) {
        if (m.lowest == 0 || reinterpret_cast<uintptr_t>(tbase) < m.lowest)
            m.lowest = reinterpret_cast<uintptr_t>(tbase);
        m.seg.base = tbase;
        m.seg.size = tsize;
        m.seg.flags = mapped;
        m.seg.next = nullptr;
        m.magic = m.params.magic;
        m.release_checks = release_check_rate;
        init_bins(m);
        init_top(m, reinterpret_cast<chunk*>(tbase), tsize - top_foot);
    } else {
        // Memory that starts at the end of the segment holding the top, from the same kind of
        // source, just extends that segment and the top.
        segment* sp = &m.seg;
        while (sp && tbase != sp->base + sp->size) sp = sp->next;
        if (sp && !(sp->flags & segment_external) && (sp->flags & segment_mapped) == mapped &&
            segment_holds(sp, m.top)) {
            sp->size += tsize;
            init_top(m, m.top, m.top_size + tsize);
        } else {
            if (reinterpret_cast<uintptr_t>(tbase) < m.lowest) m.lowest = reinterpret_cast<uintptr_t>(tbase);
            // Otherwise memory ending exactly at an existing segment's base joins the front of
            // that segment; nb is served from the new front and prepend_alloc's result is returned
            // directly.
            sp = &m.seg;
            while (sp && sp->base != tbase + tsize) sp = sp->next;
            if (sp && !(sp->flags & segment_external) && (sp->flags & segment_mapped) == mapped) {
                char* oldbase = sp->base;
                sp->base = tbase;
                sp->size += tsize;
                return prepend_alloc(m, tbase, oldbase, nb);
            }
            // Memory next to no segment becomes a new segment holding the top, and add_segment
            // closes off the old one.
            add_segment(m, tbase, tsize, mapped);
        }
    }

    // Strict <, so a non-zero top remains; a grown top still too small for nb fails with ENOMEM.
    if (nb < m.top_size) {
        size_t rsize = m.top_size -= nb;
        chunk* p = m.top;
        chunk* r = m.top = at(p, nb);
        r->head = rsize | pinuse_bit;
        set_size_and_pinuse_of_inuse(p, nb);
        return payload(p);
    }
    errno = ENOMEM;
    return nullptr;
}

// Release steps without the in-use checks: for chunks the heap split off itself.
void dispose_chunk(heapstate& m, chunk* p, size_t psize)
{
    // Same merging as heap_release: with the chunk before when it is free (a mapped chunk is
    // unmapped instead), then with the chunk after, which may be the top, the reserve or a binned
    // chunk; no trimming or segment unmapping follows.
    chunk* next = at(p, psize);
    if (!prev_inuse(p)) {
        size_t prevsize = p->prev_size;
        if (is_mapped(p)) {
            psize += prevsize + mapping_foot;
            if (munmap(bytes(p) - prevsize, psize) == 0) m.footprint -= psize;
            return;
        }
        chunk* prev = at_minus(p, prevsize);
        psize += prevsize;
        p = prev;
        if (!ok_address(m, prev)) corrupted();
        // The reserve is kept out of the bins, so merging into it only changes reserve_size; with
        // an in-use chunk after, nothing more can merge and the grown reserve is written.
        if (p != m.reserve) {
            unlink_chunk(m, p, prevsize);
        } else if ((next->head & inuse_bits) == inuse_bits) {
            m.reserve_size = psize;
            set_free_with_pinuse(p, psize, next);
            return;
        }
    }
    if (!ok_address(m, next)) corrupted();
    if (!this_inuse(next)) {
        // Merging into the top: if p had been the reserve, the reserve now lies inside the top and
        // is dropped.
        if (next == m.top) {
            size_t tsize = m.top_size += psize;
            m.top = p;
            p->head = tsize | pinuse_bit;
            if (p == m.reserve) {
                m.reserve = nullptr;
                m.reserve_size = 0;
            }
            return;
        } else if (next == m.reserve) {
            size_t dsize = m.reserve_size += psize;
            m.reserve = p;
            set_size_and_pinuse_of_free(p, dsize);
            return;
        } else {
            size_t nsize = size_of(next);
            psize += nsize;
            unlink_chunk(m, next, nsize);
            set_size_and_pinuse_of_free(p, psize);
            // If p began as the reserve, the merged chunk stays the reserve and is not binned.
            if (p == m.reserve) {
                m.reserve_size = psize;
                return;
            }
        }
    } else {
        set_free_with_pinuse(p, psize, next);
    }
    insert_chunk(m, p, psize);
}

}  // namespace

// ---- sizes and bins ----

unsigned tree_index(size_t s)
{
    // Bins come in pairs per power of two: the pair is chosen by the highest set bit k of x = s >>
    // tree_bin_shift, and the bit just below it picks the lower or upper half. For x = 0b110, k =
    // 2 and the next bit is 1, giving bin 5.
    size_t x = s >> tree_bin_shift;
    if (x == 0) return 0;
    if (x > 0xFFFF) return tree_bin_count - 1;
    unsigned k = (size_bits - 1) - static_cast<unsigned>(__builtin_clzll(x));
    return (k << 1) + static_cast<unsigned>((s >> (k + (tree_bin_shift - 1))) & 1);
}

size_t tree_bin_min_size(unsigned i)
{
    // Inverse of tree_index: bin 5 gives (1 << (2 + tree_bin_shift)) | (1 << (1 +
    // tree_bin_shift)), which is 6 << tree_bin_shift, the smallest size with x = 0b110.
    return (size_t{1} << ((i >> 1) + tree_bin_shift)) | (size_t{i & 1} << ((i >> 1) + tree_bin_shift - 1));
}

// The key's top bit is the size bit just below the one that splits a bin pair.
unsigned tree_key_shift(unsigned i)
{
    // For bin 5 the shift brings size bit tree_bin_shift to the top, the first bit below the two
    // that fix the bin; the last bin, which takes all larger sizes, keys on the whole size.
    return i == tree_bin_count - 1 ? 0 : (size_bits - 1) - ((i >> 1) + tree_bin_shift - 2);
}

// ---- set-up ----

int heap_init_parameters(heapstate& m)
{
    // params.magic doubles as the set-up flag: zero in a zero-initialised heapstate and set at the
    // end of this function, so later calls return at once.
    if (m.params.magic != 0) return 1;
    long ps = sysconf(_SC_PAGESIZE);
    // The page size must be a power of two, since alignment masks here are built as size - 1.
    if (ps <= 0 || (ps & (ps - 1)) != 0) std::abort();
    m.params.page_size = static_cast<size_t>(ps);
    m.params.granularity = static_cast<size_t>(ps);
    m.params.map_threshold = default_map_threshold;
    m.params.trim_threshold = default_trim_threshold;
    m.params.default_flags = flag_use_mapping;
    m.params.huge_page_threshold = default_huge_page_threshold;
    m.flags = flag_use_mapping;
    size_t magic = static_cast<size_t>(std::time(nullptr)) ^ static_cast<size_t>(0x5555555555555555ULL);
    // The low three bits are cleared and bit 3 set, so the word is a non-zero multiple of 8
    // whatever the time gives.
    m.params.magic = (magic | 8) & ~size_t{7};
    return 1;
}

// ---- allocation ----

void* heap_allocate(heapstate& m, size_t n)
{
    // Requests are padded into chunk sizes first; small ones try the exact bins, a larger small
    // bin and the tries, large ones the tries, and both then share the fallbacks of reserve, top
    // and growing.
    size_t nb;
    if (n <= max_small_request) {
        nb = request_to_size(n);
        unsigned idx = small_index(nb);
        uint32_t smallbits = m.small_map >> idx;
        // smallbits has bin idx at bit 0, so bits 0 and 1 test bin idx and the next one. With bin
        // idx empty and idx + 1 full, ~smallbits & 1 is 1 and idx moves up by one.
        if (smallbits & 3) {
            // an exact fit, or one alignment more: too little to split
            idx += ~smallbits & 1;
            chunk* b = &m.small_bins[idx];
            chunk* p = b->fd;
            unlink_first_small(m, b, p, idx);
            set_inuse_and_pinuse(p, small_index_size(idx));
            return payload(p);
        }
        // Larger small bins and the tries are searched only when the reserve cannot serve nb, so a
        // run of small requests keeps cutting the same reserve.
        if (nb > m.reserve_size) {
            if (smallbits) {
                // leftbits keeps the map bits of bins above idx, and the lowest is the smallest
                // larger non-empty small bin; bits 0 and 1 were clear, so it lies at least two bin
                // steps up and its remainder becomes the reserve.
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
        // SIZE_MAX exceeds reserve_size and top_size, so the request reaches grow, whose padded
        // sizes wrap and fail with ENOMEM.
        nb = SIZE_MAX;  // fails every step below
    } else {
        nb = pad_request(n);
        if (m.tree_map) {
            if (void* mem = allocate_large_from_tree(m, nb)) return mem;
        }
    }

    // Splitting the reserve keeps its tail as the reserve; a remainder under min_chunk goes out
    // with the block and the reserve becomes empty.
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
    // Strict <, so the top is not used up entirely and keeps a head.
    if (nb < m.top_size) {
        size_t rsize = m.top_size -= nb;
        chunk* p = m.top;
        chunk* r = m.top = at(p, nb);
        r->head = rsize | pinuse_bit;
        set_size_and_pinuse_of_inuse(p, nb);
        return payload(p);
    }
    return grow(m, nb);
}

void* heap_allocate_zeroed(heapstate& m, size_t n, size_t size)
{
    size_t req = 0;
    // An overflowing product becomes SIZE_MAX, which heap_allocate refuses; n == 0 asks for zero
    // bytes whatever size is.
    if (n != 0 && __builtin_mul_overflow(n, size, &req)) req = SIZE_MAX;
    void* mem = heap_allocate(m, req);
    // The memset covers req bytes, not the whole chunk; mapped chunks are fresh zero pages and
    // skip it.
    if (mem && !is_mapped(chunk_of(mem))) std::memset(mem, 0, req);
    return mem;
}

void heap_release(heapstate& m, void* mem)
{
    if (!mem) return;
    chunk* p = chunk_of(mem);
    // Releasing an address whose chunk lies below the heap or is not marked in use aborts the
    // process.
    if (!ok_address(m, p) || !is_inuse(p)) corrupted();
    size_t psize = size_of(p);
    chunk* next = at(p, psize);
    if (!prev_inuse(p)) {
        size_t prevsize = p->prev_size;
        // A mapped chunk gives its whole mapping back; footprint falls only if munmap succeeds.
        if (is_mapped(p)) {
            check_mapped(m, p);
            psize += prevsize + mapping_foot;
            if (munmap(bytes(p) - prevsize, psize) == 0) m.footprint -= psize;
            return;
        }
        chunk* prev = at_minus(p, prevsize);
        // With a free predecessor, p's start moves back to it and the sizes add; next must lie
        // above p, or the size was damaged.
        if (!ok_address(m, prev) || !(bytes(next) > bytes(p))) corrupted();
        psize += prevsize;
        p = prev;
        if (p != m.reserve) {
            unlink_chunk(m, p, prevsize);
        } else if ((next->head & inuse_bits) == inuse_bits) {
            m.reserve_size = psize;
            set_free_with_pinuse(p, psize, next);
            return;
        }
    }
    // next must lie above p and see p as in use; a clear pinuse on next means p was already free.
    if (!(bytes(next) > bytes(p)) || !prev_inuse(next)) corrupted();

    if (!this_inuse(next)) {
        if (next == m.top) {
            size_t tsize = m.top_size += psize;
            m.top = p;
            p->head = tsize | pinuse_bit;
            if (p == m.reserve) {
                m.reserve = nullptr;
                m.reserve_size = 0;
            }
            // A top grown past trim_trigger is trimmed at once, returning memory to the system.
            if (tsize > m.trim_trigger) heap_trim_top(m, 0);
            return;
        } else if (next == m.reserve) {
            size_t dsize = m.reserve_size += psize;
            m.reserve = p;
            set_size_and_pinuse_of_free(p, dsize);
            return;
        } else {
            size_t nsize = size_of(next);
            psize += nsize;
            unlink_chunk(m, next, nsize);
            set_size_and_pinuse_of_free(p, psize);
            if (p == m.reserve) {
                m.reserve_size = psize;
                return;
            }
        }
    } else {
        set_free_with_pinuse(p, psize, next);
    }

    // Large free chunks count down release_checks; at zero, wholly free mapped segments are
    // unmapped and the countdown is re-armed.
    if (is_small(psize)) {
        insert_small(m, p, psize);
    } else {
        insert_large(m, as_tree(p), psize);
        if (--m.release_checks == 0) heap_unmap_free_segments(m);
    }
}

void heap_release_chunk(heapstate& m, chunk* p, size_t size) { dispose_chunk(m, p, size); }

// Tries to make p hold nb without a new block; mapped chunks may move inside resize_mapped when
// may_move is set. Returns the chunk now holding the data, or null when a new block is needed.
chunk* heap_resize_chunk(heapstate& m, chunk* p, size_t nb, bool may_move)
{
    size_t oldsize = size_of(p);
    chunk* next = at(p, oldsize);
    if (!ok_address(m, p) || !is_inuse(p) || !(bytes(next) > bytes(p)) || !prev_inuse(next)) corrupted();

    if (is_mapped(p)) {
        check_mapped(m, p);
        return resize_mapped(m, p, nb, may_move);
    }
    // A shrink cuts the tail off as its own in-use chunk and releases it through dispose_chunk,
    // which merges it with free neighbours; a tail under min_chunk stays with p.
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
    // Growing into the top: the top must keep a non-zero size, or the resize fails.
    if (next == m.top) {
        if (oldsize + m.top_size > nb) {
            size_t newtopsize = oldsize + m.top_size - nb;
            chunk* newtop = at(p, nb);
            set_inuse(p, nb);
            newtop->head = newtopsize | pinuse_bit;
            m.top = newtop;
            m.top_size = newtopsize;
            return p;
        }
        return nullptr;
    }
    // Growing into the reserve mirrors heap_allocate's reserve split; n's pinuse is cleared
    // because the chunk before it is now the free reserve.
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
    // A free binned neighbour is unlinked and absorbed; any excess of min_chunk or more goes back
    // through dispose_chunk.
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
    // In-place resize first; otherwise a new block gets the smaller of the old usable length and n
    // copied and the old block is released. If the new allocation fails, the old block is left as
    // it was.
    size_t nb = request_to_size(n);
    chunk* oldp = chunk_of(mem);
    if (chunk* newp = heap_resize_chunk(m, oldp, nb, true)) return payload(newp);
    void* fresh = heap_allocate(m, n);
    if (fresh) {
        // oc is the old usable length, computed as heap_usable_size does.
        size_t oc = size_of(oldp) - (is_mapped(oldp) ? mapped_overhead : chunk_overhead);
        std::memcpy(fresh, mem, oc < n ? oc : n);
        heap_release(m, mem);
    }
    return fresh;
}

void* heap_resize_in_place(heapstate& m, void* mem, size_t n)
{
    if (!mem) return nullptr;
    if (n >= max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    chunk* oldp = chunk_of(mem);
    // With may_move false a mapped chunk stays at its address, so success is recognised by getting
    // the same chunk back.
    return heap_resize_chunk(m, oldp, request_to_size(n), false) == oldp ? mem : nullptr;
}

size_t heap_usable_size(const void* mem)
{
    if (!mem) return 0;
    const chunk* p = chunk_of(const_cast<void*>(mem));
    // A free chunk reports 0 usable bytes; the size comes from the chunk head alone, with no heap
    // instance.
    if (!is_inuse(p)) return 0;
    return size_of(p) - (is_mapped(p) ? mapped_overhead : chunk_overhead);
}

// ---- trimming ----

size_t heap_unmap_free_segments(heapstate& m)
{
    // Every segment except the newest is examined; a mapped one whose first chunk is free and
    // reaches within top_foot of its end holds nothing, so that chunk leaves the tries or the
    // reserve and the mapping is released. If munmap fails the chunk goes back into its tree bin.
    size_t released = 0;
    size_t nsegs = 0;
    segment* pred = &m.seg;
    segment* sp = pred->next;
    while (sp) {
        char* base = sp->base;
        size_t size = sp->size;
        segment* next = sp->next;
        ++nsegs;
        if ((sp->flags & segment_mapped) && !(sp->flags & segment_external)) {
            chunk* p = align_as_chunk(base);
            size_t psize = size_of(p);
            if (!is_inuse(p) && bytes(p) + psize >= base + size - top_foot) {
                treechunk* tp = as_tree(p);
                if (p == m.reserve) {
                    m.reserve = nullptr;
                    m.reserve_size = 0;
                } else {
                    unlink_large(m, tp);
                }
                if (munmap(base, size) == 0) {
                    released += size;
                    m.footprint -= size;
                    // After an unmap, pred stays the predecessor and is linked past the removed
                    // segment.
                    sp = pred;
                    sp->next = next;
                } else {
                    insert_large(m, tp, psize);
                }
            }
        }
        pred = sp;
        sp = next;
    }
    // The countdown restarts at the larger of the segment count and release_check_rate, so heaps
    // with many segments scan less often per release.
    m.release_checks = nsegs > release_check_rate ? nsegs : release_check_rate;
    return released;
}

int heap_trim_top(heapstate& m, size_t pad)
{
    size_t released = 0;
    heap_init_parameters(m);
    if (pad >= max_request || !m.top) return 0;
    // pad is the space left in the top beyond top_foot.
    pad += top_foot;
    if (m.top_size > pad) {
        size_t unit = m.params.granularity;
        // extra is whole granules, leaving the top above pad. With granularity 4096, top_size
        // 20000 and pad 100: (19900 + 4095) / 4096 is 5, minus 1 is 4, so 16384 bytes go and 3616
        // stay.
        size_t extra = ((m.top_size - pad + (unit - 1)) / unit - 1) * unit;
        segment* sp = segment_holding(m, m.top);
        if (extra != 0 && sp && !(sp->flags & segment_external)) {
            if (sp->flags & segment_mapped) {
                // A mapped top segment shrinks only when no segment record lies inside it; mremap
                // shrinks in place, and munmap of the tail is tried if mremap fails.
                if (sp->size >= extra && !has_segment_link(m, sp)) {
                    size_t newsize = sp->size - extra;
                    if (mremap(sp->base, sp->size, newsize, 0) != MAP_FAILED ||
                        munmap(sp->base + newsize, extra) == 0)
                        released = extra;
                }
            } else {
                // The break is lowered only if nothing moved it past this segment's end; the
                // amount released is measured from the actual change of the break, and a very
                // large extra is cut to break_limit + 1 - unit.
                if (extra >= break_limit) extra = break_limit + 1 - unit;
                char* old_br = break_move(0);
                if (old_br == sp->base + sp->size) {
                    char* rel_br = break_move(extra, true);
                    char* new_br = break_move(0);
                    if (rel_br != break_failed && new_br != break_failed && new_br < old_br)
                        released = static_cast<size_t>(old_br - new_br);
                }
            }
        }
        if (released != 0) {
            sp->size -= released;
            m.footprint -= released;
            init_top(m, m.top, m.top_size - released);
        }
    }
    released += heap_unmap_free_segments(m);
    // When nothing could be released, trim_trigger goes to SIZE_MAX so later releases into a large
    // top do not retry; init_top re-arms it.
    if (released == 0 && m.top_size > m.trim_trigger) m.trim_trigger = SIZE_MAX;
    return released != 0;
}

int heap_trim(heapstate& m, size_t pad)
{
    heap_init_parameters(m);
    return heap_trim_top(m, pad);
}

// ---- footprint, options, statistics ----

size_t heap_footprint(const heapstate& m) { return m.footprint; }
size_t heap_max_footprint(const heapstate& m) { return m.max_footprint; }
size_t heap_footprint_limit(const heapstate& m)
{
    return m.footprint_limit == 0 ? SIZE_MAX : m.footprint_limit;
}

size_t heap_set_footprint_limit(heapstate& m, size_t bytes_)
{
    heap_init_parameters(m);
    // SIZE_MAX clears the limit, stored as 0; other values round up to granules, and a rounding
    // that wraps yields the largest granule multiple.
    size_t result = bytes_ == SIZE_MAX ? 0 : granularity_align(m, bytes_);
    if (bytes_ != SIZE_MAX && result < bytes_) result = SIZE_MAX & ~(m.params.granularity - 1);
    m.footprint_limit = result;
    return result;
}

int heap_set_option(heapstate& m, int parameter, size_t value)
{
    heap_init_parameters(m);
    // Option numbers: -1 trim threshold, -2 granularity (a power of two not below the page size),
    // -3 mapping threshold; any other number is refused with 0.
    switch (parameter) {
    case -1:
        m.params.trim_threshold = value;
        return 1;
    case -2:
        if (value >= m.params.page_size && (value & (value - 1)) == 0) {
            m.params.granularity = value;
            return 1;
        }
        return 0;
    case -3:
        m.params.map_threshold = value;
        return 1;
    default:
        return 0;
    }
}

namespace {

// Walks every segment's chunks; f(chunk) for each, stopping at the top chunk or a fence.
template <class F>
void walk_chunks(heapstate& m, F f)
{
    for (segment* s = &m.seg; s; s = s->next) {
        chunk* q = align_as_chunk(s->base);
        // Walks stop at the top, whose bytes callers count separately, and closed segments stop at
        // their fence words.
        while (segment_holds(s, q) && q != m.top && q->head != fence_head) {
            f(q);
            q = next_chunk(q);
        }
    }
}

}  // namespace

heapstatistics heap_statistics(heapstate& m)
{
    heapstatistics st{};
    heap_init_parameters(m);
    if (!m.top) return st;
    // The top counts as one free chunk, including its top_foot bytes.
    size_t nfree = 1;
    size_t mfree = m.top_size + top_foot;
    size_t sum = mfree;
    walk_chunks(m, [&](chunk* q) {
        size_t sz = size_of(q);
        sum += sz;
        if (!is_inuse(q)) {
            mfree += sz;
            ++nfree;
        }
    });
    st.heap_bytes = sum;
    st.free_chunks = nfree;
    // Footprint bytes in no walked chunk and not in the top, such as separately mapped chunks and
    // the fenced tails of closed segments.
    st.outside_bytes = m.footprint - sum;
    st.max_footprint = m.max_footprint;
    st.in_use_bytes = m.footprint - mfree;
    st.free_bytes = mfree;
    st.top_size = m.top_size;
    return st;
}

void heap_print_statistics(heapstate& m)
{
    size_t maxfp = 0, fp = 0, used = 0;
    heap_init_parameters(m);
    if (m.top) {
        maxfp = m.max_footprint;
        fp = m.footprint;
        // used starts as the footprint minus the top and loses each free chunk found; separately
        // mapped chunks count as used.
        used = fp - (m.top_size + top_foot);
        walk_chunks(m, [&](chunk* q) {
            if (!is_inuse(q)) used -= size_of(q);
        });
    }
    std::fprintf(stderr, "max system bytes = %10lu\n", static_cast<unsigned long>(maxfp));
    std::fprintf(stderr, "system bytes     = %10lu\n", static_cast<unsigned long>(fp));
    std::fprintf(stderr, "in use bytes     = %10lu\n", static_cast<unsigned long>(used));
}

// ---- aligned allocation ----

void* heap_allocate_aligned(heapstate& m, size_t align, size_t n)
{
    if (align <= alignment) return heap_allocate(m, n);
    return heap_allocate_aligned_core(m, align, n);
}

void* heap_allocate_aligned_core(heapstate& m, size_t align, size_t n)
{
    // Alignments below min_chunk are raised to it and others rounded up to a power of two; a
    // doubling that wraps to 0 ends with ENOMEM.
    if (align < min_chunk) align = min_chunk;
    if ((align & (align - 1)) != 0) {
        size_t a = min_chunk;
        while (a < align && a != 0) a <<= 1;
        align = a;
    }
    if (align == 0 || align >= max_request || n >= max_request - align) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t nb = request_to_size(n);
    // Over-allocating by align + min_chunk leaves room for an aligned payload at least min_chunk
    // past p inside the chunk, so the lead piece before it can stand alone as a chunk.
    size_t req = nb + align + min_chunk - chunk_overhead;
    void* mem = heap_allocate(m, req);
    if (!mem) return nullptr;
    chunk* p = chunk_of(mem);
    if ((reinterpret_cast<uintptr_t>(mem) & (align - 1)) != 0) {
        // the first aligned payload at least a minimum chunk in, so the lead can stand alone
        char* br = bytes(
            chunk_of(reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mem) + align - 1) & ~(align - 1))));
        // If the first aligned position lies under min_chunk past p, the next one, align further
        // on, is used.
        char* pos = static_cast<size_t>(br - bytes(p)) >= min_chunk ? br : br + align;
        chunk* newp = reinterpret_cast<chunk*>(pos);
        size_t leadsize = static_cast<size_t>(pos - bytes(p));
        size_t newsize = size_of(p) - leadsize;
        // A mapped chunk keeps its lead inside the mapping: the offset in prev_size grows by
        // leadsize, so a release still finds the mapping start.
        if (is_mapped(p)) {
            newp->prev_size = p->prev_size + leadsize;
            newp->head = newsize;
        } else {
            // A heap chunk's lead gets its own in-use head and is released through dispose_chunk,
            // merging with any free chunk before it.
            newp->head = newsize | cinuse_bit;
            set_inuse(newp, newsize);
            set_inuse(p, leadsize);
            dispose_chunk(m, p, leadsize);
        }
        p = newp;
    }
    if (!is_mapped(p)) {
        size_t size = size_of(p);
        // A tail more than min_chunk over nb is split off and released; mapped chunks keep their
        // tail.
        if (size > nb + min_chunk) {
            size_t rsize = size - nb;
            chunk* r = at(p, nb);
            set_inuse(p, nb);
            set_inuse(r, rsize);
            dispose_chunk(m, r, rsize);
        }
    }
    return payload(p);
}

int heap_allocate_aligned_checked(heapstate& m, void** out, size_t align, size_t n)
{
    void* mem = nullptr;
    size_t d = align / sizeof(void*);
    // The alignment must be a power-of-two multiple of the pointer size: with 8-byte pointers, 24
    // gives d = 3 and EINVAL, while 32 gives d = 4 and proceeds.
    if (align % sizeof(void*) != 0 || d == 0 || (d & (d - 1)) != 0) return EINVAL;
    if (align <= alignment) {
        mem = heap_allocate(m, n);
    } else if (n < max_request - align) {
        mem = heap_allocate_aligned_core(m, align < min_chunk ? min_chunk : align, n);
    }
    if (!mem) return ENOMEM;
    *out = mem;
    return 0;
}

void* heap_allocate_page_aligned(heapstate& m, size_t n)
{
    heap_init_parameters(m);
    return heap_allocate_aligned(m, m.params.page_size, n);
}

void* heap_allocate_pages(heapstate& m, size_t n)
{
    heap_init_parameters(m);
    size_t ps = m.params.page_size;
    if (n >= max_request - ps) {
        errno = ENOMEM;
        return nullptr;
    }
    // n is rounded up to whole pages, so with 4096-byte pages 5000 becomes 8192; the check above
    // keeps that rounding from wrapping.
    return heap_allocate_aligned(m, ps, (n + ps - 1) & ~(ps - 1));
}

// ---- independent allocation and bulk release ----

void** heap_allocate_independent(heapstate& m, size_t count, const size_t* sizes, int options, void** array)
{
    // Every element, and the pointer array when the caller gives none, is carved from one chunk.
    // Options bit 1 gives all elements sizes[0], bit 2 zeroes them. Each piece gets its own in-use
    // head so it can be released alone.
    heap_init_parameters(m);
    size_t array_size;
    void** marray;
    if (array) {
        if (count == 0) return array;
        marray = array;
        array_size = 0;
    } else {
        // With no caller array and count 0, the result is a real zero-byte block.
        if (count == 0) return static_cast<void**>(heap_allocate(m, 0));
        marray = nullptr;
        size_t abytes;
        if (__builtin_mul_overflow(count, sizeof(void*), &abytes) || abytes >= max_request) {
            errno = ENOMEM;
            return nullptr;
        }
        // array_size is the chunk size of the pointer array, which goes at the end of the chunk
        // after the elements.
        array_size = request_to_size(abytes);
    }

    size_t element_size = 0;
    size_t contents_size = 0;
    bool overflow = false;
    if (options & 1) {
        overflow = sizes[0] >= max_request;
        element_size = overflow ? 0 : request_to_size(sizes[0]);
        overflow = overflow || __builtin_mul_overflow(count, element_size, &contents_size);
    } else {
        for (size_t i = 0; i < count && !overflow; i++)
            overflow = sizes[i] >= max_request ||
                       __builtin_add_overflow(contents_size, request_to_size(sizes[i]), &contents_size);
    }
    size_t size;
    if (overflow || __builtin_add_overflow(contents_size, array_size, &size) || size >= max_request) {
        errno = ENOMEM;
        return nullptr;
    }

    // one chunk from the heap proper, never a mapping of its own, so it can be cut up
    size_t was = m.flags & flag_use_mapping;
    m.flags &= ~flag_use_mapping;
    void* mem = heap_allocate(m, size - chunk_overhead);
    // Only the mapping bit that was set before is restored.
    m.flags |= was;
    if (!mem) return nullptr;

    chunk* p = chunk_of(mem);
    size_t remainder_size = size_of(p);
    // Zeroing stops before the array's bytes, which are filled with pointers below.
    if (options & 2) std::memset(mem, 0, remainder_size - chunk_overhead - array_size);

    if (!marray) {
        // The pointer array becomes its own in-use chunk at the end, taking every byte past the
        // elements.
        chunk* array_chunk = at(p, contents_size);
        size_t array_chunk_size = remainder_size - contents_size;
        marray = static_cast<void**>(payload(array_chunk));
        set_size_and_pinuse_of_inuse(array_chunk, array_chunk_size);
        remainder_size = contents_size;
    }

    // Each element but the last gets its padded size and the last takes all that remains, so any
    // slack lands in it: padded sizes 32, 48 and 32 in a 120-byte remainder become 32, 48 and 40.
    for (size_t i = 0;; ++i) {
        marray[i] = payload(p);
        if (i != count - 1) {
            size_t s = element_size ? element_size : request_to_size(sizes[i]);
            remainder_size -= s;
            set_size_and_pinuse_of_inuse(p, s);
            p = at(p, s);
        } else {
            set_size_and_pinuse_of_inuse(p, remainder_size);
            break;
        }
    }
    return marray;
}

void** heap_allocate_independent_zeroed(heapstate& m, size_t count, size_t size, void** array)
{
    size_t sz = size;
    return heap_allocate_independent(m, count, &sz, 3, array);
}

void** heap_allocate_independent_sizes(heapstate& m, size_t count, const size_t* sizes, void** array)
{
    return heap_allocate_independent(m, count, sizes, 0, array);
}

int heap_release_many(heapstate& m, void** array, size_t count)
{
    // Entries are cleared as they go; when the next entry's chunk starts right after this one,
    // this chunk's head grows over both and the next entry is rewritten to point here, so a run of
    // neighbours goes back through one dispose_chunk.
    void** fence = array + count;
    for (void** a = array; a != fence; ++a) {
        void* mem = *a;
        if (!mem) continue;
        chunk* p = chunk_of(mem);
        *a = nullptr;
        if (!ok_address(m, p) || !is_inuse(p)) corrupted();
        size_t psize = size_of(p);
        if (is_mapped(p)) {
            check_mapped(m, p);
            dispose_chunk(m, p, psize);
            continue;
        }
        void** b = a + 1;
        chunk* next = at(p, psize);
        if (b != fence && *b == payload(next)) {
            // the next entry is the chunk right after: release both as one
            set_inuse(p, psize + size_of(next));
            *b = payload(p);
        } else {
            dispose_chunk(m, p, psize);
        }
    }
    // heap_release's trim check is made once, after the whole array.
    if (m.top_size > m.trim_trigger) heap_trim_top(m, 0);
    return 0;
}

// ---- debug walk ----

namespace {

// m and w are read and filled; binned collects every chunk reached through the bins for the
// cross-check against the segment walk, and budget bounds the total steps so a cyclic ring or trie
// ends the walk with a message.
struct walker {
    const heapstate& m;
    heapwalk& w;
    std::vector<const void*> binned;
    size_t budget;

    // Only the first failure's message is kept; returning false lets callers write return
    // fail(...).
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (w.ok) {
            va_list ap;
            va_start(ap, fmt);
            std::vsnprintf(w.message, sizeof w.message, fmt, ap);
            va_end(ap);
            w.ok = false;
        }
        return false;
    }

    // Once budget has counted down to zero, every step fails.
    bool step() { return budget-- > 0 || fail("a ring or trie does not end"); }

    // Every node at depth d shares the top d key bits of its path from the root.
    bool check_tree(const treechunk* t, unsigned bin, unsigned depth)
    {
        if (!ok_address(m, t)) return fail("tree chunk %p below the lowest address", (const void*)t);
        size_t s = size_of(t);
        if (t->index != bin)
            return fail("tree chunk %p of bin %zu found in bin %u", (const void*)t, t->index, bin);
        if (s < tree_bin_min_size(bin) || (bin + 1 < tree_bin_count && s >= tree_bin_min_size(bin + 1)))
            return fail("tree chunk %p of size %zu in bin %u", (const void*)t, s, bin);
        if (tree_index(s) != bin) return fail("tree chunk size %zu in bin %u", s, bin);
        size_t key = s << tree_key_shift(bin);
        const treechunk* u = t;
        do {
            if (!step()) return false;
            if (!ok_address(m, u) || size_of(u) != s)
                return fail("ring of size %zu holds %p", s, (const void*)u);
            if ((u->head & inuse_bits) != pinuse_bit) return fail("binned chunk %p not free", (const void*)u);
            if (u->fd->bk != u || u->bk->fd != u) return fail("tree ring links broken at %p", (const void*)u);
            // Only the trie node has parent or child links; its ring mates must have none.
            if (u != t && (u->parent || u->child[0] || u->child[1]))
                return fail("ring member %p has trie links", (const void*)u);
            if (u->index != bin) return fail("ring member %p has index %zu", (const void*)u, u->index);
            binned.push_back(u);
            u = u->fd;
        } while (u != t);
        for (unsigned side = 0; side < 2; side++) {
            const treechunk* c = t->child[side];
            if (!c) continue;
            if (c->parent != t)
                return fail("child %p of %p has parent %p", (const void*)c, (const void*)t,
                            (const void*)c->parent);
            if (depth >= size_bits) return fail("trie deeper than the key");
            size_t ckey = size_of(c) << tree_key_shift(bin);
            // A child at depth d must agree with its parent's key on the top d bits and have key
            // bit d equal to its side.
            if (depth > 0 && ((ckey ^ key) >> (size_bits - depth)) != 0)
                return fail("tree chunk %p of size %zu off its trie path", (const void*)c, size_of(c));
            if (((ckey >> (size_bits - 1 - depth)) & 1) != side)
                return fail("child %p on the wrong side at depth %u", (const void*)c, depth);
            if (!check_tree(c, bin, depth + 1)) return false;
        }
        return true;
    }

    bool check_bins()
    {
        for (unsigned i = 0; i < small_bin_count; i++) {
            if (!(m.small_map & bit(i))) continue;
            // Bins below min_chunk cannot hold a chunk, so a set map bit there is damage.
            if (i < min_chunk >> small_bin_shift)
                return fail("small bin %u below the minimum chunk is marked", i);
            const chunk* b = &m.small_bins[i];
            if (b->fd == b) return fail("small bin %u marked but empty", i);
            const chunk* p = b->fd;
            while (p != b) {
                if (!step()) return false;
                if (!ok_address(m, p))
                    return fail("small bin %u holds %p below the lowest address", i, (const void*)p);
                if (size_of(p) != small_index_size(i))
                    return fail("small bin %u holds size %zu", i, size_of(p));
                if ((p->head & inuse_bits) != pinuse_bit)
                    return fail("small bin %u holds a chunk not free", i);
                if (p->fd->bk != p || p->bk->fd != p)
                    return fail("small bin %u ring broken at %p", i, (const void*)p);
                binned.push_back(p);
                p = p->fd;
            }
        }
        for (unsigned i = 0; i < tree_bin_count; i++) {
            const treechunk* t = m.tree_bins[i];
            bool marked = m.tree_map & bit(i);
            if (marked != (t != nullptr))
                return fail("tree bin %u map bit %d, root %p", i, marked, (const void*)t);
            if (!t) continue;
            if (t->parent) return fail("root of tree bin %u has a parent", i);
            if (!check_tree(t, i, 0)) return false;
        }
        return true;
    }

    bool check_segments(std::vector<const void*>& walked_free)
    {
        for (const segment* s = &m.seg; s; s = s->next) {
            if (!step()) return false;
            w.segments++;
            w.segment_bytes += s->size;
            if (reinterpret_cast<uintptr_t>(s->base) < m.lowest)
                return fail("segment %p below the lowest address", (void*)s->base);
            // Only the newest segment, m.seg, may hold the top; every other segment must keep its
            // record inside itself, in an in-use chunk of segment_chunk bytes.
            bool holds_top = segment_holds(s, m.top);
            if (s != &m.seg) {
                if (!segment_holds(s, s)) return fail("record of segment %p lies outside it", (void*)s->base);
                const chunk* rc = chunk_of(const_cast<segment*>(s));
                if (size_of(rc) != segment_chunk || !this_inuse(rc))
                    return fail("segment record chunk of %p damaged", (void*)s->base);
                if (holds_top) return fail("top chunk in a closed segment");
            } else if (!holds_top) {
                return fail("top chunk not in the newest segment");
            }
            const chunk* q = align_as_chunk(s->base);
            const char* end = s->base + s->size;
            bool first = true, prev_free = false;
            size_t prev_size = 0;
            for (;;) {
                if (!step()) return false;
                if (!segment_holds(s, q))
                    return fail("chunks run past the end of segment %p", (void*)s->base);
                if (q == m.top) {
                    if (!holds_top) return fail("top chunk reached in another segment");
                    if (q->head != (m.top_size | pinuse_bit))
                        return fail("top head %zx, top size %zu", q->head, m.top_size);
                    if (prev_free) return fail("free chunk before the top chunk");
                    if (!first && !prev_inuse(q)) return fail("top chunk lost its previous-in-use bit");
                    const chunk* after = at(const_cast<chunk*>(q), m.top_size);
                    if (after->head != top_foot) return fail("word after the top chunk is %zx", after->head);
                    size_t room = static_cast<size_t>(end - bytes(const_cast<chunk*>(after)));
                    // After the top the segment must have between top_foot and top_foot +
                    // alignment - 1 bytes left, the slack init_top's rounding leaves.
                    if (room < top_foot || room >= top_foot + alignment)
                        return fail("top chunk leaves %zu bytes", room);
                    break;
                }
                // A closed segment ends at fence words, every one of which must read fence_head up
                // to the segment's end.
                if (q->head == fence_head) {
                    if (holds_top) return fail("fence in the top segment");
                    for (const char* a = bytes(const_cast<chunk*>(q)) + word; a + word <= end; a += word)
                        if (*reinterpret_cast<const size_t*>(a) != fence_head)
                            return fail("fence broken in segment %p", (void*)s->base);
                    break;
                }
                size_t sz = size_of(q);
                if (sz < min_chunk || (sz & align_mask) != 0)
                    return fail("chunk %p of size %zu", (const void*)q, sz);
                if ((reinterpret_cast<uintptr_t>(q) & align_mask) != 0)
                    return fail("chunk %p misaligned", (const void*)q);
                if (q->head & 4) return fail("chunk %p has the spare status bit", (const void*)q);
                bool inuse = this_inuse(q);
                // Inside a segment both bits clear would mark a mapped chunk, which lives only in
                // its own mapping.
                if (!inuse && !prev_inuse(q))
                    return fail("chunk %p: both status bits clear in a segment", (const void*)q);
                if (first && !prev_inuse(q))
                    return fail("first chunk of segment %p has a free predecessor", (void*)s->base);
                // Each chunk's pinuse must match whether the previous chunk was free, and a free
                // predecessor's size must equal prev_size.
                if (!first && prev_inuse(q) == prev_free)
                    return fail("chunk %p: previous-in-use bit disagrees", (const void*)q);
                if (!first && prev_free && q->prev_size != prev_size)
                    return fail("chunk %p: previous size %zu, not %zu", (const void*)q, q->prev_size,
                                prev_size);
                w.chunks++;
                if (inuse) {
                    w.in_use_bytes += sz;
                } else {
                    if (prev_free) return fail("two free chunks touch at %p", (const void*)q);
                    w.free_chunks++;
                    // The reserve is free but not binned, so it is checked against reserve_size
                    // and kept out of walked_free.
                    if (q == m.reserve) {
                        if (sz != m.reserve_size)
                            return fail("reserve chunk size %zu, reserve size %zu", sz, m.reserve_size);
                    } else {
                        walked_free.push_back(q);
                    }
                }
                prev_free = !inuse;
                prev_size = sz;
                first = false;
                q = at(const_cast<chunk*>(q), sz);
            }
        }
        return true;
    }
};

}  // namespace

heapwalk heap_debug_walk(const heapstate& m)
{
    heapwalk w{};
    w.ok = true;
    // The budget of 1 << 28 steps bounds the walk over rings, tries and segments together.
    walker k{m, w, {}, size_t{1} << 28};
    if (!m.top) {
        if (m.small_map || m.tree_map || m.reserve_size || m.top_size || m.seg.base)
            k.fail("a heap without a top chunk holds bins or segments");
        return w;
    }
    if (m.magic == 0 || m.magic != m.params.magic) k.fail("initialisation word not set");
    if (m.release_checks == 0) k.fail("segment check countdown at 0");
    // A reserve chunk exists exactly when its size is non-zero.
    if ((m.reserve_size == 0) != (m.reserve == nullptr))
        k.fail("reserve chunk %p of size %zu", (void*)m.reserve, m.reserve_size);
    if (m.max_footprint < m.footprint) k.fail("max footprint below the footprint");
    if (!w.ok) return w;
    std::vector<const void*> walked_free;
    if (!k.check_bins() || !k.check_segments(walked_free)) return w;
    w.binned_chunks = k.binned.size();
    // A duplicate among the sorted bin entries means one chunk is linked twice; then the sorted
    // free chunks found by the segment walk must equal the binned set exactly.
    std::sort(k.binned.begin(), k.binned.end());
    if (std::adjacent_find(k.binned.begin(), k.binned.end()) != k.binned.end()) {
        k.fail("a chunk sits in two bins");
        return w;
    }
    std::sort(walked_free.begin(), walked_free.end());
    if (walked_free != k.binned) {
        k.fail("%zu free chunks walked, %zu in bins", walked_free.size(), k.binned.size());
        return w;
    }
    if (m.reserve_size && std::binary_search(k.binned.begin(), k.binned.end(), (const void*)m.reserve))
        k.fail("the reserve chunk is in a bin");
    return w;
}

}  // namespace heap_own

#ifndef ORVANE_HEAP_OWN_CORE_ONLY

// ---- the heap_ calls of heap.h, on the program's one instance ----

namespace {
// Zero-initialised at compile time, so params.magic is 0 and the first heap call runs
// heap_init_parameters.
constinit heap_own::heapstate program_heap{};
}

void* heap_allocate(size_t n) { return heap_own::heap_allocate(program_heap, n); }
void* heap_allocate_zeroed(size_t n, size_t size)
{
    return heap_own::heap_allocate_zeroed(program_heap, n, size);
}
void heap_release(void* p) { heap_own::heap_release(program_heap, p); }
void* heap_resize(void* p, size_t size) { return heap_own::heap_resize(program_heap, p, size); }
void* heap_resize_in_place(void* p, size_t size)
{
    return heap_own::heap_resize_in_place(program_heap, p, size);
}
// Needs no instance: the usable length comes from the chunk's own head.
size_t heap_usable_size(const void* p) { return heap_own::heap_usable_size(p); }
void* heap_allocate_aligned(size_t alignment, size_t n)
{
    return heap_own::heap_allocate_aligned(program_heap, alignment, n);
}
int heap_allocate_aligned_checked(void** out, size_t alignment, size_t n)
{
    return heap_own::heap_allocate_aligned_checked(program_heap, out, alignment, n);
}
void* heap_allocate_page_aligned(size_t n) { return heap_own::heap_allocate_page_aligned(program_heap, n); }
void* heap_allocate_pages(size_t n) { return heap_own::heap_allocate_pages(program_heap, n); }
void** heap_allocate_independent_zeroed(size_t count, size_t size, void** array)
{
    return heap_own::heap_allocate_independent_zeroed(program_heap, count, size, array);
}
void** heap_allocate_independent_sizes(size_t count, const size_t* sizes, void** array)
{
    return heap_own::heap_allocate_independent_sizes(program_heap, count, sizes, array);
}
int heap_release_many(void** array, size_t count)
{
    return heap_own::heap_release_many(program_heap, array, count);
}
int heap_trim(size_t pad) { return heap_own::heap_trim(program_heap, pad); }
size_t heap_footprint() { return heap_own::heap_footprint(program_heap); }
size_t heap_max_footprint() { return heap_own::heap_max_footprint(program_heap); }
size_t heap_footprint_limit() { return heap_own::heap_footprint_limit(program_heap); }
size_t heap_set_footprint_limit(size_t bytes)
{
    return heap_own::heap_set_footprint_limit(program_heap, bytes);
}
int heap_set_option(int parameter, size_t value)
{
    return heap_own::heap_set_option(program_heap, parameter, value);
}
heapstatistics heap_statistics() { return heap_own::heap_statistics(program_heap); }
// Raising both thresholds to SIZE_MAX stops trimming and separate mappings while the object lives,
// so released memory stays in the heap for reuse; the destructor restores the saved values and
// trims once.
heap_keep_released::heap_keep_released()
{
    heap_own::heap_init_parameters(program_heap);
    saved_trim_threshold = program_heap.params.trim_threshold;
    saved_map_threshold = program_heap.params.map_threshold;
    program_heap.params.trim_threshold = SIZE_MAX;
    program_heap.params.map_threshold = SIZE_MAX;
    program_heap.trim_trigger = SIZE_MAX;
}
heap_keep_released::~heap_keep_released()
{
    program_heap.params.trim_threshold = saved_trim_threshold;
    program_heap.params.map_threshold = saved_map_threshold;
    // trim_trigger restarts at the restored trim threshold, as init_top would set it.
    program_heap.trim_trigger = saved_trim_threshold;
    heap_own::heap_trim(program_heap, 0);
}

void heap_print_statistics() { heap_own::heap_print_statistics(program_heap); }

#endif
