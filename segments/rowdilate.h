// Row-level run-length dilation, shared by the dilation of line-segment volumes and the 2D forms.
// Internal header: it knows row arrays (array1d of a segment with columnstart / columnend) and
// window rows as shifts, nothing of 3D or 2D records or of structuring elements
// (segments/elements.h turns their runs into shifts).
//
// One output row is the set of maximal runs of the union of the window's transformed segments,
// clipped to columns 0 .. cols - 1. A window row is one input row (segments disjoint, sorted by
// columnstart) with a shift: segment [s, e] becomes [s + lo, e + hi]. For the element run [a, b]
// (member columns relative to the centre column) lo = -b and hi = -a, so output column x is set
// exactly when the run placed at x covers an input column of that row: dilation by the element
// reflected through its centre. Window shapes given by radii are shifts too (a rectangle of half
// width w: lo = -w, hi = w).
//
// Using it (a 2D form does the same with an image row in the place of (slice, row)):
//   row_window<S> w = row_window_make<S>(func, most window rows, cols);   once per call
//   per output row:
//     row_window_clear(&w);
//     row_window_add(&w, row.data, row.count, lo, hi) for each input row of the window whose
//       element row has run 0, in scan order (the order decides nothing but the work done);
//     row_window_dilate(func, &output_row, &w, runs, shift);   or (func, &output_row, &w): run 0
//   row_window_free(&w);
// The output row must not be one of the window's rows: keep a copy of the input rows that
// earlier output rows have replaced (the 3D dilation keeps whole slices in a ring).
// runs = 1 uses run 0 only; with runs > 1, pass r calls shift(k, r, &lo, &hi) for window row k
// (0-based, in the order added), which returns false when that element row has no run r, and
// merges the transformed rows with the output of pass r - 1. Run 0 must have the smallest start
// offset of its element row (runs numbered from the left), which bounds the output's last column.
//
// The output row's storage is grown, when it is too short, to a bound of its run count and
// trimmed to the count afterwards; the merge never writes past that bound, whatever the input
// rows hold.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/arrays.h"
#include "base/fatal.h"
#include "base/heap.h"

namespace orvane_rowdilate {

template <class Segment>
struct window_row {
    const Segment* first;
    const Segment* stop;  // one past the last segment
    const Segment* cursor;
    int64_t lo, hi;   // the shift of the current pass
    bool takes_part;  // false: the element row has no run in this pass
};

template <class Segment>
struct row_window {
    window_row<Segment>* rows;  // rows[0]: the previous pass's output; the window from rows[1] on
    int n;                      // window rows, rows[1 .. n]
    int capacity;
    int cols;
    Segment* scratch;  // the previous pass's output: at most (cols + 1) / 2 runs
};

template <class Segment>
row_window<Segment> row_window_make(const char* func, int64_t most_rows, int cols)
{
    using column = decltype(Segment::columnstart);
    if (cols > 0 && int64_t{cols} - 1 > int64_t{std::numeric_limits<column>::max()})
        fatal(func, "cols", "too many columns for the segments' column fields");
    if (most_rows < 0) most_rows = 0;
    if (most_rows > INT_MAX - 1) fatal(func, "window", "too many rows");
    row_window<Segment> w{nullptr, 0, static_cast<int>(most_rows), cols < 0 ? 0 : cols, nullptr};
    w.rows = static_cast<window_row<Segment>*>(
        heap_allocate_zeroed_or_exit(func, static_cast<size_t>(most_rows) + 1, sizeof(window_row<Segment>)));
    w.scratch = static_cast<Segment*>(
        heap_allocate_zeroed_or_exit(func, (static_cast<size_t>(w.cols) + 1) / 2, sizeof(Segment)));
    return w;
}

template <class Segment>
void row_window_free(row_window<Segment>* w)
{
    heap_release(w->rows);
    heap_release(w->scratch);
    *w = row_window<Segment>{nullptr, 0, 0, 0, nullptr};
}

template <class Segment>
inline void row_window_clear(row_window<Segment>* w)
{
    w->n = 0;
}

// Empty rows add nothing and are left out.
template <class Segment>
inline void row_window_add(row_window<Segment>* w, const Segment* data, int count, int64_t lo, int64_t hi)
{
    if (count <= 0 || w->n == w->capacity) return;
    w->rows[++w->n] = window_row<Segment>{data, data + count, data, lo, hi, true};
}

namespace detail {

// One pass: the maximal runs of the union of rows[0 .. n - 1], transformed, within 0 .. m, into
// out from its first segment; returns their number. m is the last column any run can reach,
// below cols. Each run written takes at least one segment, and the runs never touch, so there
// are at most min(segments, (m + 2) / 2).
template <class Segment>
int merge(window_row<Segment>* rows, int n, int cols, int64_t m, Segment* out)
{
    using column = decltype(Segment::columnstart);
    int written = 0;
    auto emit = [&](int64_t s, int64_t e) {
        // Sorted rows never give a run touching the last one; rows out of order are folded in.
        if (written > 0 && s <= int64_t{out[written - 1].columnend} + 1) {
            if (e > out[written - 1].columnend) out[written - 1].columnend = static_cast<column>(e);
            return;
        }
        out[written] = Segment{};
        out[written].columnstart = static_cast<column>(s);
        out[written].columnend = static_cast<column>(e);
        written++;
    };
    for (;;) {
        // Candidate: the smallest transformed start; what lies wholly outside the frame is dropped.
        int best = -1;
        int64_t start = 0, end = 0;
        for (int k = 0; k < n; k++) {
            window_row<Segment>& w = rows[k];
            if (!w.takes_part) continue;
            const Segment* c = w.cursor;
            while (c != w.stop && int64_t{c->columnend} + w.hi < 0) c++;
            if (c != w.stop && int64_t{c->columnstart} + w.lo >= cols) c = w.stop;
            w.cursor = c;
            if (c == w.stop) continue;
            int64_t s = int64_t{c->columnstart} + w.lo;
            if (best < 0 || s < start) {
                best = k;
                start = s;
                end = int64_t{c->columnend} + w.hi;
                if (start <= 0) break;  // nothing starts before the frame
            }
        }
        if (best < 0) return written;
        if (start < 0) start = 0;
        if (start > m) return written;  // only rows out of order get here
        if (end >= m) {
            emit(start, m);
            return written;
        }
        // Absorb whatever overlaps or touches the run, row after row, until every row in turn
        // has had its look at the run's final end. A row's segments are taken with the end as it
        // grows, so a row that extended the run has nothing more to offer it.
        int quiet = 0;
        for (int k = 0; quiet < n;) {
            window_row<Segment>& w = rows[k];
            const int64_t before = end;
            if (w.takes_part) {
                const Segment* c = w.cursor;
                while (c != w.stop && int64_t{c->columnstart} + w.lo - 1 <= end) {
                    int64_t e = int64_t{c->columnend} + w.hi;
                    if (e > end) end = e;
                    c++;
                }
                w.cursor = c;
            }
            if (end >= m) {
                emit(start, m);
                return written;
            }
            quiet = end > before ? 1 : quiet + 1;
            if (++k == n) k = 0;
        }
        emit(start, end);
    }
}

}  // namespace detail

// Replaces *out (the output row, which is not in the window) by the dilation of the window.
template <class Segment, class Shift>
void row_window_dilate(const char* func, array1d<Segment>* out, row_window<Segment>* w, int runs, Shift&& shift)
{
    window_row<Segment>* rows = w->rows;
    const int n = w->n;
    int64_t sum = 0;
    int64_t m = -1;
    for (int k = 1; k <= n; k++) {
        sum += rows[k].stop - rows[k].first;
        int64_t e = int64_t{rows[k].stop[-1].columnend} + rows[k].hi;
        if (e > m) m = e;
    }
    if (m >= w->cols) m = int64_t{w->cols} - 1;
    // (m + 2) / 2: the most runs that columns 0 .. m hold apart.
    int64_t capacity = runs < 1 ? 0 : (m + 2) / 2;
    if (sum < capacity && sum * runs < capacity) capacity = sum * runs;
    if (capacity < 0) capacity = 0;
    // The heap is asked only when the block is too short, or when trimming can give bytes back.
    const size_t need = static_cast<size_t>(capacity) * sizeof(Segment);
    if (heap_usable_size(out->data) < need || !out->data)
        out->data = static_cast<Segment*>(heap_resize_or_exit(func, out->data, need));
    int count = 0;
    if (capacity > 0) {
        count = detail::merge(rows + 1, n, w->cols, m, out->data);
        for (int r = 1; r < runs; r++) {
            bool any = false;
            for (int k = 1; k <= n; k++) {
                rows[k].cursor = rows[k].first;
                rows[k].takes_part = shift(k - 1, r, &rows[k].lo, &rows[k].hi);
                any = any || rows[k].takes_part;
            }
            if (!any) continue;
            std::memcpy(static_cast<void*>(w->scratch), out->data, static_cast<size_t>(count) * sizeof(Segment));
            rows[0] = window_row<Segment>{w->scratch, w->scratch + count, w->scratch, 0, 0, true};
            count = detail::merge(rows, n + 1, w->cols, m, out->data);
        }
    }
    const size_t keep = static_cast<size_t>(count) * sizeof(Segment);
    if (heap_usable_size(out->data) - keep >= heap_min_chunk)
        out->data = static_cast<Segment*>(heap_resize_or_exit(func, out->data, keep));
    out->count = count;
}

// Run 0 only: window shapes given by radii, and elements whose rows are single runs.
template <class Segment>
void row_window_dilate(const char* func, array1d<Segment>* out, row_window<Segment>* w)
{
    row_window_dilate(func, out, w, 1, [](int, int, int64_t*, int64_t*) { return false; });
}

}  // namespace orvane_rowdilate
