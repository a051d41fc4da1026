// The XML region lists of every flavour against the plain stdio writers of tests/support: the
// same bytes and the same totals, on labelled random volumes and images (outputs that span many
// of the writer's buffers included) and on records whose numbers are at the ends of their types.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "tests/support/files.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"
#include "tests/support/xml_reference.h"
#include "tests/support/capture.h"

namespace {

// The text printed_by collects while f runs; here, the totals a writer prints, compared with the
// reference's.
template <class F>
std::string captured(F&& f)
{
    return printed_by(f);
}

// The whole file as a byte string, so the comparison is exact even for bytes a C string would stop
// at.
std::string file_text(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Writes r with write and compares file and totals with the reference writer's.
template <class Record, class Write>
void expect_reference_output(const Record& r, Write write)
{
    scratch_dir dir;
    const std::string path = dir.file("list.xml");
    const reference_xml want = reference_xml_of(r);
    // Only the write runs inside the lambda, so only its printed totals are compared.
    EXPECT_EQ(captured([&] { write(&r, path.c_str()); }), want.totals);
    const std::string got = file_text(path);
    // Sizes are checked first and the bytes through EXPECT_TRUE with ==, so a mismatch of several
    // MiB is reported in one line rather than printed in full.
    ASSERT_EQ(got.size(), want.file.size());
    EXPECT_TRUE(got == want.file) << "the files differ";
}

// density is the share of voxels set; blobs picks blob_grid over random_grid.
struct volume_case {
    const char* name;
    int slices, rows, cols;
    double density;
    bool blobs;
};

// Empty and full volumes, single voxels, long rows (five-digit columns), and volumes whose lists
// run to several MiB.
const volume_case volume_cases[] = {
    {"one_voxel", 1, 1, 1, 1.0, false},    {"empty", 3, 4, 5, 0.0, false},
    {"full", 4, 6, 7, 1.0, false},         {"sparse", 5, 16, 20, 0.1, false},
    {"dense", 6, 17, 23, 0.6, false},      {"blobs", 12, 40, 40, 0.5, true},
    {"long_rows", 2, 3, 20000, 0.5, false}, {"many_buffers", 16, 64, 64, 0.5, false},
    {"many_blob_buffers", 24, 96, 96, 0.3, true},
};

// Lets gtest name a failing case by its name field instead of dumping its bytes.
void PrintTo(const volume_case& c, std::ostream* o) { *o << c.name; }

class xml3d_random : public testing::TestWithParam<volume_case> {};

TEST_P(xml3d_random, agrees_with_the_reference_writer)
{
    const volume_case& c = GetParam();
    // Every volume is labelled both with 6- and with 26-connectivity, and each labelling's list is
    // compared.
    for (int nbh : {6, 26}) {
        SCOPED_TRACE(nbh);
        // Fixed seeds (7 and 11) make each run draw the same volume.
        grid g = c.blobs ? blob_grid(7, c.slices, c.rows, c.cols, c.density)
                         : random_grid(11, c.slices, c.rows, c.cols, c.density);
        linesegmentation3dstatbig v = volume_from_grid<linesegmentation3dstatbig>(g);
        // One more than the voxel count, which no region count can reach; for long_rows it is 1 +
        // 2 * 3 * 20000 = 120001.
        const int room = 1 + c.slices * c.rows * c.cols;
        if (nbh == 6)
            linesegmentation3dstatbig_cc6(&v, room);
        else
            linesegmentation3dstatbig_cc26(&v, room);
        expect_reference_output(v, linesegmentation3dstatbig_2_xml);
        linesegmentation3dstatbig_free(&v);
    }
}

// Names each instance after its case, e.g.
// volumes/xml3d_random.agrees_with_the_reference_writer/full.
INSTANTIATE_TEST_SUITE_P(volumes, xml3d_random, testing::ValuesIn(volume_cases),
                         [](const testing::TestParamInfo<volume_case>& i) { return std::string(i.param.name); });

TEST(xml3d_numbers, extremes_of_every_field)
{
    using lim32 = std::numeric_limits<int32_t>;
    using lim64 = std::numeric_limits<int64_t>;
    // s[0] points at s[1], chaining the two segments of region 0 from head to tail; s[2] stands
    // alone as region 2.
    linesegment3dbig s[3] = {};
    s[0] = {lim32::min(), lim32::max(), &s[1], lim32::min(), lim32::max()};
    s[1] = {0, -1, nullptr, 9, 10};
    s[2] = {-7, 123456789, nullptr, 99999, 100000};
    region3dstatbig regions[3] = {};
    regions[0].head = &s[0];
    regions[0].tail = &s[1];
    // Counts at the ends of int64 and bounding boxes with min above max: the output must match the
    // reference for values no real labelling produces.
    regions[0].linesegments = lim64::min();
    regions[0].volume = lim64::max();
    regions[0].surface = -1;
    regions[0].minslice = lim32::min();
    regions[0].maxslice = lim32::max();
    regions[0].minrow = -1;
    regions[0].maxrow = 0;
    regions[0].mincol = 1000000000;
    regions[0].maxcol = -1000000000;
    // regions[1]: merged away (null head)
    regions[2].head = regions[2].tail = &s[2];
    regions[2].linesegments = 1;
    regions[2].volume = 10000000000LL;
    // The header too takes extreme and negative values. The count of 3 includes the region with a
    // null head, so the output for that region must match the reference's too.
    linesegmentation3dstatbig v = linesegmentation3dstatbig_init();
    v.slices = lim32::max();
    v.rows = lim32::min();
    v.cols = 0;
    v.regions = lim64::max();
    v.linesegments = lim64::min();
    v.voxels = -1;
    v.surface = 1;
    // The regions and segments live on this stack frame, so v is never passed to
    // linesegmentation3dstatbig_free.
    v.regionarray.data = regions;
    v.regionarray.count = 3;
    expect_reference_output(v, linesegmentation3dstatbig_2_xml);
}

struct image_case {
    const char* name;
    int rows, cols;
    double density;
};

const image_case image_cases[] = {
    {"one_pixel", 1, 1, 1.0},     {"empty", 5, 7, 0.0},           {"full", 9, 11, 1.0},
    {"sparse", 30, 40, 0.1},      {"dense", 31, 47, 0.6},         {"long_rows", 3, 30000, 0.5},
    {"many_buffers", 300, 300, 0.5},
};

// The grid's values as the bytes linesegmentation2d_bin_2_ls and linesegmentation2dstat_bin_2_ls
// read, one per pixel, row after row.
std::vector<unsigned char> bytes_of(const grid& g) { return std::vector<unsigned char>(g.v.begin(), g.v.end()); }

void PrintTo(const image_case& c, std::ostream* o) { *o << c.name; }

class xml2d_random : public testing::TestWithParam<image_case> {};

TEST_P(xml2d_random, every_flavour_agrees_with_the_reference_writer)
{
    const image_case& c = GetParam();
    const grid g = random_grid(13, 1, c.rows, c.cols, c.density);
    const std::vector<unsigned char> b = bytes_of(g);
    // As in the volume test, one more than the pixel count, e.g. 1 + 300 * 300 = 90001 for
    // many_buffers.
    const int room = 1 + c.rows * c.cols;
    scratch_dir dir;
    // The same samples saved as a PNG, since the statbig flavour is loaded from a file.
    png_fixture f;
    f.width = c.cols;
    f.height = c.rows;
    f.samples.assign(g.v.begin(), g.v.end());
    const std::string png = dir.file("image.png");
    write_png(png, f);
    for (int nbh : {4, 8}) {
        SCOPED_TRACE(nbh);
        // Generic, because each flavour has its own record type and its own cc4 and cc8 functions.
        auto label = [nbh, room](auto* im, auto cc4, auto cc8) { nbh == 4 ? cc4(im, room) : cc8(im, room); };

        linesegmentation2d plain = linesegmentation2d_bin_2_ls(b.data(), c.rows, c.cols, 1, 0);
        label(&plain, linesegmentation2d_cc4, linesegmentation2d_cc8);
        expect_reference_output(plain, linesegmentation2d_2_xml);
        linesegmentation2d_free(&plain);

        linesegmentation2dstat stat = linesegmentation2dstat_bin_2_ls(b.data(), c.rows, c.cols, 1, 0);
        label(&stat, linesegmentation2dstat_cc4, linesegmentation2dstat_cc8);
        expect_reference_output(stat, linesegmentation2dstat_2_xml);
        linesegmentation2dstat_free(&stat);

        linesegmentation2dstatbig big = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png.c_str(), 1, 255);
        label(&big, linesegmentation2dstatbig_cc4, linesegmentation2dstatbig_cc8);
        expect_reference_output(big, linesegmentation2dstatbig_2_xml);
        linesegmentation2dstatbig_free(&big);
    }
}

INSTANTIATE_TEST_SUITE_P(images, xml2d_random, testing::ValuesIn(image_cases),
                         [](const testing::TestParamInfo<image_case>& i) { return std::string(i.param.name); });

TEST(xml2d_numbers, extremes_of_every_field)
{
    // plain and stat: 16-bit columns, 32-bit rows; unsigned 32-bit statistics
    linesegment2d s[2] = {};
    // Numbers at the ends of the ranges the comment above gives; s[0] points at s[1].
    s[0] = {std::numeric_limits<int32_t>::min(), &s[1], 0, 65535};
    s[1] = {std::numeric_limits<int32_t>::max(), nullptr, 65535, 65535};
    // plain_regions[0] keeps a null head; region 1 holds the chain.
    region2d plain_regions[2] = {};
    plain_regions[1].head = &s[0];
    plain_regions[1].tail = &s[1];
    linesegmentation2d plain = linesegmentation2d_init();
    plain.regionarray.data = plain_regions;
    plain.regionarray.count = 2;
    expect_reference_output(plain, linesegmentation2d_2_xml);

    // The same segments again, now as region 0, with region 1 left empty.
    region2dstat stat_regions[2] = {};
    stat_regions[0].head = &s[0];
    stat_regions[0].tail = &s[1];
    stat_regions[0].linesegments = UINT32_MAX;
    // Values above INT32_MAX, such as 0x80000000 and UINT32_MAX, must come out unsigned, as the
    // reference prints them.
    stat_regions[0].surface = 0x80000000u;
    stat_regions[0].perimeter = 7;
    stat_regions[0].minrow = 65535;
    stat_regions[0].mincol = 65535;
    linesegmentation2dstat stat = linesegmentation2dstat_init();
    stat.rows = std::numeric_limits<int32_t>::min();
    stat.cols = std::numeric_limits<int32_t>::max();
    stat.regions = UINT32_MAX;
    stat.linesegments = 0x80000000u;
    stat.pixels = 1;
    stat.perimeter = 4000000000u;
    stat.regionarray.data = stat_regions;
    stat.regionarray.count = 2;
    expect_reference_output(stat, linesegmentation2dstat_2_xml);

    // statbig: 32-bit columns and boxes, 64-bit statistics
    using lim64 = std::numeric_limits<int64_t>;
    // t[0] points at t[1]; the values test 32-bit columns at both ends of int32.
    linesegment2dbig t[2] = {};
    t[0] = {-5, &t[1], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    t[1] = {0, nullptr, 1234567890, std::numeric_limits<int32_t>::max()};
    region2dstatbig big_regions[2] = {};
    big_regions[0].head = &t[0];
    big_regions[0].tail = &t[1];
    big_regions[0].linesegments = lim64::min();
    big_regions[0].surface = lim64::max();
    big_regions[0].perimeter = -1;
    big_regions[0].minrow = std::numeric_limits<int32_t>::min();
    big_regions[0].maxcol = std::numeric_limits<int32_t>::max();
    // A negative column count in the header, with 64-bit totals beyond the 32-bit range in either
    // sign.
    linesegmentation2dstatbig big = linesegmentation2dstatbig_init();
    big.rows = 3;
    big.cols = -3;
    big.regions = lim64::max();
    big.linesegments = lim64::min();
    big.pixels = 10000000000LL;
    big.perimeter = -10000000000LL;
    big.regionarray.data = big_regions;
    big.regionarray.count = 2;
    expect_reference_output(big, linesegmentation2dstatbig_2_xml);
}

}  // namespace
