// Synthetic volumes for tests and benchmarks: smoothed-noise blobs and uniform noise as grids,
// and line-segment volumes built directly from a grid (no PNG on the way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/arrays.h"
#include "base/heap.h"
#include "tests/support/reference.h"

// Uniform noise in [0, 1) smoothed by two box filters of the given radius along each axis (slice-major,
// row-major): grey values that vary smoothly, closer to 0.5 the larger the radius.
std::vector<float> smooth_noise(uint64_t seed, int slices, int rows, int cols, int radius = 3);

// That noise thresholded so that about density of the voxels are foreground (1): blobs a few
// radii across.
grid blob_grid(uint64_t seed, int slices, int rows, int cols, double density, int radius = 3);

// Every voxel foreground with probability density (the reference's random_grid).
inline grid noise_grid(uint64_t seed, int slices, int rows, int cols, double density)
{
    return random_grid(seed, slices, rows, cols, density);
}

struct dims3 {
    int slices, rows, cols;
};

// The given shapes, then drawn ones up to n in all: each size spread evenly on a log scale from
// 1 to max, so thin shapes are as common as cubes.
std::vector<dims3> spread_shapes(std::vector<dims3> first, size_t n, uint32_t seed, int max);

// A line-segment volume (linesegmentation3d, linesegmentation3dstat or linesegmentation3dstatbig)
// holding the maximal runs of g's nonzero voxels, columns only, as the readers leave it; released
// with the flavour's _free. Its region array is empty.
template <class Volume>
Volume volume_from_grid(const grid& g)
{
    using rowarray = std::remove_pointer_t<decltype(Volume::rowblock)>;
    using segment = std::remove_pointer_t<decltype(rowarray::data)>;
    Volume v{};
    v.slices = g.slices;
    v.rows = g.rows;
    v.cols = g.cols;
    size_t n = static_cast<size_t>(g.slices) * static_cast<size_t>(g.rows);
    v.rowblock = static_cast<rowarray*>(heap_allocate_zeroed_or_exit("volume_from_grid", n, sizeof(rowarray)));
    v.slicetable = static_cast<rowarray**>(
        heap_allocate_zeroed_or_exit("volume_from_grid", static_cast<size_t>(g.slices), sizeof(rowarray*)));
    for (int z = 0; z < g.slices; z++) {
        v.slicetable[z] = v.rowblock + static_cast<size_t>(z) * g.rows;
        for (int y = 0; y < g.rows; y++) {
            const uint8_t* row = g.v.data() + g.index(z, y, 0);
            int runs = 0;
            for (int x = 0; x < g.cols; x++) runs += row[x] && (x == 0 || !row[x - 1]);
            rowarray a = array1d_make<segment>("volume_from_grid", runs);
            int i = 0;
            for (int x = 0; x < g.cols; x++) {
                if (!row[x] || (x > 0 && row[x - 1])) continue;
                int e = x;
                while (e + 1 < g.cols && row[e + 1]) e++;
                a.data[i].columnstart = static_cast<decltype(a.data[i].columnstart)>(x);
                a.data[i].columnend = static_cast<decltype(a.data[i].columnend)>(e);
                i++;
            }
            v.slicetable[z][y] = a;
        }
    }
    return v;
}
