// The three PNG slice readers and the names of their slices, the volume records' init and free,
// the columnstart comparator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ls3d/ls3d.h"
#include "ls3d/slice_name.h"
#include "tests/support/files.h"
#include "tests/support/capture.h"

namespace {

// One run as inclusive first and last column.
struct run {
    int cs, ce;
    bool operator==(const run&) const = default;
};

using volume_runs = std::vector<std::vector<std::vector<run>>>;  // [slice][row]

// Slices of grey values, written as 8-bit PNGs under the readers' names (slice_path).
struct stack {
    int slices, rows, cols;
    std::vector<uint8_t> v;
    // Samples are stored slice by slice, row by row, column fastest.
    uint8_t at(int z, int y, int x) const { return v[(static_cast<size_t>(z) * rows + y) * cols + x]; }
    void write(const std::string& prefix) const
    {
        for (int z = 0; z < slices; z++) {
            png_fixture f;
            f.width = cols;
            f.height = rows;
            // Copies the rows * cols samples of slice z into the PNG fixture.
            for (int i = 0; i < rows * cols; i++) f.samples.push_back(v[static_cast<size_t>(z) * rows * cols + i]);
            // Writes each slice under the name the readers build from the prefix and slice number.
            write_png(slice_path(prefix, z), f);
        }
    }
    // The runs a reader should store: maximal stretches of a row whose values lie in low..high.
    // E.g. row {0, 150, 150, 0, 120} with 100..200 gives {1, 2} and {4, 4}; when low > high no
    // voxel is in and every row is empty.
    volume_runs expected(int low, int high) const
    {
        volume_runs out(slices, std::vector<std::vector<run>>(rows));
        for (int z = 0; z < slices; z++)
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < cols; x++) {
                    bool in = low <= at(z, y, x) && at(z, y, x) <= high;
                    // Column 0 has nothing before it, so a selected voxel there always opens a
                    // run.
                    bool in_before = x > 0 && low <= at(z, y, x - 1) && at(z, y, x - 1) <= high;
                    if (in && !in_before) out[z][y].push_back({x, x});
                    // Extends the current run; one was pushed when it opened, so back() exists.
                    if (in) out[z][y].back().ce = x;
                }
        return out;
    }
};

stack random_stack(uint32_t seed, int slices, int rows, int cols)
{
    stack s{slices, rows, cols, {}};
    std::mt19937 rng(seed);
    // values near the thresholds used below, and long stretches for the word steps
    const uint8_t values[] = {0, 99, 100, 150, 200, 201, 255};
    uint8_t cur = 0;
    for (int i = 0; i < slices * rows * cols; i++) {
        // The value changes on about a third of the voxels, so equal values come in stretches.
        if (rng() % 3 == 0) cur = values[rng() % 7];
        s.v.push_back(cur);
    }
    return s;
}

// The runs a reader stored, and that it left slice, row and next as zero.
template <class Volume>
volume_runs runs_of(const Volume& v)
{
    volume_runs out(v.slices, std::vector<std::vector<run>>(v.rows));
    for (int z = 0; z < v.slices; z++)
        for (int y = 0; y < v.rows; y++) {
            const auto& row = v.slicetable[z][y];
            // Even a row with no runs is expected to have its data pointer set.
            EXPECT_NE(row.data, nullptr);
            for (int i = 0; i < row.count; i++) {
                // The readers store only columns; slice, row and next are left zero for the
                // labelling to fill.
                EXPECT_TRUE(row.data[i].slice == 0 && row.data[i].row == 0 && row.data[i].next == nullptr);
                out[z][y].push_back({row.data[i].columnstart, row.data[i].columnend});
            }
        }
    return out;
}

template <class Volume>
void expect_empty(const Volume& v)
{
    // The fields an init or a free leaves: no size, no tables, no regions.
    EXPECT_EQ(v.slices, 0);
    EXPECT_EQ(v.rows, 0);
    EXPECT_EQ(v.cols, 0);
    EXPECT_EQ(v.regions, 0);
    EXPECT_EQ(v.slicetable, nullptr);
    EXPECT_EQ(v.rowblock, nullptr);
    EXPECT_EQ(v.regionarray.count, 0);
    EXPECT_EQ(v.regionarray.data, nullptr);
}

// Death tests match stderr only, so this points stdout at it before the call under test.
#define TO_STDERR dup2(2, 1)

}  // namespace

TEST(ls3d_readers, store_the_runs_of_selected_voxels)
{
    scratch_dir dir;
    struct shape { int slices, rows, cols; };
    // Shapes as slices, rows, cols, from one voxel to rows of 37 and 64 columns.
    const shape shapes[] = {{1, 1, 1}, {2, 3, 2}, {1, 4, 3}, {3, 5, 37}, {2, 7, 64}};
    struct bounds { int low, high; };
    // An ordinary band, the whole byte range, an empty range (low > high), and two single values
    // at the ends.
    const bounds thresholds[] = {{100, 200}, {0, 255}, {201, 100}, {255, 255}, {0, 0}};
    uint32_t seed = 1;
    for (const shape& sh : shapes) {
        stack s = random_stack(seed++, sh.slices, sh.rows, sh.cols);
        // seed was already incremented, so each shape writes its slices under its own prefix in
        // the shared directory.
        std::string prefix = dir.file("v") + std::to_string(seed) + "_";
        s.write(prefix);
        for (const bounds& b : thresholds) {
            SCOPED_TRACE(testing::Message() << sh.slices << "x" << sh.rows << "x" << sh.cols << " " << b.low << ".." << b.high);
            volume_runs want = s.expected(b.low, b.high);
            // Both bounds fit a byte, since every value in thresholds lies in 0..255.
            auto lo = static_cast<unsigned char>(b.low), hi = static_cast<unsigned char>(b.high);

            linesegmentation3d p = linesegmentation3d_png_threshbyte_bin_2_ls(prefix.c_str(), sh.slices, lo, hi);
            EXPECT_EQ(runs_of(p), want);
            // Reading alone creates no regions.
            EXPECT_EQ(p.regionarray.count, 0);
            linesegmentation3d_free(&p);

            linesegmentation3dstat st = linesegmentation3dstat_png_threshbyte_bin_2_ls(prefix.c_str(), sh.slices, lo, hi);
            EXPECT_EQ(runs_of(st), want);
            linesegmentation3dstat_free(&st);

            linesegmentation3dstatbig big = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), sh.slices, lo, hi);
            // Only statbig's dimensions are checked here; the other two readers are checked
            // through their runs.
            EXPECT_EQ(big.slices, sh.slices);
            EXPECT_EQ(big.rows, sh.rows);
            EXPECT_EQ(big.cols, sh.cols);
            EXPECT_EQ(runs_of(big), want);
            linesegmentation3dstatbig_free(&big);
        }
    }
}

TEST(ls3d_readers, one_bit_slices_expand_to_8_bits)
{
    scratch_dir dir;
    png_fixture f;
    f.width = 9;
    f.height = 2;
    f.bit_depth = 1;
    // Samples of 0 and 1 at bit depth 1; the reader expands 1 to a byte within 128..255. Row 0
    // gives runs {0, 5} and {8, 8}, row 1 gives {1, 1} and {8, 8}.
    f.samples = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    write_png(dir.file("b000000.png"), f);
    linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(dir.file("b").c_str(), 1, 128, 255);
    EXPECT_EQ(runs_of(v), (volume_runs{{{{0, 5}, {8, 8}}, {{1, 1}, {8, 8}}}}));
    linesegmentation3dstatbig_free(&v);
}

TEST(ls3d_readers, statbig_reads_and_labels_more_than_65535_columns)
{
    scratch_dir dir;
    png_fixture f;
    // 65536 columns, one more than the narrow readers accept, every sample 255.
    f.width = 65536;
    f.height = 1;
    f.samples.assign(65536, 255);
    write_png(dir.file("w000000.png"), f);
    write_png(dir.file("w000001.png"), f);
    linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(dir.file("w").c_str(), 2, 128, 255);
    EXPECT_EQ(runs_of(v), (volume_runs{{{{0, 65535}}}, {{{0, 65535}}}}));
    // Under the 6-neighbourhood the two one-row slices overlap along every column and join into
    // one region.
    printed_by([&] { linesegmentation3dstatbig_cc6(&v, -2); });
    ASSERT_EQ(v.regionarray.count, 1);
    // One run of 65536 voxels in each of 2 slices.
    EXPECT_EQ(v.regionarray.data[0].volume, 2 * 65536);
    EXPECT_EQ(v.regionarray.data[0].maxcol, 65535);
    // Each run exposes 4 * 65536 long faces and 2 end faces; the 65536 faces the two slices share
    // are counted on both runs, so 2 * 65536 are taken off.
    EXPECT_EQ(v.surface, 2 * (4 * 65536 + 2) - 2 * 65536);
    linesegmentation3dstatbig_free(&v);
}

TEST(ls3d_slice_names, six_digits_at_least_and_the_whole_name_or_nothing)
{
    struct name_case { const char* prefix; int slice; std::string name; };
    // Slice numbers are zero-padded to six digits; longer numbers print in full, up to the largest
    // int.
    const name_case cases[] = {
        {"/d/s", 0, "/d/s000000.png"},
        {"s", 42, "s000042.png"},
        {"", 999999, "999999.png"},
        {"s", 1000000, "s1000000.png"},
        {"s", 2147483647, "s2147483647.png"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        // just room for it and its terminating zero, then one byte less
        std::vector<char> buffer(c.name.size() + 1, 'x');
        // A buffer of exactly the name plus its zero is enough.
        ASSERT_TRUE(format_slice_name(buffer.data(), buffer.size(), c.prefix, c.slice));
        EXPECT_EQ(std::string(buffer.data()), c.name);
        // One byte short, the whole name cannot fit, and the call reports failure.
        EXPECT_FALSE(format_slice_name(buffer.data(), buffer.size() - 1, c.prefix, c.slice));
    }
}

TEST(ls3d_readers_death, refusals_are_error_lines)
{
    scratch_dir dir;
    png_fixture small;
    small.width = 4;
    small.height = 3;
    // Slices a000000 and a000001 differ in width; m has only slice 0, so a 2-slice read misses
    // slice 1.
    write_png(dir.file("a000000.png"), small);
    write_png(dir.file("m000000.png"), small);
    png_fixture other = small;
    other.width = 5;
    write_png(dir.file("a000001.png"), other);
    png_fixture rgb = small;
    // Colour type 2 is RGB in PNG terms, not grey.
    rgb.color_type = 2;
    write_png(dir.file("c000000.png"), rgb);
    // Plain text bytes, so the PNG signature check fails.
    write_file(dir.file("n000000.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    png_fixture wide;
    wide.width = 65536;
    // wide and tall exceed the 65535 limit of the narrow readers by one.
    write_png(dir.file("w000000.png"), wide);
    png_fixture tall;
    tall.height = 65536;
    write_png(dir.file("t000000.png"), tall);

    using reader = void (*)(const char*, int);
    // narrow marks the two readers whose sizes are limited to 65535.
    struct named_reader { const char* name; reader read; bool narrow; };
    const named_reader readers[] = {
        {"linesegmentation3d_png_threshbyte_bin_2_ls",
         [](const char* p, int n) { linesegmentation3d_png_threshbyte_bin_2_ls(p, n, 128, 255); }, true},
        {"linesegmentation3dstat_png_threshbyte_bin_2_ls",
         [](const char* p, int n) { linesegmentation3dstat_png_threshbyte_bin_2_ls(p, n, 128, 255); }, true},
        {"linesegmentation3dstatbig_png_threshbyte_bin_2_ls",
         [](const char* p, int n) { linesegmentation3dstatbig_png_threshbyte_bin_2_ls(p, n, 128, 255); }, false},
    };
    struct refusal { std::string prefix; int slices; std::string line; bool narrow_only; };
    const std::string d = dir.path() + "/";
    // 1100 characters, so the name cannot fit the 1024-byte buffer.
    const std::string long_prefix = d + std::string(1100, 'x');
    // narrow_only marks refusals statbig does not make, since it accepts these sizes.
    const refusal refusals[] = {
        {d + "m", 2, "fopen: " + d + "m000001.png", false},
        {d + "a", 2, "png_get_IHDR: should have the width and height of the first slice: " + d + "a000001.png", false},
        {d + "c", 1, "png_get_IHDR: color type should be grey: " + d + "c000000.png", false},
        {d + "n", 1, "png_check_sig: " + d + "n000000.png", false},
        {long_prefix, 1, "snprintf: file name does not fit in 1024 bytes: " + long_prefix, false},
        {d + "a", -1, "slices: should not be negative", false},
        {d + "w", 1, "png_get_IHDR: width should be at most 65535: " + d + "w000000.png", true},
        {d + "t", 1, "png_get_IHDR: height should be at most 65535: " + d + "t000000.png", true},
        {d + "a", 65536, "slices: should be at most 65535", true},
    };
    for (const named_reader& r : readers)
        for (const refusal& f : refusals) {
            // statbig reads 65536 columns, rows or slices, so these refusals are skipped for it.
            if (f.narrow_only && !r.narrow) continue;
            SCOPED_TRACE(testing::Message() << r.name << " " << f.line);
            // The expected message starts with the reader's own name, so each refusal is checked
            // against each reader.
            std::string line = "^ERROR: " + std::string(r.name) + ": " + f.line + "\n$";
            EXPECT_EXIT(
                {
                    TO_STDERR;
                    r.read(f.prefix.c_str(), f.slices);
                },
                testing::ExitedWithCode(1), testing::ContainsRegex(line));
        }
}

TEST(ls3d_records, init_and_free)
{
    // A record fresh from init must already look freed.
    linesegmentation3d p = linesegmentation3d_init();
    linesegmentation3dstat s = linesegmentation3dstat_init();
    linesegmentation3dstatbig b = linesegmentation3dstatbig_init();
    expect_empty(p);
    expect_empty(s);
    expect_empty(b);
    // Free on an empty record does nothing, and the record stays empty.
    linesegmentation3d_free(&p);  // an empty record: nothing to do
    expect_empty(p);

    scratch_dir dir;
    png_fixture f;
    f.width = 6;
    f.height = 2;
    // Row 0 has runs {0}, {2, 3} and {5}, row 1 is empty; two equal slices join each run with the
    // one above it, 3 regions in all.
    f.samples = {255, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 0};
    write_png(dir.file("r000000.png"), f);
    write_png(dir.file("r000001.png"), f);
    b = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(dir.file("r").c_str(), 2, 128, 255);
    linesegmentation3dstatbig_cc26(&b, -2);
    EXPECT_EQ(b.regions, 3);
    // The second free gets an already freed record and must leave it empty, stat totals included.
    for (int twice = 0; twice < 2; twice++) {
        linesegmentation3dstatbig_free(&b);
        expect_empty(b);
        EXPECT_EQ(b.linesegments, 0);
        EXPECT_EQ(b.voxels, 0);
        EXPECT_EQ(b.surface, 0);
    }
    s = linesegmentation3dstat_png_threshbyte_bin_2_ls(dir.file("r").c_str(), 2, 128, 255);
    // A stat record freed twice must come out empty as well.
    linesegmentation3dstat_free(&s);
    linesegmentation3dstat_free(&s);
    expect_empty(s);
}

TEST(ls3d_records, compare_columnstart)
{
    linesegment3d a{}, b{};
    a.columnstart = 65535;
    b.columnstart = 1;
    // The result is exactly 1, -1 or 0, and 65535 counts as greater than 1.
    EXPECT_EQ(linesegment3d_compare_columnstart(&a, &b), 1);
    EXPECT_EQ(linesegment3d_compare_columnstart(&b, &a), -1);
    EXPECT_EQ(linesegment3d_compare_columnstart(&a, &a), 0);
    std::vector<linesegment3d> row(5);
    const uint16_t starts[] = {40, 3, 65535, 0, 7};
    for (int i = 0; i < 5; i++) row[i].columnstart = starts[i];
    // Works as a qsort comparator, ordering a row by columnstart ascending.
    std::qsort(row.data(), row.size(), sizeof row[0], linesegment3d_compare_columnstart);
    std::vector<int> sorted;
    for (const auto& s : row) sorted.push_back(s.columnstart);
    EXPECT_EQ(sorted, (std::vector<int>{0, 3, 7, 40, 65535}));
}
