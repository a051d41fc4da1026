// Helpers of the tests of the volume utilities, set operations and cavity filling: dense grids
// from volumes and back, and the row form every operation must leave.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "tests/support/reference.h"
#include "tests/support/setops_model.h"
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

using setops_model::complement_of;
using setops_model::picture;

inline linesegmentation3dstat stat_of(const grid& g) { return volume_from_grid<linesegmentation3dstat>(g); }

}  // namespace ls3d_setops_test
