// 2D labelling on line segments: every routine (plain, stat, statbig, one-pass, thresholded
// 16-bit and 8-bit, both neighbourhoods) against the reference labeller, statistics and boxes,
// region lists and their three parts, room in the region array, runs that touch in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/heap.h"
#include "ls2d/ls2d.h"
#include "tests/support/capture.h"
#include "tests/support/images2d.h"
#include "tests/support/limits.h"
#include "tests/support/reference.h"
#include "tests/support/rows.h"
#include "tests/support/volumes.h"

namespace {

// ---- images from grids ----

// A statbig image holding the maximal runs of g (there is no byte builder of that flavour).
linesegmentation2dstatbig statbig_of(const grid& g)
{
    // Each row is scanned once. A foreground pixel whose left neighbour is background, or lies
    // outside the image, opens a run, and every further foreground pixel moves that run's end. For
    // ".##.#" this gives (1, 2) and (4, 4). The row table starts zeroed, so a row with no runs is
    // still an initialised array. The region array stays as linesegmentation2dstatbig_init leaves
    // it.
    linesegmentation2dstatbig im = linesegmentation2dstatbig_init();
    im.rows = g.rows;
    im.cols = g.cols;
    im.rowtable = static_cast<linesegment2dbigarray*>(
        heap_allocate_zeroed_or_exit("statbig_of", static_cast<size_t>(g.rows), sizeof(linesegment2dbigarray)));
    for (int y = 0; y < g.rows; y++) {
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < g.cols; x++) {
            if (!g.at(0, y, x)) continue;
            if (x == 0 || !g.at(0, y, x - 1)) runs.push_back({x, x});
            runs.back().second = x;
        }
        im.rowtable[y] = linesegment2dbigarray_make(static_cast<int>(runs.size()));
        for (size_t i = 0; i < runs.size(); i++) {
            im.rowtable[y].data[i].columnstart = runs[i].first;
            im.rowtable[y].data[i].columnend = runs[i].second;
        }
    }
    return im;
}

// The overloads let owned<Image> choose, at compile time, the free routine matching each image
// flavour.
void free_image(linesegmentation2d* im) { linesegmentation2d_free(im); }
void free_image(linesegmentation2dstat* im) { linesegmentation2dstat_free(im); }
void free_image(linesegmentation2dstatbig* im) { linesegmentation2dstatbig_free(im); }

// An image record released at the end of the scope.
template <class Image>
struct owned {
    // The image record itself. It holds the row table and region array released in the destructor.
    Image im;
    explicit owned(Image i) : im(i) {}
    // Copying is deleted so that no two owners free the same arrays. The image is handed over by
    // constructing an owner from the record returned by a builder or pass.
    owned(const owned&) = delete;
    ~owned() { free_image(&im); }
};

// The record type of a flavour, taken from the pointer type of its region array.
template <class Image>
using region_of = std::remove_pointer_t<decltype(Image::regionarray.data)>;

// Only the plain flavour has no statistics. Checks on statistic fields are compiled under if
// constexpr only where this is false.
template <class Image>
constexpr bool is_plain = std::is_same_v<Image, linesegmentation2d>;

// ---- the routines under test ----

template <class Image>
struct variant {
    // Used in failure traces and as the parameterised test name.
    const char* name;
    // 4 or 8. The reference labeller and the fixture filters use the same neighbourhood.
    int nbh;
    // labels a two-valued image given as bytes 1 / 0
    Image (*run)(const grid& g, int region_alloc);
};

// Builds the row table from bytes 1 and 0 with linesegmentation2d_bin_2_ls, then runs the
// labelling pass given as template argument on it with region_alloc.
template <void (*Pass)(linesegmentation2d*, int)>
linesegmentation2d plain_pass(const grid& g, int region_alloc)
{
    std::vector<unsigned char> b = two_valued(g, 1, 0);
    linesegmentation2d im = linesegmentation2d_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
    Pass(&im, region_alloc);
    return im;
}

template <void (*Pass)(linesegmentation2dstat*, int)>
linesegmentation2dstat stat_pass(const grid& g, int region_alloc)
{
    // Same two steps as plain_pass, with the stat builder, so the pass starts from rows that carry
    // statistic fields.
    std::vector<unsigned char> b = two_valued(g, 1, 0);
    linesegmentation2dstat im = linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
    Pass(&im, region_alloc);
    return im;
}

template <void (*Pass)(linesegmentation2dstatbig*, int)>
linesegmentation2dstatbig statbig_pass(const grid& g, int region_alloc)
{
    // No byte builder exists for this flavour, so the rows come straight from the grid through
    // statbig_of.
    linesegmentation2dstatbig im = statbig_of(g);
    Pass(&im, region_alloc);
    return im;
}

template <class Image, Image (*Build)(const unsigned char*, int, int, int, int, int)>
Image one_pass(const grid& g, int region_alloc)
{
    // The one-pass builders take the foreground and background values as arguments. 200 and 7
    // check that these values are used, not fixed 1 and 0.
    std::vector<unsigned char> b = two_valued(g, 200, 7);  // any two values
    return Build(b.data(), g.rows, g.cols, 200, 7, region_alloc);
}

// 16-bit pixels around the thresholds -300 .. -20: inside on foreground, outside elsewhere.
template <linesegmentation2dstat (*Build)(const short*, int, int, int, int, int)>
linesegmentation2dstat thresh_short(const grid& g, int region_alloc)
{
    // Seeding with the pixel count makes the pixels depend only on the grid size, so the two runs
    // of one variant over the same grid (the captured one and the roomy one) see identical input.
    std::mt19937 rng(static_cast<uint32_t>(g.v.size()));
    // Both bounds appear among the inside values and both neighbours of the bounds, -301 and -19,
    // among the outside values, together with the extremes of short. An off-by-one comparison at
    // either end therefore changes the runs.
    const short inside[] = {-300, -299, -150, -21, -20};
    const short outside[] = {-32768, -301, -19, 0, 32767};
    std::vector<short> p(g.v.size());
    for (size_t i = 0; i < p.size(); i++) p[i] = g.v[i] ? inside[rng() % 5] : outside[rng() % 5];
    // The low threshold is -300 and the high threshold -20, both inclusive.
    return Build(p.data(), g.rows, g.cols, -300, -20, region_alloc);
}

template <linesegmentation2dstat (*Build)(const unsigned char*, int, int, int, int, int)>
linesegmentation2dstat thresh_byte(const grid& g, int region_alloc)
{
    // Same seeding as thresh_short, so repeated runs over one grid agree.
    std::mt19937 rng(static_cast<uint32_t>(g.v.size()));
    // The bounds 100 and 200 are inside. 99 and 201, one step beyond them, are outside, along with
    // the byte extremes 0 and 255.
    const unsigned char inside[] = {100, 101, 150, 200};
    const unsigned char outside[] = {0, 99, 201, 255};
    std::vector<unsigned char> p(g.v.size());
    for (size_t i = 0; i < p.size(); i++) p[i] = g.v[i] ? inside[rng() % 4] : outside[rng() % 4];
    return Build(p.data(), g.rows, g.cols, 100, 200, region_alloc);
}

// Order matters: two_pass_of takes entry 0 as the two-pass routine for neighbourhood 8 and entry 1
// for neighbourhood 4.
const variant<linesegmentation2d> plain_variants[] = {
    {"linesegmentation2d_cc8", 8, plain_pass<linesegmentation2d_cc8>},
    {"linesegmentation2d_cc4", 4, plain_pass<linesegmentation2d_cc4>},
    {"linesegmentation2d_bin_2_ls_cc8", 8, one_pass<linesegmentation2d, linesegmentation2d_bin_2_ls_cc8>},
    {"linesegmentation2d_bin_2_ls_cc4", 4, one_pass<linesegmentation2d, linesegmentation2d_bin_2_ls_cc4>},
};
// As with plain_variants, entries 0 and 1 must stay the two-pass cc8 and cc4 routines.
const variant<linesegmentation2dstat> stat_variants[] = {
    {"linesegmentation2dstat_cc8", 8, stat_pass<linesegmentation2dstat_cc8>},
    {"linesegmentation2dstat_cc4", 4, stat_pass<linesegmentation2dstat_cc4>},
    {"linesegmentation2dstat_bin_2_ls_cc8", 8, one_pass<linesegmentation2dstat, linesegmentation2dstat_bin_2_ls_cc8>},
    {"linesegmentation2dstat_bin_2_ls_cc4", 4, one_pass<linesegmentation2dstat, linesegmentation2dstat_bin_2_ls_cc4>},
    {"linesegmentation2dstat_threshshort_bin_2_ls_cc8", 8, thresh_short<linesegmentation2dstat_threshshort_bin_2_ls_cc8>},
    {"linesegmentation2dstat_threshshort_bin_2_ls_cc4", 4, thresh_short<linesegmentation2dstat_threshshort_bin_2_ls_cc4>},
    {"linesegmentation2dstat_threshbyte_bin_2_ls_cc8", 8, thresh_byte<linesegmentation2dstat_threshbyte_bin_2_ls_cc8>},
    {"linesegmentation2dstat_threshbyte_bin_2_ls_cc4", 4, thresh_byte<linesegmentation2dstat_threshbyte_bin_2_ls_cc4>},
};
const variant<linesegmentation2dstatbig> statbig_variants[] = {
    {"linesegmentation2dstatbig_cc8", 8, statbig_pass<linesegmentation2dstatbig_cc8>},
    {"linesegmentation2dstatbig_cc4", 4, statbig_pass<linesegmentation2dstatbig_cc4>},
};

// ---- what a labelled image must satisfy ----

// A segment as (row, index in its row array); (-1, -1) when it lies in no row of the image.
template <class Image, class Segment>
std::pair<int, int> where(const Image& im, const Segment* p)
{
    // A linear search comparing the pointer against each row's array range. A pointer into no row,
    // such as the record that closes a stat list, gives (-1, -1).
    for (int y = 0; y < im.rows; y++) {
        const auto& row = im.rowtable[y];
        if (p >= row.data && p < row.data + row.count) return {y, static_cast<int>(p - row.data)};
    }
    return {-1, -1};
}

// Segments of the list in rows up to t - 2, t - 1 and t (t the tail's row) come in that order,
// and before_prev, before_cur, n_prev and n_cur describe them.
template <class Region>
void expect_three_parts(const Region& r)
{
    // part sorts rows by their distance from the tail's row t. With t = 4, rows 0 to 2 give 0, row
    // 3 gives 1 and row 4 gives 2.
    const int t = r.tail->row;
    auto part = [t](int row) { return row <= t - 2 ? 0 : row == t - 1 ? 1 : 2; };
    const void* last[3] = {nullptr, nullptr, nullptr};
    int n[3] = {0, 0, 0};
    int highest = 0;
    // Walks from head to tail, asserting the part never decreases. Afterwards last[k] is the final
    // segment of part k and n[k] its length. An ASSERT failure here returns only from this helper.
    for (auto* p = r.head;; p = p->next) {
        int k = part(p->row);
        ASSERT_GE(k, highest) << "parts out of order";
        highest = k;
        last[k] = p;
        n[k]++;
        if (p == r.tail) break;
    }
    // before_prev must be the last segment of rows up to t - 2, and before_cur the last of row t -
    // 1. When such a part is empty, the expected value is head.
    EXPECT_EQ(static_cast<const void*>(r.before_prev), last[0] ? last[0] : r.head);
    EXPECT_EQ(static_cast<const void*>(r.before_cur), last[1] ? last[1] : r.head);
    EXPECT_EQ(int(r.n_prev), n[1]);
    EXPECT_EQ(int(r.n_cur), n[2]);
}

int64_t segments_in(const auto& im)
{
    // The total segment count bounds any list walk. A list that takes more steps must repeat a
    // segment.
    int64_t n = 0;
    for (int y = 0; y < im.rows; y++) n += im.rowtable[y].count;
    return n;
}

// Against the reference: rows hold the maximal runs; the live regions partition the pixels as
// the reference does; every list visits exactly its own segments once and is open (plain, fresh
// rows: the tail's next untouched) or closed on its record; per region and in total the
// statistics agree.
template <class Image>
void expect_reference(const grid& g, int nbh, const Image& im)
{
    // First each stored row is compared with the maximal runs recomputed from g, as (row, start,
    // end) triples. Then every live record's list is walked against the reference labelling.
    const reference_result ref = reference_label(g, nbh);
    ASSERT_EQ(im.rows, g.rows);
    ASSERT_EQ(im.cols, g.cols);
    for (int y = 0; y < g.rows; y++) {
        std::vector<seg2> want, got;
        for (int x = 0; x < g.cols; x++) {
            if (!g.at(0, y, x)) continue;
            if (x == 0 || !g.at(0, y, x - 1)) want.push_back({y, x, x});
            want.back().ce = x;
        }
        for (int i = 0; i < im.rowtable[y].count; i++) {
            const auto& s = im.rowtable[y].data[i];
            got.push_back({s.row, int(s.columnstart), int(s.columnend)});
        }
        ASSERT_EQ(got, want) << "row " << y;
    }
    const int64_t total = segments_in(im);
    std::vector<std::vector<char>> visited(g.rows);
    for (int y = 0; y < g.rows; y++) visited[y].assign(im.rowtable[y].count, 0);
    std::vector<char> ref_taken(ref.regions.size(), 0);
    int live = 0;
    int64_t sum_segments = 0, sum_pixels = 0, sum_perimeter = 0;
    for (int i = 0; i < im.regionarray.count; i++) {
        const auto& r = im.regionarray.data[i];
        // A record with a null head is dead. Only the plain flavour may keep one, since the stat
        // flavours compact their array.
        if (!r.head) {
            ASSERT_TRUE(is_plain<Image>) << "dead record " << i << " left after compaction";
            continue;
        }
        live++;
        int64_t steps = 0, pixels = 0;
        int ref_id = -1;
        for (auto* p = r.head;; p = p->next) {
            // The bound stops a list that cycles without reaching its tail, instead of looping for
            // ever.
            ASSERT_LE(++steps, total) << "list of region " << i << " does not reach its tail";
            auto [y, j] = where(im, p);
            ASSERT_GE(y, 0) << "segment outside the rows";
            ASSERT_EQ(p->row, y);
            ASSERT_FALSE(visited[y][j]) << "segment visited twice";
            visited[y][j] = 1;
            for (int x = p->columnstart; x <= p->columnend; x++) {
                // The first pixel fixes which reference region the record stands for. Every later
                // pixel of the list must belong to that same region.
                int id = ref.label[g.index(0, y, x)];
                if (ref_id < 0) ref_id = id;
                ASSERT_EQ(id, ref_id) << "region " << i << " spans two reference regions";
                pixels++;
            }
            if (p == r.tail) break;
        }
        expect_three_parts(r);
        // No two records may stand for one reference region. Together with the live count and the
        // visited check below, this makes records and reference regions correspond one to one.
        ASSERT_FALSE(ref_taken[ref_id]) << "two regions for one reference region";
        ref_taken[ref_id] = 1;
        const reference_region& e = ref.regions[ref_id];
        if constexpr (is_plain<Image>) {
            // The plain pass leaves the tail's link null. Steps and pixels are counted here
            // because the plain records carry no statistics.
            EXPECT_EQ(r.tail->next, nullptr) << "the pass wrote the tail's link";
            EXPECT_EQ(steps, e.segments);
            EXPECT_EQ(pixels, e.voxels);
        } else {
            // The stat flavours close each list on its own record, so tail->next is the record's
            // address. Both sides are cast to void pointers because the types differ.
            EXPECT_EQ(static_cast<const void*>(r.tail->next), static_cast<const void*>(&r)) << "list not closed";
            EXPECT_EQ(int64_t(r.linesegments), e.segments);
            EXPECT_EQ(int64_t(r.surface), e.voxels);
            EXPECT_EQ(int64_t(r.perimeter), e.perimeter);
            // The stored segment count must also equal the number of steps the list actually
            // takes.
            EXPECT_EQ(steps, int64_t(r.linesegments));
            EXPECT_EQ(std::vector<int>({int(r.minrow), int(r.maxrow), int(r.mincol), int(r.maxcol)}),
                      std::vector<int>({e.min_row, e.max_row, e.min_col, e.max_col}));
            sum_segments += r.linesegments;
            sum_pixels += r.surface;
            sum_perimeter += r.perimeter;
        }
    }
    EXPECT_EQ(live, static_cast<int>(ref.regions.size()));
    // Every segment of every row must lie in some list. A segment dropped in a merge fails here.
    for (const auto& row : visited)
        for (char seen : row) ASSERT_TRUE(seen) << "segment in no region's list";
    if constexpr (is_plain<Image>) {
        // The plain flavour leaves the region total at 0. The others count live records, hold no
        // dead ones in the array, and keep totals equal to the sums over records.
        EXPECT_EQ(im.regions, 0);
    } else {
        EXPECT_EQ(int64_t(im.regions), live);
        EXPECT_EQ(im.regionarray.count, live);
        EXPECT_EQ(int64_t(im.linesegments), sum_segments);
        EXPECT_EQ(int64_t(im.pixels), sum_pixels);
        EXPECT_EQ(int64_t(im.perimeter), sum_perimeter);
    }
}

// Two labellings with the same records in the same order: the same lists, parts (as positions
// in the rows), counts and statistics, dead records included.
template <class ImageA, class ImageB>
void expect_same_records(const ImageA& a, const ImageB& b)
{
    // The two images may live at different addresses, so positions are compared through where as
    // (row, index), not as raw pointers.
    ASSERT_EQ(a.regionarray.count, b.regionarray.count);
    for (int y = 0; y < a.rows; y++) ASSERT_EQ(a.rowtable[y].count, b.rowtable[y].count) << "row " << y;
    for (int i = 0; i < a.regionarray.count; i++) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        const auto &r = a.regionarray.data[i], &s = b.regionarray.data[i];
        // Both records must be dead or both live. Dead records are compared no further.
        ASSERT_EQ(r.head == nullptr, s.head == nullptr);
        if (!r.head) continue;
        EXPECT_EQ(list_of(r), list_of(s));
        EXPECT_EQ(where(a, r.before_prev), where(b, s.before_prev));
        EXPECT_EQ(where(a, r.before_cur), where(b, s.before_cur));
        EXPECT_EQ(int(r.n_cur), int(s.n_cur));
        EXPECT_EQ(int(r.n_prev), int(s.n_prev));
        // The statistic fields are compared only when both flavours have them, which is why a
        // plain image can be compared with a stat one.
        if constexpr (!is_plain<ImageA> && !is_plain<ImageB>) {
            EXPECT_EQ(int64_t(r.linesegments), int64_t(s.linesegments));
            EXPECT_EQ(int64_t(r.surface), int64_t(s.surface));
            EXPECT_EQ(int64_t(r.perimeter), int64_t(s.perimeter));
            EXPECT_EQ(std::vector<int>({int(r.minrow), int(r.maxrow), int(r.mincol), int(r.maxcol)}),
                      std::vector<int>({int(s.minrow), int(s.maxrow), int(s.mincol), int(s.maxcol)}));
        }
    }
    if constexpr (!is_plain<ImageA> && !is_plain<ImageB>) {
        EXPECT_EQ(int64_t(a.regions), int64_t(b.regions));
        EXPECT_EQ(int64_t(a.perimeter), int64_t(b.perimeter));
    }
}

// ---- random images ----

struct shape {
    int rows, cols;
};

std::vector<shape> random_shapes(size_t n)
{
    // Fixed shapes come first: single rows and columns, tiny squares, and widths on both sides of
    // the random range.
    std::vector<shape> s = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 60}, {60, 1}, {2, 2}, {3, 5}, {5, 3},
                            {2, 61}, {61, 2}, {7, 8}, {8, 7}, {40, 40}, {41, 39}, {100, 100}};
    // A fixed seed keeps the shapes the same from run to run.
    std::mt19937 rng(20240612);
    std::uniform_real_distribution<double> log_size(0.0, std::log(64.999));
    // Exponentiating a uniform value in [0, log 64.999) gives a log-uniform size in [1, 64.999),
    // and truncation yields 1 to 64. Half the draws fall below sqrt(64.999), about 8.06, so small
    // dimensions are common. The clamp keeps the truncation within range.
    auto dim = [&] { return std::clamp(static_cast<int>(std::exp(log_size(rng))), 1, 64); };
    while (s.size() < n) s.push_back({dim(), dim()});
    return s;
}

// Room for a record per pixel: no growth.
int roomy(const grid& g) { return g.rows * g.cols + 1; }

// The variant's result, with the "|" of its growth kept off the test output.
template <class Image>
Image quiet(const variant<Image>& v, const grid& g, int region_alloc)
{
    // The record is value-initialised so it is defined even before the lambda assigns it.
    Image im{};
    printed_by([&] { im = v.run(g, region_alloc); });
    return im;
}

template <class Image>
void agrees_on_random_images(const variant<Image>& v)
{
    // 240 shapes, starting with the fixed ones.
    const std::vector<shape> shapes = random_shapes(240);
    const int allocs[] = {-2, 0, 1, 3};
    for (size_t t = 0; t < shapes.size(); t++) {
        // Density steps through 19 values: t % 19 = 0 gives 0.05 and t % 19 = 18 gives 0.95.
        // Because 19 and 4 share no factor, every density meets every region_alloc within 76
        // images.
        const double density = 0.05 + 0.9 * static_cast<double>(t % 19) / 18.0;
        const grid g = random_grid(5000 + t, 1, shapes[t].rows, shapes[t].cols, density);
        // -2 and 0 take the rule-based allocations, while 1 and 3 give fixed capacities small
        // enough to force growth.
        const int region_alloc = allocs[t % 4];
        SCOPED_TRACE(testing::Message() << v.name << " image " << t << " " << g.rows << "x" << g.cols << " density "
                                        << density << " region_alloc " << region_alloc);
        owned<Image> a(quiet(v, g, region_alloc));
        expect_reference(g, v.nbh, a.im);
        // whatever growth the first run needed, a roomy one gives the same records
        owned<Image> b(v.run(g, roomy(g)));
        expect_same_records(a.im, b.im);
        // Stops at the first failing image so that one fault does not flood the log with 240
        // reports.
        if (testing::Test::HasFailure()) return;
    }
}

// gtest prints the parameter with this in failure messages, showing the routine's name rather than
// raw bytes.
template <class Image>
void PrintTo(const variant<Image>& v, std::ostream* o)
{
    *o << v.name;
}

template <class Image>
std::string variant_name(const testing::TestParamInfo<variant<Image>>& info)
{
    // The routine's name becomes the suffix of each parameterised test name.
    return info.param.name;
}

// One suite per flavour, over the flavour's table of routines.
template <class Image>
class ls2d_flavour : public testing::TestWithParam<variant<Image>> {};
using ls2d_plain = ls2d_flavour<linesegmentation2d>;
using ls2d_stat = ls2d_flavour<linesegmentation2dstat>;
using ls2d_statbig = ls2d_flavour<linesegmentation2dstatbig>;

// The two-pass routine under nbh whose records a variant of the flavour must equal: the plain
// pass for plain variants, the stat pass for those with statistics.
template <class Image>
const auto& two_pass_of(int nbh)
{
    // Relies on the order of the tables: index 0 holds the cc8 two-pass routine and index 1 the
    // cc4 one. Statbig variants are matched against the stat pass.
    if constexpr (is_plain<Image>)
        return plain_variants[nbh == 8 ? 0 : 1];
    else
        return stat_variants[nbh == 8 ? 0 : 1];
}

template <class Image>
void blobs_agree_with_reference(const variant<Image>& v)
{
    // smoothed noise: large regions with holes, long merges and survivors of many rows
    for (double density : {0.05, 0.5, 0.95}) {
        SCOPED_TRACE(testing::Message() << "density " << density);
        // A 90 x 131 image of smoothed noise at each density, built from seed 11.
        const grid g = blob_grid(11, 1, 90, 131, density, 2);
        // region_alloc -2 lets the array grow, so any growth is checked together with the
        // labelling.
        owned<Image> a(quiet(v, g, -2));
        expect_reference(g, v.nbh, a.im);
    }
}

template <class Image>
void equals_building_then_labelling(const variant<Image>& v)
{
    // Images of fg and bg bytes only: the same rows and the same records, in the same order.
    const auto& two = two_pass_of<Image>(v.nbh);
    const std::vector<shape> shapes = random_shapes(120);
    for (size_t t = 0; t < shapes.size(); t++) {
        // Density runs in 9 steps from 0.1 to 0.9.
        const grid g = random_grid(9000 + t, 1, shapes[t].rows, shapes[t].cols, 0.1 + 0.8 * (t % 9) / 8.0);
        SCOPED_TRACE(testing::Message() << "image " << t << ", against " << two.name);
        // Both sides use region_alloc -1, so any difference comes from the labelling, not from
        // room in the array.
        auto built = quiet(two, g, -1);
        owned<decltype(built)> a(built);
        owned<Image> b(quiet(v, g, -1));
        expect_same_records(a.im, b.im);
        if (testing::Test::HasFailure()) return;
    }
}

template <class Image>
void fixtures(const variant<Image>& v)
{
    struct numbers {
        // Counts per region: segments, pixels and perimeter in pixel edges.
        int linesegments, surface, perimeter;
    };
    struct fixture {
        const char* name;
        const char* picture;
        int nbh;
        // Listed in the order the records are expected in the region array.
        std::vector<numbers> regions;  // in array order
    };
    // Perimeter is 2 w + 2 per run of width w, less twice each overlap with a run of the same
    // region in the row above. For the u shape this is 4 + 4 + 8 minus 2 x (1 + 1) = 12. The
    // corner pair under 8 keeps 4 + 4 = 8, since a diagonal contact shares no edge.
    const fixture fixtures[] = {
        {"single pixel", "#", 4, {{1, 1, 4}}},
        {"2 x 2 square", "##/##", 4, {{2, 4, 8}}},
        {"corner pair", "#./.#", 8, {{2, 2, 8}}},
        {"corner pair", "#./.#", 4, {{1, 1, 4}, {1, 1, 4}}},
        {"other corner", ".#/#.", 8, {{2, 2, 8}}},
        {"run one column past the end above", ".....###../........##", 8, {{2, 5, 14}}},
        {"run one column past the end above", ".....###../........##", 4, {{1, 3, 8}, {1, 2, 6}}},
        {"u shape", "#.#/###", 4, {{3, 5, 12}}},
        {"u shape", "#.#/###", 8, {{3, 5, 12}}},
        {"three-way merge, later runs find the survivor", "#.#.#/#####/#.#.#", 4, {{7, 11, 24}}},
        {"two contacts with one region", "#####/#.#.#", 4, {{4, 8, 18}}},
        {"empty row between", "#.#/.../#.#", 4, {{1, 1, 4}, {1, 1, 4}, {1, 1, 4}, {1, 1, 4}}},
        {"one row", "#.##.###", 8, {{1, 1, 4}, {1, 2, 6}, {1, 3, 8}}},
        {"one column", "#/#/./#", 4, {{2, 2, 6}, {1, 1, 4}}},
        {"nothing", "..../....", 8, {}},
    };
    for (const fixture& f : fixtures) {
        // Only the fixtures drawn for the variant's own neighbourhood run.
        if (f.nbh != v.nbh) continue;
        SCOPED_TRACE(f.name);
        const grid g = draw(f.picture);
        owned<Image> a(quiet(v, g, -2));
        expect_reference(g, f.nbh, a.im);
        // The array must hold exactly the expected number of records, which also requires that no
        // dead records remain.
        ASSERT_EQ(a.im.regionarray.count, static_cast<int>(f.regions.size()));
        for (int i = 0; i < a.im.regionarray.count; i++) {
            const auto& r = a.im.regionarray.data[i];
            EXPECT_EQ(int(r.linesegments), f.regions[i].linesegments) << "region " << i;
            EXPECT_EQ(int(r.surface), f.regions[i].surface) << "region " << i;
            EXPECT_EQ(int(r.perimeter), f.regions[i].perimeter) << "region " << i;
        }
    }
}

// Pixels (0,0), (0,2), (1,0), (1,1), (1,2): the record of [0,0] and the one of [2,2] have one
// segment each; [0,2] joins [0,0]'s region first, which then counts 2 against 1 and survives.
const char* const u_shape = "#.#/###";
// The segments of the surviving list as (row, start, end), in list order.
const std::vector<seg2> u_shape_list = {{0, 0, 0}, {0, 2, 2}, {1, 0, 2}};

template <class Image>
void u_shape_records_and_totals(const variant<Image>& v)
{
    // region_alloc -2 lets the array grow if needed.
    owned<Image> s(quiet(v, draw(u_shape), -2));
    ASSERT_EQ(s.im.regionarray.count, 1);
    const auto& r = s.im.regionarray.data[0];
    EXPECT_EQ(list_of(r), u_shape_list);
    // One region with 3 segments, 5 pixels and perimeter 12, boxed by rows 0 to 1 and columns 0 to
    // 2.
    EXPECT_EQ(std::vector<int64_t>({int64_t(r.linesegments), int64_t(r.surface), int64_t(r.perimeter), r.minrow,
                                    r.maxrow, r.mincol, r.maxcol}),
              std::vector<int64_t>({3, 5, 12, 0, 1, 0, 2}));
    // Image totals: the single live region's numbers again.
    EXPECT_EQ(std::vector<int64_t>({int64_t(s.im.regions), int64_t(s.im.linesegments), int64_t(s.im.pixels),
                                    int64_t(s.im.perimeter)}),
              std::vector<int64_t>({1, 3, 5, 12}));
}

// Q (record 0) wraps around R (record 1). Row 4's first run joins Q (2 + 1 segments in rows 3
// and 4); its second run joins R (2 + 1) and then meets Q: a tie, so R, the running region,
// survives. Both are older than row 3, so the list runs Q older, R older, Q row 3, R row 3,
// Q row 4, R row 4.
const char* const wrapped = "#########/#.......#/#..###..#/#..#.#..#/#..######";
const std::vector<seg2> wrapped_list = {{0, 0, 8}, {1, 0, 0}, {1, 8, 8}, {2, 0, 0}, {2, 8, 8}, {2, 3, 5},
                                        {3, 0, 0}, {3, 8, 8}, {3, 3, 3}, {3, 5, 5}, {4, 0, 0}, {4, 3, 8}};

template <class Image>
void tie_keeps_the_running_region_and_splices_older_parts(const variant<Image>& v)
{
    const grid g = draw(wrapped);
    owned<Image> p(quiet(v, g, -2));
    // The plain flavour keeps both records, with record 0 dead and record 1 the survivor. The stat
    // flavours compact the array to the survivor alone.
    if constexpr (is_plain<Image>) {
        ASSERT_EQ(p.im.regionarray.count, 2);
        EXPECT_EQ(p.im.regionarray.data[0].head, nullptr);
        ASSERT_NE(p.im.regionarray.data[1].head, nullptr);
        EXPECT_EQ(list_of(p.im.regionarray.data[1]), wrapped_list);
    } else {
        ASSERT_EQ(p.im.regionarray.count, 1);
        EXPECT_EQ(list_of(p.im.regionarray.data[0]), wrapped_list);
    }
    // The reference check runs after the exact list, so an order error is reported before any
    // partition error.
    expect_reference(g, v.nbh, p.im);
}

template <class Image>
void region_array_room(const variant<Image>& v)
{
    // Each case: no record written past the count (the sanitizer build checks), the records of
    // a roomy run, and the "|" of every growth, the same for the passes over finished rows and
    // for the one-pass builders.
    struct room_case {
        const char* name;
        // Rows separated by "/", with '#' marking foreground.
        const char* picture;
        int region_alloc;
        // Captured output under 4 and under 8, with one "|" per growth of the region array.
        const char* bars4;
        const char* bars8;
    };
    const room_case cases[] = {
        // one row: a block of 1 record; row 0 is not tested and opens 5
        {"row 0 opens more than the initial block", "#.#.#.#.#", 0, "||||", "||||"},
        {"fixed capacity too small in row 0", "#.#.#.#.#", 2, "|||", "|||"},
        // two rows, blocks of 2: row 0 grows twice (6 records for 5); before row 1, 5 + 5 >= 6
        // grows once more (8); under cc4 row 1 opens 4 more, one beyond that block
        {"stated growth before a row that joins", "#.#.#.#.#/#.#.#.#.#", 0, "|||", "|||"},
        {"stated growth one block short", "#.#.#.#.#/.#.#.#.#.", 0, "||||", "|||"},
        {"stated test grows although nothing opens", "#.#/.../...", 0, "|", "|"},
        {"fixed capacity large enough, many segments per row", "#####/#.#.#/#####", 1, "", ""},
        {"fixed capacity exactly enough", "#.#/.../#.#", 4, "", ""},
        {"fixed capacity too small in a later row", "#.#/.../#.#", 3, "|", "|"},
    };
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.name);
        const grid g = draw(c.picture);
        // Value-initialised so that the record is defined even before the lambda assigns it.
        Image im{};
        // The variant runs once under printed_by, so the comparison sees exactly the growth marks
        // it produced.
        EXPECT_EQ(printed_by([&] { im = v.run(g, c.region_alloc); }), v.nbh == 4 ? c.bars4 : c.bars8);
        // a takes the captured image and b is a roomy run of the same picture, so both are
        // released at the end of the iteration.
        owned<Image> a(im), b(v.run(g, roomy(g)));
        expect_reference(g, v.nbh, a.im);
        expect_same_records(a.im, b.im);
    }
}

template <class Image>
void region_alloc_beyond_the_image_takes_what_the_image_can_hold(const variant<Image>& v)
{
    // (1 - region_alloc) x rows records, or a fixed count, far beyond any image: the array takes
    // at most what the image's rows can hold, nothing grows and nothing is printed.
    const int huge[] = {INT_MIN, INT_MIN + 1, 1 - INT_MAX, INT_MAX};
    for (const shape sh : {shape{1, 1}, shape{12, 8}, shape{60, 1}, shape{1, 60}, shape{40, 41}})
        for (int region_alloc : huge) {
            // Each shape gets its own seed, at density 0.45.
            const grid g = random_grid(31 + sh.rows, 1, sh.rows, sh.cols, 0.45);
            SCOPED_TRACE(testing::Message() << sh.rows << "x" << sh.cols << " region_alloc " << region_alloc);
            Image im{};
            EXPECT_EQ(printed_by([&] { im = v.run(g, region_alloc); }), "");
            owned<Image> a(im), b(v.run(g, roomy(g)));
            expect_reference(g, v.nbh, a.im);
            expect_same_records(a.im, b.im);
        }
}

template <class Image>
void growth_in_the_middle_of_rows_equals_a_roomy_run(const variant<Image>& v)
{
    // region_alloc 0 on wide images: blocks of 4 records, far fewer than a row opens, so the
    // array grows before rows and in the middle of rows, moving under segments that join and
    // merge through corrected pointers.
    for (int t = 0; t < 40; t++) {
        // Four rows of 57 columns at density 0.45 open many more regions per row than a block
        // holds.
        const grid g = random_grid(700 + t, 1, 4, 57, 0.45);
        SCOPED_TRACE(testing::Message() << "image " << t);
        Image im{};
        // The captured output must not be empty, which proves the array actually grew during this
        // run.
        EXPECT_NE(printed_by([&] { im = v.run(g, 0); }), "");
        owned<Image> a(im), b(v.run(g, roomy(g)));
        expect_reference(g, v.nbh, a.im);
        expect_same_records(a.im, b.im);
    }
}

template <class Image>
void empty_images(const variant<Image>& v)
{
    // A 3 x 5 image without foreground and shapes with zero rows, zero columns or both, each under
    // region_alloc -2 and 0.
    for (shape sh : {shape{3, 5}, shape{0, 5}, shape{3, 0}, shape{0, 0}})
        for (int region_alloc : {-2, 0}) {
            SCOPED_TRACE(testing::Message() << sh.rows << "x" << sh.cols << " region_alloc " << region_alloc);
            // The grid is built without setting any pixel, so it holds no foreground.
            owned<Image> a(quiet(v, grid(1, sh.rows, sh.cols), region_alloc));
            EXPECT_EQ(a.im.regionarray.count, 0);
            EXPECT_EQ(int64_t(a.im.regions), 0);
            if constexpr (!is_plain<Image>) {
                // The stat flavours must also report zero segments, pixels and perimeter.
                EXPECT_EQ(int64_t(a.im.linesegments) + int64_t(a.im.pixels) + int64_t(a.im.perimeter), 0);
            }
        }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(labelling, ls2d_plain, testing::ValuesIn(plain_variants), variant_name<linesegmentation2d>);
INSTANTIATE_TEST_SUITE_P(labelling, ls2d_stat, testing::ValuesIn(stat_variants), variant_name<linesegmentation2dstat>);
INSTANTIATE_TEST_SUITE_P(labelling, ls2d_statbig, testing::ValuesIn(statbig_variants),
                         variant_name<linesegmentation2dstatbig>);

TEST_P(ls2d_plain, agrees_with_reference_on_random_images) { agrees_on_random_images(GetParam()); }
TEST_P(ls2d_stat, agrees_with_reference_on_random_images) { agrees_on_random_images(GetParam()); }
TEST_P(ls2d_statbig, agrees_with_reference_on_random_images) { agrees_on_random_images(GetParam()); }

TEST_P(ls2d_plain, blobs_agree_with_reference) { blobs_agree_with_reference(GetParam()); }
TEST_P(ls2d_stat, blobs_agree_with_reference) { blobs_agree_with_reference(GetParam()); }
TEST_P(ls2d_statbig, blobs_agree_with_reference) { blobs_agree_with_reference(GetParam()); }

TEST_P(ls2d_plain, equals_building_then_labelling) { equals_building_then_labelling(GetParam()); }
TEST_P(ls2d_stat, equals_building_then_labelling) { equals_building_then_labelling(GetParam()); }
TEST_P(ls2d_statbig, equals_building_then_labelling) { equals_building_then_labelling(GetParam()); }

TEST_P(ls2d_stat, fixtures) { fixtures(GetParam()); }
TEST_P(ls2d_statbig, fixtures) { fixtures(GetParam()); }

TEST_P(ls2d_plain, u_shape_keeps_the_dead_record)
{
    owned<linesegmentation2d> p(quiet(GetParam(), draw(u_shape), -2));
    // The plain flavour keeps the absorbed record: record 0 survives and record 1 is left with a
    // null head.
    ASSERT_EQ(p.im.regionarray.count, 2);
    EXPECT_NE(p.im.regionarray.data[0].head, nullptr);
    EXPECT_EQ(p.im.regionarray.data[1].head, nullptr);
    // The plain flavour keeps no region total, so it stays 0.
    EXPECT_EQ(p.im.regions, 0);
    EXPECT_EQ(list_of(p.im.regionarray.data[0]), u_shape_list);
}
TEST_P(ls2d_stat, u_shape_records_and_totals) { u_shape_records_and_totals(GetParam()); }
TEST_P(ls2d_statbig, u_shape_records_and_totals) { u_shape_records_and_totals(GetParam()); }

TEST_P(ls2d_plain, tie_keeps_the_running_region_and_splices_older_parts)
{
    tie_keeps_the_running_region_and_splices_older_parts(GetParam());
}
TEST_P(ls2d_stat, tie_keeps_the_running_region_and_splices_older_parts)
{
    tie_keeps_the_running_region_and_splices_older_parts(GetParam());
}
TEST_P(ls2d_statbig, tie_keeps_the_running_region_and_splices_older_parts)
{
    tie_keeps_the_running_region_and_splices_older_parts(GetParam());
}

TEST_P(ls2d_plain, region_array_room) { region_array_room(GetParam()); }
TEST_P(ls2d_stat, region_array_room) { region_array_room(GetParam()); }
TEST_P(ls2d_statbig, region_array_room) { region_array_room(GetParam()); }

TEST_P(ls2d_plain, growth_in_the_middle_of_rows_equals_a_roomy_run)
{
    growth_in_the_middle_of_rows_equals_a_roomy_run(GetParam());
}
TEST_P(ls2d_stat, growth_in_the_middle_of_rows_equals_a_roomy_run)
{
    growth_in_the_middle_of_rows_equals_a_roomy_run(GetParam());
}
TEST_P(ls2d_statbig, growth_in_the_middle_of_rows_equals_a_roomy_run)
{
    growth_in_the_middle_of_rows_equals_a_roomy_run(GetParam());
}

TEST_P(ls2d_plain, region_alloc_beyond_the_image_takes_what_the_image_can_hold)
{
    region_alloc_beyond_the_image_takes_what_the_image_can_hold(GetParam());
}
TEST_P(ls2d_stat, region_alloc_beyond_the_image_takes_what_the_image_can_hold)
{
    region_alloc_beyond_the_image_takes_what_the_image_can_hold(GetParam());
}
TEST_P(ls2d_statbig, region_alloc_beyond_the_image_takes_what_the_image_can_hold)
{
    region_alloc_beyond_the_image_takes_what_the_image_can_hold(GetParam());
}

TEST_P(ls2d_plain, region_alloc_beyond_the_image_keeps_the_allocation_within_the_image)
{
    // a record per pixel and (cols + 1) / 2 at most
    const grid g = random_grid(8, 1, 20, 30, 0.5);
    // region_alloc INT_MIN asks for an extreme allocation, and the usable size of the array shows
    // how much was actually reserved.
    owned<linesegmentation2d> a(GetParam().run(g, INT_MIN));
    // 20 x 30 + 16 + 1 = 617 records of region2d, plus 64 bytes for the allocator's rounding.
    EXPECT_LE(heap_usable_size(a.im.regionarray.data), (20 * 30 + 16 + 1) * sizeof(region2d) + 64);
}

TEST(ls2d_labelling, region_alloc_beyond_the_image_with_other_bytes)
{
    // bytes other than fg and bg: a run and a record per column
    std::vector<unsigned char> bytes(7 * 9, 3);
    // Both one-pass plain builders, under INT_MIN and under a fixed 1000, must give the same
    // records with no growth printed.
    for (auto build : {linesegmentation2d_bin_2_ls_cc8, linesegmentation2d_bin_2_ls_cc4}) {
        linesegmentation2d im{};
        EXPECT_EQ(printed_by([&] { im = build(bytes.data(), 7, 9, 200, 7, INT_MIN); }), "");
        owned<linesegmentation2d> a(im), b(build(bytes.data(), 7, 9, 200, 7, 1000));
        expect_same_records(a.im, b.im);
    }
}

TEST_P(ls2d_plain, empty_images) { empty_images(GetParam()); }
TEST_P(ls2d_stat, empty_images) { empty_images(GetParam()); }
TEST_P(ls2d_statbig, empty_images) { empty_images(GetParam()); }

TEST_P(ls2d_statbig, keeps_32_bit_columns)
{
    // 70000 columns, more than 16 bits can count.
    grid g(1, 3, 70000);
    // The run from column 65530 to 65544 crosses 65535.
    for (int x = 65530; x < 65545; x++) g.at(0, 0, x) = 1;
    g.at(0, 1, 65546) = 1;
    // (2, 69999) and (1, 69998) meet only diagonally, so they join under 8 and stay apart under 4.
    g.at(0, 2, 69999) = 1;
    g.at(0, 1, 69998) = 1;
    owned<linesegmentation2dstatbig> a(quiet(GetParam(), g, -2));
    expect_reference(g, GetParam().nbh, a.im);
}

TEST(ls2d_labelling, relabelling_is_repeatable)
{
    const grid g = random_grid(77, 1, 30, 30, 0.55);
    std::vector<unsigned char> b = two_valued(g, 1, 0);
    owned<linesegmentation2d> a(linesegmentation2d_bin_2_ls(b.data(), g.rows, g.cols, 1, 0));
    owned<linesegmentation2d> once(linesegmentation2d_bin_2_ls(b.data(), g.rows, g.cols, 1, 0));
    // The cc8 pass runs over links and records the cc4 pass left behind. It must give the same
    // records as a single cc8 pass over freshly built rows.
    linesegmentation2d_cc4(&a.im, -2);
    linesegmentation2d_cc8(&a.im, -2);  // over the links the first pass left
    linesegmentation2d_cc8(&once.im, -2);
    expect_same_records(a.im, once.im);
    // Same order reversed on stat rows: cc8 first, then cc4 with region_alloc 1, which forces
    // growth and is therefore captured. The result must match the 4-neighbour reference.
    owned<linesegmentation2dstat> s(linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 1, 0));
    linesegmentation2dstat_cc8(&s.im, -2);
    printed_by([&] { linesegmentation2dstat_cc4(&s.im, 1); });
    expect_reference(g, 4, s.im);
}

// ---- thresholds ----

namespace {

// The thresholded builders of one neighbourhood, for 16-bit and for 8-bit pixels.
struct thresh_builders {
    const char* name;
    int nbh;
    // Builder over 16-bit pixels with inclusive low and high thresholds.
    linesegmentation2dstat (*shorts)(const short*, int, int, int, int, int);
    // Builder over 8-bit pixels with the same argument order.
    linesegmentation2dstat (*bytes)(const unsigned char*, int, int, int, int, int);
};

const thresh_builders thresh_variants[] = {
    {"cc8", 8, linesegmentation2dstat_threshshort_bin_2_ls_cc8, linesegmentation2dstat_threshbyte_bin_2_ls_cc8},
    {"cc4", 4, linesegmentation2dstat_threshshort_bin_2_ls_cc4, linesegmentation2dstat_threshbyte_bin_2_ls_cc4},
};

// Shows the neighbourhood name in failure messages.
void PrintTo(const thresh_builders& b, std::ostream* o) { *o << b.name; }

class ls2d_thresholds : public testing::TestWithParam<thresh_builders> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(builders, ls2d_thresholds, testing::ValuesIn(thresh_variants),
                         [](const testing::TestParamInfo<thresh_builders>& i) { return std::string(i.param.name); });

TEST_P(ls2d_thresholds, bounds_and_argument_widths)
{
    struct thresh_case {
        const char* name;
        // A single row of pixels.
        std::vector<short> pixels;  // one row
        // Inclusive thresholds, passed as int.
        int low, high;
        // Expected runs as (row, start, end).
        std::vector<seg2> runs;
    };
    // In "upper threshold from its low 16 bits", 65536 + 5 acts as 5. Over {4, 5, 6, 5, 0} with
    // low 0, this selects columns 0 to 1 and 3 to 4, and the 6 in between splits the row.
    const thresh_case shorts[] = {
        {"bounds are selected", {9, 10, 11, 19, 20, 21}, 10, 20, {{0, 1, 4}}},
        {"negative range", {-101, -100, -50, -1, 0, 1}, -100, -1, {{0, 1, 3}}},
        {"upper threshold from its low 16 bits", {4, 5, 6, 5, 0}, 0, 65536 + 5, {{0, 0, 1}, {0, 3, 4}}},
        {"low above high selects nothing", {1, 2, 3}, 3, 1, {}},
        {"runs apart", {1, 1, 0, 1}, 1, 1, {{0, 0, 1}, {0, 3, 3}}},
    };
    for (const thresh_case& c : shorts) {
        SCOPED_TRACE(c.name);
        int cols = static_cast<int>(c.pixels.size());
        // region_alloc -2 lets the array grow as needed.
        owned<linesegmentation2dstat> a(GetParam().shorts(c.pixels.data(), 1, cols, c.low, c.high, -2));
        EXPECT_EQ(rows_of(a.im), c.runs);
        // In a single row every run is its own region, so the region count equals the number of
        // runs.
        EXPECT_EQ(a.im.regions, c.runs.size());
    }
    // threshbyte: the low byte of 256 is 0
    const unsigned char bytes[] = {0, 1, 2, 3, 200};
    // With low acting as 0 and high 2, bytes 0, 1 and 2 are selected, giving one run that ends at
    // column 2.
    owned<linesegmentation2dstat> a(GetParam().bytes(bytes, 1, 5, 256, 2, -2));
    ASSERT_EQ(a.im.rowtable[0].count, 1);
    EXPECT_EQ(a.im.rowtable[0].data[0].columnend, 2);
    // Low 201 above high 200 selects nothing, even though the row contains 200. Every total must
    // be zero.
    owned<linesegmentation2dstat> none(GetParam().bytes(bytes, 1, 5, 201, 200, -2));
    EXPECT_EQ(none.im.regions + none.im.pixels + none.im.perimeter + none.im.linesegments, 0u);
}

TEST_P(ls2d_thresholds, random_thresholds_agree_with_reference)
{
    const int nbh = GetParam().nbh;
    std::mt19937 rng(4242);
    for (int t = 0; t < 60; t++) {
        // Images of 1 to 30 rows and columns.
        const int rows = 1 + static_cast<int>(rng() % 30), cols = 1 + static_cast<int>(rng() % 30);
        std::vector<short> s(static_cast<size_t>(rows) * cols);
        std::vector<unsigned char> b(s.size());
        for (size_t i = 0; i < s.size(); i++) {
            // Shorts fall in -100 to 99 and bytes in 0 to 255.
            s[i] = static_cast<short>(static_cast<int>(rng() % 200) - 100);
            b[i] = static_cast<unsigned char>(rng() % 256);
        }
        // Short thresholds start in -100 to 99 and span up to 119 more. The byte high threshold is
        // cut at 255 so it stays a byte value.
        int slo = static_cast<int>(rng() % 200) - 100, shi = slo + static_cast<int>(rng() % 120);
        int blo = static_cast<int>(rng() % 256), bhi = std::min(255, blo + static_cast<int>(rng() % 140));
        grid gs(1, rows, cols), gb(1, rows, cols);
        for (size_t i = 0; i < s.size(); i++) {
            // Inclusive comparisons build the reference grids the builders must reproduce.
            gs.v[i] = slo <= s[i] && s[i] <= shi;
            gb.v[i] = blo <= b[i] && b[i] <= bhi;
        }
        SCOPED_TRACE(testing::Message() << "image " << t);
        linesegmentation2dstat sa{}, sc{};
        printed_by([&] {
            // region_alloc 0 lets the arrays grow, so both calls are captured together.
            sa = GetParam().shorts(s.data(), rows, cols, slo, shi, 0);
            sc = GetParam().bytes(b.data(), rows, cols, blo, bhi, 0);
        });
        owned<linesegmentation2dstat> a(sa), c(sc);
        expect_reference(gs, nbh, a.im);
        expect_reference(gb, nbh, c.im);
        if (HasFailure()) return;
    }
}

// ---- runs that touch in a row (bytes that are neither fg nor bg) ----

namespace {

// What a one-pass builder must give on any bytes: runs in raster order, joined through touching
// runs of the row above (the neighbourhood's test); a run that begins right after the previous
// run of its row, while already in one set with it through its first contact, widens that
// segment. Union-find over runs stands for the regions.
struct model {
    // Segments as the builder should store them, after any widening.
    std::vector<seg2> stored;  // in raster order
    // Segments with the same value belong to one region.
    std::vector<int> region;  // per stored segment: a representative run
};

model one_pass_model(const std::vector<unsigned char>& bytes, int rows, int cols, int nbh, unsigned char fg,
                     unsigned char bg)
{
    std::vector<int> parent;
    // Union-find lookup with path compression: every node on the path is set to point at the root.
    std::function<int(int)> find = [&](int a) { return parent[a] == a ? a : parent[a] = find(parent[a]); };
    // Under 8 a run above also touches when it ends one column before this run starts or begins
    // one column after it ends. Above cols 3 to 5 against this run's 6 to 8: 5 >= 6 - 1 holds
    // under 8, while 5 >= 6 fails under 4.
    const int reach = nbh == 8 ? 1 : 0;
    model m;
    std::vector<int> prev_seg, cur_seg;  // indices into stored
    std::vector<int> stored_run;         // per stored segment, its first run id
    for (int y = 0; y < rows; y++) {
        cur_seg.clear();
        // Each run the row holds, as a start and end column.
        for (auto [s, e] : cut_row(bytes.data() + static_cast<size_t>(y) * cols, cols, fg, bg)) {
            int id = static_cast<int>(parent.size());
            parent.push_back(id);
            // The first stored segment of the row above that this run touches, in raster order.
            int first = -1;
            for (int p : prev_seg)
                if (m.stored[p].ce >= s - reach && m.stored[p].cs <= e + reach) {
                    first = p;
                    break;
                }
            // Decided before this run's own unions, so only connections made by earlier runs
            // count. In "fused onto the run it touches", the second run (3, 4) of row 1 first
            // meets row 0's (1, 4). The run (1, 2) ends at 2 = 3 - 1 and is already joined to (1,
            // 4), so it is widened to (1, 4).
            bool fused = first >= 0 && !cur_seg.empty() && m.stored[cur_seg.back()].ce == s - 1 &&
                         find(stored_run[first]) == find(stored_run[cur_seg.back()]);
            // The run joins every stored segment above that it touches, not only the first.
            for (int p : prev_seg)
                if (m.stored[p].ce >= s - reach && m.stored[p].cs <= e + reach) parent[find(id)] = find(stored_run[p]);
            // A fused run stores no segment of its own. It widens the previous one and joins that
            // segment's set.
            if (fused) {
                m.stored[cur_seg.back()].ce = e;
                parent[find(id)] = find(stored_run[cur_seg.back()]);
                continue;
            }
            m.stored.push_back({y, s, e});
            stored_run.push_back(id);
            cur_seg.push_back(static_cast<int>(m.stored.size()) - 1);
        }
        prev_seg = cur_seg;
    }
    // The region of a stored segment is the root of the run that opened it.
    for (int r : stored_run) m.region.push_back(find(r));
    return m;
}

// The builder's stored rows and partition equal the model's; a region's statistics are those of
// its stored segments (pixels, 2 W + 2 edges less twice each overlap with a segment of the same
// region in the row above, box).
void expect_model(const std::vector<unsigned char>& bytes, int rows, int cols, int nbh, const auto& im)
{
    // The model uses fg 200 and bg 7, the values the builders are called with here.
    const model m = one_pass_model(bytes, rows, cols, nbh, 200, 7);
    ASSERT_EQ(rows_of(im), m.stored);
    std::vector<int> owner(m.stored.size(), -1);
    // Prefix counts of segments per row turn a segment pointer into its raster index. With counts
    // 2 and 1, base is 0, 2, 3, so segment 0 of row 1 gets index 2.
    std::vector<int> base(static_cast<size_t>(rows) + 1, 0);
    for (int y = 0; y < rows; y++) base[y + 1] = base[y] + im.rowtable[y].count;
    auto index_of = [&](const linesegment2d* p) { return base[p->row] + static_cast<int>(p - im.rowtable[p->row].data); };
    for (int i = 0; i < im.regionarray.count; i++) {
        const auto& r = im.regionarray.data[i];
        if (!r.head) continue;
        for (const linesegment2d* p = r.head;; p = p->next) {
            // A segment found in two lists fails here.
            ASSERT_EQ(owner[index_of(p)], -1);
            owner[index_of(p)] = i;
            if (p == r.tail) break;
        }
    }
    // Every stored segment must lie in a list. Two segments share a record exactly when the model
    // puts them in one region.
    for (size_t a = 0; a < m.stored.size(); a++) {
        ASSERT_GE(owner[a], 0);
        for (size_t b = 0; b < a; b++)
            ASSERT_EQ(owner[a] == owner[b], m.region[a] == m.region[b]) << m.stored[a] << " " << m.stored[b];
    }
    // im is a const reference, so its cv-qualifiers and reference are stripped before comparing
    // with the stat flavour.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(im)>, linesegmentation2dstat>) {
        for (int i = 0; i < im.regionarray.count; i++) {
            const region2dstat& r = im.regionarray.data[i];
            int64_t n = 0, pixels = 0, perimeter = 0;
            // The box starts empty, so the first segment sets all four bounds.
            int box[4] = {INT32_MAX, -1, INT32_MAX, -1};
            for (const linesegment2d* p = r.head;; p = p->next) {
                int w = p->columnend - p->columnstart + 1;
                n++;
                pixels += w;
                perimeter += 2 * w + 2;
                if (p->row > 0)
                    for (int j = 0; j < im.rowtable[p->row - 1].count; j++) {
                        const linesegment2d& q = im.rowtable[p->row - 1].data[j];
                        // ov counts shared columns. A diagonal contact gives 0 and subtracts
                        // nothing, since it shares no edge.
                        int ov = std::min<int>(p->columnend, q.columnend) - std::max<int>(p->columnstart, q.columnstart) + 1;
                        if (ov > 0 && owner[index_of(&q)] == i) perimeter -= 2 * ov;
                    }
                box[0] = std::min(box[0], p->row);
                box[1] = std::max(box[1], p->row);
                box[2] = std::min<int>(box[2], p->columnstart);
                box[3] = std::max<int>(box[3], p->columnend);
                if (p == r.tail) break;
            }
            EXPECT_EQ(int64_t(r.linesegments), n) << "region " << i;
            EXPECT_EQ(int64_t(r.surface), pixels) << "region " << i;
            EXPECT_EQ(int64_t(r.perimeter), perimeter) << "region " << i;
            EXPECT_EQ(std::vector<int>({r.minrow, r.maxrow, r.mincol, r.maxcol}), std::vector<int>(box, box + 4));
        }
    }
}

}  // namespace

namespace {

// The one-pass builders from bytes, plain or stat, taking fg 200 and bg 7 here.
struct one_pass_builder {
    const char* name;
    int nbh;
    // Set for plain builders and null otherwise.
    linesegmentation2d (*plain)(const unsigned char*, int, int, int, int, int);
    // Set for stat builders and null otherwise. Exactly one of the two is set in each table entry.
    linesegmentation2dstat (*stat)(const unsigned char*, int, int, int, int, int);
};

const one_pass_builder one_pass_builders[] = {
    {"linesegmentation2d_bin_2_ls_cc8", 8, linesegmentation2d_bin_2_ls_cc8, nullptr},
    {"linesegmentation2d_bin_2_ls_cc4", 4, linesegmentation2d_bin_2_ls_cc4, nullptr},
    {"linesegmentation2dstat_bin_2_ls_cc8", 8, nullptr, linesegmentation2dstat_bin_2_ls_cc8},
    {"linesegmentation2dstat_bin_2_ls_cc4", 4, nullptr, linesegmentation2dstat_bin_2_ls_cc4},
};

void PrintTo(const one_pass_builder& b, std::ostream* o) { *o << b.name; }

class ls2d_touching_runs : public testing::TestWithParam<one_pass_builder> {
protected:
    // check(image) on what the builder makes of bytes, its "|" kept off the output.
    template <class F>
    void built(const std::vector<unsigned char>& bytes, int rows, int cols, int region_alloc, F&& check)
    {
        const one_pass_builder& b = GetParam();
        // The builder is chosen by whichever pointer is set. check receives an image of the
        // matching flavour, which is why it is generic.
        if (b.plain) {
            linesegmentation2d im{};
            printed_by([&] { im = b.plain(bytes.data(), rows, cols, 200, 7, region_alloc); });
            owned<linesegmentation2d> a(im);
            check(a.im);
        } else {
            linesegmentation2dstat im{};
            printed_by([&] { im = b.stat(bytes.data(), rows, cols, 200, 7, region_alloc); });
            owned<linesegmentation2dstat> a(im);
            check(a.im);
        }
    }
};

int live_records(const auto& im)
{
    int n = 0;
    // Counts records with a head, since plain images may keep dead ones.
    for (int i = 0; i < im.regionarray.count; i++) n += im.regionarray.data[i].head != nullptr;
    return n;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(one_pass, ls2d_touching_runs, testing::ValuesIn(one_pass_builders),
                         [](const testing::TestParamInfo<one_pass_builder>& i) { return std::string(i.param.name); });

TEST_P(ls2d_touching_runs, fixtures)
{
    struct touch_case {
        const char* name;
        std::vector<std::vector<unsigned char>> rows;  // fg 200, bg 7
        // The stored segments, in raster order.
        std::vector<seg2> stored;
        int regions;  // live, under both neighbourhoods
    };
    // F is foreground and B background. X, byte 9, is neither.
    const unsigned char F = 200, B = 7, X = 9;
    // In "left neighbour of another region is not fused", the run (2, 3) of row 1 first meets row
    // 0's (3, 3). The run (0, 1) before it belongs to the set of row 0's (0, 0), a different set,
    // so the two runs stay separate segments.
    const touch_case cases[] = {
        {"a stray byte ends a run and starts the next", {{F, F, X, F, B}}, {{0, 0, 1}, {0, 2, 3}}, 2},
        {"fused onto the run it touches", {{B, F, F, F, F, B}, {B, F, F, X, F, B}}, {{0, 1, 4}, {1, 1, 4}}, 1},
        {"touching runs in the first row, merged below",
         {{B, F, F, X, F, B}, {B, F, F, F, F, B}},
         {{0, 1, 2}, {0, 3, 4}, {1, 1, 4}},
         1},
        {"a stray byte before background is a run of one column", {{B, X, B, F}}, {{0, 1, 1}, {0, 3, 3}}, 2},
        {"a row of stray bytes opens a region per column", {{X, X, X, X, X, X, X}}, {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 6, 6}}, 7},
        {"a row of stray bytes under one run fuses into one segment",
         {{F, F, F, F, F, F, F}, {X, X, X, X, X, X, X}},
         {{0, 0, 6}, {1, 0, 6}},
         1},
        {"left neighbour of another region is not fused",
         {{F, B, B, F}, {F, F, X, F}},
         {{0, 0, 0}, {0, 3, 3}, {1, 0, 1}, {1, 2, 3}},
         2},
    };
    for (const touch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = static_cast<int>(c.rows.size()), cols = static_cast<int>(c.rows[0].size());
        std::vector<unsigned char> bytes;
        for (const auto& r : c.rows) bytes.insert(bytes.end(), r.begin(), r.end());
        // Each case runs under -2, 0 and 1. With 1, images of several regions must grow the array.
        for (int region_alloc : {-2, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "region_alloc " << region_alloc);
            built(bytes, rows, cols, region_alloc, [&](const auto& im) {
                EXPECT_EQ(rows_of(im), c.stored);
                EXPECT_EQ(live_records(im), c.regions);
                if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(im)>, linesegmentation2d>) {
                    EXPECT_EQ(int(im.regions), c.regions);
                }
                expect_model(bytes, rows, cols, GetParam().nbh, im);
            });
        }
    }
}

TEST_P(ls2d_touching_runs, random_bytes_follow_the_model)
{
    // Three values, so rows hold far more runs than (cols + 1) / 2 and open more regions than the
    // stated growth test reserves: the sanitizer build checks that nothing is written past an
    // array, the model checks the result.
    std::mt19937 rng(31337);
    const unsigned char values[] = {200, 7, 9};
    for (int t = 0; t < 150; t++) {
        const int rows = 1 + static_cast<int>(rng() % 25), cols = 1 + static_cast<int>(rng() % 40);
        std::vector<unsigned char> bytes(static_cast<size_t>(rows) * cols);
        // The stray fraction cycles through 0.05, 0.25, 0.45 and 0.65.
        const double stray = 0.05 + 0.2 * (t % 4);
        std::uniform_real_distribution<double> u(0, 1);
        for (auto& b : bytes) {
            double x = u(rng);
            // The rest is split evenly between fg and bg. With stray 0.25, x below 0.25 gives 9, x
            // below 0.625 gives 200, and the remainder gives 7.
            b = values[x < stray ? 2 : x < stray + (1 - stray) / 2 ? 0 : 1];
        }
        SCOPED_TRACE(testing::Message() << "image " << t << " " << rows << "x" << cols);
        for (int region_alloc : {0, 1})
            built(bytes, rows, cols, region_alloc,
                  [&](const auto& im) { expect_model(bytes, rows, cols, GetParam().nbh, im); });
        if (HasFailure()) return;
    }
}

TEST(ls2d_touching_runs, two_pass_keeps_touching_segments_apart)
{
    // Built first, the touching segments stay separate segments; each ends in exactly one list.
    const unsigned char bytes[] = {200, 200, 9, 200, 7, 7, 200, 200, 200, 200, 7, 7};
    // The builder stores row 0 as two segments, (0, 1) and (2, 3), because the 9 splits it. Row 1
    // holds one segment, (0, 3).
    owned<linesegmentation2dstat> a(linesegmentation2dstat_bin_2_ls(bytes, 2, 6, 200, 7));
    linesegmentation2dstat_cc4(&a.im, -2);
    EXPECT_EQ(rows_of(a.im), (std::vector<seg2>{{0, 0, 1}, {0, 2, 3}, {1, 0, 3}}));
    // The cc4 pass joins all three segments into one region: 2 + 2 + 4 = 8 pixels.
    ASSERT_EQ(a.im.regions, 1u);
    EXPECT_EQ(a.im.regionarray.data[0].linesegments, 3u);
    EXPECT_EQ(a.im.regionarray.data[0].surface, 8u);
}

// ---- refusals ----

TEST(ls2d_labelling_death, sizes_the_16_bit_fields_cannot_hold)
{
    // 65536 bytes, used as one row of 65536 columns or one column of 65536 rows: one more than
    // 65535 in either case.
    std::vector<unsigned char> wide(65536, 0);
    // The call runs in a child process. The anchored pattern requires the error line to be the
    // whole output and the exit code to be 1.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation2d_bin_2_ls_cc8(wide.data(), 1, 65536, 1, 0, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation2d_bin_2_ls_cc8: cols: should be at most 65535\n$");
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation2dstat_threshbyte_bin_2_ls_cc4(wide.data(), 65536, 1, 0, 0, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation2dstat_threshbyte_bin_2_ls_cc4: rows: should be at most 65535\n$");
    // The stat builder accepts 65536 rows, since the expected message names the cc8 pass, which
    // then refuses them.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation2dstat im = linesegmentation2dstat_bin_2_ls(wide.data(), 65536, 1, 1, 0);
            linesegmentation2dstat_cc8(&im, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation2dstat_cc8: rows: should be at most 65535\n$");
    // With 65536 columns the stat builder itself refuses.
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation2dstat_bin_2_ls(wide.data(), 1, 65536, 1, 0);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation2dstat_bin_2_ls: cols: should be at most 65535\n$");
}

TEST(ls2d_labelling_death, failed_growth_is_an_error_line)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
#else
    // 2^20 isolated pixels in one row need 80 MB of statbig records; the address space is capped
    // a little above what the image and the label rows take.
    grid g(1, 1, 1 << 21);
    // Every other pixel is set, giving 2^20 isolated runs in the one row.
    for (int x = 0; x < g.cols; x += 2) g.v[x] = 1;
    owned<linesegmentation2dstatbig> a(statbig_of(g));
    // A single "|" must be printed before the error line: the array grows once before the resize
    // that runs out of memory.
    EXPECT_EXIT(
        {
            TO_STDERR;
            cap_address_space_above_current(64u << 20);
            linesegmentation2dstatbig_cc4(&a.im, -1023);
        },
        testing::ExitedWithCode(1), "\\|\nERROR: linesegmentation2dstatbig_cc4: heap_resize: out of memory\n$");
#endif
}
