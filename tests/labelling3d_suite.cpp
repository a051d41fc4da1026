// What every plain and 32-bit labelling routine of volumes keeps, whole-volume pass or slice
// stream: agreement with the reference labeller and, record for record, with a roomy pass;
// survivors of merges and ties; growth of the region array. The suite runs only where it is
// instantiated, by tests/test_ls3d_passes.cpp for the passes and tests/test_stream3d.cpp for the
// streams; compiled once into the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/labelling3d.h"
#include "tests/support/reference.h"
#include "tests/support/regions3d.h"
#include "tests/support/volumes.h"

TEST_P(labelling3d, agree_with_reference_and_with_the_passes_on_random_volumes)
{
    const std::vector<dims3> shapes =
        spread_shapes({{1, 1, 1}, {1, 1, 40}, {1, 40, 1}, {40, 1, 1}, {1, 40, 40}, {40, 1, 40}, {40, 40, 1},
                       {2, 2, 2}, {3, 1, 7}, {7, 2, 3}, {2, 9, 9}, {24, 24, 24}},
                      160, 20240612, 40);
    const int allocs[] = {-2, 0, 1, 5};
    for (size_t t = 0; t < shapes.size(); t++) {
        const dims3 sh = shapes[t];
        double density = 0.05 + 0.9 * (t % 19) / 18.0;
        grid g = random_grid(3000 + t, sh.slices, sh.rows, sh.cols, density);
        SCOPED_TRACE(testing::Message() << "volume " << t << " " << sh.slices << "x" << sh.rows << "x" << sh.cols
                                        << " density " << density << " region_alloc " << allocs[t % 4]);
        expect_variant(GetParam(), g, allocs[t % 4], static_cast<uint32_t>(t));
        if (HasFailure()) return;
    }
}

TEST_P(labelling3d, blobs_and_fixtures)
{
    std::vector<grid> grids = {blob_grid(7, 12, 32, 40, 0.05, 2), blob_grid(8, 12, 32, 40, 0.5, 2)};
    for (const char* picture :
         {"#", "##/##|##/##", "#|#", "#./.#", "#.|.#", "#/.|./#", "#./..|../.#", "../.#|#./..", "........##/.....###..",
          "#.#.#/#####", "#.#.#/#####/#.#.#", "#..#|####|#..#", ".#|#.", "..../....|..../....", "#.#/###",
          "#.#/.#.|.#./#.#|#.#/.#.", "#..#/.##./#..#|.##./#..#/.##."})
        grids.push_back(draw(picture));
    for (size_t i = 0; i < grids.size(); i++) {
        SCOPED_TRACE(testing::Message() << "grid " << i);
        expect_variant(GetParam(), grids[i], -2, static_cast<uint32_t>(i));
        expect_variant(GetParam(), grids[i], 1, static_cast<uint32_t>(i) + 1);
    }
}

TEST_P(labelling3d, empty_and_degenerate_volumes)
{
    // (with no rows the stated growth test, 0 + 0 >= 0 records, asks for a block before each
    // slice after the first)
    for (const grid& g : {grid(3, 4, 5), grid(1, 0, 5), grid(3, 4, 0), grid(2, 0, 0)}) {
        SCOPED_TRACE(testing::Message() << g.slices << "x" << g.rows << "x" << g.cols);
        outcome o = GetParam().run(g, -2, 1);
        EXPECT_TRUE(o.view.records.empty());
        EXPECT_EQ(o.view.regions, 0);
        EXPECT_EQ(o.view.fault, "");
    }
}

TEST_P(labelling3d, u_shape_keeps_the_dead_record_without_statistics)
{
    // [0,0] counts two segments against [2,2]'s one and survives; its list puts the other
    // region's segment first. The plain routines keep the dead record; the stat ones drop it.
    const labelling3d_variant& v = GetParam();
    outcome o = v.run(draw("#.#/###"), -2, 3);
    ASSERT_EQ(o.view.records.size(), v.stat ? 1u : 2u);
    EXPECT_TRUE(o.view.records[0].live);
    EXPECT_EQ(o.view.records[0].list, (std::vector<seg3>{{0, 0, 2, 2}, {0, 0, 0, 0}, {0, 1, 0, 2}}));
    EXPECT_EQ(o.view.regions, v.stat ? 1 : 0);
    if (!v.stat) {
        EXPECT_FALSE(o.view.records[1].live);
    } else {
        EXPECT_EQ(o.view.records[0].voxels, 5);
        EXPECT_EQ(o.view.records[0].surface, 22);
    }
}

TEST_P(labelling3d, tie_keeps_the_running_region)
{
    // Records in order of creation: Q (top right), C (isolated), P. The last run of row 3 joins P
    // first and then Q with equal counts (3 and 3): P, the running region, survives.
    const labelling3d_variant& v = GetParam();
    outcome o = v.run(draw("........#/..#.....#/....###.#/....#.###"), -2, 2);
    std::vector<size_t> sizes;
    for (const region_view& r : o.view.records) sizes.push_back(r.live ? r.list.size() : 0);
    EXPECT_EQ(sizes, v.stat ? std::vector<size_t>({1, 6}) : std::vector<size_t>({0, 1, 6}));
}

namespace {

struct growth_case {
    const char* name;
    grid g;
    int region_alloc;
    std::vector<std::pair<const char*, const char*>> bars;  // routine, expected output
};

std::vector<growth_case> growth_cases()
{
    // 4 x 4 slices, 2 slices, region_alloc 0 (8 records), two voxels in slice 0: before slice 1
    // the passes test 2 + 16 / K (K = 2 under cc6, 4 under cc26), the two-valued streams
    // 2 + 16 / 2, the thresholded streams as the passes.
    grid two(2, 4, 4);
    two.at(0, 0, 0) = two.at(0, 2, 2) = 1;
    // 5 x 5, 3 slices: 8 isolated voxels in slice 0, none in slice 1, 9 in slice 2: the stated
    // test before slice 2 finds 8 + 25 / 4 < 15 under cc26, yet 17 records must fit in 15.
    grid nine(3, 5, 5);
    for (int y = 0; y < 5; y += 2)
        for (int x = 0; x < 5; x += 2) {
            if (y + x < 8) nine.at(0, y, x) = 1;
            nine.at(2, y, x) = 1;
        }
    return {
        {"stated test", two, 0,
         {{"linesegmentation3d_cc6", "|"}, {"linesegmentation3d_cc26", ""}, {"linesegmentation3dstat_cc6", "|"},
          {"linesegmentation3dstat_cc26", ""}, {"linesegmentation3d_bin_2_ls_cc6", "|"},
          {"linesegmentation3d_bin_2_ls_cc26", "|"}, {"linesegmentation3dstat_bin_2_ls_cc6", "|"},
          {"linesegmentation3dstat_bin_2_ls_cc26", "|"}, {"linesegmentation3dstat_threshbyte_bin_2_ls_cc6", "|"},
          {"linesegmentation3dstat_threshbyte_bin_2_ls_cc26", ""},
          {"linesegmentation3dstat_threshshort_bin_2_ls_cc6", "|"},
          {"linesegmentation3dstat_threshshort_bin_2_ls_cc26", ""}}},
        // slice 0 opens 5 records in one row with room for 1: blocks of rows x slices = 1
        {"first slice opens more than a fixed capacity", draw("#.#.#.#.#"), 1,
         {{"linesegmentation3d_cc26", "||||"}, {"linesegmentation3dstat_cc6", "||||"},
          {"linesegmentation3d_bin_2_ls_cc6", "||||"}, {"linesegmentation3dstat_threshbyte_bin_2_ls_cc26", "||||"}}},
        // the passes count the slice's segments at its start; the streams grow at the row where
        // the room runs short (row 4 of slice 2 under cc26: 15 records, 17 needed)
        {"stated test too weak", nine, 0,
         {{"linesegmentation3d_cc26", "|"}, {"linesegmentation3dstat_cc26", "|"},
          {"linesegmentation3dstat_threshbyte_bin_2_ls_cc26", "|"},
          {"linesegmentation3dstat_threshshort_bin_2_ls_cc26", "|"}}},
    };
}

}  // namespace

TEST_P(labelling3d, growth_prints_as_stated_and_grows_further_where_that_falls_short)
{
    // Each case: the "|" of the routines it names, and the records of a roomy run.
    const labelling3d_variant& v = GetParam();
    for (const growth_case& c : growth_cases()) {
        SCOPED_TRACE(c.name);
        for (auto [name, bars] : c.bars)
            if (std::string(name) == v.name) {
                EXPECT_EQ(v.run(c.g, c.region_alloc, 0).out, bars);
            }
        expect_variant(v, c.g, c.region_alloc, 0);
    }
}

// A name in the growth table that no instance carries would pin nothing.
TEST(labelling3d_tables, growth_table_names_instantiated_routines)
{
    std::vector<std::string> instances;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); i++) {
        const testing::TestSuite& s = *all.GetTestSuite(i);
        if (std::string(s.name()).ends_with("/labelling3d"))
            for (int j = 0; j < s.total_test_count(); j++) instances.push_back(s.GetTestInfo(j)->name());
    }
    for (const growth_case& c : growth_cases())
        for (auto [name, bars] : c.bars) {
            const std::string wanted =
                std::string("growth_prints_as_stated_and_grows_further_where_that_falls_short/") + name;
            EXPECT_NE(std::find(instances.begin(), instances.end(), wanted), instances.end()) << c.name << ": " << name;
        }
}

TEST_P(labelling3d, growth_in_the_middle_of_a_slice_moves_the_array)
{
    // A fixed capacity of 1 grows at nearly every row: later rows and the next slice join and
    // merge through the moved records. Large enough that the region array is a block of its own,
    // which the heap moves when it grows.
    grid g = random_grid(99, 3, 64, 200, 0.3);
    expect_variant(GetParam(), g, 1, 5);
}

TEST_P(labelling3d, rows_stored_a_group_at_a_time_and_dense_rows)
{
    // 256 columns: the streams cut and store the rows of a slice in groups of 63, so 300 rows
    // end in a short group; noise makes every row dense, sparse noise and blobs few.
    for (double density : {0.5, 0.15, 0.85}) {
        SCOPED_TRACE(testing::Message() << "noise " << density);
        expect_variant(GetParam(), random_grid(4242, 3, 300, 256, density), -2, 9);
    }
    expect_variant(GetParam(), blob_grid(43, 3, 300, 256, 0.5, 2), -2, 10);
}

TEST_P(labelling3d, rows_as_wide_as_the_column_bitmaps_and_wider)
{
    // Rows of up to 8192 columns are first met with bitmaps of their candidate rows' columns;
    // wider ones are only scanned. Noise makes the rows dense, blobs make runs span words.
    for (int cols : {8192, 8193}) {
        SCOPED_TRACE(testing::Message() << cols << " columns");
        expect_variant(GetParam(), random_grid(77, 3, 12, cols, 0.6), -2, 11);
        expect_variant(GetParam(), blob_grid(78, 3, 12, cols, 0.5, 2), -2, 12);
    }
}

TEST_P(labelling3d, region_alloc_beyond_the_volume_takes_what_the_volume_can_hold)
{
    // First capacities and growth blocks of (1 - region_alloc) x rows x slices records, or a fixed
    // count, far beyond any volume: each array takes at most what the volume's rows can hold, so
    // nothing grows, nothing is printed and the records are those of a roomy pass.
    const labelling3d_variant& v = GetParam();
    const int huge[] = {INT_MIN, INT_MIN + 1, 1 - INT_MAX, INT_MAX};
    const grid grids[] = {random_grid(1, 3, 8, 12, 0.4), random_grid(2, 5, 20, 1, 0.7), random_grid(3, 4, 7, 3, 0.9),
                          random_grid(4, 6, 30, 40, 0.5), grid(2, 3, 4)};
    for (const grid& g : grids)
        for (int region_alloc : huge) {
            SCOPED_TRACE(testing::Message() << g.slices << "x" << g.rows << "x" << g.cols << " region_alloc "
                                            << region_alloc);
            const reference_result ref = reference_label(g, v.nbh);
            const outcome roomy = roomy_pass(g, v.nbh, v.stat);
            outcome o = v.run(g, region_alloc, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(check_against_reference(g, ref, o.view, v.stat), "");
            EXPECT_EQ(compare_records(o.view, roomy.view), "");
        }
}
