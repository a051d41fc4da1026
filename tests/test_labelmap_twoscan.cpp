// The two-scan routines against the reference labeller, the union-table growth, the run lists on
// rows with the most runs, and rows with bytes that are neither fg nor bg.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "labelmap/labelmap.h"
#include "tests/support/capture.h"
#include "tests/support/reference.h"
#include "tests/support/rows.h"

namespace {

// The map after relabelling, flat, to compare with reference_result::label.
std::vector<int> relabelled(intmatrix m)
{
    intmatrix_relabel(&m, -1);
    std::vector<int> out(m.data, m.data + static_cast<size_t>(m.rows) * m.cols);
    intmatrix_free(&m);
    return out;
}

std::vector<int> relabelled(intvolume v)
{
    intvolume_relabel(&v, -1);
    std::vector<int> out(v.data, v.data + static_cast<size_t>(v.slices) * v.rows * v.cols);
    intvolume_free(&v);
    return out;
}

// Grey values inside [low, high] on the foreground and outside it elsewhere.
template <class T>
std::vector<T> grey(const grid& g, int low, int high, int min, int max, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<T> out(g.v.size());
    for (size_t i = 0; i < out.size(); i++) {
        int v;
        if (g.v[i])
            v = low + static_cast<int>(rng() % (high - low + 1));
        else if (high == max || (low > min && rng() % 2))
            v = min + static_cast<int>(rng() % (low - min));
        else
            v = high + 1 + static_cast<int>(rng() % (max - high));
        out[i] = static_cast<T>(v);
    }
    return out;
}

struct variant2d {
    const char* name;
    int nbh;
    std::function<intmatrix(const grid&, int region_alloc)> label;
    // the growth marks captured
    intmatrix run(const grid& g, int region_alloc) const { return quietly([&] { return label(g, region_alloc); }); }
};

const variant2d variants2d[] = {
    {"bin_cc8", 8, [](const grid& g, int ra) { return intmatrix_bin_2_cc8(two_valued(g, 255, 0).data(), g.rows, g.cols, 255, 0, ra); }},
    {"bin_cc4", 4, [](const grid& g, int ra) { return intmatrix_bin_2_cc4(two_valued(g, 255, 0).data(), g.rows, g.cols, 255, 0, ra); }},
    // fg below bg: nothing depends on their order.
    {"bin_cc8_fg_0", 8, [](const grid& g, int ra) { return intmatrix_bin_2_cc8(two_valued(g, 0, 9).data(), g.rows, g.cols, 0, 9, ra); }},
    {"threshshort_cc8", 8, [](const grid& g, int ra) {
         return intmatrix_threshshort_bin_2_cc8(grey<short>(g, -300, 200, -32768, 32767, 1).data(), g.rows, g.cols, -300, 200, ra); }},
    {"threshshort_cc4", 4, [](const grid& g, int ra) {
         return intmatrix_threshshort_bin_2_cc4(grey<short>(g, -32768, -5, -32768, 32767, 2).data(), g.rows, g.cols, -32768, -5, ra); }},
    {"threshbyte_cc8", 8, [](const grid& g, int ra) {
         return intmatrix_threshbyte_bin_2_cc8(grey<unsigned char>(g, 40, 180, 0, 255, 3).data(), g.rows, g.cols, 40, 180, ra); }},
    {"threshbyte_cc4", 4, [](const grid& g, int ra) {
         return intmatrix_threshbyte_bin_2_cc4(grey<unsigned char>(g, 100, 255, 0, 255, 4).data(), g.rows, g.cols, 100, 255, ra); }},
};

struct variant3d {
    const char* name;
    int nbh;
    std::function<intvolume(const grid&, int region_alloc)> label;
    // the growth marks captured
    intvolume run(const grid& g, int region_alloc) const { return quietly([&] { return label(g, region_alloc); }); }
};

const variant3d variants3d[] = {
    {"cc26", 26, [](const grid& g, int ra) { return intvolume_bin_2_cc26(two_valued(g, 1, 0).data(), g.slices, g.rows, g.cols, 1, 0, ra); }},
    {"cc6", 6, [](const grid& g, int ra) { return intvolume_bin_2_cc6(two_valued(g, 1, 0).data(), g.slices, g.rows, g.cols, 1, 0, ra); }},
};

void PrintTo(const variant2d& v, std::ostream* o) { *o << v.name; }
void PrintTo(const variant3d& v, std::ostream* o) { *o << v.name; }

class labelmap_twoscan_2d : public testing::TestWithParam<variant2d> {};
class labelmap_twoscan_3d : public testing::TestWithParam<variant3d> {};

template <class V>
std::string variant_name(const testing::TestParamInfo<V>& info)
{
    return info.param.name;
}

// region_alloc: the defaults, a fixed table of one label (grows on every need) and a roomy one.
const int region_allocs[] = {-2, 0, 1, 1 << 16};

// Grids where every row holds (cols + 1) / 2 runs, the most a two-valued row can hold.
grid stripes(int slices, int rows, int cols)
{
    grid g(slices, rows, cols);
    for (size_t i = 0; i < g.v.size(); i++) g.v[i] = (i % cols) % 2 == 0;
    return g;
}

grid checkers(int slices, int rows, int cols)
{
    grid g(slices, rows, cols);
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) g.at(z, y, x) = (x + y + z) % 2 == 0;
    return g;
}

grid corners3x3() { return draw("#.#/.../#.#"); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(intmatrix, labelmap_twoscan_2d, testing::ValuesIn(variants2d), variant_name<variant2d>);
INSTANTIATE_TEST_SUITE_P(intvolume, labelmap_twoscan_3d, testing::ValuesIn(variants3d), variant_name<variant3d>);

TEST_P(labelmap_twoscan_2d, images_equal_the_reference)
{
    const variant2d& v = GetParam();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; trial++) {
        int shape = trial % 10;
        int rows = shape == 0 ? 1 : 1 + static_cast<int>(rng() % 12);
        int cols = shape == 1 ? 1 : 1 + static_cast<int>(rng() % 41);
        double density = 0.1 + 0.8 * (rng() % 1000) / 1000.0;
        grid g = random_grid(rng(), 1, rows, cols, density);
        int ra = region_allocs[trial % 4];
        ASSERT_EQ(relabelled(v.run(g, ra)), reference_label(g, v.nbh).label)
            << rows << " x " << cols << " density " << density << " region_alloc " << ra;
    }
    grid big = random_grid(5, 1, 120, 131, 0.55);
    EXPECT_EQ(relabelled(v.run(big, 0)), reference_label(big, v.nbh).label);
}

TEST_P(labelmap_twoscan_3d, volumes_equal_the_reference)
{
    const variant3d& v = GetParam();
    std::mt19937 rng(12);
    for (int trial = 0; trial < 300; trial++) {
        int shape = trial % 10;
        int slices = 1 + static_cast<int>(rng() % 5);
        int rows = shape == 0 ? 1 : 1 + static_cast<int>(rng() % 7);
        int cols = shape == 1 ? 1 : 1 + static_cast<int>(rng() % 12);
        double density = 0.1 + 0.8 * (rng() % 1000) / 1000.0;
        grid g = random_grid(rng(), slices, rows, cols, density);
        int ra = region_allocs[trial % 4];
        ASSERT_EQ(relabelled(v.run(g, ra)), reference_label(g, v.nbh).label)
            << slices << " x " << rows << " x " << cols << " density " << density << " region_alloc " << ra;
    }
    grid big = random_grid(6, 12, 30, 33, 0.45);
    EXPECT_EQ(relabelled(v.run(big, 0)), reference_label(big, v.nbh).label);
}

// Shapes that need more labels than the default tables hold, or rows with the most runs.
TEST_P(labelmap_twoscan_2d, tables_and_run_lists_on_crowded_shapes)
{
    struct { const char* name; grid g; } images[] = {
        {"corners_3x3", corners3x3()},         // 4 labels, thresholded cc8 default 9 / 4 = 2
        {"one_row_1001", stripes(1, 1, 1001)},  // 501 labels in the untested row 0, default 1 x rows
        {"two_rows_999", stripes(1, 2, 999)},
        {"short_wide_checkers", checkers(1, 3, 400)},
        {"odd_stripes", stripes(1, 7, 9)},
    };
    const variant2d& v = GetParam();
    for (const auto& im : images)
        for (int ra : {0, 1, 2}) {
            SCOPED_TRACE(std::string(im.name) + " region_alloc " + std::to_string(ra));
            EXPECT_EQ(relabelled(v.run(im.g, ra)), reference_label(im.g, v.nbh).label);
        }
}

TEST_P(labelmap_twoscan_3d, tables_and_run_lists_on_crowded_shapes)
{
    struct { const char* name; grid g; } volumes[] = {
        {"odd_cols_26", stripes(4, 3, 5)},        // (cols + 1) / 2 runs per row, odd cols
        {"odd_cols_rows_gt_cols_6", stripes(3, 9, 3)},
        {"wide_odd", stripes(3, 2, 201)},
        {"checkers", checkers(4, 5, 7)},
        {"one_row_slices", stripes(5, 1, 11)},
    };
    const variant3d& v = GetParam();
    for (const auto& vol : volumes)
        for (int ra : {0, 1, -1}) {
            SCOPED_TRACE(std::string(vol.name) + " region_alloc " + std::to_string(ra));
            EXPECT_EQ(relabelled(v.run(vol.g, ra)), reference_label(vol.g, v.nbh).label);
        }
}

TEST(labelmap_twoscan, growth_bar_before_the_row_that_could_overflow)
{
    struct {
        const char* name;
        std::function<void()> run;
        std::string expected;
    } cases[] = {
        // N = 4; before row 1: 2 + 4 / 2 >= 4, then N = 8 leaves room.
        {"bin_cc8", [] { grid g = draw("#.#./..../#.#./...."); intmatrix m = intmatrix_bin_2_cc8(two_valued(g, 1, 0).data(), 4, 4, 1, 0, 0); intmatrix_free(&m); }, "|"},
        {"bin_cc4_fixed", [] { grid g = draw("#.#./..../#.#./...."); intmatrix m = intmatrix_bin_2_cc4(two_valued(g, 1, 0).data(), 4, 4, 1, 0, 1); intmatrix_free(&m); }, ""},
        // Row 0 is not tested; the tables grow silently for the labels that do not fit.
        {"one_row", [] { grid g = stripes(1, 1, 1001); intmatrix m = intmatrix_bin_2_cc4(two_valued(g, 1, 0).data(), 1, 1001, 1, 0, 0); intmatrix_free(&m); }, ""},
        // Thresholded members print nothing when they grow.
        {"threshbyte", [] { std::vector<unsigned char> p = two_valued(stripes(1, 4, 101), 9, 0); intmatrix m = intmatrix_threshbyte_bin_2_cc4(p.data(), 4, 101, 5, 9, 0); intmatrix_free(&m); }, ""},
        // N = 1 x 2 x 2 = 4; before slice 1: 2 + 2 x 4 / 2 >= 4, then 2 + 4 < 8.
        {"volume_cc6", [] { grid g = draw("#.#./#.#.|..../....|..../...."); intvolume v = intvolume_bin_2_cc6(two_valued(g, 1, 0).data(), 3, 2, 4, 1, 0, 0); intvolume_free(&v); }, "|"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed_by(c.run), c.expected) << c.name;
}

namespace {

// Oracle for rows with bytes that are neither fg nor bg: the runs of the cutting rule are the
// nodes, joined when runs of the candidate rows touch; an element is labelled when it equals fg.
// Components are numbered in raster order of their first run; those without a labelled element
// drop out, as relabelling drops absent labels.
std::vector<int> run_graph_labels(const std::vector<unsigned char>& v, int slices, int rows, int cols,
                                  unsigned char fg, unsigned char bg, int reach, bool three_d)
{
    struct run { int z, y, s, e; };
    std::vector<run> runs;
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++) {
            for (auto [s, e] : cut_row(&v[(static_cast<size_t>(z) * rows + y) * cols], cols, fg, bg))
                runs.push_back({z, y, s, e});
        }
    std::vector<int> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> find = [&](int a) { return parent[a] == a ? a : parent[a] = find(parent[a]); };
    for (size_t a = 0; a < runs.size(); a++)
        for (size_t b = 0; b < a; b++) {
            const run &p = runs[a], &q = runs[b];
            bool row_above = p.z == q.z && q.y == p.y - 1;
            bool slice_before = three_d && q.z == p.z - 1 && std::abs(q.y - p.y) <= reach;
            if ((row_above || slice_before) && q.s <= p.e + reach && q.e >= p.s - reach) {
                int ra = find(static_cast<int>(a)), rb = find(static_cast<int>(b));
                parent[std::max(ra, rb)] = std::min(ra, rb);  // the root stays the first run
            }
        }
    std::vector<int> out(v.size(), -1), number(runs.size(), -1);
    for (size_t a = 0; a < runs.size(); a++)
        for (int x = runs[a].s; x <= runs[a].e; x++) {
            size_t i = (static_cast<size_t>(runs[a].z) * rows + runs[a].y) * cols + x;
            if (v[i] == fg) out[i] = find(static_cast<int>(a));
        }
    std::vector<bool> present(runs.size());
    for (int x : out) if (x >= 0) present[x] = true;
    for (size_t a = 0, n = 0; a < runs.size(); a++) if (present[a]) number[a] = static_cast<int>(n++);
    for (int& x : out) if (x >= 0) x = number[x];
    return out;
}

}  // namespace

TEST(labelmap_twoscan, third_values_start_runs_but_stay_unlabelled)
{
    // The 7 under the gap joins the two pixels above it under the 8-neighbourhood only.
    std::vector<unsigned char> p = {255, 0, 255, 7, 7, 7};
    EXPECT_EQ(relabelled(quietly([&] { return intmatrix_bin_2_cc8(p.data(), 2, 3, 255, 0, 0); })),
              (std::vector<int>{0, -1, 0, -1, -1, -1}));
    EXPECT_EQ(relabelled(quietly([&] { return intmatrix_bin_2_cc4(p.data(), 2, 3, 255, 0, 0); })),
              (std::vector<int>{0, -1, 1, -1, -1, -1}));

    // Row 0 holds the adjacent runs [0, 0] and [1, 2] (the 7 starts the second); the run below
    // overlaps both, so a cursor that stops after the first, expecting a gap, would miss the second.
    std::vector<unsigned char> q = {255, 7, 255, 255, 255, 0};
    EXPECT_EQ(relabelled(quietly([&] { return intmatrix_bin_2_cc4(q.data(), 2, 3, 255, 0, 0); })), (std::vector<int>{0, -1, 0, 0, 0, -1}));
    std::vector<unsigned char> w = {255, 7, 255, 255, 0, 0};  // diagonal only: [0, 0] below touches [1, 2]
    EXPECT_EQ(relabelled(quietly([&] { return intmatrix_bin_2_cc8(w.data(), 2, 3, 255, 0, 0); })), (std::vector<int>{0, -1, 0, 0, -1, -1}));

    // Random rows of fg, bg and a third value, some of them all third values: cols runs a row.
    std::mt19937 rng(13);
    const unsigned char values[] = {255, 0, 7};
    for (int trial = 0; trial < 400; trial++) {
        bool three_d = trial % 2;
        int slices = three_d ? 1 + static_cast<int>(rng() % 4) : 1;
        int rows = 1 + static_cast<int>(rng() % 6), cols = 1 + static_cast<int>(rng() % 15);
        std::vector<unsigned char> v(static_cast<size_t>(slices) * rows * cols);
        for (size_t i = 0; i < v.size(); i++) {
            bool all_third = (i / cols) % 3 == 1 && trial % 4 < 2;
            v[i] = all_third ? 7 : values[rng() % 3];
        }
        int reach = trial % 3 == 0;
        int ra = region_allocs[trial % 4];
        std::vector<int> expected = run_graph_labels(v, slices, rows, cols, 255, 0, reach, three_d);
        std::vector<int> got;
        if (three_d) {
            intvolume m = quietly([&] {
                return reach ? intvolume_bin_2_cc26(v.data(), slices, rows, cols, 255, 0, ra)
                             : intvolume_bin_2_cc6(v.data(), slices, rows, cols, 255, 0, ra);
            });
            got = relabelled(m);
        } else {
            intmatrix m = quietly([&] {
                return reach ? intmatrix_bin_2_cc8(v.data(), rows, cols, 255, 0, ra)
                             : intmatrix_bin_2_cc4(v.data(), rows, cols, 255, 0, ra);
            });
            got = relabelled(m);
        }
        ASSERT_EQ(got, expected) << "trial " << trial << ": " << slices << " x " << rows << " x " << cols;
    }
}

TEST(labelmap_twoscan, final_labels_are_the_smallest_provisional_label)
{
    // The U gets labels 0 and 1 in row 0; the bottom run joins them under 0. The lone pixel is 2.
    grid g = draw("#.#.#/#.#../###..");
    intmatrix m = quietly([&] { return intmatrix_bin_2_cc4(two_valued(g, 1, 0).data(), 3, 5, 1, 0, 0); });
    EXPECT_EQ(std::vector<int>(m.data, m.data + 15),
              (std::vector<int>{0, -1, 0, -1, 2, 0, -1, 0, -1, -1, 0, 0, 0, -1, -1}));
    intmatrix_free(&m);
}

TEST(labelmap_twoscan, zero_sizes_give_empty_maps)
{
    unsigned char byte = 1;
    intmatrix m = intmatrix_bin_2_cc8(&byte, 0, 5, 1, 0, 0);
    EXPECT_EQ(m.rows, 0);
    intmatrix_free(&m);
    m = intmatrix_threshbyte_bin_2_cc8(&byte, 3, 0, 0, 255, 0);
    EXPECT_EQ(m.cols, 0);
    intmatrix_free(&m);
    intvolume v = intvolume_bin_2_cc26(&byte, 2, 0, 3, 1, 0, 0);
    EXPECT_EQ(v.slices, 2);
    intvolume_free(&v);
    v = intvolume_bin_2_cc6(&byte, 0, 2, 2, 1, 0, 0);
    intvolume_free(&v);
}
