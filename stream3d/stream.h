// The slice streams on the region-list engine (segments/engine.h): one template per call, shared
// by the three families, which differ in flavour, in the state block and in how a row's runs are
// cut. Internal header of stream3d/.
//
// Room. Rows are cut into runs first, a group at a time (into a scratch array), so each row array
// is made with exactly that many segments and never shrinks while they are linked (a run that
// widens the row's previous segment leaves its slot unused, and the block is only shrunk where
// it lies). The row arrays of a group come from one heap request, each a block of its own.
// The region array gets the stated growth test before each slice after the first; then, before
// each row, it grows further ("|" per block) when the row's runs might not all find a record,
// and the labels already written for the slice follow the move.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls3d/flavours3d.h"
#include "ls3d/frame.h"
#include "segments/engine.h"
#include "segments/rowsource.h"

namespace orvane_engine {

// Working state of one stream family. next_slice is the slice the next add_slice call must bring
// (0: no stream of the family in progress). record is the row block of the record the stream
// builds: no other record shares it, while a copy of the record or its shape may well be shared.
// The release of that record clears it (ls3d/frame.h), since a record made afterwards may get
// the same block.
template <class Region>
struct slicestreamstate {
    int32_t regions_used;
    ptrdiff_t realloc_delta;
    label_layer<Region>* labels_prev;
    label_layer<Region>* labels_cur;
    label_layer<Region> labels_a;
    label_layer<Region> labels_b;
    int32_t next_slice;
    const void* record;
};

// A further or closing call must name the record of the stream in progress: the labels and the
// region count held by the state belong to it alone (a record whose stream a later first call
// superseded is not it either, nor is any record once it was released).
template <class State, class Volume>
void check_stream(const char* func, const State& st, const Volume* v)
{
    if (st.next_slice == 0) fatal(func, "slice", "no stream of this family is in progress");
    if (!st.record || v->rowblock != st.record)
        fatal(func, "record", "is not the one the stream in progress builds");
}

struct run {
    int32_t columnstart, columnend;
};

// The runs of row y of the slice, cut from the row source (segments/rowsource.h) into out;
// touching: two of them may touch (the row holds a byte of neither value).
template <class Rows>
int cut_row(Rows& source, int y, run* out, bool& touching)
{
    int n = 0;
    touching = cut_runs(source.bytes(y), source.cols, source.fg, source.bg, [&](int64_t s, int64_t e) {
        out[n++] = run{static_cast<int32_t>(s), static_cast<int32_t>(e)};
    });
    return n;
}

// The most records a stream of v's shape may need (most_records): a row holds at most one run
// per column, or (cols + 1) / 2 runs when only fg and bg occur; the largest stated bound is
// rows x cols / 2.
template <class Rows, class Volume>
int64_t stream_most_records(const Volume& v)
{
    const int64_t cols = v.cols, runs = std::remove_reference_t<Rows>::two_valued ? (cols + 1) / 2 : cols;
    return most_records(int64_t{v.slices} * v.rows * runs, int64_t{v.rows} * cols / 2);
}

// Rows cut and stored together: as many as keep the scratch of their runs near 128 KiB.
constexpr int most_rows_per_group = 256;
inline int rows_per_group(int cols)
{
    return static_cast<int>(std::clamp(int64_t{16384} / (int64_t{cols} + 1), int64_t{1}, int64_t{most_rows_per_group}));
}

template <class F, class N, class State, class Rows>
void stream_slice(const char* func, typename F::volume& v, int z, int region_alloc, State& st, Rows& source)
{
    using segment = typename F::segment;
    using rowarray = std::remove_reference_t<decltype(v.slicetable[0][0])>;
    const int rows = v.rows, cols = v.cols;
    const int64_t block = growth_block(region_alloc, rows, v.slices, stream_most_records<Rows>(v));
    const int group = rows_per_group(cols);
    // the runs of a group of rows, their counts, and the sizes and blocks of its row arrays
    const size_t run_room = static_cast<size_t>(group) * (static_cast<size_t>(cols) + 1);
    run* runs = static_cast<run*>(allocate_or_exit(func, run_room, sizeof(run)));
    int counts[most_rows_per_group];
    bool touching[most_rows_per_group];
    size_t sizes[most_rows_per_group];
    void* blocks[most_rows_per_group];
    {
        layer_labeller<F, N, layer_slice, State> lab(func, st, v, z);
        // the row's segments made from its runs and labelled; widening is looked for only where
        // runs may touch. How many segments were kept.
        auto label_row = [&]<bool Widen>(segment* data, int y, int n, const run* from) {
            int kept = 0;
            for (int k = 0; k < n; k++) {
                segment* seg = data + kept;
                seg->slice = static_cast<uint16_t>(z);
                seg->row = static_cast<uint16_t>(y);
                seg->next = nullptr;
                seg->columnstart = static_cast<uint16_t>(from[k].columnstart);
                seg->columnend = static_cast<uint16_t>(from[k].columnend);
                if (lab.template label_run<Widen>(seg)) kept++;
            }
            return kept;
        };
        for (int y0 = 0; y0 < rows; y0 += group) {
            const int g = rows - y0 < group ? rows - y0 : group;
            int used = 0, stored = 0;
            for (int i = 0; i < g; i++) {
                counts[i] = cut_row(source, y0 + i, runs + used, touching[i]);
                used += counts[i];
                if (counts[i] > 0) sizes[stored++] = static_cast<size_t>(counts[i]) * sizeof(segment);
            }
            // one heap request for the group; every row array is still a block of its own
            if (stored > 0 && !heap_allocate_independent_sizes(static_cast<size_t>(stored), sizes, blocks))
                fatal(func, "heap_allocate_independent_sizes", "out of memory");
            const run* next = runs;
            for (int i = 0, b = 0; i < g; i++) {
                const int y = y0 + i, n = counts[i];
                rowarray& row = v.slicetable[z][y];
                row.count = n;
                if (n > 0) row.data = static_cast<segment*>(blocks[b++]);
                lab.begin_row(y);
                lab.make_room(block, n);
                const int kept = touching[i] ? label_row.template operator()<true>(row.data, y, n, next)
                                             : label_row.template operator()<false>(row.data, y, n, next);
                next += n;
                if (kept < n) {
                    // segments are linked already: shrink only where the block lies
                    heap_resize_in_place(row.data, static_cast<size_t>(kept) * sizeof(segment));
                    row.count = kept;
                }
            }
        }
    }
    heap_release(runs);
}

// First call: a new record of slices x rows empty rows, the region array and the labels, slice 0.
template <class F, class N, class State, class Rows>
typename F::volume stream_first(const char* func, int rows, int cols, int slices, int region_alloc, State& st,
                                Rows&& source)
{
    if (rows < 0) fatal(func, "rows", "should not be negative");
    if (cols < 0) fatal(func, "cols", "should not be negative");
    if (slices < 1) fatal(func, "slices", "should be at least 1");
    require_narrow(func, slices, rows, cols);
    typename F::volume v{};
    make_volume_frame(func, v, slices, rows, cols);
    begin_regions<F, layer_slice>(func, v, initial_capacity(region_alloc, rows, slices, stream_most_records<Rows>(v)),
                                  st, int64_t{rows} * 4 + 64);
    st.next_slice = 1;
    st.record = v.rowblock;
    watch_row_block(&st.record);
    stream_slice<F, N>(func, v, 0, region_alloc, st, source);
    return v;
}

// Further call for slice z: the stated growth test (regions_used + rows x cols / divisor reaching
// the capacity adds one block), the view swap, the slice.
template <class F, class N, class State, class Rows>
void stream_add(const char* func, typename F::volume* v, int z, int region_alloc, int divisor, State& st,
                Rows&& source)
{
    check_stream(func, st, v);
    if (z != st.next_slice || z >= v->slices) fatal(func, "slice", "should be the one after the slice added before");
    const int64_t block = growth_block(region_alloc, v->rows, v->slices, stream_most_records<Rows>(*v));
    reserve_regions(func, st, v->regionarray, block, region_alloc <= 0, int64_t{v->rows} * v->cols / divisor, 0);
    std::swap(st.labels_prev, st.labels_cur);
    stream_slice<F, N>(func, *v, z, region_alloc, st, source);
    st.next_slice = z + 1;
}

template <class F, class State>
void stream_finish(const char* func, typename F::volume* v, State& st)
{
    check_stream(func, st, v);
    finish_regions<F>(func, *v, st);
    st.next_slice = 0;
    st.record = nullptr;
}

}  // namespace orvane_engine
