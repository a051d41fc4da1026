// Set operations and cavity filling of line-segment volumes: every operation against its dense
// definition on random volumes, the drawn edge rows, operands that are one record, rows whose
// runs touch, the header left alone, cavity filling against the rule by brute force (also past
// 2^32 voxels), and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ls3d/ls3d.h"
#include "ls3d/setops.h"
#include "ls3d/utilities.h"
#include "tests/support/reference.h"
#include "tests/test_ls3d_setops_support.h"
#include "tests/support/capture.h"

namespace {

using namespace ls3d_setops_test;
using namespace setops_model;

// Parameterised over the drawn row cases of the support header.
class setops3d_rows : public testing::TestWithParam<row_case> {};

TEST_P(setops3d_rows, give_the_drawn_row)
{
    const row_case& c = GetParam();
    linesegmentation3dstat a = stat_of(draw(c.a));
    // An empty b means the case is a complement of a; otherwise a is united with b.
    if (*c.b) {
        linesegmentation3dstat b = stat_of(draw(c.b));
        linesegmentation3dstat_union(&a, &b);
        linesegmentation3dstat_free(&b);
    } else {
        linesegmentation3dstat_complement(&a);
    }
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(picture(grid_of(a)), c.want);
    linesegmentation3dstat_free(&a);
}

INSTANTIATE_TEST_SUITE_P(ls3d_setops, setops3d_rows, testing::ValuesIn(row_cases), row_case_name);

TEST(ls3d_setops, agree_with_the_definitions_on_random_volumes)
{
    // Seed 2108 keeps the 250 cases fixed from run to run.
    std::mt19937_64 rng(2108);
    const double densities[] = {0.1, 0.4, 0.6, 0.9};
    for (int c = 0; c < 250; c++) {
        const int slices = 1 + static_cast<int>(rng() % 4), rows = 1 + static_cast<int>(rng() % 5);
        const int cols = 1 + static_cast<int>(rng() % 33);
        // a cycles through the densities with c % 4, b with (c / 4) % 4, so all 16 pairs of
        // densities appear.
        grid ga = random_with_plain_rows(rng, slices, rows, cols, densities[c % 4]);
        grid gb = random_with_plain_rows(rng, slices, rows, cols, densities[(c / 4) % 4]);
        const std::string what = "case " + std::to_string(c) + ": " + picture(ga) + " with " + picture(gb);

        linesegmentation3dstat a = stat_of(ga), b = stat_of(gb);
        // Complementing twice must give back the original voxels.
        linesegmentation3dstat_complement(&a);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, complement_of(ga).v) << what;
        linesegmentation3dstat_complement(&a);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, ga.v) << what << ": complemented twice";

        // The union rewrites a in place and must leave b's voxels as they were.
        linesegmentation3dstat_union(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::unite).v) << what << ": union";
        EXPECT_EQ(grid_of(b).v, gb.v) << what << ": b of the union";
        linesegmentation3dstat_free(&a);

        // a is built again, since the union rewrote it.
        a = stat_of(ga);
        linesegmentation3dstat_difference(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::subtract).v) << what << ": difference";
        EXPECT_EQ(grid_of(b).v, gb.v) << what << ": b of the difference";
        linesegmentation3dstat_free(&a);

        a = stat_of(ga);
        // The intersection leaves b complemented, as checked below, so b is freed right after and
        // never reused.
        linesegmentation3dstat_intersection(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_TRUE(well_formed(b)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::intersect).v) << what << ": intersection";
        EXPECT_EQ(grid_of(b).v, complement_of(gb).v) << what << ": b of the intersection";
        linesegmentation3dstat_free(&a);
        linesegmentation3dstat_free(&b);
        // Stops at the first failing case, so one fault does not flood the output.
        if (HasFailure()) break;
    }
}

TEST(ls3d_setops, equal_copies_and_one_record_as_both_operands)
{
    // 2 slices of 3 rows by 5 columns; none is an empty grid of the same size.
    const grid g = draw("#.##./...../#####|.#.#./#####/.....");
    const grid none(2, 3, 5);
    linesegmentation3dstat a = stat_of(g), b = stat_of(g);
    // Two equal copies give an empty difference, with b unchanged.
    linesegmentation3dstat_difference(&a, &b);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(grid_of(a).v, none.v);
    EXPECT_EQ(grid_of(b).v, g.v);
    linesegmentation3dstat_free(&a);

    a = stat_of(g);
    // With an equal copy the intersection keeps a as it was and leaves b complemented.
    linesegmentation3dstat_intersection(&a, &b);
    EXPECT_EQ(grid_of(a).v, g.v);
    EXPECT_EQ(grid_of(b).v, complement_of(g).v);
    linesegmentation3dstat_free(&b);

    // a with itself: the definitions, not the steps that would read a half-rewritten operand
    linesegmentation3dstat_union(&a, &a);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(grid_of(a).v, g.v);
    linesegmentation3dstat_intersection(&a, &a);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(grid_of(a).v, g.v);
    // a minus itself empties it, after the union and intersection with itself kept it whole.
    linesegmentation3dstat_difference(&a, &a);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(grid_of(a).v, none.v);
    linesegmentation3dstat_free(&a);
}

// Bytes that are neither fg nor bg cut touching runs, more of them than (cols + 1) / 2: the
// operations take the union of the runs and give maximal runs.
TEST(ls3d_setops, rows_of_touching_runs)
{
    // Slice 0 cuts touching runs with the byte 2; slice 1 is all background.
    const unsigned char bytes[] = {2, 2, 2, 2, 0, 2, 1, 2, /**/ 0, 0, 0, 0, 0, 0, 0, 0};
    auto touching = [&] { return linesegmentation3dstat_bin_2_ls(bytes, 2, 1, 8, 1, 0); };
    linesegmentation3dstat a = touching();
    // Six runs, more than the (8 + 1) / 2 = 4 disjoint maximal runs an 8-column row can hold.
    ASSERT_EQ(a.slicetable[0][0].count, 6);
    linesegmentation3dstat_complement(&a);
    EXPECT_TRUE(well_formed(a));
    // Only column 4 is outside the runs of slice 0; slice 1 was empty, so it comes out full.
    EXPECT_EQ(picture(grid_of(a)), "....#...|########");
    linesegmentation3dstat_free(&a);

    a = touching();
    linesegmentation3dstat b = stat_of(draw("......##|#......."));
    // b's columns 6 and 7 are already covered in slice 0, so the union there is unchanged; slice 1
    // gains column 0.
    linesegmentation3dstat_union(&a, &b);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(picture(grid_of(a)), "####.###|#.......");
    linesegmentation3dstat_free(&a);
    linesegmentation3dstat_free(&b);

    // the touching runs as the second operand
    a = stat_of(draw("#.......|.#......"));
    b = touching();
    // The touching runs cover column 0 of slice 0, so a loses it; slice 1 of b is empty, so column
    // 1 there stays.
    linesegmentation3dstat_difference(&a, &b);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(picture(grid_of(a)), "........|.#......");
    linesegmentation3dstat_free(&a);
    linesegmentation3dstat_free(&b);
}

TEST(ls3d_setops, leave_the_header_and_regions_alone)
{
    // 3 slices of 2 rows by 4 columns.
    const grid g = draw("##../..##|#..#/.##.|####/#..#");
    linesegmentation3dstat a = stat_of(g), b = stat_of(draw("..../#...|..../....|#.../...#"));
    // Labelled first, so the region array holds data the operations must not touch.
    linesegmentation3dstat_cc26(&a, -2);
    // A plain struct copy, keeping the header fields and table pointers as they were before the
    // operations.
    const linesegmentation3dstat header = a;
    linesegmentation3dstat_union(&a, &b);
    linesegmentation3dstat_difference(&a, &b);
    linesegmentation3dstat_intersection(&a, &b);
    linesegmentation3dstat_complement(&a);
    linesegmentation3dstat_fill_holes(&a, 0);
    EXPECT_EQ(a.slices, header.slices);
    EXPECT_EQ(a.rows, header.rows);
    EXPECT_EQ(a.cols, header.cols);
    EXPECT_EQ(a.regions, header.regions);
    // The operations rewrite the rows inside the existing tables; the tables themselves are not
    // replaced.
    EXPECT_EQ(a.slicetable, header.slicetable);
    EXPECT_EQ(a.rowblock, header.rowblock);
    EXPECT_EQ(a.regionarray.count, header.regionarray.count);
    EXPECT_EQ(a.regionarray.data, header.regionarray.data);
    linesegmentation3dstat_free(&a);
    linesegmentation3dstat_free(&b);

    // No slices, rows or columns: nothing to do.
    linesegmentation3dstat e = linesegmentation3dstat_init();
    // init leaves 0 slices, rows and columns, so each operation has nothing to do.
    linesegmentation3dstat_complement(&e);
    linesegmentation3dstat_union(&e, &e);
    linesegmentation3dstat_fill_holes(&e, 0);
    EXPECT_EQ(e.slices, 0);
    const unsigned char none[1] = {0};
    // 2 slices of 3 rows with 0 columns; no voxel is read, so a one-byte buffer is enough.
    e = linesegmentation3dstat_bin_2_ls(none, 2, 3, 0, 1, 0);
    linesegmentation3dstat_complement(&e);
    linesegmentation3dstat_fill_holes(&e, 0);
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++) EXPECT_EQ(e.slicetable[z][y].count, 0);
    linesegmentation3dstat_free(&e);
}

TEST(ls3d_setops, widest_volume_that_fits)
{
    // One row of 65536 columns with only the first and the last set.
    grid g(1, 1, 65536);
    g.at(0, 0, 0) = g.at(0, 0, 65535) = 1;
    linesegmentation3dstat a = stat_of(g);
    linesegmentation3dstat_complement(&a);
    ASSERT_EQ(a.slicetable[0][0].count, 1);
    // The complement is the single run between them, columns 1 to 65534.
    EXPECT_EQ(a.slicetable[0][0].data[0].columnstart, 1);
    EXPECT_EQ(a.slicetable[0][0].data[0].columnend, 65534);
    linesegmentation3dstat_complement(&a);
    ASSERT_EQ(a.slicetable[0][0].count, 2);
    // Complementing back restores column 65535, the last value a 16-bit field holds.
    EXPECT_EQ(a.slicetable[0][0].data[1].columnstart, 65535);
    EXPECT_EQ(a.slicetable[0][0].data[1].columnend, 65535);
    linesegmentation3dstat_free(&a);
}

TEST(ls3d_setops_death, refusals)
{
    using two_operands = void (*)(linesegmentation3dstat*, linesegmentation3dstat*);
    struct sizes {
        two_operands op;
        const char* name;
        const char* a;
        const char* b;
    };
    // slices, rows, cols differ in turn
    const sizes differ[] = {
        {[](linesegmentation3dstat* a, linesegmentation3dstat* b) { linesegmentation3dstat_union(a, b); }, "union",
         "##|..", "##"},
        {linesegmentation3dstat_intersection, "intersection", "##/..", "###/.../..."},
        {linesegmentation3dstat_difference, "difference", "##", "###"},
        {linesegmentation3dstat_difference, "difference", "##|##", "##"},
        {[](linesegmentation3dstat* a, linesegmentation3dstat* b) { linesegmentation3dstat_union(a, b); }, "union",
         "##/..", "##"},
    };
    for (const sizes& s : differ)
        EXPECT_EXIT(
            {
                dup2(2, 1);
                linesegmentation3dstat a = stat_of(draw(s.a));
                linesegmentation3dstat b = stat_of(draw(s.b));
                s.op(&a, &b);
            },
            testing::ExitedWithCode(1),
            std::string("ERROR: linesegmentation3dstat_") + s.name + ": sizes: the volumes differ in slices, rows or cols")
            << s.a << " and " << s.b;
    // A record made by hand wider than the 16-bit columns hold.
    using one_operand = void (*)(linesegmentation3dstat*);
    // A hand-set cols of 65537 must be refused by both one-operand operations.
    const std::pair<one_operand, const char*> wide[] = {
        {linesegmentation3dstat_complement, "complement"},
        {[](linesegmentation3dstat* a) { linesegmentation3dstat_fill_holes(a, 0); }, "fill_holes"},
    };
    for (const auto& [op, name] : wide)
        EXPECT_EXIT(
            {
                dup2(2, 1);
                linesegmentation3dstat a = stat_of(draw("#"));
                a.cols = 65537;
                op(&a);
            },
            testing::ExitedWithCode(1), std::string("ERROR: linesegmentation3dstat_") + name + ": cols: too many columns");
}

// ---- cavity filling ----

void expect_filled(const grid& g, int keep, const std::string& what)
{
    // Fills the cavities of g and checks the result against the brute-force rule under the
    // 6-neighbourhood.
    linesegmentation3dstat v = stat_of(g);
    printed_by([&] { linesegmentation3dstat_fill_holes(&v, keep); });  // the labelling's "|" at each growth
    ASSERT_TRUE(well_formed(v)) << what;
    EXPECT_TRUE(filled_by_the_rule(g, grid_of(v), keep, 6)) << what;
    linesegmentation3dstat_free(&v);
}

TEST(ls3d_fill_holes, agrees_with_the_rule_on_random_volumes)
{
    std::mt19937_64 rng(1636);
    const double densities[] = {0.5, 0.65, 0.8};
    // Negative, zero, small, and 1000, more than any small volume has cavities.
    const int keeps[] = {-3, 0, 1, 2, 1000};
    for (int c = 0; c < 150; c++) {
        const int slices = 1 + static_cast<int>(rng() % 6), rows = 1 + static_cast<int>(rng() % 7);
        const int cols = 1 + static_cast<int>(rng() % 9);
        // The grid's seed comes from rng, so each case is fixed by the seed 1636.
        const grid g = random_grid(rng(), slices, rows, cols, densities[c % 3]);
        for (int keep : keeps) expect_filled(g, keep, "case " + std::to_string(c) + ": " + picture(g));
        if (HasFailure()) break;
    }
}

struct hole_case {
    const char* name;
    const char* volume;
    int keep;
    const char* want;
};

// gtest prints each parameter by its name instead of its bytes.
void PrintTo(const hole_case& c, std::ostream* o) { *o << c.name; }

// Two cavities of 5 and 9 voxels in the middle slice, closed by the slices around it.
#define FULL7 "#######/#######/#######/#######/#######/#######/#######"
// Slice of 7 by 7: a 5-voxel cavity in row 1, columns 1 to 5, and a 9-voxel one in rows 3 to 5,
// columns 1 to 3.
#define TWO_CAVITIES "#######/#.....#/#######/#...###/#...###/#...###/#######"
// The middle slice with the 5-voxel cavity filled and the 9-voxel one kept.
#define LARGER_ONLY "#######/#######/#######/#...###/#...###/#...###/#######"

const hole_case hole_cases[] = {
    {"keep_the_larger_of_two", FULL7 "|" TWO_CAVITIES "|" FULL7, 1, FULL7 "|" LARGER_ONLY "|" FULL7},
    {"keep_none", FULL7 "|" TWO_CAVITIES "|" FULL7, 0, FULL7 "|" FULL7 "|" FULL7},
    {"keep_more_than_there_are", FULL7 "|" TWO_CAVITIES "|" FULL7, 3, FULL7 "|" TWO_CAVITIES "|" FULL7},
    {"negative_keep_is_none", "###/###/###|###/#.#/###|###/###/###", -1, "###/###/###|###/###/###|###/###/###"},
    // from the first to the last slice, touching neither the first nor the last row or column
    {"tunnel_through_the_slices", "###/#.#/###|###/#.#/###|###/#.#/###", 0, "###/###/###|###/###/###|###/###/###"},
    // touches the first slice, row and column: along every axis it touches one end
    {"corner_pocket", ".##/###/###|###/###/###|###/###/###", 0, ".##/###/###|###/###/###|###/###/###"},
    // the background around everything touches both ends of every axis
    {"surrounding_background", ".../.../...|.../.#./...|.../.../...", 0, ".../.../...|.../.#./...|.../.../..."},
    // in one slice the rows and columns decide
    {"one_slice", "#####/#.#.#/#####", 0, "#####/#####/#####"},
    // an edge contact does not join background voxels: cavities of 1 and 2 voxels
    {"edge_contact_splits_cavities", "#####/#####/#####|#####/#.###/#####|#####/##..#/#####|#####/#####/#####", 1,
     "#####/#####/#####|#####/#####/#####|#####/##..#/#####|#####/#####/#####"},
    {"no_background", "###/###|###/###", 0, "###/###|###/###"},
};

class fill_holes3d_cases : public testing::TestWithParam<hole_case> {};

TEST_P(fill_holes3d_cases, give_the_drawn_volume)
{
    const hole_case& c = GetParam();
    linesegmentation3dstat v = stat_of(draw(c.volume));
    linesegmentation3dstat_fill_holes(&v, c.keep);
    EXPECT_TRUE(well_formed(v));
    EXPECT_EQ(picture(grid_of(v)), c.want);
    linesegmentation3dstat_free(&v);
}

INSTANTIATE_TEST_SUITE_P(ls3d_fill_holes, fill_holes3d_cases, testing::ValuesIn(hole_cases),
                         [](const testing::TestParamInfo<hole_case>& i) { return std::string(i.param.name); });

TEST(ls3d_fill_holes, hollow_cube)
{
    // a 5 x 5 x 5 block with a 3 x 3 x 3 cavity, in a 7 x 7 x 7 volume
    grid g(7, 7, 7), block(7, 7, 7);
    // A block at coordinates 1 to 5, hollow at 2 to 4, a 3 by 3 by 3 cavity of 27 voxels.
    for (int z = 1; z <= 5; z++)
        for (int y = 1; y <= 5; y++)
            for (int x = 1; x <= 5; x++) {
                const bool inside = z >= 2 && z <= 4 && y >= 2 && y <= 4 && x >= 2 && x <= 4;
                g.at(z, y, x) = !inside;
                block.at(z, y, x) = 1;
            }
    // The 6-neighbourhood hole search finds that one cavity and no other.
    ASSERT_EQ(holes_of(g, 6).size(), 1u);
    EXPECT_EQ(holes_of(g, 6)[0].size, 27);
    for (int keep : {0, 1}) {
        linesegmentation3dstat v = stat_of(g);
        linesegmentation3dstat_fill_holes(&v, keep);
        // keep 0 fills the cavity into the solid block; keep 1 keeps it, so the volume stays as
        // drawn.
        EXPECT_EQ(grid_of(v).v, keep == 0 ? block.v : g.v) << "keep " << keep;
        linesegmentation3dstat_free(&v);
    }
}

// A volume given by the runs of every row, without a dense grid.
template <class Runs>
linesegmentation3dstat volume_of_runs(int slices, int rows, int cols, Runs&& runs_of)
{
    // Builds the record directly: one block of slices * rows row arrays, and a slice table
    // pointing at each slice's first row in it.
    linesegmentation3dstat v = linesegmentation3dstat_init();
    v.slices = slices;
    v.rows = rows;
    v.cols = cols;
    v.rowblock = static_cast<linesegment3darray*>(
        heap_allocate_zeroed_or_exit("test", static_cast<size_t>(slices) * rows, sizeof(linesegment3darray)));
    v.slicetable = static_cast<linesegment3darray**>(heap_allocate_zeroed_or_exit("test", slices, sizeof(void*)));
    for (int z = 0; z < slices; z++) {
        v.slicetable[z] = v.rowblock + static_cast<size_t>(z) * rows;
        for (int y = 0; y < rows; y++) {
            const std::vector<std::pair<int, int>> r = runs_of(z, y);
            linesegment3darray a = linesegment3darray_make(static_cast<int>(r.size()));
            for (size_t i = 0; i < r.size(); i++) {
                // Columns are stored as 16-bit values, which holds for volumes up to 65536
                // columns.
                a.data[i].columnstart = static_cast<uint16_t>(r[i].first);
                a.data[i].columnend = static_cast<uint16_t>(r[i].second);
            }
            v.slicetable[z][y] = a;
        }
    }
    return v;
}

// The 32-bit voxel counts of the labelling wrap past 2^32: a cavity of 7 x 9363 x 65534 =
// 4295163894 voxels counts 196598 there, less than a cavity of 300000 voxels. keep 1 must keep
// the larger one all the same.
TEST(ls3d_fill_holes, cavity_sizes_past_32_bits)
{
    // 11 slices of 9365 rows by 65536 columns, too large to build as a dense grid.
    const int slices = 11, rows = 9365, cols = 65536;
    using runs = std::vector<std::pair<int, int>>;
    auto runs_of = [&](int z, int y) -> runs {
        const runs full{{0, cols - 1}};
        // Slices 1 to 7, rows 1 to 9363, only the first and last columns set: a cavity of 7 * 9363
        // * 65534 voxels, closed by full slices 0 and 8 and full rows 0 and 9364.
        if (z >= 1 && z <= 7 && y >= 1 && y <= rows - 2) return {{0, 0}, {cols - 1, cols - 1}};
        // Slice 9, rows 1 to 5, columns 1 to 60000 empty: 5 * 60000 = 300000 voxels, closed by
        // full slices 8 and 10 and full rows 0 and 6.
        if (z == 9 && y >= 1 && y <= 5) return {{0, 0}, {60001, cols - 1}};
        return full;
    };
    linesegmentation3dstat v = volume_of_runs(slices, rows, cols, runs_of);
    printed_by([&] { linesegmentation3dstat_fill_holes(&v, 1); });
    EXPECT_TRUE(well_formed(v));
    for (int y = 0; y < rows; y++) {
        const linesegment3darray& r = v.slicetable[9][y];
        // Every row of slice 9 must come out as one run to the last column, so the smaller cavity
        // was filled.
        ASSERT_EQ(r.count, 1) << "the smaller cavity is filled, row " << y;
        EXPECT_EQ(r.data[0].columnend, cols - 1);
    }
    for (int z = 1; z <= 7; z++) {
        // The middle row of each cavity slice must still show only its two border columns.
        const linesegment3darray& r = v.slicetable[z][rows / 2];
        ASSERT_EQ(r.count, 2) << "the larger cavity stays, slice " << z;
        EXPECT_EQ(r.data[0].columnend, 0);
        EXPECT_EQ(r.data[1].columnstart, cols - 1);
    }
    linesegmentation3dstat_free(&v);
}

}  // namespace
