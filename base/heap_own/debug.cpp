// The debug walk: every segment chunk by chunk, every bin and trie, checked against each other.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/heap_own/checker.h"
#include "base/heap_own/chunks.h"

namespace heap_own {

namespace {

struct walker {
    const heapstate& m;
    heapwalk& w;
    std::vector<const void*> binned;
    size_t budget;

    // Formats only the first failure into w.message, so the earliest broken invariant is what is
    // reported; later calls change nothing. It always returns false, so callers can write return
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

    // Each ring step, trie node visit, segment and chunk spends one unit of a budget shared by the
    // whole walk, so a cycle in links or chunk sizes ends as a failure instead of a hang.
    bool step() { return budget-- > 0 || fail("a ring or trie does not end"); }

    // Every node at depth d shares the top d key bits of its path from the root.
    bool check_tree(const treechunk* t, unsigned bin, unsigned depth)
    {
        if (!ok_address(m, t)) return fail("tree chunk %p below the lowest address", (const void*)t);
        size_t s = size_of(t);
        if (t->index != bin)
            return fail("tree chunk %p of bin %zu found in bin %u", (const void*)t, t->index, bin);
        // The size must lie in this bin's range, from its own minimum up to the next bin's
        // minimum; the last bin has no upper end.
        if (s < tree_bin_min_size(bin) || (bin + 1 < tree_bin_count && s >= tree_bin_min_size(bin + 1)))
            return fail("tree chunk %p of size %zu in bin %u", (const void*)t, s, bin);
        if (tree_index(s) != bin) return fail("tree chunk size %zu in bin %u", s, bin);
        size_t key = s << tree_key_shift(bin);
        const treechunk* u = t;
        // Walks the ring of equal-size chunks hung at this trie node, starting and ending at t.
        do {
            if (!step()) return false;
            if (!ok_address(m, u) || size_of(u) != s)
                return fail("ring of size %zu holds %p", s, (const void*)u);
            // A binned chunk must be free (cinuse clear) with pinuse set, since two free chunks
            // never touch.
            if ((u->head & inuse_bits) != pinuse_bit) return fail("binned chunk %p not free", (const void*)u);
            if (u->fd->bk != u || u->bk->fd != u) return fail("tree ring links broken at %p", (const void*)u);
            // Only the node t itself carries trie links; the other members of its ring hang off it
            // by fd/bk alone.
            if (u != t && (u->parent || u->child[0] || u->child[1]))
                return fail("ring member %p has trie links", (const void*)u);
            if (u->index != bin) return fail("ring member %p has index %zu", (const void*)u, u->index);
            // Collected for the cross-check against the segment walk in heap_debug_walk.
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
            // Depth 0 is skipped because a shift by size_bits is undefined; at depth 2 on a 64-bit
            // size_t, the top 2 bits of both keys must match.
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
            // Only marked small bins are walked; an unmarked bin's ring is not looked at.
            if (!(m.small_map & bit(i))) continue;
            // With min_chunk 4 words and bins one alignment (2 words) apart, bins 0 and 1 can
            // never hold a chunk, so their bits must be clear.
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
        // The map bit and the root must agree both ways: a bit without a root fails, and so does a
        // root without a bit.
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
        // The list starts at m.seg, which must hold the top chunk; every segment linked after it
        // is closed.
        for (const segment* s = &m.seg; s; s = s->next) {
            if (!step()) return false;
            w.segments++;
            w.segment_bytes += s->size;
            if (reinterpret_cast<uintptr_t>(s->base) < m.lowest)
                return fail("segment %p below the lowest address", (void*)s->base);
            bool holds_top = segment_holds(s, m.top);
            // A closed segment keeps its own record inside itself, in an in-use chunk of exactly
            // segment_chunk bytes.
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
            // These track the chunk just walked, to check the status bits and previous-size word
            // of the next one.
            bool first = true, prev_free = false;
            size_t prev_size = 0;
            for (;;) {
                if (!step()) return false;
                if (!segment_holds(s, q))
                    return fail("chunks run past the end of segment %p", (void*)s->base);
                if (q == m.top) {
                    if (!holds_top) return fail("top chunk reached in another segment");
                    // The top's head is exactly its size plus pinuse; cinuse and the spare bit
                    // must be clear.
                    if (q->head != (m.top_size | pinuse_bit))
                        return fail("top head %zx, top size %zu", q->head, m.top_size);
                    // A free chunk before the top would have been merged into it.
                    if (prev_free) return fail("free chunk before the top chunk");
                    if (!first && !prev_inuse(q)) return fail("top chunk lost its previous-in-use bit");
                    const chunk* after = at(const_cast<chunk*>(q), m.top_size);
                    if (after->head != top_foot) return fail("word after the top chunk is %zx", after->head);
                    // The bytes left after the top must hold top_foot, for a later segment record
                    // and fence, and at most one alignment of slack.
                    size_t room = static_cast<size_t>(end - bytes(const_cast<chunk*>(after)));
                    if (room < top_foot || room >= top_foot + alignment)
                        return fail("top chunk leaves %zu bytes", room);
                    break;
                }
                // A fence head ends the walk of a closed segment, and every following word up to
                // the segment end must also be fence_head.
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
                // Bit 4 is parked_bit, which only parked separately mapped chunks may carry, never
                // a chunk inside a segment.
                if (q->head & 4) return fail("chunk %p has the spare status bit", (const void*)q);
                bool inuse = this_inuse(q);
                // Both status bits clear marks a separately mapped chunk, which cannot lie in a
                // segment.
                if (!inuse && !prev_inuse(q))
                    return fail("chunk %p: both status bits clear in a segment", (const void*)q);
                if (first && !prev_inuse(q))
                    return fail("first chunk of segment %p has a free predecessor", (void*)s->base);
                // pinuse must be the opposite of whether the chunk before was free.
                if (!first && prev_inuse(q) == prev_free)
                    return fail("chunk %p: previous-in-use bit disagrees", (const void*)q);
                // Only a free predecessor has written its size into this chunk's prev_size word.
                if (!first && prev_free && q->prev_size != prev_size)
                    return fail("chunk %p: previous size %zu, not %zu", (const void*)q, q->prev_size,
                                prev_size);
                w.chunks++;
                if (inuse) {
                    w.in_use_bytes += sz;
                } else {
                    if (prev_free) return fail("two free chunks touch at %p", (const void*)q);
                    w.free_chunks++;
                    // The reserve chunk is free but kept out of every bin. It is counted in
                    // free_chunks but left out of walked_free, so the comparison with binned still
                    // holds.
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
    // The walk reads chunk heads and free chunks' links directly, so under valgrind it runs inside
    // an unchecked scope, as chunk-level calls require.
    unchecked_scope own;
    heapwalk w{};
    w.ok = true;
    // 2^28 steps bound every ring, trie and segment walk together.
    walker k{m, w, {}, size_t{1} << 28};
    // Without a top chunk the heap has not started, so every bin map, reserve, top size and
    // segment base must still be zero.
    if (!m.top) {
        if (m.small_map || m.tree_map || m.reserve_size || m.top_size || m.seg.base)
            k.fail("a heap without a top chunk holds bins or segments");
        return w;
    }
    if (m.magic == 0 || m.magic != m.params.magic) k.fail("initialisation word not set");
    if (m.release_checks == 0) k.fail("segment check countdown at 0");
    if ((m.reserve_size == 0) != (m.reserve == nullptr))
        k.fail("reserve chunk %p of size %zu", (void*)m.reserve, m.reserve_size);
    if (m.max_footprint < m.footprint) k.fail("max footprint below the footprint");
    // Header checks come first; the bin and segment walks are skipped if any of them failed.
    if (!w.ok) return w;
    std::vector<const void*> walked_free;
    if (!k.check_bins() || !k.check_segments(walked_free)) return w;
    // Taken before the duplicate check, so a chunk found in two bins is counted twice.
    w.binned_chunks = k.binned.size();
    std::sort(k.binned.begin(), k.binned.end());
    if (std::adjacent_find(k.binned.begin(), k.binned.end()) != k.binned.end()) {
        k.fail("a chunk sits in two bins");
        return w;
    }
    std::sort(walked_free.begin(), walked_free.end());
    // Both vectors are sorted, so equality means each free chunk walked, the reserve aside, sits
    // in exactly one bin, and every binned chunk was walked free.
    if (walked_free != k.binned) {
        k.fail("%zu free chunks walked, %zu in bins", walked_free.size(), k.binned.size());
        return w;
    }
    // Runs only when a reserve exists, since without one reserve is null.
    if (m.reserve_size && std::binary_search(k.binned.begin(), k.binned.end(), (const void*)m.reserve))
        k.fail("the reserve chunk is in a bin");
    return w;
}

}  // namespace heap_own
