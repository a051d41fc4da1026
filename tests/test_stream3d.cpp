// The slice streams, plain, 32-bit and thresholded: the labelling contract of
// tests/labelling3d_suite.cpp for each of them, record for record against the passes; alternation
// of stream families, thresholds, bytes other than fg and bg, refused calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "ls3d/utilities.h"
#include "stream3d/stream3d.h"
#include "tests/support/capture.h"
#include "tests/support/labelling3d.h"
#include "tests/support/regions3d.h"
#include "tests/support/rows.h"
#include "tests/support/volumes.h"

namespace {

// Returns the start of slice z in a volume stored slice after slice, each slice rows x cols bytes;
// for a grid of 9 rows and 13 columns, slice 2 begins at byte 2 * 117 = 234. The cast to size_t
// makes the product size_t, so it cannot overflow int on large volumes.
const unsigned char* slice_of(const std::vector<unsigned char>& bytes, const grid& g, int z)
{
    return bytes.data() + static_cast<size_t>(z) * g.rows * g.cols;
}

// The three calls of one two-valued stream family: first takes the slice count in its sixth
// integer place, add takes the index z of the slice being added there instead, and finish closes
// the stream in the record.
template <class V>
struct bin_calls {
    V (*first)(const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*add)(V*, const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*finish)(V*);
};

// Each table is a named object so that templates taking a reference to it, such as
// run_plain_stream<plain6>, can pick a family's calls at compile time.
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
    // Runs a whole stream in the order it needs: first slice, then slices 1 to slices - 1 in
    // increasing order, then the closing call. Anything printed is kept in o.out, and the view is
    // taken before the record is released.
    outcome o;
    V v{};
    o.out = printed_by([&] {
        v = c.first(slice_of(bytes, g, 0), g.rows, g.cols, fg, bg, g.slices, region_alloc);
        // Slices must come in order; adding any z other than the one after the last added is
        // refused, as the death test below shows.
        for (int z = 1; z < g.slices; z++) c.add(&v, slice_of(bytes, g, z), g.rows, g.cols, fg, bg, z, region_alloc);
        c.finish(&v);
    });
    o.view = view_of(v);
    release(&v);
    return o;
}

// Two distinct bytes drawn from the seed. A multiple of 3 gives 255 and 0; other seeds give fg in
// 0..6 and bg in 200..204, so the two never meet. Seed 7, for example, gives fg 0 and bg 202, so 0
// is not always the background.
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
    // Odd seeds stream 255 over 0, even seeds 1 over 128.
    unsigned char fg = seed % 2 ? 255 : 1, bg = seed % 2 ? 0 : 128;
    return stream_bytes(C, g, two_valued(g, fg, bg), fg, bg, region_alloc);
}

// Values of g's shape that select exactly g's voxels between random bounds, the bounds
// themselves and their outer neighbours drawn often.
template <class T>
std::vector<T> values_for(const grid& g, uint32_t seed, T& low, T& high)
{
    // l is drawn at least lo_min and h at most hi_max, one step inside the type's range, so l - 1
    // and h + 1 are always values of T. For bytes l is in 1..127 and h in l..254; for int16_t l is
    // in -32767..0 and h in l..32766.
    std::mt19937 rng(seed);
    const int lo_min = std::is_same_v<T, int16_t> ? -32767 : 1, hi_max = std::is_same_v<T, int16_t> ? 32766 : 254;
    const int type_min = std::is_same_v<T, int16_t> ? -32768 : 0, type_max = std::is_same_v<T, int16_t> ? 32767 : 255;
    // l comes from the lower half of the allowed range, so the range for h from l to hi_max is
    // never empty.
    int l = std::uniform_int_distribution<int>(lo_min, (lo_min + hi_max) / 2)(rng);
    int h = std::uniform_int_distribution<int>(l, hi_max)(rng);
    low = static_cast<T>(l);
    high = static_cast<T>(h);
    std::vector<T> out(g.v.size());
    for (size_t i = 0; i < out.size(); i++) {
        // Inside voxels get l, h or a value between them; outside voxels get l - 1, h + 1, or a
        // value below l or above h. Each bound and its outer neighbour thus turn up for about a
        // quarter of the voxels, which is where an exclusive comparison would go wrong.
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
        // Every v lies between type_min and type_max, so the narrowing cast keeps its value.
        out[i] = static_cast<T>(v);
    }
    return out;
}

// The thresholded byte stream under the labelling contract. Bounds and values come from values_for
// with the suite's seed, so the stream selects exactly g's voxels.
template <int nbh>
outcome run_thresh8(const grid& g, int region_alloc, uint32_t seed)
{
    unsigned char low, high;
    std::vector<unsigned char> values = values_for(g, seed, low, high);
    // Both choices have the same function type, so first and add are plain function pointers.
    auto first = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice;
    auto add = nbh == 6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice
                        : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice;
    outcome o;
    linesegmentation3dstat v{};
    o.out = printed_by([&] {
        v = first(slice_of(values, g, 0), g.rows, g.cols, low, high, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) add(&v, slice_of(values, g, z), g.rows, g.cols, low, high, z, region_alloc);
        // The closing call is the 26-neighbour one for both neighbourhoods, so this runner also
        // checks that any closing call of the family ends the stream.
        linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&v);
    });
    o.view = view_of(v);
    linesegmentation3dstat_free(&v);
    return o;
}

// As run_thresh8, over signed 16-bit values, whose bounds reach the ends of int16_t.
template <int nbh>
outcome run_thresh16(const grid& g, int region_alloc, uint32_t seed)
{
    int16_t low, high;
    std::vector<int16_t> values = values_for(g, seed, low, high);
    auto first = nbh == 6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice;
    auto add = nbh == 6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice
                        : linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice;
    // slice is size_t, so z * slice below is computed in size_t.
    const size_t slice = static_cast<size_t>(g.rows) * g.cols;
    outcome o;
    linesegmentation3dstat v{};
    o.out = printed_by([&] {
        v = first(values.data(), g.rows, g.cols, low, high, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) add(&v, values.data() + z * slice, g.rows, g.cols, low, high, z, region_alloc);
        // For both neighbourhoods the stream is closed by the cc6 call of the 16-bit flavour.
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&v);
    });
    o.view = view_of(v);
    linesegmentation3dstat_free(&v);
    return o;
}

// One entry per stream: its name, its neighbourhood, whether the record carries statistics, and
// the runner the labelling3d suite calls with a grid, a region_alloc and a seed.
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

// Instantiates the shared labelling3d suite once for each of the eight streams, with test names
// taken from variant_name.
INSTANTIATE_TEST_SUITE_P(stream3d, labelling3d, testing::ValuesIn(stream_variants), variant_name);

// Three streams of distinct families, each begun and fed in turn and closed in yet another order,
// must give the records that the same streams give when each is built alone. This shows that one
// family's stream in progress does not disturb another's.
TEST(streams, families_built_in_alternation_equal_streams_built_one_after_the_other)
{
    grid a = random_grid(11, 6, 9, 13, 0.45), b = random_grid(12, 6, 9, 13, 0.55), c = random_grid(13, 6, 9, 13, 0.5);
    std::vector<unsigned char> ba = two_valued(a, 255, 0), bb = two_valued(b, 255, 0);
    unsigned char low, high;
    // Seed 4 here and in run_thresh8<26>(c, 0, 4) below draws the same values and bounds, so both
    // records label the same input.
    std::vector<unsigned char> vc = values_for(c, 4, low, high);
    const outcome alone[3] = {stream_bytes(plain26, a, ba, 255, 0, 0), stream_bytes(stat6, b, bb, 255, 0, 0),
                              run_thresh8<26>(c, 0, 4)};
    linesegmentation3d pa{};
    linesegmentation3dstat sb{}, tc{};
    // The printed text is not checked here, only the records.
    printed_by([&] {
        pa = plain26.first(slice_of(ba, a, 0), a.rows, a.cols, 255, 0, a.slices, 0);
        sb = stat6.first(slice_of(bb, b, 0), b.rows, b.cols, 255, 0, b.slices, 0);
        tc = linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(slice_of(vc, c, 0), c.rows, c.cols, low, high,
                                                                          c.slices, 0);
        // All three grids have 6 slices, which is why the bound is fixed at 6.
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
    // compare_records gives an empty string when the records agree.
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
        linesegmentation3dstat v = quietly([&] {
            // Arguments: 1 row, 8 columns, low -10, high 0, 1 slice. Selected are -10 at 0, -1 at
            // 2, 0 at 3 and the -1 at 7, so both bounds count and comparison is signed: -11, 1,
            // -32768 and 32767 lie outside.
            linesegmentation3dstat r = linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice(values, 1, 8, -10, 0, 1, -2);
            linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish(&r);
            return r;
        });
        EXPECT_EQ(selected_columns(v), (std::vector<int>{0, 2, 3, 7}));
        linesegmentation3dstat_free(&v);
        linesegmentation3dstat w = quietly([&] {
            // With bounds 0 and 32767 the selected values are 0, 1 and 32767, at columns 3, 4 and
            // 6.
            linesegmentation3dstat r = linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(values, 1, 8, 0, 32767, 1, -2);
            linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&r);
            return r;
        });
        EXPECT_EQ(selected_columns(w), (std::vector<int>{3, 4, 6}));  // 0xffff is -1, below 0
        linesegmentation3dstat_free(&w);
    }
    {
        const unsigned char values[] = {200, 127, 128, 255, 0};
        linesegmentation3dstat v = quietly([&] {
            // With bounds 128 and 255, 200, 128 and 255 are selected and 127 and 0 are not. 200
            // counts as above 128, so bytes compare as unsigned.
            linesegmentation3dstat r = linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(values, 1, 5, 128, 255, 1, -2);
            linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(&r);
            return r;
        });
        EXPECT_EQ(selected_columns(v), (std::vector<int>{0, 2, 3}));
        linesegmentation3dstat_free(&v);
        // low above high selects nothing
        linesegmentation3dstat w = quietly([&] {
            // Two slices, each added in order and closed by the cc26 call, with bounds 201 and
            // 199.
            linesegmentation3dstat r = linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(values, 1, 5, 201, 199, 2, -2);
            linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice(&r, values, 1, 5, 201, 199, 1, -2);
            linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&r);
            return r;
        });
        EXPECT_EQ(w.regions, 0);
        EXPECT_EQ(w.regionarray.count, 0);
        linesegmentation3dstat_free(&w);
    }
    {
        // alternating in and out, beginning in: (cols + 1) / 2 one-voxel runs fill the row
        const unsigned char values[] = {9, 0, 9, 0, 9, 0, 9};
        linesegmentation3dstat v = quietly([&] {
            // low = high = 9 selects columns 0, 2, 4 and 6; with a gap between each, none touch,
            // so each is a region: 4 segments and 4 regions.
            linesegmentation3dstat r = linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(values, 1, 7, 9, 9, 1, -2);
            linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(&r);
            return r;
        });
        EXPECT_EQ(v.slicetable[0][0].count, 4);
        EXPECT_EQ(v.regions, 4);
        linesegmentation3dstat_free(&v);
    }
}

TEST(streams, everything_selected_is_one_block)
{
    // A 3 x 4 x 5 block with every value 7 and bounds 7 and 7, so every voxel is selected.
    const int s = 3, r = 4, c = 5;
    std::vector<int16_t> values(static_cast<size_t>(s) * r * c, 7);
    linesegmentation3dstat v = linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(values.data(), r, c, 7, 7, s, 0);
    for (int z = 1; z < s; z++)
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice(&v, values.data() + z * r * c, r, c, 7, 7, z, 0);
    // The region is the whole block: 60 voxels, 2 * (20 + 12 + 15) = 94 faces, a box over every
    // slice, row and column, and one segment in each row.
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
        // 3 rows of 9 bytes, all 7, streamed with fg 255 and bg 0; row 0 must hold 9 segments, one
        // per byte, and view_of must find no fault in the record.
        std::vector<unsigned char> slice(3 * 9, 7);
        linesegmentation3d v = quietly([&] {
            linesegmentation3d r = linesegmentation3d_bin_2_ls_cc26_first_slice(slice.data(), 3, 9, 255, 0, 1, -2);
            linesegmentation3d_bin_2_ls_cc26_finish(&r);
            return r;
        });
        EXPECT_EQ(v.slicetable[0][0].count, 9);
        volume_view view = view_of(v);
        EXPECT_EQ(view.fault, "");
        linesegmentation3d_free(&v);
    }
    // Row 1 is "7 7" under a run [0, 1]: its first run joins the run above, its second touches
    // the region's tail in the same row and widens it, so row 1 keeps one segment [0, 1]. The
    // widened region counts its four voxels and the sixteen faces of a 1 x 2 x 2 block.
    for (int nbh : {6, 26}) {
        // 2 rows of 2 columns: row 0 is all fg, row 1 is two bytes of neither value.
        const unsigned char slice[] = {255, 255, 7, 7};
        auto first = nbh == 6 ? linesegmentation3dstat_bin_2_ls_cc6_first_slice
                              : linesegmentation3dstat_bin_2_ls_cc26_first_slice;
        linesegmentation3dstat v = quietly([&] {
            linesegmentation3dstat r = first(slice, 2, 2, 255, 0, 1, -2);
            // The cc6 closing call ends the cc26 stream as well, since both belong to the same
            // family.
            linesegmentation3dstat_bin_2_ls_cc6_finish(&r);
            return r;
        });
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

TEST(streams, bytes_other_than_fg_and_bg_give_the_partition_of_the_pass_over_their_rows)
{
    // Runs of such bytes may be joined in another order than the pass joins them, so the fuzz
    // target holds the record against the pass over its own rows as partitions: the pass of the
    // stream's neighbourhood gives the same partition, that of the other does not (the voxels
    // meet at edges and corners but for the two runs that touch in row 0).
    const grid g = draw("##./..#/#..|.#./#.#/.#.");
    // bytes[1] is slice 0, row 0, column 1 in the layout of slice_of; there it becomes a byte of
    // neither value.
    std::vector<unsigned char> bytes = two_valued(g, 255, 0);
    bytes[1] = 7;
    linesegmentation3d v{};
    printed_by([&] {
        v = plain26.first(slice_of(bytes, g, 0), g.rows, g.cols, 255, 0, g.slices, -2);
        for (int z = 1; z < g.slices; z++) plain26.add(&v, slice_of(bytes, g, z), g.rows, g.cols, 255, 0, z, -2);
        plain26.finish(&v);
    });
    const volume_view stream = view_of(v);
    ASSERT_EQ(stream.fault, "");
    for (int nbh : {26, 6}) {
        // Each neighbourhood's pass starts from a copy of the stream's rows and is given one more
        // than the voxel count as region_alloc. Its partition must equal the stream's for 26 and
        // differ for 6.
        linesegmentation3d pass = copy_rows(&v);
        whole_pass(&pass, nbh, 1 + static_cast<int>(g.v.size()));
        EXPECT_EQ(compare_records(stream, view_of(pass), true).empty(), nbh == 26) << nbh;
        release(&pass);
    }
    release(&v);
}

TEST(streams, one_slice_is_the_first_and_the_closing_call)
{
    // A grid of one slice of 12 x 12, so the first call is followed directly by the closing call.
    grid g = random_grid(5, 1, 12, 12, 0.5);
    // Seed 1 gives fg 255 and bg 0 to the statistics stream but fg 1 and bg 201 to the plain one.
    EXPECT_EQ(compare_records(run_stat_stream<stat26>(g, -2, 1).view, roomy_pass(g, 26, true).view), "");
    EXPECT_EQ(compare_records(run_plain_stream<plain6>(g, -2, 1).view, roomy_pass(g, 6, false).view), "");
}

// Each block runs in a child process, which must exit with code 1 and print a line matching the
// pattern.
TEST(streams_death, calls_out_of_order_and_volumes_too_large_are_refused)
{
    const unsigned char slice[4] = {255, 0, 0, 255};
    // Three slices, but the add names slice 2 before slice 1 was added.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3d v = linesegmentation3d_bin_2_ls_cc6_first_slice(slice, 2, 2, 255, 0, 3, -2);
            linesegmentation3d_bin_2_ls_cc6_add_slice(&v, slice, 2, 2, 255, 0, 2, -2);
        },
        testing::ExitedWithCode(1),
        "^ERROR: linesegmentation3d_bin_2_ls_cc6_add_slice: slice: should be the one after the slice added before\n$");
    // Slices 1 and then 2 of a two-slice stream: slice 2 is past the last one. The pattern has no
    // leading anchor, so only the end of the line is matched.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3d v = linesegmentation3d_bin_2_ls_cc26_first_slice(slice, 2, 2, 255, 0, 2, -2);
            linesegmentation3d_bin_2_ls_cc26_add_slice(&v, slice, 2, 2, 255, 0, 1, -2);
            linesegmentation3d_bin_2_ls_cc26_add_slice(&v, slice, 2, 2, 255, 0, 2, -2);
        },
        testing::ExitedWithCode(1), "add_slice: slice: should be the one after the slice added before\n$");
    // The first closing call ends the stream; the second, from the cc26 entry point of the same
    // family, finds no stream in progress.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat v = linesegmentation3dstat_bin_2_ls_cc6_first_slice(slice, 2, 2, 255, 0, 1, -2);
            linesegmentation3dstat_bin_2_ls_cc6_finish(&v);
            linesegmentation3dstat_bin_2_ls_cc26_finish(&v);
        },
        testing::ExitedWithCode(1),
        "^ERROR: linesegmentation3dstat_bin_2_ls_cc26_finish: slice: no stream of this family is in progress\n$");
    // Arguments are 2 x 2, low 1, high 255 and a slice count of 0, which is refused.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(slice, 2, 2, 1, 255, 0, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice: slices: should be at least 1\n$");
    // 70000 columns in one row exceed the limit of 65536 columns.
    EXPECT_EXIT(
        {
            TO_STDERR;
            std::vector<unsigned char> wide(70000, 0);
            linesegmentation3d_bin_2_ls_cc26_first_slice(wide.data(), 1, 70000, 255, 0, 1, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3d_bin_2_ls_cc26_first_slice: cols: should be at most 65536\n$");
    // 70000 slices exceed the same limit of 65536, checked on the first call.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_bin_2_ls_cc6_first_slice(slice, 1, 1, 255, 0, 70000, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_bin_2_ls_cc6_first_slice: slices: should be at most 65536\n$");
}

TEST(streams, region_alloc_beyond_the_volume_keeps_the_allocation_within_the_volume)
{
    // The plain flavour keeps its array's allocation: a record per voxel and the stated test's
    // rows x cols / 2 at most.
    const grid g = random_grid(5, 4, 10, 9, 0.5);
    // For this 4 x 10 x 9 grid the bound is 360 + 45 + 1 = 406 records. The size_t cast makes the
    // product size_t, and the extra 64 bytes below allow for the heap rounding a block up.
    const size_t most = (static_cast<size_t>(g.slices) * g.rows * g.cols + g.rows * g.cols / 2 + 1) * sizeof(region3d);
    linesegmentation3d pass = volume_from_grid<linesegmentation3d>(g);
    // The whole-volume pass with INT_MIN must keep to the same bound as the stream below.
    linesegmentation3d_cc26(&pass, INT_MIN);
    EXPECT_LE(heap_usable_size(pass.regionarray.data), most + 64);
    linesegmentation3d_free(&pass);
    const std::vector<unsigned char> bytes = two_valued(g, 255, 0);
    linesegmentation3d stream = plain6.first(slice_of(bytes, g, 0), g.rows, g.cols, 255, 0, g.slices, INT_MIN);
    for (int z = 1; z < g.slices; z++) plain6.add(&stream, slice_of(bytes, g, z), g.rows, g.cols, 255, 0, z, INT_MIN);
    plain6.finish(&stream);
    EXPECT_LE(heap_usable_size(stream.regionarray.data), most + 64);
    linesegmentation3d_free(&stream);

    // bytes other than fg and bg: a run and a record per column
    const std::vector<unsigned char> sevens(2 * 3 * 9, 7);
    const grid shape(2, 3, 9);
    // 54 bytes of neither value, each its own run. With INT_MIN nothing may be printed, the record
    // must hold no fault, and it must equal the one built with a region_alloc of 1000.
    const outcome o = stream_bytes(plain26, shape, sevens, 255, 0, INT_MIN);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.view.fault, "");
    EXPECT_EQ(compare_records(o.view, stream_bytes(plain26, shape, sevens, 255, 0, 1000).view), "");
}

namespace {

// One stream family through one neighbourhood, over slices of T: a and b are fg and bg for the
// two-valued families, low and high for the thresholded one (which select the value 255 of
// slices made of 255 and 0).
template <class V, class T>
struct family {
    // first and add take values and bounds of the slice type T, so one template covers byte and
    // 16-bit streams.
    V (*first)(const T*, int, int, T, T, int, int);
    void (*add)(V*, const T*, int, int, T, T, int, int);
    void (*finish)(V*);
    T a, b;
    int nbh;
    // Builds a whole record from slices, bytes, rows and columns and the two bytes, with no stream
    // involved; the misuses use it as a record the stream in progress did not build.
    V (*build)(const unsigned char*, int, int, int, unsigned char, unsigned char);  // a record of no stream
};

const family<linesegmentation3d, unsigned char> plain_family{
    linesegmentation3d_bin_2_ls_cc26_first_slice, linesegmentation3d_bin_2_ls_cc26_add_slice,
    linesegmentation3d_bin_2_ls_cc26_finish, 255, 0, 26, linesegmentation3d_bin_2_ls};
const family<linesegmentation3dstat, unsigned char> stat_family{
    linesegmentation3dstat_bin_2_ls_cc6_first_slice, linesegmentation3dstat_bin_2_ls_cc6_add_slice,
    linesegmentation3dstat_bin_2_ls_cc6_finish, 255, 0, 6, linesegmentation3dstat_bin_2_ls};
// Bounds 1 and 32767 select exactly the 255s among the 255s and 0s of slices_of; byte_family does
// the same with 1 and 255.
const family<linesegmentation3dstat, int16_t> short_family{
    linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice,
    linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice, linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish,
    1, 32767, 26, linesegmentation3dstat_bin_2_ls};
const family<linesegmentation3dstat, unsigned char> byte_family{
    linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice, linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice,
    linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish, 1, 255, 6, linesegmentation3dstat_bin_2_ls};

// g's voxels as 255 and 0.
template <class T>
std::vector<T> slices_of(const grid& g)
{
    // 255 fits both unsigned char and int16_t, so the cast keeps the value for either T.
    std::vector<T> out(g.v.size());
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<T>(g.v[i] ? 255 : 0);
    return out;
}

// Building one begins a stream: a random 3-slice grid, its values, and the record returned by the
// family's first call. Building a second one supersedes the first.
template <class V, class T>
struct open_stream {
    const family<V, T>& f;
    grid g;
    std::vector<T> values;
    // v is declared after f and values because members are initialised in declaration order and
    // v's initialiser reads both.
    V v;

    open_stream(const family<V, T>& f_, uint64_t seed, int rows, int cols)
        : f(f_), g(random_grid(seed, 3, rows, cols, 0.4)), values(slices_of<T>(g)),
          v(f.first(values.data(), rows, cols, f.a, f.b, 3, -2))
    {
    }
    // Adds slice z of this stream's own values to w, which need not be v, so the misuses can hand
    // the family a record other than the one it builds.
    void add(V* w, int z) { f.add(w, values.data() + static_cast<size_t>(z) * g.rows * g.cols, g.rows, g.cols, f.a, f.b, z, -2); }
};

// The misuses, each ending in the call that must be refused.
template <const auto& F>
void add_to_superseded()
{
    // The shapes differ, 64 x 64 and 2 x 2, and once b has begun, adding to a is refused.
    open_stream a(F, 1, 64, 64);
    open_stream b(F, 2, 2, 2);  // begun before a was finished
    a.add(&a.v, 1);
}

template <const auto& F>
void finish_superseded()
{
    open_stream a(F, 1, 64, 64);
    open_stream b(F, 2, 2, 2);
    // Closing a after b has begun is refused in the same way.
    F.finish(&a.v);
}

template <const auto& F>
void add_to_foreign()
{
    open_stream a(F, 3, 6, 7);
    std::vector<unsigned char> bytes = two_valued(a.g, 255, 0);
    // w has the same shape and voxels as a's record, so adding to it is refused because it is
    // another record, not because its contents differ.
    auto w = F.build(bytes.data(), 3, 6, 7, 255, 0);  // the same shape and voxels
    a.add(&w, 1);
}

template <const auto& F>
void finish_foreign()
{
    open_stream a(F, 3, 6, 7);
    std::vector<unsigned char> bytes = two_valued(a.g, 255, 0);
    auto w = F.build(bytes.data(), 3, 6, 7, 255, 0);
    F.finish(&w);
}

template <const auto& F>
void add_after_the_stream_was_superseded_and_finished()
{
    open_stream a(F, 1, 5, 5);
    open_stream b(F, 2, 5, 5);
    // Closing b leaves no stream in progress, so a's add fails with the no-stream line rather than
    // the refused one.
    F.finish(&b.v);
    a.add(&a.v, 1);
}

// The record of the stream in progress released, then named by a record at its address (here a
// copy of it made before the release; a heap that hands the block out again gives another
// record the same address).
template <const auto& F>
void add_to_released()
{
    open_stream a(F, 1, 64, 64);
    // The copy keeps the record's contents and pointers after release, so the add below names a
    // released record.
    auto alias = a.v;
    release(&a.v);
    a.add(&alias, 1);
}

template <const auto& F>
void finish_released()
{
    open_stream a(F, 1, 64, 64);
    auto alias = a.v;
    // The same release followed by the closing call, which must be refused as the add is.
    release(&a.v);
    F.finish(&alias);
}

// One misuse: the test's name, the function that ends in the refused call, and the pattern of the
// one line it must print.
struct misuse {
    const char* name;
    void (*run)();
    const char* line;
};

// Both patterns are anchored at start and end, so the child must print exactly that line and
// nothing else.
#define REFUSED(call) "^ERROR: " call ": record: is not the one the stream in progress builds\n$"
#define NO_STREAM(call) "^ERROR: " call ": slice: no stream of this family is in progress\n$"

const misuse misuses[] = {
    {"plain_add_to_superseded", add_to_superseded<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_add_slice")},
    {"plain_finish_superseded", finish_superseded<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_finish")},
    {"plain_add_to_foreign", add_to_foreign<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_add_slice")},
    {"plain_finish_foreign", finish_foreign<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_finish")},
    {"plain_add_after_finish", add_after_the_stream_was_superseded_and_finished<plain_family>,
     NO_STREAM("linesegmentation3d_bin_2_ls_cc26_add_slice")},
    {"plain_add_to_released", add_to_released<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_add_slice")},
    {"plain_finish_released", finish_released<plain_family>, REFUSED("linesegmentation3d_bin_2_ls_cc26_finish")},
    {"stat_add_to_superseded", add_to_superseded<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_add_slice")},
    {"stat_finish_superseded", finish_superseded<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_finish")},
    {"stat_add_to_foreign", add_to_foreign<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_add_slice")},
    {"stat_finish_foreign", finish_foreign<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_finish")},
    {"stat_add_after_finish", add_after_the_stream_was_superseded_and_finished<stat_family>,
     NO_STREAM("linesegmentation3dstat_bin_2_ls_cc6_add_slice")},
    {"stat_add_to_released", add_to_released<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_add_slice")},
    {"stat_finish_released", finish_released<stat_family>, REFUSED("linesegmentation3dstat_bin_2_ls_cc6_finish")},
    {"short_add_to_superseded", add_to_superseded<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice")},
    {"short_finish_superseded", finish_superseded<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish")},
    {"short_add_to_foreign", add_to_foreign<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice")},
    {"short_finish_foreign", finish_foreign<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish")},
    {"short_add_after_finish", add_after_the_stream_was_superseded_and_finished<short_family>,
     NO_STREAM("linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice")},
    {"short_add_to_released", add_to_released<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice")},
    {"short_finish_released", finish_released<short_family>,
     REFUSED("linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish")},
    {"byte_add_to_superseded", add_to_superseded<byte_family>,
     REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice")},
    {"byte_finish_superseded", finish_superseded<byte_family>,
     REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish")},
    {"byte_add_to_foreign", add_to_foreign<byte_family>,
     REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice")},
    {"byte_finish_foreign", finish_foreign<byte_family>, REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish")},
    {"byte_add_after_finish", add_after_the_stream_was_superseded_and_finished<byte_family>,
     NO_STREAM("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice")},
    {"byte_add_to_released", add_to_released<byte_family>,
     REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice")},
    {"byte_finish_released", finish_released<byte_family>,
     REFUSED("linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish")},
};

#undef REFUSED
#undef NO_STREAM

// Lets the test framework print a misuse by its name rather than as raw bytes.
void PrintTo(const misuse& m, std::ostream* os) { *os << m.name; }

class stream_misuse_death : public testing::TestWithParam<misuse> {};

TEST_P(stream_misuse_death, ends_in_one_error_line)
{
    // Each misuse runs in its own child process, so the stream it leaves behind does not reach
    // later tests.
    EXPECT_EXIT(
        {
            TO_STDERR;
            GetParam().run();
        },
        testing::ExitedWithCode(1), GetParam().line);
}

// The misuse names are distinct and made of letters and underscores, so each parametrised test
// gets a valid, unique name.
INSTANTIATE_TEST_SUITE_P(streams, stream_misuse_death, testing::ValuesIn(misuses),
                         [](const testing::TestParamInfo<misuse>& i) { return std::string(i.param.name); });

// True for the record types that carry statistics; check_against_reference then checks them too.
template <class V>
constexpr bool with_statistics = !std::is_same_v<V, linesegmentation3d>;

// A superseded record is still the caller's to free (the leak check of the sanitizer build sees
// what it would keep), and the stream that superseded it is unharmed.
template <const auto& F>
void free_superseded_and_complete_the_new_stream()
{
    open_stream a(F, 1, 64, 64);
    // b is begun after a, which supersedes a. b is fed its two remaining slices, closed, and
    // checked against the reference labelling of its own grid in the family's neighbourhood.
    open_stream b(F, 2, 9, 11);
    for (int z = 1; z < 3; z++) b.add(&b.v, z);
    F.finish(&b.v);
    EXPECT_EQ(check_against_reference(b.g, reference_label(b.g, F.nbh), view_of(b.v), with_statistics<decltype(b.v)>),
              "");
    // a is released only after b is complete, and release must leave its rowblock null.
    release(&a.v);
    release(&b.v);
    EXPECT_EQ(a.v.rowblock, nullptr);
}

// Finished after `added` slices: the voxels of those slices labelled, the later slices empty.
template <const auto& F>
void finish_early(int added)
{
    // The first call plus z = 1 to added - 1 gives exactly `added` slices before the closing call;
    // the seed depends on added, so each case draws its own grid.
    open_stream a(F, 7 + added, 10, 13);
    for (int z = 1; z < added; z++) a.add(&a.v, z);
    F.finish(&a.v);
    grid seen = a.g;
    // Clears every voxel from slice `added` on; with added 1, slices 1 and 2 of the copy become
    // empty.
    std::fill(seen.v.begin() + static_cast<ptrdiff_t>(seen.index(added, 0, 0)), seen.v.end(), 0);
    const volume_view view = view_of(a.v);
    EXPECT_EQ(view.fault, "");
    // The record must equal the reference labelling of that truncated grid.
    EXPECT_EQ(check_against_reference(seen, reference_label(seen, F.nbh), view, with_statistics<decltype(a.v)>), "");
    release(&a.v);
}

}  // namespace

TEST(streams, a_superseded_record_is_freed_and_the_superseding_stream_completes)
{
    // Each of the four families in turn, since each keeps its own stream in progress.
    free_superseded_and_complete_the_new_stream<plain_family>();
    free_superseded_and_complete_the_new_stream<stat_family>();
    free_superseded_and_complete_the_new_stream<short_family>();
    free_superseded_and_complete_the_new_stream<byte_family>();
}

TEST(streams, a_finish_before_the_last_slice_gives_a_complete_record)
{
    for (int added : {1, 2}) {
        // Marks failures with the number of slices added, 1 or 2, of the 3 the streams announce.
        SCOPED_TRACE(added);
        finish_early<plain_family>(added);
        finish_early<stat_family>(added);
        finish_early<short_family>(added);
        finish_early<byte_family>(added);
    }
}
