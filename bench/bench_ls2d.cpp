// Pixels per second of the 2D labellings on 4096 x 4096 images: blobs (smoothed noise
// thresholded) at about 50 % and uniform noise at 50 %. Single-threaded.
//
// cc passes label finished rows (built once, relabelled in every iteration); the one-pass
// builders and the thresholded builder cut and label the rows of a byte image and release the
// result inside the loop. region_alloc is -2 throughout.
//
// A built image is fresh memory: on a virtual machine the first touch of its pages can cost
// more than the labelling. The "/warm" runs keep released memory in the process (the own heap's
// trim threshold raised), as a program that labels image after image would.
#include <benchmark/benchmark.h>

#include "base/heap.h"

#include <memory>
#include <vector>

#include "ls2d/ls2d.h"
#include "tests/support/volumes.h"

namespace {

constexpr int side = 4096;
enum kind { blobs50, noise50 };
const char* const kind_names[] = {"blobs50%", "noise50%"};

struct prepared {
    std::vector<unsigned char> bytes;  // 255 / 0
    linesegmentation2d plain;
    linesegmentation2dstat stat;
};

prepared& image(kind k)
{
    static std::unique_ptr<prepared> cache[2];
    auto& p = cache[k];
    if (!p) {
        p = std::make_unique<prepared>();
        grid g = k == blobs50 ? blob_grid(2, 1, side, side, 0.5) : noise_grid(3, 1, side, side, 0.5);
        p->bytes.resize(g.v.size());
        for (size_t i = 0; i < g.v.size(); i++) p->bytes[i] = g.v[i] ? 255 : 0;
        p->plain = linesegmentation2d_bin_2_ls(p->bytes.data(), side, side, 255, 0);
        p->stat = linesegmentation2dstat_bin_2_ls(p->bytes.data(), side, side, 255, 0);
    }
    return *p;
}

void counters(benchmark::State& state, kind k, int64_t segments, int64_t regions)
{
    using benchmark::Counter;
    state.counters["pixels/s"] = Counter(double(side) * side, Counter::kIsIterationInvariantRate);
    state.counters["segments/s"] = Counter(static_cast<double>(segments), Counter::kIsIterationInvariantRate);
    state.counters["regions"] = static_cast<double>(regions);
    state.SetLabel(kind_names[k]);
}

int64_t segments_of(const linesegmentation2dstat& im)
{
    int64_t n = 0;
    for (int y = 0; y < im.rows; y++) n += im.rowtable[y].count;
    return n;
}

template <void (*Pass)(linesegmentation2d*, int)>
void bm_plain(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    prepared& p = image(k);
    for (auto _ : state) {
        Pass(&p.plain, -2);
        benchmark::ClobberMemory();
    }
    counters(state, k, segments_of(p.stat), p.plain.regionarray.count);
}

template <void (*Pass)(linesegmentation2dstat*, int)>
void bm_stat(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    prepared& p = image(k);
    for (auto _ : state) {
        Pass(&p.stat, -2);
        benchmark::ClobberMemory();
    }
    counters(state, k, p.stat.linesegments, p.stat.regions);
}

// range(1) 1: warm memory (see the head of the file); 0: the heap's default trimming.
void set_warm(benchmark::State& state)
{
#if ORVANE_HEAP_OWN
    heap_set_option(-1, state.range(1) ? SIZE_MAX : 2u << 20);
#else
    (void)state;
#endif
}

template <class Image, Image (*Build)(const unsigned char*, int, int, int, int, int), void (*Free)(Image*)>
void bm_one_pass(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    prepared& p = image(k);
    set_warm(state);
    int64_t regions = 0;
    for (auto _ : state) {
        Image im = Build(p.bytes.data(), side, side, 255, 0, -2);
        benchmark::DoNotOptimize(im.rowtable);
        regions = im.regionarray.count;
        Free(&im);
    }
    counters(state, k, segments_of(p.stat), regions);
}

template <linesegmentation2dstat (*Build)(const unsigned char*, int, int, int, int, int)>
void bm_thresh(benchmark::State& state)
{
    kind k = static_cast<kind>(state.range(0));
    prepared& p = image(k);
    set_warm(state);
    int64_t regions = 0;
    for (auto _ : state) {
        linesegmentation2dstat im = Build(p.bytes.data(), side, side, 128, 255, -2);
        benchmark::DoNotOptimize(im.rowtable);
        regions = im.regions;
        linesegmentation2dstat_free(&im);
    }
    counters(state, k, segments_of(p.stat), regions);
}

void both_images(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind"})->Arg(blobs50)->Arg(noise50)->Unit(benchmark::kMillisecond);
}

void both_images_fresh_and_warm(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "warm"})->Unit(benchmark::kMillisecond);
    for (int warm : {0, 1})
        for (int k : {blobs50, noise50}) b->Args({k, warm});
}

}  // namespace

BENCHMARK(bm_plain<linesegmentation2d_cc4>)->Name("plain_cc4")->Apply(both_images);
BENCHMARK(bm_plain<linesegmentation2d_cc8>)->Name("plain_cc8")->Apply(both_images);
BENCHMARK(bm_stat<linesegmentation2dstat_cc4>)->Name("stat_cc4")->Apply(both_images);
BENCHMARK(bm_stat<linesegmentation2dstat_cc8>)->Name("stat_cc8")->Apply(both_images);
BENCHMARK(bm_one_pass<linesegmentation2d, linesegmentation2d_bin_2_ls_cc4, linesegmentation2d_free>)
    ->Name("plain_bin_2_ls_cc4")
    ->Apply(both_images_fresh_and_warm);
BENCHMARK(bm_one_pass<linesegmentation2d, linesegmentation2d_bin_2_ls_cc8, linesegmentation2d_free>)
    ->Name("plain_bin_2_ls_cc8")
    ->Apply(both_images_fresh_and_warm);
BENCHMARK(bm_one_pass<linesegmentation2dstat, linesegmentation2dstat_bin_2_ls_cc4, linesegmentation2dstat_free>)
    ->Name("stat_bin_2_ls_cc4")
    ->Apply(both_images_fresh_and_warm);
BENCHMARK(bm_one_pass<linesegmentation2dstat, linesegmentation2dstat_bin_2_ls_cc8, linesegmentation2dstat_free>)
    ->Name("stat_bin_2_ls_cc8")
    ->Apply(both_images_fresh_and_warm);
BENCHMARK(bm_thresh<linesegmentation2dstat_threshbyte_bin_2_ls_cc4>)->Name("stat_threshbyte_cc4")->Apply(both_images_fresh_and_warm);
BENCHMARK(bm_thresh<linesegmentation2dstat_threshbyte_bin_2_ls_cc8>)->Name("stat_threshbyte_cc8")->Apply(both_images_fresh_and_warm);
