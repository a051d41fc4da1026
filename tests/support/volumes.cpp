/*
 * Seeded synthetic data: smooth_noise blurs uniform noise with running box means along each axis,
 * blob_grid thresholds that blur at a sampled quantile to reach a foreground fraction, and
 * spread_shapes pads a shape list with log-uniform sizes. box_axis swaps its result into its first
 * buffer, so the same two buffers serve every pass.
 */
#include "tests/support/volumes.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Box mean over [i - r, i + r] (clipped) along the axis of length len, for every line of an
// array seen as [outer][len][inner]; whole inner blocks at a time so the strided axes stay
// cache-friendly.
void box_axis(std::vector<float>& a, std::vector<float>& out, size_t outer, size_t len, size_t inner, int r)
{
    std::vector<float> acc(inner);
    for (size_t o = 0; o < outer; o++) {
        const float* in = a.data() + o * len * inner;
        float* dst = out.data() + o * len * inner;
        std::fill(acc.begin(), acc.end(), 0.0f);
        size_t count = 0;
        // The window for i = 0 holds indices 0..r, fewer if len is shorter; count tracks its
        // clipped size, so values near the edges average fewer inputs.
        for (size_t k = 0; k < len && k <= static_cast<size_t>(r); k++, count++)
            for (size_t j = 0; j < inner; j++) acc[j] += in[k * inner + j];
        for (size_t i = 0; i < len; i++) {
            float scale = 1.0f / static_cast<float>(count);
            for (size_t j = 0; j < inner; j++) dst[i * inner + j] = acc[j] * scale;
            // The window slides only after position i is written: add i + r + 1, drop i - r. With
            // len 5 and r 1, i = 1 averages 0..2 and leaves 1..3 for i = 2.
            size_t add = i + r + 1;
            if (add < len) {
                for (size_t j = 0; j < inner; j++) acc[j] += in[add * inner + j];
                count++;
            }
            if (i >= static_cast<size_t>(r)) {
                size_t sub = i - r;
                for (size_t j = 0; j < inner; j++) acc[j] -= in[sub * inner + j];
                count--;
            }
        }
    }
    a.swap(out);
}

}  // namespace

std::vector<float> smooth_noise(uint64_t seed, int slices, int rows, int cols, int radius)
{
    std::vector<float> a(static_cast<size_t>(slices) * rows * cols), tmp(a.size());
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& x : a) x = u(rng);
    size_t s = slices, r = rows, c = cols;
    for (int pass = 0; pass < 2; pass++) {
        // Columns are contiguous (inner 1), rows stride by cols, and slices stride by rows * cols.
        box_axis(a, tmp, s * r, c, 1, radius);
        box_axis(a, tmp, s, r, c, radius);
        box_axis(a, tmp, 1, s, r * c, radius);
    }
    return a;
}

grid blob_grid(uint64_t seed, int slices, int rows, int cols, double density, int radius)
{
    grid g(slices, rows, cols);
    size_t n = g.v.size();
    if (n == 0) return g;
    const std::vector<float> a = smooth_noise(seed, slices, rows, cols, radius);
    // The threshold from an evenly spaced sample is close enough to the wanted density.
    std::vector<float> sample;
    // This keeps the sample to about 2^20 values; for example, n = 3 * 2^20 gives step 3.
    size_t step = std::max<size_t>(1, n / (1 << 20));
    for (size_t i = 0; i < n; i += step) sample.push_back(a[i]);
    // k is the rank with a 1 - density share of the sample below it; density 0 gives k = size,
    // which is clamped to the largest sample so that no voxel exceeds it.
    size_t k = static_cast<size_t>((1.0 - density) * static_cast<double>(sample.size()));
    if (k >= sample.size()) k = sample.size() - 1;
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    float t = sample[k];
    for (size_t i = 0; i < n; i++) g.v[i] = a[i] > t ? 1 : 0;
    return g;
}

std::vector<dims3> spread_shapes(std::vector<dims3> first, size_t n, uint32_t seed, int max)
{
    std::mt19937 rng(seed);
    // Truncating exp of a value below log(max + 0.999) gives 1 to max; the clamp guards against
    // rounding.
    std::uniform_real_distribution<double> log_size(0.0, std::log(max + 0.999));
    auto dim = [&] { return std::clamp(static_cast<int>(std::exp(log_size(rng))), 1, max); };
    while (first.size() < n) {
        const int s = dim(), r = dim(), c = dim();
        first.push_back({s, r, c});
    }
    return first;
}
