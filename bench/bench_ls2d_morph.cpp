// Pixels per second of the set operations, hole filling and run-length morphology of 2D
// line-segment images, on 2048 x 2048 blob images (about 30 % foreground) and uniform noise
// (10 %). Single-threaded. The input rows are restored before every run, outside the timing.
//
// The window forms and the decompositions of one shape run side by side at radii 1, 4 and 16:
// the decompositions replace a window of 2r + 1 rows by about 2 + log2(r) steps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/heap.h"
#include "base/structuringelement.h"
#include "ls2d/ls2d.h"
#include "ls2d/ls2d_ops.h"
#include "tests/support/volumes.h"

namespace {

// Both images are 2048 x 2048, so each iteration counts 2048 * 2048 = 4194304 pixels in the
// pixels/s rate.
constexpr int side = 2048;
enum kind { blobs30, noise10 };
const char* const kind_names[] = {"blobs30%", "noise10%"};

// Operations only ever touch work and other; input stays as built and is the copy that work is
// refilled from before each iteration.
struct prepared {
    linesegmentation2dstat input, work, other;  // other: the input shifted by 3 rows and columns
    // Total line segments over all rows of input, summed once when the image is built and used for
    // the in_segments/s rate.
    int64_t segments;
};

// Nonzero grid cells become 1 and the rest 0, and the same 1 / 0 pair is passed to the builder.
linesegmentation2dstat image_of(const grid& g)
{
    std::vector<unsigned char> b(g.v.size());
    for (size_t i = 0; i < b.size(); i++) b[i] = g.v[i] ? 1 : 0;
    return linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
}

prepared& image(kind k)
{
    // Keyed by kind: each image set is built on first request and then kept for the whole run, so
    // grid generation never falls inside a timed loop.
    static std::map<int, std::unique_ptr<prepared>> cache;
    auto& p = cache[k];
    if (!p) {
        grid g = k == blobs30 ? blob_grid(1, 1, side, side, 0.3) : noise_grid(2, 1, side, side, 0.1);
        // Only rows and columns from 3 on are written, each from the pixel 3 up and 3 left in g;
        // for example, shifted(3, 3) takes g(0, 0), and g's last 3 rows and columns fall off.
        grid shifted(1, side, side);
        for (int y = 3; y < side; y++)
            for (int x = 3; x < side; x++) shifted.at(0, y, x) = g.at(0, y - 3, x - 3);
        p = std::make_unique<prepared>();
        p->input = image_of(g);
        // work is built separately from the same grid so it has its own row buffers, which restore
        // then resizes and overwrites.
        p->work = image_of(g);
        p->other = image_of(shifted);
        p->segments = 0;
        for (int y = 0; y < side; y++) p->segments += p->input.rowtable[y].count;
    }
    return *p;
}

// Each row of to is resized to exactly from's count and refilled, so to ends equal to from without
// rebuilding its row table; to must have at least from.rows rows.
void restore(const linesegmentation2dstat& from, linesegmentation2dstat* to)
{
    for (int y = 0; y < from.rows; y++) {
        const linesegment2darray& a = from.rowtable[y];
        linesegment2darray& b = to->rowtable[y];
        b.data = static_cast<linesegment2d*>(heap_resize_or_exit("restore", b.data, a.count * sizeof *a.data));
        // Empty rows skip the copy and only get their count set to zero.
        if (a.count) std::memcpy(static_cast<void*>(b.data), a.data, a.count * sizeof *a.data);
        b.count = a.count;
    }
}

// Fills a (2r + 1)-square mask centred at (r, r) with cells whose squared distance d is at most r
// * r; ring also requires d >= (r - 1)^2. For r = 3: offset (0, 3) with d = 9 is in both; (2, 2)
// with d = 8 is in the ring since 8 >= 4; (1, 1) with d = 2 is only in the disc.
structuringelement2d disc(int r, bool ring)
{
    const int n = 2 * r + 1;
    structuringelement2dmask m = structuringelement2dmask_make(n, n, r, r);
    for (int j = 0; j < n; j++)
        for (int k = 0; k < n; k++) {
            const int d = (j - r) * (j - r) + (k - r) * (k - r);
            m.row[j][k] = d <= r * r && (!ring || d >= (r - 1) * (r - 1));
        }
    structuringelement2d se = structuringelement2dmask_2_structuringelement2d(&m);
    // The mask is freed once it is converted, so the caller owns only the returned element and
    // must free it.
    structuringelement2dmask_free(&m);
    return se;
}

template <class Op>
void measure(benchmark::State& state, const std::string& name, Op op)
{
    prepared& p = image(static_cast<kind>(state.range(0)));
    // Only op is timed; the restore before it runs paused, so each operation starts from the
    // unchanged input.
    for (auto _ : state) {
        state.PauseTiming();
        restore(p.input, &p.work);
        state.ResumeTiming();
        op(p);
    }
    using benchmark::Counter;
    state.counters["pixels/s"] = Counter(double(side) * side, Counter::kIsIterationInvariantRate);
    state.counters["in_segments/s"] = Counter(static_cast<double>(p.segments), Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(kind_names[state.range(0)]) + " " + name);
}

void bm_setops(benchmark::State& state)
{
    // range(1) indexes both names and the operation branch; union and difference take other as the
    // second operand.
    const int op = static_cast<int>(state.range(1));
    const char* const names[] = {"complement", "union", "difference", "fill_holes"};
    measure(state, names[op], [op](prepared& p) {
        if (op == 0) linesegmentation2dstat_complement(&p.work);
        if (op == 1) linesegmentation2dstat_union(&p.work, &p.other);
        if (op == 2) linesegmentation2dstat_difference(&p.work, &p.other);
        if (op == 3) linesegmentation2dstat_fill_holes(&p.work, 0);
    });
}

// shape 0: rectangle, 1: diamond, 2: vertical line; form 0: window, 1: decomposed.
void bm_shape(benchmark::State& state)
{
    // range(1) picks the shape, range(2) the window or decomposed form, and range(3) the radius
    // passed to both forms.
    const int shape = static_cast<int>(state.range(1)), form = static_cast<int>(state.range(2));
    const int r = static_cast<int>(state.range(3));
    const char* const shapes[] = {"rectangle", "diamond", "vertical"};
    const std::string name = std::string(shapes[shape]) + (form ? " decomposed" : " window") + " r " + std::to_string(r);
    measure(state, name, [=](prepared& p) {
        linesegmentation2dstat* im = &p.work;
        if (shape == 0) form ? linesegmentation2dstat_dilate_rectangle_decomposed(im, r, r)
                             : linesegmentation2dstat_dilate_rectangle(im, r, r);
        if (shape == 1) form ? linesegmentation2dstat_dilate_diamond_decomposed(im, r)
                             : linesegmentation2dstat_dilate_diamond(im, r, r);
        if (shape == 2) form ? linesegmentation2dstat_dilate_vertical_decomposed(im, r)
                             : linesegmentation2dstat_dilate_vertical(im, r);
    });
}

// 0: widening by 3 in place; 1: 3 x 3 square step; 2: disc of radius 3 by run 0; 3: ring of
// radius 3 by all runs; 4: erosion by the 3 x 3 square.
void bm_other(benchmark::State& state)
{
    const int op = static_cast<int>(state.range(1));
    const char* const names[] = {"horizontal n 3", "square3", "disc r 3 onerun", "ring r 3 all runs", "erode_square3"};
    // Both elements are built once, outside the timed loop, captured by reference, and freed after
    // it.
    structuringelement2d d = disc(3, false), ring = disc(3, true);
    measure(state, names[op], [&](prepared& p) {
        if (op == 0) linesegmentation2dstat_dilate_horizontal(&p.work, 3);
        if (op == 1) linesegmentation2dstat_dilate_square3(&p.work);
        if (op == 2) linesegmentation2dstat_dilate_onerun(&p.work, &d);
        if (op == 3) linesegmentation2dstat_dilate(&p.work, &ring);
        if (op == 4) linesegmentation2dstat_erode_square3(&p.work);
    });
    structuringelement2d_free(&d);
    structuringelement2d_free(&ring);
}

// ArgsProduct runs every combination: 2 kinds x 4 operations gives 8 runs.
BENCHMARK(bm_setops)->ArgsProduct({{blobs30, noise10}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
// 2 kinds x 3 shapes x 2 forms x 3 radii gives 36 runs.
BENCHMARK(bm_shape)
    ->ArgsProduct({{blobs30, noise10}, {0, 1, 2}, {0, 1}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 2 kinds x 5 operations gives 10 runs.
BENCHMARK(bm_other)->ArgsProduct({{blobs30, noise10}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
