// Window searches, masks, relabelling and hole filling on label maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "labelmap/labelmap.h"
#include "tests/support/reference.h"
#include "tests/support/capture.h"

namespace {

// Builds a rows x cols intmatrix and copies v into it in raster order, so v is expected to hold
// rows * cols values. The caller releases the result with intmatrix_free.
intmatrix matrix_of(int rows, int cols, const std::vector<int>& v)
{
    intmatrix m = intmatrix_make(rows, cols);
    std::copy(v.begin(), v.end(), m.data);
    return m;
}

// Copies all rows * cols elements into a vector so that a whole map compares in one EXPECT_EQ. The
// product is formed in size_t rather than in int.
std::vector<int> elements(const intmatrix& m) { return {m.data, m.data + static_cast<size_t>(m.rows) * m.cols}; }

// The hole rule by brute force: background components (flood fill) that along some axis touch
// neither the first nor the last index; all but the keep largest are filled, of equal sizes the
// earlier in raster order first.
grid fill_holes_by_definition(const grid& g, int keep)
{
    // Inverting every pixel makes the background the foreground of a copy, so the reference
    // labeller finds the background components directly.
    grid background = g;
    for (auto& b : background.v) b = !b;
    // Volumes use 6-connectivity for the background components and single-slice grids use
    // 4-connectivity.
    reference_result r = reference_label(background, g.slices > 1 ? 6 : 4);
    std::vector<std::pair<int64_t, int>> holes;
    for (int x = 0; x < static_cast<int>(r.regions.size()); x++) {
        const reference_region& c = r.regions[x];
        // With one slice, min_slice and max_slice are both 0, so the slice clause is false and
        // only rows and columns decide. In "#.#/#.#/###" the background in column 1 spans rows 0
        // to 1 and touches row 0. Its columns run only from 1 to 1, touching neither 0 nor 2, so
        // it is a hole.
        bool hole = (c.min_slice != 0 && c.max_slice != g.slices - 1) || (c.min_row != 0 && c.max_row != g.rows - 1) ||
                    (c.min_col != 0 && c.max_col != g.cols - 1);
        if (hole) holes.emplace_back(c.voxels, x);
    }
    // Pairs sort by voxel count and then by region index. The smallest holes come first, and among
    // equal sizes the lower index comes first.
    std::sort(holes.begin(), holes.end());
    std::vector<bool> fill(r.regions.size());
    // Fills every entry except the last max(keep, 0), which are the largest. With holes of 2, 5
    // and 9 voxels and keep 1 the bound is 2, so the 2 and the 5 are filled and the 9 stays. A
    // keep at or above the number of holes gives a bound of 0 or less, and nothing is filled.
    for (int h = 0; h < static_cast<int>(holes.size()) - std::max(keep, 0); h++) fill[holes[h].second] = true;
    grid out = g;
    for (size_t i = 0; i < out.v.size(); i++)
        if (r.label[i] >= 0 && fill[r.label[i]]) out.v[i] = 1;
    return out;
}

}  // namespace

TEST(labelmap_utilities, relabel)
{
    // Each case gives a 2 x 3 map in raster order, the skip value, the map expected afterwards and
    // the count intmatrix_relabel must return.
    struct {
        const char* name;
        std::vector<int> map;
        int skip;
        std::vector<int> expected;
        int n;
    } cases[] = {
        {"already_compact", {1, 0, -1, 2, 1, 0}, -1, {1, 0, -1, 2, 1, 0}, 3},
        {"gaps", {9, -1, 0, 5, 5, 9}, -1, {2, -1, 0, 1, 1, 2}, 3},
        {"only_skip", {-1, -1, -1, -1, -1, -1}, -1, {-1, -1, -1, -1, -1, -1}, 0},
        {"skip_is_a_label_value", {7, 3, 0, 3, 7, 7}, 7, {7, 1, 0, 1, 7, 7}, 2},
        // Negative elements other than skip have no table entry and stay.
        {"other_negatives_stay", {-1, 4, -5, 4, 2, -1}, -5, {-1, 1, -5, 1, 0, -1}, 2},
    };
    // The cases show renumbering in ascending order of value: in "gaps", 0, 5 and 9 become 0, 1
    // and 2. The count returned is the number of distinct values other than skip.
    for (const auto& c : cases) {
        intmatrix m = matrix_of(2, 3, c.map);
        EXPECT_EQ(intmatrix_relabel(&m, c.skip), c.n) << c.name;
        EXPECT_EQ(elements(m), c.expected) << c.name;
        intmatrix_free(&m);
    }
    // A 2 x 1 x 2 volume with labels 4 and 8 and one skip voxel: 4 becomes 0, 8 becomes 1, and the
    // count is 2.
    intvolume v = intvolume_make(2, 1, 2);
    std::vector<int> vv = {4, -1, 8, 4};
    std::copy(vv.begin(), vv.end(), v.data);
    EXPECT_EQ(intvolume_relabel(&v, -1), 2);
    EXPECT_EQ(std::vector<int>(v.data, v.data + 4), (std::vector<int>{0, -1, 1, 0}));
    intvolume_free(&v);
}

TEST(labelmap_utilities, window_searches_clip_at_the_border)
{
    // 4 x 5
    intmatrix m = matrix_of(4, 5, {-1, -1, -1, -1, 6,
                                   -1, -1, -1, -1, -1,
                                   -1, 3, -1, -1, -1,
                                   -1, -1, -1, 3, 8});
    // At point (0, 0) with reach 1 the window covers rows 0 to 1 and columns 0 to 1, which all
    // hold -1. Reach 2 extends the window to row 2, column 1, where 3 lies.
    EXPECT_EQ(intmatrix_find_label(&m, 0, 0, 1), -1);
    EXPECT_EQ(intmatrix_find_label(&m, 0, 0, 2), 3);
    // Column 5 with reach 1 clips to column 4 over rows 0 to 1, and that area holds 6.
    EXPECT_EQ(intmatrix_find_label(&m, 0, 5, 1), 6);   // point beyond the last column
    EXPECT_EQ(intmatrix_find_label(&m, 3, 4, 0), 8);
    EXPECT_EQ(intmatrix_find_label(&m, 1, 2, -1), -1);  // empty window

    // Renumbered to 6 -> 1, 3 -> 0, 8 -> 2; sizes 1, 2, 1.
    EXPECT_EQ(intmatrix_find_label_minsize(&m, 3, 4, 0, 1, 1), 0);
    // The search renumbered the map in place: the 6 at raster index 4 now reads 1.
    EXPECT_EQ(elements(m)[4], 1);
    // Label 1 holds one pixel. It is not returned with last argument 1 but is returned with 0.
    // Label 0, which holds two pixels, was returned with 1 in the call before.
    EXPECT_EQ(intmatrix_find_label_minsize(&m, 0, 4, 1, 1, 1), -1);
    EXPECT_EQ(intmatrix_find_label_minsize(&m, 0, 4, 1, 1, 0), 1);
    // Over the whole map no label holds more than two pixels, and with last argument 2 nothing is
    // returned.
    EXPECT_EQ(intmatrix_find_label_minsize(&m, 0, 0, 3, 4, 2), -1);

    // Pixels of label 0 (the former 3) become 255 and every other pixel becomes 9. The counts 2
    // and 18 account for all 20 pixels.
    bytematrix mask = intmatrix_label_2_bytematrix(&m, 0, 255, 9);
    EXPECT_EQ(mask.row[2][1], 255);
    EXPECT_EQ(mask.row[3][3], 255);
    EXPECT_EQ(std::count(mask.data, mask.data + 20, 255), 2);
    EXPECT_EQ(std::count(mask.data, mask.data + 20, 9), 18);
    bytematrix_free(&mask);
    intmatrix_free(&m);

    // The map is renumbered even when nothing is found.
    intmatrix g = matrix_of(1, 3, {5, -1, 9});
    // Here 5 and 9 hold one pixel each and nothing is returned, yet both are still renumbered, to
    // 0 and 1.
    EXPECT_EQ(intmatrix_find_label_minsize(&g, 0, 0, 0, 0, 10), -1);
    EXPECT_EQ(elements(g), (std::vector<int>{0, -1, 1}));
    intmatrix_free(&g);

    // A 3 x 2 x 2 volume of -1 with label 4 at (2, 1, 1) and label 7 at (0, 0, 1) and (2, 0, 0).
    intvolume v = intvolume_make(3, 2, 2);
    std::fill(v.data, v.data + 12, -1);
    v.slice[2][1][1] = 4;
    v.slice[0][0][1] = 7;
    v.slice[2][0][0] = 7;
    EXPECT_EQ(intvolume_find_label(&v, 2, 1, 1, 0), 4);
    EXPECT_EQ(intvolume_find_label(&v, 1, 1, 0, 1), 7);
    // The window around (2, 1, 1) with reach 1 holds both 7 and 4, and 7 is returned.
    EXPECT_EQ(intvolume_find_label(&v, 2, 1, 1, 1), 7);
    EXPECT_EQ(intvolume_find_label_minsize(&v, 2, 1, 1, 0, 1, 1, 1), 1);  // 7 -> 1 holds 2
    // After renumbering, label 0 is the former 4 and label 1 is the former 7. Only label 1's two
    // voxels pass the size argument 1, and this window, with no reach across slices, contains
    // neither of them.
    EXPECT_EQ(intvolume_find_label_minsize(&v, 2, 1, 1, 0, 0, 0, 1), -1);
    // Voxels of label 1, the former 7, become 1 and all others become 0. Exactly two voxels read
    // 1, one of them at (0, 0, 1).
    bytevolume bv = intvolume_label_2_bytevolume(&v, 1, 1, 0);
    EXPECT_EQ(std::count(bv.data, bv.data + 12, 1), 2);
    EXPECT_EQ(bv.slice[0][0][1], 1);
    bytevolume_free(&bv);
    intvolume_free(&v);
}

// Maps with no elements: a 0 x 4 matrix and a 2 x 3 x 0 volume. Relabelling counts 0 labels and
// searches return -1. The mask and hole-filling calls must return without touching any element.
TEST(labelmap_utilities, zero_sized_maps_are_not_read)
{
    intmatrix m = intmatrix_make(0, 4);
    EXPECT_EQ(intmatrix_relabel(&m, -1), 0);
    EXPECT_EQ(intmatrix_find_label(&m, 0, 0, 3), -1);
    EXPECT_EQ(intmatrix_find_label_minsize(&m, 0, 0, 3, 3, 0), -1);
    bytematrix b = intmatrix_label_2_bytematrix(&m, 0, 1, 0);
    bytematrix_fill_holes(&b, 1, 0, 0);
    bytematrix_free(&b);
    intmatrix_free(&m);
    intvolume v = intvolume_make(2, 3, 0);
    EXPECT_EQ(intvolume_relabel(&v, -1), 0);
    EXPECT_EQ(intvolume_find_label_minsize(&v, 0, 0, 0, 1, 1, 1, 0), -1);
    bytevolume bv = intvolume_label_2_bytevolume(&v, 0, 1, 0);
    bytevolume_fill_holes(&bv, 1, 0, 0);
    bytevolume_free(&bv);
    intvolume_free(&v);
}

TEST(labelmap_utilities, hole_rule_fixtures)
{
    struct {
        const char* name;
        const char* image;
        int keep;
        const char* expected;
    } cases[] = {
        // Touches the top border, neither the left nor the right: a hole.
        {"open_at_the_top", "#.#/#.#/###", 0, "###/###/###"},
        {"corner_region_is_not_a_hole", "..#/..#/###", 0, "..#/..#/###"},
        {"ring_keep_0", "###/#.#/###", 0, "###/###/###"},
        {"ring_keep_1", "###/#.#/###", 1, "###/#.#/###"},
        {"ring_negative_keep_acts_as_0", "###/#.#/###", -4, "###/###/###"},
        // Holes of 5, 9 and 2 pixels, keep 1: the one of 9 stays.
        {"three_holes",
         "##############/"
         "#.....#...#..#/"
         "#######...####/"
         "#.....#...####/"
         "##############",
         1,
         "##############/"
         "######1...####/"
         "#######...####/"
         "######1...####/"
         "##############"},
    };
    for (const auto& c : cases) {
        grid g = draw(c.image), want = draw(c.expected);
        bytematrix b = bytematrix_make(g.rows, g.cols);
        // Foreground is stored as 200 and background as 3, so the routine must go by its fg and bg
        // arguments rather than by 1 and 0.
        for (size_t i = 0; i < g.v.size(); i++) b.data[i] = g.v[i] ? 200 : 3;
        bytematrix_fill_holes(&b, 200, 3, c.keep);
        std::vector<unsigned char> expected(want.v.size());
        for (size_t i = 0; i < expected.size(); i++) expected[i] = want.v[i] ? 200 : 3;
        // The whole image is compared byte by byte, so a filled pixel written with any value other
        // than 200 also fails.
        EXPECT_EQ(std::vector<unsigned char>(b.data, b.data + expected.size()), expected) << c.name;
        bytematrix_free(&b);
    }
}

TEST(labelmap_utilities, hole_filling_equals_the_hole_rule)
{
    // A fixed seed keeps the 600 images the same from run to run. Because 3, 4 and 5 share no
    // factor, every pairing of volume or image, keep value and width range recurs every 60 trials,
    // ten times in all.
    std::mt19937 rng(21);
    for (int trial = 0; trial < 600; trial++) {
        bool three_d = trial % 3 == 2;
        // Volumes take 1 to 6 slices and 1 to 7 rows. Single-slice images take 1 to 10 rows.
        int slices = three_d ? 1 + static_cast<int>(rng() % 6) : 1;
        int rows = 1 + static_cast<int>(rng() % (three_d ? 7 : 10));
        // Wide images too: (cols + 1) / 2 beyond the 3 x rows labels the tables start with.
        int cols = 1 + static_cast<int>(rng() % (trial % 5 == 0 ? 120 : 14));
        // Foreground density lies between 0.3 and just under 0.8.
        double density = 0.3 + 0.5 * (rng() % 1000) / 1000.0;
        grid g = random_grid(rng(), slices, rows, cols, density);
        const int keeps[] = {0, 1, 2, 1000};
        int keep = keeps[trial % 4];
        // The expected result comes from the brute-force rule applied to the unchanged grid,
        // before the routine overwrites its own copy.
        grid want = fill_holes_by_definition(g, keep);
        std::vector<unsigned char> got;
        if (three_d) {
            bytevolume v = bytevolume_make(slices, rows, cols);
            for (size_t i = 0; i < g.v.size(); i++) v.data[i] = g.v[i];
            // printed_by collects anything the routine prints, which keeps it off the test output.
            printed_by([&] { bytevolume_fill_holes(&v, 1, 0, keep); });
            got.assign(v.data, v.data + g.v.size());
            bytevolume_free(&v);
        } else {
            bytematrix m = bytematrix_make(rows, cols);
            for (size_t i = 0; i < g.v.size(); i++) m.data[i] = g.v[i];
            printed_by([&] { bytematrix_fill_holes(&m, 1, 0, keep); });
            got.assign(m.data, m.data + g.v.size());
            bytematrix_free(&m);
        }
        // ASSERT ends the test at the first mismatch. The message reports trial, dimensions and
        // keep so the case can be rebuilt.
        ASSERT_EQ(got, want.v) << "trial " << trial << ": " << slices << " x " << rows << " x " << cols
                               << " keep " << keep;
    }
}
