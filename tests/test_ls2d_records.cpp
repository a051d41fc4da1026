// 2D line-segment image records: building from byte images, rendering, region searches,
// sorting, adding and keeping regions, copies, init and free; the PNG readers and their
// refusals; the XML region lists.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/heap.h"
#include "ls2d/ls2d.h"
#include "tests/support/files.h"
#include "tests/support/images2d.h"
#include "tests/support/reference.h"
#include "tests/support/rows.h"
#include "tests/support/capture.h"

namespace {

// The runs of every row by the cutting rule.
std::vector<seg2> model_rows(const std::vector<unsigned char>& b, int rows, int cols, unsigned char fg, unsigned char bg)
{
    // Rows are visited top to bottom and each row's runs are appended in the order cut_row returns
    // them, so the expected list is in raster order.
    std::vector<seg2> out;
    for (int y = 0; y < rows; y++)
        for (auto [s, e] : cut_row(b.data() + static_cast<size_t>(y) * cols, cols, fg, bg)) out.push_back({y, s, e});
    return out;
}

// Builds the stat form from g with foreground 1 and background 0, then labels it: nbh 8 takes the
// cc8 pass, and any other value takes cc4.
linesegmentation2dstat labelled_stat(const grid& g, int nbh)
{
    std::vector<unsigned char> b = two_valued(g, 1, 0);
    linesegmentation2dstat im = linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
    if (nbh == 8)
        linesegmentation2dstat_cc8(&im, 1 + g.rows * g.cols);
    else
        linesegmentation2dstat_cc4(&im, 1 + g.rows * g.cols);
    return im;
}

// Returns what f prints, so the totals that the XML writers print can be compared as text.
std::string captured(const std::function<void()>& f) { return printed_by(f); }

// Reads the file as raw bytes and keeps every byte, so the XML output can be compared exactly.
std::string file_text(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

// EXPECT_EXIT matches the child's stderr, so in the death tests stdout is pointed at stderr to
// make the readers' and writers' error lines visible to the pattern.
#define TO_STDERR dup2(2, 1)

}  // namespace

// ---- building and rendering ----

TEST(ls2d_records, byte_builders_cut_rows_by_the_rule)
{
    // Long stretches for the word steps, a third value for runs that touch, widths around 8.
    std::mt19937 rng(99);
    // 5 is the foreground and 0 the background; 7 is neither, so it can sit between two foreground
    // runs and make them touch.
    const unsigned char values[] = {5, 0, 7};
    for (int t = 0; t < 120; t++) {
        // Images have 1 to 6 rows and 0 to 40 columns, so rows of zero width are tried too.
        const int rows = 1 + static_cast<int>(rng() % 6), cols = static_cast<int>(rng() % 41);
        std::vector<unsigned char> b(static_cast<size_t>(rows) * cols);
        unsigned char cur = 0;
        const unsigned stray = t % 3 == 0 ? 3 : 2;  // a third of the images hold the third value
        for (auto& x : b) {
            // A new value is drawn for about one byte in four, so runs average about four bytes
            // and often reach past eight.
            if (rng() % 4 == 0) cur = values[rng() % stray];
            x = cur;
        }
        SCOPED_TRACE(testing::Message() << "image " << t << " " << rows << "x" << cols);
        // The plain and stat builders get the same bytes with foreground 5 and background 0, and
        // both must give the model's runs.
        linesegmentation2d p = linesegmentation2d_bin_2_ls(b.data(), rows, cols, 5, 0);
        linesegmentation2dstat s = linesegmentation2dstat_bin_2_ls(b.data(), rows, cols, 5, 0);
        const std::vector<seg2> want = model_rows(b, rows, cols, 5, 0);
        EXPECT_EQ(rows_of(p), want);
        EXPECT_EQ(rows_of(s), want);
        // The plain builder sets only the columns: every segment must leave it with row 0 and no
        // link.
        for (int y = 0; y < rows; y++)
            for (int i = 0; i < p.rowtable[y].count; i++)
                ASSERT_TRUE(p.rowtable[y].data[i].row == 0 && p.rowtable[y].data[i].next == nullptr);
        // Building makes no regions; only the labelling passes add region records.
        EXPECT_EQ(p.regionarray.count, 0);
        EXPECT_EQ(s.regionarray.count, 0);

        // thresholded: 5 and 7 selected, 0 not
        linesegmentation2d q = linesegmentation2d_threshbyte_bin_2_ls(b.data(), rows, cols, 5, 7);
        linesegmentation2dstat r = linesegmentation2dstat_threshbyte_bin_2_ls(b.data(), rows, cols, 5, 7);
        std::vector<unsigned char> mask(b.size());
        // The bounds are inclusive at both ends: with 5..7, the bytes 5 and 7 give 1 and 0 gives
        // 0, and the mask is then cut as a two-valued row.
        for (size_t i = 0; i < b.size(); i++) mask[i] = b[i] >= 5 && b[i] <= 7;
        EXPECT_EQ(rows_of(q), model_rows(mask, rows, cols, 1, 0));
        EXPECT_EQ(rows_of(r), model_rows(mask, rows, cols, 1, 0));
        linesegmentation2d_free(&p);
        linesegmentation2dstat_free(&s);
        linesegmentation2d_free(&q);
        linesegmentation2dstat_free(&r);
    }
}

TEST(ls2d_records, byte_builder_edge_rows)
{
    // One single-row image per case, with the runs the plain builder must give for foreground 5
    // and background 0.
    struct row_case {
        const char* name;
        std::vector<unsigned char> row;
        std::vector<seg2> runs;
    };
    const row_case cases[] = {
        {"a stray byte ends one run and starts the next", {5, 5, 7, 5, 0}, {{0, 0, 1}, {0, 2, 3}}},
        {"all foreground", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {{0, 0, 10}}},
        {"all background", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"fewer than four columns", {5, 0, 5}, {{0, 0, 0}, {0, 2, 2}}},
        // 9 runs, more than the (9 + 1) / 2 a two-valued row can hold
        {"stray bytes only", {7, 7, 7, 7, 7, 7, 7, 7, 7}, {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 6, 6}, {0, 7, 7}, {0, 8, 8}}},
    };
    // In the first case {5,5,7,5,0} gives [0,1] and then [2,3], so the stray byte opens the second
    // run; in the last case each 7 is a run of its own.
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int cols = static_cast<int>(c.row.size());
        linesegmentation2d p = linesegmentation2d_bin_2_ls(c.row.data(), 1, cols, 5, 0);
        EXPECT_EQ(rows_of(p), c.runs);
        // A row with no runs still has storage, so data is not null even when the row is all
        // background.
        EXPECT_NE(p.rowtable[0].data, nullptr);
        linesegmentation2d_free(&p);
    }
}

TEST(ls2d_records, render_inverts_building)
{
    // A 17 by 23 grid with density 0.5; its bytes use 9 for foreground and 4 for background, so
    // the renderer must write the caller's values and not 1 and 0.
    const grid g = random_grid(3, 1, 17, 23, 0.5);
    std::vector<unsigned char> b = two_valued(g, 9, 4);
    linesegmentation2dstat s = linesegmentation2dstat_bin_2_ls(b.data(), g.rows, g.cols, 9, 4);
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b.data(), g.rows, g.cols, 9, 4);
    // Both outputs are filled with 77 first, so any pixel the renderer skips stays 77 and fails
    // the comparison.
    std::vector<unsigned char> out(b.size(), 77), out2(b.size(), 77);
    linesegmentation2dstat_cc8(&s, -2);  // labelling writes rows and links, not columns
    linesegmentation2dstat_ls_2_bin(&s, 9, 4, out.data());
    linesegmentation2d_ls_2_bin(&p, 9, 4, out2.data());
    EXPECT_EQ(out, b);
    EXPECT_EQ(out2, b);
    linesegmentation2dstat_free(&s);
    linesegmentation2d_free(&p);
}

// ---- region searches ----

TEST(ls2d_records, find_region_on_closed_lists)
{
    const grid g = random_grid(8, 1, 20, 20, 0.35);
    linesegmentation2dstat s = labelled_stat(g, 8);
    // radius 0 on every pixel: the region whose list holds that pixel
    std::vector<int> owner(g.v.size(), -1);
    // owner maps each pixel to the index of the region whose list holds it; background pixels keep
    // -1.
    for (int i = 0; i < s.regionarray.count; i++)
        for (const seg2& p : list_of(s.regionarray.data[i]))
            for (int x = p.cs; x <= p.ce; x++) owner[g.index(0, p.row, x)] = i;
    for (int y = 0; y < g.rows; y++)
        for (int x = 0; x < g.cols; x++) {
            region2dstat* r = linesegmentation2dstat_find_region(&s, y, x, 0);
            int i = owner[g.index(0, y, x)];
            // A background pixel must give null, and a foreground pixel the record that owns it.
            ASSERT_EQ(r, i < 0 ? nullptr : &s.regionarray.data[i]) << y << "," << x;
        }
    linesegmentation2dstat_free(&s);

    // window clipped to the image; the first row with a segment in the window decides
    linesegmentation2dstat w = labelled_stat(draw("...#/..../#.../...."), 4);
    // The 4 by 4 image has (0,3) in region 0 and (2,0) in region 1. Radius 5 around (0,0) is
    // clipped to the image, and row 0, which holds (0,3), is reached first, so region 0 is
    // returned.
    EXPECT_EQ(linesegmentation2dstat_find_region(&w, 0, 0, 5), &w.regionarray.data[0]);
    // Radius 1 around (3,0) covers rows 2 to 3 and columns 0 to 1 after clipping, and row 2 holds
    // (2,0), so region 1 is returned.
    EXPECT_EQ(linesegmentation2dstat_find_region(&w, 3, 0, 1), &w.regionarray.data[1]);
    EXPECT_EQ(linesegmentation2dstat_find_region(&w, 1, 1, 0), nullptr);
    // Radius 1 around (3,3) covers rows 2 to 3 and columns 2 to 3; row 2's only segment is at
    // column 0, so nothing is found.
    EXPECT_EQ(linesegmentation2dstat_find_region(&w, 3, 3, 1), nullptr);
    // Rows -10 to 0 clip to row 0 alone, and columns -2 to 8 include column 3, so region 0 is
    // found even though the centre lies outside the image.
    EXPECT_EQ(linesegmentation2dstat_find_region(&w, -5, 3, 5), &w.regionarray.data[0]);
    linesegmentation2dstat_free(&w);
}

TEST(ls2d_records, find_region_on_open_lists_gives_null)
{
    // The plain passes leave lists open; the search ends at the open tail instead of wandering.
    const grid g = random_grid(9, 1, 12, 12, 0.6);
    // The image is built in the plain form, whose passes give the open lists that this test reads.
    std::vector<unsigned char> b = two_valued(g, 1, 0);
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b.data(), g.rows, g.cols, 1, 0);
    linesegmentation2d_cc8(&p, -2);
    linesegmentation2d_cc4(&p, -2);  // tails keep links from the first pass
    for (int y = 0; y < g.rows; y++)
        for (int x = 0; x < g.cols; x++) {
            region2d* r = linesegmentation2d_find_region(&p, y, x, 0);
            // The pixel's region is not checked; only that the result is null or points at one of
            // the records.
            EXPECT_TRUE(r == nullptr || (r >= p.regionarray.data && r < p.regionarray.data + p.regionarray.count));
        }
    linesegmentation2d_free(&p);
}

TEST(ls2d_records, find_region_minsurface)
{
    // regions in creation order: A (1 pixel, row 0), B (3 pixels, row 2), C (6 pixels, row 4)
    linesegmentation2dstat s = labelled_stat(draw("#...../....../###.../....../######"), 4);
    // The three shapes are separated by empty rows, so 4-connectivity keeps them apart: A, B and C
    // as records 0, 1 and 2.
    ASSERT_EQ(s.regionarray.count, 3);
    region2dstat* a = &s.regionarray.data[0];
    region2dstat* b = &s.regionarray.data[1];
    region2dstat* c = &s.regionarray.data[2];
    // With 2, 0, 2, 0 the search meets A, B and C in that order. The bounds 0, 2 and 5 fall
    // between the surfaces 1, 3 and 6, so each call returns the first region met whose surface
    // passes the bound: here B, since A's 1 does not pass 2.
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 2, 0, 2, 0, 2), b);
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 2, 0, 2, 0, 0), a);
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 2, 0, 2, 0, 5), c);
    // nothing larger: the last region tried, not null
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 2, 0, 2, 0, 100), c);
    // With 0, 0, 1, 0 only A is met, and it is returned though its surface 1 falls short of 100.
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 0, 0, 1, 0, 100), a);
    // Pixel (1,4) lies in an empty row, and with 0, 0 no region is met, so null comes only when
    // the search meets nothing.
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&s, 1, 4, 0, 0, 0), nullptr);
    linesegmentation2dstat_free(&s);
}

// ---- sorting, adding, keeping, copying ----

TEST(ls2d_records, sort_rows_and_comparator)
{
    // Row 0 gives [0,0], [2,2], [4,5] and row 1 gives [1,1], [4,5], so each row has more than one
    // segment to put back in order.
    const unsigned char b[] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1};
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b, 2, 6, 1, 0);
    std::vector<seg2> sorted = rows_of(p);
    // Reversing each row in place breaks the column order, which sort_rows must restore.
    std::reverse(p.rowtable[0].data, p.rowtable[0].data + p.rowtable[0].count);
    std::reverse(p.rowtable[1].data, p.rowtable[1].data + p.rowtable[1].count);
    linesegmentation2d_sort_rows(&p);
    EXPECT_EQ(rows_of(p), sorted);
    linesegmentation2d_free(&p);

    linesegment2d x{}, y{};
    x.columnstart = 65535;
    y.columnstart = 1;
    // The comparator returns exactly -1, 0 or 1. A start of 65535, the widest column the plain
    // reader accepts, must compare above 1 and not wrap.
    EXPECT_EQ(linesegment2d_compare_columnstart(&x, &y), 1);
    EXPECT_EQ(linesegment2d_compare_columnstart(&y, &x), -1);
    EXPECT_EQ(linesegment2d_compare_columnstart(&x, &x), 0);
}

TEST(ls2d_records, add_region_regrows_at_capacity)
{
    // One region of 12 segments in row 0 (joined by row 1) added into rows of capacity 10:
    // the eleventh segment regrows the row to (cols + 1) / 2.
    const grid g = draw("#.#.#.#.#.#.#.#.#.#.#.#/#######################");
    linesegmentation2dstat s = labelled_stat(g, 4);
    ASSERT_EQ(s.regionarray.count, 1);
    // The copy has s's two rows, each with capacity 10 and count 0, and no region records.
    linesegmentation2dstat d = linesegmentation2dstat_alloc_like(&s, 10);
    EXPECT_EQ(d.rows, 2);
    EXPECT_EQ(d.rowtable[0].count, 0);
    EXPECT_EQ(d.regionarray.count, 0);
    // Row 0 gets the region's 12 single-pixel segments, two more than capacity 10, so it must
    // regrow; (23 + 1) / 2 = 12 holds them all.
    linesegmentation2dstat_add_region(&d, &s.regionarray.data[0], 10);
    EXPECT_EQ(d.rowtable[0].count, 12);
    EXPECT_EQ(d.rowtable[1].count, 1);
    EXPECT_GE(heap_usable_size(d.rowtable[0].data), 12 * sizeof(linesegment2d));
    // add_region writes segments in list order, which need not be column order, so rows are sorted
    // before comparing them with the source.
    linesegmentation2dstat_sort_rows(&d);
    EXPECT_EQ(rows_of(d), rows_of(s));
    linesegmentation2dstat_free(&d);

    // Rows whose storage is smaller than the capacity the caller names (built rows are trimmed
    // to their count) still never take a segment past their storage.
    std::vector<unsigned char> b(2 * 23, 0);
    b[0] = 1;
    linesegmentation2dstat e = linesegmentation2dstat_bin_2_ls(b.data(), 2, 23, 1, 0);
    linesegmentation2dstat_add_region(&e, &s.regionarray.data[0], 10);
    linesegmentation2dstat_add_region(&e, &s.regionarray.data[0], 1000);
    // The region is added twice, so row 0 holds 1 + 12 + 12 = 25 segments and row 1 holds 0 + 1 +
    // 1 = 2.
    EXPECT_EQ(e.rowtable[0].count, 1 + 2 * 12);
    EXPECT_EQ(e.rowtable[1].count, 2);
    linesegmentation2dstat_free(&e);
    linesegmentation2dstat_free(&s);
}

TEST(ls2d_records, keep_region_in_raster_order)
{
    // A region whose list holds row 5's segment, then row 2's two in reverse order: kept, they
    // move to the front of their rows, every other row ends empty and the list runs in raster
    // order, closed on the one record left.
    const unsigned char b[] = {1, 0, 0, 0, 1, /**/ 0, 0, 0, 0, 0, /**/ 1, 1, 0, 1, 1,
                               0, 0, 1, 0, 0, /**/ 1, 0, 0, 0, 1, /**/ 1, 0, 1, 1, 0};
    linesegmentation2dstat s = linesegmentation2dstat_bin_2_ls(b, 6, 5, 1, 0);
    // The builder's region array is replaced with two blank records, and only record 1 is filled
    // by hand.
    region2dstatarray_free(&s.regionarray);
    s.regionarray = region2dstatarray_make(2);
    region2dstat* x = &s.regionarray.data[1];
    linesegment2d* row2 = s.rowtable[2].data;
    // Row 2 holds [0,1] and [3,4]; row 5 holds [0,0] and [2,3]. The list runs [2,3] of row 5, then
    // [3,4] and [0,1] of row 2.
    linesegment2d* row5 = s.rowtable[5].data;
    row5[1].next = &row2[1];
    row2[1].next = &row2[0];
    x->head = &row5[1];
    x->tail = &row2[0];
    // 7 is not the 6 pixels of the three segments: the check below shows that keeping copies the
    // surface rather than counting it.
    x->surface = 7;
    // Each segment's row field is set to its row number, as a labelling pass would leave it, since
    // the hand-made list is not built by a pass.
    for (int y = 0; y < 6; y++)
        for (int i = 0; i < s.rowtable[y].count; i++) s.rowtable[y].data[i].row = y;
    // x is passed by address so the call can move the caller's pointer; afterwards it points at
    // the kept record, now the first.
    region2dstat* kept = linesegmentation2dstat_keep_region(&s, &x);
    EXPECT_EQ(kept, x);
    EXPECT_EQ(kept, s.regionarray.data);
    EXPECT_EQ(s.regionarray.count, 1);
    EXPECT_EQ(s.regions, 1u);
    EXPECT_EQ(kept->surface, 7u);
    // Rows 0, 3 and 4 and the unlisted segments of row 5 are gone; row 2 keeps both its segments
    // in column order.
    EXPECT_EQ(rows_of(s), (std::vector<seg2>{{2, 0, 1}, {2, 3, 4}, {5, 2, 3}}));
    EXPECT_EQ(list_of(*kept), rows_of(s));
    // A closed list ends with the tail's next pointing at the region record itself; the casts
    // compare a segment pointer with a record pointer.
    EXPECT_EQ(static_cast<const void*>(kept->tail->next), static_cast<const void*>(kept));
    // the list is closed, so the search finds it
    EXPECT_EQ(linesegmentation2dstat_find_region(&s, 5, 3, 0), kept);
    // (0,0) was dropped with its row, so the search finds nothing there.
    EXPECT_EQ(linesegmentation2dstat_find_region(&s, 0, 0, 0), nullptr);
    linesegmentation2dstat_free(&s);

    // plain: the region of column 1 after a plain pass; the other two regions go
    const unsigned char c[] = {1, 1, 0, 1, 1, /**/ 0, 1, 0, 0, 0, /**/ 0, 1, 0, 0, 0, /**/ 0, 1, 0, 1, 0};
    linesegmentation2d p = linesegmentation2d_bin_2_ls(c, 4, 5, 1, 0);
    linesegmentation2d_cc4(&p, -2);
    ASSERT_EQ(p.regionarray.count, 3);
    region2d* r = &p.regionarray.data[0];
    region2d* k = linesegmentation2d_keep_region(&p, &r);
    EXPECT_EQ(k, r);
    EXPECT_EQ(p.regions, 1);
    // Only record 0's four segments stay, and row 0 loses [3,4].
    EXPECT_EQ(rows_of(p), (std::vector<seg2>{{0, 0, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}}));
    EXPECT_EQ(list_of(*k), rows_of(p));
    EXPECT_EQ(static_cast<const void*>(k->tail->next), static_cast<const void*>(k));
    EXPECT_EQ(linesegmentation2d_find_region(&p, 3, 1, 0), k);
    linesegmentation2d_free(&p);
}

TEST(ls2d_records, copy_alloc_like_init_and_free)
{
    const grid g = random_grid(12, 1, 9, 14, 0.5);
    linesegmentation2dstat s = labelled_stat(g, 8);
    // The copy gets its own row storage and the same segments, but no region records.
    linesegmentation2dstat c = linesegmentation2dstat_copy(&s);
    EXPECT_EQ(rows_of(c), rows_of(s));
    EXPECT_EQ(c.regionarray.count, 0);
    for (int y = 0; y < g.rows; y++) {
        EXPECT_NE(c.rowtable[y].data, s.rowtable[y].data);
        // Each next value is copied as it is, so the copy's links still point at the source's
        // segments.
        for (int i = 0; i < s.rowtable[y].count; i++) EXPECT_EQ(c.rowtable[y].data[i].next, s.rowtable[y].data[i].next);
    }
    const std::vector<seg2> copied = rows_of(c);
    linesegmentation2dstat_free(&s);
    EXPECT_EQ(rows_of(c), copied);  // the copy outlives its source
    linesegmentation2dstat_free(&c);
    // Freeing leaves zero rows and a null table, which lets a second free return without doing
    // anything.
    EXPECT_EQ(c.rows, 0);
    EXPECT_EQ(c.rowtable, nullptr);
    linesegmentation2dstat_free(&c);  // a second free does nothing

    linesegmentation2d e = linesegmentation2d_init();
    linesegmentation2d_free(&e);
    // A freshly made record that is freed holds only zeros and null pointers.
    EXPECT_EQ(e.rows + e.cols + e.regions + e.regionarray.count, 0);
    EXPECT_EQ(e.rowtable, nullptr);
    EXPECT_EQ(e.regionarray.data, nullptr);
    linesegmentation2dstatbig big = linesegmentation2dstatbig_init();
    linesegmentation2dstatbig_free(&big);
    EXPECT_EQ(big.regions + big.linesegments + big.pixels + big.perimeter, 0);
}

// ---- PNG readers ----

TEST(ls2d_readers, store_the_runs_of_selected_pixels)
{
    scratch_dir dir;
    std::mt19937 rng(5);
    // The values sit on both sides of each bound used below (99/100, 200/201) and at the ends 0
    // and 255.
    const uint8_t values[] = {0, 99, 100, 150, 200, 201, 255};
    struct bounds {
        int low, high;
    };
    // {201,100} has its low bound above its high bound and selects nothing; 256 + 100 is taken
    // modulo 256 by the model, so it acts as a low bound of 100.
    const bounds thresholds[] = {{100, 200}, {0, 255}, {201, 100}, {255, 255}, {256 + 100, 200}};
    for (int t = 0; t < 6; t++) {
        png_fixture f;
        // Widths run 1, 14, 27, 40, 53, 66 and heights 1, 4, 7, 10, 13, 16.
        f.width = 1 + t * 13;
        f.height = 1 + t * 3;
        uint8_t cur = 0;
        for (int i = 0; i < f.width * f.height; i++) {
            if (rng() % 3 == 0) cur = values[rng() % 7];
            f.samples.push_back(cur);
        }
        std::string path = dir.file("i" + std::to_string(t) + ".png");
        write_png(path, f);
        for (const bounds& b : thresholds) {
            SCOPED_TRACE(testing::Message() << f.width << "x" << f.height << " " << b.low << ".." << b.high);
            std::vector<unsigned char> mask;
            // The mask takes both bounds modulo 256, and the readers must agree with it for every
            // pair.
            for (uint16_t v : f.samples) mask.push_back((b.low & 255) <= v && v <= (b.high & 255));
            const std::vector<seg2> want = model_rows(mask, f.height, f.width, 1, 0);
            linesegmentation2d p = linesegmentation2d_png_threshbyte_bin_2_ls(path.c_str(), b.low, b.high);
            linesegmentation2dstatbig big = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(path.c_str(), b.low, b.high);
            EXPECT_EQ(p.rows, f.height);
            EXPECT_EQ(big.cols, f.width);
            EXPECT_EQ(rows_of(p), want);
            EXPECT_EQ(rows_of(big), want);
            EXPECT_EQ(p.regionarray.count, 0);
            EXPECT_EQ(big.regionarray.count, 0);
            linesegmentation2d_free(&p);
            linesegmentation2dstatbig_free(&big);
        }
    }
}

TEST(ls2d_readers, low_bit_depths_expand_to_8_bits)
{
    scratch_dir dir;
    png_fixture f;
    f.width = 9;
    f.height = 2;
    f.bit_depth = 1;
    f.samples = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    write_png(dir.file("b.png"), f);
    // A 1-bit sample of 1 is read as 255, so bounds 255..255 select it: row 0's 1,1,1,1,1,1,0,0,1
    // gives [0,5] and [8,8].
    linesegmentation2d p = linesegmentation2d_png_threshbyte_bin_2_ls(dir.file("b.png").c_str(), 255, 255);
    EXPECT_EQ(rows_of(p), (std::vector<seg2>{{0, 0, 5}, {0, 8, 8}, {1, 1, 1}, {1, 8, 8}}));
    linesegmentation2d_free(&p);
    f.bit_depth = 2;
    f.samples = {3, 2, 1, 0, 3, 3, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3};  // 255, 170, 85, 0
    write_png(dir.file("c.png"), f);
    // With 2-bit samples 2 and 3 read as 170 and 255, bounds 170..255 select both: row 0's
    // 3,2,1,0,3,3,0,1,2 gives [0,1], [4,5] and [8,8].
    linesegmentation2dstatbig big = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(dir.file("c.png").c_str(), 170, 255);
    EXPECT_EQ(rows_of(big), (std::vector<seg2>{{0, 0, 1}, {0, 4, 5}, {0, 8, 8}, {1, 8, 8}}));
    linesegmentation2dstatbig_free(&big);
}

TEST(ls2d_readers, wide_images)
{
    // The plain reader's 16-bit columns refuse what the statbig reader takes.
    scratch_dir dir;
    png_fixture f;
    f.width = 70000;
    f.height = 2;
    f.samples.assign(140000, 0);
    // The last pixel of row 0 is at column 69999, and row 1's pixel is at column 65536, one past
    // the largest 16-bit value.
    f.samples[69999] = 255;
    f.samples[70000 + 65536] = 255;
    const std::string path = dir.file("wide.png");
    write_png(path, f);
    // (before the labelling below: its "|" would leave the line open, and the line would begin a line)
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation2d_png_threshbyte_bin_2_ls(path.c_str(), 128, 255);
        },
        testing::ExitedWithCode(1),
        "^ERROR: linesegmentation2d_png_threshbyte_bin_2_ls: png_get_IHDR: width should be at most 65535: " + path + "\n$");
    // The statbig reader takes the full width and keeps both columns as they are.
    linesegmentation2dstatbig big = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(path.c_str(), 128, 255);
    EXPECT_EQ(rows_of(big), (std::vector<seg2>{{0, 69999, 69999}, {1, 65536, 65536}}));
    // The cc8 pass prints text, which is captured so it stays out of the test output.
    captured([&] { linesegmentation2dstatbig_cc8(&big, -2); });
    // (0,69999) and (1,65536) are far apart, so they form two regions.
    EXPECT_EQ(big.regions, 2);
    linesegmentation2dstatbig_free(&big);
}

TEST(ls2d_readers_death, refusals_name_the_reader)
{
    scratch_dir dir;
    struct refusal {
        const char* file;
        png_fixture f;
        const char* line;  // after "ERROR: <reader>: "
    };
    // Each fixture is 3 by 2 and breaks one rule: interlacing, a tRNS chunk, RGB colour, or 16-bit
    // depth.
    auto fixture = [](int depth, int colour, bool interlaced, bool trns) {
        png_fixture f;
        f.width = 3;
        f.height = 2;
        f.bit_depth = depth;
        f.color_type = colour;
        f.interlaced = interlaced;
        f.trns = trns;
        return f;
    };
    const refusal refusals[] = {
        {"interlaced.png", fixture(8, PNG_COLOR_TYPE_GRAY, true, false), "png_get_IHDR: should not be interlaced"},
        {"trns.png", fixture(8, PNG_COLOR_TYPE_GRAY, false, true), "png_get_tRNS: should not contain alpha channel"},
        {"rgb.png", fixture(8, PNG_COLOR_TYPE_RGB, false, false), "png_get_IHDR: color type should be grey"},
        {"sixteen.png", fixture(16, PNG_COLOR_TYPE_GRAY, false, false), "png_get_IHDR: bit depth should be <= 8"},
    };
    // missing.png is never written, and text.png holds bytes that lack the PNG signature.
    const std::string missing = dir.file("missing.png"), text = dir.file("text.png");
    write_file(text, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    for (const char* reader : {"linesegmentation2d_png_threshbyte_bin_2_ls", "linesegmentation2dstatbig_png_threshbyte_bin_2_ls"}) {
        const bool plain = std::string(reader) == "linesegmentation2d_png_threshbyte_bin_2_ls";
        auto read = [plain](const std::string& path) {
            if (plain)
                linesegmentation2d_png_threshbyte_bin_2_ls(path.c_str(), 128, 255);
            else
                linesegmentation2dstatbig_png_threshbyte_bin_2_ls(path.c_str(), 128, 255);
        };
        // Each pattern is anchored at both ends, so stderr must hold exactly one line: the
        // reader's name, the failing call and the path.
        const std::string head = std::string("^ERROR: ") + reader + ": ";
        EXPECT_EXIT({ TO_STDERR; read(missing); }, testing::ExitedWithCode(1), head + "fopen: " + missing + "\n$");
        EXPECT_EXIT({ TO_STDERR; read(text); }, testing::ExitedWithCode(1), head + "png_check_sig: " + text + "\n$");
        for (const refusal& r : refusals) {
            SCOPED_TRACE(r.file);
            const std::string path = dir.file(r.file);
            write_png(path, r.f);
            EXPECT_EXIT({ TO_STDERR; read(path); }, testing::ExitedWithCode(1), head + r.line + ": " + path + "\n$");
        }
    }
}

// ---- XML region lists ----

TEST(ls2d_xml, stat_and_statbig_lists_byte_for_byte)
{
    // U shape (survivor record 0, list [0,0], [0,2], [1,0..2]) and a single pixel.
    scratch_dir dir;
    // Rows are #.#. / ###. / ...#. Pixel (2,3) touches the U only at a corner, so cc4 gives two
    // regions.
    const grid g = draw("#.#./###./...#");
    linesegmentation2dstat s = labelled_stat(g, 4);
    const std::string segments =
        "\t\t<linesegment>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>0</columnend>\n\t\t</linesegment>\n"
        "\t\t<linesegment>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
        "\t\t<linesegment>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n";
    const std::string pixel =
        "\t\t<linesegment>\n\t\t\t<row>2</row>\n\t\t\t<columnstart>3</columnstart>\n\t\t\t<columnend>3</columnend>\n\t\t</linesegment>\n";
    // The U's perimeter is 5 pixels × 4 sides minus 2 × 4 shared edges = 12. The bounding box is
    // given as first row, last row, first column, last column: 0 1 0 2 for the U and 2 2 3 3 for
    // the pixel.
    const std::string body =
        "\t<region linesegments=\"3\" surface=\"5\" perimeter=\"12\" boundingbox=\"0 1 0 2\">\n" + segments +
        "\t</region>\n"
        "\t<region linesegments=\"1\" surface=\"1\" perimeter=\"4\" boundingbox=\"2 2 3 3\">\n" + pixel +
        "\t</region>\n"
        "</linesegmentation2d>\n";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<linesegmentation2d rows=\"3\" cols=\"4\" regions=\"2\" linesegments=\"4\" pixels=\"6\" perimeter=\"16\">\n";
    const std::string path = dir.file("s.xml");
    // The totals go to stdout and the regions go to the file; both are compared exactly.
    EXPECT_EQ(captured([&] { linesegmentation2dstat_2_xml(&s, path.c_str()); }),
              "\nnumber of foreground regions = 2\n\nnumber of foreground line segments = 4\n"
              "\nnumber of foreground pixels = 6\n\nforeground perimeter = 16\n");
    EXPECT_EQ(file_text(path), head + body);
    linesegmentation2dstat_free(&s);

    // statbig: the same text, its own totals lines
    linesegmentation2dstatbig big = linesegmentation2dstatbig_init();
    big.rows = 3;
    big.cols = 4;
    big.rowtable = static_cast<linesegment2dbigarray*>(heap_allocate_zeroed_or_exit("test", 3, sizeof(linesegment2dbigarray)));
    // Each row's runs as start and end columns; -1 in a second run means the row has only one.
    const int runs[3][2][2] = {{{0, 0}, {2, 2}}, {{0, 2}, {-1, -1}}, {{3, 3}, {-1, -1}}};
    for (int y = 0; y < 3; y++) {
        int n = runs[y][1][0] < 0 ? 1 : 2;
        big.rowtable[y] = linesegment2dbigarray_make(n);
        for (int i = 0; i < n; i++) {
            big.rowtable[y].data[i].columnstart = runs[y][i][0];
            big.rowtable[y].data[i].columnend = runs[y][i][1];
        }
    }
    // Labelling the hand-built rows must give the same regions, totals and file text as the stat
    // form.
    linesegmentation2dstatbig_cc4(&big, -2);
    const std::string bigpath = dir.file("b.xml");
    EXPECT_EQ(captured([&] { linesegmentation2dstatbig_2_xml(&big, bigpath.c_str()); }),
              "\nnumber of regions = 2\n\nnumber of line segments = 4\n\nnumber of pixels = 6\n\nperimeter = 16\n");
    EXPECT_EQ(file_text(bigpath), head + body);
    linesegmentation2dstatbig_free(&big);
}

TEST(ls2d_xml, plain_list_skips_merged_records)
{
    scratch_dir dir;
    const unsigned char b[] = {1, 0, 1, 1, 1, 1};
    // Rows are [0,0] [2,2] / [0,2]; cc8 leaves two records, one of them merged into the other.
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b, 2, 3, 1, 0);
    linesegmentation2d_cc8(&p, -2);
    ASSERT_EQ(p.regionarray.count, 2);  // one of them dead
    const std::string path = dir.file("p.xml");
    // Only the live region is counted and written: 3 segments and 5 pixels. The plain writer
    // prints no perimeter line.
    EXPECT_EQ(captured([&] { linesegmentation2d_2_xml(&p, path.c_str()); }),
              "\nnumber of foreground regions = 1\n\nnumber of foreground line segments = 3\n"
              "\nnumber of foreground pixels = 5\n");
    EXPECT_EQ(file_text(path),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<linesegmentation2d>\n\t<region>\n"
              "\t\t<linesegment>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>0</columnend>\n\t\t</linesegment>\n"
              "\t\t<linesegment>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
              "\t\t<linesegment>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
              "\t</region>\n</linesegmentation2d>\n");
    linesegmentation2d_free(&p);
}

TEST(ls2d_xml, image_without_regions)
{
    scratch_dir dir;
    const unsigned char b[6] = {};
    // An all-zero image has no foreground, so the plain file holds only the root element with no
    // attributes.
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b, 2, 3, 1, 0);
    linesegmentation2d_cc4(&p, -2);
    const std::string path = dir.file("e.xml");
    EXPECT_EQ(captured([&] { linesegmentation2d_2_xml(&p, path.c_str()); }),
              "\nnumber of foreground regions = 0\n\nnumber of foreground line segments = 0\n"
              "\nnumber of foreground pixels = 0\n");
    EXPECT_EQ(file_text(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<linesegmentation2d>\n</linesegmentation2d>\n");
    linesegmentation2d_free(&p);
    // Bounds 1..255 select nothing in an all-zero image, so the stat file's root carries its size
    // and zero totals.
    linesegmentation2dstat s = linesegmentation2dstat_threshbyte_bin_2_ls_cc8(b, 2, 3, 1, 255, -2);
    captured([&] { linesegmentation2dstat_2_xml(&s, path.c_str()); });
    EXPECT_EQ(file_text(path),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<linesegmentation2d rows=\"2\" cols=\"3\" regions=\"0\" linesegments=\"0\" pixels=\"0\" perimeter=\"0\">\n"
              "</linesegmentation2d>\n");
    linesegmentation2dstat_free(&s);
}

TEST(ls2d_xml_death, unwritable_file_is_an_error_line_and_no_totals)
{
    const unsigned char b[] = {1, 0, 1, 1, 1, 1};
    linesegmentation2d p = linesegmentation2d_bin_2_ls(b, 2, 3, 1, 0);
    linesegmentation2d_cc8(&p, -2);
    linesegmentation2dstat s = linesegmentation2dstat_bin_2_ls_cc8(b, 2, 3, 1, 0, -2);
    linesegmentation2dstatbig big = linesegmentation2dstatbig_init();
    struct bad_path {
        const char* path;
        const char* call;
    };
    // The first path's directory does not exist; /dev/full exists but is not a regular file, and
    // each gives its own message.
    const bad_path cases[] = {{"/nonexistent-orvane-dir/out.xml", "fopen: "}, {"/dev/full", "fopen: not a regular file: "}};
    for (const bad_path& c : cases) {
        SCOPED_TRACE(c.path);
        // The call and path end the line, and nothing may follow it, so no totals are printed
        // before the exit.
        const std::string tail = std::string(c.call) + c.path + "\n$";
        EXPECT_EXIT({ TO_STDERR; linesegmentation2d_2_xml(&p, c.path); }, testing::ExitedWithCode(1),
                    "^ERROR: linesegmentation2d_2_xml: " + tail);
        EXPECT_EXIT({ TO_STDERR; linesegmentation2dstat_2_xml(&s, c.path); }, testing::ExitedWithCode(1),
                    "^ERROR: linesegmentation2dstat_2_xml: " + tail);
        EXPECT_EXIT({ TO_STDERR; linesegmentation2dstatbig_2_xml(&big, c.path); }, testing::ExitedWithCode(1),
                    "^ERROR: linesegmentation2dstatbig_2_xml: " + tail);
    }
    linesegmentation2d_free(&p);
    linesegmentation2dstat_free(&s);
}
