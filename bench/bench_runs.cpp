// The bare scan every labelling stands on: cutting the rows of a byte volume into runs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "segments/rowsource.h"

namespace {

// The volume is 64 slices of 512 x 512, which is 16,777,216 bytes, scanned as 32,768 rows of 512.
constexpr int rows = 512, cols = 512, slices = 64;

// Blobs: a coarse random field, so runs are long; noise: every byte drawn alone.
std::vector<unsigned char> make_volume(bool blobs, double density)
{
    std::vector<unsigned char> v(static_cast<size_t>(slices) * rows * cols);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    if (!blobs) {
        for (auto& b : v) b = u(rng) < density ? 255 : 0;
        return v;
    }
    // Random values sit on a lattice with one point every 16 voxels. An axis of 64 needs lattice
    // indices 0..4 (iz + 1 reaches 4), and the +2 gives 6 per axis.
    constexpr int cell = 16;
    std::vector<double> field(static_cast<size_t>(slices / cell + 2) * (rows / cell + 2) * (cols / cell + 2));
    for (auto& f : field) f = u(rng);
    auto at = [&](int z, int y, int x) {
        return field[(static_cast<size_t>(z) * (rows / cell + 2) + y) * (cols / cell + 2) + x];
    };
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                double fz = z / double(cell), fy = y / double(cell), fx = x / double(cell);
                int iz = int(fz), iy = int(fy), ix = int(fx);
                double tz = fz - iz, ty = fy - iy, tx = fx - ix, s = 0;
                // Trilinear interpolation: bits 0, 1 and 2 of c pick the upper or lower corner in
                // x, y and z. At x = 8, tx = 0.5, so ix and ix + 1 each weigh 0.5.
                for (int c = 0; c < 8; c++) {
                    double w = ((c & 1) ? tx : 1 - tx) * ((c & 2) ? ty : 1 - ty) * ((c & 4) ? tz : 1 - tz);
                    s += w * at(iz + (c >> 2 & 1), iy + (c >> 1 & 1), ix + (c & 1));
                }
                // Voxels whose interpolated value is below density become 255, so runs follow the
                // smooth field.
                v[(static_cast<size_t>(z) * rows + y) * cols + x] = s < density ? 255 : 0;
            }
    return v;
}

void BM_cut_runs(benchmark::State& state)
{
    // Both volumes are static, so they are built once and shared by both arguments.
    static const std::vector<unsigned char> blobs = make_volume(true, 0.5), noise = make_volume(false, 0.5);
    const std::vector<unsigned char>& v = state.range(0) ? blobs : noise;
    for (auto _ : state) {
        int64_t n = 0;
        for (size_t r = 0; r < static_cast<size_t>(slices) * rows; r++)
            cut_runs(v.data() + r * cols, cols, 255, 0, [&](int64_t s, int64_t e) { n += e - s + 1; });
        benchmark::DoNotOptimize(n);
    }
    // Items are all bytes scanned per iteration, blobs and noise alike.
    state.SetItemsProcessed(state.iterations() * int64_t(v.size()));
    state.SetLabel(state.range(0) ? "blobs 50%" : "noise 50%");
}

}  // namespace

BENCHMARK(BM_cut_runs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
