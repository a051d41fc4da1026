// Set operations and hole filling of 2D line-segment images: every operation against its
// definition on dense images, the drawn edge rows, operands that are one record, rows whose runs
// touch, the header left alone, and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls2d/ls2d_ops.h"
#include "ls3d/ls3d.h"
#include "segments/rowsetops.h"
#include "tests/support/reference.h"
#include "tests/test_ls2d_morph_support.h"
#include "tests/support/capture.h"

namespace {

using namespace ls2d_morph_test;
using namespace setops_model;

class setops_rows : public testing::TestWithParam<row_case> {};

TEST_P(setops_rows, give_the_drawn_row)
{
    const row_case& c = GetParam();
    linesegmentation2dstat a = image_of(draw(c.a));
    // A non-empty b string makes the case a union of the two drawn images; an empty one makes it
    // the complement of a alone.
    if (*c.b) {
        linesegmentation2dstat b = image_of(draw(c.b));
        // The union is written into a; b is only read, so it is freed right after.
        linesegmentation2dstat_union(&a, &b);
        linesegmentation2dstat_free(&b);
    } else {
        linesegmentation2dstat_complement(&a);
    }
    EXPECT_TRUE(well_formed(a));
    // Comparing pictures rather than grids makes a failure print both rows in the same "#."
    // notation as the table.
    EXPECT_EQ(picture(grid_of(a)), c.want);
    linesegmentation2dstat_free(&a);
}

// row_case_name turns each entry of row_cases into the test's name.
INSTANTIATE_TEST_SUITE_P(ls2d_setops, setops_rows, testing::ValuesIn(row_cases), row_case_name);

TEST(ls2d_setops, agree_with_the_definitions_on_random_images)
{
    // A fixed seed keeps every case reproducible; the message "what" carries both pictures, so a
    // failing case can be redrawn by hand.
    std::mt19937_64 rng(4106);
    const double densities[] = {0.1, 0.4, 0.6, 0.9};
    // c % 4 picks a's density and (c / 4) % 4 picks b's, so cases 0 to 15 cover all sixteen pairs
    // once, and the pattern repeats.
    for (int c = 0; c < 300; c++) {
        // Images run from 1 to 8 rows and from 1 to 41 columns, so one-row and one-column images
        // occur.
        const int rows = 1 + static_cast<int>(rng() % 8), cols = 1 + static_cast<int>(rng() % 41);
        grid ga = random_image(rng, rows, cols, densities[c % 4]);
        grid gb = random_image(rng, rows, cols, densities[(c / 4) % 4]);
        const std::string what = "case " + std::to_string(c) + ": " + picture(ga) + " with " + picture(gb);

        linesegmentation2dstat a = image_of(ga), b = image_of(gb);
        // The second complement must give back ga exactly, so the first may not lose or merge
        // anything beyond the definition.
        linesegmentation2dstat_complement(&a);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, complement_of(ga).v) << what;
        linesegmentation2dstat_complement(&a);
        EXPECT_EQ(grid_of(a).v, ga.v) << what << ": complemented twice";

        linesegmentation2dstat_union(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::unite).v) << what << ": union";
        EXPECT_EQ(grid_of(b).v, gb.v) << what << ": b of the union";
        linesegmentation2dstat_free(&a);

        // The union overwrote a, so a is rebuilt from ga before each operation.
        a = image_of(ga);
        linesegmentation2dstat_difference(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::subtract).v) << what << ": difference";
        EXPECT_EQ(grid_of(b).v, gb.v) << what << ": b of the difference";
        linesegmentation2dstat_free(&a);

        a = image_of(ga);
        linesegmentation2dstat_intersection(&a, &b);
        EXPECT_TRUE(well_formed(a)) << what;
        EXPECT_TRUE(well_formed(b)) << what;
        EXPECT_EQ(grid_of(a).v, combine(ga, gb, setop::intersect).v) << what << ": intersection";
        EXPECT_EQ(grid_of(b).v, complement_of(gb).v) << what << ": b of the intersection";
        linesegmentation2dstat_free(&a);
        linesegmentation2dstat_free(&b);
        // Stop at the first failing case so the log shows one image pair rather than hundreds.
        if (HasFailure()) break;
    }
}

TEST(ls2d_setops, equal_copies_and_one_record_as_both_operands)
{
    // Rows are separated by "/": four rows of five columns in one slice.
    grid g = draw("#.##./...../#####/.#.#.");
    linesegmentation2dstat a = image_of(g), b = image_of(g);
    // A difference of two equal copies is empty, and b must come out as drawn.
    linesegmentation2dstat_difference(&a, &b);
    EXPECT_EQ(grid_of(a).v, grid(1, 4, 5).v);
    EXPECT_EQ(grid_of(b).v, g.v);
    linesegmentation2dstat_free(&a);

    a = image_of(g);
    linesegmentation2dstat_intersection(&a, &b);
    EXPECT_EQ(grid_of(a).v, g.v);
    EXPECT_EQ(grid_of(b).v, complement_of(g).v);
    // Only b is freed; a keeps g for the same-record checks below.
    linesegmentation2dstat_free(&b);

    // a with itself: the definitions, not the steps that would read a half-rewritten operand
    linesegmentation2dstat_union(&a, &a);
    EXPECT_EQ(grid_of(a).v, g.v);
    linesegmentation2dstat_intersection(&a, &a);
    EXPECT_EQ(grid_of(a).v, g.v);
    // Difference with itself must empty a and still leave a well-formed record.
    linesegmentation2dstat_difference(&a, &a);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(grid_of(a).v, grid(1, 4, 5).v);
    linesegmentation2dstat_free(&a);
}

// Bytes that are neither fg nor bg cut touching runs, more of them than (cols + 1) / 2: the
// operations take the union of the runs and give maximal runs.
TEST(ls2d_setops, rows_of_touching_runs)
{
    // Two rows of eight: row 1 is all zero. Row 0 gives six runs over columns 0 to 3 and 5 to 7,
    // more than (8 + 1) / 2 = 4.
    const unsigned char bytes[] = {2, 2, 2, 2, 0, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    auto touching = [&] { return linesegmentation2dstat_bin_2_ls(bytes, 2, 8, 1, 0); };
    linesegmentation2dstat a = touching();
    ASSERT_EQ(a.rowtable[0].count, 6);
    // The complement of row 0 is the single gap at column 4. All-zero row 1 becomes one full run.
    linesegmentation2dstat_complement(&a);
    EXPECT_TRUE(well_formed(a));
    EXPECT_EQ(picture(grid_of(a)), "....#.../########");

    linesegmentation2dstat_free(&a);

    a = touching();
    linesegmentation2dstat b = image_of(draw("......##/#......."));
    linesegmentation2dstat_union(&a, &b);
    EXPECT_TRUE(well_formed(a));
    // Row 0: the touching runs over 0 to 3 and 5 to 7 joined with b's 6 to 7 stay "####.###"; row
    // 1 takes b's column 0.
    EXPECT_EQ(picture(grid_of(a)), "####.###/#.......");
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);

    // the touching runs as the second operand
    a = image_of(draw("#......./.#......"));
    b = touching();
    linesegmentation2dstat_union(&a, &b);
    EXPECT_TRUE(well_formed(a));
    // The touching operand's row 0 absorbs a's column 0. Row 1 keeps a's column 1 alone, since row
    // 1 of the touching record is empty.
    EXPECT_EQ(picture(grid_of(a)), "####.###/.#......");
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);
}

TEST(ls2d_setops, leave_the_header_and_regions_alone)
{
    grid g = draw("##../..##/#..#");
    linesegmentation2dstat a = image_of(g), b = image_of(draw("..../#.../...."));
    // Labelling fills regions, the totals and regionarray, which the set operations and hole
    // filling must not touch.
    linesegmentation2dstat_cc8(&a, -2);
    const linesegmentation2dstat header = a;
    linesegmentation2dstat_union(&a, &b);
    linesegmentation2dstat_difference(&a, &b);
    linesegmentation2dstat_intersection(&a, &b);
    linesegmentation2dstat_complement(&a);
    linesegmentation2dstat_fill_holes(&a, 0);
    EXPECT_EQ(a.rows, header.rows);
    EXPECT_EQ(a.cols, header.cols);
    EXPECT_EQ(a.regions, header.regions);
    EXPECT_EQ(a.linesegments, header.linesegments);
    EXPECT_EQ(a.pixels, header.pixels);
    EXPECT_EQ(a.perimeter, header.perimeter);
    EXPECT_EQ(a.rowtable, header.rowtable);
    EXPECT_EQ(a.regionarray.count, header.regionarray.count);
    EXPECT_EQ(a.regionarray.data, header.regionarray.data);
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);

    // No rows, or no columns: nothing to do.
    linesegmentation2dstat e = linesegmentation2dstat_init();
    linesegmentation2dstat_complement(&e);
    linesegmentation2dstat_union(&e, &e);
    linesegmentation2dstat_fill_holes(&e, 0);
    EXPECT_EQ(e.rows, 0);
    const unsigned char none[1] = {0};
    // Three rows of zero columns: each row must stay with no runs after complement and hole
    // filling.
    e = linesegmentation2dstat_bin_2_ls(none, 3, 0, 1, 0);
    linesegmentation2dstat_complement(&e);
    linesegmentation2dstat_fill_holes(&e, 0);
    for (int y = 0; y < 3; y++) EXPECT_EQ(e.rowtable[y].count, 0);
    linesegmentation2dstat_free(&e);
}

// ---- hole filling ----

void expect_filled(const grid& g, int keep, const std::string& what)
{
    linesegmentation2dstat im = image_of(g);
    printed_by([&] { linesegmentation2dstat_fill_holes(&im, keep); });  // the labelling's "|" at each growth
    ASSERT_TRUE(well_formed(im)) << what;
    // The check compares the result with the original g and the keep value, not with a fixed
    // picture.
    EXPECT_TRUE(filled_by_the_rule(g, grid_of(im), keep, 4)) << what;
    linesegmentation2dstat_free(&im);
}

TEST(ls2d_fill_holes, agrees_with_the_rule_on_random_images)
{
    std::mt19937_64 rng(906);
    const double densities[] = {0.45, 0.6, 0.75};
    // Keep values include a negative one, zero and one far above any hole count. The table below
    // shows a negative keep fills every hole.
    const int keeps[] = {-3, 0, 1, 2, 1000};
    for (int c = 0; c < 200; c++) {
        const int rows = 1 + static_cast<int>(rng() % 14), cols = 1 + static_cast<int>(rng() % 17);
        // Rows range from 1 to 14 and columns from 1 to 17, drawn with a seed taken from rng.
        grid g = random_grid(rng(), 1, rows, cols, densities[c % 3]);
        // Each random image is checked under all five keep values.
        for (int keep : keeps) expect_filled(g, keep, "case " + std::to_string(c) + ": " + picture(g));
        if (HasFailure()) break;
    }
}

// One drawn image, the keep value passed to fill_holes and the picture expected afterwards.
struct hole_case {
    const char* name;
    const char* image;
    int keep;
    const char* want;
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const hole_case& c, std::ostream* o) { *o << c.name; }

// Each case is named after the rule it pins down: which holes count, what touching the border
// frees, and how keep selects.
const hole_case hole_cases[] = {
    // sizes 5 and 9: keep 1 fills only the smaller
    {"keep_the_larger_of_two", "#######.#####/#.....#.#...#/#######.#...#/........#...#/........#####", 1,
     "#######.#####/#######.#...#/#######.#...#/........#...#/........#####"},
    {"keep_none", "#######.#####/#.....#.#...#/#######.#...#/........#...#/........#####", 0,
     "#######.#####/#######.#####/#######.#####/........#####/........#####"},
    {"keep_more_than_there_are", "###/#.#/###", 5, "###/#.#/###"},
    {"negative_keep_is_none", "###/#.#/###", -1, "###/###/###"},
    // touches the first and the last row, neither column: free along the columns
    {"tunnel_from_top_to_bottom", "#.#/#.#/#.#", 0, "###/###/###"},
    // touches the first row and the first column only: not free along either axis
    {"corner_pocket", ".##/###/###", 0, ".##/###/###"},
    // the background around everything touches every border: never a hole
    {"surrounding_background", "...../.###./.#.#./.###./.....", 0, "...../.###./.###./.###./....."},
    {"diagonal_contact_splits_holes", "#####/#..##/###.#/#####", 1, "#####/#..##/#####/#####"},
    {"no_background", "###/###", 0, "###/###"},
};

class fill_holes_cases : public testing::TestWithParam<hole_case> {};

TEST_P(fill_holes_cases, give_the_drawn_image)
{
    const hole_case& c = GetParam();
    linesegmentation2dstat im = image_of(draw(c.image));
    // Here fill_holes runs without capturing its output, unlike expect_filled.
    linesegmentation2dstat_fill_holes(&im, c.keep);
    EXPECT_TRUE(well_formed(im));
    EXPECT_EQ(picture(grid_of(im)), c.want);
    linesegmentation2dstat_free(&im);
}

// The lambda names each instance by its name field.
INSTANTIATE_TEST_SUITE_P(ls2d_fill_holes, fill_holes_cases, testing::ValuesIn(hole_cases),
                         [](const testing::TestParamInfo<hole_case>& i) { return std::string(i.param.name); });

// Each refusal prints an ERROR line on stdout and exits with code 1. dup2(2, 1) sends stdout to
// stderr, where EXPECT_EXIT matches the text.
TEST(ls2d_setops_death, refusals)
{
    // Two rows against one: the union refuses before reading either row.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation2dstat a = image_of(draw("##/.."));
            linesegmentation2dstat b = image_of(draw("##."));
            linesegmentation2dstat_union(&a, &b);
        },
        testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_union: sizes: the images differ in rows or cols");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation2dstat a = image_of(draw("##/.."));
            linesegmentation2dstat b = image_of(draw("###/.../..."));
            linesegmentation2dstat_intersection(&a, &b);
        },
        testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_intersection: sizes");
    // A record made by hand wider than the 16-bit columns hold.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation2dstat a = image_of(draw("#"));
            a.cols = 65537;
            linesegmentation2dstat_complement(&a);
        },
        testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_complement: cols: too many columns");
}

// 65535 columns means indices 0 to 65534, the most the 16-bit column fields hold.
TEST(ls2d_setops, widest_image_that_fits)
{
    std::vector<unsigned char> bytes(65535, 0);
    // Only the first and last columns are set, so the complement must span the whole interior.
    bytes[0] = bytes[65534] = 1;
    linesegmentation2dstat a = linesegmentation2dstat_bin_2_ls(bytes.data(), 1, 65535, 1, 0);
    linesegmentation2dstat_complement(&a);
    ASSERT_EQ(a.rowtable[0].count, 1);
    EXPECT_EQ(a.rowtable[0].data[0].columnstart, 1);
    // The single run covers columns 1 to 65533.
    EXPECT_EQ(a.rowtable[0].data[0].columnend, 65533);
    // Complementing again must restore the two one-column runs, the second ending at the last
    // index, 65534.
    linesegmentation2dstat_complement(&a);
    ASSERT_EQ(a.rowtable[0].count, 2);
    EXPECT_EQ(a.rowtable[0].data[1].columnstart, 65534);
    EXPECT_EQ(a.rowtable[0].data[1].columnend, 65534);
    linesegmentation2dstat_free(&a);
}

// The row-level operations serve the volumes' segments too, 16-bit and 32-bit columns alike.
template <class Row>
void row_operations_on(Row a, Row b, int cols)
{
    using namespace orvane_rowsetops;
    // The element type of a.data selects which column limit is checked, so one template serves
    // both segment widths.
    row_check_cols<std::remove_pointer_t<decltype(a.data)>>("test", cols);
    a.data[0].columnstart = 3;  // a: [3, 5], b: [6, 9] and [cols - 1, cols - 1]
    a.data[0].columnend = 5;
    a.data[0].next = b.data;  // a mark that must survive
    b.data[0].columnstart = 6;
    b.data[0].columnend = 9;
    b.data[1].columnstart = b.data[1].columnend = cols - 1;
    // The complement of [3, 5] gives [0, 2] and [6, cols - 1], so count is 2.
    row_complement("test", &a, cols);
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(a.data[0].next, b.data);  // only the columns of a kept slot are rewritten
    EXPECT_EQ(a.data[1].next, nullptr);
    EXPECT_EQ(a.data[1].columnstart, 6);
    // Widening to int64_t lets the same comparison serve 16-bit and 32-bit columnend fields.
    EXPECT_EQ(int64_t{a.data[1].columnend}, cols - 1);
    // The second complement restores [3, 5]. The union then merges it with b's [6, 9], which
    // touches it, giving [3, 9] plus [cols - 1, cols - 1].
    row_complement("test", &a, cols);
    row_union("test", &a, b.data, b.count, cols);
    ASSERT_EQ(a.count, 2);
    EXPECT_TRUE(a.data[0].columnstart == 3 && a.data[0].columnend == 9 && a.data[0].next == nullptr);
    EXPECT_EQ(int64_t{a.data[1].columnstart}, cols - 1);
    // Intersecting [3, 9] and [cols - 1, cols - 1] with b keeps [6, 9] and the last column.
    row_intersection("test", &a, &b, cols);
    ASSERT_EQ(a.count, 2);
    EXPECT_TRUE(a.data[0].columnstart == 6 && a.data[0].columnend == 9);
    row_complement("test", &b, cols);
    row_difference("test", &a, &b, cols);
    EXPECT_EQ(a.count, 0);
    row_trim("test", &a);
    EXPECT_EQ(b.count, 2);
    array1d_free(&a);
    array1d_free(&b);
}

TEST(rowsetops, serve_the_volume_segments)
{
    // The same steps at the widest 16-bit width, then at 100000 columns with the 32-bit segment
    // type.
    row_operations_on(linesegment3darray_make(1), linesegment3darray_make(2), 65535);
    row_operations_on(linesegment3dbigarray_make(1), linesegment3dbigarray_make(2), 100000);
    // 65537 columns exceed the 16-bit fields of linesegment3d, so the check prints an error and
    // exits with code 1.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            orvane_rowsetops::row_check_cols<linesegment3d>("volume_op", 65537);
        },
        testing::ExitedWithCode(1), "ERROR: volume_op: cols: too many columns for the segments' column fields");
}

}  // namespace
