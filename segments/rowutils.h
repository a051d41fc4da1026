// Row-level pieces of the utilities of the volumes and the 2D images: the first segment of a row
// within a column window, the region record that closes a list, appending a segment with the
// growth rule of add_region, the compaction that keeps one region, and copies of rows. Internal
// header: it knows row arrays (array1d of a segment with row, next, columnstart and columnend)
// and region records with head and tail, nothing of 2D or 3D records.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/arrays.h"
#include "base/heap.h"

namespace orvane_rowutils {

// The first segment of the row that ends at lo or later, if it starts at hi or earlier.
template <class Segment>
const Segment* first_in_window(const array1d<Segment>& row, int64_t lo, int64_t hi)
{
    for (int j = 0; j < row.count; j++) {
        if (int64_t{row.data[j].columnend} < lo) continue;
        return int64_t{row.data[j].columnstart} <= hi ? &row.data[j] : nullptr;
    }
    return nullptr;
}

// The record of a that closes the list through seg: follow next until it points into a. An
// open list ends in a null link, or in a link into another list (the plain passes leave the
// tails' links as they were), which may run in a circle: the walk keeps a mark that moves to the
// current segment after 1, 2, 4, ... steps, and meeting the mark again means a circle. Either
// gives null.
template <class Region, class Segment>
Region* closing_region(const array1d<Region>& a, const Segment* seg)
{
    if (a.count <= 0) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(a.data);
    const uintptr_t last = first + static_cast<uintptr_t>(a.count - 1) * sizeof(Region);
    const Segment* mark = seg;
    for (uint64_t steps = 0, span = 1; seg;) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(seg);
        if (p >= first && p <= last) return reinterpret_cast<Region*>(const_cast<Segment*>(seg));
        seg = seg->next;
        if (seg == mark) return nullptr;
        if (++steps == span) {
            mark = seg;
            span *= 2;
            steps = 0;
        }
    }
    return nullptr;
}

// Appends a copy of s. A row whose count equals capacity grows to (cols + 1) / 2 segments
// first; the capacity says when to regrow, the storage itself says what fits, so a row never
// takes a segment past its storage (it doubles when even that is full).
template <class Segment>
void append_segment(const char* func, array1d<Segment>& row, const Segment& s, int capacity, int cols)
{
    const size_t regrown = static_cast<size_t>((int64_t{cols} + 1) / 2);
    const size_t n = static_cast<size_t>(row.count);
    const size_t room = heap_usable_size(row.data) / sizeof(Segment);
    size_t want = room;
    if (row.count == capacity && want < regrown) want = regrown;
    if (want < n + 1) want = n + 1 > 2 * n ? n + 1 : 2 * n;
    if (want > room) row.data = static_cast<Segment*>(heap_resize_or_exit(func, row.data, want * sizeof(Segment)));
    row.data[row.count++] = s;
}

// Writes tag into the row field of every segment of r's list, head to tail.
template <class Region, class Row>
void tag_list(const Region& r, Row tag)
{
    if (!r.head) return;
    for (auto* s = r.head;; s = s->next) {
        s->row = tag;
        if (s == r.tail) break;
    }
}

// Moves the row's tagged segments to its front in stored order, gives each back its place
// (place(segment): the tag took its row field) and links it after tail (the first one kept
// becomes head). The row then shrinks where it lies: the kept segments are linked by address.
template <class Segment, class Row, class Place>
void keep_tagged(array1d<Segment>& row, Row tag, Place&& place, Segment*& head, Segment*& tail)
{
    int n = 0;
    for (int j = 0; j < row.count; j++) {
        if (row.data[j].row != tag) continue;
        Segment* s = &row.data[n++];
        *s = row.data[j];
        place(s);
        if (tail)
            tail->next = s;
        else
            head = s;
        tail = s;
    }
    if (row.data) heap_resize_in_place(row.data, static_cast<size_t>(n) * sizeof(Segment));
    row.count = n;
}

// The list kept in raster order, closed onto its record (head and tail null when nothing is kept).
template <class Region, class Segment>
void close_kept(Region* kept, Segment* head, Segment* tail)
{
    kept->head = head;
    kept->tail = tail;
    if (tail) tail->next = reinterpret_cast<Segment*>(kept);
}

// A row array of exactly the source's count, its segments copied byte for byte.
template <class Segment>
array1d<Segment> row_copy(const char* func, const array1d<Segment>& from)
{
    const int n = from.count > 0 ? from.count : 0;
    array1d<Segment> row = array1d_make<Segment>(func, n);
    if (n) std::memcpy(static_cast<void*>(row.data), from.data, static_cast<size_t>(n) * sizeof(Segment));
    return row;
}

template <class Segment>
void sort_row(array1d<Segment>& row, int (*compare)(const void*, const void*))
{
    if (row.count > 1) std::qsort(row.data, static_cast<size_t>(row.count), sizeof(Segment), compare);
}

}  // namespace orvane_rowutils
