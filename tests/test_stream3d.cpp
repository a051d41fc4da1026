// Every plain and 32-bit labelling routine (whole-volume passes and slice streams) against the
// reference labeller, and the streams record for record against the passes; growth, alternation
// of stream families, thresholds, bytes other than fg and bg, refused calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ls3d/ls3d.h"
#include "stream3d/stream3d.h"
#include "tests/support/reference.h"
#include "tests/support/regions3d.h"
#include "tests/support/volumes.h"

namespace {

// What a routine left, and what it printed.
struct outcome {
    volume_view view;
    std::string out;
};

std::string captured(const std::function<void()>& f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const unsigned char* slice_of(const std::vector<unsigned char>& bytes, const grid& g, int z)
{
    return bytes.data() + static_cast<size_t>(z) * g.rows * g.cols;
}

std::vector<unsigned char> two_valued(const grid& g, unsigned char fg, unsigned char bg)
{
    std::vector<unsigned char> b(g.v.size());
    for (size_t i = 0; i < b.size(); i++) b[i] = g.v[i] ? fg : bg;
    return b;
}

template <class V, void (*pass)(V*, int)>
outcome run_pass(const grid& g, int region_alloc)
{
    V v = volume_from_grid<V>(g);
    outcome o;
    o.out = captured([&] { pass(&v, region_alloc); });
    o.view = view_of(v);
    if constexpr (std::is_same_v<V, linesegmentation3d>)
        linesegmentation3d_free(&v);
    else
        linesegmentation3dstat_free(&v);
    return o;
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

template <class V>
void release(V* v)
{
    if constexpr (std::is_same_v<V, linesegmentation3d>)
        linesegmentation3d_free(v);
    else
        linesegmentation3dstat_free(v);
}

// A stream of bytes (already two-valued or not) of g's shape.
template <class V>
outcome stream_bytes(const bin_calls<V>& c, const grid& g, const std::vector<unsigned char>& bytes, unsigned char fg,
                     unsigned char bg, int region_alloc)
{
    outcome o;
    V v{};
    o.out = captured([&] {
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
    o.out = captured([&] {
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
    o.out = captured([&] {
        v = first(values.data(), g.rows, g.cols, low, high, g.slices, region_alloc);
        for (int z = 1; z < g.slices; z++) add(&v, values.data() + z * slice, g.rows, g.cols, low, high, z, region_alloc);
        linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(&v);
    });
    o.view = view_of(v);
    linesegmentation3dstat_free(&v);
    return o;
}

struct variant {
    const char* name;
    int nbh;
    bool stat;  // 32-bit statistics: packed, closed lists
    outcome (*run)(const grid&, int region_alloc, uint32_t seed);
};

template <class V, void (*pass)(V*, int)>
outcome run_pass_seeded(const grid& g, int region_alloc, uint32_t)
{
    return run_pass<V, pass>(g, region_alloc);
}

const variant variants[] = {
    {"linesegmentation3d_cc6", 6, false, run_pass_seeded<linesegmentation3d, linesegmentation3d_cc6>},
    {"linesegmentation3d_cc26", 26, false, run_pass_seeded<linesegmentation3d, linesegmentation3d_cc26>},
    {"linesegmentation3dstat_cc6", 6, true, run_pass_seeded<linesegmentation3dstat, linesegmentation3dstat_cc6>},
    {"linesegmentation3dstat_cc26", 26, true, run_pass_seeded<linesegmentation3dstat, linesegmentation3dstat_cc26>},
    {"linesegmentation3d_bin_2_ls_cc6", 6, false, run_plain_stream<plain6>},
    {"linesegmentation3d_bin_2_ls_cc26", 26, false, run_plain_stream<plain26>},
    {"linesegmentation3dstat_bin_2_ls_cc6", 6, true, run_stat_stream<stat6>},
    {"linesegmentation3dstat_bin_2_ls_cc26", 26, true, run_stat_stream<stat26>},
    {"linesegmentation3dstat_threshbyte_bin_2_ls_cc6", 6, true, run_thresh8<6>},
    {"linesegmentation3dstat_threshbyte_bin_2_ls_cc26", 26, true, run_thresh8<26>},
    {"linesegmentation3dstat_threshshort_bin_2_ls_cc6", 6, true, run_thresh16<6>},
    {"linesegmentation3dstat_threshshort_bin_2_ls_cc26", 26, true, run_thresh16<26>},
};

// The whole-volume pass of a flavour with room to spare: what every routine of that flavour and
// neighbourhood must give record for record.
outcome roomy_pass(const grid& g, int nbh, bool stat)
{
    const int room = 1 + static_cast<int>(g.v.size());
    if (stat)
        return nbh == 6 ? run_pass<linesegmentation3dstat, linesegmentation3dstat_cc6>(g, room)
                        : run_pass<linesegmentation3dstat, linesegmentation3dstat_cc26>(g, room);
    return nbh == 6 ? run_pass<linesegmentation3d, linesegmentation3d_cc6>(g, room)
                    : run_pass<linesegmentation3d, linesegmentation3d_cc26>(g, room);
}

// Each routine on g: agreement with the reference, and the records of the roomy pass.
void expect_every_variant(const grid& g, int region_alloc, uint32_t seed)
{
    for (int nbh : {6, 26}) {
        const reference_result ref = reference_label(g, nbh);
        const outcome roomy[2] = {roomy_pass(g, nbh, false), roomy_pass(g, nbh, true)};
        for (const outcome& r : roomy) EXPECT_EQ(r.out, "");
        for (const variant& v : variants) {
            if (v.nbh != nbh) continue;
            SCOPED_TRACE(v.name);
            outcome o = v.run(g, region_alloc, seed);
            ASSERT_EQ(check_against_reference(g, ref, o.view, v.stat), "");
            ASSERT_EQ(compare_records(o.view, roomy[v.stat].view), "");
            ASSERT_EQ(o.out.find_first_not_of('|'), std::string::npos) << "printed " << o.out;
        }
    }
}

}  // namespace

TEST(labelling_variants, agree_with_reference_and_with_the_passes_on_random_volumes)
{
    std::mt19937 rng(20240612);
    struct shape { int s, r, c; };
    std::vector<shape> shapes = {{1, 1, 1}, {1, 1, 40}, {1, 40, 1}, {40, 1, 1}, {1, 40, 40}, {40, 1, 40},
                                 {40, 40, 1}, {2, 2, 2}, {3, 1, 7}, {7, 2, 3}, {2, 9, 9}, {24, 24, 24}};
    std::uniform_real_distribution<double> log_size(0.0, std::log(40.999));
    auto dim = [&] { return std::clamp(static_cast<int>(std::exp(log_size(rng))), 1, 40); };
    while (shapes.size() < 160) shapes.push_back({dim(), dim(), dim()});
    const int allocs[] = {-2, 0, 1, 5};
    for (size_t t = 0; t < shapes.size(); t++) {
        const shape sh = shapes[t];
        double density = 0.05 + 0.9 * (t % 19) / 18.0;
        grid g = random_grid(3000 + t, sh.s, sh.r, sh.c, density);
        SCOPED_TRACE(testing::Message() << "volume " << t << " " << sh.s << "x" << sh.r << "x" << sh.c << " density "
                                        << density << " region_alloc " << allocs[t % 4]);
        expect_every_variant(g, allocs[t % 4], static_cast<uint32_t>(t));
        if (testing::Test::HasFailure()) return;
    }
}

TEST(labelling_variants, blobs_and_fixtures)
{
    std::vector<grid> grids = {blob_grid(7, 12, 32, 40, 0.05, 2), blob_grid(8, 12, 32, 40, 0.5, 2)};
    for (const char* picture :
         {"#", "##/##|##/##", "#|#", "#./.#", "#.|.#", "#/.|./#", "#./..|../.#", "../.#|#./..", "........##/.....###..",
          "#.#.#/#####", "#.#.#/#####/#.#.#", "#..#|####|#..#", ".#|#.", "..../....|..../....", "#.#/###",
          "#.#/.#.|.#./#.#|#.#/.#.", "#..#/.##./#..#|.##./#..#/.##."})
        grids.push_back(draw(picture));
    for (size_t i = 0; i < grids.size(); i++) {
        SCOPED_TRACE(testing::Message() << "grid " << i);
        expect_every_variant(grids[i], -2, static_cast<uint32_t>(i));
        expect_every_variant(grids[i], 1, static_cast<uint32_t>(i) + 1);
    }
}

TEST(labelling_variants, empty_and_degenerate_volumes)
{
    // (with no rows the stated growth test, 0 + 0 >= 0 records, asks for a block before each
    // slice after the first)
    for (const grid& g : {grid(3, 4, 5), grid(1, 0, 5), grid(3, 4, 0), grid(2, 0, 0)})
        for (const variant& v : variants) {
            SCOPED_TRACE(testing::Message() << v.name << " " << g.slices << "x" << g.rows << "x" << g.cols);
            outcome o = v.run(g, -2, 1);
            EXPECT_TRUE(o.view.records.empty());
            EXPECT_EQ(o.view.regions, 0);
            EXPECT_EQ(o.view.fault, "");
        }
}

TEST(labelling_variants, u_shape_keeps_the_dead_record_without_statistics)
{
    // [0,0] counts two segments against [2,2]'s one and survives; its list puts the other
    // region's segment first. The plain routines keep the dead record; the stat ones drop it.
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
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
}

TEST(labelling_variants, tie_keeps_the_running_region)
{
    // Records in order of creation: Q (top right), C (isolated), P. The last run of row 3 joins P
    // first and then Q with equal counts (3 and 3): P, the running region, survives.
    const grid g = draw("........#/..#.....#/....###.#/....#.###");
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        outcome o = v.run(g, -2, 2);
        std::vector<size_t> sizes;
        for (const region_view& r : o.view.records) sizes.push_back(r.live ? r.list.size() : 0);
        EXPECT_EQ(sizes, v.stat ? std::vector<size_t>({1, 6}) : std::vector<size_t>({0, 1, 6}));
    }
}

TEST(labelling_variants, growth_prints_as_stated_and_grows_further_where_that_falls_short)
{
    // Each case: the "|" of every routine, and (through expect_every_variant's checks on the same
    // volume) the records of a roomy run.
    //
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
    struct growth_case {
        const char* name;
        grid g;
        int region_alloc;
        std::vector<std::pair<const char*, const char*>> bars;  // routine, expected output
    };
    const growth_case cases[] = {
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
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [name, bars] : c.bars) {
            SCOPED_TRACE(name);
            const variant* v = std::find_if(std::begin(variants), std::end(variants),
                                            [&](const variant& x) { return std::string(x.name) == name; });
            ASSERT_NE(v, std::end(variants));
            EXPECT_EQ(v->run(c.g, c.region_alloc, 0).out, bars);
        }
        expect_every_variant(c.g, c.region_alloc, 0);
    }
}

TEST(labelling_variants, growth_in_the_middle_of_a_slice_moves_the_array)
{
    // A fixed capacity of 1 grows at nearly every row: later rows and the next slice join and
    // merge through the moved records. Large enough that the region array is a block of its own,
    // which the heap moves when it grows.
    grid g = random_grid(99, 3, 64, 200, 0.3);
    expect_every_variant(g, 1, 5);
}

TEST(labelling_variants, rows_stored_a_group_at_a_time_and_dense_rows)
{
    // 256 columns: the streams cut and store the rows of a slice in groups of 63, so 300 rows
    // end in a short group; noise makes every row dense, sparse noise and blobs few.
    for (double density : {0.5, 0.15, 0.85}) {
        SCOPED_TRACE(testing::Message() << "noise " << density);
        expect_every_variant(random_grid(4242, 3, 300, 256, density), -2, 9);
    }
    expect_every_variant(blob_grid(43, 3, 300, 256, 0.5, 2), -2, 10);
}

TEST(plain_labelling, repeated_passes_give_identical_arrays_and_lists)
{
    grid g = random_grid(77, 6, 20, 30, 0.5);
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    auto snapshot = [&v] {
        std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(v.regionarray.data),
                                         reinterpret_cast<unsigned char*>(v.regionarray.data + v.regionarray.count));
        for (int z = 0; z < v.slices; z++)
            for (int y = 0; y < v.rows; y++)
                for (int i = 0; i < v.slicetable[z][y].count; i++) {
                    const linesegment3d* next = v.slicetable[z][y].data[i].next;
                    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&next),
                                 reinterpret_cast<const unsigned char*>(&next + 1));
                }
        return bytes;
    };
    linesegmentation3d_cc26(&v, -2);
    const std::vector<unsigned char> first = snapshot();
    EXPECT_EQ(v.regions, 0);
    for (int i = 0; i < 3; i++) {
        linesegmentation3d_cc26(&v, i == 1 ? 1 : -2);  // one of them grows all the way
        EXPECT_EQ(snapshot(), first) << "call " << i + 2;
    }
    // after a pass under the other neighbourhood, whose links the next pass overwrites
    linesegmentation3d_cc6(&v, -2);
    linesegmentation3d_cc26(&v, -2);
    EXPECT_EQ(snapshot(), first);
    linesegmentation3d_free(&v);
}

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
    captured([&] {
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

// Stdout into stderr, where death tests look.
#define TO_STDERR dup2(2, 1)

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

TEST(passes_death, volumes_the_16_bit_fields_cannot_hold_are_refused)
{
    struct refusal { grid g; const char* line; };
    const refusal cases[] = {
        {grid(1, 1, 70000), "^ERROR: linesegmentation3d_cc26: cols: should be at most 65536\n$"},
        {grid(1, 70000, 1), "^ERROR: linesegmentation3d_cc26: rows: should be at most 65536\n$"},
    };
    for (const refusal& c : cases) {
        linesegmentation3d v = volume_from_grid<linesegmentation3d>(c.g);
        EXPECT_EXIT(
            {
                TO_STDERR;
                linesegmentation3d_cc26(&v, -2);
            },
            testing::ExitedWithCode(1), c.line);
        linesegmentation3d_free(&v);
    }
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(grid(70000, 1, 1));
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_cc6(&v, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_cc6: slices: should be at most 65536\n$");
    linesegmentation3dstat_free(&v);
}
