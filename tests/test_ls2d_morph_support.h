// Helpers of the tests of the 2D set operations and morphology: images from dense grids and
// back, the row form every operation must leave, and random images with empty and full rows.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/heap.h"
#include "ls2d/ls2d.h"
#include "tests/support/reference.h"
#include "tests/support/setops_model.h"

namespace ls2d_morph_test {

// The maximal runs of g's nonzero pixels (g has one slice).
inline linesegmentation2dstat image_of(const grid& g)
{
    std::vector<unsigned char> b(g.v.size());
    for (size_t i = 0; i < b.size(); i++) b[i] = g.v[i] ? 1 : 0;
    return linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
}

inline grid grid_of(const linesegmentation2dstat& im)
{
    grid g(1, im.rows, im.cols);
    for (int y = 0; y < im.rows; y++)
        for (int i = 0; i < im.rowtable[y].count; i++) {
            const linesegment2d& s = im.rowtable[y].data[i];
            for (int x = s.columnstart; x <= s.columnend && x < im.cols; x++) g.at(0, y, x) = 1;
        }
    return g;
}

// Every row: segments sorted, within the frame, separated by background, and no more of them
// than the row's storage holds.
inline testing::AssertionResult well_formed(const linesegmentation2dstat& im)
{
    for (int y = 0; y < im.rows; y++) {
        const linesegment2darray& row = im.rowtable[y];
        if (row.count < 0) return testing::AssertionFailure() << "row " << y << ": negative count";
        if (row.count > 0 && heap_usable_size(row.data) < row.count * sizeof(linesegment2d))
            return testing::AssertionFailure() << "row " << y << ": count beyond the storage";
        int last = -2;
        for (int i = 0; i < row.count; i++) {
            const linesegment2d& s = row.data[i];
            if (s.columnstart > s.columnend || s.columnend >= im.cols || int{s.columnstart} <= last + 1)
                return testing::AssertionFailure() << "row " << y << ", segment " << i << ": [" << s.columnstart
                                                   << "," << s.columnend << "] after column " << last;
            last = s.columnend;
        }
    }
    return testing::AssertionSuccess();
}

using setops_model::complement_of;
using setops_model::picture;

// Noise of the given density with some rows forced empty or full.
inline grid random_image(std::mt19937_64& rng, int rows, int cols, double density)
{
    return setops_model::random_with_plain_rows(rng, 1, rows, cols, density);
}

}  // namespace ls2d_morph_test
