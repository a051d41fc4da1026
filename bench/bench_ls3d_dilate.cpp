// Voxels per second of the dilation of line-segment volumes by run-coded structuring elements:
// boxes and balls (one run per element row) and a hollow box (two runs in the rows through its
// inside), on blob and noise volumes of 128 x 256 x 256. Single-threaded. The input rows are
// restored before every run, outside the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include "base/heap.h"
#include "ls3d/dilate.h"
#include "ls3d/ls3d.h"
#include "tests/support/volumes.h"

namespace {

enum kind { blobs5, blobs30, noise10 };
const char* const kind_names[] = {"blobs5%", "blobs30%", "noise10%"};
// Every volume is 128 x 256 x 256, so each iteration counts 8388608 voxels in the voxels/s rate.
constexpr int slices = 128, rows = 256, cols = 256;

// work is refilled from input before each timed dilation; segments sums input's row counts once
// for the in_segments/s rate.
struct prepared {
    linesegmentation3dstat input;
    linesegmentation3dstat work;
    int64_t segments;
};

prepared& volume(kind k)
{
    // Keyed by kind: each volume pair is built on first request and kept for the whole run,
    // outside all timing.
    static std::map<int, std::unique_ptr<prepared>> cache;
    auto& p = cache[k];
    if (!p) {
        grid g = k == blobs5    ? blob_grid(1, slices, rows, cols, 0.05)
                 : k == blobs30 ? blob_grid(2, slices, rows, cols, 0.3)
                                : noise_grid(3, slices, rows, cols, 0.1);
        p = std::make_unique<prepared>();
        p->input = volume_from_grid<linesegmentation3dstat>(g);
        // Built separately from the same grid so work owns its own row buffers for restore to
        // overwrite.
        p->work = volume_from_grid<linesegmentation3dstat>(g);
        p->segments = 0;
        for (int z = 0; z < slices; z++)
            for (int y = 0; y < rows; y++) p->segments += p->input.slicetable[z][y].count;
    }
    return *p;
}

// Resizes and refills each row of every slice in to from from; to must have at least from's slices
// and rows.
void restore(const linesegmentation3dstat& from, linesegmentation3dstat* to)
{
    for (int z = 0; z < from.slices; z++)
        for (int y = 0; y < from.rows; y++) {
            const linesegment3darray& a = from.slicetable[z][y];
            linesegment3darray& b = to->slicetable[z][y];
            b.data = static_cast<linesegment3d*>(heap_resize_or_exit("restore", b.data, a.count * sizeof *a.data));
            if (a.count) std::memcpy(static_cast<void*>(b.data), a.data, a.count * sizeof *a.data);
            b.count = a.count;
        }
}

enum element { box3, ball3, ball3_allruns, hollow5_allruns };
const char* const element_names[] = {"box3x3x3", "ball_r3", "ball_r3_allruns", "hollow_box5_allruns"};

structuringelement3d make_element(element e)
{
    // The boxes take n = 3 and the hollow box n = 5; both balls take n = 7. c = n / 2 is the
    // centre, giving 1, 2 and 3.
    const int n = e == box3 ? 3 : e == hollow5_allruns ? 5 : 7, c = n / 2;
    structuringelement3dmask m = structuringelement3dmask_make(n, n, n, c, c, c);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++) {
                int di = i - c, dj = j - c, dk = k - c;
                // The hollow box keeps cells on a face, where some offset has |d| = c; with c = 2
                // its inner 3 x 3 x 3 is empty, leaving 125 - 27 = 98 cells. The balls keep
                // squared distance <= 9: (2, 2, 1) with 9 is in, (2, 2, 2) with 12 is out.
                bool member = e == box3 ? true
                              : e == hollow5_allruns
                                  ? (di * di == c * c || dj * dj == c * c || dk * dk == c * c)
                                  : di * di + dj * dj + dk * dk <= c * c;
                m.slice[i][j][k] = member;
            }
    structuringelement3d se = structuringelement3dmask_2_structuringelement3d(&m);
    structuringelement3dmask_free(&m);
    return se;
}

void bm_dilate(benchmark::State& state)
{
    prepared& p = volume(static_cast<kind>(state.range(0)));
    const element e = static_cast<element>(state.range(1));
    structuringelement3d se = make_element(e);
    // ball3 and ball3_allruns share one mask and differ only in the dilation routine they are
    // timed with.
    const bool all_runs = e == ball3_allruns || e == hollow5_allruns;
    for (auto _ : state) {
        state.PauseTiming();
        restore(p.input, &p.work);
        state.ResumeTiming();
        if (all_runs)
            linesegmentation3dstat_dilate(&p.work, &se);
        else
            linesegmentation3dstat_dilate_onerun(&p.work, &se);
    }
    structuringelement3d_free(&se);
    using benchmark::Counter;
    state.counters["voxels/s"] =
        Counter(static_cast<double>(int64_t{slices} * rows * cols), Counter::kIsIterationInvariantRate);
    state.counters["in_segments/s"] = Counter(static_cast<double>(p.segments), Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(kind_names[state.range(0)]) + " " + element_names[e]);
}

// 3 kinds x 4 elements gives 12 runs.
BENCHMARK(bm_dilate)
    ->ArgsProduct({{blobs5, blobs30, noise10}, {box3, ball3, ball3_allruns, hollow5_allruns}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
