// The dense model of the set operations and of hole and cavity filling, for the tests of the 2D
// images and of the volumes alike (an image is a grid of one slice): the definitions of the
// operations on grids, the drawn rows every row-level operation must give, random grids with
// empty and full rows, pictures in draw()'s notation, and the hole rule by brute force.
// Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reference.h"

namespace setops_model {

enum class setop { unite, subtract, intersect };

inline grid combine(const grid& a, const grid& b, setop op)
{
    grid out = a;
    for (size_t i = 0; i < out.v.size(); i++) {
        const bool x = a.v[i], y = b.v[i];
        out.v[i] = op == setop::unite ? (x || y) : op == setop::subtract ? (x && !y) : (x && y);
    }
    return out;
}

inline grid complement_of(grid g)
{
    for (auto& v : g.v) v = !v;
    return g;
}

// Noise of the given density with some rows forced empty or full.
inline grid random_with_plain_rows(std::mt19937_64& rng, int slices, int rows, int cols, double density)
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

// One row through complement (b empty) or union with b.
struct row_case {
    const char* name;
    const char* a;
    const char* b;  // empty: the complement of a
    const char* want;
};

inline void PrintTo(const row_case& c, std::ostream* o) { *o << c.name; }

inline const row_case row_cases[] = {
    {"complement_of_empty", "..........", "", "##########"},
    {"complement_of_full", "##########", "", ".........."},
    {"complement_inner_runs", "..###..##.", "", "##...##..#"},
    {"complement_runs_at_both_ends", "#####..###", "", ".....##..."},
    {"complement_one_run_from_the_start", "###.......", "", "...#######"},
    {"complement_one_run_inside", "...##.....", "", "###..#####"},
    {"complement_one_run_to_the_end", "...#######", "", "###......."},
    {"complement_one_column", "#", "", "."},
    {"union_touching_runs_coalesce", "..###.....", ".....###..", "..######.."},
    {"union_bridges_two_runs", "####..###.", "..######..", "#########."},
    {"union_apart_stays_apart", ".#........", "...#......", ".#.#......"},
    {"union_most_runs_with_empty", "#.#.#.#.#", ".........", "#.#.#.#.#"},
    {"union_most_runs_each_side", "#.#.#.#.#", ".#.#.#.#.", "#########"},
};

inline std::string row_case_name(const testing::TestParamInfo<row_case>& i) { return i.param.name; }

struct enclosed {
    int64_t size;
    std::vector<size_t> cells;
};

// The hole rule itself: background components (nbh 4 in an image, 6 in a volume) that along an
// axis touch neither the first nor the last index.
inline std::vector<enclosed> holes_of(const grid& g, int nbh)
{
    const reference_result r = reference_label(complement_of(g), nbh);
    std::vector<enclosed> all(r.regions.size());
    for (size_t i = 0; i < r.label.size(); i++)
        if (r.label[i] >= 0) all[r.label[i]].cells.push_back(i);
    std::vector<enclosed> out;
    for (size_t k = 0; k < r.regions.size(); k++) {
        const reference_region& c = r.regions[k];
        const bool slices_free = c.min_slice != 0 && c.max_slice != g.slices - 1;
        const bool rows_free = c.min_row != 0 && c.max_row != g.rows - 1;
        const bool cols_free = c.min_col != 0 && c.max_col != g.cols - 1;
        all[k].size = c.voxels;
        if (slices_free || rows_free || cols_free) out.push_back(all[k]);
    }
    return out;
}

// after is before with exactly the holes.size() - keep smallest holes filled (any of equally
// large ones at the boundary; keep below 0 counts as 0).
inline testing::AssertionResult filled_by_the_rule(const grid& before, const grid& after, int keep, int nbh)
{
    const std::vector<enclosed> holes = holes_of(before, nbh);
    grid rest = after;
    std::vector<int64_t> filled, sizes;
    for (const enclosed& h : holes) {
        sizes.push_back(h.size);
        size_t on = 0;
        for (size_t p : h.cells) on += after.v[p] != 0;
        if (on != 0 && on != h.cells.size()) return testing::AssertionFailure() << "a hole filled in part";
        if (on) filled.push_back(h.size);
        for (size_t p : h.cells) rest.v[p] = before.v[p];
    }
    if (rest.v != before.v) return testing::AssertionFailure() << "cells outside the holes changed";
    std::sort(sizes.begin(), sizes.end());
    std::sort(filled.begin(), filled.end());
    const size_t kept = keep < 0 ? 0 : std::min<size_t>(holes.size(), static_cast<size_t>(keep));
    sizes.resize(holes.size() - kept);
    if (filled != sizes)
        return testing::AssertionFailure() << "keep " << keep << ": " << filled.size() << " holes filled of "
                                           << holes.size();
    return testing::AssertionSuccess();
}

}  // namespace setops_model
