// Statbig labelling of line-segment volumes: agreement with the reference labeller, hand
// fixtures, room in the region array, the XML region list.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/heap.h"
#include "ls3d/flavours3d.h"
#include "ls3d/ls3d.h"
#include "tests/support/files.h"
#include "tests/support/limits.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"
#include "tests/support/capture.h"

namespace {

// A labelled statbig volume, released at the end of the scope.
struct labelled {
    linesegmentation3dstatbig v;
    explicit labelled(const grid& g) : v(volume_from_grid<linesegmentation3dstatbig>(g)) {}
    labelled(const labelled&) = delete;
    ~labelled() { linesegmentation3dstatbig_free(&v); }
    const region3dstatbig& region(int i) const { return v.regionarray.data[i]; }
    int count() const { return v.regionarray.count; }
};

void run_pass(linesegmentation3dstatbig* v, int nbh, int region_alloc)
{
    if (nbh == 26)
        linesegmentation3dstatbig_cc26(v, region_alloc);
    else
        linesegmentation3dstatbig_cc6(v, region_alloc);
}

// The pass's output with "|" and anything else it printed.
std::string run_pass_captured(linesegmentation3dstatbig* v, int nbh, int region_alloc)
{
    return printed_by([&] { run_pass(v, nbh, region_alloc); });
}

struct seg {
    int slice, row, cs, ce;
    bool operator==(const seg&) const = default;
};

std::ostream& operator<<(std::ostream& o, const seg& s)
{
    return o << "(" << s.slice << "," << s.row << "," << s.cs << "," << s.ce << ")";
}

// A region's list from head to tail.
std::vector<seg> list_of(const region3dstatbig& r)
{
    std::vector<seg> out;
    for (const linesegment3dbig* p = r.head;; p = p->next) {
        out.push_back({p->slice, p->row, p->columnstart, p->columnend});
        if (p == r.tail) break;
    }
    return out;
}

int64_t segments_in(const linesegmentation3dstatbig& v)
{
    int64_t n = 0;
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) n += v.slicetable[z][y].count;
    return n;
}

// As the pass leaves it, a region's list runs through its older part (slices up to t - 2, t the
// tail's slice), its previous part (t - 1) and its current part (t), in that order, with
// before_prev, before_cur, n_prev and n_cur describing them.
void expect_three_parts(const region3dstatbig& r)
{
    const int t = r.tail->slice;
    auto part = [t](const linesegment3dbig* p) { return p->slice <= t - 2 ? 0 : p->slice == t - 1 ? 1 : 2; };
    const linesegment3dbig* last[3] = {nullptr, nullptr, nullptr};
    int64_t n[3] = {0, 0, 0};
    int highest = 0;
    for (const linesegment3dbig* p = r.head;; p = p->next) {
        int k = part(p);
        ASSERT_GE(k, highest) << "parts out of order";
        highest = k;
        last[k] = p;
        n[k]++;
        if (p == r.tail) break;
    }
    EXPECT_EQ(r.before_prev, last[0] ? last[0] : r.head);
    EXPECT_EQ(r.before_cur, last[1] ? last[1] : r.head);
    EXPECT_EQ(r.n_prev, n[1]);
    EXPECT_EQ(r.n_cur, n[2]);
}

// Everything a labelled volume must satisfy against the reference: the same partition of the
// voxels, per region statistics and box, totals as sums, and every list visiting exactly its own
// segments once and closing on its record.
void expect_reference(const grid& g, int nbh, const linesegmentation3dstatbig& v)
{
    const reference_result ref = reference_label(g, nbh);
    ASSERT_EQ(v.regionarray.count, static_cast<int>(ref.regions.size()));
    ASSERT_EQ(v.regions, v.regionarray.count);
    const int64_t total_segments = segments_in(v);
    std::vector<int> owner(g.v.size(), -1);
    std::vector<std::vector<char>> visited(static_cast<size_t>(g.slices) * g.rows);
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) visited[static_cast<size_t>(z) * g.rows + y].assign(v.slicetable[z][y].count, 0);

    std::vector<char> ref_taken(ref.regions.size(), 0);
    int64_t sum_segments = 0, sum_voxels = 0, sum_surface = 0;
    for (int i = 0; i < v.regionarray.count; i++) {
        const region3dstatbig& r = v.regionarray.data[i];
        ASSERT_NE(r.head, nullptr) << "dead record left at " << i;
        int64_t steps = 0, voxels = 0;
        int ref_id = -1;
        for (const linesegment3dbig* p = r.head;; p = p->next) {
            ASSERT_LE(++steps, total_segments) << "list of region " << i << " does not reach its tail";
            ASSERT_TRUE(p->slice >= 0 && p->slice < g.slices && p->row >= 0 && p->row < g.rows);
            const linesegment3dbigarray& row = v.slicetable[p->slice][p->row];
            ASSERT_TRUE(p >= row.data && p < row.data + row.count) << "segment outside its row";
            char& seen = visited[static_cast<size_t>(p->slice) * g.rows + p->row][p - row.data];
            ASSERT_FALSE(seen) << "segment visited twice";
            seen = 1;
            for (int x = p->columnstart; x <= p->columnend; x++) {
                size_t k = g.index(p->slice, p->row, x);
                ASSERT_TRUE(g.v[k]);
                owner[k] = i;
                if (ref_id < 0) ref_id = ref.label[k];
                ASSERT_EQ(ref.label[k], ref_id) << "region " << i << " spans two reference regions";
                voxels++;
            }
            if (p == r.tail) break;
        }
        EXPECT_EQ(reinterpret_cast<const void*>(r.tail->next), static_cast<const void*>(&r)) << "list not closed";
        expect_three_parts(r);
        ASSERT_FALSE(ref_taken[ref_id]) << "two regions for one reference region";
        ref_taken[ref_id] = 1;
        const reference_region& e = ref.regions[ref_id];
        EXPECT_EQ(steps, r.linesegments);
        EXPECT_EQ(voxels, r.volume);
        EXPECT_EQ(r.linesegments, e.segments);
        EXPECT_EQ(r.volume, e.voxels);
        EXPECT_EQ(r.surface, e.surface);
        EXPECT_EQ(std::vector<int>({r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol, r.maxcol}),
                  std::vector<int>({e.min_slice, e.max_slice, e.min_row, e.max_row, e.min_col, e.max_col}));
        sum_segments += r.linesegments;
        sum_voxels += r.volume;
        sum_surface += r.surface;
    }
    for (size_t k = 0; k < g.v.size(); k++) ASSERT_EQ(owner[k] >= 0, g.v[k] != 0) << "voxel " << k;
    for (const auto& row : visited)
        for (char seen : row) ASSERT_TRUE(seen) << "segment in no region's list";
    EXPECT_EQ(v.linesegments, sum_segments);
    EXPECT_EQ(v.voxels, sum_voxels);
    EXPECT_EQ(v.surface, sum_surface);
    EXPECT_EQ(v.linesegments, total_segments);
}

// Two labellings of the same rows give the same records and lists.
void expect_same_regions(const labelled& a, const labelled& b)
{
    ASSERT_EQ(a.count(), b.count());
    for (int i = 0; i < a.count(); i++) {
        const region3dstatbig &r = a.region(i), &s = b.region(i);
        EXPECT_EQ(list_of(r), list_of(s)) << "region " << i;
        EXPECT_EQ(r.surface, s.surface);
        EXPECT_EQ(r.volume, s.volume);
    }
}

}  // namespace

namespace {

struct statbig_variant {
    const char* name;
    int nbh;
};

const statbig_variant statbig_variants[] = {{"linesegmentation3dstatbig_cc6", 6}, {"linesegmentation3dstatbig_cc26", 26}};

void PrintTo(const statbig_variant& v, std::ostream* o) { *o << v.name; }

class ls3d_statbig : public testing::TestWithParam<statbig_variant> {
protected:
    int nbh() const { return GetParam().nbh; }
    int other_nbh() const { return GetParam().nbh == 6 ? 26 : 6; }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(passes, ls3d_statbig, testing::ValuesIn(statbig_variants),
                         [](const testing::TestParamInfo<statbig_variant>& i) { return std::string(i.param.name); });

TEST_P(ls3d_statbig, agrees_with_reference_on_random_volumes)
{
    const std::vector<dims3> shapes =
        spread_shapes({{1, 1, 1}, {1, 1, 40}, {1, 40, 1}, {40, 1, 1}, {1, 40, 40}, {40, 1, 40}, {40, 40, 1},
                       {2, 2, 2}, {3, 1, 7}, {7, 2, 3}, {40, 40, 40}},
                      300, 20240611, 40);
    const int allocs[] = {-2, 0, 1, 5};
    for (size_t t = 0; t < shapes.size(); t++) {
        const dims3 sh = shapes[t];
        double density = 0.05 + 0.9 * (t % 19) / 18.0;
        grid g = random_grid(1000 + t, sh.slices, sh.rows, sh.cols, density);
        SCOPED_TRACE(testing::Message() << "volume " << t << " " << sh.slices << "x" << sh.rows << "x" << sh.cols
                                        << " density " << density);
        labelled a(g);
        int region_alloc = allocs[t % 4];
        run_pass_captured(&a.v, nbh(), region_alloc);
        expect_reference(g, nbh(), a.v);
        // a roomy run gives the same records, whatever growth the other one needed
        labelled b(g);
        run_pass(&b.v, nbh(), 1 + static_cast<int>(segments_in(b.v)));
        expect_same_regions(a, b);
        if (HasFailure()) return;
    }
}

TEST_P(ls3d_statbig, blobs_agree_with_reference)
{
    for (double density : {0.05, 0.5}) {
        grid g = blob_grid(7, 24, 32, 40, density, 2);
        labelled a(g);
        run_pass_captured(&a.v, nbh(), -2);
        expect_reference(g, nbh(), a.v);
    }
}

TEST_P(ls3d_statbig, wide_rows_agree_with_reference)
{
    // rows up to the widest that bitmaps of the candidate columns serve, and one column more
    for (int cols : {8192, 8193})
        for (const grid& g : {random_grid(77, 3, 12, cols, 0.6), blob_grid(78, 3, 12, cols, 0.5, 2)}) {
            SCOPED_TRACE(testing::Message() << cols << " columns");
            labelled a(g);
            run_pass_captured(&a.v, nbh(), -2);
            expect_reference(g, nbh(), a.v);
        }
}

TEST_P(ls3d_statbig, fixtures)
{
    struct region_numbers { int64_t linesegments, volume, surface; };
    struct fixture {
        const char* name;
        const char* picture;
        int nbh;
        std::vector<region_numbers> regions;  // in array order
    };
    const fixture fixtures[] = {
        {"single voxel", "#", 6, {{1, 1, 6}}},
        {"cube", "##/##|##/##", 6, {{4, 8, 24}}},
        {"cube", "##/##|##/##", 26, {{4, 8, 24}}},
        {"face pair across slices", "#|#", 6, {{2, 2, 10}}},
        {"edge pair in a slice", "#./.#", 6, {{1, 1, 6}, {1, 1, 6}}},
        {"edge pair in a slice", "#./.#", 26, {{2, 2, 12}}},
        {"edge pair across slices, columns apart", "#.|.#", 6, {{1, 1, 6}, {1, 1, 6}}},
        {"edge pair across slices, columns apart", "#.|.#", 26, {{2, 2, 12}}},
        {"edge pair across slices, rows apart", "#/.|./#", 26, {{2, 2, 12}}},
        {"corner pair across slices", "#./..|../.#", 6, {{1, 1, 6}, {1, 1, 6}}},
        {"corner pair across slices", "#./..|../.#", 26, {{2, 2, 12}}},
        {"corner pair across slices, other diagonal", "../.#|#./..", 26, {{2, 2, 12}}},
        {"touch one column apart hides no face", "........##/.....###..", 26, {{2, 5, 24}}},
        {"touch one column apart", "........##/.....###..", 6, {{1, 2, 10}, {1, 3, 14}}},
        {"three-way merge", "#.#.#/#####", 6, {{4, 8, 34}}},
        {"three-way merge, later runs find the survivor", "#.#.#/#####/#.#.#", 6, {{7, 11, 46}}},
        {"one row per slice", "#..#|####|#..#", 6, {{5, 8, 34}}},
        {"one row per slice", "#..#|####|#..#", 26, {{5, 8, 34}}},
        {"one row per slice, diagonal", ".#|#.", 26, {{2, 2, 12}}},
        {"one row per slice, diagonal", ".#|#.", 6, {{1, 1, 6}, {1, 1, 6}}},
        {"nothing selected", "..../....|..../....", 26, {}},
    };
    for (const fixture& f : fixtures) {
        if (f.nbh != nbh()) continue;
        SCOPED_TRACE(f.name);
        grid g = draw(f.picture);
        labelled a(g);
        EXPECT_EQ(run_pass_captured(&a.v, f.nbh, -2), "");
        expect_reference(g, f.nbh, a.v);
        ASSERT_EQ(a.count(), static_cast<int>(f.regions.size()));
        for (int i = 0; i < a.count(); i++) {
            EXPECT_EQ(a.region(i).linesegments, f.regions[i].linesegments) << "region " << i;
            EXPECT_EQ(a.region(i).volume, f.regions[i].volume) << "region " << i;
            EXPECT_EQ(a.region(i).surface, f.regions[i].surface) << "region " << i;
        }
    }
}

TEST_P(ls3d_statbig, single_voxel_box)
{
    grid g = draw(".../...|.../..#");
    labelled a(g);
    run_pass(&a.v, nbh(), -2);
    ASSERT_EQ(a.count(), 1);
    const region3dstatbig& r = a.region(0);
    EXPECT_EQ(std::vector<int>({r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol, r.maxcol}),
              std::vector<int>({1, 1, 1, 1, 2, 2}));
}

TEST_P(ls3d_statbig, u_shape_list_order_and_survivor)
{
    // [0,0] counts two segments against [2,2]'s one, so its record survives; the list puts the
    // other region's segments first.
    labelled a(draw("#.#/###"));
    run_pass(&a.v, nbh(), -2);
    ASSERT_EQ(a.count(), 1);
    EXPECT_EQ(a.v.regions, 1);
    EXPECT_EQ(a.region(0).volume, 5);
    EXPECT_EQ(a.region(0).surface, 22);
    EXPECT_EQ(list_of(a.region(0)), (std::vector<seg>{{0, 0, 2, 2}, {0, 0, 0, 0}, {0, 1, 0, 2}}));
}

TEST_P(ls3d_statbig, tie_keeps_the_running_region)
{
    // Records in order of creation: Q (top right), C (isolated), P. The last run of row 3 joins P
    // first and then Q with equal counts (3 and 3): P, the running region, survives, so the merged
    // region follows C after compaction.
    labelled a(draw("........#/..#.....#/....###.#/....#.###"));
    run_pass(&a.v, nbh(), -2);
    ASSERT_EQ(a.count(), 2);
    EXPECT_EQ(a.region(0).volume, 1);
    EXPECT_EQ(a.region(1).linesegments, 6);
    EXPECT_EQ(a.region(1).volume, 10);
}

TEST_P(ls3d_statbig, region_array_room)
{
    // Each case: no record written past the count (the sanitizer build checks), the same records
    // as a roomy run, and the "|" of every growth step.
    struct room_case {
        const char* name;
        grid g;
        int nbh;
        int region_alloc;
        const char* bars;
    };
    // 5 x 5 slices, 3 slices: 8 isolated voxels in slice 0, none in slice 1, the 9 of slice 2
    // touch nothing. The stated test before slice 2 (8 + 25 / 4 < 15) finds no need, yet 17
    // records must fit in 15.
    grid nine(3, 5, 5);
    for (int y = 0; y < 5; y += 2)
        for (int x = 0; x < 5; x += 2) {
            if (y + x < 8) nine.at(0, y, x) = 1;
            nine.at(2, y, x) = 1;
        }
    const room_case cases[] = {
        {"slice 0 opens more than the initial block", draw("#.#.#.#.#"), 6, 0, "||||"},
        {"fixed capacity too small before slice 0", draw("#.#.#.#.#"), 26, 1, "||||"},
        {"stated test too weak at a slice boundary", nine, 26, 0, "|"},
        {"fixed capacity too small at a slice boundary", draw("#.#/.../#.#|.#./#.#/.#."), 6, 1, "||"},
        {"stated test grows although the slice opens nothing", draw("#.#|...|..."), 6, 0, "|"},
        {"fixed capacity large enough", draw("#.#|...|#.#"), 6, 4, ""},
    };
    for (const room_case& c : cases) {
        if (c.nbh != nbh()) continue;
        SCOPED_TRACE(c.name);
        labelled a(c.g);
        EXPECT_EQ(run_pass_captured(&a.v, c.nbh, c.region_alloc), c.bars);
        expect_reference(c.g, c.nbh, a.v);
        labelled b(c.g);
        run_pass(&b.v, c.nbh, 1000);
        expect_same_regions(a, b);
    }
}

TEST_P(ls3d_statbig, growth_that_moves_the_array_equals_a_roomy_run)
{
    // Two slices, so the last growth is the one before slice 1 and realloc_delta tells whether
    // the array moved; segments of slice 1 then join and merge through corrected pointers.
    int moved = 0;
    for (int t = 0; t < 40; t++) {
        grid g = random_grid(500 + t, 2, 9, 9, 0.45);
        SCOPED_TRACE(testing::Message() << "volume " << t);
        labelled a(g);
        // Free blocks of the array's first size, each with a block in use after it, one of which
        // the array takes: then it cannot grow where it lies, whatever earlier tests left free.
        void* blocks[8];
        for (void*& b : blocks) b = heap_allocate(size_t{9} * 2 * sizeof(region3dstatbig));
        for (int i = 0; i < 8; i += 2) heap_release(blocks[i]);
        std::string bars = run_pass_captured(&a.v, nbh(), 0);
        for (int i = 1; i < 8; i += 2) heap_release(blocks[i]);
        EXPECT_FALSE(bars.empty());
        if (orvane_engine::labelpassstate_statbig.realloc_delta != 0) moved++;
        expect_reference(g, nbh(), a.v);
        labelled b(g);
        run_pass(&b.v, nbh(), 1000);
        expect_same_regions(a, b);
    }
    EXPECT_GT(moved, 0) << "no growth moved the array; the correction went untested";
}

TEST_P(ls3d_statbig, relabelling_is_repeatable)
{
    grid g = random_grid(77, 6, 12, 12, 0.5);
    labelled a(g), b(g);
    run_pass(&a.v, other_nbh(), -2);
    run_pass(&a.v, nbh(), -2);  // labels again over links left by the first pass
    run_pass(&b.v, nbh(), -2);
    expect_same_regions(a, b);
    expect_reference(g, nbh(), a.v);
}

TEST_P(ls3d_statbig, wide_volume_keeps_32_bit_columns)
{
    grid g(2, 2, 70000);
    for (int x = 65530; x < 65545; x++) g.at(0, 0, x) = 1;
    g.at(1, 1, 69999) = 1;
    g.at(1, 0, 65546) = 1;
    labelled a(g);
    run_pass_captured(&a.v, nbh(), -2);
    expect_reference(g, nbh(), a.v);
}

TEST_P(ls3d_statbig, empty_and_degenerate_volumes)
{
    for (grid g : {grid(3, 4, 5), grid(0, 4, 5), grid(3, 0, 5), grid(3, 4, 0)}) {
        labelled a(g);
        run_pass_captured(&a.v, nbh(), -2);
        EXPECT_EQ(a.count(), 0);
        EXPECT_EQ(a.v.regions, 0);
        EXPECT_EQ(a.v.linesegments, 0);
        EXPECT_EQ(a.v.voxels, 0);
        EXPECT_EQ(a.v.surface, 0);
    }
}

// Stdout into stderr, where death tests look.
#define TO_STDERR dup2(2, 1)

TEST(ls3d_statbig_death, failed_growth_is_an_error_line)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
#else
    // 2^20 isolated voxels in slice 0 need about 100 MB of region records; the address space is
    // capped a little above what the volume and the label maps take.
    grid g(1, 1, 1 << 21);
    for (int x = 0; x < g.cols; x += 2) g.v[x] = 1;
    labelled a(g);
    EXPECT_EXIT(
        {
            TO_STDERR;
            cap_address_space_above_current(64u << 20);
            linesegmentation3dstatbig_cc6(&a.v, -1023);
        },
        testing::ExitedWithCode(1), "\\|\nERROR: linesegmentation3dstatbig_cc6: heap_resize: out of memory\n$");
#endif
}

TEST(ls3d_xml, region_list_byte_for_byte)
{
    scratch_dir dir;
    labelled a(draw("#.#/###|.../..#"));
    run_pass(&a.v, 6, -2);
    std::string path = dir.file("u.xml");
    EXPECT_EQ(printed_by([&] { linesegmentation3dstatbig_2_xml(&a.v, path.c_str()); }),
              "\nnumber of regions = 1\n\nnumber of line segments = 4\n\nnumber of voxels = 6\n\nsurface = 26\n");
    std::vector<uint8_t> bytes = read_file(path);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<linesegmentation3d slices=\"2\" rows=\"2\" cols=\"3\" regions=\"1\" linesegments=\"4\" voxels=\"6\" surface=\"26\">\n"
        "\t<region linesegments=\"4\" volume=\"6\" surface=\"26\" boundingbox=\"0 1 0 1 0 2\">\n"
        "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
        "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>0</columnend>\n\t\t</linesegment>\n"
        "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
        "\t\t<linesegment>\n\t\t\t<slice>1</slice>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
        "\t</region>\n"
        "</linesegmentation3d>\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(ls3d_xml, empty_volume)
{
    scratch_dir dir;
    labelled a(grid(2, 3, 4));
    run_pass(&a.v, 26, -2);
    std::string path = dir.file("e.xml");
    EXPECT_EQ(printed_by([&] { linesegmentation3dstatbig_2_xml(&a.v, path.c_str()); }),
              "\nnumber of regions = 0\n\nnumber of line segments = 0\n\nnumber of voxels = 0\n\nsurface = 0\n");
    std::vector<uint8_t> bytes = read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<linesegmentation3d slices=\"2\" rows=\"3\" cols=\"4\" regions=\"0\" linesegments=\"0\" voxels=\"0\" surface=\"0\">\n"
              "</linesegmentation3d>\n");
}

TEST(ls3d_xml_death, unwritable_file_is_an_error_line_and_no_totals)
{
    labelled a(draw("#.#/###"));
    run_pass(&a.v, 26, -2);
    struct bad_path { const char* path; const char* line; };
    const bad_path cases[] = {
        {"/nonexistent-orvane-dir/out.xml", "^ERROR: linesegmentation3dstatbig_2_xml: fopen: /nonexistent-orvane-dir/out.xml\n$"},
        {"/dev/full", "^ERROR: linesegmentation3dstatbig_2_xml: fopen: not a regular file: /dev/full\n$"},
    };
    for (const bad_path& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EXIT(
            {
                TO_STDERR;
                linesegmentation3dstatbig_2_xml(&a.v, c.path);
            },
            testing::ExitedWithCode(1), c.line);
    }
}
