// Tree bins: bitwise tries of large free chunks, one per size range, chunks of equal size in a
// ring at one node.
#include "base/heap_own/chunks.h"

namespace heap_own {

unsigned tree_index(size_t s)
{
    size_t x = s >> tree_bin_shift;
    // Sizes below one shifted unit go to bin 0, and sizes of more than 0xFFFF units go to the last
    // bin.
    if (x == 0) return 0;
    if (x > 0xFFFF) return tree_bin_count - 1;
    // k is the index of x's highest set bit. Each power of two gets two bins, the second for its
    // upper half: s = 2 << tree_bin_shift gives bin 2, and s = 3 << tree_bin_shift gives bin 3.
    unsigned k = (size_bits - 1) - static_cast<unsigned>(__builtin_clzll(x));
    return (k << 1) + static_cast<unsigned>((s >> (k + (tree_bin_shift - 1))) & 1);
}

size_t tree_bin_min_size(unsigned i)
{
    // This inverts tree_index: bin 3 starts at 3 << tree_bin_shift.
    return (size_t{1} << ((i >> 1) + tree_bin_shift)) | (size_t{i & 1} << ((i >> 1) + tree_bin_shift - 1));
}

// The key's top bit is the size bit just below the one that splits a bin pair.
unsigned tree_key_shift(unsigned i)
{
    return i == tree_bin_count - 1 ? 0 : (size_bits - 1) - ((i >> 1) + tree_bin_shift - 2);
}

void insert_large(heapstate& m, treechunk* x, size_t s)
{
    unsigned i = tree_index(s);
    treechunk** h = &m.tree_bins[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    // In an empty bin, x becomes the root, in a ring of its own.
    if (!(m.tree_map & bit(i))) {
        m.tree_map |= bit(i);
        *h = x;
        x->parent = nullptr;
        x->fd = x->bk = x;
        return;
    }
    treechunk* t = *h;
    size_t k = s << tree_key_shift(i);
    for (;;) {
        if (!ok_address(m, t)) corrupted();
        // A different size descends by the key's next bit, and x takes the first empty child slot
        // it reaches.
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
            // An equal size joins t's ring. The null parent marks x as a ring member outside the
            // trie, which unlink_large relies on.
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

void unlink_large(heapstate& m, treechunk* x)
{
    treechunk* xp = x->parent;
    treechunk* r;
    // When x shares its ring, it is spliced out, and its ring neighbour r takes x's place in the
    // trie if x was there.
    if (x->bk != x) {
        treechunk* f = x->fd;
        r = x->bk;
        if (!ok_address(m, f) || !ok_address(m, r) || f->bk != x || r->fd != x) corrupted();
        f->bk = r;
        r->fd = f;
    } else {
        // the rightmost-then-leftmost leaf below x takes its place
        treechunk** rp = &x->child[1];
        // Otherwise a leaf replaces x, found by descending right where possible, else left, and
        // then detached.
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
    if (!xp && *h != x) return;  // a ring member outside the trie
    if (x == *h) {
        // Emptying the bin clears its bit in tree_map.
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
    // r inherits x's parent and children. As a leaf or a ring member, it had no children of its
    // own.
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

}  // namespace heap_own
