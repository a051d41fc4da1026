// Voxels per second of the set operations and cavity filling of line-segment volumes: union of
// two blob volumes, complement, and cavity filling (keep 0) of blob volumes of 256 x 256 x 256
// at two densities. Single-threaded. The operand is copied afresh before every run, outside the
// timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ls3d/ls3d.h"
#include "ls3d/setops.h"
#include "ls3d/utilities.h"
#include "tests/support/volumes.h"

namespace {

constexpr int side = 256;
const double densities[] = {0.3, 0.6};

struct prepared {
    linesegmentation3dstat a, b;  // two blob volumes of one density, different seeds
    int64_t segments;             // of a and b together
};

prepared& volumes(int density)
{
    static std::map<int, std::unique_ptr<prepared>> cache;
    auto& p = cache[density];
    if (!p) {
        p = std::make_unique<prepared>();
        p->a = volume_from_grid<linesegmentation3dstat>(blob_grid(11, side, side, side, densities[density]));
        p->b = volume_from_grid<linesegmentation3dstat>(blob_grid(12, side, side, side, densities[density]));
        p->segments = 0;
        for (const linesegmentation3dstat* v : {&p->a, &p->b})
            for (int z = 0; z < side; z++)
                for (int y = 0; y < side; y++) p->segments += v->slicetable[z][y].count;
    }
    return *p;
}

enum operation { unite, complement, fill_holes };
const char* const operation_names[] = {"union", "complement", "fill_holes"};

void bm_setops(benchmark::State& state)
{
    prepared& p = volumes(static_cast<int>(state.range(0)));
    const operation op = static_cast<operation>(state.range(1));
    linesegmentation3dstat work = linesegmentation3dstat_init();
    for (auto _ : state) {
        state.PauseTiming();
        linesegmentation3dstat_free(&work);
        work = linesegmentation3dstat_copy(&p.a);
        state.ResumeTiming();
        if (op == unite)
            linesegmentation3dstat_union(&work, &p.b);
        else if (op == complement)
            linesegmentation3dstat_complement(&work);
        else
            linesegmentation3dstat_fill_holes(&work, 0);
    }
    std::fflush(stdout);  // the labelling's "|" at each growth of its region array
    linesegmentation3dstat_free(&work);
    using benchmark::Counter;
    state.counters["voxels/s"] = Counter(static_cast<double>(int64_t{side} * side * side), Counter::kIsIterationInvariantRate);
    state.counters["segments/s"] = Counter(static_cast<double>(p.segments), Counter::kIsIterationInvariantRate);
    state.SetLabel("blobs" + std::to_string(static_cast<int>(densities[state.range(0)] * 100)) + "% " +
                   operation_names[op]);
}

BENCHMARK(bm_setops)->ArgsProduct({{0, 1}, {unite, complement, fill_holes}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
