// Dilation of line-segment volumes by run-coded structuring elements: agreement with a brute-force
// dilation of the dense grid, the convention for asymmetric elements, the element records, and
// the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ls3d/dilate.h"
#include "ls3d/ls3d.h"
#include "segments/rowdilate.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

namespace {

// A mask from a picture ('#' a member) and its centre.
structuringelement3dmask mask_of(const std::string& picture, int cs, int cr, int cc)
{
    // The picture's slice, row and column counts become the mask's dimensions, but the centre is
    // taken as given and may lie outside them; the fixtures use column centres of -3 and 5 on a
    // three-column mask.
    grid g = draw(picture);
    structuringelement3dmask m = structuringelement3dmask_make(g.slices, g.rows, g.cols, cs, cr, cc);
    for (int i = 0; i < g.slices; i++)
        for (int j = 0; j < g.rows; j++)
            for (int k = 0; k < g.cols; k++) m.slice[i][j][k] = g.at(i, j, k);
    return m;
}

// The definition: output voxel set when a member of the element centred on it (run 0 of each
// element row only, for the one-run form) lies on a foreground voxel.
grid brute_dilate(const grid& in, const structuringelement3dmask& m, bool first_run_only)
{
    // Offsets of one member from the mask centre, in slices, rows and columns.
    struct cell {
        int dz, dy, dx;
    };
    std::vector<cell> cells;
    for (int i = 0; i < m.slices; i++)
        for (int j = 0; j < m.rows; j++) {
            // Starting at -1 makes the first member of a row open run 0. In the row ".##.#",
            // column 1 opens run 0 and column 4 opens run 1, so the one-run form keeps only
            // columns 1 and 2.
            int run = -1;
            for (int k = 0; k < m.cols; k++) {
                // Only a byte equal to 1 is a member; the element records test expects bytes 2 and
                // 255 to be ignored as well.
                bool member = m.slice[i][j][k] == 1;
                // A member opens a new run when it stands in column 0 or its left neighbour is not
                // a member.
                if (member && (k == 0 || m.slice[i][j][k - 1] != 1)) run++;
                if (member && (!first_run_only || run == 0))
                    cells.push_back({i - m.centre_slice, j - m.centre_row, k - m.centre_col});
            }
        }
    grid out(in.slices, in.rows, in.cols);
    for (int z = 0; z < in.slices; z++)
        for (int y = 0; y < in.rows; y++)
            for (int x = 0; x < in.cols; x++)
                for (const cell& c : cells) {
                    // The output voxel looks at the input at its own position plus the offset, so
                    // the element acts reflected. With ".#" centred on column 0 the offset is +1,
                    // out(x) = in(x + 1), and "#####..." becomes "####....".
                    int zz = z + c.dz, yy = y + c.dy, xx = x + c.dx;
                    // Neighbours outside the volume count as background, so nothing is dilated in
                    // from beyond the frame.
                    if (in.inside(zz, yy, xx) && in.at(zz, yy, xx)) {
                        out.at(z, y, x) = 1;
                        // One foreground hit settles the voxel, so the remaining offsets are
                        // skipped.
                        break;
                    }
                }
    return out;
}

// A table pair counts as absent only when both halves hold 0xffff, as the element records test
// expects of fresh tables.
bool absent(const intpair& p) { return p.first == 0xffff && p.second == 0xffff; }

using runs = std::vector<std::pair<int, int>>;

// Returns the maximal runs of one grid row as inclusive (first, last) column pairs, left to right.
runs runs_of(const grid& g, int z, int y)
{
    runs r;
    for (int x = 0; x < g.cols; x++) {
        // Background voxels and voxels continuing a run already recorded start nothing.
        if (!g.at(z, y, x) || (x > 0 && g.at(z, y, x - 1))) continue;
        int e = x;
        while (e + 1 < g.cols && g.at(z, y, e + 1)) e++;
        r.push_back({x, e});
    }
    return r;
}

// Every row of v holds exactly the maximal runs of g's row (so sorted, disjoint, not touching,
// within the volume), with only the columns written, and its storage holds its count.
void expect_rows(const linesegmentation3dstat& v, const grid& g, const std::string& what)
{
    // ASSERT returns from this helper on a size mismatch, so the row loop below never indexes past
    // either volume.
    ASSERT_EQ(v.slices, g.slices);
    ASSERT_EQ(v.rows, g.rows);
    ASSERT_EQ(v.cols, g.cols);
    for (int z = 0; z < g.slices; z++)
        for (int y = 0; y < g.rows; y++) {
            const linesegment3darray& row = v.slicetable[z][y];
            runs got;
            for (int i = 0; i < row.count; i++) {
                const linesegment3d& s = row.data[i];
                got.push_back({s.columnstart, s.columnend});
                // Dilation is expected to write only the two column fields, leaving slice, row and
                // next as zero and null.
                EXPECT_TRUE(s.slice == 0 && s.row == 0 && s.next == nullptr) << what;
            }
            // Comparing with maximal runs forces every result row to be sorted, disjoint and not
            // touching.
            EXPECT_EQ(got, runs_of(g, z, y)) << what << ": slice " << z << ", row " << y;
            // The row's allocation must be large enough for its count of segments.
            EXPECT_GE(heap_usable_size(row.data), row.count * sizeof(linesegment3d));
        }
}

// Runs one dilation in place, paints the resulting segments into a dense grid and releases both
// the volume and the converted element.
grid dilated(const grid& in, const structuringelement3dmask& m, bool onerun)
{
    // The dilation functions work on the volume in place, so a fresh volume is built from the grid
    // for each call.
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(in);
    structuringelement3d se = structuringelement3dmask_2_structuringelement3d(&m);
    if (onerun)
        linesegmentation3dstat_dilate_onerun(&v, &se);
    else
        linesegmentation3dstat_dilate(&v, &se);
    grid out(v.slices, v.rows, v.cols);
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++)
            for (int i = 0; i < v.slicetable[z][y].count; i++) {
                const linesegment3d& s = v.slicetable[z][y].data[i];
                // Segment ends are inclusive, so columnstart through columnend are all painted.
                for (int x = s.columnstart; x <= s.columnend; x++) out.at(z, y, x) = 1;
            }
    // Because out was painted from v itself, this check covers only the form of the rows: maximal
    // runs, untouched fields and sufficient storage. The values are checked by the callers.
    expect_rows(v, out, "rows well formed");
    structuringelement3d_free(&se);
    linesegmentation3dstat_free(&v);
    return out;
}

// Checks both dilation forms against the brute-force definition, reusing one converted element for
// both.
void expect_dilation(const grid& in, const structuringelement3dmask& m, const std::string& what)
{
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(in);
    structuringelement3d se = structuringelement3dmask_2_structuringelement3d(&m);
    linesegmentation3dstat_dilate(&v, &se);
    expect_rows(v, brute_dilate(in, m, false), what + ", all runs");
    linesegmentation3dstat_free(&v);
    // The first dilation overwrote v, so the volume is rebuilt before the one-run form is tried on
    // the same input.
    v = volume_from_grid<linesegmentation3dstat>(in);
    linesegmentation3dstat_dilate_onerun(&v, &se);
    expect_rows(v, brute_dilate(in, m, true), what + ", run 0");
    linesegmentation3dstat_free(&v);
    structuringelement3d_free(&se);
}

// One hand-drawn case: the input volume, the mask with its centre (cs, cr, cc), and the pictures
// expected from the all-runs and the run-0 dilation.
struct fixture {
    const char* name;
    const char* volume;
    const char* mask;
    int cs, cr, cc;
    const char* all_runs;  // expected pictures
    const char* run_0;
};

// Lets gtest print a fixture by its name instead of its raw bytes.
void PrintTo(const fixture& f, std::ostream* o) { *o << f.name; }

// The convention pinned by hand: the element is reflected, widened runs that touch coalesce,
// nothing leaves the frame.
const fixture fixtures[] = {
    {"row_of_five", ".....#....", "#####", 0, 0, 2, "...#####..", "...#####.."},
    {"left_border", "#.........", "#####", 0, 0, 2, "###.......", "###......."},
    {"right_border", ".........#", "#####", 0, 0, 2, ".......###", ".......###"},
    {"touching_after_widening", "#..#....", "###", 0, 0, 1, "#####...", "#####..."},
    {"members_left_of_centre", "#......./#####...", "#.#", 0, 0, 2, "#.#...../#######.", "..#...../..#####."},
    {"shift_left", "#......./#####...", ".#", 0, 0, 0, "......../####....", "......../####...."},
    {"two_runs", ".....#....", ".##.#", 0, 0, 2, "...#.##...", ".....##..."},
    {"slices_before_and_after", "#|.|.|.|.|.", "#|#|#|#|#", 2, 0, 0, "#|#|#|.|.|.", "#|#|#|.|.|."},
    {"rows_below_centre", "..../.#../..../....", "#/#/#", 0, 0, 0, ".#../.#../..../....", ".#../.#../..../...."},
    {"rows_above_centre", "..../.#../..../....", "#/#/#", 0, 2, 0, "..../.#../.#../.#..", "..../.#../.#../.#.."},
    {"empty_element", "##.#|.##.", "...|...", 1, 0, 1, "....|....", "....|...."},
    {"centre_left_of_the_mask", ".........#", "###", 0, 0, -3, "....###...", "....###..."},
    {"centre_right_of_the_mask", "#.........", "###", 0, 0, 5, "...###....", "...###...."},
};

// Each entry of fixtures becomes its own test instance.
class dilate_fixture : public testing::TestWithParam<fixture> {};

TEST_P(dilate_fixture, gives_the_drawn_rows)
{
    const fixture& f = GetParam();
    grid in = draw(f.volume);
    structuringelement3dmask m = mask_of(f.mask, f.cs, f.cr, f.cc);
    // all comes from linesegmentation3dstat_dilate, first from
    // linesegmentation3dstat_dilate_onerun.
    grid all = dilated(in, m, false), first = dilated(in, m, true);
    EXPECT_EQ(all.v, draw(f.all_runs).v);
    EXPECT_EQ(first.v, draw(f.run_0).v);
    // The definition agrees with the drawings.
    EXPECT_EQ(brute_dilate(in, m, false).v, all.v);
    EXPECT_EQ(brute_dilate(in, m, true).v, first.v);
    // Only the mask is freed here; dilated has already released the volume and the converted
    // element.
    structuringelement3dmask_free(&m);
}

// Instances are named after the fixture, so a failure shows, for example, two_runs.
INSTANTIATE_TEST_SUITE_P(ls3d_dilate, dilate_fixture, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<fixture>& i) { return std::string(i.param.name); });

TEST(ls3d_dilate, single_voxel_by_a_cube_gives_the_cube)
{
    // A single voxel in the middle of an 11-cube, dilated by a full 3x3x3 cube centred at (1,1,1),
    // should give the cube spanning 4 to 6 on each axis. Every element row is a single run, so
    // both forms must agree.
    grid in(11, 11, 11);
    in.at(5, 5, 5) = 1;
    structuringelement3dmask m = mask_of("###/###/###|###/###/###|###/###/###", 1, 1, 1);
    grid out = dilated(in, m, true);
    grid want(11, 11, 11);
    for (int z = 4; z <= 6; z++)
        for (int y = 4; y <= 6; y++)
            for (int x = 4; x <= 6; x++) want.at(z, y, x) = 1;
    EXPECT_EQ(out.v, want.v);
    EXPECT_EQ(dilated(in, m, false).v, want.v);
    structuringelement3dmask_free(&m);
}

// Random volumes and random elements, asymmetric, with holes in their rows (several runs), centres
// at the border and beyond it in the columns.
TEST(ls3d_dilate, agrees_with_the_definition_on_random_volumes)
{
    // A fixed seed makes every run of the test see the same 400 cases.
    std::mt19937_64 rng(20240611);
    // Both bounds of pick are inclusive.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double densities[] = {0.05, 0.2, 0.5, 0.8};
    for (int c = 0; c < 400; c++) {
        const int slices = pick(1, 8), rows = pick(1, 8), cols = pick(1, 30);
        // The volume density cycles with c and the mask fill with c / 4, so each block of 16 cases
        // covers all 16 combinations.
        grid in = random_grid(rng(), slices, rows, cols, densities[c % 4]);
        const int ms = pick(1, 4), mr = pick(1, 4), mc = pick(1, 8);
        // The centre slice and row lie inside the mask, while the centre column ranges from 3
        // before the first column to 2 past the last, reaching outside on either side.
        structuringelement3dmask m = structuringelement3dmask_make(ms, mr, mc, pick(0, ms - 1), pick(0, mr - 1),
                                                                   pick(-3, mc + 2));
        const double fill = densities[(c / 4) % 4];
        // The mask's flat storage is filled directly with 0 or 1 bytes.
        for (int i = 0; i < ms * mr * mc; i++) m.data[i] = std::uniform_real_distribution<double>(0, 1)(rng) < fill;
        expect_dilation(in, m, "case " + std::to_string(c));
        structuringelement3dmask_free(&m);
        // Stops at the first failing case, so one fault does not flood the output.
        if (HasFailure()) break;
    }
}

// Elements reaching further than the volume in every direction, and volumes of one slice, row or
// column.
TEST(ls3d_dilate, elements_larger_than_the_volume)
{
    std::mt19937_64 rng(7);
    const int shapes[][3] = {{1, 1, 1}, {1, 1, 9}, {1, 6, 1}, {6, 1, 1}, {3, 4, 5}};
    for (const auto& s : shapes) {
        grid in = random_grid(rng(), s[0], s[1], s[2], 0.3);
        // Centred at (4, 5, 6), the 9x9x13 element has members up to 4 slices away, 5 rows on one
        // side and 3 on the other, and 6 columns either way. That reaches past every tested
        // volume.
        structuringelement3dmask m = structuringelement3dmask_make(9, 9, 13, 4, 5, 6);
        // Roughly one byte in three becomes a member.
        for (int i = 0; i < 9 * 9 * 13; i++) m.data[i] = (rng() % 3) == 0;
        expect_dilation(in, m, std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]));
        structuringelement3dmask_free(&m);
    }
}

// Rows that are not maximal (touching segments, more of them than (cols + 1) / 2) are taken
// whole, also into the copies of the slices before the output slice.
TEST(ls3d_dilate, rows_of_touching_segments)
{
    // Two slices of three 8-column rows, all background; only row 1 of each slice is filled in by
    // hand below.
    grid in = draw("......../......../........|......../......../........");
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(in);
    for (int z = 0; z < 2; z++) {
        // Row 1 of each slice is replaced by eight one-column segments that touch each other. That
        // is more than the (8 + 1) / 2 = 4 a maximal row could hold.
        linesegment3darray_free(&v.slicetable[z][1]);
        v.slicetable[z][1] = linesegment3darray_make(8);
        for (int i = 0; i < 8; i++) {
            v.slicetable[z][1].data[i].columnstart = static_cast<uint16_t>(i);
            v.slicetable[z][1].data[i].columnend = static_cast<uint16_t>(i);
        }
    }
    structuringelement3dmask m = mask_of("#|#", 1, 0, 0);  // slice z - 1 and z
    structuringelement3d se = structuringelement3dmask_2_structuringelement3d(&m);
    linesegmentation3dstat_dilate(&v, &se);
    // The touching segments must come out coalesced into the single run [0, 7] in both slices.
    expect_rows(v, draw("......../########/........|......../########/........"), "touching");
    structuringelement3d_free(&se);
    structuringelement3dmask_free(&m);
    linesegmentation3dstat_free(&v);
}

TEST(ls3d_dilate, leaves_the_header_and_regions_alone)
{
    grid in = draw("#../...|.#./...");
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(in);
    // Arbitrary region data is placed in the header; the dilation must leave the count, the array
    // and its storage pointer as they are.
    v.regions = 7;
    v.regionarray = region3dstatarray_make(3);
    region3dstat* regions = v.regionarray.data;
    // A three-wide element centred on its middle column widens each run by one column on both
    // sides. That gives "##." from "#.." and "###" from ".#.".
    structuringelement3dmask m = mask_of("###", 0, 0, 1);
    structuringelement3d se = structuringelement3dmask_2_structuringelement3d(&m);
    linesegmentation3dstat_dilate_onerun(&v, &se);
    EXPECT_EQ(v.regions, 7);
    EXPECT_EQ(v.regionarray.count, 3);
    EXPECT_EQ(v.regionarray.data, regions);
    expect_rows(v, draw("##./...|###/..."), "header");
    structuringelement3d_free(&se);
    structuringelement3dmask_free(&m);
    linesegmentation3dstat_free(&v);

    // No slices: nothing to do. A released element has no runs: every row becomes empty.
    linesegmentation3dstat empty = linesegmentation3dstat_init();
    se = structuringelement3d_make(1, 2, 2, 2, 2);
    linesegmentation3dstat_dilate(&empty, &se);
    // With no slices the dilation returns without failing and leaves the volume empty.
    EXPECT_EQ(empty.slices, 0);
    structuringelement3d_free(&se);
    // v was released above, so it is rebuilt from the same grid before the released element is
    // applied.
    v = volume_from_grid<linesegmentation3dstat>(in);
    linesegmentation3dstat_dilate(&v, &se);
    // The expected result keeps the input's 2x2x3 shape with every row empty.
    expect_rows(v, grid(2, 2, 3), "released element");
    linesegmentation3dstat_free(&v);
}

TEST(ls3d_dilate, element_records)
{
    // Every pair absent, each table entry its own pair inside the store.
    structuringelement3d se = structuringelement3d_make(2, 1, 2, 3, 1);
    // The bound of the store this test uses: 2 * 5 * 6 = 60 pairs, of which the loops below visit
    // 40.
    const size_t pairs = 2 * (1 + 2 + 2) * (3 + 1 + 2);
    std::vector<const intpair*> seen;
    // Each visited entry must point into the store and start out absent.
    auto visit = [&](const intpair* p) {
        EXPECT_TRUE(p >= se.pairstore && p < se.pairstore + pairs);
        EXPECT_TRUE(absent(*p));
        seen.push_back(p);
    };
    // The loops follow the make arguments: run index below 2, before tables over dz 0 to 1, after
    // tables over 1 to 2, above tables over dy 0 to 3, below tables over dy 1. Offset 0 is reached
    // only through the before and above tables.
    for (int r = 0; r < 2; r++) {
        for (int dz = 0; dz <= 1; dz++) {
            for (int dy = 0; dy <= 3; dy++) visit(&se.beforeabovepairs[r][dz][dy]);
            for (int dy = 1; dy <= 1; dy++) visit(&se.beforebelowpairs[r][dz][dy]);
        }
        for (int dz = 1; dz <= 2; dz++) {
            for (int dy = 0; dy <= 3; dy++) visit(&se.afterabovepairs[r][dz][dy]);
            for (int dy = 1; dy <= 1; dy++) visit(&se.afterbelowpairs[r][dz][dy]);
        }
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, any two table entries sharing a pair would sit next to each other, so finding
    // no neighbours that are equal proves every entry is distinct.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    structuringelement3d_free(&se);
    // Freeing resets the counts to zero and every pointer to null.
    EXPECT_TRUE(se.maxruns == 0 && se.before == 0 && se.after == 0 && se.above == 0 && se.below == 0);
    EXPECT_TRUE(!se.beforeabovepairs && !se.beforebelowpairs && !se.afterabovepairs && !se.afterbelowpairs &&
                !se.pairpointers && !se.pairstore);
    // A second free of the reset element must do nothing harmful.
    structuringelement3d_free(&se);

    // Runs from the left, as offsets from the centre column.
    structuringelement3dmask m = mask_of(".##.#", 0, 0, 2);
    se = structuringelement3dmask_2_structuringelement3d(&m);
    EXPECT_EQ(se.maxruns, 2);
    EXPECT_TRUE(se.before == 0 && se.after == 0 && se.above == 0 && se.below == 0);
    EXPECT_EQ(se.beforeabovepairs[0][0][0].first, -1);
    EXPECT_EQ(se.beforeabovepairs[0][0][0].second, 0);
    EXPECT_EQ(se.beforeabovepairs[1][0][0].first, 2);
    EXPECT_EQ(se.beforeabovepairs[1][0][0].second, 2);
    structuringelement3d_free(&se);
    structuringelement3dmask_free(&m);

    // Offsets and tables of a mask with the centre inside: slice 0 is before it, row 2 below.
    m = mask_of("#../.../...|.../.../..#", 1, 1, 1);
    se = structuringelement3dmask_2_structuringelement3d(&m);
    EXPECT_TRUE(se.maxruns == 1 && se.before == 1 && se.after == 0 && se.above == 1 && se.below == 1);
    EXPECT_EQ(se.beforeabovepairs[0][1][1].first, -1);
    EXPECT_EQ(se.beforebelowpairs[0][0][1].first, 1);
    // The centre row of the centre slice has no member, so its pair stays absent.
    EXPECT_TRUE(absent(se.beforeabovepairs[0][0][0]));
    structuringelement3d_free(&se);
    structuringelement3dmask_free(&m);

    // Without members: one run table, every pair absent. Bytes other than 1 are not members.
    m = structuringelement3dmask_make(2, 2, 3, 0, 1, 1);
    m.slice[0][0][0] = 2;
    m.slice[1][1][2] = 255;
    se = structuringelement3dmask_2_structuringelement3d(&m);
    // Even an element without members gets one run table.
    EXPECT_EQ(se.maxruns, 1);
    for (int dy = 0; dy <= 1; dy++) EXPECT_TRUE(absent(se.beforeabovepairs[0][0][dy]));
    EXPECT_TRUE(absent(se.afterabovepairs[0][1][0]));
    EXPECT_TRUE(absent(se.afterabovepairs[0][1][1]));
    structuringelement3d_free(&se);
    structuringelement3dmask_free(&m);
}

TEST(ls3d_dilate, refusals)
{
    // EXPECT_EXIT runs the block in a child and matches the pattern against its stderr. dup2
    // points stdout at stderr, so a message written to either stream is seen.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            structuringelement3d_make(1, 0, -1, 0, 0);
        },
        testing::ExitedWithCode(1), "ERROR: structuringelement3d_make: counts: should not be negative");
    // A centre slice of 2 lies outside a mask of two slices.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            structuringelement3dmask m = structuringelement3dmask_make(2, 2, 2, 2, 0, 0);
            structuringelement3dmask_2_structuringelement3d(&m);
        },
        testing::ExitedWithCode(1), "ERROR: structuringelement3dmask_2_structuringelement3d: centre slice");
    // A row centre of -1 lies outside the mask.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            structuringelement3dmask m = structuringelement3dmask_make(2, 2, 2, 0, -1, 0);
            structuringelement3dmask_2_structuringelement3d(&m);
        },
        testing::ExitedWithCode(1), "ERROR: structuringelement3dmask_2_structuringelement3d: centre row");
    // Column centres outside the mask are accepted elsewhere, but INT_MIN is refused: the member
    // at column 1 would have offset 1 - INT_MIN, which does not fit an int.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            structuringelement3dmask m = structuringelement3dmask_make(1, 1, 2, 0, 0, INT_MIN);
            m.data[1] = 1;
            structuringelement3dmask_2_structuringelement3d(&m);
        },
        testing::ExitedWithCode(1), "ERROR: structuringelement3dmask_2_structuringelement3d: centre column");
    // Columns beyond 65535 do not fit the segments.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(grid(1, 1, 65537));
            structuringelement3d se = structuringelement3d_make(1, 0, 0, 0, 0);
            linesegmentation3dstat_dilate(&v, &se);
        },
        testing::ExitedWithCode(1), "ERROR: linesegmentation3dstat_dilate: cols");
    // A hand-built pair whose last column lies before its first, in each of the four tables.
    for (int table = 0; table < 4; table++)
        for (bool all_runs : {false, true}) {
            // A pair whose end column 1 lies before its start column 2.
            const intpair inverted{2, 1};
            // The pattern's optional group accepts the message from either dilation function.
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(draw("#.#|.#."));
                    structuringelement3d se = structuringelement3d_make(1, 1, 1, 1, 1);
                    intpair* p = table == 0   ? &se.beforeabovepairs[0][0][0]
                                 : table == 1 ? &se.beforebelowpairs[0][1][1]
                                 : table == 2 ? &se.afterabovepairs[0][1][1]
                                              : &se.afterbelowpairs[0][1][1];
                    *p = inverted;
                    if (all_runs)
                        linesegmentation3dstat_dilate(&v, &se);
                    else
                        linesegmentation3dstat_dilate_onerun(&v, &se);
                },
                testing::ExitedWithCode(1), "ERROR: linesegmentation3dstat_dilate(_onerun)?: structuringelement3d: a run ends before it starts")
                << "table " << table;
        }
}

TEST(ls3d_dilate, window_records)
{
    // A block of segment rows, slice copies of row records pointing into it, and the ring order.
    linesegment3dvolume store = linesegment3dvolume_make(2, 3, 4);
    // Rows are stored slice-major, each of cols segments, so slice 1 row 2 begins at (1 * 3 + 2) *
    // 4 = 20.
    EXPECT_EQ(store.slice[1][2], store.data + (1 * 3 + 2) * 4);
    for (int i = 0; i < 2 * 3 * 4; i++) EXPECT_EQ(store.data[i].next, nullptr);
    // Copies for two slices, each later given one record per row, and a ring order of pointers
    // that starts out null.
    linesegment3darrayarrayarray copies = linesegment3darrayarrayarray_make(2);
    linesegment3darrayarrayptrarray order = linesegment3darrayarrayptrarray_make(2);
    EXPECT_EQ(order.data[0], nullptr);
    EXPECT_EQ(order.data[1], nullptr);
    for (int j = 0; j < 2; j++) {
        copies.data[j] = linesegment3darrayarray_make(3);
        for (int y = 0; y < 3; y++) {
            EXPECT_EQ(copies.data[j].data[y].count, 0);
            // Each copied row record gets count 0 and points into the shared store rather than
            // owning storage.
            copies.data[j].data[y] = linesegment3darray{0, store.slice[j][y]};
        }
        // The ring is filled in reverse, so order.data[0] refers to the copies of slice 1.
        order.data[1 - j] = &copies.data[j];
    }
    EXPECT_EQ(order.data[0]->data[2].data, store.data + (1 * 3 + 2) * 4);
    // Each slice's row records are freed before the outer array that holds them.
    for (int j = 0; j < 2; j++) linesegment3darrayarray_free(&copies.data[j]);
    linesegment3darrayarrayarray_free(&copies);
    linesegment3darrayarrayptrarray_free(&order);
    linesegment3dvolume_free(&store);
    // Freeing resets count and data, and the volume's slice table, to zero and null.
    EXPECT_EQ(copies.count, 0);
    EXPECT_EQ(copies.data, nullptr);
    EXPECT_EQ(store.slice, nullptr);
    linesegment3darrayarrayptrarray_free(&order);  // a second release does nothing

    linesegment3darrayarray e = linesegment3darrayarray_make_empty();
    linesegment3dvolume f = linesegment3dvolume_make_empty();
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.data, nullptr);
    // The empty volume has zero in all three dimensions.
    EXPECT_EQ(f.slices + f.rows + f.cols, 0);
    EXPECT_EQ(f.data, nullptr);
    linesegment3darrayarray_free(&e);
    linesegment3dvolume_free(&f);
}

TEST(ls3d_dilate, widest_volume_that_fits)
{
    // 65536 columns, so the last column is 65535, the largest value a 16-bit column field holds.
    grid in(1, 1, 65536);
    in.at(0, 0, 65535) = 1;
    in.at(0, 0, 0) = 1;
    structuringelement3dmask m = mask_of("###", 0, 0, 1);
    // Each voxel widens by one on both sides and is clipped at the frame, leaving [0, 1] and
    // [65534, 65535].
    EXPECT_EQ(runs_of(dilated(in, m, false), 0, 0), (runs{{0, 1}, {65534, 65535}}));
    structuringelement3dmask_free(&m);
}

// The row-level merge over a segment of another layout (that of a 2D image row), with window shapes
// given by radii: the rectangle and the cross, against their definitions.
struct rowsegment {
    // The test sets only the column fields; row and next stay as array1d_make left them.
    int32_t row;
    rowsegment* next;
    uint16_t columnstart;
    uint16_t columnend;
};

TEST(ls3d_dilate, row_merge_with_window_shapes)
{
    std::mt19937_64 rng(99);
    for (int c = 0; c < 200; c++) {
        const int rows = 1 + static_cast<int>(rng() % 9), cols = 1 + static_cast<int>(rng() % 40);
        // h is the row radius (0 to 2), w the column radius (0 to 3).
        const int h = static_cast<int>(rng() % 3), w = static_cast<int>(rng() % 4);
        // Odd cases use the cross, even cases the full rectangle.
        const bool cross = c % 2;
        grid in = random_grid(rng(), 1, rows, cols, 0.1 + 0.1 * (c % 6));
        std::vector<array1d<rowsegment>> input(rows), output(rows);
        for (int y = 0; y < rows; y++) {
            runs r = runs_of(in, 0, y);
            input[y] = array1d_make<rowsegment>("test", static_cast<int>(r.size()));
            // Each output row starts as an empty array, filled by row_window_dilate.
            output[y] = array1d_make<rowsegment>("test", 0);
            for (size_t i = 0; i < r.size(); i++) {
                input[y].data[i].columnstart = static_cast<uint16_t>(r[i].first);
                input[y].data[i].columnend = static_cast<uint16_t>(r[i].second);
            }
        }
        // The window holds up to 2h + 1 source rows, the current row and h on each side.
        auto window = orvane_rowdilate::row_window_make<rowsegment>("test", 2 * h + 1, cols);
        for (int y = 0; y < rows; y++) {
            // The window is cleared for every output row, so no source rows carry over from the
            // previous one.
            orvane_rowdilate::row_window_clear(&window);
            // The current row and the rows above it, skipping those above the first row. Each row
            // is added with the column range it is widened by.
            for (int dy = 0; dy >= -h; dy--)
                if (y + dy >= 0) {
                    // In the cross only the centre row is widened by w; the other rows contribute
                    // their own columns only.
                    int64_t reach = cross && dy != 0 ? 0 : w;
                    orvane_rowdilate::row_window_add(&window, input[y + dy].data, input[y + dy].count, -reach, reach);
                }
            for (int dy = 1; dy <= h; dy++)
                if (y + dy < rows) {
                    // dy is at least 1 here, so the cross always gives reach 0 for these rows.
                    int64_t reach = cross ? 0 : w;
                    orvane_rowdilate::row_window_add(&window, input[y + dy].data, input[y + dy].count, -reach, reach);
                }
            // Merges the window's widened rows into the maximal runs of output row y.
            orvane_rowdilate::row_window_dilate("test", &output[y], &window);
        }
        orvane_rowdilate::row_window_free(&window);
        for (int y = 0; y < rows; y++) {
            grid want(1, 1, cols);
            for (int x = 0; x < cols; x++)
                for (int dy = -h; dy <= h; dy++)
                    for (int dx = -w; dx <= w; dx++) {
                        // The cross has members only on the centre row and the centre column.
                        if (cross && dy != 0 && dx != 0) continue;
                        if (in.inside(0, y + dy, x + dx) && in.at(0, y + dy, x + dx)) want.at(0, 0, x) = 1;
                    }
            runs got;
            for (int i = 0; i < output[y].count; i++) got.push_back({output[y].data[i].columnstart, output[y].data[i].columnend});
            // The merged output must equal the maximal runs of the brute-force row.
            EXPECT_EQ(got, runs_of(want, 0, 0)) << "case " << c << ", row " << y;
            array1d_free(&input[y]);
            array1d_free(&output[y]);
        }
    }
}

}  // namespace
