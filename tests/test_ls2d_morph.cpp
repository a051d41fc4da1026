// Run-length morphology of 2D line-segment images: every dilation and erosion (window shapes,
// run-coded elements, unit steps, decompositions) against a brute-force form of its definition
// on dense images, the drawn edge cases, the element records, rows whose runs touch, and the
// refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/structuringelement.h"
#include "ls2d/ls2d.h"
#include "ls2d/ls2d_ops.h"
#include "tests/support/reference.h"
#include "tests/test_ls2d_morph_support.h"

namespace {

using namespace ls2d_morph_test;

// An element member as an offset from the centre: output pixel (y, x) looks at input pixel (y +
// dy, x + dx).
struct offset {
    int dy, dx;
};
using element = std::vector<offset>;

// Output pixel set when a member of the element centred on it lies on a foreground pixel.
// Members further away than the image reaches are left out; sparse images are stamped from
// their foreground pixels, dense ones looked up from each output pixel.
grid brute_dilate(const grid& in, const element& all)
{
    // A member with |dy| >= rows or |dx| >= cols reaches no pixel of the frame from any pixel, so
    // dropping it leaves the result unchanged. It also keeps the loops short when the radii are
    // far larger than the image.
    element e;
    for (const offset& o : all)
        if (std::abs(o.dy) < in.rows && std::abs(o.dx) < in.cols) e.push_back(o);
    // The foreground count picks the strategy below. Both strategies give the same set and differ
    // only in how many lookups they make.
    size_t fg = 0;
    for (uint8_t v : in.v) fg += v != 0;
    grid out(1, in.rows, in.cols);
    for (int y = 0; y < in.rows; y++)
        for (int x = 0; x < in.cols; x++)
            if (2 * fg < in.v.size()) {
                if (!in.at(0, y, x)) continue;
                for (const offset& o : e)
                    if (in.inside(0, y - o.dy, x - o.dx)) out.at(0, y - o.dy, x - o.dx) = 1;
            } else {
                for (const offset& o : e)
                    if (in.inside(0, y + o.dy, x + o.dx) && in.at(0, y + o.dy, x + o.dx)) {
                        out.at(0, y, x) = 1;
                        break;
                    }
            }
    return out;
}

// The complement of the dilation of the complement, within the frame.
grid brute_erode(const grid& in, const element& e) { return complement_of(brute_dilate(complement_of(in), e)); }

// The horizontal arm has 2w + 1 members and the vertical arm adds 2h more. The centre is skipped
// in the vertical loop so it appears only once.
element cross_of(int h, int w)
{
    element e;
    for (int dx = -w; dx <= w; dx++) e.push_back({0, dx});
    for (int dy = -h; dy <= h; dy++)
        if (dy) e.push_back({dy, 0});
    return e;
}

// Row dy spans |dx| <= w - |dy|, so rows with |dy| > w get an empty range. For example, h 1 and w
// 3 gives rows of 5, 7 and 5 members, the hexagon drawn below.
element diamond_of(int h, int w)
{
    element e;
    for (int dy = -h; dy <= h; dy++)
        for (int dx = -(w - std::abs(dy)); dx <= w - std::abs(dy); dx++) e.push_back({dy, dx});
    return e;
}

// A full (2h + 1) by (2w + 1) block, centred. With w 0 it is the vertical line used for the
// vertical shape.
element rectangle_of(int h, int w)
{
    element e;
    for (int dy = -h; dy <= h; dy++)
        for (int dx = -w; dx <= w; dx++) e.push_back({dy, dx});
    return e;
}

// The members of a mask (bytes equal to 1); with first_run_only, run 0 of each row only.
element members_of(const structuringelement2dmask& m, bool first_run_only)
{
    // Offsets are taken relative to the mask's centre, which may lie outside the mask.
    element e;
    for (int j = 0; j < m.rows; j++) {
        // Counts the runs of the current row. It starts at -1 so that the first run found is run
        // 0.
        int run = -1;
        for (int k = 0; k < m.cols; k++) {
            const bool member = m.row[j][k] == 1;
            // A run starts at a member in column 0 or after any byte that is not 1. So a byte of 2
            // both leaves a pixel out and splits the run around it.
            if (member && (k == 0 || m.row[j][k - 1] != 1)) run++;
            if (member && (!first_run_only || run == 0)) e.push_back({j - m.centre_row, k - m.centre_col});
        }
    }
    return e;
}

// Builds a mask from a picture: rows are split by '/', with '#' for a member and '.' for none. The
// centre (cr, cc) is passed through unchanged and may lie outside the mask's columns.
structuringelement2dmask mask_of(const std::string& picture, int cr, int cc)
{
    // The picture's pixel values become the mask bytes, so every drawn member is 1 and every other
    // byte is 0.
    grid g = draw(picture);
    structuringelement2dmask m = structuringelement2dmask_make(g.rows, g.cols, cr, cc);
    for (int j = 0; j < g.rows; j++)
        for (int k = 0; k < g.cols; k++) m.row[j][k] = g.at(0, j, k);
    return m;
}

using operation = std::function<void(linesegmentation2dstat*)>;

// Runs op on the image of g; the rows must come out well formed, with only the columns written.
grid run(const grid& g, const operation& op, bool fresh_segments = true)
{
    // The operation works in place on the run image built from g.
    linesegmentation2dstat im = image_of(g);
    op(&im);
    // Every operation must leave the rows well formed, whatever it computes.
    EXPECT_TRUE(well_formed(im));
    // With fresh_segments, each segment left must keep row 0 and a null next. This checks that
    // only the columns were written.
    for (int y = 0; fresh_segments && y < im.rows; y++)
        for (int i = 0; i < im.rowtable[y].count; i++)
            EXPECT_TRUE(im.rowtable[y].data[i].row == 0 && im.rowtable[y].data[i].next == nullptr);
    // The result is read back as a dense grid before the run image is freed.
    grid out = grid_of(im);
    linesegmentation2dstat_free(&im);
    return out;
}

// ---- the drawn cases ----

struct drawn {
    // The case name shown by gtest in the test's name.
    const char* name;
    // The input as a picture, in the same form as the mask pictures.
    const char* image;
    // The operation applied in place to the image.
    operation op;
    // The picture the operation must produce.
    const char* want;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const drawn& c, std::ostream* o) { *o << c.name; }

// A 10 by 10 image with a single foreground pixel at row 5, column 5.
const char* const pixel_5_5 = "........../........../........../........../........../"
                              ".....#..../........../........../........../..........";

// For example, cross_h1_w2 turns the pixel into a horizontal arm over columns 3 to 7 on row 5,
// plus one pixel above and one below.
const drawn drawn_cases[] = {
    {"cross_h1_w2", pixel_5_5, [](auto* im) { linesegmentation2dstat_dilate_cross(im, 1, 2); },
     "........../........../........../........../.....#..../"
     "...#####../.....#..../........../........../.........."},
    {"diamond_h2_w2", pixel_5_5, [](auto* im) { linesegmentation2dstat_dilate_diamond(im, 2, 2); },
     "........../........../........../.....#..../....###.../"
     "...#####../....###.../.....#..../........../.........."},
    {"hexagon_h1_w3", pixel_5_5, [](auto* im) { linesegmentation2dstat_dilate_diamond(im, 1, 3); },
     "........../........../........../........../...#####../"
     "..#######./...#####../........../........../.........."},
    {"left_border_w3", "#.......", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 0, 3); }, "####...."},
    {"right_border_w3", ".......#", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 0, 3); }, "....####"},
    {"top_row_h2", "#/./././.", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 2, 0); }, "#/#/#/./."},
    {"widened_runs_touch", "#..#....", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 0, 1); },
     "#####..."},
    {"radius_0_keeps_the_rows", "#.##./.#...", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 0, 0); },
     "#.##./.#..."},
    {"erode_cross_h0_w1", "..###.....", [](auto* im) { linesegmentation2dstat_erode_cross(im, 0, 1); },
     "...#......"},
    {"erode_at_the_left_border", "###.......", [](auto* im) { linesegmentation2dstat_erode_cross(im, 0, 1); },
     "##........"},
    {"widen_by_1", "###...###.../###..####.../..........##",
     [](auto* im) { linesegmentation2dstat_dilate_horizontal1(im); }, "####.#####../##########../.........###"},
    {"cross3", "......./......./......./...#.../......./......./.......",
     [](auto* im) { linesegmentation2dstat_dilate_cross3(im); },
     "......./......./...#.../..###../...#.../......./......."},
    {"square3", "......./......./......./...#.../......./......./.......",
     [](auto* im) { linesegmentation2dstat_dilate_square3(im); },
     "......./......./..###../..###../..###../......./......."},
    // radius 0 is outside the step's condition: the middle rows leave in[i] out
    {"vertical_step1_alone", "./././#/././.", [](auto* im) { linesegmentation2dstat_dilate_vertical_step1(im); },
     "././#/./#/./."},
    {"erode_square3_block", "...../.###./.###./.###./.....", [](auto* im) { linesegmentation2dstat_erode_square3(im); },
     "...../...../..#../...../....."},
    {"erode_square3_in_the_corner", "###../###../###../...../.....",
     [](auto* im) { linesegmentation2dstat_erode_square3(im); }, "##.../##.../...../...../....."},
};

class morph_drawn : public testing::TestWithParam<drawn> {};

// Segments are not checked for fresh fields here. Only the picture is compared.
TEST_P(morph_drawn, gives_the_drawn_image)
{
    const drawn& c = GetParam();
    EXPECT_EQ(picture(run(draw(c.image), c.op, false)), c.want);
}

// The generator turns each case's name into the test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(ls2d_morph, morph_drawn, testing::ValuesIn(drawn_cases),
                         [](const testing::TestParamInfo<drawn>& i) { return std::string(i.param.name); });

// ---- window shapes ----

struct shape {
    // Used in the test name.
    const char* name;
    // Dilation of the image by radii (h, w).
    void (*dilate)(linesegmentation2dstat*, int, int);
    // Erosion of the image by the same radii.
    void (*erode)(linesegmentation2dstat*, int, int);
    // The brute-force element for the same (h, w), checked against both operations.
    element (*members)(int, int);
};

// These adapters drop the unused width so that the vertical operations fit the same
// function-pointer type as the other shapes.
void dilate_vertical(linesegmentation2dstat* im, int h, int) { linesegmentation2dstat_dilate_vertical(im, h); }
void erode_vertical(linesegmentation2dstat* im, int h, int) { linesegmentation2dstat_erode_vertical(im, h); }
// The vertical element is a rectangle of width 0.
element vertical_of(int h, int) { return rectangle_of(h, 0); }

const shape shapes[] = {
    {"cross", linesegmentation2dstat_dilate_cross, linesegmentation2dstat_erode_cross, cross_of},
    {"diamond", linesegmentation2dstat_dilate_diamond, linesegmentation2dstat_erode_diamond, diamond_of},
    {"rectangle", linesegmentation2dstat_dilate_rectangle, linesegmentation2dstat_erode_rectangle, rectangle_of},
    {"vertical", dilate_vertical, erode_vertical, vertical_of},
};

void PrintTo(const shape& s, std::ostream* o) { *o << s.name; }

class window_shape : public testing::TestWithParam<shape> {};

INSTANTIATE_TEST_SUITE_P(ls2d_morph, window_shape, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<shape>& i) { return std::string(i.param.name); });

TEST_P(window_shape, agrees_with_the_definition)
{
    const shape& s = GetParam();
    // A fixed seed makes each case the same on every run, so a failure message can be reproduced.
    std::mt19937_64 rng(4107);
    // The densities cycle with the case number, covering sparse through nearly full images.
    const double densities[] = {0.05, 0.2, 0.5, 0.85};
    for (int c = 0; c < 160; c++) {
        // Rows range from 1 to 12 and columns from 1 to 40, which includes one-pixel images.
        const int rows = 1 + static_cast<int>(rng() % 12), cols = 1 + static_cast<int>(rng() % 40);
        grid g = random_image(rng, rows, cols, densities[c % 4]);
        // h ranges from 0 to 4 and w from 0 to 5. Radius 0 is included.
        const int h = static_cast<int>(rng() % 5), w = static_cast<int>(rng() % 6);
        // w < h for the diamond too: rows beyond w hold no member
        const std::string what = "h " + std::to_string(h) + " w " + std::to_string(w) + ", case " +
                                 std::to_string(c) + ": " + picture(g);
        // The dilation must match the brute form on every pixel of the frame.
        EXPECT_EQ(run(g, [&](auto* im) { s.dilate(im, h, w); }).v, brute_dilate(g, s.members(h, w)).v) << what;
        // The erosion is compared with the brute form in which pixels outside the frame count as
        // foreground.
        EXPECT_EQ(run(g, [&](auto* im) { s.erode(im, h, w); }).v, brute_erode(g, s.members(h, w)).v)
            << "erosion, " << what;
        // Stops after the first failing case so that only one picture is reported.
        if (HasFailure()) break;
    }
}

// Radii far beyond the image: the whole frame is reached, nothing beyond it is read.
TEST_P(window_shape, radii_beyond_the_image)
{
    // Images are at most 4 by 6 here, so the members of radii 9 and 11 already cover every
    // reachable offset.
    const shape& s = GetParam();
    std::mt19937_64 rng(11);
    for (int c = 0; c < 20; c++) {
        grid g = random_image(rng, 1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 6), 0.2);
        EXPECT_EQ(run(g, [&](auto* im) { s.dilate(im, 9, 11); }).v, brute_dilate(g, s.members(9, 11)).v);
        // Since brute_dilate drops members the image cannot reach, radii INT_MAX must give the
        // same result as 9 and 11. This comparison avoids building an element of INT_MAX radius.
        EXPECT_EQ(run(g, [&](auto* im) { s.dilate(im, INT_MAX, INT_MAX); }).v, brute_dilate(g, s.members(9, 11)).v);
    }
}

// ---- run-coded elements ----

void expect_element(const grid& g, const structuringelement2dmask& m, const std::string& what)
{
    // Converts the mask into the run-coded element that the operations take.
    structuringelement2d se = structuringelement2dmask_2_structuringelement2d(&m);
    // The brute-force elements: every member for the all-runs forms, and only run 0 of each row
    // for the onerun forms.
    const element all = members_of(m, false), first = members_of(m, true);
    EXPECT_EQ(run(g, [&](auto* im) { linesegmentation2dstat_dilate(im, &se); }).v, brute_dilate(g, all).v)
        << "all runs, " << what;
    EXPECT_EQ(run(g, [&](auto* im) { linesegmentation2dstat_dilate_onerun(im, &se); }).v, brute_dilate(g, first).v)
        << "run 0, " << what;
    EXPECT_EQ(run(g, [&](auto* im) { linesegmentation2dstat_erode(im, &se); }).v, brute_erode(g, all).v)
        << "erosion, " << what;
    EXPECT_EQ(run(g, [&](auto* im) { linesegmentation2dstat_erode_onerun(im, &se); }).v, brute_erode(g, first).v)
        << "erosion by run 0, " << what;
    // The element is freed here. The caller still owns and frees the mask.
    structuringelement2d_free(&se);
}

// Asymmetric elements with several runs per row, centres on the border and beyond it.
TEST(ls2d_morph, elements_agree_with_the_definition)
{
    std::mt19937_64 rng(20240612);
    // Draws an integer in [lo, hi], both ends included.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double densities[] = {0.05, 0.25, 0.5, 0.8};
    for (int c = 0; c < 300; c++) {
        const int rows = pick(1, 12), cols = pick(1, 35);
        grid g = random_image(rng, rows, cols, densities[c % 4]);
        // The mask is 1 to 5 rows by 1 to 8 columns.
        const int mr = pick(1, 5), mc = pick(1, 8);
        // The centre row always lies inside the mask. The centre column ranges from 3 left of the
        // mask to 2 right of it, so the centre can sit on the border or beyond it.
        structuringelement2dmask m = structuringelement2dmask_make(mr, mc, pick(0, mr - 1), pick(-3, mc + 2));
        // The mask fill advances every four cases, while the image density advances every case.
        // Over 16 cases every pairing of the two occurs.
        const double fill = densities[(c / 4) % 4];
        // Each mask byte is 1 with probability fill and 0 otherwise.
        for (int i = 0; i < mr * mc; i++) m.data[i] = std::uniform_real_distribution<double>(0, 1)(rng) < fill;
        expect_element(g, m, "case " + std::to_string(c) + ": " + picture(g));
        structuringelement2dmask_free(&m);
        if (HasFailure()) break;
    }
}

struct element_case {
    // Used in the test name.
    const char* name;
    // The input picture.
    const char* image;
    // The element as a picture, with its centre given by cr and cc.
    const char* mask;
    int cr, cc;
    // The picture expected from linesegmentation2dstat_dilate.
    const char* all_runs;
    // The picture expected from linesegmentation2dstat_dilate_onerun.
    const char* run_0;
};

void PrintTo(const element_case& c, std::ostream* o) { *o << c.name; }

// For the centre_left_of_the_mask case, cc of -3 makes the offsets 3 to 5. A pixel at column 9
// then gives columns 4 to 6.
const element_case element_cases[] = {
    // the member right of the centre moves every run one column to the left
    {"member_right_of_centre", "#......./#####...", ".../..#/...", 1, 1, "......../####....", "......../####...."},
    {"no_member_empties_every_row", "##.#/.##.", ".../.../...", 1, 1, "..../....", "..../...."},
    // runs (-1, 0) and (2, 2): a pixel at column 5 gives [3, 3] and [5, 6]
    {"two_runs_in_a_row", ".....#....", ".##.#", 0, 2, "...#.##...", ".....##..."},
    {"rows_below_the_centre_look_down", "..../.#../..../....", "#/#/#", 0, 0, ".#../.#../..../....",
     ".#../.#../..../...."},
    {"centre_left_of_the_mask", ".........#", "###", 0, -3, "....###...", "....###..."},
};

class element_drawn : public testing::TestWithParam<element_case> {};

TEST_P(element_drawn, gives_the_drawn_image)
{
    const element_case& c = GetParam();
    // Both dilations below use the same mask and element, so the two expected pictures differ only
    // through which runs are used.
    structuringelement2dmask m = mask_of(c.mask, c.cr, c.cc);
    structuringelement2d se = structuringelement2dmask_2_structuringelement2d(&m);
    EXPECT_EQ(picture(run(draw(c.image), [&](auto* im) { linesegmentation2dstat_dilate(im, &se); })), c.all_runs);
    EXPECT_EQ(picture(run(draw(c.image), [&](auto* im) { linesegmentation2dstat_dilate_onerun(im, &se); })), c.run_0);
    // The element is freed before the mask it was built from.
    structuringelement2d_free(&se);
    structuringelement2dmask_free(&m);
}

INSTANTIATE_TEST_SUITE_P(ls2d_morph, element_drawn, testing::ValuesIn(element_cases),
                         [](const testing::TestParamInfo<element_case>& i) { return std::string(i.param.name); });

// The mark found in each slot of a freshly made element, as element_records checks. A slot holding
// it is treated as having no run.
bool absent(const intpair& p) { return p.first == 0xffff && p.second == 0xffff; }

TEST(ls2d_morph, element_records)
{
    // Makes an element with 2 runs, 3 rows above and 1 below. Above slots are indexed 0 to 3 and
    // below slots 1 to 1, as the loops read.
    structuringelement2d se = structuringelement2d_make(2, 3, 1);
    std::vector<const intpair*> seen;
    for (int r = 0; r < 2; r++) {
        for (int d = 0; d <= 3; d++) seen.push_back(&se.abovepairs[r][d]);
        for (int d = 1; d <= 1; d++) seen.push_back(&se.belowpairs[r][d]);
    }
    // Each slot must lie within the shared pair store and start out absent.
    for (const intpair* p : seen) {
        EXPECT_TRUE(p >= se.pairstore && p < se.pairstore + 2 * (3 + 1 + 2));
        EXPECT_TRUE(absent(*p));
    }
    // After sorting, any two slots that share an address would sit side by side, and adjacent_find
    // would find them.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // Freeing resets the counts to zero and the pointers to null.
    structuringelement2d_free(&se);
    EXPECT_TRUE(se.maxruns == 0 && se.above == 0 && se.below == 0);
    EXPECT_TRUE(!se.abovepairs && !se.belowpairs && !se.pairstore);
    // The second call runs on the reset element, so freeing twice is exercised.
    structuringelement2d_free(&se);

    // The members are at columns 1, 2 and 4 with the centre at column 2. That gives two runs on
    // the centre row: (-1, 0) and (2, 2).
    structuringelement2dmask m = mask_of(".##.#", 0, 2);
    se = structuringelement2dmask_2_structuringelement2d(&m);
    // A mask of one row yields no rows above or below. Its runs are held in slot 0 of abovepairs.
    EXPECT_TRUE(se.maxruns == 2 && se.above == 0 && se.below == 0);
    EXPECT_EQ(se.abovepairs[0][0].first, -1);
    EXPECT_EQ(se.abovepairs[0][0].second, 0);
    EXPECT_EQ(se.abovepairs[1][0].first, 2);
    EXPECT_EQ(se.abovepairs[1][0].second, 2);
    structuringelement2d_free(&se);
    structuringelement2dmask_free(&m);

    // row 0 is above the centre row, row 2 below; bytes other than 1 are not members
    m = mask_of("#../.../..#", 1, 1);
    // A byte of 2 on the centre is not a member, so the centre row ends up with no run.
    m.row[1][1] = 2;
    se = structuringelement2dmask_2_structuringelement2d(&m);
    EXPECT_TRUE(se.maxruns == 1 && se.above == 1 && se.below == 1);
    EXPECT_EQ(se.abovepairs[0][1].first, -1);
    // The centre row's slot stays absent.
    EXPECT_TRUE(absent(se.abovepairs[0][0]));
    EXPECT_EQ(se.belowpairs[0][1].first, 1);
    structuringelement2d_free(&se);
    structuringelement2dmask_free(&m);

    // A made element is used as it is written: one hand-set pair.
    se = structuringelement2d_make(1, 1, 0);
    // The run spans dx -1 to 1 on the row above. Tracing it: the pixel at row 1, column 2 reaches
    // row 2, columns 1 to 3.
    se.abovepairs[0][1] = intpair{-1, 1};
    EXPECT_EQ(picture(run(draw("..../..#./...."), [&](auto* im) { linesegmentation2dstat_dilate(im, &se); })),
              "..../..../.###");
    structuringelement2d_free(&se);
}

// ---- unit steps and decompositions ----

// The rows of a step: in[i - t] and in[i + t] widened by w_outer, in[i] by w_centre (always, or
// only where one of the other two lies outside the image).
grid brute_step(const grid& in, int t, int w_centre, int w_outer, bool centre_always)
{
    // ORs input row y, widened by n on both sides, into output row into. The widening is clipped
    // to the frame.
    auto widened = [&](int y, int n, grid* out, int into) {
        for (int x = 0; x < in.cols; x++)
            if (in.at(0, y, x))
                for (int dx = -n; dx <= n; dx++)
                    if (in.inside(0, into, x + dx)) out->at(0, into, x + dx) = 1;
    };
    grid out(1, in.rows, in.cols);
    for (int i = 0; i < in.rows; i++) {
        // up and down tell whether the outer rows i - t and i + t exist.
        const bool up = i - t >= 0, down = i + t < in.rows;
        // Without centre_always, row i keeps itself only at the borders. For example, with t 1 and
        // a pixel on row 3 of 7 rows, rows 2 and 4 are set and row 3 is not.
        if (centre_always || !up || !down) widened(i, w_centre, &out, i);
        if (up) widened(i - t, w_outer, &out, i);
        if (down) widened(i + t, w_outer, &out, i);
    }
    return out;
}

// A horizontal widening by n is dilation by a one-row rectangle.
grid brute_widen(const grid& in, int n) { return brute_dilate(in, rectangle_of(0, n)); }

// A step with its erosion twin, and the rows it must give; t and n are drawn per image.
struct step {
    // Used in the test name.
    const char* name;
    // The step's dilation. Steps that take no step length or width ignore t and n.
    void (*dilate)(linesegmentation2dstat*, int t, int n);
    // The erosion twin, with the same arguments.
    void (*erode)(linesegmentation2dstat*, int t, int n);
    // The rows the dilation must give for the same t and n.
    grid (*want)(const grid&, int t, int n);
};

void PrintTo(const step& s, std::ostream* o) { *o << s.name; }

// square3 is brute_step with t 1 and both widenings 1, which is the 3 by 3 block. cross3 leaves
// the outer rows unwidened. diamond_step widens only the centre row by t.
const step steps[] = {
    {"horizontal1", [](auto* im, int, int) { linesegmentation2dstat_dilate_horizontal1(im); },
     [](auto* im, int, int) { linesegmentation2dstat_erode_horizontal1(im); },
     [](const grid& g, int, int) { return brute_widen(g, 1); }},
    {"horizontal", [](auto* im, int, int n) { linesegmentation2dstat_dilate_horizontal(im, n); },
     [](auto* im, int, int n) { linesegmentation2dstat_erode_horizontal(im, n); },
     [](const grid& g, int, int n) { return brute_widen(g, n); }},
    {"square3", [](auto* im, int, int) { linesegmentation2dstat_dilate_square3(im); },
     [](auto* im, int, int) { linesegmentation2dstat_erode_square3(im); },
     [](const grid& g, int, int) { return brute_step(g, 1, 1, 1, true); }},
    {"cross3", [](auto* im, int, int) { linesegmentation2dstat_dilate_cross3(im); },
     [](auto* im, int, int) { linesegmentation2dstat_erode_cross3(im); },
     [](const grid& g, int, int) { return brute_step(g, 1, 1, 0, true); }},
    {"vertical3", [](auto* im, int, int) { linesegmentation2dstat_dilate_vertical3(im); },
     [](auto* im, int, int) { linesegmentation2dstat_erode_vertical3(im); },
     [](const grid& g, int, int) { return brute_step(g, 1, 0, 0, true); }},
    {"vertical_step1", [](auto* im, int, int) { linesegmentation2dstat_dilate_vertical_step1(im); },
     [](auto* im, int, int) { linesegmentation2dstat_erode_vertical_step1(im); },
     [](const grid& g, int, int) { return brute_step(g, 1, 0, 0, false); }},
    {"vertical_step", [](auto* im, int t, int) { linesegmentation2dstat_dilate_vertical_step(im, t); },
     [](auto* im, int t, int) { linesegmentation2dstat_erode_vertical_step(im, t); },
     [](const grid& g, int t, int) { return brute_step(g, t, 0, 0, false); }},
    {"diamond_step", [](auto* im, int t, int) { linesegmentation2dstat_dilate_diamond_step(im, t); },
     [](auto* im, int t, int) { linesegmentation2dstat_erode_diamond_step(im, t); },
     [](const grid& g, int t, int) { return brute_step(g, t, t, 0, true); }},
};

class unit_step : public testing::TestWithParam<step> {};

INSTANTIATE_TEST_SUITE_P(ls2d_morph, unit_step, testing::ValuesIn(steps),
                         [](const testing::TestParamInfo<step>& i) { return std::string(i.param.name); });

TEST_P(unit_step, agrees_with_its_rows)
{
    const step& s = GetParam();
    // A fixed seed makes the cases reproducible.
    std::mt19937_64 rng(4108);
    const double densities[] = {0.05, 0.2, 0.5, 0.85};
    for (int c = 0; c < 200; c++) {
        const int rows = 1 + static_cast<int>(rng() % 14), cols = 1 + static_cast<int>(rng() % 40);
        grid g = random_image(rng, rows, cols, densities[c % 4]);
        // t ranges from 2 to 6 and n from 0 to 3.
        const int t = 2 + static_cast<int>(rng() % 5), n = static_cast<int>(rng() % 4);
        const std::string what = "case " + std::to_string(c) + ", t " + std::to_string(t) + ", n " +
                                 std::to_string(n) + ": " + picture(g);
        EXPECT_EQ(run(g, [&](auto* im) { s.dilate(im, t, n); }).v, s.want(g, t, n).v) << what;
        // the erosion twin: complement, the same step, complement
        grid e = complement_of(g);
        // The expected erosion comes from the library's own dilation of the complement, not from a
        // brute form. So the twin must follow the step's own rule for the centre row at the
        // borders.
        linesegmentation2dstat im = image_of(e);
        s.dilate(&im, t, n);
        const grid want = complement_of(grid_of(im));
        linesegmentation2dstat_free(&im);
        // The erosion runs on g itself, not on the complement.
        EXPECT_EQ(run(g, [&](auto* im) { s.erode(im, t, n); }).v, want.v) << "erosion, " << what;
        if (HasFailure()) break;
    }
}

// The decompositions equal the window shapes and the definition, on images both taller and
// shorter than the radius. Each entry: an operation of radius r and the definition it must meet.
struct decomposition {
    // Used in the test name.
    const char* name;
    // The operation, given a single radius r.
    void (*op)(linesegmentation2dstat*, int r);
    // The brute form the operation must equal for the same r.
    grid (*want)(const grid&, int r);
};

void PrintTo(const decomposition& d, std::ostream* o) { *o << d.name; }

// The rectangle entries use width r % 4, so the width stays small while the height grows.
const decomposition decompositions[] = {
    {"diamond_decomposed", linesegmentation2dstat_dilate_diamond_decomposed,
     [](const grid& g, int r) { return brute_dilate(g, diamond_of(r, r)); }},
    {"diamond", [](auto* im, int r) { linesegmentation2dstat_dilate_diamond(im, r, r); },
     [](const grid& g, int r) { return brute_dilate(g, diamond_of(r, r)); }},
    {"vertical_decomposed", linesegmentation2dstat_dilate_vertical_decomposed,
     [](const grid& g, int r) { return brute_dilate(g, rectangle_of(r, 0)); }},
    {"rectangle_decomposed", [](auto* im, int r) { linesegmentation2dstat_dilate_rectangle_decomposed(im, r, r % 4); },
     [](const grid& g, int r) { return brute_dilate(g, rectangle_of(r, r % 4)); }},
    {"erode_rectangle_decomposed",
     [](auto* im, int r) { linesegmentation2dstat_erode_rectangle_decomposed(im, r, r % 4); },
     [](const grid& g, int r) { return brute_erode(g, rectangle_of(r, r % 4)); }},
    {"erode_diamond_decomposed", linesegmentation2dstat_erode_diamond_decomposed,
     [](const grid& g, int r) { return brute_erode(g, diamond_of(r, r)); }},
    {"erode_vertical_decomposed", linesegmentation2dstat_erode_vertical_decomposed,
     [](const grid& g, int r) { return brute_erode(g, rectangle_of(r, 0)); }},
};

class decomposed : public testing::TestWithParam<decomposition> {};

INSTANTIATE_TEST_SUITE_P(ls2d_morph, decomposed, testing::ValuesIn(decompositions),
                         [](const testing::TestParamInfo<decomposition>& i) { return std::string(i.param.name); });

TEST_P(decomposed, equals_the_direct_form)
{
    const decomposition& d = GetParam();
    std::mt19937_64 rng(17);
    // The radii include 100, beyond any image here. Images are at most 40 by 50.
    const int radii[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 100};
    for (int c = 0; c < 40; c++) {
        const int rows = 1 + static_cast<int>(rng() % 40), cols = 1 + static_cast<int>(rng() % 50);
        // The density alternates between 0.01 and 0.04 case by case.
        grid g = random_image(rng, rows, cols, c % 2 ? 0.01 : 0.04);
        // Every radius runs on the same image, so the failure message names only r and the case.
        for (int r : radii)
            EXPECT_EQ(run(g, [&](auto* im) { d.op(im, r); }).v, d.want(g, r).v)
                << "r " << r << ", case " << c;
        if (HasFailure()) break;
    }
}

// ---- what every operation shares ----

struct named_operation {
    // Used in the test name.
    const char* name;
    // The operation with its arguments fixed.
    operation op;
};

void PrintTo(const named_operation& o, std::ostream* out) { *out << o.name; }

// Every operation with a few arguments, for the checks that follow.
const named_operation every_operation[] = {
    {"cross", [](auto* im) { linesegmentation2dstat_dilate_cross(im, 1, 2); }},
    {"diamond", [](auto* im) { linesegmentation2dstat_dilate_diamond(im, 2, 2); }},
    {"rectangle", [](auto* im) { linesegmentation2dstat_dilate_rectangle(im, 1, 1); }},
    {"vertical", [](auto* im) { linesegmentation2dstat_dilate_vertical(im, 2); }},
    {"erode_rectangle", [](auto* im) { linesegmentation2dstat_erode_rectangle(im, 1, 1); }},
    {"horizontal", [](auto* im) { linesegmentation2dstat_dilate_horizontal(im, 1); }},
    {"horizontal_0", [](auto* im) { linesegmentation2dstat_dilate_horizontal(im, 0); }},
    {"square3", linesegmentation2dstat_dilate_square3},
    {"cross3", linesegmentation2dstat_dilate_cross3},
    {"vertical3", linesegmentation2dstat_dilate_vertical3},
    {"vertical_step1", linesegmentation2dstat_dilate_vertical_step1},
    {"vertical_step", [](auto* im) { linesegmentation2dstat_dilate_vertical_step(im, 2); }},
    {"diamond_step", [](auto* im) { linesegmentation2dstat_dilate_diamond_step(im, 2); }},
    {"diamond_decomposed", [](auto* im) { linesegmentation2dstat_dilate_diamond_decomposed(im, 5); }},
    {"erode_square3", linesegmentation2dstat_erode_square3},
};

class every_operation_of : public testing::TestWithParam<named_operation> {};

INSTANTIATE_TEST_SUITE_P(ls2d_morph, every_operation_of, testing::ValuesIn(every_operation),
                         [](const testing::TestParamInfo<named_operation>& i) { return std::string(i.param.name); });

// Bytes that are neither fg nor bg cut touching runs, more than (cols + 1) / 2 in a row: every
// operation takes them as their union, also in its copies of the rows above.
TEST_P(every_operation_of, rows_of_touching_runs)
{
    // The rows are built from bytes, where 2 cuts runs that touch.
    const operation& op = GetParam().op;
    std::mt19937_64 rng(5);
    for (int c = 0; c < 30; c++) {
        const int rows = 2 + static_cast<int>(rng() % 6), cols = 1 + static_cast<int>(rng() % 12);
        // Each byte is drawn from 0, 1 and 2, with both 1 and 2 as foreground.
        std::vector<unsigned char> bytes(static_cast<size_t>(rows) * cols);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng() % 3);  // 2: a run of its own
        grid g(1, rows, cols);
        // The grid holds the union: every nonzero byte becomes foreground.
        for (size_t i = 0; i < bytes.size(); i++) g.v[i] = bytes[i] != 0;
        // This image keeps the split runs. The image built by run() below gets the union directly
        // from the grid.
        linesegmentation2dstat im = linesegmentation2dstat_bin_2_ls(bytes.data(), rows, cols, 1, 0);
        op(&im);
        EXPECT_TRUE(well_formed(im));
        // Both images must give the same pixels, so touching runs must act exactly like the single
        // run they form.
        EXPECT_EQ(grid_of(im).v, run(g, op).v) << "case " << c;
        linesegmentation2dstat_free(&im);
    }
}

TEST_P(every_operation_of, leaves_the_header_and_regions_alone)
{
    const operation& op = GetParam().op;
    grid g = draw("##.../..##./#...#/.....");
    linesegmentation2dstat im = image_of(g);
    // Labels the regions first so that the region fields hold values worth comparing.
    linesegmentation2dstat_cc8(&im, -2);
    // A shallow copy. Pointers such as rowtable and the region array are compared by address.
    const linesegmentation2dstat header = im;
    op(&im);
    // The operation may rewrite row contents only. The sizes, counts and table pointers must stay
    // as they were.
    EXPECT_TRUE(im.rows == header.rows && im.cols == header.cols && im.regions == header.regions &&
                im.linesegments == header.linesegments && im.pixels == header.pixels &&
                im.perimeter == header.perimeter && im.rowtable == header.rowtable &&
                im.regionarray.count == header.regionarray.count && im.regionarray.data == header.regionarray.data);
    linesegmentation2dstat_free(&im);

    // no rows: nothing to do
    linesegmentation2dstat empty = linesegmentation2dstat_init();
    op(&empty);
    // The operation must return and leave the row count at 0.
    EXPECT_EQ(empty.rows, 0);
}

TEST(ls2d_morph_death, refusals)
{
    auto refused = [](const operation& op) {
        // Sends stdout to stderr, where EXPECT_EXIT matches the message.
        dup2(2, 1);
        // Each refusal gets an image of its own, inside the forked child.
        linesegmentation2dstat im = image_of(draw("#./.#"));
        op(&im);
    };
    EXPECT_EXIT(refused([](auto* im) { linesegmentation2dstat_dilate_cross(im, -1, 0); }), testing::ExitedWithCode(1),
                "ERROR: linesegmentation2dstat_dilate_cross: h: should not be negative");
    EXPECT_EXIT(refused([](auto* im) { linesegmentation2dstat_erode_diamond(im, 1, -2); }),
                testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_erode_diamond: w: should not be negative");
    EXPECT_EXIT(refused([](auto* im) { linesegmentation2dstat_dilate_horizontal(im, -1); }),
                testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_dilate_horizontal: n: should not be negative");
    EXPECT_EXIT(refused([](auto* im) { linesegmentation2dstat_dilate_vertical_step(im, -2); }),
                testing::ExitedWithCode(1),
                "ERROR: linesegmentation2dstat_dilate_vertical_step: t: should not be negative");
    EXPECT_EXIT(refused([](auto* im) { linesegmentation2dstat_dilate_diamond_decomposed(im, -1); }),
                testing::ExitedWithCode(1),
                "ERROR: linesegmentation2dstat_dilate_diamond_decomposed: r: should not be negative");
    EXPECT_EXIT(refused([](auto* im) {
                    // Makes an element with one run and only the centre row. The run is then set
                    // to start at 2 and end at 1.
                    structuringelement2d se = structuringelement2d_make(1, 0, 0);
                    se.abovepairs[0][0] = intpair{2, 1};
                    linesegmentation2dstat_dilate(im, &se);
                }),
                testing::ExitedWithCode(1),
                "ERROR: linesegmentation2dstat_dilate: structuringelement2d: a run ends before it starts");
    // A negative number of rows above is refused before anything is made.
    EXPECT_EXIT(refused([](auto*) { structuringelement2d_make(1, -1, 0); }), testing::ExitedWithCode(1),
                "ERROR: structuringelement2d_make: counts: should not be negative");
    EXPECT_EXIT(refused([](auto*) {
                    // A mask of 2 rows with centre row 2 is refused. The centre column, by
                    // contrast, may lie outside the mask.
                    structuringelement2dmask m = structuringelement2dmask_make(2, 2, 2, 0);
                    structuringelement2dmask_2_structuringelement2d(&m);
                }),
                testing::ExitedWithCode(1), "ERROR: structuringelement2dmask_2_structuringelement2d: centre row");
    EXPECT_EXIT(refused([](auto* im) {
                    // 65537 columns is refused, while widest_image_that_fits below accepts 65535.
                    im->cols = 65537;
                    linesegmentation2dstat_dilate_rectangle(im, 1, 1);
                }),
                testing::ExitedWithCode(1), "ERROR: linesegmentation2dstat_dilate_rectangle: cols: too many columns");
}

TEST(ls2d_morph, widest_image_that_fits)
{
    // One row of 65535 columns, with pixels only at the first and last column.
    std::vector<unsigned char> bytes(65535, 0);
    bytes[0] = bytes[65534] = 1;
    linesegmentation2dstat im = linesegmentation2dstat_bin_2_ls(bytes.data(), 1, 65535, 1, 0);
    // Widening by 2 is clipped at both borders: [0, 2] and [65532, 65534].
    linesegmentation2dstat_dilate_rectangle(&im, 0, 2);
    ASSERT_EQ(im.rowtable[0].count, 2);
    EXPECT_EQ(im.rowtable[0].data[0].columnend, 2);
    EXPECT_EQ(im.rowtable[0].data[1].columnstart, 65532);
    EXPECT_EQ(im.rowtable[0].data[1].columnend, 65534);
    // Pixels outside the frame count as foreground, so erosion by the same width keeps column 0 of
    // [0, 2] and column 65534 of [65532, 65534]. Column 1 is lost because column 3 is background.
    linesegmentation2dstat_erode_rectangle(&im, 0, 2);
    ASSERT_EQ(im.rowtable[0].count, 2);
    EXPECT_EQ(im.rowtable[0].data[0].columnend, 0);
    EXPECT_EQ(im.rowtable[0].data[1].columnstart, 65534);
    linesegmentation2dstat_free(&im);
}

}  // namespace
