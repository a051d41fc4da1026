/*
 * Tests the greyscale PNG reader and writer. They check how low bit depths expand to bytes, the
 * matrix shape, the exact error line and exit status 1 for refused, damaged or mismatched files,
 * peak memory when ancillary text chunks are present, and that written files read back. Fixtures
 * come either from write_png or, byte by byte, from put_chunk and png_with, using zlib for CRCs
 * and compression. Each death test first points standard output at standard error with dup2, so
 * the reader's error line reaches the stream that EXPECT_EXIT matches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"

namespace {

// Sets only size, depth and samples, so every other fixture field keeps its default; callers
// change colour type, interlacing or tRNS on the returned copy.
png_fixture grey(int width, int height, int bit_depth, std::vector<uint16_t> samples)
{
    png_fixture f;
    f.width = width;
    f.height = height;
    f.bit_depth = bit_depth;
    f.samples = std::move(samples);
    return f;
}

// Copies rows times cols bytes out of the matrix and frees it, so callers compare a plain vector.
std::vector<unsigned char> read_matrix(const std::string& path)
{
    bytematrix m = greyscale_png_2_bytematrix(path.c_str());
    std::vector<unsigned char> out(m.data, m.data + static_cast<size_t>(m.rows) * m.cols);
    bytematrix_free(&m);
    return out;
}

// Offset of the first byte of the first IDAT chunk's data.
size_t idat_data(const std::vector<uint8_t>& file)
{
    // Steps from chunk to chunk after the 8-byte signature, each chunk taking 12 bytes plus its
    // data; 0 can mean "not found" because any chunk's data starts at offset 16 or later.
    for (size_t i = 8; i + 8 <= file.size();) {
        uint32_t length = (uint32_t(file[i]) << 24) | (file[i + 1] << 16) | (file[i + 2] << 8) | file[i + 3];
        if (std::memcmp(&file[i + 4], "IDAT", 4) == 0) return i + 8;
        i += 12 + length;
    }
    return 0;
}

}  // namespace

TEST(png_read, small_depths_expand_to_bytes)
{
    scratch_dir dir;
    // Samples are scaled so the largest value at each depth becomes 255, so depth 2 multiplies by
    // 85 and depth 4 by 17; for example 8 at depth 4 gives 136.
    struct { int depth; std::vector<uint16_t> in; std::vector<unsigned char> out; } cases[] = {
        {1, {0, 1, 1, 0, 1}, {0, 255, 255, 0, 255}},
        {2, {0, 1, 2, 3, 1}, {0, 85, 170, 255, 85}},
        {4, {3, 0, 15, 8, 1}, {51, 0, 255, 136, 17}},
        {8, {0, 1, 128, 254, 255}, {0, 1, 128, 254, 255}},
    };
    for (auto& c : cases) {
        std::string path = dir.file("d" + std::to_string(c.depth) + ".png");
        write_png(path, grey(5, 1, c.depth, c.in));
        EXPECT_EQ(read_matrix(path), c.out) << "bit depth " << c.depth;
    }
}

TEST(png_read, matrix_has_rows_of_height_and_cols_of_width)
{
    scratch_dir dir;
    std::vector<uint16_t> s(15);
    for (int i = 0; i < 15; i++) s[i] = static_cast<uint16_t>(i * 10);
    write_png(dir.file("a.png"), grey(5, 3, 8, s));
    bytematrix m = greyscale_png_2_bytematrix(dir.file("a.png").c_str());
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 5);
    // Row 2, column 1 of a 5-wide image is sample 2 * 5 + 1 = 11, written as 110.
    EXPECT_EQ(m.row[2][1], 110);
    bytematrix_free(&m);

    // The filling form writes width x height bytes and nothing beyond.
    std::vector<unsigned char> buffer(20, 0xee);
    // The 0xee bytes past the first 15 act as sentinels for any write beyond the image.
    greyscale_png_2_bytematrix(dir.file("a.png").c_str(), buffer.data());
    for (int i = 0; i < 15; i++) EXPECT_EQ(buffer[i], i * 10);
    for (int i = 15; i < 20; i++) EXPECT_EQ(buffer[i], 0xee);
}

TEST(png_read, refusals_name_the_check_and_the_file)
{
    scratch_dir dir;
    auto fixture = [&](const std::string& name, png_fixture f) {
        write_png(dir.file(name), f);
        return dir.file(name);
    };
    // Empty sample lists are enough here, since each of these files is refused on its header
    // before any pixels are read.
    png_fixture interlaced = grey(4, 4, 8, {});
    interlaced.interlaced = true;
    png_fixture interlaced_trns = interlaced;
    interlaced_trns.trns = true;
    png_fixture trns = grey(4, 4, 8, {});
    trns.trns = true;
    png_fixture rgb = grey(2, 2, 8, {});
    rgb.color_type = PNG_COLOR_TYPE_RGB;
    png_fixture rgb_trns = rgb;
    rgb_trns.trns = true;
    png_fixture palette = grey(2, 2, 1, {});
    palette.color_type = PNG_COLOR_TYPE_PALETTE;

    write_file(dir.file("short.png"), {0x89, 'P', 'N', 'G', 0x0d});
    write_file(dir.file("text.png"), std::vector<uint8_t>(64, 'x'));

    const std::string e = "ERROR: greyscale_png_2_bytematrix: ";
    // The paired cases fix the order of the checks: an interlaced file with tRNS is reported as
    // interlaced, and an RGB file with tRNS is reported for tRNS before its colour type. The
    // five-byte file is shorter than the signature, and a palette image at depth 1 fails on colour
    // type.
    struct { std::string path, line; } cases[] = {
        {dir.file("missing.png"), "fopen: " + dir.file("missing.png")},
        {dir.file("short.png"), "png_check_sig: " + dir.file("short.png")},
        {dir.file("text.png"), "png_check_sig: " + dir.file("text.png")},
        {fixture("i.png", interlaced), "png_get_IHDR: should not be interlaced: " + dir.file("i.png")},
        {fixture("it.png", interlaced_trns), "png_get_IHDR: should not be interlaced: " + dir.file("it.png")},
        {fixture("t.png", trns), "png_get_tRNS: should not contain alpha channel: " + dir.file("t.png")},
        {fixture("rt.png", rgb_trns), "png_get_tRNS: should not contain alpha channel: " + dir.file("rt.png")},
        {fixture("rgb.png", rgb), "png_get_IHDR: color type should be grey: " + dir.file("rgb.png")},
        {fixture("p.png", palette), "png_get_IHDR: color type should be grey: " + dir.file("p.png")},
        {fixture("16.png", grey(2, 2, 16, {1, 2, 3, 4})), "png_get_IHDR: bit depth should be <= 8: " + dir.file("16.png")},
    };
    for (auto& c : cases) {
        // HasSubstr lets other output come before the line, but the line must end with the
        // newline.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                greyscale_png_2_bytematrix(c.path.c_str());
            },
            testing::ExitedWithCode(1), testing::HasSubstr(e + c.line + "\n"))
            << c.path;
    }
}

TEST(png_read, damaged_data_gives_an_error_line_not_an_abort)
{
    scratch_dir dir;
    std::vector<uint16_t> s(64 * 64);
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<uint16_t>((i * 7) % 256);
    write_png(dir.file("good.png"), grey(64, 64, 8, s));
    std::vector<uint8_t> file = read_file(dir.file("good.png"));
    size_t data = idat_data(file);
    ASSERT_GT(data, 0u);

    std::vector<uint8_t> crc = file;
    // Flipping one byte of the IDAT data makes the chunk's stored CRC wrong; the truncated copy
    // ends 20 bytes into that data.
    crc[data + 10] ^= 0x5a;
    write_file(dir.file("crc.png"), crc);
    std::vector<uint8_t> truncated(file.begin(), file.begin() + static_cast<long>(data) + 20);
    write_file(dir.file("truncated.png"), truncated);

    for (const char* name : {"crc.png", "truncated.png"}) {
        std::string path = dir.file(name);
        // MatchesRegex must match the whole output, so the line has to be the only output; which
        // png_read_ step reports the fault and its message may vary.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                greyscale_png_2_bytematrix(path.c_str());
            },
            testing::ExitedWithCode(1),
            testing::MatchesRegex("ERROR: greyscale_png_2_bytematrix: png_read_[a-z_]+: .+: " + path + "\n"))
            << name;
    }
}

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    // Appends v in big-endian order, most significant byte first, as PNG stores it.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk as PNG stores it; with a declared length, only its head: the length, the type and what
// data there is, no CRC (a file that ends inside the chunk).
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data, uint32_t declared = 0)
{
    // The length field covers only the data; the CRC starts at the type, whose offset is kept in
    // at.
    put_u32(out, declared ? declared : static_cast<uint32_t>(data.size()));
    size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    if (declared) return;
    // Per the PNG format, the CRC covers the type and the data but not the length.
    put_u32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at))));
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw)
{
    // compressBound gives a buffer large enough for any input; compress2 at level 9 writes the
    // zlib stream that IDAT holds, and n becomes its real size.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(n);
    return out;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An 8-bit grey image of 4 x 2 pixels (0, 255, 0, 255 in each row) with the given chunks between
// its header and its data; a chunk that declares a length ends the file.
struct extra_chunk {
    const char* type;
    std::vector<uint8_t> data;
    uint32_t declared = 0;
};
// IHDR holds width 4, height 2, depth 8, colour type 0 (grey) and zero compression, filter and
// interlace methods.
std::vector<uint8_t> png_with(const std::vector<extra_chunk>& extra)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    put_chunk(out, "IHDR", {0, 0, 0, 4, 0, 0, 0, 2, 8, 0, 0, 0, 0});
    for (const extra_chunk& c : extra) {
        put_chunk(out, c.type, c.data, c.declared);
        if (c.declared) return out;
    }
    // Two rows of five bytes, each a filter byte 0 followed by the four pixels.
    put_chunk(out, "IDAT", deflated({0, 0, 255, 0, 255, 0, 0, 255, 0, 255}));
    put_chunk(out, "IEND", {});
    return out;
}

long own_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is the peak resident size in KiB; the tests compare a child's peak with
    // this process's.
    return usage.ru_maxrss;
}

}  // namespace

// The readers use no ancillary chunk: a tiny file whose text chunk declares 2 GiB ends in the
// usual error line without libpng making room for it, and ordinary chunks are no trouble.
TEST(png_read, text_chunks_cost_no_memory)
{
    scratch_dir dir;
    // The keyword, a NUL separator and 1000 bytes of text; the chunk declares 0x7fffffff bytes
    // while the file ends right after the filler.
    const std::vector<uint8_t> filler = bytes_of("Comment" + std::string(1, '\0') + std::string(1000, 'x'));
    const uint32_t huge = 0x7fffffff;
    struct reader {
        const char* func;
        std::function<void(const std::string& path)> read;  // path names slice 0 of a one-slice stack
    };
    const reader readers[] = {
        {"greyscale_png_2_bytematrix", [](const std::string& p) { read_matrix(p + "000000.png"); }},
        {"linesegmentation3dstatbig_png_threshbyte_bin_2_ls",
         [](const std::string& p) {
             linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(p.c_str(), 1, 128, 255);
             linesegmentation3dstatbig_free(&v);
         }},
        {"linesegmentation2d_png_threshbyte_bin_2_ls",
         [](const std::string& p) {
             linesegmentation2d im = linesegmentation2d_png_threshbyte_bin_2_ls((p + "000000.png").c_str(), 128, 255);
             linesegmentation2d_free(&im);
         }},
    };
    for (const char* type : {"tEXt", "zTXt", "iTXt"}) {
        const std::string prefix = dir.file(type);
        // One file serves all three readers: the 3D reader is given the prefix and one slice, and
        // the others get the slice 0 name.
        write_file(prefix + "000000.png", png_with({{type, filler, huge}}));
        for (const reader& r : readers) {
            SCOPED_TRACE(std::string(type) + " " + r.func);
            // Each read runs in a child, so its exit status, output and peak memory are taken
            // apart from this process.
            child_result c = in_child([&] { r.read(prefix); });
            EXPECT_EQ(c.status, 1);
            EXPECT_EQ(c.out, std::string("ERROR: ") + r.func + ": png_read_info: Read Error: " + prefix + "000000.png\n");
            // 64 << 10 KiB is 64 MiB above the parent's peak, far below the 2 GiB that the chunk
            // declares.
            EXPECT_LT(c.max_rss_kib, own_rss_kib() + (64 << 10)) << "KiB at the peak";
        }
    }

    // Text, compressed text that inflates to 16 MiB and international text, all of it valid.
    std::vector<uint8_t> ztxt = bytes_of("Title");
    // Keyword "Title", its NUL terminator and compression method 0, then the deflated 16 MiB of
    // text.
    ztxt.insert(ztxt.end(), {0, 0});
    std::vector<uint8_t> inflating = deflated(std::vector<uint8_t>(16 << 20, 'a'));
    ztxt.insert(ztxt.end(), inflating.begin(), inflating.end());
    std::vector<uint8_t> itxt = bytes_of("Author");
    // After the keyword come its NUL, compression flag 0, method 0, an empty language tag and an
    // empty translated keyword, each ending in NUL, then the text.
    itxt.insert(itxt.end(), {0, 0, 0, 0, 0});
    for (char c : std::string("someone")) itxt.push_back(static_cast<uint8_t>(c));
    const std::string path = dir.file("text.png");
    write_file(path, png_with({{"tEXt", bytes_of("Comment" + std::string(1, '\0') + "a slice")}, {"zTXt", ztxt}, {"iTXt", itxt}}));
    child_result c = in_child([&] {
        std::vector<unsigned char> m = read_matrix(path);
        // The child reports through its output, so the parent checks both the pixels and the
        // status.
        std::printf("%s", m == std::vector<unsigned char>{0, 255, 0, 255, 0, 255, 0, 255} ? "read" : "wrong pixels");
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "read");
    // A 32 MiB limit is only twice the inflated size of the zTXt text.
    EXPECT_LT(c.max_rss_kib, own_rss_kib() + (32 << 10)) << "KiB at the peak";
}

TEST(png_read, slice_of_another_size_is_refused)
{
    scratch_dir dir;
    write_png(dir.file("a.png"), grey(5, 3, 8, {}));
    std::vector<unsigned char> buffer(15);
    // With rows 3 and cols 5 the call matches the file and returns; the swapped 5 by 3 call is the
    // one refused.
    greyscale_png_2_bytematrix(dir.file("a.png").c_str(), buffer.data(), 3, 5);
    std::string path = dir.file("a.png");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            greyscale_png_2_bytematrix(path.c_str(), buffer.data(), 5, 3);
        },
        testing::ExitedWithCode(1),
        testing::HasSubstr("ERROR: greyscale_png_2_bytematrix: png_get_IHDR: should have the width and height of the first slice: " + path));
}

TEST(png_write, round_trip_and_unwritable_file)
{
    scratch_dir dir;
    std::vector<unsigned char> data(7 * 4);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 9);
    // Arguments are rows 4 and cols 7, so the file is 7 wide; i * 9 wraps modulo 256 through the
    // cast.
    bytematrix_2_greyscale_png(data.data(), 4, 7, dir.file("w.png").c_str());
    bytematrix m = greyscale_png_2_bytematrix(dir.file("w.png").c_str());
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.cols, 7);
    EXPECT_EQ(std::vector<unsigned char>(m.data, m.data + 28), data);
    bytematrix_free(&m);

    std::string bad = dir.file("no/such/folder/w.png");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            bytematrix_2_greyscale_png(data.data(), 4, 7, bad.c_str());
        },
        testing::ExitedWithCode(1), testing::HasSubstr("ERROR: bytematrix_2_greyscale_png: fopen: " + bad));
    // Writes to /dev/full fail with no space, so this checks that a failed write also exits with
    // an error line; only the prefix is fixed.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                bytematrix_2_greyscale_png(data.data(), 4, 7, "/dev/full");
            },
            testing::ExitedWithCode(1), testing::HasSubstr("ERROR: bytematrix_2_greyscale_png: "));
    }
}

TEST(png_write, random_image_is_deterministic_and_follows_density)
{
    scratch_dir dir;
    random_2_binary_png(33, 17, 0.5, dir.file("r1.png").c_str());
    random_2_binary_png(33, 17, 0.5, dir.file("r2.png").c_str());
    // The same arguments must give byte-identical files.
    EXPECT_EQ(read_file(dir.file("r1.png")), read_file(dir.file("r2.png")));

    std::vector<unsigned char> half = read_matrix(dir.file("r1.png"));
    ASSERT_EQ(half.size(), 33u * 17u);
    size_t set = 0;
    for (unsigned char b : half) {
        EXPECT_TRUE(b == 0 || b == 255);
        set += b == 255;
    }
    // 33 * 17 = 561 pixels, so at density 0.5 the number set must fall strictly between 187 and
    // 374.
    EXPECT_GT(set, half.size() / 3);
    EXPECT_LT(set, half.size() * 2 / 3);

    // Densities at or below 0, and NaN, give all 0; those at or above 1 give all 255.
    struct { double density; unsigned char value; } cases[] = {{0.0, 0}, {-1.0, 0}, {1.0, 255}, {2.0, 255}, {NAN, 0}};
    for (auto c : cases) {
        random_2_binary_png(3, 9, c.density, dir.file("c.png").c_str());
        EXPECT_EQ(read_matrix(dir.file("c.png")), std::vector<unsigned char>(27, c.value)) << c.density;
    }
}
