// Utilities of the plain and stat line-segment volumes: drawing and building against the cutting
// rule, the region searches against a brute-force search, keeping each region against the
// reference labeller, adding regions, alloc_like, sorting, copies, and the refusals. The
// operations that both flavours have run as typed tests over both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "ls3d/utilities.h"
#include "tests/support/reference.h"
#include "tests/support/regions3d.h"
#include "tests/support/rows.h"
#include "tests/support/volumes.h"
#include "tests/test_ls3d_setops_support.h"

namespace {

using ls3d_setops_test::grid_of;
using ls3d_setops_test::picture;

// The two flavours' members under one set of names.
template <class V>
struct flavour;

template <>
struct flavour<linesegmentation3d> {
    using region = region3d;
    static constexpr auto ls_2_bin = linesegmentation3d_ls_2_bin;
    static constexpr auto bin_2_ls = linesegmentation3d_bin_2_ls;
    static constexpr auto find_region = linesegmentation3d_find_region;
    static constexpr auto sort_rows = linesegmentation3d_sort_rows;
    static constexpr auto add_region = linesegmentation3d_add_region;
    static constexpr auto alloc_like = linesegmentation3d_alloc_like;
    static constexpr auto keep_region = linesegmentation3d_keep_region;
    static constexpr auto copy = linesegmentation3d_copy;
    static constexpr auto free = linesegmentation3d_free;
    static void label(linesegmentation3d* v, int nbh, int capacity)
    {
        nbh == 6 ? linesegmentation3d_cc6(v, capacity) : linesegmentation3d_cc26(v, capacity);
    }
};

template <>
struct flavour<linesegmentation3dstat> {
    using region = region3dstat;
    static constexpr auto ls_2_bin = linesegmentation3dstat_ls_2_bin;
    static constexpr auto bin_2_ls = linesegmentation3dstat_bin_2_ls;
    static constexpr auto find_region = linesegmentation3dstat_find_region;
    static constexpr auto sort_rows = linesegmentation3dstat_sort_rows;
    static constexpr auto add_region = linesegmentation3dstat_add_region;
    static constexpr auto alloc_like = linesegmentation3dstat_alloc_like;
    static constexpr auto keep_region = linesegmentation3dstat_keep_region;
    static constexpr auto copy = linesegmentation3dstat_copy;
    static constexpr auto free = linesegmentation3dstat_free;
    static void label(linesegmentation3dstat* v, int nbh, int capacity)
    {
        nbh == 6 ? linesegmentation3dstat_cc6(v, capacity) : linesegmentation3dstat_cc26(v, capacity);
    }
};

// The runs of every row by the cutting rule.
std::vector<std::vector<std::vector<seg3>>> model_rows(const std::vector<unsigned char>& b, int slices, int rows,
                                                      int cols, unsigned char fg, unsigned char bg)
{
    std::vector<std::vector<std::vector<seg3>>> out(slices, std::vector<std::vector<seg3>>(rows));
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++)
            for (auto [s, e] : cut_row(b.data() + (static_cast<size_t>(z) * rows + y) * cols, cols, fg, bg))
                out[z][y].push_back({0, 0, s, e});
    return out;
}

// No row holds more segments than its storage, and every segment of a built volume is unlinked.
template <class V>
testing::AssertionResult storage_holds_rows(const V& v)
{
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) {
            const linesegment3darray& r = v.slicetable[z][y];
            if (r.count < 0 || heap_usable_size(r.data) < static_cast<size_t>(r.count) * sizeof(linesegment3d))
                return testing::AssertionFailure() << "slice " << z << ", row " << y << ": " << r.count
                                                   << " segments beyond the storage";
        }
    return testing::AssertionSuccess();
}

// The segments of every row as (columnstart, columnend) only.
template <class V>
std::vector<std::vector<std::vector<seg3>>> columns_of(const V& v)
{
    volume_view view = view_of(v);
    for (auto& slice : view.rows_of)
        for (auto& row : slice)
            for (seg3& s : row) s.slice = s.row = 0;
    return view.rows_of;
}

// A labelled volume built from g and its reference labelling; the array is made large enough
// that it never grows (no "|").
template <class V>
V labelled(const grid& g, int nbh)
{
    V v = volume_from_grid<V>(g);
    flavour<V>::label(&v, nbh, static_cast<int>(g.v.size()) + 1);
    return v;
}

// The reference region of a record: that of its head's first voxel.
template <class Region>
int reference_of(const Region& r, const grid& g, const reference_result& ref)
{
    return ref.label[g.index(r.head->slice, r.head->row, r.head->columnstart)];
}

#define TO_STDERR dup2(2, 1)

template <class V>
class ls3d_utilities : public testing::Test {};

using flavours = testing::Types<linesegmentation3d, linesegmentation3dstat>;

class flavour_names {
public:
    template <class V>
    static std::string GetName(int)
    {
        return std::is_same_v<V, linesegmentation3d> ? "plain" : "stat";
    }
};

TYPED_TEST_SUITE(ls3d_utilities, flavours, flavour_names);

// ---- drawing and building ----

TYPED_TEST(ls3d_utilities, draw_and_build_invert_each_other)
{
    using F = flavour<TypeParam>;
    std::mt19937_64 rng(1071);
    const double densities[] = {0.0, 0.3, 0.7, 1.0};
    for (int c = 0; c < 60; c++) {
        // widths around the 64-byte blocks of the cutting and the short rows below 4
        const int slices = 1 + static_cast<int>(rng() % 3), rows = 1 + static_cast<int>(rng() % 4);
        const int cols = 1 + static_cast<int>(rng() % 140);
        const grid g = random_grid(rng(), slices, rows, cols, densities[c % 4]);
        SCOPED_TRACE(testing::Message() << "case " << c << ": " << slices << "x" << rows << "x" << cols);
        const std::vector<unsigned char> bytes = two_valued(g, 255, 0);
        TypeParam v = F::bin_2_ls(bytes.data(), slices, rows, cols, 255, 0);
        TypeParam want = volume_from_grid<TypeParam>(g);
        EXPECT_EQ(view_of(v).rows_of, view_of(want).rows_of);  // slice and row stay 0 too
        for (int z = 0; z < slices; z++)
            for (int y = 0; y < rows; y++)
                for (int i = 0; i < v.slicetable[z][y].count; i++) ASSERT_EQ(v.slicetable[z][y].data[i].next, nullptr);
        EXPECT_EQ(v.regionarray.count, 0);

        std::vector<unsigned char> drawn(bytes.size(), 77);
        F::ls_2_bin(&v, 255, 0, drawn.data());
        EXPECT_EQ(drawn, bytes);
        // a labelling writes slices, rows and links, never columns
        F::label(&v, 26, static_cast<int>(g.v.size()) + 1);
        const std::vector<unsigned char> other = two_valued(g, 9, 4);
        F::ls_2_bin(&v, 9, 4, drawn.data());
        EXPECT_EQ(drawn, other);
        TypeParam back = F::bin_2_ls(drawn.data(), slices, rows, cols, 9, 4);
        EXPECT_EQ(columns_of(back), columns_of(want));
        F::free(&v);
        F::free(&want);
        F::free(&back);
    }
}

TYPED_TEST(ls3d_utilities, building_follows_the_cutting_rule_with_third_values)
{
    using F = flavour<TypeParam>;
    struct row_case {
        const char* name;
        std::vector<unsigned char> row;
        std::vector<seg3> runs;
    };
    const row_case cases[] = {
        {"one run, the word step over its middle", {0, 255, 255, 255, 255, 255, 255, 0}, {{0, 0, 1, 6}}},
        {"only background", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"a third value starts the run", {0, 7, 255, 255, 0}, {{0, 0, 1, 3}}},
        {"a third value after fg: two touching runs", {0, 255, 7, 0}, {{0, 0, 1, 1}, {0, 0, 2, 2}}},
        // 9 runs, more than the (9 + 1) / 2 a two-valued row holds
        {"third values only",
         {7, 7, 7, 7, 7, 7, 7, 7, 7},
         {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 3, 3}, {0, 0, 4, 4}, {0, 0, 5, 5}, {0, 0, 6, 6}, {0, 0, 7, 7}, {0, 0, 8, 8}}},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam v = F::bin_2_ls(c.row.data(), 1, 1, static_cast<int>(c.row.size()), 255, 0);
        EXPECT_EQ(view_of(v).rows_of[0][0], c.runs);
        EXPECT_TRUE(storage_holds_rows(v));
        F::free(&v);
    }

    // Random rows of three values, long stretches for the block steps, against the rule.
    std::mt19937 rng(2107);
    const unsigned char values[] = {5, 0, 7};
    for (int t = 0; t < 80; t++) {
        const int slices = 1 + static_cast<int>(rng() % 3), rows = 1 + static_cast<int>(rng() % 4);
        const int cols = static_cast<int>(rng() % 150);
        std::vector<unsigned char> b(static_cast<size_t>(slices) * rows * cols);
        unsigned char cur = 0;
        const unsigned odd = t % 2 ? 3 : 2;  // every other volume holds the third value
        for (auto& x : b) {
            if (rng() % (t % 4 == 1 ? 2 : 9) == 0) cur = values[rng() % odd];
            x = cur;
        }
        SCOPED_TRACE(testing::Message() << "volume " << t << ": " << slices << "x" << rows << "x" << cols);
        TypeParam v = F::bin_2_ls(b.data(), slices, rows, cols, 5, 0);
        EXPECT_EQ(view_of(v).rows_of, model_rows(b, slices, rows, cols, 5, 0));
        EXPECT_TRUE(storage_holds_rows(v));
        F::free(&v);
    }
}

// ---- region searches ----

// The search by its rule on the dense grid: the reference region of the first run met, or -1.
// minvoxels < 0: the first row that meets a run decides; else the first region with more voxels,
// or the region of the last row that met one.
int brute_find(const grid& g, const reference_result& ref, int z0, int y0, int x0, int ds, int dr, int dc,
               int64_t minvoxels)
{
    int remembered = -1;
    for (int z = std::max(z0 - ds, 0); z <= std::min(z0 + ds, g.slices - 1); z++)
        for (int y = std::max(y0 - dr, 0); y <= std::min(y0 + dr, g.rows - 1); y++) {
            int x = 0;
            while (x < g.cols) {
                if (!g.at(z, y, x)) {
                    x++;
                    continue;
                }
                int e = x;
                while (e + 1 < g.cols && g.at(z, y, e + 1)) e++;
                if (e >= x0 - dc) break;
                x = e + 1;
            }
            if (x >= g.cols || x > x0 + dc) continue;
            const int k = ref.label[g.index(z, y, x)];
            if (minvoxels < 0 || ref.regions[k].voxels > minvoxels) return k;
            remembered = k;
        }
    return remembered;
}

TEST(ls3d_utilities_search, find_region_agrees_with_a_brute_force_search)
{
    std::mt19937_64 rng(1523);
    for (int c = 0; c < 40; c++) {
        const int nbh = c % 2 ? 26 : 6;
        const int slices = 1 + static_cast<int>(rng() % 5), rows = 1 + static_cast<int>(rng() % 6);
        const int cols = 1 + static_cast<int>(rng() % 20);
        const grid g = random_grid(rng(), slices, rows, cols, 0.15 + 0.1 * (c % 5));
        const reference_result ref = reference_label(g, nbh);
        linesegmentation3dstat v = labelled<linesegmentation3dstat>(g, nbh);
        const std::string what = "case " + std::to_string(c) + " (" + std::to_string(nbh) + "): " + picture(g);
        auto reference_index = [&](const region3dstat* r) {
            if (!r) return -1;
            const ptrdiff_t i = r - v.regionarray.data;
            EXPECT_TRUE(i >= 0 && i < v.regionarray.count) << what << ": not a record";
            return reference_of(*r, g, ref);
        };
        // radius 0 on every voxel: the region that holds it, or null on background
        for (int z = 0; z < slices; z++)
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < cols; x++)
                    ASSERT_EQ(reference_index(linesegmentation3dstat_find_region(&v, z, y, x, 0)),
                              ref.label[g.index(z, y, x)])
                        << what << " at " << z << "," << y << "," << x;
        // points in and around the volume, radii up to past its size
        for (int t = 0; t < 60; t++) {
            const int z = static_cast<int>(rng() % (slices + 4)) - 2, y = static_cast<int>(rng() % (rows + 4)) - 2;
            const int x = static_cast<int>(rng() % (cols + 6)) - 3;
            const int d = static_cast<int>(rng() % 4);
            ASSERT_EQ(reference_index(linesegmentation3dstat_find_region(&v, z, y, x, d)),
                      brute_find(g, ref, z, y, x, d, d, d, -1))
                << what << " at " << z << "," << y << "," << x << " radius " << d;
            const int ds = static_cast<int>(rng() % 3), dr = static_cast<int>(rng() % 3),
                      dc = static_cast<int>(rng() % 5);
            const uint32_t floors[] = {0, static_cast<uint32_t>(rng() % 6), UINT32_MAX};
            for (uint32_t m : floors)
                ASSERT_EQ(reference_index(linesegmentation3dstat_find_region_minvoxels(&v, z, y, x, ds, dr, dc, m)),
                          brute_find(g, ref, z, y, x, ds, dr, dc, m))
                    << what << " at " << z << "," << y << "," << x << " radii " << ds << "," << dr << "," << dc
                    << " minvoxels " << m;
        }
        linesegmentation3dstat_free(&v);
        if (this->HasFailure()) break;
    }
}

TEST(ls3d_utilities_search, minvoxels_floor)
{
    // records in creation order: A (1 voxel, row 0), B (3 voxels, row 2), C (6 voxels, row 4)
    linesegmentation3dstat v = labelled<linesegmentation3dstat>(draw("#...../....../###.../....../######"), 6);
    ASSERT_EQ(v.regionarray.count, 3);
    region3dstat* a = &v.regionarray.data[0];
    region3dstat* c = &v.regionarray.data[2];
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 2, 0, 0, 2, 0, 0), a);
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 2, 0, 0, 2, 0, 2), &v.regionarray.data[1]);
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 2, 0, 0, 2, 0, 6), c);  // the last row met
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 2, 0, 0, 1, 0, 6), &v.regionarray.data[1]);
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 1, 3, 0, 0, 1, 0), nullptr);
    linesegmentation3dstat_free(&v);
}

TEST(ls3d_utilities_search, open_lists_give_null)
{
    // The plain passes leave the lists open and the tails' links as they were: the second pass
    // leaves tails linking into lists of the first, which may run in a circle.
    std::mt19937_64 rng(17);
    for (int c = 0; c < 10; c++) {
        const grid g = random_grid(rng(), 3, 6, 9, 0.55);
        linesegmentation3d p = volume_from_grid<linesegmentation3d>(g);
        EXPECT_EQ(linesegmentation3d_find_region(&p, 1, 2, 3, 3), nullptr);  // no records at all
        linesegmentation3d_cc26(&p, static_cast<int>(g.v.size()) + 1);
        linesegmentation3d_cc6(&p, static_cast<int>(g.v.size()) + 1);
        linesegmentation3d_cc26(&p, static_cast<int>(g.v.size()) + 1);
        for (int z = 0; z < g.slices; z++)
            for (int y = 0; y < g.rows; y++)
                for (int x = 0; x < g.cols; x++) ASSERT_EQ(linesegmentation3d_find_region(&p, z, y, x, 1), nullptr);
        linesegmentation3d_free(&p);
    }
    // A circle made by hand, in a volume that has region records.
    linesegmentation3dstat v = labelled<linesegmentation3dstat>(draw("#.#"), 6);
    linesegment3d* s0 = &v.slicetable[0][0].data[0];
    linesegment3d* s1 = &v.slicetable[0][0].data[1];
    s0->next = s1;
    s1->next = s0;
    EXPECT_EQ(linesegmentation3dstat_find_region(&v, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(linesegmentation3dstat_find_region_minvoxels(&v, 0, 0, 0, 0, 0, 0, 0), nullptr);
    s0->next = s0;
    EXPECT_EQ(linesegmentation3dstat_find_region(&v, 0, 0, 0, 0), nullptr);
    linesegmentation3dstat_free(&v);
}

// ---- keeping one region ----

template <class Region>
auto fields_besides_head_and_tail(const Region& r)
{
    auto common = std::make_tuple(r.before_prev, r.before_cur, r.n_cur, r.n_prev);
    if constexpr (requires { r.voxels; })
        return std::tuple_cat(common, std::make_tuple(r.voxels, r.surface, r.minslice, r.maxslice, r.minrow,
                                                      r.maxrow, r.mincol, r.maxcol));
    else
        return common;
}

TYPED_TEST(ls3d_utilities, keep_region_leaves_exactly_the_reference_region)
{
    using F = flavour<TypeParam>;
    using region = typename F::region;
    std::mt19937_64 rng(1106);
    for (int c = 0; c < 24; c++) {
        const int nbh = c % 2 ? 26 : 6;
        const grid g = random_grid(rng(), 1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 5),
                                   1 + static_cast<int>(rng() % 12), 0.35);
        const reference_result ref = reference_label(g, nbh);
        const std::string what = "case " + std::to_string(c) + " (" + std::to_string(nbh) + "): " + picture(g);
        TypeParam probe = labelled<TypeParam>(g, nbh);
        const int records = probe.regionarray.count;
        F::free(&probe);
        for (int i = 0; i < records; i++) {
            TypeParam v = labelled<TypeParam>(g, nbh);
            region* r = &v.regionarray.data[i];
            if (!r->head) {  // a plain pass keeps merged records
                F::free(&v);
                continue;
            }
            const region saved = *r;
            const int k = reference_of(saved, g, ref);
            region* kept = F::keep_region(&v, &r);

            EXPECT_EQ(kept, r) << what;
            ASSERT_EQ(v.regionarray.count, 1) << what;
            EXPECT_EQ(kept, &v.regionarray.data[0]) << what;
            EXPECT_EQ(v.regions, 1) << what;
            // field by field: copies need not keep the record's padding bytes
            EXPECT_EQ(fields_besides_head_and_tail(*kept), fields_besides_head_and_tail(saved)) << what;

            grid want(g.slices, g.rows, g.cols);
            for (size_t p = 0; p < g.v.size(); p++) want.v[p] = ref.label[p] == k;
            EXPECT_EQ(grid_of(v).v, want.v) << what << ": record " << i;
            const volume_view view = view_of(v);
            EXPECT_EQ(view.fault, "") << what;  // the list visits every segment left, once
            ASSERT_EQ(view.records.size(), 1u);
            EXPECT_TRUE(view.records[0].closed) << what;
            const std::vector<seg3> list(view.records[0].list.begin(), view.records[0].list.end());
            std::vector<seg3> sorted = list;
            std::sort(sorted.begin(), sorted.end(), [](const seg3& a, const seg3& b) {
                return std::tie(a.slice, a.row, a.cs) < std::tie(b.slice, b.row, b.cs);
            });
            EXPECT_EQ(list, sorted) << what << ": not in raster order";
            EXPECT_TRUE(storage_holds_rows(v)) << what;

            // the lists are closed now, in both flavours: the search finds the kept region only
            for (int z = 0; z < g.slices; z++)
                for (int y = 0; y < g.rows; y++)
                    for (int x = 0; x < g.cols; x++)
                        ASSERT_EQ(F::find_region(&v, z, y, x, 0), want.at(z, y, x) ? kept : nullptr) << what;
            F::free(&v);
        }
        if (this->HasFailure()) break;
    }
}

TYPED_TEST(ls3d_utilities, keep_region_of_a_single_region_and_of_a_merged_record)
{
    using F = flavour<TypeParam>;
    using region = typename F::region;
    const grid g = draw("###./#..#|.#.#/####");
    TypeParam v = labelled<TypeParam>(g, 26);
    region* r = &v.regionarray.data[0];
    while (!r->head) r++;
    F::keep_region(&v, &r);
    EXPECT_EQ(grid_of(v).v, g.v);
    EXPECT_EQ(view_of(v).fault, "");
    F::free(&v);

    // A record merged away keeps nothing: every row empties.
    v = labelled<TypeParam>(g, 26);
    region dead = v.regionarray.data[0];
    dead.head = dead.tail = nullptr;
    r = &dead;
    region* kept = F::keep_region(&v, &r);
    EXPECT_EQ(kept->head, nullptr);
    EXPECT_EQ(grid_of(v).v, grid(2, 2, 4).v);
    EXPECT_EQ(v.regions, 1);
    F::free(&v);
}

// Keeping a region closes its list onto a record that the next pass releases: a plain pass
// after it must leave no link into the released array.
TEST(ls3d_utilities_keep, a_plain_pass_after_keeping_leaves_open_lists)
{
    const grid g = draw("##..#/##..#/.....");
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    linesegmentation3d_cc26(&v, 16);
    region3d* r = &v.regionarray.data[0];
    linesegmentation3d_keep_region(&v, &r);
    linesegmentation3d_cc26(&v, 16);
    for (int y = 0; y < v.rows; y++)
        for (int i = 0; i < v.slicetable[0][y].count; i++) {
            const linesegment3d* s = &v.slicetable[0][y].data[i];
            if (s->next) {
                EXPECT_EQ(s->next->row, y + 1);  // only links within the list
            }
        }
    EXPECT_EQ(linesegmentation3d_find_region(&v, 0, 0, 0, 0), nullptr);
    linesegmentation3d_free(&v);
}

TEST(ls3d_utilities_keep, volume_of_65535_rows)
{
    // The tag 0xFFFF is never a row index of such a volume, the last row (65534) included.
    const int rows = 65535;
    grid g(1, rows, 1);
    for (int y : {0, 1, 2, rows - 3, rows - 2, rows - 1}) g.at(0, y, 0) = 1;
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(g);
    linesegmentation3dstat_cc6(&v, 8);
    ASSERT_EQ(v.regionarray.count, 2);
    region3dstat* r = &v.regionarray.data[1];
    linesegmentation3dstat_keep_region(&v, &r);
    for (int y = 0; y < rows; y++) {
        const linesegment3darray& row = v.slicetable[0][y];
        ASSERT_EQ(row.count, y >= rows - 3 ? 1 : 0) << "row " << y;
        if (row.count) {
            EXPECT_EQ(row.data[0].row, y);
        }
    }
    EXPECT_EQ(r->voxels, 3u);
    EXPECT_EQ(r->head->row, rows - 3);
    EXPECT_EQ(r->tail->row, rows - 1);
    EXPECT_EQ(reinterpret_cast<void*>(r->tail->next), static_cast<void*>(r));
    linesegmentation3dstat_free(&v);
}

// ---- adding regions, alloc_like, sorting ----

TYPED_TEST(ls3d_utilities, add_region_then_sort_rows_rebuilds_the_rows)
{
    using F = flavour<TypeParam>;
    std::mt19937_64 rng(1107);
    for (int c = 0; c < 30; c++) {
        const int nbh = c % 2 ? 26 : 6;
        const grid g = random_grid(rng(), 1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 5),
                                   1 + static_cast<int>(rng() % 25), 0.3 + 0.1 * (c % 4));
        const std::string what = "case " + std::to_string(c) + ": " + picture(g);
        TypeParam v = labelled<TypeParam>(g, nbh);
        for (int capacity : {0, 1, 10}) {
            TypeParam t = F::alloc_like(&v, capacity);
            ASSERT_TRUE(t.slices == v.slices && t.rows == v.rows && t.cols == v.cols) << what;
            EXPECT_EQ(t.regionarray.count, 0);
            for (int z = 0; z < t.slices; z++)
                for (int y = 0; y < t.rows; y++) {
                    ASSERT_EQ(t.slicetable[z][y].count, 0);
                    ASSERT_GE(heap_usable_size(t.slicetable[z][y].data), capacity * sizeof(linesegment3d));
                }
            // the last regions first, so that rows come out of order
            for (int i = v.regionarray.count - 1; i >= 0; i--) {
                const auto& r = v.regionarray.data[i];
                const int n = F::add_region(&t, &r, capacity);
                if (r.head)
                    EXPECT_EQ(n, t.slicetable[r.tail->slice][r.tail->row].count) << what;
                else
                    EXPECT_EQ(n, 0) << what;
            }
            EXPECT_TRUE(storage_holds_rows(t)) << what << ", capacity " << capacity;
            F::sort_rows(&t);
            EXPECT_EQ(view_of(t).rows_of, view_of(v).rows_of) << what << ", capacity " << capacity;
            F::free(&t);
        }
        F::free(&v);
        if (this->HasFailure()) break;
    }
}

TYPED_TEST(ls3d_utilities, add_region_grows_rows_past_the_capacity)
{
    // 30 one-voxel runs in one row (bytes of a third value), 30 regions: capacity 10 regrows to
    // (30 + 1) / 2 = 15 at the tenth segment, and the row must grow again after the fifteenth.
    using F = flavour<TypeParam>;
    const std::vector<unsigned char> sevens(30, 7);
    TypeParam v = F::bin_2_ls(sevens.data(), 1, 1, 30, 255, 0);
    F::label(&v, 26, 31);
    TypeParam t = F::alloc_like(&v, 10);
    for (int i = v.regionarray.count - 1; i >= 0; i--) F::add_region(&t, &v.regionarray.data[i], 10);
    ASSERT_EQ(t.slicetable[0][0].count, 30);
    EXPECT_TRUE(storage_holds_rows(t));
    F::sort_rows(&t);
    for (int i = 0; i < 30; i++) EXPECT_EQ(t.slicetable[0][0].data[i].columnstart, i);
    F::free(&t);
    F::free(&v);
}

// ---- copies ----

TYPED_TEST(ls3d_utilities, copy_is_deep_and_independent)
{
    using F = flavour<TypeParam>;
    const grid g = random_grid(1108, 3, 5, 13, 0.5);
    TypeParam v = labelled<TypeParam>(g, 26);
    TypeParam c = F::copy(&v);
    ASSERT_TRUE(c.slices == v.slices && c.rows == v.rows && c.cols == v.cols);
    EXPECT_EQ(c.regionarray.count, 0);
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) {
            const linesegment3darray &a = v.slicetable[z][y], &b = c.slicetable[z][y];
            ASSERT_EQ(a.count, b.count);
            if (a.count == 0) continue;
            EXPECT_NE(a.data, b.data);
            EXPECT_EQ(std::memcmp(a.data, b.data, a.count * sizeof(linesegment3d)), 0);  // next included
        }
    // changes to one do not reach the other, and the copy outlives the source
    const auto before = view_of(v).rows_of;
    for (int z = 0; z < c.slices; z++)
        for (int y = 0; y < c.rows; y++)
            for (int i = 0; i < c.slicetable[z][y].count; i++) c.slicetable[z][y].data[i].columnend = 0;
    EXPECT_EQ(view_of(v).rows_of, before);
    F::free(&v);
    F::free(&c);

    v = volume_from_grid<TypeParam>(g);
    c = F::copy(&v);
    F::free(&v);
    F::label(&c, 26, static_cast<int>(g.v.size()) + 1);
    TypeParam fresh = labelled<TypeParam>(g, 26);
    EXPECT_EQ(compare_records(view_of(c), view_of(fresh)), "");
    F::free(&c);
    F::free(&fresh);

    TypeParam e = TypeParam{};
    c = F::copy(&e);
    EXPECT_EQ(c.slices, 0);
    F::free(&c);
}

// ---- refusals ----

TYPED_TEST(ls3d_utilities, refusals)
{
    using F = flavour<TypeParam>;
    const std::string name = std::is_same_v<TypeParam, linesegmentation3d> ? "linesegmentation3d" : "linesegmentation3dstat";
    const unsigned char byte = 0;
    struct sizes {
        int slices, rows, cols;
        const char* says;
    };
    const sizes too_large[] = {
        {65536, 1, 1, "slices: should be at most 65535"},
        {1, 65536, 1, "rows: should be at most 65535"},
        {1, 1, 65536, "cols: should be at most 65535"},
        {1, -1, 1, "sizes: should not be negative"},
    };
    for (const sizes& s : too_large)
        EXPECT_EXIT(
            {
                TO_STDERR;
                F::bin_2_ls(&byte, s.slices, s.rows, s.cols, 1, 0);
            },
            testing::ExitedWithCode(1), "ERROR: " + name + "_bin_2_ls: " + s.says);
    EXPECT_EXIT(
        {
            TO_STDERR;
            TypeParam v = volume_from_grid<TypeParam>(draw("#"));
            F::alloc_like(&v, -1);
        },
        testing::ExitedWithCode(1), "ERROR: " + name + "_alloc_like: capacity: should not be negative");
    // The row tag 0xFFFF would be a row index.
    EXPECT_EXIT(
        {
            TO_STDERR;
            TypeParam v = volume_from_grid<TypeParam>(grid(1, 65536, 1));
            typename F::region none{};
            typename F::region* r = &none;
            F::keep_region(&v, &r);
        },
        testing::ExitedWithCode(1), "ERROR: " + name + "_keep_region: rows: should be at most 65535");
    // A region of a larger volume: its segments have no row in the target.
    EXPECT_EXIT(
        {
            TO_STDERR;
            TypeParam big = labelled<TypeParam>(draw("#./.#|../.#"), 6);
            TypeParam small = volume_from_grid<TypeParam>(draw("#./.#"));
            for (int i = 0; i < big.regionarray.count; i++) F::add_region(&small, &big.regionarray.data[i], 0);
        },
        testing::ExitedWithCode(1), "ERROR: " + name + "_add_region: segment: not a row of the target volume");
}

}  // namespace
