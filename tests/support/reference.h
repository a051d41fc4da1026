// The oracle of every labelling test: a plain flood fill over a dense byte grid, written for
// clarity, not speed. A 2D image is a grid of one slice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct grid {
    int slices = 0, rows = 0, cols = 0;
    std::vector<uint8_t> v;  // slice-major, row-major; nonzero is foreground

    grid() = default;
    grid(int s, int r, int c) : slices(s), rows(r), cols(c), v(static_cast<size_t>(s) * r * c, 0) {}
    size_t index(int z, int y, int x) const { return (static_cast<size_t>(z) * rows + y) * cols + x; }
    uint8_t& at(int z, int y, int x) { return v[index(z, y, x)]; }
    uint8_t at(int z, int y, int x) const { return v[index(z, y, x)]; }
    bool inside(int z, int y, int x) const
    {
        return z >= 0 && z < slices && y >= 0 && y < rows && x >= 0 && x < cols;
    }
};

struct reference_region {
    int64_t voxels = 0;
    int64_t segments = 0;   // maximal runs along rows
    int64_t surface = 0;    // voxel faces not shared with another voxel of the region (3D)
    int64_t perimeter = 0;  // pixel edges not shared within the slice (2D)
    int min_slice = 0, max_slice = 0, min_row = 0, max_row = 0, min_col = 0, max_col = 0;
    size_t first = 0;       // raster index of the region's first voxel
};

struct reference_result {
    // Per voxel: index into regions, -1 on background. Regions are numbered in raster order of
    // their first voxel.
    std::vector<int> label;
    std::vector<reference_region> regions;
};

// nbh: 4 or 8 (in-slice neighbours only), 6 or 26.
reference_result reference_label(const grid& g, int nbh);

// The same into r, in the room r has from the last grid.
void reference_label(const grid& g, int nbh, reference_result& r);

// Seeded random grid; every voxel foreground with probability density.
grid random_grid(uint64_t seed, int slices, int rows, int cols, double density);

// Drawn grid: '#' (or any non-'.' character) is foreground, '/' starts a row, '|' a slice.
grid draw(const std::string& picture);
