// Complement, union, difference and intersection of 2D line-segment images, row by row on the
// row-level operations of segments/rowsetops.h, and hole filling, which labels the background.
#include <climits>
#include <cstdlib>

#include "base/compare.h"
#include "base/fatal.h"
#include "ls2d/ls2d_ops.h"
#include "segments/narrow.h"
#include "segments/rowsetops.h"

namespace {

using namespace orvane_rowsetops;

// Both images must have the same rows and cols, and the shared column count must pass the
// row-level check before any row is touched.
void check_pair(const char* func, const linesegmentation2dstat* a, const linesegmentation2dstat* b)
{
    if (a->rows != b->rows || a->cols != b->cols) fatal(func, "sizes", "the images differ in rows or cols");
    row_check_cols<linesegment2d>(func, a->cols);
}

// qsort calls this on whole intpair records, so the hole pairs are sorted by the int read at each
// record's start, the size.
int qsort_int_ascending(const void* a, const void* b) { return int_compare_ascending(a, b); }

}  // namespace

void linesegmentation2dstat_complement(linesegmentation2dstat* im)
{
    row_check_cols<linesegment2d>(__func__, im->cols);
    // Each row is complemented in place over columns 0 .. cols - 1.
    for (int i = 0; i < im->rows; i++) row_complement(__func__, &im->rowtable[i], im->cols);
}

void linesegmentation2dstat_union(linesegmentation2dstat* a, const linesegmentation2dstat* b)
{
    check_pair(__func__, a, b);
    for (int i = 0; i < a->rows; i++) {
        const linesegment2darray& rb = b->rowtable[i];
        // Row i of a becomes its union with row i of b; b is only read.
        row_union(__func__, &a->rowtable[i], rb.data, rb.count, a->cols);
    }
}

void linesegmentation2dstat_difference(linesegmentation2dstat* a, linesegmentation2dstat* b)
{
    check_pair(__func__, a, b);
    for (int i = 0; i < a->rows; i++) row_difference(__func__, &a->rowtable[i], &b->rowtable[i], a->cols);
}

void linesegmentation2dstat_intersection(linesegmentation2dstat* a, linesegmentation2dstat* b)
{
    check_pair(__func__, a, b);
    for (int i = 0; i < a->rows; i++) row_intersection(__func__, &a->rowtable[i], &b->rowtable[i], a->cols);
}

void linesegmentation2dstat_fill_holes(linesegmentation2dstat* im, int keep)
{
    const char* func = __func__;
    row_check_cols<linesegment2d>(func, im->cols);
    // the labelling of the background keeps a 16-bit bounding box
    if (im->rows > narrow_max) fatal(func, "rows", "should be at most 65535");
    // A negative keep counts as 0, so every hole is filled.
    if (keep < 0) keep = 0;
    const int rows = im->rows, cols = im->cols;

    // The background is found by labelling the complement of a copy, so im stays unchanged until
    // the final union.
    linesegmentation2dstat copy = linesegmentation2dstat_copy(im);
    linesegmentation2dstat_complement(&copy);
    linesegmentation2dstat_cc4(&copy, -2);

    const int regions = copy.regionarray.count;
    intpairarray pairs = intpairarray_make(regions);
    int nholes = 0;
    for (int k = 0; k < regions; k++) {
        const region2dstat& g = copy.regionarray.data[k];
        // A background region is a hole when it touches neither the top nor the bottom row, or
        // neither the left nor the right column: in a 10 x 10 image, rows 0..2 by cols 3..5 is a
        // hole.
        const bool hole = (g.minrow != 0 && g.maxrow != rows - 1) || (g.mincol != 0 && g.maxcol != cols - 1);
        if (!hole) continue;
        // An image holds fewer than 2^32 pixels, so at most one hole exceeds INT_MAX pixels:
        // held at INT_MAX it still sorts last.
        const int size = g.surface > uint32_t{INT_MAX} ? INT_MAX : static_cast<int>(g.surface);
        pairs.data[nholes++] = intpair{size, k};
    }
    // The sort is ascending, so the largest holes end up last.
    if (nholes > 1) std::qsort(pairs.data, static_cast<size_t>(nholes), sizeof(intpair), qsort_int_ascending);

    linesegmentation2dstat fill = linesegmentation2dstat_alloc_like(&copy, 10);
    // The last keep entries, the largest holes, stay open: with 5 holes and keep 2, the 3 smallest
    // are filled; with keep at least nholes, none are.
    for (int i = 0; i < nholes - keep; i++)
        linesegmentation2dstat_add_region(&fill, &copy.regionarray.data[pairs.data[i].second], 10);
    intpairarray_free(&pairs);
    linesegmentation2dstat_free(&copy);

    // Regions are added one after another, so a row's segments arrive grouped by region; sorting
    // orders them before the union.
    linesegmentation2dstat_sort_rows(&fill);
    linesegmentation2dstat_union(im, &fill);
    linesegmentation2dstat_free(&fill);
}
