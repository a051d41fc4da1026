// The two-scan routines: intmatrix_bin_2_cc8 / _cc4, their threshshort and threshbyte members, and
// intvolume_bin_2_cc26 / _cc6. All state lives in the call.
#include <algorithm>
#include <climits>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/heap.h"
#include "labelmap/labelmap.h"
#include "labelmap/twoscan.h"
#include "segments/rowsource.h"

namespace orvane_twoscan {

// Any non-positive factor gives 0. The product is checked for overflow at each step and capped at
// INT_MAX, so 50000 x 50000 x 1 gives INT_MAX and 3 x 480 x 1 gives 1440.
int64_t clamped_capacity(int64_t a, int64_t b, int64_t c)
{
    int64_t ab, abc;
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc) || abc > INT_MAX) return INT_MAX;
    return abc;
}

label_tables label_tables_make(const char* func, int64_t capacity)
{
    // The capacity is clamped into int range, so the three tables are made with the same count,
    // from 0 to INT_MAX entries, and labels start at 0.
    int n = static_cast<int>(std::clamp<int64_t>(capacity, 0, INT_MAX));
    return label_tables{intarray_make(n), intarray_make(n), intarray_make(n), 0, func};
}

// All three tables are released and next is reset. func is kept, so the struct can be passed to
// label_tables_make's result again only by reassignment.
void label_tables_free(label_tables* t)
{
    intarray_free(&t->rtable);
    intarray_free(&t->nexttable);
    intarray_free(&t->tailtable);
    t->next = 0;
}

namespace {

// All three tables are resized to the same n, so rtable.count stands for the capacity of every
// table. heap_resize_or_exit exits naming t->func when it fails.
void resize(label_tables* t, int n)
{
    for (intarray* a : {&t->rtable, &t->nexttable, &t->tailtable}) {
        a->data = static_cast<int*>(heap_resize_or_exit(t->func, a->data, static_cast<size_t>(n) * sizeof(int)));
        a->count = n;
    }
}

}  // namespace

// Nothing happens while next + bound stays below the capacity or the capacity is already INT_MAX.
// For example, with count 100, next 60 and bound 50, 110 >= 100, so one mark is printed and the
// tables grow to 100 + step, capped at INT_MAX.
void label_tables_grow_before(label_tables* t, int64_t bound, int64_t step)
{
    int64_t n = t->rtable.count;
    if (t->next + bound < n || n == INT_MAX) return;
    console_growth_marks(1);
    resize(t, static_cast<int>(std::min<int64_t>(n + step, INT_MAX)));
}

// Growth adds max(n, 1024): 0 becomes 1024 and 3000 becomes 6000, always capped at INT_MAX. It
// fails only when the tables can already number every int.
void label_tables_grow_full(label_tables* t)
{
    int64_t n = t->rtable.count;
    if (n == INT_MAX) fatal(t->func, "label_tables", "more labels than an int can number");
    resize(t, static_cast<int>(std::min<int64_t>(n + std::max<int64_t>(n, 1024), INT_MAX)));
}

namespace {

struct run {
    int s, e;   // columns, inclusive
    int label;  // provisional
};

// The runs of one candidate row and the first of them that may still touch the current run.
struct candidate {
    const run* runs;
    int n;
    int cursor;
};

// Label of run [s, e]: see twoscan.h. Candidate rows hold disjoint runs in ascending order; the
// touch rule does not assume a gap between them (a byte that is neither fg nor bg starts a run
// right after the previous one ends).
template <int Reach>
inline int label_run(label_tables* t, candidate* c, int nc, int s, int e)
{
    // A candidate run touches [s, e] when its end is >= s - Reach and its start is <= e + Reach.
    // With Reach 1, a run [9, 12] above [5, 8] touches diagonally (9 <= 9). With Reach 0 it does
    // not, since 9 > 8 and 4-contact needs overlap. label stays -1 until the first touching run
    // gives its representative.
    int label = -1;
    for (int q = 0; q < nc; q++) {
        const run* r = c[q].runs;
        int n = c[q].n, i = c[q].cursor;
        while (i < n && r[i].e < s - Reach) i++;
        c[q].cursor = i;  // later runs of this row start after e: nothing before i touches them
        for (; i < n && r[i].s <= e + Reach; i++) {
            if (label < 0)
                label = t->rtable.data[r[i].label];
            else
                label_tables_merge(t, r[i].label, label);
        }
    }
    // No touching run in any candidate row means a new component. label_tables_new may grow the
    // tables through label_tables_grow_full.
    return label >= 0 ? label : label_tables_new(t);
}

run* allocate_runs(const char* func, int64_t n)
{
    // The array is zeroed and holds n runs. The call exits with func named when the allocation
    // fails.
    return static_cast<run*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(n), sizeof(run)));
}

using orvane_rowsource::byte_rows;
using orvane_rowsource::thresholded_rows;

// Second scan of one row of the row source; out[s] holds the provisional label of each run from
// the first scan.
template <class Rows>
void final_row(int* out, Rows& src, int64_t index, const int* rtable)
{
    // The first scan wrote only each run's first element. The run cut here must match it, so the
    // same source bytes are needed in both scans.
    const unsigned char* row = src.bytes(index);
    int64_t x = 0;
    cut_runs(row, src.cols, src.fg, src.bg, [&](int64_t s, int64_t e) {
        // The fill stops before s, so out[s] still holds the provisional label when it is read on
        // the next line.
        std::fill(out + x, out + s, -1);
        int label = rtable[out[s]];
        // only a run's first byte can be a third value; the runs of a 0 / 1 mask hold 1s only
        out[s] = Rows::two_valued || row[s] == src.fg ? label : -1;
        std::fill(out + s + 1, out + e + 1, label);
        x = e + 1;
    });
    std::fill(out + x, out + src.cols, -1);
}

template <int Reach, class Rows>
void twoscan_2d(intmatrix* map, Rows& src, int rows, int cols, label_tables* t, int64_t bar_step)
{
    // A row holds at most cols runs (one per byte when every byte is a third value).
    run* prev = allocate_runs(t->func, cols);
    // prev holds the previous row's runs and cur is overwritten for the current row. They swap
    // after each row, so only two buffers are needed.
    run* cur = allocate_runs(t->func, cols);
    int nprev = 0;
    for (int k = 0; k < rows; k++) {
        // Before every row after the first, the tables grow by bar_step when next + cols / 2
        // reaches the capacity; for example, cols 640 gives a bound of 320.
        if (k > 0 && bar_step > 0) label_tables_grow_before(t, cols / 2, bar_step);
        int* out = map->row[k];
        // On row 0, nprev is 0, so every run of the first row opens a new label.
        candidate above{prev, nprev, 0};
        int n = 0;
        cut_runs(src.bytes(k), cols, src.fg, src.bg, [&](int64_t s, int64_t e) {
            int label = label_run<Reach>(t, &above, 1, static_cast<int>(s), static_cast<int>(e));
            cur[n++] = run{static_cast<int>(s), static_cast<int>(e), label};
            out[s] = label;
        });
        std::swap(prev, cur);
        nprev = n;
    }
    // The run buffers are freed before the second scan, which needs only the map and rtable.
    heap_release(prev);
    heap_release(cur);
    // The second scan waits until every row is done, since a later merge can change any earlier
    // label's representative. The written labels are the smallest of their set and are not
    // consecutive.
    for (int k = 0; k < rows; k++) final_row(map->row[k], src, k, t->rtable.data);
}

// The runs of one slice, row by row: row r holds runs[start[r] .. start[r + 1]).
struct slice_runs {
    run* runs;
    int64_t capacity;
    // n counts the runs stored for the whole slice so far.
    int64_t n;
    int64_t* start;

    void reserve(const char* func, int64_t need)
    {
        if (need <= capacity) return;
        // Capacity at least doubles, so with capacity 100 and need 130 it becomes 200. The resize
        // may move runs, so pointers into runs taken before a reserve become invalid.
        capacity = std::max(need, 2 * capacity);
        runs = static_cast<run*>(heap_resize_or_exit(func, runs, static_cast<size_t>(capacity) * sizeof(run)));
    }
};

template <int Reach>
void twoscan_3d(intvolume* map, const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                unsigned char bg, label_tables* t, int64_t bar_step)
{
    // Grown by doubling before any row could overflow them, so they start small.
    int64_t initial = static_cast<int64_t>(cols) + 16 * static_cast<int64_t>(rows);
    // Both buffers start small. Each row reserves room for cols runs before it is cut.
    slice_runs a{allocate_runs(t->func, initial), initial, 0, nullptr};
    slice_runs b{allocate_runs(t->func, initial), initial, 0, nullptr};
    // start holds rows + 1 offsets, the last one ending the final row's list.
    a.start = static_cast<int64_t*>(heap_allocate_zeroed_or_exit(t->func, static_cast<size_t>(rows) + 1, sizeof(int64_t)));
    b.start = static_cast<int64_t*>(heap_allocate_zeroed_or_exit(t->func, static_cast<size_t>(rows) + 1, sizeof(int64_t)));
    const byte_rows src{voxels, cols, fg, bg};
    slice_runs* prev = &a;
    slice_runs* cur = &b;
    auto row_of = [](slice_runs* sl, int r) {
        // The candidate covers row r's runs in that slice, with its cursor at 0.
        return candidate{sl->runs + sl->start[r], static_cast<int>(sl->start[r + 1] - sl->start[r]), 0};
    };
    for (int z = 0; z < slices; z++) {
        // The per-slice test uses rows * cols / 2 as the bound on new labels within one slice.
        if (z > 0 && bar_step > 0) label_tables_grow_before(t, static_cast<int64_t>(rows) * cols / 2, bar_step);
        cur->n = 0;
        for (int r = 0; r < rows; r++) {
            // The reserve comes before the candidates are built, because c may point into
            // cur->runs (row r-1), which the reserve can move.
            cur->reserve(t->func, cur->n + cols);
            cur->start[r] = cur->n;
            // slice z-1: (r-1) (r) (r+1) under 26, (r) under 6; slice z: (r-1)
            candidate c[4];
            int nc = 0;
            // Slice 0 has no previous slice, and row 0 has no row above.
            if (z > 0)
                for (int rr = std::max(r - Reach, 0); rr <= std::min(r + Reach, rows - 1); rr++) c[nc++] = row_of(prev, rr);
            if (r > 0) c[nc++] = row_of(cur, r - 1);
            // Slices are stored one after another, so row r of slice z is flat row z * rows + r of
            // both the map and the voxels.
            size_t index = static_cast<size_t>(z) * rows + r;
            int* out = map->row[index];
            cut_runs(src.bytes(static_cast<int64_t>(index)), cols, src.fg, src.bg, [&](int64_t s, int64_t e) {
                int label = label_run<Reach>(t, c, nc, static_cast<int>(s), static_cast<int>(e));
                cur->runs[cur->n++] = run{static_cast<int>(s), static_cast<int>(e), label};
                out[s] = label;
            });
        }
        // This closes the last row's range for row_of(prev, rows - 1) in the next slice.
        cur->start[rows] = cur->n;
        std::swap(prev, cur);
    }
    for (slice_runs* sl : {&a, &b}) {
        heap_release(sl->runs);
        heap_release(sl->start);
    }
    const int64_t all_rows = int64_t{slices} * rows;
    // The second scan runs over every flat row once all slices are merged.
    for (int64_t index = 0; index < all_rows; index++) final_row(map->row[index], src, index, t->rtable.data);
}

}  // namespace

void twoscan_bin_2d(intmatrix* map, const unsigned char* pixels, int rows, int cols, unsigned char fg,
                    unsigned char bg, int reach, label_tables* t, int64_t bar_step)
{
    byte_rows src{pixels, cols, fg, bg};
    // Any nonzero reach selects the 8-neighbourhood, and 0 selects the 4-neighbourhood.
    if (reach)
        twoscan_2d<1>(map, src, rows, cols, t, bar_step);
    else
        twoscan_2d<0>(map, src, rows, cols, t, bar_step);
}

void twoscan_bin_3d(intvolume* map, const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                    unsigned char bg, int reach, label_tables* t, int64_t bar_step)
{
    if (reach)
        twoscan_3d<1>(map, voxels, slices, rows, cols, fg, bg, t, bar_step);
    else
        twoscan_3d<0>(map, voxels, slices, rows, cols, fg, bg, t, bar_step);
}

}  // namespace orvane_twoscan

using namespace orvane_twoscan;

namespace {

// region_alloc >= 1 is the capacity; otherwise the routine's default.
int64_t growing_step(int region_alloc, int64_t rows, int64_t slices = 1)
{
    // A positive region_alloc gives step 0, so only label_tables_grow_full grows the tables.
    // Otherwise the step is (1 - region_alloc) x rows x slices; for example, -2 with 480 rows
    // gives 1440, and 0 gives rows.
    return region_alloc >= 1 ? 0 : clamped_capacity(1 - static_cast<int64_t>(region_alloc), rows, slices);
}

intmatrix bin_2d(const char* func, const unsigned char* pixels, int rows, int cols, unsigned char fg,
                 unsigned char bg, int region_alloc, int reach)
{
    intmatrix map = intmatrix_make(rows, cols);
    int64_t step = growing_step(region_alloc, rows);
    // In growing mode the initial capacity equals the step.
    label_tables t = label_tables_make(func, region_alloc >= 1 ? region_alloc : step);
    twoscan_bin_2d(&map, pixels, rows, cols, fg, bg, reach, &t, step);
    label_tables_free(&t);
    return map;
}

template <int Reach, class T>
intmatrix thresh_2d(const char* func, const T* pixels, int rows, int cols, T low, T high, int region_alloc)
{
    intmatrix map = intmatrix_make(rows, cols);
    // The threshold routines never run the per-row test (bar_step 0). For 8-contact the default
    // capacity is rows x cols / 4, so 480 x 640 gives 76800.
    int64_t capacity = region_alloc >= 1 ? region_alloc
                       : Reach         ? clamped_capacity(rows, cols) / 4
                                       : growing_step(region_alloc, rows);
    label_tables t = label_tables_make(func, capacity);
    {
        // The source lives only for the scan and ends before the tables are freed.
        thresholded_rows<T> src(pixels, cols, low, high);
        twoscan_2d<Reach>(&map, src, rows, cols, &t, 0);
    }
    label_tables_free(&t);
    return map;
}

intvolume bin_3d(const char* func, const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                 unsigned char bg, int region_alloc, int reach)
{
    intvolume map = intvolume_make(slices, rows, cols);
    int64_t step = growing_step(region_alloc, rows, slices);
    label_tables t = label_tables_make(func, region_alloc >= 1 ? region_alloc : step);
    twoscan_bin_3d(&map, voxels, slices, rows, cols, fg, bg, reach, &t, step);
    label_tables_free(&t);
    return map;
}

}  // namespace

intmatrix intmatrix_bin_2_cc8(const unsigned char* pixels, int rows, int cols, unsigned char fg, unsigned char bg,
                              int region_alloc)
{
    return bin_2d(__func__, pixels, rows, cols, fg, bg, region_alloc, 1);
}

intmatrix intmatrix_bin_2_cc4(const unsigned char* pixels, int rows, int cols, unsigned char fg, unsigned char bg,
                              int region_alloc)
{
    return bin_2d(__func__, pixels, rows, cols, fg, bg, region_alloc, 0);
}

intmatrix intmatrix_threshshort_bin_2_cc8(const short* pixels, int rows, int cols, short low, short high,
                                          int region_alloc)
{
    return thresh_2d<1>(__func__, pixels, rows, cols, low, high, region_alloc);
}

intmatrix intmatrix_threshshort_bin_2_cc4(const short* pixels, int rows, int cols, short low, short high,
                                          int region_alloc)
{
    return thresh_2d<0>(__func__, pixels, rows, cols, low, high, region_alloc);
}

intmatrix intmatrix_threshbyte_bin_2_cc8(const unsigned char* pixels, int rows, int cols, unsigned char low,
                                         unsigned char high, int region_alloc)
{
    return thresh_2d<1>(__func__, pixels, rows, cols, low, high, region_alloc);
}

intmatrix intmatrix_threshbyte_bin_2_cc4(const unsigned char* pixels, int rows, int cols, unsigned char low,
                                         unsigned char high, int region_alloc)
{
    return thresh_2d<0>(__func__, pixels, rows, cols, low, high, region_alloc);
}

intvolume intvolume_bin_2_cc26(const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                               unsigned char bg, int region_alloc)
{
    return bin_3d(__func__, voxels, slices, rows, cols, fg, bg, region_alloc, 1);
}

intvolume intvolume_bin_2_cc6(const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                              unsigned char bg, int region_alloc)
{
    return bin_3d(__func__, voxels, slices, rows, cols, fg, bg, region_alloc, 0);
}
