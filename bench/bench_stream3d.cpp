// Voxels per second of the slice streams on the volumes of bench_ls3d (blobs at 5% and 50%, 50%
// noise; 128 x 512 x 512 and 256^3): mode 1's two-valued stream without statistics, timed as
// mode 1 times it (first slice to the closing call and the release of the record), the
// two-valued stream with statistics, and the thresholded 8-bit stream. Single-threaded.
//
// The streams run with region_alloc -2 (mode 1's default auto_realloc 3), so the "|" of their
// growth steps may show between the result lines. The bare cut of the same bytes into runs is
// given for comparison.
//
// heap:0 runs with the heap as it is. With the program's own heap, heap:1 keeps released memory
// for the run (heap_keep_released, as mode 1 does): every iteration releases a record of one heap
// block per row, and with the default 2 MiB trim threshold the heap hands the top of its segment
// back to the system, so the next iteration faults those pages in again.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "segments/rowsource.h"
#include "stream3d/stream3d.h"
#include "tests/support/volumes.h"

namespace {

enum kind { blobs5, blobs50, noise50 };
const char* const kind_names[] = {"blobs5%", "blobs50%", "noise50%"};

struct shape {
    int slices, rows, cols;
};
const shape shapes[] = {{128, 512, 512}, {256, 256, 256}};

// The two-valued volume (255 / 0) and grey values for the thresholded stream (selected: 100..200).
struct prepared {
    std::vector<unsigned char> bin, grey;
};

const prepared& volume(kind k, int si)
{
    static std::map<std::pair<int, int>, std::unique_ptr<prepared>> cache;
    auto& p = cache[{k, si}];
    if (!p) {
        const shape& s = shapes[si];
        grid g = k == blobs5    ? blob_grid(1, s.slices, s.rows, s.cols, 0.05)
                 : k == blobs50 ? blob_grid(2, s.slices, s.rows, s.cols, 0.5)
                                : noise_grid(3, s.slices, s.rows, s.cols, 0.5);
        p = std::make_unique<prepared>();
        p->bin.resize(g.v.size());
        p->grey.resize(g.v.size());
        for (size_t i = 0; i < g.v.size(); i++) {
            p->bin[i] = g.v[i] ? 255 : 0;
            p->grey[i] = static_cast<unsigned char>(g.v[i] ? 100 + i % 101 : (i % 2 ? 20 + i % 80 : 201 + i % 55));
        }
    }
    return *p;
}

// Holds released memory while it lives (heap:1), as mode 1's timed loop does.
struct heap_setting {
    std::optional<heap_keep_released> keep;
    explicit heap_setting(const benchmark::State& state)
    {
        if (state.range(2)) keep.emplace();
    }
};

void finish_counters(benchmark::State& state, const shape& s, kind k)
{
    state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(int64_t{s.slices} * s.rows * s.cols),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(kind_names[k]);
}

template <class V, V (*first)(const unsigned char*, int, int, unsigned char, unsigned char, int, int),
          void (*add)(V*, const unsigned char*, int, int, unsigned char, unsigned char, int, int), void (*finish)(V*),
          void (*release)(V*)>
void bm_bin_stream(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    int si = static_cast<int>(state.range(1));
    const shape& s = shapes[si];
    const prepared& p = volume(k, si);
    const size_t slice = static_cast<size_t>(s.rows) * s.cols;
    heap_setting heap(state);
    for (auto _ : state) {
        V v = first(p.bin.data(), s.rows, s.cols, 255, 0, s.slices, -2);
        for (int z = 1; z < s.slices; z++) add(&v, p.bin.data() + z * slice, s.rows, s.cols, 255, 0, z, -2);
        finish(&v);
        release(&v);
    }
    finish_counters(state, s, k);
}

template <int nbh>
void bm_thresh8(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    int si = static_cast<int>(state.range(1));
    const shape& s = shapes[si];
    const prepared& p = volume(k, si);
    const size_t slice = static_cast<size_t>(s.rows) * s.cols;
    auto first = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice;
    auto add = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice
                        : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice;
    heap_setting heap(state);
    for (auto _ : state) {
        linesegmentation3dstat v = first(p.grey.data(), s.rows, s.cols, 100, 200, s.slices, -2);
        for (int z = 1; z < s.slices; z++) add(&v, p.grey.data() + z * slice, s.rows, s.cols, 100, 200, z, -2);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(&v);
        linesegmentation3dstat_free(&v);
    }
    finish_counters(state, s, k);
}

void bm_cut_only(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    int si = static_cast<int>(state.range(1));
    const shape& s = shapes[si];
    const prepared& p = volume(k, si);
    for (auto _ : state) {
        int64_t n = 0;
        for (size_t r = 0; r < static_cast<size_t>(s.slices) * s.rows; r++)
            cut_runs(p.bin.data() + r * s.cols, s.cols, 255, 0, [&](int64_t a, int64_t b) { n += b - a + 1; });
        benchmark::DoNotOptimize(n);
    }
    finish_counters(state, s, k);
}

void all_volumes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "shape", "heap"});
    for (int h = 0; h < (ORVANE_HEAP_OWN ? 2 : 1); h++)
        for (int s = 0; s < 2; s++)
            for (int k = 0; k < 3; k++) b->Args({k, s, h});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(bm_bin_stream<linesegmentation3d, linesegmentation3d_bin_2_ls_cc26_first_slice,
                        linesegmentation3d_bin_2_ls_cc26_add_slice, linesegmentation3d_bin_2_ls_cc26_finish,
                        linesegmentation3d_free>)
    ->Name("mode1_stream_cc26")
    ->Apply(all_volumes);
BENCHMARK(bm_bin_stream<linesegmentation3d, linesegmentation3d_bin_2_ls_cc6_first_slice,
                        linesegmentation3d_bin_2_ls_cc6_add_slice, linesegmentation3d_bin_2_ls_cc6_finish,
                        linesegmentation3d_free>)
    ->Name("mode1_stream_cc6")
    ->Apply(all_volumes);
BENCHMARK(bm_bin_stream<linesegmentation3dstat, linesegmentation3dstat_bin_2_ls_cc26_first_slice,
                        linesegmentation3dstat_bin_2_ls_cc26_add_slice, linesegmentation3dstat_bin_2_ls_cc26_finish,
                        linesegmentation3dstat_free>)
    ->Name("stat_stream_cc26")
    ->Apply(all_volumes);
BENCHMARK(bm_thresh8<26>)->Name("threshbyte_stream_cc26")->Apply(all_volumes);
BENCHMARK(bm_thresh8<6>)->Name("threshbyte_stream_cc6")->Apply(all_volumes);
BENCHMARK(bm_cut_only)->Name("cut_runs_only")->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "shape", "heap"});
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 3; k++) b->Args({k, s, 0});
    b->Unit(benchmark::kMillisecond);
});
