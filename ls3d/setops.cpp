// Complement, union, difference and intersection of line-segment volumes, row by row on the
// row-level operations of segments/rowsetops.h, and cavity filling, which labels the background.
#include "ls3d/setops.h"

#include <cstdint>
#include <cstdlib>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls3d/utilities.h"
#include "segments/narrow.h"
#include "segments/rowsetops.h"

namespace {

using namespace orvane_rowsetops;

// Both operands must agree in slices, rows and cols, and cols must fit the row type's column
// fields, before any row is touched.
void check_pair(const char* func, const linesegmentation3dstat* a, const linesegmentation3dstat* b)
{
    if (a->slices != b->slices || a->rows != b->rows || a->cols != b->cols)
        fatal(func, "sizes", "the volumes differ in slices, rows or cols");
    row_check_cols<linesegment3d>(func, a->cols);
}

// The complement of one row; a row that lost runs keeps only the storage its segments need.
void complement_row(const char* func, linesegment3darray* row, int cols)
{
    // row_trim runs only when the count fell; for example, one run 0..9 in 10 columns complements
    // to no run at all, so the row is trimmed.
    const int before = row->count;
    row_complement(func, row, cols);
    if (row->count < before) row_trim(func, row);
}

// b is indexed with a's slices and rows, which check_pair has already made equal.
template <class Each>
void each_row_pair(linesegmentation3dstat* a, const linesegmentation3dstat* b, Each&& each)
{
    for (int z = 0; z < a->slices; z++)
        for (int y = 0; y < a->rows; y++) each(&a->slicetable[z][y], &b->slicetable[z][y]);
}

// One enclosed background component: its size and its position in the labelled copy, kept together
// so that sorting by size still finds the region.
struct cavity {
    int64_t voxels;
    int index;  // in the labelled background's region array
};

// Smallest cavity first; the comparison yields -1, 0 or 1 without subtracting the 64-bit counts
// into an int.
int compare_voxels_ascending(const void* a, const void* b)
{
    const int64_t x = static_cast<const cavity*>(a)->voxels, y = static_cast<const cavity*>(b)->voxels;
    return (x > y) - (x < y);
}

// Sums run lengths from head to tail, for example runs 3..5 and 8..8 give 3 + 1 = 4; head must not
// be null, because it is read before tail is compared.
int64_t voxels_of_list(const region3dstat& r)
{
    int64_t n = 0;
    for (const linesegment3d* s = r.head;; s = s->next) {
        // The arithmetic is widened to 64 bits, so long lists cannot wrap the total.
        n += int64_t{s->columnend} - s->columnstart + 1;
        if (s == r.tail) break;
    }
    return n;
}

}  // namespace

void linesegmentation3dstat_complement(linesegmentation3dstat* v)
{
    row_check_cols<linesegment3d>(__func__, v->cols);
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) complement_row(__func__, &v->slicetable[z][y], v->cols);
}

void linesegmentation3dstat_union(linesegmentation3dstat* a, const linesegmentation3dstat* b)
{
    const char* func = __func__;
    check_pair(func, a, b);
    const int cols = a->cols;
    // b may be a itself: row_union reads a row to its end before it replaces it
    each_row_pair(a, b, [&](linesegment3darray* ra, const linesegment3darray* rb) {
        row_union(func, ra, rb->data, rb->count, cols);
    });
}

// a minus b is computed as the complement of (the complement of a united with b), which leaves b
// only read. When a and b are one record, every row is emptied and trimmed.
void linesegmentation3dstat_difference(linesegmentation3dstat* a, linesegmentation3dstat* b)
{
    const char* func = __func__;
    check_pair(func, a, b);
    const int cols = a->cols;
    each_row_pair(a, b, [&](linesegment3darray* ra, linesegment3darray* rb) {
        if (ra == rb) {
            ra->count = 0;
            row_trim(func, ra);
            return;
        }
        complement_row(func, ra, cols);
        row_union(func, ra, rb->data, rb->count, cols);
        complement_row(func, ra, cols);
    });
}

// a and b equals the complement of (the complement of a united with the complement of b); b's rows
// are complemented in place and left that way. When a is b, the rows are left untouched.
void linesegmentation3dstat_intersection(linesegmentation3dstat* a, linesegmentation3dstat* b)
{
    const char* func = __func__;
    check_pair(func, a, b);
    const int cols = a->cols;
    each_row_pair(a, b, [&](linesegment3darray* ra, linesegment3darray* rb) {
        if (ra == rb) return;
        complement_row(func, ra, cols);
        complement_row(func, rb, cols);
        row_union(func, ra, rb->data, rb->count, cols);
        complement_row(func, ra, cols);
    });
}

// The background is turned into foreground on a copy, labelled with cc6, and the enclosed
// components are chosen and sorted by size. All but the keep largest are gathered into fill, which
// is then united into v, so v's region array is left as it was.
void linesegmentation3dstat_fill_holes(linesegmentation3dstat* v, int keep)
{
    const char* func = __func__;
    row_check_cols<linesegment3d>(func, v->cols);
    // the labelling of the background keeps 16-bit slices, rows and bounding boxes
    if (v->slices > narrow_max + 1) fatal(func, "slices", "should be at most 65536");
    if (v->rows > narrow_max + 1) fatal(func, "rows", "should be at most 65536");
    if (keep < 0) keep = 0;
    const int slices = v->slices, rows = v->rows, cols = v->cols;
    // An empty volume has no cavity, so it returns unchanged after the size checks.
    if (slices <= 0 || rows <= 0 || cols <= 0) return;

    linesegmentation3dstat copy = linesegmentation3dstat_copy(v);
    linesegmentation3dstat_complement(&copy);
    linesegmentation3dstat_cc6(&copy, -2);

    // The 32-bit voxel counts wrap in volumes of 2^32 voxels or more; there the cavities are
    // measured along their lists.
    const bool counts_exact = int64_t{slices} * rows * cols <= int64_t{UINT32_MAX};
    const int regions = copy.regionarray.count;
    auto* cavities = static_cast<cavity*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(regions), sizeof(cavity)));
    int ncavities = 0;
    for (int k = 0; k < regions; k++) {
        const region3dstat& g = copy.regionarray.data[k];
        // Enclosed along some axis means missing both the first and last index on that axis; for
        // example, in 10 rows, minrow 2 and maxrow 7 count even if the component touches slice 0.
        const bool enclosed = (g.minslice != 0 && g.maxslice != slices - 1) || (g.minrow != 0 && g.maxrow != rows - 1) ||
                             (g.mincol != 0 && g.maxcol != cols - 1);
        if (!enclosed) continue;
        // The stored 32-bit count is trusted only while the volume has fewer than 2^32 voxels;
        // past that the region's list is walked instead.
        cavities[ncavities++] = cavity{counts_exact ? int64_t{g.voxels} : voxels_of_list(g), k};
    }
    if (ncavities > 1) std::qsort(cavities, static_cast<size_t>(ncavities), sizeof(cavity), compare_voxels_ascending);

    linesegmentation3dstat fill = linesegmentation3dstat_alloc_like(&copy, 10);
    // With keep 2 and five cavities, i runs over 0..2, filling the three smallest; with keep at or
    // above ncavities, nothing is filled.
    for (int i = 0; i < ncavities - keep; i++)
        linesegmentation3dstat_add_region(&fill, &copy.regionarray.data[cavities[i].index], 10);
    heap_release(cavities);
    linesegmentation3dstat_free(&copy);

    // add_region appends segments in list order, so the rows are sorted by columnstart before
    // being united with v.
    linesegmentation3dstat_sort_rows(&fill);
    linesegmentation3dstat_union(v, &fill);
    linesegmentation3dstat_free(&fill);
}
