// Allocation throughput of the own heap next to glibc's malloc, for the blocks the labelling
// asks for: row arrays made at their largest and shrunk, region arrays grown by blocks of
// records, label maps of 2 x rows x cols pointers, large zeroed blocks that are then filled, and
// all of them together as one labelling run allocates and releases them.
// Variants of the own heap: own_no_thp without huge pages, own_no_trim with automatic trimming
// off (trim threshold all ones), which keeps the pages of one run for the next as glibc does,
// own_kept as in the program's timed loops (nothing trimmed, large blocks in mappings that are
// kept for reuse).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/heap_own/internal.h"

namespace {

enum class variant { plain, no_thp, no_trim, kept };

template <variant V>
struct own_heap {
    static heap_own::heapstate& m()
    {
        static heap_own::heapstate state{};
        if (!state.params.magic) {
            heap_own::heap_init_parameters(state);
            if (V == variant::no_thp) state.params.huge_page_size = 0;
            if (V == variant::no_trim || V == variant::kept) heap_own::heap_set_option(state, -1, SIZE_MAX);
            if (V == variant::kept) heap_own::heap_keep_mappings(state, true);
        }
        return state;
    }
    static void* zeroed(size_t n, size_t s) { return heap_own::heap_allocate_zeroed(m(), n, s); }
    static void* allocate(size_t n) { return heap_own::heap_allocate(m(), n); }
    static void* resize(void* p, size_t n) { return heap_own::heap_resize(m(), p, n); }
    static void release(void* p) { heap_own::heap_release(m(), p); }
};

using own = own_heap<variant::plain>;
using own_no_thp = own_heap<variant::no_thp>;
using own_no_trim = own_heap<variant::no_trim>;
using own_kept = own_heap<variant::kept>;

struct glibc {
    static void* zeroed(size_t n, size_t s) { return std::calloc(n ? n : 1, s ? s : 1); }
    static void* allocate(size_t n) { return std::malloc(n); }
    static void* resize(void* p, size_t n) { return std::realloc(p, n); }
    static void release(void* p) { std::free(p); }
};

void touch_pages(void* p, size_t from, size_t to)
{
    char* b = static_cast<char*>(p);
    for (size_t i = from; i < to; i += 4096) b[i] = 1;
    if (to > from) b[to - 1] = 1;
}

// A slice's rows: each row array is made for (cols + 1) / 2 segments, zeroed, then shrunk to the
// segments the row really holds; the rows of 16 slices stay live together.
template <class H>
void row_arrays(benchmark::State& state)
{
    size_t cols = static_cast<size_t>(state.range(0));
    size_t segment = static_cast<size_t>(state.range(1));
    const size_t rows = 16 * 256;
    size_t most = (cols + 1) / 2;
    std::mt19937 rng(1);
    std::vector<size_t> kept(rows);
    for (size_t& k : kept) k = 1 + rng() % (most / 4 + 1);
    std::vector<void*> live(rows);
    for (auto _ : state) {
        for (size_t r = 0; r < rows; r++) {
            void* p = H::zeroed(most, segment);
            live[r] = H::resize(p, kept[r] * segment);
            if (live[r] != p) state.SkipWithError("a shrink moved the row");
        }
        benchmark::DoNotOptimize(live.data());
        for (void* p : live) H::release(p);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
}

// A region array grown by one block of records at a time, each new record written.
template <class H>
void region_array_growth(benchmark::State& state)
{
    size_t record = static_cast<size_t>(state.range(0));
    size_t block = static_cast<size_t>(state.range(1));
    const size_t growths = 15;
    for (auto _ : state) {
        size_t len = block * record;
        void* a = H::zeroed(block, record);
        touch_pages(a, 0, len);
        for (size_t g = 0; g < growths; g++) {
            a = H::resize(a, len + block * record);
            touch_pages(a, len, len + block * record);
            len += block * record;
        }
        benchmark::DoNotOptimize(a);
        H::release(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block * record * (growths + 1)));
}

// A region array grown by blocks of records while the rows of the next slices are made after
// it, so that it never lies before the top: the array moves on every growth, or is remapped.
template <class H>
void region_array_growth_among_rows(benchmark::State& state)
{
    size_t record = static_cast<size_t>(state.range(0));
    size_t block = static_cast<size_t>(state.range(1));
    const size_t growths = 12, rows_per_growth = 256, row_bytes = 2400;
    std::vector<void*> rows(growths * rows_per_growth);
    for (auto _ : state) {
        size_t len = block * record;
        void* a = H::zeroed(block, record);
        touch_pages(a, 0, len);
        for (size_t g = 0; g < growths; g++) {
            for (size_t r = 0; r < rows_per_growth; r++) {
                void* p = H::zeroed(1, row_bytes);
                static_cast<char*>(p)[0] = 1;
                rows[g * rows_per_growth + r] = p;
            }
            a = H::resize(a, len + block * record);
            touch_pages(a, len, len + block * record);
            len += block * record;
        }
        benchmark::DoNotOptimize(a);
        H::release(a);
        for (void* p : rows) H::release(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block * record * (growths + 1)));
}

// The two alternating label maps of the 3D labelling: 2 x rows x cols region pointers with their
// row and slice tables, zeroed, every page written once.
template <class H>
void label_maps(benchmark::State& state)
{
    size_t rows = static_cast<size_t>(state.range(0));
    size_t cols = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        void** data = static_cast<void**>(H::zeroed(2 * rows * cols, sizeof(void*)));
        void*** row = static_cast<void***>(H::zeroed(2 * rows, sizeof(void**)));
        void**** slice = static_cast<void****>(H::zeroed(2, sizeof(void***)));
        for (size_t r = 0; r < 2 * rows; r++) row[r] = data + r * cols;
        slice[0] = row;
        slice[1] = row + rows;
        touch_pages(data, 0, 2 * rows * cols * sizeof(void*));
        benchmark::DoNotOptimize(slice);
        H::release(slice);
        H::release(row);
        H::release(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * rows * cols * sizeof(void*)));
}

// A byte volume or label volume: one large zeroed block, filled page by page.
template <class H>
void large_zeroed(benchmark::State& state)
{
    size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    for (auto _ : state) {
        void* p = H::zeroed(bytes, 1);
        touch_pages(p, 0, bytes);
        benchmark::DoNotOptimize(p);
        H::release(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Small blocks made and released in bursts, for the speed of the bins themselves.
template <class H>
void small_blocks(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> live(4096);
    std::mt19937 rng(2);
    std::vector<size_t> order(live.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (auto _ : state) {
        for (void*& p : live) p = H::allocate(size);
        for (size_t i : order) H::release(live[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * live.size()));
}

// What one labelling run of a slices x rows x cols volume allocates and releases: a row array
// per image row (made for (cols + 1) / 2 segments of 24 bytes, shrunk to what the row holds), a
// region array of 56-byte records grown by blocks of rows x slices / 8 records, and the two
// label maps of 2 x rows x cols pointers.
template <class H>
void labelling_run(benchmark::State& state)
{
    size_t slices = static_cast<size_t>(state.range(0));
    size_t rows = static_cast<size_t>(state.range(1));
    size_t cols = static_cast<size_t>(state.range(2));
    const size_t segment = 24, record = 56;
    size_t most = (cols + 1) / 2;
    size_t block = std::max<size_t>(rows * slices / 8, 1000);
    std::mt19937 rng(3);
    std::vector<size_t> kept(slices * rows);
    for (size_t& k : kept) k = rng() % (most / 4 + 1);
    std::vector<void*> row(slices * rows);
    for (auto _ : state) {
        void** maps = static_cast<void**>(H::zeroed(2 * rows * cols, sizeof(void*)));
        void*** map_rows = static_cast<void***>(H::zeroed(2 * rows, sizeof(void**)));
        size_t regions = block;
        char* region = static_cast<char*>(H::zeroed(regions, record));
        size_t used = 0;
        for (size_t z = 0; z < slices; z++) {
            for (size_t y = 0; y < rows; y++) {
                size_t r = z * rows + y;
                void* p = H::zeroed(most, segment);
                row[r] = H::resize(p, kept[r] * segment);
                map_rows[(z & 1) * rows + y] = maps + ((z & 1) * rows + y) * cols;
                if (kept[r]) map_rows[(z & 1) * rows + y][cols / 2] = row[r];
            }
            used += rows / 4;
            if (used + rows > regions) {
                regions += block;
                region = static_cast<char*>(H::resize(region, regions * record));
            }
            std::memset(region + (used - rows / 4) * record, 1, rows / 4 * record);
        }
        benchmark::DoNotOptimize(region);
        for (void* p : row) H::release(p);
        H::release(region);
        H::release(map_rows);
        H::release(maps);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * slices * rows));
}

void run_args(benchmark::internal::Benchmark* b)
{
    b->Args({64, 256, 256});
    b->Args({128, 512, 512});
    b->Args({16, 2048, 2048});
}

void row_args(benchmark::internal::Benchmark* b)
{
    for (int cols : {64, 512, 4096})
        for (int segment : {12, 20, 24}) b->Args({cols, segment});
}

void region_args(benchmark::internal::Benchmark* b)
{
    for (int record : {32, 64, 96})
        for (int block : {20000, 50000}) b->Args({record, block});
}

void map_args(benchmark::internal::Benchmark* b)
{
    for (int n : {256, 1024, 2048}) b->Args({n, n});
}

}  // namespace

BENCHMARK_TEMPLATE(row_arrays, own)->Apply(row_args)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(row_arrays, own_no_trim)->Apply(row_args)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(row_arrays, glibc)->Apply(row_args)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(region_array_growth, own)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(region_array_growth, own_no_thp)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(region_array_growth, glibc)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(region_array_growth_among_rows, own)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(region_array_growth_among_rows, own_kept)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(region_array_growth_among_rows, glibc)->Apply(region_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(label_maps, own)->Apply(map_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(label_maps, own_no_thp)->Apply(map_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(label_maps, glibc)->Apply(map_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(large_zeroed, own)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(large_zeroed, own_no_thp)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(large_zeroed, glibc)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(small_blocks, own)->Arg(16)->Arg(40)->Arg(96)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(small_blocks, glibc)->Arg(16)->Arg(40)->Arg(96)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(labelling_run, own)->Apply(run_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(labelling_run, own_no_thp)->Apply(run_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(labelling_run, own_no_trim)->Apply(run_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(labelling_run, own_kept)->Apply(run_args)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(labelling_run, glibc)->Apply(run_args)->Unit(benchmark::kMillisecond);
