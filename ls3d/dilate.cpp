// Run-coded 3D structuring elements and the dilation of line-segment volumes by them.
//
// The dilation rewrites the volume slice by slice, row by row. Output row (z, y) needs the input
// rows of slices z - before .. z + after; the slices from z on are still unchanged in the volume,
// so only the input of slices z - before .. z is kept, in a ring of slice copies rotated by
// pointer. Each output row is the row-level merge of segments/rowdilate.h over its window.
#include "ls3d/dilate.h"

#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"
#include "segments/elements.h"
#include "segments/rowdilate.h"

namespace {

using orvane_elements::check_run;
using orvane_elements::run_shift;

// a x b x c, or SIZE_MAX (which the heap refuses) when that does not fit.
size_t product(size_t a, size_t b, size_t c = 1)
{
    size_t ab, abc;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return SIZE_MAX;
    return abc;
}

using orvane_detail::allocate;
using orvane_detail::release;

// Run r of the element row dz slices and dy rows from the centre.
const intpair& pair_at(const structuringelement3d* se, int r, int dz, int dy)
{
    if (dz <= 0) return dy <= 0 ? se->beforeabovepairs[r][-dz][-dy] : se->beforebelowpairs[r][-dz][dy];
    return dy <= 0 ? se->afterabovepairs[r][dz][-dy] : se->afterbelowpairs[r][dz][dy];
}

// An element row with run 0, in scan order: this slice and the ones before it, then the ones
// after; in each, this row and the ones above it, then the ones below.
struct member_row {
    int dz, dy;
    int64_t lo, hi;  // run 0 as a shift
};

struct offset {
    int dz, dy;
};

void check_element(const char* func, const structuringelement3d* se)
{
    if (se->maxruns < 0 || se->before < 0 || se->after < 0 || se->above < 0 || se->below < 0)
        fatal(func, "structuringelement3d", "counts should not be negative");
    // a run whose last column lies before its first would give inverted segments
    for (int r = 0; r < se->maxruns; r++)
        for (int dz = -se->before; dz <= se->after; dz++)
            for (int dy = -se->above; dy <= se->below; dy++) check_run(func, "structuringelement3d", pair_at(se, r, dz, dy));
}

void dilate(const char* func, linesegmentation3dstat* v, const structuringelement3d* se, bool all_runs)
{
    check_element(func, se);
    const int slices = v->slices, rows = v->rows, cols = v->cols;
    if (slices <= 0 || rows <= 0) return;
    const int runs = se->maxruns < 1 ? 0 : all_runs ? se->maxruns : 1;

    // Reaches clipped to the volume: nothing beyond it is ever read.
    const int ring = std::min(se->before, slices - 1) + 1;
    const int after = std::min(se->after, slices - 1);
    const int above = std::min(se->above, rows - 1), below = std::min(se->below, rows - 1);

    // The ring: slice copy j's row records point at slice j of one block of segment rows, each as
    // long as the longest input row. That is at most the (cols + 1) / 2 runs a row of runs apart
    // can hold, and on sparse volumes far less: the block is made (and its pages touched) anew by
    // every call.
    int width = 0;
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++) width = std::max(width, v->slicetable[z][y].count);
    linesegment3dvolume store = linesegment3dvolume_make(ring, rows, width);
    linesegment3darrayarrayarray copies = linesegment3darrayarrayarray_make(ring);
    linesegment3darrayarrayptrarray order = linesegment3darrayarrayptrarray_make(ring);
    for (int j = 0; j < ring; j++) {
        copies.data[j] = linesegment3darrayarray_make(rows);
        for (int y = 0; y < rows; y++) copies.data[j].data[y] = linesegment3darray{0, store.slice[j][y]};
        order.data[j] = &copies.data[j];
    }
    const int64_t most_rows = (int64_t{ring} + after) * (int64_t{above} + below + 1);
    auto window = orvane_rowdilate::row_window_make<linesegment3d>(func, most_rows, cols);
    auto* offsets = allocate<offset>(func, static_cast<size_t>(window.capacity));
    auto* members = allocate<member_row>(func, static_cast<size_t>(window.capacity));
    int nmembers = 0;
    auto add_member = [&](int dz, int dy) {
        member_row m{dz, dy, 0, 0};
        if (run_shift(pair_at(se, 0, dz, dy), &m.lo, &m.hi)) members[nmembers++] = m;
    };
    auto add_member_slice = [&](int dz) {
        for (int dy = 0; dy >= -above; dy--) add_member(dz, dy);
        for (int dy = 1; dy <= below; dy++) add_member(dz, dy);
    };
    if (runs > 0) {
        for (int dz = 0; dz >= 1 - ring; dz--) add_member_slice(dz);
        for (int dz = 1; dz <= after; dz++) add_member_slice(dz);
    }

    for (int z = 0; z < slices; z++) {
        const int nb = std::min(z, ring - 1), na = std::min(slices - 1 - z, after);
        // order[k] is to hold the input of slice z - k: the oldest copy takes slice z.
        linesegment3darrayarray* fresh = order.data[nb];
        std::memmove(order.data + 1, order.data, static_cast<size_t>(nb) * sizeof *order.data);
        order.data[0] = fresh;
        for (int y = 0; y < rows; y++) {
            const linesegment3darray& in = v->slicetable[z][y];
            linesegment3darray& copy = fresh->data[y];
            copy.count = in.count > 0 ? in.count : 0;
            if (copy.count)
                std::memcpy(static_cast<void*>(copy.data), in.data, static_cast<size_t>(copy.count) * sizeof *in.data);
        }

        for (int y = 0; y < rows; y++) {
            const int ab = std::min(y, above), be = std::min(rows - 1 - y, below);
            orvane_rowdilate::row_window_clear(&window);
            for (int k = 0; k < nmembers; k++) {
                const member_row& e = members[k];
                if (e.dz < -nb || e.dz > na || e.dy < -ab || e.dy > be) continue;
                const linesegment3darray& in =
                    e.dz <= 0 ? order.data[-e.dz]->data[y + e.dy] : v->slicetable[z + e.dz][y + e.dy];
                if (in.count <= 0) continue;
                offsets[window.n] = offset{e.dz, e.dy};
                orvane_rowdilate::row_window_add(&window, in.data, in.count, e.lo, e.hi);
            }
            orvane_rowdilate::row_window_dilate(
                func, &v->slicetable[z][y], &window, runs, [&](int k, int r, int64_t* lo, int64_t* hi) {
                    return run_shift(pair_at(se, r, offsets[k].dz, offsets[k].dy), lo, hi);
                });
        }
    }

    heap_release(members);
    heap_release(offsets);
    orvane_rowdilate::row_window_free(&window);
    linesegment3darrayarrayptrarray_free(&order);
    // the row records point into the block, which is released once, on its own
    for (int j = 0; j < ring; j++) linesegment3darrayarray_free(&copies.data[j]);
    linesegment3darrayarrayarray_free(&copies);
    linesegment3dvolume_free(&store);
}

}  // namespace

structuringelement3d structuringelement3d_make(int maxruns, int before, int after, int above, int below)
{
    const char* func = __func__;
    if (maxruns < 0 || before < 0 || after < 0 || above < 0 || below < 0)
        fatal(func, "counts", "should not be negative");
    structuringelement3d se{maxruns, before, after, above, below, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const size_t runs = static_cast<size_t>(maxruns);
    const size_t slice_entries = size_t{2} + static_cast<size_t>(before) + static_cast<size_t>(after);
    const size_t row_entries = size_t{2} + static_cast<size_t>(above) + static_cast<size_t>(below);
    se.beforeabovepairs = allocate<intpair**>(func, runs);
    se.beforebelowpairs = allocate<intpair**>(func, runs);
    se.afterabovepairs = allocate<intpair**>(func, runs);
    se.afterbelowpairs = allocate<intpair**>(func, runs);
    se.pairpointers = allocate<intpair*>(func, product(runs, 2, slice_entries));
    const size_t pairs = product(runs, slice_entries, row_entries);
    se.pairstore = orvane_elements::absent_pairs(func, pairs);
    for (size_t r = 0; r < runs; r++) {
        intpair** p = se.pairpointers + r * 2 * slice_entries;
        intpair* block = se.pairstore + r * slice_entries * row_entries;
        se.beforeabovepairs[r] = p;
        se.beforebelowpairs[r] = p + before + 1;
        se.afterabovepairs[r] = p + 2 * (size_t{1} + before);
        se.afterbelowpairs[r] = p + 2 * (size_t{1} + before) + after + 1;
        for (int dz = 0; dz <= before; dz++) {
            se.beforeabovepairs[r][dz] = block + static_cast<size_t>(dz) * row_entries;
            se.beforebelowpairs[r][dz] = se.beforeabovepairs[r][dz] + above + 1;
        }
        for (int dz = 0; dz <= after; dz++) {
            se.afterabovepairs[r][dz] = block + (size_t{1} + before + dz) * row_entries;
            se.afterbelowpairs[r][dz] = se.afterabovepairs[r][dz] + above + 1;
        }
    }
    return se;
}

structuringelement3d structuringelement3dmask_2_structuringelement3d(const structuringelement3dmask* mask)
{
    const char* func = __func__;
    orvane_elements::check_centre(func, mask->centre_slice, mask->slices, "centre slice",
                                  "should lie within the mask's slices");
    orvane_elements::check_centre(func, mask->centre_row, mask->rows, "centre row",
                                  "should lie within the mask's rows");
    const int cs = mask->centre_slice, cr = mask->centre_row;
    // the row table holds the rows of every slice, slice after slice
    const int maxruns = orvane_elements::most_mask_runs(mask->row, int64_t{mask->slices} * mask->rows, mask->cols);
    structuringelement3d se = structuringelement3d_make(maxruns, cs, mask->slices - cs - 1, cr, mask->rows - cr - 1);
    for (int i = 0; i < mask->slices; i++)
        for (int j = 0; j < mask->rows; j++)
            orvane_elements::mask_row_pairs(func, mask->slice[i][j], mask->cols, mask->centre_col,
                                             [&](int r, intpair p) {
                                                 if (i <= cs)
                                                     (j <= cr ? se.beforeabovepairs[r][cs - i][cr - j]
                                                              : se.beforebelowpairs[r][cs - i][j - cr]) = p;
                                                 else
                                                     (j <= cr ? se.afterabovepairs[r][i - cs][cr - j]
                                                              : se.afterbelowpairs[r][i - cs][j - cr]) = p;
                                             });
    return se;
}

void structuringelement3d_free(structuringelement3d* se)
{
    se->maxruns = se->before = se->after = se->above = se->below = 0;
    release(se->beforeabovepairs);
    release(se->beforebelowpairs);
    release(se->afterabovepairs);
    release(se->afterbelowpairs);
    release(se->pairpointers);
    release(se->pairstore);
}

void linesegmentation3dstat_dilate_onerun(linesegmentation3dstat* v, const structuringelement3d* se)
{
    dilate(__func__, v, se, false);
}

void linesegmentation3dstat_dilate(linesegmentation3dstat* v, const structuringelement3d* se)
{
    dilate(__func__, v, se, true);
}
