// The region-list engine (segments/engine.h) in its 2D form: a layer is one image row, so the
// previous layer is the row above. Internal header of ls2d/: the neighbourhoods, the layer
// policy, the three flavours and the one-pass builder that cuts and labels each row's runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls2d/ls2d.h"
#include "segments/engine.h"
#include "segments/narrow.h"
#include "segments/rowsource.h"

namespace orvane_engine {

// row k-1: one candidate row; the contact reach is the only difference.
struct nbh_cc4 {
    static constexpr int reach = 0;
    static constexpr int growth_divisor = 2;  // unused: layer_row's bound is (cols + 1) / 2
    static constexpr int count = 1;
    static constexpr candidate rows[count] = {{-1, 0, true}};
};

// An overlap of 0 (a touch one column apart) hides no edge, so every contact is "face".
struct nbh_cc8 {
    static constexpr int reach = 1;
    static constexpr int growth_divisor = 2;
    static constexpr int count = 1;
    static constexpr candidate rows[count] = {{-1, 0, true}};
};

// 2D: layer z is image row z, a layer of one row.
struct layer_row {
    template <class V> static int layers(const V& v) { return v.rows; }
    template <class V> static int rows(const V&) { return 1; }
    template <class V> static int cols(const V& v) { return v.cols; }
    template <class V> static auto* row_array(V& v, int z, int) { return &v.rowtable[z]; }
    template <class S> static int layer(const S* s) { return s->row; }
    template <class S> static int row(const S*) { return 0; }
    template <class S> static void place(S* s, int z, int) { s->row = z; }
    // the most segments a row of runs separated by background holds
    static int64_t growth_bound(int, int cols, int) { return (int64_t{cols} + 1) / 2; }

    // f(row array, z, 0) for every image row z.
    template <class V, class F>
    static void each_row(V& v, F&& f)
    {
        for (int z = 0; z < v.rows; z++) f(v.rowtable[z], z, 0);
    }
    // The row arrays and the row table that holds them.
    template <class V>
    static void free_rows(V& v)
    {
        if (v.rowtable) each_row(v, [](auto& row, int, int) { array1d_free(&row); });
        heap_release(v.rowtable);
    }
};

// No statistics.
struct flavour2d_plain : records_of<linesegmentation2d, region2d>, no_stats {
    static constexpr int row_limit = INT32_MAX;
};

// Counts of one run of W pixels: W pixels and 2 W + 2 edges; every contact with a segment of the
// same region in the row above hides twice their overlap. Counter: the width of the counts
// (32-bit ones wrap), Width: that of a run's width; the header's totals sum the live regions.
template <class Region, class Counter, class Width>
struct stat_hooks {
    static Width width(int s, int e) { return static_cast<Width>(e + 1 - s); }
    static void open(Region& r, int z, int, int s, int e)
    {
        Counter w = static_cast<Counter>(width(s, e));
        r.linesegments = 1;
        r.surface = w;
        r.perimeter = static_cast<Counter>(2 * w + 2);
        r.minrow = r.maxrow = static_cast<decltype(r.minrow)>(z);
        r.mincol = static_cast<decltype(r.mincol)>(s);
        r.maxcol = static_cast<decltype(r.maxcol)>(e);
    }
    static void append(Region& r, int z, int, int s, int e, int64_t hidden)
    {
        Counter w = static_cast<Counter>(width(s, e));
        r.linesegments += 1;
        r.surface += w;
        r.perimeter += static_cast<Counter>(2 * w + 2 - static_cast<Counter>(hidden));
        if (z < r.minrow) r.minrow = static_cast<decltype(r.minrow)>(z);
        if (z > r.maxrow) r.maxrow = static_cast<decltype(r.maxrow)>(z);
        if (s < r.mincol) r.mincol = static_cast<decltype(r.mincol)>(s);
        if (e > r.maxcol) r.maxcol = static_cast<decltype(r.maxcol)>(e);
    }
    static void touch(Region& r, int64_t hidden) { r.perimeter -= static_cast<Counter>(hidden); }
    static void absorb(Region& w, const Region& l, int64_t hidden)
    {
        w.linesegments += l.linesegments;
        w.surface += l.surface;
        w.perimeter = static_cast<Counter>(w.perimeter + l.perimeter - static_cast<Counter>(hidden));
        if (l.minrow < w.minrow) w.minrow = l.minrow;
        if (l.maxrow > w.maxrow) w.maxrow = l.maxrow;
        if (l.mincol < w.mincol) w.mincol = l.mincol;
        if (l.maxcol > w.maxcol) w.maxcol = l.maxcol;
    }
    // A run fused onto the tail [ts, s - 1] of its row: the wider segment gains W pixels and
    // 2 W edges (the edge between the two is shared); it is still one segment.
    static void widen(Region& r, int, int, int s, int e, int64_t hidden)
    {
        Counter w = static_cast<Counter>(width(s, e));
        r.surface += w;
        r.perimeter += static_cast<Counter>(2 * w - static_cast<Counter>(hidden));
        if (e > r.maxcol) r.maxcol = static_cast<decltype(r.maxcol)>(e);
    }

    template <class V> static void clear_totals(V& v) { v.regions = v.linesegments = v.pixels = v.perimeter = 0; }
    template <class V>
    static void add_totals(V& v, const Region& r)
    {
        v.regions += 1;
        v.linesegments += r.linesegments;
        v.pixels += r.surface;
        v.perimeter += r.perimeter;
    }
};

// The statistics flavours: one record family each, counts of Counter, run widths of Width, image
// rows up to RowLimit.
template <class Volume, class Region, class Counter, class Width, int RowLimit>
struct flavour2d_statistics : records_of<Volume, Region>, stat_hooks<Region, Counter, Width> {
    static constexpr bool closes = true;
    static constexpr int row_limit = RowLimit;
};

using flavour2d_stat = flavour2d_statistics<linesegmentation2dstat, region2dstat, uint32_t, uint16_t, narrow_max>;
using flavour2d_statbig = flavour2d_statistics<linesegmentation2dstatbig, region2dstatbig, int64_t, int32_t, INT32_MAX>;

template <class F>
using state2d = labelpassstate<typename F::region>;

// Shrinks a row whose segments may already be linked: never moves it (when the heap cannot
// shrink in place, the block keeps its length).
template <class Row>
void shrink_row_in_place(Row& row, int n)
{
    if (row.data) heap_resize_in_place(row.data, static_cast<size_t>(n) * sizeof(*row.data));
    row.count = n;
}

// Refuses more rows than the flavour's limit, naming that limit.
inline void check_rows(const char* func, int rows, int row_limit)
{
    if (rows <= row_limit) return;
    char reason[32];
    std::snprintf(reason, sizeof reason, "should be at most %d", row_limit);
    fatal(func, "rows", reason);
}

inline void check_size(const char* func, int rows, int cols, int row_limit)
{
    if (rows < 0) fatal(func, "rows", "should not be negative");
    if (cols < 0) fatal(func, "cols", "should not be negative");
    if (cols > narrow_max) fatal(func, "cols", "should be at most 65535");
    check_rows(func, rows, row_limit);
}

// The pass over the image rows, shared by the labelling of finished rows and the one-pass
// builders. Rows::prepare(k, v, func) puts row k's array in place with room for every segment it may
// hold (its count then says how many); Rows::label(k, lab) labels them.
//
// Room in the region array: the stated test before each row k >= 1 when region_alloc <= 0
// (used + (cols + 1) / 2 reaches the capacity: one block, "|"); beyond it, when a segment is
// about to open a record and the array is full, one more block ("|") there and then. So the
// array grows only where the stated test does or where a record is actually needed.
template <class F, class N, class Rows>
void label_rows(const char* func, typename F::volume& v, int region_alloc, Rows& src)
{
    using labeller = layer_labeller<F, N, layer_row, state2d<F>, grow_when_full>;
    const int rows = v.rows;
    state2d<F> st{};
    const int64_t most = most_records(src.most_segments(v), layer_row::growth_bound(1, v.cols, 0));
    begin_regions<F, layer_row>(func, v, initial_capacity(region_alloc, 1, rows, most), st, int64_t{v.cols} / 2 + 8);
    const int64_t block = growth_block(region_alloc, 1, rows, most);

    for (int k = 0; k < rows; k++) {
        reserve_regions(func, st, v.regionarray, block, k >= 1 && region_alloc <= 0,
                        layer_row::growth_bound(1, v.cols, 0), 0);
        if (k >= 1) std::swap(st.labels_prev, st.labels_cur);
        labeller lab(func, st, v, k, grow_when_full{block});
        src.prepare(k, v, func);
        lab.begin_row(0);
        src.label(k, lab);
    }
    finish_regions<F>(func, v, st);
}

// The segments that rows of runs apart can hold.
inline int64_t rows_can_hold(int rows, int cols) { return int64_t{rows} * ((int64_t{cols} + 1) / 2); }

// Finished rows: every segment is labelled as it stands.
struct finished_rows {
    template <class V>
    static int64_t most_segments(const V& v)
    {
        int64_t n = 0;
        for (int k = 0; k < v.rows; k++) n += v.rowtable[k].count;
        const int64_t can_hold = rows_can_hold(v.rows, v.cols);
        return n > can_hold ? n : can_hold;
    }
    template <class V>
    static void prepare(int, V&, const char*)
    {
    }
    template <class Labeller>
    static void label(int k, Labeller& lab)
    {
        auto& row = lab.v.rowtable[k];
        for (int i = 0; i < row.count; i++) {
            layer_row::place(&row.data[i], k, 0);
            row.data[i].next = nullptr;  // no link of an earlier pass survives it
            lab.label_run(&row.data[i]);
        }
    }
};

template <class F, class N>
void labelpass2d(const char* func, typename F::volume* im, int region_alloc)
{
    check_rows(func, im->rows, F::row_limit);
    finished_rows src;
    label_rows<F, N>(func, *im, region_alloc, src);
}

// Rows of a row source (segments/rowsource.h) cut as they are labelled.
//
// A row array has room for the (cols + 1) / 2 segments of a two-valued row or, for a row with
// other bytes, for all its runs; after the row it is shrunk in place, since its segments are
// linked. A run that is fused onto the previous segment of its row leaves its slot to the next.
template <class Rows>
struct cut_rows {
    Rows& src;
    const unsigned char* bytes = nullptr;

    // a row with bytes other than fg and bg may hold a run per column
    template <class V>
    static int64_t most_segments(const V& v)
    {
        return Rows::two_valued ? rows_can_hold(v.rows, v.cols) : int64_t{v.rows} * v.cols;
    }

    template <class V>
    void prepare(int k, V& v, const char* func)
    {
        const int cols = v.cols;
        bytes = src.bytes(k);
        int room = (cols + 1) / 2;
        if (!Rows::two_valued && !orvane_rowsource::only_two_values(bytes, cols, src.fg, src.bg)) {
            const int runs = static_cast<int>(count_runs(bytes, cols, src.fg, src.bg));
            if (runs > room) room = runs;
        }
        // not zeroed: every slot that is kept is written whole, and most of the room is given
        // back by the shrink, so clearing it would cost more than the labelling
        auto* data = static_cast<linesegment2d*>(heap_allocate(static_cast<size_t>(room) * sizeof(linesegment2d)));
        if (!data) fatal(func, "heap_allocate", "out of memory");
        v.rowtable[k] = linesegment2darray{room, data};
    }

    template <class Labeller>
    void label(int k, Labeller& lab)
    {
        auto& row = lab.v.rowtable[k];
        linesegment2d* data = row.data;
        int stored = 0;
        // one loop for each form of row (layer_labeller::form), each with its form's scans
        // inlined: with the dense scan called from one loop for both forms these builders measured
        // 2-5 % slower on noise images, with both scans inlined into it 5-7 % slower on blobs (the
        // GNU spelling: GCC 12 does not apply [[gnu::flatten]] there)
        auto cut = [&](auto form) __attribute__((flatten)) {
            cut_runs(bytes, lab.v.cols, src.fg, src.bg, [&](int64_t s, int64_t e) {
                auto* seg = &data[stored];
                seg->row = k;
                seg->next = nullptr;
                seg->columnstart = static_cast<uint16_t>(s);
                seg->columnend = static_cast<uint16_t>(e);
                if (lab.template label_run<true, decltype(form)::value>(seg)) stored++;
            });
        };
        using form = typename Labeller::form;
        if (lab.dense)
            cut(std::integral_constant<form, form::dense>{});
        else
            cut(std::integral_constant<form, form::sparse>{});
        shrink_row_in_place(row, stored);
    }
};

template <class F, class N, class Rows>
typename F::volume onepass(const char* func, int rows, int cols, int region_alloc, Rows& source)
{
    check_size(func, rows, cols, F::row_limit);
    typename F::volume v{};
    v.rows = rows;
    v.cols = cols;
    v.rowtable = static_cast<linesegment2darray*>(
        heap_allocate_zeroed_or_exit(func, static_cast<size_t>(rows), sizeof(linesegment2darray)));
    cut_rows<Rows> src{source};
    label_rows<F, N>(func, v, region_alloc, src);
    return v;
}

}  // namespace orvane_engine
