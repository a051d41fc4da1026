// Two-scan labelling of a 4096 x 4096 blob image (8-neighbourhood) and a 256^3 blob volume
// (26-neighbourhood), about half foreground, with the label map freshly allocated as the routines
// do. Beside the full calls: the cost of touching a fresh map of that size alone, the labelling
// into a map whose pages are already there, and the full labelling into a fresh map backed by
// transparent huge pages (madvise here in the benchmark, not in the heap), to show how much of the
// time the fresh map's page faults take.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "labelmap/labelmap.h"
#include "labelmap/twoscan.h"

namespace {

// Blob generator: two octaves of value noise (random values on coarse lattices, smoothly
// interpolated), thresholded at the median so about half the elements are foreground.
// Kept here until a shared generator exists in tests/support/.
struct lattice {
    int step, n[3];
    std::vector<float> v;
    lattice(std::mt19937_64& rng, int step_, const int extent[3]) : step(step_)
    {
        size_t size = 1;
        for (int a = 0; a < 3; a++) size *= n[a] = extent[a] / step + 2;
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        v.resize(size);
        for (float& x : v) x = u(rng);
    }
    float at(int z, int y, int x) const { return v[(static_cast<size_t>(z) * n[1] + y) * n[2] + x]; }
    float sample(int z, int y, int x, bool flat) const
    {
        auto smooth = [](float t) { return t * t * (3 - 2 * t); };
        int iz = flat ? 0 : z / step, iy = y / step, ix = x / step;
        float tz = flat ? 0 : smooth(float(z % step) / step), ty = smooth(float(y % step) / step),
              tx = smooth(float(x % step) / step);
        float r = 0;
        for (int dz = 0; dz <= (flat ? 0 : 1); dz++)
            for (int dy = 0; dy <= 1; dy++)
                for (int dx = 0; dx <= 1; dx++)
                    r += (dz ? tz : 1 - tz) * (dy ? ty : 1 - ty) * (dx ? tx : 1 - tx) * at(iz + dz, iy + dy, ix + dx);
        return r;
    }
};

std::vector<unsigned char> blobs(int slices, int rows, int cols, int coarse, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const int extent[3] = {slices, rows, cols};
    lattice big(rng, coarse, extent), small(rng, std::max(coarse / 4, 2), extent);
    bool flat = slices == 1;
    std::vector<float> f(static_cast<size_t>(slices) * rows * cols);
    size_t i = 0;
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) f[i++] = big.sample(z, y, x, flat) + 0.35f * small.sample(z, y, x, flat);
    std::vector<float> sorted(f);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    float median = sorted[sorted.size() / 2];
    std::vector<unsigned char> out(f.size());
    for (size_t k = 0; k < f.size(); k++) out[k] = f[k] < median ? 255 : 0;
    return out;
}

constexpr int side2d = 4096, side3d = 256;
// A fixed capacity: the tables then grow (if at all) without printing "|" into the results.
constexpr int region_alloc = 1 << 18;

const std::vector<unsigned char>& image()
{
    static const std::vector<unsigned char> im = blobs(1, side2d, side2d, 32, 1);
    return im;
}

const std::vector<unsigned char>& volume()
{
    static const std::vector<unsigned char> vol = blobs(side3d, side3d, side3d, 16, 2);
    return vol;
}

void count(benchmark::State& state, int64_t elements, const std::vector<unsigned char>& v, int components)
{
    state.SetItemsProcessed(state.iterations() * elements);
    state.counters["density"] = double(std::count(v.begin(), v.end(), 255)) / v.size();
    state.counters["components"] = components;
}

// A map record over storage the caller owns (row pointers from the heap, data anywhere).
template <class M>
M map_over(int* data, int slices, int rows, int cols);

template <>
intmatrix map_over<intmatrix>(int* data, int, int rows, int cols)
{
    intmatrix m{rows, cols, data, static_cast<int**>(heap_allocate_zeroed_or_exit("bench", rows, sizeof(int*)))};
    for (int i = 0; i < rows; i++) m.row[i] = data + static_cast<size_t>(i) * cols;
    return m;
}

template <>
intvolume map_over<intvolume>(int* data, int slices, int rows, int cols)
{
    intvolume v{slices, rows, cols, data, nullptr, nullptr};
    v.row = static_cast<int**>(heap_allocate_zeroed_or_exit("bench", static_cast<size_t>(slices) * rows, sizeof(int*)));
    v.slice = static_cast<int***>(heap_allocate_zeroed_or_exit("bench", slices, sizeof(int**)));
    for (int z = 0; z < slices; z++) {
        v.slice[z] = v.row + static_cast<size_t>(z) * rows;
        for (int r = 0; r < rows; r++) v.row[static_cast<size_t>(z) * rows + r] = data + (static_cast<size_t>(z) * rows + r) * cols;
    }
    return v;
}

void release_tables(intmatrix* m) { heap_release(m->row); }
void release_tables(intvolume* v)
{
    heap_release(v->row);
    heap_release(v->slice);
}

void label_into(intmatrix* m, const std::vector<unsigned char>& v)
{
    orvane_twoscan::label_tables t = orvane_twoscan::label_tables_make("bench", region_alloc);
    orvane_twoscan::twoscan_bin_2d(m, v.data(), m->rows, m->cols, 255, 0, 1, &t, 0);
    orvane_twoscan::label_tables_free(&t);
}

void label_into(intvolume* m, const std::vector<unsigned char>& v)
{
    orvane_twoscan::label_tables t = orvane_twoscan::label_tables_make("bench", region_alloc);
    orvane_twoscan::twoscan_bin_3d(m, v.data(), m->slices, m->rows, m->cols, 255, 0, 1, &t, 0);
    orvane_twoscan::label_tables_free(&t);
}

// --- the routines as a user calls them -------------------------------------------------------

void image_cc8(benchmark::State& state)
{
    const auto& im = image();
    int components = 0;
    for (auto _ : state) {
        intmatrix m = intmatrix_bin_2_cc8(im.data(), side2d, side2d, 255, 0, region_alloc);
        benchmark::DoNotOptimize(m.data);
        state.PauseTiming();
        if (!components) components = intmatrix_relabel(&m, -1);
        state.ResumeTiming();
        intmatrix_free(&m);
    }
    count(state, int64_t(side2d) * side2d, im, components);
}

void volume_cc26(benchmark::State& state)
{
    const auto& vol = volume();
    int components = 0;
    for (auto _ : state) {
        intvolume v = intvolume_bin_2_cc26(vol.data(), side3d, side3d, side3d, 255, 0, region_alloc);
        benchmark::DoNotOptimize(v.data);
        state.PauseTiming();
        if (!components) components = intvolume_relabel(&v, -1);
        state.ResumeTiming();
        intvolume_free(&v);
    }
    count(state, int64_t(side3d) * side3d * side3d, vol, components);
}

void image_cc4(benchmark::State& state)
{
    const auto& im = image();
    for (auto _ : state) {
        intmatrix m = intmatrix_bin_2_cc4(im.data(), side2d, side2d, 255, 0, region_alloc);
        benchmark::DoNotOptimize(m.data);
        intmatrix_free(&m);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side2d) * side2d);
}

void volume_cc6(benchmark::State& state)
{
    const auto& vol = volume();
    for (auto _ : state) {
        intvolume v = intvolume_bin_2_cc6(vol.data(), side3d, side3d, side3d, 255, 0, region_alloc);
        benchmark::DoNotOptimize(v.data);
        intvolume_free(&v);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side3d) * side3d * side3d);
}

// --- where the time goes ---------------------------------------------------------------------

// A fresh map of the same size from the same heap, one write per 4 KiB page, released.
template <class M>
void touch_fresh_map(benchmark::State& state, int slices, int rows, int cols)
{
    size_t n = size_t(slices) * rows * cols;
    for (auto _ : state) {
        int* data = static_cast<int*>(heap_allocate_zeroed_or_exit("bench", n, sizeof(int)));
        for (size_t i = 0; i < n; i += 4096 / sizeof(int)) data[i] = -1;
        benchmark::DoNotOptimize(data);
        heap_release(data);
    }
}

// The labelling alone: into one map whose pages were touched before timing.
template <class M>
void warm_map(benchmark::State& state, const std::vector<unsigned char>& v, int slices, int rows, int cols)
{
    size_t n = size_t(slices) * rows * cols;
    std::vector<int> storage(n, 0);
    M m = map_over<M>(storage.data(), slices, rows, cols);
    for (auto _ : state) {
        label_into(&m, v);
        benchmark::DoNotOptimize(m.data);
    }
    release_tables(&m);
}

// A fresh map per call, mapped anew and advised to use transparent huge pages.
template <class M>
void huge_page_map(benchmark::State& state, const std::vector<unsigned char>& v, int slices, int rows, int cols)
{
    const size_t huge = 2u << 20;
    size_t bytes = size_t(slices) * rows * cols * sizeof(int);
    size_t length = (bytes + huge - 1) / huge * huge + huge;
    for (auto _ : state) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap");
            break;
        }
        int* data = reinterpret_cast<int*>((reinterpret_cast<uintptr_t>(p) + huge - 1) / huge * huge);
        madvise(data, bytes, MADV_HUGEPAGE);
        M m = map_over<M>(data, slices, rows, cols);
        label_into(&m, v);
        benchmark::DoNotOptimize(m.data);
        release_tables(&m);
        munmap(p, length);
    }
}

void image_touch_fresh_map(benchmark::State& state) { touch_fresh_map<intmatrix>(state, 1, side2d, side2d); }
void image_cc8_warm_map(benchmark::State& state) { warm_map<intmatrix>(state, image(), 1, side2d, side2d); }
void image_cc8_huge_page_map(benchmark::State& state) { huge_page_map<intmatrix>(state, image(), 1, side2d, side2d); }
void volume_touch_fresh_map(benchmark::State& state) { touch_fresh_map<intvolume>(state, side3d, side3d, side3d); }
void volume_cc26_warm_map(benchmark::State& state) { warm_map<intvolume>(state, volume(), side3d, side3d, side3d); }
void volume_cc26_huge_page_map(benchmark::State& state) { huge_page_map<intvolume>(state, volume(), side3d, side3d, side3d); }

}  // namespace

BENCHMARK(image_cc8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(image_touch_fresh_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(image_cc8_warm_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(image_cc8_huge_page_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(image_cc4)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volume_cc26)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volume_touch_fresh_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volume_cc26_warm_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volume_cc26_huge_page_map)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(volume_cc6)->Unit(benchmark::kMillisecond)->MinTime(2.0);
