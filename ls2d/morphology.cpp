// Run-length dilation and erosion of 2D line-segment images: window shapes given by radii,
// run-coded structuring elements, and the cheap unit steps with the decompositions built on them.
//
// Every row-combining operation rewrites the image top down. Output row i needs input rows
// i - above .. i + below; the rows after i are still unchanged in the row table, so only the
// input of rows i - above .. i is kept, in a ring of row copies (slot x mod (above + 1) holds
// input row x). Each output row is the row-level merge of segments/rowdilate.h over its window: a
// window row is an input row with a shift, segment [s, e] becoming [s + lo, e + hi].
#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls2d/ls2d_ops.h"
#include "segments/elements.h"
#include "segments/rowdilate.h"
#include "segments/rowsetops.h"

namespace {

using orvane_elements::check_run;
using orvane_elements::run_shift;

void check_radius(const char* func, const char* name, int64_t value)
{
    if (value < 0) fatal(func, name, "should not be negative");
}

// Copies of the input rows that output rows have replaced.
struct saved_rows {
    int n;
    linesegment2darrayarray rows;
    linesegment2dmatrix store;  // n rows as long as the image's longest row
};

saved_rows saved_make(int n, const linesegmentation2dstat* im)
{
    int most = 0;
    for (int i = 0; i < im->rows; i++) most = std::max(most, im->rowtable[i].count);
    saved_rows s{n, linesegment2darrayarray_make(n), linesegment2dmatrix_make(n, most)};
    for (int j = 0; j < n; j++) s.rows.data[j] = linesegment2darray{0, s.store.row[j]};
    return s;
}

void saved_free(saved_rows* s)
{
    linesegment2darrayarray_free(&s->rows);
    linesegment2dmatrix_free(&s->store);
}

const linesegment2darray& saved_at(const saved_rows& s, int x) { return s.rows.data[x % s.n]; }

void save(saved_rows* s, int x, const linesegment2darray& in)
{
    linesegment2darray& slot = s->rows.data[x % s->n];
    slot.count = in.count > 0 ? in.count : 0;
    if (slot.count)
        std::memcpy(static_cast<void*>(slot.data), in.data, static_cast<size_t>(slot.count) * sizeof(linesegment2d));
}

// Rewrites every row i as the dilation of the window that pick(i, add) names, calling
// add(x, lo, hi, tag) for each input row x in scan order (rows outside the image or beyond the
// reach are left out). With runs > 1, shift(tag, r, &lo, &hi) gives the shift of pass r.
template <class Pick, class Shift>
void rewrite(const char* func, linesegmentation2dstat* im, int above, int below, int runs, Pick&& pick,
             Shift&& shift)
{
    const int rows = im->rows;
    orvane_rowsetops::row_check_cols<linesegment2d>(func, im->cols);
    if (rows <= 0) return;
    above = std::min(above, rows - 1);
    below = std::min(below, rows - 1);
    saved_rows saved = saved_make(above + 1, im);
    auto window = orvane_rowdilate::row_window_make<linesegment2d>(func, int64_t{above} + below + 1, im->cols);
    intarray tags = intarray_make(window.capacity);

    for (int i = 0; i < rows; i++) {
        save(&saved, i, im->rowtable[i]);
        orvane_rowdilate::row_window_clear(&window);
        auto add = [&](int64_t x, int64_t lo, int64_t hi, int tag) {
            if (x < 0 || x >= rows || x < i - above || x > int64_t{i} + below) return;
            const linesegment2darray& in = x <= i ? saved_at(saved, static_cast<int>(x)) : im->rowtable[x];
            if (in.count <= 0 || window.n == window.capacity) return;
            tags.data[window.n] = tag;
            orvane_rowdilate::row_window_add(&window, in.data, in.count, lo, hi);
        };
        pick(i, add);
        orvane_rowdilate::row_window_dilate(func, &im->rowtable[i], &window, runs,
                                            [&](int k, int r, int64_t* lo, int64_t* hi) {
                                                return shift(tags.data[k], r, lo, hi);
                                            });
    }

    intarray_free(&tags);
    orvane_rowdilate::row_window_free(&window);
    saved_free(&saved);
}

// Shapes whose window rows take one shift each.
template <class Pick>
void rewrite(const char* func, linesegmentation2dstat* im, int above, int below, Pick&& pick)
{
    rewrite(func, im, above, below, 1, pick, [](int, int, int64_t*, int64_t*) { return false; });
}

// The reach of a radius within the image: rows further away are never read.
int reach(int64_t radius, const linesegmentation2dstat* im)
{
    return static_cast<int>(std::min<int64_t>(radius, im->rows > 0 ? im->rows - 1 : 0));
}

// Window rows by distance k from the output row: shape(k, &lo, &hi), false when row k holds no
// member. Scan order: the output row, the rows above, the rows below, each by distance.
template <class Shape>
void dilate_shape(const char* func, linesegmentation2dstat* im, int h, Shape&& shape)
{
    const int a = reach(h, im);
    rewrite(func, im, a, a, [&](int i, auto& add) {
        int64_t lo, hi;
        if (shape(0, &lo, &hi)) add(i, lo, hi, 0);
        for (int k = 1; k <= a; k++)
            if (shape(k, &lo, &hi)) add(int64_t{i} - k, lo, hi, 0);
        for (int k = 1; k <= a; k++)
            if (shape(k, &lo, &hi)) add(int64_t{i} + k, lo, hi, 0);
    });
}

void cross(const char* func, linesegmentation2dstat* im, int h, int w)
{
    check_radius(func, "h", h);
    check_radius(func, "w", w);
    dilate_shape(func, im, h, [w](int k, int64_t* lo, int64_t* hi) {
        *lo = k == 0 ? -int64_t{w} : 0;
        *hi = -*lo;
        return true;
    });
}

void diamond(const char* func, linesegmentation2dstat* im, int h, int w)
{
    check_radius(func, "h", h);
    check_radius(func, "w", w);
    dilate_shape(func, im, std::min(h, w), [w](int k, int64_t* lo, int64_t* hi) {
        *hi = int64_t{w} - k;
        *lo = -*hi;
        return *hi >= 0;
    });
}

void rectangle(const char* func, linesegmentation2dstat* im, int h, int w)
{
    check_radius(func, "h", h);
    check_radius(func, "w", w);
    dilate_shape(func, im, h, [w](int, int64_t* lo, int64_t* hi) {
        *lo = -int64_t{w};
        *hi = w;
        return true;
    });
}

void vertical(const char* func, linesegmentation2dstat* im, int h)
{
    check_radius(func, "h", h);
    dilate_shape(func, im, h, [](int, int64_t* lo, int64_t* hi) {
        *lo = *hi = 0;
        return true;
    });
}

// Run r of the element row dy rows below the centre (above for dy < 0).
const intpair& pair_at(const structuringelement2d* se, int r, int dy)
{
    return dy <= 0 ? se->abovepairs[r][-dy] : se->belowpairs[r][dy];
}

void check_element(const char* func, const structuringelement2d* se)
{
    if (se->maxruns < 0 || se->above < 0 || se->below < 0)
        fatal(func, "structuringelement2d", "counts should not be negative");
    for (int r = 0; r < se->maxruns; r++)
        for (int dy = -se->above; dy <= se->below; dy++) check_run(func, "structuringelement2d", pair_at(se, r, dy));
}

void dilate_element(const char* func, linesegmentation2dstat* im, const structuringelement2d* se, bool all_runs)
{
    check_element(func, se);
    const int runs = se->maxruns < 1 ? 0 : all_runs ? se->maxruns : 1;
    const int above = reach(se->above, im), below = reach(se->below, im);
    // The element rows with run 0, in scan order; the tag of a window row is its offset dy.
    struct member {
        int dy;
        int64_t lo, hi;
    };
    auto* members = static_cast<member*>(
        heap_allocate_zeroed_or_exit(func, static_cast<size_t>(above) + below + 1, sizeof(member)));
    int n = 0;
    auto add_member = [&](int dy) {
        member m{dy, 0, 0};
        if (run_shift(pair_at(se, 0, dy), &m.lo, &m.hi)) members[n++] = m;
    };
    if (runs > 0) {
        for (int dy = 0; dy >= -above; dy--) add_member(dy);
        for (int dy = 1; dy <= below; dy++) add_member(dy);
    }
    rewrite(
        func, im, above, below, runs,
        [&](int i, auto& add) {
            for (int k = 0; k < n; k++) add(int64_t{i} + members[k].dy, members[k].lo, members[k].hi, members[k].dy);
        },
        [&](int dy, int r, int64_t* lo, int64_t* hi) { return run_shift(pair_at(se, r, dy), lo, hi); });
    heap_release(members);
}

// W_n in place: the widened runs that overlap or touch merge; slot w is written only after the
// run in it has been read.
void widen(const char* func, linesegmentation2dstat* im, int n)
{
    check_radius(func, "n", n);
    orvane_rowsetops::row_check_cols<linesegment2d>(func, im->cols);
    const int64_t last = int64_t{im->cols} - 1;
    for (int i = 0; i < im->rows; i++) {
        linesegment2darray& row = im->rowtable[i];
        if (row.count <= 0) continue;
        linesegment2d* d = row.data;
        int w = 0;
        auto emit = [&](int64_t s, int64_t e) {
            if (e > last) e = last;
            if (s > e) return;  // only runs outside the frame get here
            d[w].columnstart = static_cast<uint16_t>(s);
            d[w].columnend = static_cast<uint16_t>(e);
            w++;
        };
        int64_t start = std::max<int64_t>(int64_t{d[0].columnstart} - n, 0), end = int64_t{d[0].columnend} + n;
        for (int j = 1; j < row.count; j++) {
            const int64_t s = int64_t{d[j].columnstart} - n, e = int64_t{d[j].columnend} + n;
            if (s > end + 1) {
                emit(start, end);
                start = std::max<int64_t>(s, 0);
                end = e;
            } else if (e > end) {
                end = e;
            }
        }
        emit(start, end);
        row.count = w;
    }
}

// One step of distance t: in[i - t] and in[i + t] widened by w_outer, in[i] widened by w_centre
// (always, or only where in[i - t] or in[i + t] lies outside the image).
void step(const char* func, linesegmentation2dstat* im, int t, int w_centre, int w_outer, bool centre_always)
{
    check_radius(func, "t", t);
    const int a = reach(t, im);
    const int rows = im->rows;
    rewrite(func, im, a, a, [&](int i, auto& add) {
        const bool up = int64_t{i} - t >= 0, down = int64_t{i} + t < rows;
        if (centre_always || !up || !down) add(i, -int64_t{w_centre}, w_centre, 0);
        add(int64_t{i} - t, -int64_t{w_outer}, w_outer, 0);
        add(int64_t{i} + t, -int64_t{w_outer}, w_outer, 0);
    });
}

void square3(const char* func, linesegmentation2dstat* im) { step(func, im, 1, 1, 1, true); }
void cross3(const char* func, linesegmentation2dstat* im) { step(func, im, 1, 1, 0, true); }
void vertical3(const char* func, linesegmentation2dstat* im) { step(func, im, 1, 0, 0, true); }
void vertical_step(const char* func, linesegmentation2dstat* im, int t) { step(func, im, t, 0, 0, false); }
void diamond_step(const char* func, linesegmentation2dstat* im, int t) { step(func, im, t, t, 0, true); }

// Radius r from the unit steps: first (radius 1), unit (one more), then steps of distance
// 2, 4, 8, ... while they fit r / 2 (each doubles the radius), then the rest.
template <class First, class Unit, class Step>
void decompose(const char* func, linesegmentation2dstat* im, int r, First first, Unit unit, Step by)
{
    check_radius(func, "r", r);
    if (r == 0) {
        widen(func, im, 0);  // the rows as they are, in maximal runs
        return;
    }
    first(func, im);
    if (r <= 3) {
        for (int k = 1; k < r; k++) unit(func, im);
        return;
    }
    unit(func, im);
    int64_t t = 2;
    for (; t <= r / 2; t *= 2) by(func, im, static_cast<int>(t));
    const int rest = static_cast<int>(r % t);
    if (rest == 1)
        unit(func, im);
    else if (rest >= 2)
        by(func, im, rest);
}

void diamond_decomposed(const char* func, linesegmentation2dstat* im, int r)
{
    decompose(func, im, r, cross3, cross3, diamond_step);
}

void vertical_decomposed(const char* func, linesegmentation2dstat* im, int r)
{
    decompose(
        func, im, r, vertical3, [](const char* f, linesegmentation2dstat* m) { vertical_step(f, m, 1); },
        vertical_step);
}

void rectangle_decomposed(const char* func, linesegmentation2dstat* im, int h, int w)
{
    check_radius(func, "h", h);
    widen(func, im, w);
    vertical_decomposed(func, im, h);
}

// Erosion: the complement of the dilation of the complement.
template <class Dilation>
void erode(const char* func, linesegmentation2dstat* im, Dilation&& dilation)
{
    orvane_rowsetops::row_check_cols<linesegment2d>(func, im->cols);
    for (int i = 0; i < im->rows; i++) orvane_rowsetops::row_complement(func, &im->rowtable[i], im->cols);
    dilation();
    for (int i = 0; i < im->rows; i++) orvane_rowsetops::row_complement(func, &im->rowtable[i], im->cols);
}

}  // namespace

// ---- structuring elements ----

structuringelement2d structuringelement2d_make(int maxruns, int above, int below)
{
    const char* func = __func__;
    if (maxruns < 0 || above < 0 || below < 0) fatal(func, "counts", "should not be negative");
    structuringelement2d se{maxruns, above, below, nullptr, nullptr, nullptr};
    const size_t runs = static_cast<size_t>(maxruns);
    const size_t per_run = size_t{2} + static_cast<size_t>(above) + static_cast<size_t>(below);
    size_t pairs;
    if (__builtin_mul_overflow(runs, per_run, &pairs)) pairs = SIZE_MAX;  // refused by the heap
    se.abovepairs = static_cast<intpair**>(heap_allocate_zeroed_or_exit(func, runs, sizeof(intpair*)));
    se.belowpairs = static_cast<intpair**>(heap_allocate_zeroed_or_exit(func, runs, sizeof(intpair*)));
    se.pairstore = orvane_elements::absent_pairs(func, pairs);
    for (size_t r = 0; r < runs; r++) {
        se.abovepairs[r] = se.pairstore + r * per_run;
        se.belowpairs[r] = se.abovepairs[r] + above + 1;
    }
    return se;
}

structuringelement2d structuringelement2dmask_2_structuringelement2d(const structuringelement2dmask* mask)
{
    const char* func = __func__;
    orvane_elements::check_centre(func, mask->centre_row, mask->rows, "centre row",
                                  "should lie within the mask's rows");
    const int cr = mask->centre_row;
    const int maxruns = orvane_elements::most_mask_runs(mask->row, mask->rows, mask->cols);
    structuringelement2d se = structuringelement2d_make(maxruns, cr, mask->rows - cr - 1);
    for (int j = 0; j < mask->rows; j++)
        orvane_elements::mask_row_pairs(func, mask->row[j], mask->cols, mask->centre_col, [&](int r, intpair p) {
            (j <= cr ? se.abovepairs[r][cr - j] : se.belowpairs[r][j - cr]) = p;
        });
    return se;
}

void structuringelement2d_free(structuringelement2d* se)
{
    se->maxruns = se->above = se->below = 0;
    orvane_detail::release(se->abovepairs);
    orvane_detail::release(se->belowpairs);
    orvane_detail::release(se->pairstore);
}

// ---- window shapes and elements ----

void linesegmentation2dstat_dilate_cross(linesegmentation2dstat* im, int h, int w) { cross(__func__, im, h, w); }
void linesegmentation2dstat_dilate_diamond(linesegmentation2dstat* im, int h, int w) { diamond(__func__, im, h, w); }
void linesegmentation2dstat_dilate_rectangle(linesegmentation2dstat* im, int h, int w)
{
    rectangle(__func__, im, h, w);
}
void linesegmentation2dstat_dilate_vertical(linesegmentation2dstat* im, int h) { vertical(__func__, im, h); }
void linesegmentation2dstat_dilate_onerun(linesegmentation2dstat* im, const structuringelement2d* se)
{
    dilate_element(__func__, im, se, false);
}
void linesegmentation2dstat_dilate(linesegmentation2dstat* im, const structuringelement2d* se)
{
    dilate_element(__func__, im, se, true);
}

void linesegmentation2dstat_erode_cross(linesegmentation2dstat* im, int h, int w)
{
    check_radius(__func__, "h", h);
    check_radius(__func__, "w", w);
    erode(__func__, im, [&] { cross(__func__, im, h, w); });
}
void linesegmentation2dstat_erode_diamond(linesegmentation2dstat* im, int h, int w)
{
    check_radius(__func__, "h", h);
    check_radius(__func__, "w", w);
    erode(__func__, im, [&] { diamond(__func__, im, h, w); });
}
void linesegmentation2dstat_erode_rectangle(linesegmentation2dstat* im, int h, int w)
{
    check_radius(__func__, "h", h);
    check_radius(__func__, "w", w);
    erode(__func__, im, [&] { rectangle(__func__, im, h, w); });
}
void linesegmentation2dstat_erode_vertical(linesegmentation2dstat* im, int h)
{
    check_radius(__func__, "h", h);
    erode(__func__, im, [&] { vertical(__func__, im, h); });
}
void linesegmentation2dstat_erode_onerun(linesegmentation2dstat* im, const structuringelement2d* se)
{
    check_element(__func__, se);
    erode(__func__, im, [&] { dilate_element(__func__, im, se, false); });
}
void linesegmentation2dstat_erode(linesegmentation2dstat* im, const structuringelement2d* se)
{
    check_element(__func__, se);
    erode(__func__, im, [&] { dilate_element(__func__, im, se, true); });
}

// ---- unit steps and decompositions ----

void linesegmentation2dstat_dilate_horizontal1(linesegmentation2dstat* im) { widen(__func__, im, 1); }
void linesegmentation2dstat_dilate_horizontal(linesegmentation2dstat* im, int n) { widen(__func__, im, n); }
void linesegmentation2dstat_dilate_square3(linesegmentation2dstat* im) { square3(__func__, im); }
void linesegmentation2dstat_dilate_cross3(linesegmentation2dstat* im) { cross3(__func__, im); }
void linesegmentation2dstat_dilate_vertical3(linesegmentation2dstat* im) { vertical3(__func__, im); }
void linesegmentation2dstat_dilate_vertical_step1(linesegmentation2dstat* im) { vertical_step(__func__, im, 1); }
void linesegmentation2dstat_dilate_vertical_step(linesegmentation2dstat* im, int t) { vertical_step(__func__, im, t); }
void linesegmentation2dstat_dilate_diamond_step(linesegmentation2dstat* im, int t) { diamond_step(__func__, im, t); }
void linesegmentation2dstat_dilate_diamond_decomposed(linesegmentation2dstat* im, int r)
{
    diamond_decomposed(__func__, im, r);
}
void linesegmentation2dstat_dilate_vertical_decomposed(linesegmentation2dstat* im, int r)
{
    vertical_decomposed(__func__, im, r);
}
void linesegmentation2dstat_dilate_rectangle_decomposed(linesegmentation2dstat* im, int h, int w)
{
    rectangle_decomposed(__func__, im, h, w);
}

void linesegmentation2dstat_erode_horizontal1(linesegmentation2dstat* im)
{
    erode(__func__, im, [&] { widen(__func__, im, 1); });
}
void linesegmentation2dstat_erode_horizontal(linesegmentation2dstat* im, int n)
{
    check_radius(__func__, "n", n);
    erode(__func__, im, [&] { widen(__func__, im, n); });
}
void linesegmentation2dstat_erode_square3(linesegmentation2dstat* im)
{
    erode(__func__, im, [&] { square3(__func__, im); });
}
void linesegmentation2dstat_erode_cross3(linesegmentation2dstat* im)
{
    erode(__func__, im, [&] { cross3(__func__, im); });
}
void linesegmentation2dstat_erode_vertical3(linesegmentation2dstat* im)
{
    erode(__func__, im, [&] { vertical3(__func__, im); });
}
void linesegmentation2dstat_erode_vertical_step1(linesegmentation2dstat* im)
{
    erode(__func__, im, [&] { vertical_step(__func__, im, 1); });
}
void linesegmentation2dstat_erode_vertical_step(linesegmentation2dstat* im, int t)
{
    check_radius(__func__, "t", t);
    erode(__func__, im, [&] { vertical_step(__func__, im, t); });
}
void linesegmentation2dstat_erode_diamond_step(linesegmentation2dstat* im, int t)
{
    check_radius(__func__, "t", t);
    erode(__func__, im, [&] { diamond_step(__func__, im, t); });
}
void linesegmentation2dstat_erode_diamond_decomposed(linesegmentation2dstat* im, int r)
{
    check_radius(__func__, "r", r);
    erode(__func__, im, [&] { diamond_decomposed(__func__, im, r); });
}
void linesegmentation2dstat_erode_vertical_decomposed(linesegmentation2dstat* im, int r)
{
    check_radius(__func__, "r", r);
    erode(__func__, im, [&] { vertical_decomposed(__func__, im, r); });
}
void linesegmentation2dstat_erode_rectangle_decomposed(linesegmentation2dstat* im, int h, int w)
{
    check_radius(__func__, "h", h);
    check_radius(__func__, "w", w);
    erode(__func__, im, [&] { rectangle_decomposed(__func__, im, h, w); });
}
