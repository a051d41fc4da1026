// Row-level set operations on rows of line segments, shared by the 2D images and the volumes.
// Internal header: it knows row arrays (array1d of a segment with columnstart / columnend) and
// nothing of 2D or 3D records.
//
// A row is expected in the readers' form: segments sorted by columnstart, within 0 .. cols - 1,
// separated by background. Rows sorted by columnstart whose segments touch or overlap (images
// cut from bytes that are neither fg nor bg) are taken as the union of their segments; every row
// written here is in the readers' form. Nothing is written past a row's count or its storage,
// whatever the row holds.
//
// Using it (image or volume: each row of a with the same row of b):
//   row_check_cols<S>(func, cols);                 once per call: the columns fit the segments
//   row_complement(func, &row, cols);              in place; the storage grows by one segment
//                                                  only when the row gains a run, never shrinks
//   row_union(func, &row_a, row_b.data, row_b.count, cols);
//                                                  new storage for row_a, trimmed to its count;
//                                                  b is only read and may be row_a itself
//   row_difference(func, &row_a, &row_b, cols);    complement, union, complement: b unchanged
//   row_intersection(func, &row_a, &row_b, cols);  complement both, union, complement a: b is
//                                                  left holding its complement
//   row_trim(func, &row);                          storage := exactly count segments (a shrink
//                                                  never moves the block)
// The complement rewrites only the columns of the slots it keeps; a slot it gains is zeroed
// first. The union's segments are zeroed apart from their columns.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/arrays.h"
#include "base/fatal.h"
#include "base/heap.h"

namespace orvane_rowsetops {

template <class Segment>
using column_of = decltype(Segment::columnstart);

// cols - 1 must fit the segments' column fields.
template <class Segment>
void row_check_cols(const char* func, int64_t cols)
{
    if (cols < 0) fatal(func, "cols", "should not be negative");
    if (cols - 1 > int64_t{std::numeric_limits<column_of<Segment>>::max()})
        fatal(func, "cols", "too many columns for the segments' column fields");
}

template <class Segment>
void row_trim(const char* func, array1d<Segment>* row)
{
    const int n = row->count > 0 ? row->count : 0;
    if (row->data) row->data = static_cast<Segment*>(heap_resize_or_exit(func, row->data, static_cast<size_t>(n) * sizeof(Segment)));
}

// The gaps of the row within 0 .. cols - 1, written over its own slots from the left: slot w is
// written only after slot w has been read (at most one gap per segment before it).
template <class Segment>
void row_complement(const char* func, array1d<Segment>* row, int cols)
{
    using column = column_of<Segment>;
    const int n = row->count > 0 ? row->count : 0;
    Segment* d = row->data;
    int w = 0;
    int64_t covered = -1;  // the last column of the runs seen so far
    for (int j = 0; j < n; j++) {
        const int64_t s = d[j].columnstart, e = d[j].columnend;
        if (s > covered + 1 && covered + 1 < cols) {
            d[w].columnstart = static_cast<column>(covered + 1);
            d[w].columnend = static_cast<column>(s - 1 < cols - 1 ? s - 1 : cols - 1);
            w++;
        }
        if (e > covered) covered = e;
    }
    if (covered < int64_t{cols} - 1) {
        if (w == n) {
            d = static_cast<Segment*>(heap_resize_or_exit(func, d, (static_cast<size_t>(n) + 1) * sizeof(Segment)));
            row->data = d;
            d[w] = Segment{};
        }
        d[w].columnstart = static_cast<column>(covered + 1);
        d[w].columnend = static_cast<column>(cols - 1);
        w++;
    }
    row->count = w;
}

namespace detail {

// The maximal runs of the union of two rows sorted by columnstart, into out (room for cap
// segments; grown to na + nb, which always suffices, should the rows not be in that form).
template <class Segment>
int merge_union(const char* func, const Segment* a, int na, const Segment* b, int nb, Segment*& out, int64_t cap)
{
    using column = column_of<Segment>;
    int i = 0, j = 0, written = 0;
    while (i < na || j < nb) {
        const Segment* c = (j >= nb || (i < na && a[i].columnstart <= b[j].columnstart)) ? &a[i++] : &b[j++];
        const int64_t start = c->columnstart;
        int64_t end = c->columnend;
        // Whatever overlaps or touches the run joins it; a run taken from b may reach the next
        // run of a, so both lists are asked again until neither gives.
        for (bool took = true; took;) {
            took = false;
            for (; i < na && int64_t{a[i].columnstart} <= end + 1; i++, took = true)
                if (a[i].columnend > end) end = a[i].columnend;
            for (; j < nb && int64_t{b[j].columnstart} <= end + 1; j++, took = true)
                if (b[j].columnend > end) end = b[j].columnend;
        }
        if (written > 0 && start <= int64_t{out[written - 1].columnend} + 1) {
            // only rows out of order get here
            if (end > out[written - 1].columnend) out[written - 1].columnend = static_cast<column>(end);
            continue;
        }
        if (written == cap) {
            cap = int64_t{na} + nb;
            out = static_cast<Segment*>(heap_resize_or_exit(func, out, static_cast<size_t>(cap) * sizeof(Segment)));
        }
        out[written] = Segment{};
        out[written].columnstart = static_cast<column>(start);
        out[written].columnend = static_cast<column>(end);
        written++;
    }
    return written;
}

}  // namespace detail

// *a := the maximal runs of a united with b (nb segments at b). The old storage of a is read to
// the end before it is released, so b may be a's own segments.
template <class Segment>
void row_union(const char* func, array1d<Segment>* a, const Segment* b, int nb, int cols)
{
    const int na = a->count > 0 ? a->count : 0;
    if (nb < 0) nb = 0;
    // (cols + 1) / 2: the most runs separated by background that a row holds
    int64_t cap = int64_t{na} + nb;
    if (cap > (int64_t{cols} + 1) / 2) cap = (int64_t{cols} + 1) / 2;
    if (cap < 0) cap = 0;
    Segment* out = static_cast<Segment*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(cap), sizeof(Segment)));
    const int n = detail::merge_union(func, a->data, na, b, nb, out, cap);
    heap_release(a->data);
    a->data = static_cast<Segment*>(heap_resize_or_exit(func, out, static_cast<size_t>(n) * sizeof(Segment)));
    a->count = n;
}

// *a := a minus b. b ends as it began; a row taken from itself becomes empty.
template <class Segment>
void row_difference(const char* func, array1d<Segment>* a, const array1d<Segment>* b, int cols)
{
    if (a == b) {
        a->count = 0;
        return;
    }
    row_complement(func, a, cols);
    row_union(func, a, b->data, b->count, cols);
    row_complement(func, a, cols);
}

// *a := a intersected with b; b is left holding its complement (unless it is a itself, which
// then stays as it is).
template <class Segment>
void row_intersection(const char* func, array1d<Segment>* a, array1d<Segment>* b, int cols)
{
    if (a == b) return;
    row_complement(func, a, cols);
    row_complement(func, b, cols);
    row_union(func, a, b->data, b->count, cols);
    row_complement(func, a, cols);
}

}  // namespace orvane_rowsetops
