// Mask slices of line-segment volumes: the files read back equal the volume's voxels, their names,
// and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

namespace {

// Collects the bare file names in dir, so that stray or missing files show up in one comparison.
std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string slice_name(int i)
{
    char name[32];
    // The slice number is zero-padded to four digits: slice 3 gives data0003.png.
    std::snprintf(name, sizeof name, "data%04i.png", i);
    return name;
}

// Every slice file holds 255 exactly on g's voxels, 0 elsewhere, and there is one file per slice.
void expect_slices(const std::string& dir, const grid& g)
{
    std::set<std::string> want;
    for (int z = 0; z < g.slices; z++) want.insert(slice_name(z));
    // Exactly one file per slice and nothing else.
    ASSERT_EQ(files_in(dir), want);
    for (int z = 0; z < g.slices; z++) {
        bytematrix m = greyscale_png_2_bytematrix((dir + "/" + slice_name(z)).c_str());
        ASSERT_EQ(m.rows, g.rows);
        ASSERT_EQ(m.cols, g.cols);
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++)
                ASSERT_EQ(m.row[y][x], g.at(z, y, x) ? 255 : 0) << "slice " << z << " (" << y << ", " << x << ")";
        bytematrix_free(&m);
    }
}

TEST(ls3d_masks, slices_read_back_as_the_volume)
{
    // One segment [1, 2] in slice 1, row 0.
    grid g = draw("..../..../....|.##./..../....");
    scratch_dir dir;
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(g);
    linesegmentation3dstat_ls_2_png(&v, dir.path().c_str());
    linesegmentation3dstat_free(&v);
    expect_slices(dir.path(), g);

    // Random volumes of both flavours, rows with no run and rows of one run across.
    const int shapes[][3] = {{1, 1, 1}, {3, 5, 17}, {12, 4, 9}, {2, 1, 64}};
    for (int i = 0; i < 4; i++) {
        grid r = random_grid(100 + i, shapes[i][0], shapes[i][1], shapes[i][2], 0.2 + 0.2 * i);
        // Slice 0, row 0 is forced into a single run across the whole row.
        for (int x = 0; x < r.cols; x++) r.at(0, 0, x) = 1;
        if (r.rows > 1)
            for (int x = 0; x < r.cols; x++) r.at(r.slices - 1, 1, x) = 0;
        scratch_dir a, b;
        linesegmentation3dstat s = volume_from_grid<linesegmentation3dstat>(r);
        linesegmentation3dstat_ls_2_png(&s, a.path().c_str());
        linesegmentation3dstat_free(&s);
        expect_slices(a.path(), r);
        // The same volume in the other flavour goes through the same call and must give the same
        // files.
        linesegmentation3d p = volume_from_grid<linesegmentation3d>(r);
        linesegmentation3dstat_ls_2_png(&p, b.path().c_str());
        linesegmentation3d_free(&p);
        expect_slices(b.path(), r);
    }
}

TEST(ls3d_masks, no_slices_no_files)
{
    scratch_dir dir;
    linesegmentation3dstat v = linesegmentation3dstat_init();
    // A volume with no slices writes no files, and the empty directory is still accepted.
    linesegmentation3dstat_ls_2_png(&v, dir.path().c_str());
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(ls3d_masks, refusals)
{
    scratch_dir dir;
    // The subdirectory is never created, so opening the first slice file inside it fails.
    const std::string missing = dir.file("missing");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(draw("#."));
            linesegmentation3dstat_ls_2_png(&v, missing.c_str());
        },
        testing::ExitedWithCode(1), "ERROR: bytematrix_2_greyscale_png: fopen: .*/missing/data0000.png");
    // The name would not fit the 1024-byte buffer: nothing is written.
    const std::string long_dir = dir.path() + "/" + std::string(1024, 'd');
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(draw("#."));
            linesegmentation3dstat_ls_2_png(&v, long_dir.c_str());
        },
        testing::ExitedWithCode(1),
        "ERROR: linesegmentation3dstat_ls_2_png: snprintf: file name does not fit in 1024 bytes");
    // A segment past the last column would be drawn outside the image.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(draw("#."));
            v.slicetable[0][0].data[0].columnend = 2;
            linesegmentation3dstat_ls_2_png(&v, dir.path().c_str());
        },
        testing::ExitedWithCode(1), "ERROR: linesegmentation3dstat_ls_2_png: segment: reaches past the volume's columns");
    // The refused calls ran in child processes, yet none of them left a file in the shared
    // directory.
    EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
