// Voxels per second of the labelling passes of the three flavours on a finished volume (the plain
// ones are what mode 2 times), and of the statbig PNG reader, on blob and noise volumes of
// 128 x 512 x 512 and 256^3 voxels. Single-threaded.
//
// The passes run with region_alloc -2, as modes 0 and 2 pass with the default auto_realloc 3, so
// the "|" of their growth steps may show between the result lines. Each pass makes its region array
// and label maps anew; where first touches of fresh pages are dear (virtual machines), running
// with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (libc heap) shows how much of a pass they take.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "ls3d/ls3d.h"
#include "tests/support/files.h"
#include "tests/support/volumes.h"

namespace {

enum kind { blobs5, blobs50, noise50 };
const char* const kind_names[] = {"blobs5%", "blobs50%", "noise50%"};

struct shape {
    int slices, rows, cols;
};
const shape shapes[] = {{128, 512, 512}, {256, 256, 256}};

grid make_grid(kind k, const shape& s)
{
    switch (k) {
    case blobs5: return blob_grid(1, s.slices, s.rows, s.cols, 0.05);
    case blobs50: return blob_grid(2, s.slices, s.rows, s.cols, 0.5);
    default: return noise_grid(3, s.slices, s.rows, s.cols, 0.5);
    }
}

// Volumes and PNG stacks are built once per shape and kind and kept for the whole run.
struct prepared {
    grid g;
    linesegmentation3dstatbig v;
    linesegmentation3d plain{};  // made on first use
    linesegmentation3dstat stat{};
    std::unique_ptr<scratch_dir> dir;  // PNG stack, written on first use
    std::string prefix;
};

prepared& volume(kind k, int shape_index)
{
    static std::map<std::pair<int, int>, std::unique_ptr<prepared>> cache;
    auto& p = cache[{k, shape_index}];
    if (!p) {
        p = std::make_unique<prepared>();
        p->g = make_grid(k, shapes[shape_index]);
        p->v = volume_from_grid<linesegmentation3dstatbig>(p->g);
    }
    return *p;
}

const std::string& stack_of(prepared& p)
{
    if (!p.dir) {
        p.dir = std::make_unique<scratch_dir>();
        p.prefix = p.dir->file("slice");
        write_stack(p.prefix, p.g);
    }
    return p.prefix;
}

int64_t voxels_of(const shape& s) { return int64_t{s.slices} * s.rows * s.cols; }

void set_counters(benchmark::State& state, const shape& s, const linesegmentation3dstatbig& v)
{
    using benchmark::Counter;
    int64_t segments = 0;
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) segments += v.slicetable[z][y].count;
    state.counters["voxels/s"] = Counter(static_cast<double>(voxels_of(s)), Counter::kIsIterationInvariantRate);
    state.counters["segments/s"] = Counter(static_cast<double>(segments), Counter::kIsIterationInvariantRate);
}

linesegmentation3dstatbig& record_of(prepared& p, linesegmentation3dstatbig*) { return p.v; }
linesegmentation3d& record_of(prepared& p, linesegmentation3d*)
{
    if (!p.plain.slicetable) p.plain = volume_from_grid<linesegmentation3d>(p.g);
    return p.plain;
}
linesegmentation3dstat& record_of(prepared& p, linesegmentation3dstat*)
{
    if (!p.stat.slicetable) p.stat = volume_from_grid<linesegmentation3dstat>(p.g);
    return p.stat;
}

template <class V, void (*pass)(V*, int)>
void bm_pass(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    int si = static_cast<int>(state.range(1));
    prepared& p = volume(k, si);
    V& v = record_of(p, static_cast<V*>(nullptr));
    for (auto _ : state) {
        pass(&v, -2);  // a second pass on the same volume discards the first one's regions
        benchmark::ClobberMemory();
    }
    set_counters(state, shapes[si], p.v);
    state.SetLabel(kind_names[k]);
}

void bm_reader(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    int si = static_cast<int>(state.range(1));
    prepared& p = volume(k, si);
    const std::string& prefix = stack_of(p);
    for (auto _ : state) {
        linesegmentation3dstatbig r =
            linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), shapes[si].slices, 128, 255);
        benchmark::DoNotOptimize(r.rowblock);
        linesegmentation3dstatbig_free(&r);
    }
    state.counters["voxels/s"] =
        benchmark::Counter(static_cast<double>(voxels_of(shapes[si])), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(kind_names[k]);
}

void all_volumes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "shape"});
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 3; k++) b->Args({k, s});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(bm_pass<linesegmentation3dstatbig, linesegmentation3dstatbig_cc26>)->Name("statbig_cc26")->Apply(all_volumes);
BENCHMARK(bm_pass<linesegmentation3dstatbig, linesegmentation3dstatbig_cc6>)->Name("statbig_cc6")->Apply(all_volumes);
BENCHMARK(bm_pass<linesegmentation3d, linesegmentation3d_cc26>)->Name("plain_cc26")->Apply(all_volumes);
BENCHMARK(bm_pass<linesegmentation3d, linesegmentation3d_cc6>)->Name("plain_cc6")->Apply(all_volumes);
BENCHMARK(bm_pass<linesegmentation3dstat, linesegmentation3dstat_cc26>)->Name("stat_cc26")->Apply(all_volumes);
BENCHMARK(bm_pass<linesegmentation3dstat, linesegmentation3dstat_cc6>)->Name("stat_cc6")->Apply(all_volumes);
BENCHMARK(bm_reader)->Name("statbig_reader")->Apply(all_volumes)->Iterations(3);
