// Helpers of the tests of the volume utilities, set operations and cavity filling: dense grids
// from volumes and back, the row form every operation must leave, random volumes with empty and
// full rows, and pictures of grids in draw()'s notation.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

namespace ls3d_setops_test {

// The voxels of every segment (within the frame).
template <class Volume>
grid grid_of(const Volume& v)
{
    grid g(v.slices, v.rows, v.cols);
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) {
            const auto& row = v.slicetable[z][y];
            for (int i = 0; i < row.count; i++)
                for (int x = row.data[i].columnstart; x <= row.data[i].columnend && x < v.cols; x++) g.at(z, y, x) = 1;
        }
    return g;
}

// Every row: segments sorted, within the frame, separated by background, and no more of them
// than the row's storage holds.
template <class Volume>
testing::AssertionResult well_formed(const Volume& v)
{
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) {
            const auto& row = v.slicetable[z][y];
            const std::string at = "slice " + std::to_string(z) + ", row " + std::to_string(y);
            if (row.count < 0) return testing::AssertionFailure() << at << ": negative count";
            if (row.count > 0 && heap_usable_size(row.data) < row.count * sizeof(*row.data))
                return testing::AssertionFailure() << at << ": count beyond the storage";
            int last = -2;
            for (int i = 0; i < row.count; i++) {
                const int s = row.data[i].columnstart, e = row.data[i].columnend;
                if (s > e || e >= v.cols || s <= last + 1)
                    return testing::AssertionFailure() << at << ", segment " << i << ": [" << s << "," << e
                                                       << "] after column " << last;
                last = e;
            }
        }
    return testing::AssertionSuccess();
}

inline grid complement_of(grid g)
{
    for (auto& v : g.v) v = !v;
    return g;
}

// Noise of the given density with some rows forced empty or full.
inline grid random_volume(std::mt19937_64& rng, int slices, int rows, int cols, double density)
{
    grid g = random_grid(rng(), slices, rows, cols, density);
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++) {
            const unsigned k = static_cast<unsigned>(rng() % 8);
            if (k == 0 || k == 1)
                for (int x = 0; x < cols; x++) g.at(z, y, x) = static_cast<uint8_t>(k);
        }
    return g;
}

// draw()'s notation: '#' foreground, '/' before each row, '|' before each slice.
inline std::string picture(const grid& g)
{
    std::string s;
    for (int z = 0; z < g.slices; z++) {
        if (z) s += '|';
        for (int y = 0; y < g.rows; y++) {
            if (y) s += '/';
            for (int x = 0; x < g.cols; x++) s += g.at(z, y, x) ? '#' : '.';
        }
    }
    return s;
}

inline linesegmentation3dstat stat_of(const grid& g) { return volume_from_grid<linesegmentation3dstat>(g); }

}  // namespace ls3d_setops_test
