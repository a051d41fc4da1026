// The slice streams, plain, 32-bit and thresholded: the labelling contract of
// tests/test_labelling3d.cpp for each of them, record for record against the passes; alternation
// of stream families, thresholds, bytes other than fg and bg, refused calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ls3d/ls3d.h"
#include "stream3d/stream3d.h"
#include "tests/support/capture.h"
#include "tests/support/labelling3d.h"
#include "tests/support/regions3d.h"
#include "tests/support/rows.h"
#include "tests/support/volumes.h"

namespace {

const unsigned char* slice_of(const std::vector<unsigned char>& bytes, const grid& g, int z)
{
    return bytes.data() + static_cast<size_t>(z) * g.rows * g.cols;
}

template <class V>
struct bin_calls {
    V (*first)(const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*add)(V*, const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*finish)(V*);
};

const bin_calls<linesegmentation3d> plain6{linesegmentation3d_bin_2_ls_cc6_first_slice,
                                           linesegmentation3d_bin_2_ls_cc6_add_slice,
                                           linesegmentation3d_bin_2_ls_cc6_finish};
const bin_calls<linesegmentation3d> plain26{linesegmentation3d_bin_2_ls_cc26_first_slice,
                                            linesegmentation3d_bin_2_ls_cc26_add_slice,
                                            linesegmentation3d_bin_2_ls_cc26_finish};
const bin_calls<linesegmentation3dstat> stat6{linesegmentation3dstat_bin_2_ls_cc6_first_slice,
                                              linesegmentation3dstat_bin_2_ls_cc6_add_slice,
                                              linesegmentation3dstat_bin_2_ls_cc6_finish};
const bin_calls<linesegmentation3dstat> stat26{linesegmentation3dstat_bin_2_ls_cc26_first_slice,
                                               linesegmentation3dstat_bin_2_ls_cc26_add_slice,
                                               linesegmentation3dstat_bin_2_ls_cc26_finish};

// A stream of bytes (already two-valued or not) of g's shape.
template <class V>
outcome stream_bytes(const bin_calls<V>& c, const grid& g, const std::vector<unsigned char>& bytes, unsigned char fg,
                     unsigned char bg, int region_alloc)
{
    outcome o;
    V v{};
    o.out = printed_by([&] {
        v = c.first(slice_of(bytes, g, 0), g.rows, g.cols, fg, bg, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) c.add(&v, slice_of(bytes, g, z), g.rows, g.cols, fg, bg, z, region_alloc);
        c.finish(&v);
    });
    o.view = view_of(v);
    release(&v);
    return o;
}

template <const bin_calls<linesegmentation3d>& C>
outcome run_plain_stream(const grid& g, int region_alloc, uint32_t seed)
{
    // fg and bg vary: any two distinct bytes
    unsigned char fg = seed % 3 == 0 ? 255 : static_cast<unsigned char>(seed % 7);
    unsigned char bg = seed % 3 == 0 ? 0 : static_cast<unsigned char>(200 + seed % 5);
    return stream_bytes(C, g, two_valued(g, fg, bg), fg, bg, region_alloc);
}

template <const bin_calls<linesegmentation3dstat>& C>
outcome run_stat_stream(const grid& g, int region_alloc, uint32_t seed)
{
    unsigned char fg = seed % 2 ? 255 : 1, bg = seed % 2 ? 0 : 128;
    return stream_bytes(C, g, two_valued(g, fg, bg), fg, bg, region_alloc);
}

// Values of g's shape that select exactly g's voxels between random bounds, the bounds
// themselves and their outer neighbours drawn often.
template <class T>
std::vector<T> values_for(const grid& g, uint32_t seed, T& low, T& high)
{
    std::mt19937 rng(seed);
    const int lo_min = std::is_same_v<T, int16_t> ? -32767 : 1, hi_max = std::is_same_v<T, int16_t> ? 32766 : 254;
    const int type_min = std::is_same_v<T, int16_t> ? -32768 : 0, type_max = std::is_same_v<T, int16_t> ? 32767 : 255;
    int l = std::uniform_int_distribution<int>(lo_min, (lo_min + hi_max) / 2)(rng);
    int h = std::uniform_int_distribution<int>(l, hi_max)(rng);
    low = static_cast<T>(l);
    high = static_cast<T>(h);
    std::vector<T> out(g.v.size());
    for (size_t i = 0; i < out.size(); i++) {
        int pick = static_cast<int>(rng() % 4);
        int v;
        if (g.v[i])
            v = pick == 0 ? l : pick == 1 ? h : std::uniform_int_distribution<int>(l, h)(rng);
        else if (pick == 0)
            v = l - 1;
        else if (pick == 1)
            v = h + 1;
        else if (pick == 2)
            v = std::uniform_int_distribution<int>(type_min, l - 1)(rng);
        else
            v = std::uniform_int_distribution<int>(h + 1, type_max)(rng);
        out[i] = static_cast<T>(v);
    }
    return out;
}

template <int nbh>
outcome run_thresh8(const grid& g, int region_alloc, uint32_t seed)
{
    unsigned char low, high;
    std::vector<unsigned char> values = values_for(g, seed, low, high);
    auto first = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice;
    auto add = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice
                        : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice;
    outcome o;
    linesegmentation3dstat v{};
    o.out = printed_by([&] {
        v = first(slice_of(values, g, 0), g.rows, g.cols, low, high, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) add(&v, slice_of(values, g, z), g.rows, g.cols, low, high, z, region_alloc);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&v);
    });
    o.view = view_of(v);
    linesegmentation3dstat_free(&v);
    return o;
}

template <int nbh>
outcome run_thresh16(const grid& g, int region_alloc, uint32_t seed)
{
    int16_t low, high;
    std::vector<int16_t> values = values_for(g, seed, low, high);
    auto first = nbh == 6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice;
    auto add = nbh == 6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice
                        : linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice;
    const size_t slice = static_cast<size_t>(g.rows) * g.cols;
    outcome o;
    linesegmentation3dstat v{};
    o.out = printed_by([&] {
        v = first(values.data(), g.rows, g.cols, low, high, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) add(&v, values.data() + z * slice, g.rows, g.cols, low, high, z, region_alloc);
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&v);
    });
    o.view = view_of(v);
    linesegmentation3dstat_free(&v);
    return o;
}

const labelling3d_variant stream_variants[] = {
    {"linesegmentation3d_bin_2_ls_cc6", 6, false, run_plain_stream<plain6>},
    {"linesegmentation3d_bin_2_ls_cc26", 26, false, run_plain_stream<plain26>},
    {"linesegmentation3dstat_bin_2_ls_cc6", 6, true, run_stat_stream<stat6>},
    {"linesegmentation3dstat_bin_2_ls_cc26", 26, true, run_stat_stream<stat26>},
    {"linesegmentation3dstat_threshbyte_bin_2_ls_cc6", 6, true, run_thresh8<6>},
    {"linesegmentation3dstat_threshbyte_bin_2_ls_cc26", 26, true, run_thresh8<26>},
    {"linesegmentation3dstat_threshshort_bin_2_ls_cc6", 6, true, run_thresh16<6>},
    {"linesegmentation3dstat_threshshort_bin_2_ls_cc26", 26, true, run_thresh16<26>},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(stream3d, labelling3d, testing::ValuesIn(stream_variants), variant_name);

TEST(streams, families_built_in_alternation_equal_streams_built_one_after_the_other)
{
    grid a = random_grid(11, 6, 9, 13, 0.45), b = random_grid(12, 6, 9, 13, 0.55), c = random_grid(13, 6, 9, 13, 0.5);
    std::vector<unsigned char> ba = two_valued(a, 255, 0), bb = two_valued(b, 255, 0);
    unsigned char low, high;
    std::vector<unsigned char> vc = values_for(c, 4, low, high);
    const outcome alone[3] = {stream_bytes(plain26, a, ba, 255, 0, 0), stream_bytes(stat6, b, bb, 255, 0, 0),
                              run_thresh8<26>(c, 0, 4)};
    linesegmentation3d pa{};
    linesegmentation3dstat sb{}, tc{};
    printed_by([&] {
        pa = plain26.first(slice_of(ba, a, 0), a.rows, a.cols, 255, 0, a.slices, 0);
        sb = stat6.first(slice_of(bb, b, 0), b.rows, b.cols, 255, 0, b.slices, 0);
        tc = linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(slice_of(vc, c, 0), c.rows, c.cols, low, high,
                                                                          c.slices, 0);
        for (int z = 1; z < 6; z++) {
            linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice(&tc, slice_of(vc, c, z), c.rows, c.cols, low,
                                                                      high, z, 0);
            plain26.add(&pa, slice_of(ba, a, z), a.rows, a.cols, 255, 0, z, 0);
            stat6.add(&sb, slice_of(bb, b, z), b.rows, b.cols, 255, 0, z, 0);
        }
        stat6.finish(&sb);
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&tc);  // any closing call of the family
        plain26.finish(&pa);
    });
    EXPECT_EQ(compare_records(view_of(pa), alone[0].view), "");
    EXPECT_EQ(compare_records(view_of(sb), alone[1].view), "");
    EXPECT_EQ(compare_records(view_of(tc), alone[2].view), "");
    linesegmentation3d_free(&pa);
    linesegmentation3dstat_free(&sb);
    linesegmentation3dstat_free(&tc);
}

TEST(streams, thresholds_are_inclusive_and_signed_where_the_values_are)
{
    // one row of values per case; every selected voxel is its own one-voxel run
    auto selected_columns = [](const linesegmentation3dstat& v) {
        std::vector<int> out;
        for (int i = 0; i < v.slicetable[0][0].count; i++)
            for (int x = v.slicetable[0][0].data[i].columnstart; x <= v.slicetable[0][0].data[i].columnend; x++)
                out.push_back(x);
        return out;
    };
    {
        const int16_t values[] = {-10, -11, -1, 0, 1, -32768, 32767, static_cast<int16_t>(0xffff)};
        linesegmentation3dstat v = linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice(values, 1, 8, -10, 0, 1, -2);
        linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish(&v);
        EXPECT_EQ(selected_columns(v), (std::vector<int>{0, 2, 3, 7}));
        linesegmentation3dstat_free(&v);
        linesegmentation3dstat w = linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(values, 1, 8, 0, 32767, 1, -2);
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&w);
        EXPECT_EQ(selected_columns(w), (std::vector<int>{3, 4, 6}));  // 0xffff is -1, below 0
        linesegmentation3dstat_free(&w);
    }
    {
        const unsigned char values[] = {200, 127, 128, 255, 0};
        linesegmentation3dstat v = linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(values, 1, 5, 128, 255, 1, -2);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(&v);
        EXPECT_EQ(selected_columns(v), (std::vector<int>{0, 2, 3}));
        linesegmentation3dstat_free(&v);
        // low above high selects nothing
        linesegmentation3dstat w = linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(values, 1, 5, 201, 199, 2, -2);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice(&w, values, 1, 5, 201, 199, 1, -2);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&w);
        EXPECT_EQ(w.regions, 0);
        EXPECT_EQ(w.regionarray.count, 0);
        linesegmentation3dstat_free(&w);
    }
    {
        // alternating in and out, beginning in: (cols + 1) / 2 one-voxel runs fill the row
        const unsigned char values[] = {9, 0, 9, 0, 9, 0, 9};
        linesegmentation3dstat v = linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(values, 1, 7, 9, 9, 1, -2);
        linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&v);
        EXPECT_EQ(v.slicetable[0][0].count, 4);
        EXPECT_EQ(v.regions, 4);
        linesegmentation3dstat_free(&v);
    }
}

TEST(streams, everything_selected_is_one_block)
{
    const int s = 3, r = 4, c = 5;
    std::vector<int16_t> values(static_cast<size_t>(s) * r * c, 7);
    linesegmentation3dstat v = linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(values.data(), r, c, 7, 7, s, 0);
    for (int z = 1; z < s; z++)
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice(&v, values.data() + z * r * c, r, c, 7, 7, z, 0);
    linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(&v);  // a byte closing call ends a 16-bit stream
    ASSERT_EQ(v.regions, 1);
    const region3dstat& g = v.regionarray.data[0];
    EXPECT_EQ(g.voxels, static_cast<uint32_t>(s * r * c));
    EXPECT_EQ(g.surface, static_cast<uint32_t>(2 * (r * c + r * s + c * s)));
    EXPECT_EQ(std::vector<int>({g.minslice, g.maxslice, g.minrow, g.maxrow, g.mincol, g.maxcol}),
              std::vector<int>({0, s - 1, 0, r - 1, 0, c - 1}));
    for (int z = 0; z < s; z++)
        for (int y = 0; y < r; y++) EXPECT_EQ(v.slicetable[z][y].count, 1);
    linesegmentation3dstat_free(&v);
}

TEST(streams, bytes_other_than_fg_and_bg)
{
    // Each such byte starts a run of its own. A row of them holds cols runs (more than the
    // (cols + 1) / 2 of a two-valued row); with no run above, each opens a record.
    {
        std::vector<unsigned char> slice(3 * 9, 7);
        linesegmentation3d v = linesegmentation3d_bin_2_ls_cc26_first_slice(slice.data(), 3, 9, 255, 0, 1, -2);
        linesegmentation3d_bin_2_ls_cc26_finish(&v);
        EXPECT_EQ(v.slicetable[0][0].count, 9);
        volume_view view = view_of(v);
        EXPECT_EQ(view.fault, "");
        linesegmentation3d_free(&v);
    }
    // Row 1 is "7 7" under a run [0, 1]: its first run joins the run above, its second touches
    // the region's tail in the same row and widens it, so row 1 keeps one segment [0, 1]. The
    // widened region counts its four voxels and the sixteen faces of a 1 x 2 x 2 block.
    for (int nbh : {6, 26}) {
        const unsigned char slice[] = {255, 255, 7, 7};
        auto first = nbh == 6 ? linesegmentation3dstat_bin_2_ls_cc6_first_slice
                              : linesegmentation3dstat_bin_2_ls_cc26_first_slice;
        linesegmentation3dstat v = first(slice, 2, 2, 255, 0, 1, -2);
        linesegmentation3dstat_bin_2_ls_cc6_finish(&v);
        ASSERT_EQ(v.regions, 1);
        ASSERT_EQ(v.slicetable[0][1].count, 1);
        EXPECT_EQ(v.slicetable[0][1].data[0].columnstart, 0);
        EXPECT_EQ(v.slicetable[0][1].data[0].columnend, 1);
        EXPECT_EQ(v.regionarray.data[0].voxels, 4u);
        EXPECT_EQ(v.regionarray.data[0].surface, 16u);
        EXPECT_EQ(v.regionarray.data[0].maxcol, 1);
        EXPECT_EQ(view_of(v).fault, "");
        linesegmentation3dstat_free(&v);
    }
}

TEST(streams, one_slice_is_the_first_and_the_closing_call)
{
    grid g = random_grid(5, 1, 12, 12, 0.5);
    EXPECT_EQ(compare_records(run_stat_stream<stat26>(g, -2, 1).view, roomy_pass(g, 26, true).view), "");
    EXPECT_EQ(compare_records(run_plain_stream<plain6>(g, -2, 1).view, roomy_pass(g, 6, false).view), "");
}

TEST(streams_death, calls_out_of_order_and_volumes_too_large_are_refused)
{
    const unsigned char slice[4] = {255, 0, 0, 255};
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3d v = linesegmentation3d_bin_2_ls_cc6_first_slice(slice, 2, 2, 255, 0, 3, -2);
            linesegmentation3d_bin_2_ls_cc6_add_slice(&v, slice, 2, 2, 255, 0, 2, -2);
        },
        testing::ExitedWithCode(1),
        "^ERROR: linesegmentation3d_bin_2_ls_cc6_add_slice: slice: should be the one after the slice added before\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3d v = linesegmentation3d_bin_2_ls_cc26_first_slice(slice, 2, 2, 255, 0, 2, -2);
            linesegmentation3d_bin_2_ls_cc26_add_slice(&v, slice, 2, 2, 255, 0, 1, -2);
            linesegmentation3d_bin_2_ls_cc26_add_slice(&v, slice, 2, 2, 255, 0, 2, -2);
        },
        testing::ExitedWithCode(1), "add_slice: slice: should be the one after the slice added before\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat v = linesegmentation3dstat_bin_2_ls_cc6_first_slice(slice, 2, 2, 255, 0, 1, -2);
            linesegmentation3dstat_bin_2_ls_cc6_finish(&v);
            linesegmentation3dstat_bin_2_ls_cc26_finish(&v);
        },
        testing::ExitedWithCode(1),
        "^ERROR: linesegmentation3dstat_bin_2_ls_cc26_finish: slice: no stream of this family is in progress\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(slice, 2, 2, 1, 255, 0, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice: slices: should be at least 1\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            std::vector<unsigned char> wide(70000, 0);
            linesegmentation3d_bin_2_ls_cc26_first_slice(wide.data(), 1, 70000, 255, 0, 1, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3d_bin_2_ls_cc26_first_slice: cols: should be at most 65536\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_bin_2_ls_cc6_first_slice(slice, 1, 1, 255, 0, 70000, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_bin_2_ls_cc6_first_slice: slices: should be at most 65536\n$");
}
