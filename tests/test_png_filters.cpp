// Every row that the PNG writers write carries filter type None: the IDAT stream, inflated, holds
// one filter byte 0 in front of each row.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
#include "tests/support/volumes.h"

namespace {

uint32_t big_endian(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

struct png_rows {
    uint32_t width = 0, height = 0;
    int bit_depth = 0;
    std::vector<int> filters;  // the filter byte of each row, in order
    bool complete = false;     // the inflated stream holds exactly height rows
};

png_rows rows_of(const std::string& path)
{
    const std::vector<uint8_t> file = read_file(path);
    png_rows r;
    std::vector<uint8_t> idat;
    for (size_t i = 8; i + 12 <= file.size();) {
        uint32_t length = big_endian(&file[i]);
        const uint8_t* type = &file[i + 4];
        const uint8_t* data = &file[i + 8];
        if (i + 12 + length > file.size()) break;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            r.width = big_endian(data);
            r.height = big_endian(data + 4);
            r.bit_depth = data[8];
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idat.insert(idat.end(), data, data + length);
        }
        i += 12 + length;
    }
    const size_t row_bytes = (static_cast<size_t>(r.width) * r.bit_depth + 7) / 8 + 1;
    std::vector<uint8_t> raw(row_bytes * r.height + 1);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK) return r;
    r.complete = raw_size == row_bytes * r.height;
    for (size_t i = 0; i + row_bytes <= raw_size; i += row_bytes) r.filters.push_back(raw[i]);
    return r;
}

void expect_unfiltered(const std::string& path, uint32_t width, uint32_t height, int bit_depth)
{
    SCOPED_TRACE(path);
    png_rows r = rows_of(path);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
    EXPECT_EQ(r.bit_depth, bit_depth);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.filters, std::vector<int>(height, 0));
}

// Images on which an adaptive choice of filters takes Sub, Up or Paeth for most rows.
std::vector<unsigned char> image(const char* kind, int rows, int cols)
{
    std::vector<unsigned char> b(static_cast<size_t>(rows) * cols);
    const std::string k = kind;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            unsigned char& v = b[static_cast<size_t>(y) * cols + x];
            if (k == "ramp")
                v = static_cast<unsigned char>(x * 3 + y);
            else if (k == "stripes")
                v = static_cast<unsigned char>((x / 3) % 2 ? 255 : 0);
            else
                v = static_cast<unsigned char>((x * 7919 + y * 104729) >> 3);
        }
    return b;
}

TEST(png_filters, eight_bit_rows_are_unfiltered)
{
    scratch_dir dir;
    struct { const char* kind; int rows, cols; } cases[] = {
        {"ramp", 64, 200}, {"stripes", 50, 301}, {"texture", 128, 128}, {"ramp", 1, 1}, {"texture", 300, 7}};
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.kind) + std::to_string(c.rows) + "x" + std::to_string(c.cols) + ".png");
        bytematrix_2_greyscale_png(image(c.kind, c.rows, c.cols).data(), c.rows, c.cols, path.c_str());
        expect_unfiltered(path, c.cols, c.rows, 8);
    }
}

TEST(png_filters, one_bit_random_rows_are_unfiltered)
{
    scratch_dir dir;
    const int sizes[][2] = {{1, 1}, {40, 13}, {97, 256}, {256, 97}};
    for (const auto& s : sizes) {
        const std::string path = dir.file("r" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + ".png");
        random_2_binary_png(s[0], s[1], 0.5, path.c_str());
        expect_unfiltered(path, s[1], s[0], 1);
    }
}

TEST(png_filters, mask_slices_are_unfiltered)
{
    scratch_dir dir;
    grid g = blob_grid(5, 6, 90, 120, 0.4);
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(g);
    linesegmentation3dstat_ls_2_png(&v, dir.path().c_str());
    linesegmentation3dstat_free(&v);
    for (int z = 0; z < g.slices; z++) {
        char name[32];
        std::snprintf(name, sizeof name, "data%04i.png", z);
        expect_unfiltered(dir.file(name), 120, 90, 8);
    }
}

}  // namespace
