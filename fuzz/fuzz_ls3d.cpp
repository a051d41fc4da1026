// Arbitrary bytes as PNG slice files through the statbig reader, both labelling passes and the
// XML writer.
//
// Input: byte 0 holds the slice count - 1 (bits 0-1), the form of the rest (bit 2), the
// neighbourhood of the first pass (bit 3) and region_alloc + 3 (bits 4-7); bytes 1 and 2 are the
// thresholds. Raw form: the rest is cut into one file per slice, used as it is. Encoded form:
// rows, cols and bit depth follow, and the remaining bytes become the pixels of valid PNGs, so
// that the labelling sees deep inputs too.
//
// The reader ends the process on a file it refuses, which would end the fuzzing run; the same
// checks are made here first with libpng (decoding every row as the reader does), and only
// files that pass them are handed to it.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ls3d/ls3d.h"
#include "ls3d/slice_name.h"

namespace {

constexpr int max_pixels = 1 << 14;  // per slice; keeps one input fast

std::string prefix;  // "<scratch folder>/s"

std::string slice_path(int z)
{
    char name[4096];  // the scratch folder's name is short
    if (!format_slice_name(name, sizeof name, prefix.c_str(), z)) std::abort();
    return name;
}

void remove_scratch()
{
    for (int z = 0; z < 4; z++) std::remove(slice_path(z).c_str());
    std::remove((prefix + ".xml").c_str());
    std::remove(prefix.substr(0, prefix.size() - 2).c_str());
}

struct memory_source {
    const uint8_t* data;
    size_t size, at;
};

void read_memory(png_structp png, png_bytep out, png_size_t n)
{
    auto* m = static_cast<memory_source*>(png_get_io_ptr(png));
    if (m->size - m->at < n) png_error(png, "end of data");
    std::memcpy(out, m->data + m->at, n);
    m->at += n;
}

void quiet(png_structp, png_const_charp) {}
[[noreturn]] void refuse(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The reader's checks and decoding, without ending the process: the grey values of the slice,
// or false where the reader would refuse the file.
bool decodes_as_the_reader_would(const std::vector<uint8_t>& file, int& width, int& height, std::vector<uint8_t>& pixels)
{
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, refuse, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    memory_source source{file.data(), file.size(), 8};
    std::vector<uint8_t> row;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, read_memory);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        png_uint_32 w, h;
        int depth, colour, interlace;
        png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
        bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (interlace == 0 && !trns && colour == 0 && depth <= 8 && static_cast<uint64_t>(w) * h <= max_pixels) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_read_update_info(png, info);
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            row.resize(w);
            pixels.clear();
            for (png_uint_32 y = 0; y < h; y++) {
                png_read_row(png, row.data(), nullptr);
                pixels.insert(pixels.end(), row.begin(), row.end());
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

void append_bytes(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void no_flush(png_structp) {}

std::vector<uint8_t> encode(int rows, int cols, int depth, const uint8_t* values, size_t count, size_t& next)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, cols, rows, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (depth < 8) png_set_packing(png);
    std::vector<uint8_t> row(cols);
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            uint8_t v = count ? values[next++ % count] : 0;
            row[x] = static_cast<uint8_t>(v & ((1 << depth) - 1));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A list closes on its record and adds up to its counts.
void check(const linesegmentation3dstatbig& v, int64_t selected)
{
    int64_t voxels = 0;
    for (int i = 0; i < v.regionarray.count; i++) {
        const region3dstatbig& r = v.regionarray.data[i];
        int64_t n = 0, vox = 0;
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            n++;
            vox += s->columnend - s->columnstart + 1;
            if (s == r.tail) break;
        }
        if (n != r.linesegments || vox != r.volume) __builtin_trap();
        if (reinterpret_cast<const void*>(r.tail->next) != static_cast<const void*>(&r)) __builtin_trap();
        voxels += vox;
    }
    if (voxels != selected || v.voxels != selected || v.regions != v.regionarray.count) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The passes print "|" and the writer the totals: keep libFuzzer's report readable.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    char dir[] = "/tmp/orvane-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    prefix = std::string(dir) + "/s";
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int slices = 1 + (data[0] & 3);
    const bool encoded = (data[0] & 4) != 0;
    const int first_nbh = (data[0] & 8) ? 26 : 6;
    const int region_alloc = (data[0] >> 4) - 3;
    const uint8_t low = data[1], high = data[2];
    data += 3;
    size -= 3;

    std::vector<std::vector<uint8_t>> files(slices);
    if (encoded) {
        if (size < 3) return 0;
        int rows = 1 + data[0] % 16, cols = 1 + data[1] % 48;
        const int depths[] = {1, 2, 4, 8};
        int depth = depths[data[2] % 4];
        size_t next = 0;
        for (auto& f : files) f = encode(rows, cols, depth, data + 3, size - 3, next);
    } else {
        size_t part = size / slices;
        for (int z = 0; z < slices; z++) {
            size_t from = z * part, to = z + 1 == slices ? size : from + part;
            files[z].assign(data + from, data + to);
        }
    }

    int64_t selected = 0;
    int width0 = 0, height0 = 0;
    std::vector<uint8_t> pixels;
    for (int z = 0; z < slices; z++) {
        int w, h;
        if (!decodes_as_the_reader_would(files[z], w, h, pixels)) return 0;
        if (z == 0) width0 = w, height0 = h;
        if (w != width0 || h != height0) return 0;
        for (uint8_t p : pixels) selected += low <= p && p <= high;
        if (!write_file(slice_path(z), files[z])) std::abort();
    }

    linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), slices, low, high);
    for (int nbh : {first_nbh, 32 - first_nbh}) {
        if (nbh == 26)
            linesegmentation3dstatbig_cc26(&v, region_alloc);
        else
            linesegmentation3dstatbig_cc6(&v, region_alloc);
        check(v, selected);
    }
    linesegmentation3dstatbig_2_xml(&v, (prefix + ".xml").c_str());
    linesegmentation3dstatbig_free(&v);
    return 0;
}
