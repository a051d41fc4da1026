// Writes seeds for the fuzz targets from slices shaped as users' slices are: smooth noise at
// several sizes, smoothing radii and thresholds, small blob stacks, and windows of the sample
// stack (tools/orvane_make_sample) when its prefix is given:
//   orvane_fuzz_seeds FOLDER [SAMPLE_PREFIX SAMPLE_SLICES]
// FOLDER/ls3d/ gets inputs of fuzz_ls3d (PNG slice files, as written by libpng's defaults and by
// the program's own writer, and pixels for its encoded form), FOLDER/streams/ calls of
// fuzz_streams over pools of the same values. Deterministic.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/streams_input.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
#include "tests/support/tool_main.h"
#include "tests/support/volumes.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_streams_input;

constexpr size_t max_len = 4096;  // scripts/fuzz.sh runs the targets with -max_len=4096

// A grey stack: slices x rows x cols values 0..255, slice-major.
struct stack {
    int slices = 0, rows = 0, cols = 0;
    std::vector<uint8_t> v;
    const uint8_t* slice(int z) const { return v.data() + static_cast<size_t>(z) * rows * cols; }
};

// Smooth noise stretched to the full byte range.
stack smooth_stack(uint64_t seed, int slices, int rows, int cols, int radius)
{
    const std::vector<float> f = smooth_noise(seed, slices, rows, cols, radius);
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
    const float scale = *hi > *lo ? 255.0f / (*hi - *lo) : 0.0f;
    stack s{slices, rows, cols, std::vector<uint8_t>(f.size())};
    for (size_t i = 0; i < f.size(); i++) s.v[i] = static_cast<uint8_t>(std::lround((f[i] - *lo) * scale));
    return s;
}

stack blob_stack(uint64_t seed, int slices, int rows, int cols, double density, int radius)
{
    const grid g = blob_grid(seed, slices, rows, cols, density, radius);
    stack s{slices, rows, cols, std::vector<uint8_t>(g.v.size())};
    for (size_t i = 0; i < g.v.size(); i++) s.v[i] = g.v[i] ? 255 : 0;
    return s;
}

// rows x cols windows of slices first .. first + slices - 1 of the sample stack.
stack sample_window(const std::string& prefix, int first, int slices, int row, int col, int rows, int cols)
{
    stack s{slices, rows, cols, std::vector<uint8_t>(static_cast<size_t>(slices) * rows * cols)};
    for (int z = 0; z < slices; z++) {
        bytematrix m = greyscale_png_2_bytematrix(slice_path(prefix, first + z).c_str());
        if (row + rows > m.rows || col + cols > m.cols) throw std::runtime_error("window beyond the sample slices");
        for (int y = 0; y < rows; y++)
            std::memcpy(&s.v[(static_cast<size_t>(z) * rows + y) * cols], m.row[row + y] + col, cols);
        bytematrix_free(&m);
    }
    return s;
}

class writer {
public:
    explicit writer(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        if (bytes.size() > max_len) return;
        write_file((folder_ / ("seed-" + name)).string(), bytes);
        count_++;
    }
    int count() const { return count_; }

private:
    fs::path folder_;
    int count_ = 0;
};

// ---- fuzz_ls3d ----

enum class png_kind { libpng8, libpng4, libpng2, libpng1, own };

// Slice z as a PNG file: 8-bit with libpng's default filters and compression, or quantised to
// fewer bits, or as the program's own writer leaves it (no filter, level 1).
std::vector<uint8_t> png_of(const stack& s, int z, png_kind kind, const fs::path& scratch)
{
    const std::string path = (scratch / "slice.png").string();
    if (kind == png_kind::own) {
        bytematrix_2_greyscale_png(s.slice(z), s.rows, s.cols, path.c_str());
    } else {
        const int depth = kind == png_kind::libpng8   ? 8
                          : kind == png_kind::libpng4 ? 4
                          : kind == png_kind::libpng2 ? 2
                                                      : 1;
        png_fixture f;
        f.width = s.cols;
        f.height = s.rows;
        f.bit_depth = depth;
        f.samples.resize(static_cast<size_t>(s.rows) * s.cols);
        for (size_t i = 0; i < f.samples.size(); i++) f.samples[i] = s.slice(z)[i] >> (8 - depth);
        write_png(path, f);
    }
    return read_file(path);
}

// The threshold bytes of fuzz_ls3d compare with the expanded 8-bit value of a shallower pixel.
int expanded_level(int level, png_kind kind)
{
    const int depth = kind == png_kind::libpng4 ? 4 : kind == png_kind::libpng2 ? 2 : kind == png_kind::libpng1 ? 1 : 8;
    if (depth == 8) return level;
    const int max = (1 << depth) - 1, q = level >> (8 - depth);
    return q * 255 / max;
}

uint8_t ls3d_head(int slices, bool encoded, bool cc26, int region_alloc)
{
    return static_cast<uint8_t>((slices - 1) | (encoded ? 4 : 0) | (cc26 ? 8 : 0) | (region_alloc + 3) << 4);
}

// Up to four slices of s as the raw form: the files padded to one length, so that the input cuts
// into them; fewer slices when four would not fit.
void put_raw(writer& out, const std::string& name, const stack& s, png_kind kind, int low, int high, bool cc26,
             int region_alloc, const fs::path& scratch)
{
    for (int slices = std::min(4, s.slices); slices >= 1; slices--) {
        std::vector<std::vector<uint8_t>> files;
        size_t longest = 0;
        for (int z = 0; z < slices; z++) {
            files.push_back(png_of(s, z, kind, scratch));
            longest = std::max(longest, files.back().size());
        }
        if (3 + longest * slices > max_len) continue;
        std::vector<uint8_t> bytes = {ls3d_head(slices, false, cc26, region_alloc),
                                      static_cast<uint8_t>(expanded_level(low, kind)),
                                      static_cast<uint8_t>(expanded_level(high, kind))};
        for (auto& f : files) {
            f.resize(longest, 0);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        out.put(name, bytes);
        return;
    }
}

// The encoded form: the top left 16 x 48 pixels of four slices, at the given depth.
void put_encoded(writer& out, const std::string& name, const stack& s, int depth, int low, int high, bool cc26,
                 int region_alloc)
{
    const int depths[] = {1, 2, 4, 8};
    const int code = static_cast<int>(std::find(depths, depths + 4, depth) - depths);
    std::vector<uint8_t> bytes = {ls3d_head(4, true, cc26, region_alloc),
                                  static_cast<uint8_t>(low),
                                  static_cast<uint8_t>(high),
                                  15,
                                  47,
                                  static_cast<uint8_t>(code)};
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 48; x++) bytes.push_back(s.slice(z)[y * s.cols + x] >> (8 - depth));
    out.put(name, bytes);
}

struct level_pair {
    int low, high;
};
const level_pair levels[] = {{128, 255}, {0, 100}, {90, 170}, {200, 255}, {60, 140}};

void ls3d_seeds(writer& out, const std::vector<std::pair<std::string, stack>>& stacks, const fs::path& scratch)
{
    const png_kind kinds[] = {png_kind::libpng8, png_kind::own, png_kind::libpng4, png_kind::libpng2,
                              png_kind::libpng1};
    const char* kind_names[] = {"png8", "own", "png4", "png2", "png1"};
    int k = 0;
    for (const auto& [name, s] : stacks)
        for (int kind = 0; kind < 5; kind++)
            for (const level_pair& l : levels) {
                k++;
                if (kind > 0 && k % 3 != 0) continue;  // the shallower forms at a third of the levels
                put_raw(out, name + "-" + kind_names[kind] + "-" + std::to_string(l.low) + "-" + std::to_string(l.high),
                        s, kinds[kind], l.low, l.high, k % 2 == 0, k % 7 - 3, scratch);
            }
}

// ---- fuzz_streams ----

struct program {
    std::vector<call> calls;
    std::vector<uint8_t> pool;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = {static_cast<uint8_t>(calls.size())};
        for (const call& c : calls) {
            const auto* p = reinterpret_cast<const uint8_t*>(&c);
            out.insert(out.end(), p, p + record_size);
        }
        out.insert(out.end(), pool.begin(), pool.end());
        return out;
    }
};

call stream_call(target t, int step, int flags, int region_alloc, std::array<int, 4> p, int slices = 0, int rows = 0,
                 int cols = 0, int offset = 0)
{
    call c{};
    c.code = static_cast<uint8_t>(t | step << 2);
    c.flags = static_cast<uint8_t>(flags);
    c.region_alloc = static_cast<uint8_t>(static_cast<int8_t>(region_alloc));
    for (int i = 0; i < 4; i++) c.p[i] = static_cast<uint8_t>(p[i]);
    c.slices = static_cast<uint8_t>(slices);
    c.rows = static_cast<uint8_t>(rows);
    c.cols = static_cast<uint8_t>(cols);
    c.offset[0] = static_cast<uint8_t>(offset);
    c.offset[1] = static_cast<uint8_t>(offset >> 8);
    return c;
}

call image_call(builder b, int nbh, int flags, int region_alloc, std::array<int, 4> p, int rows, int cols, int offset)
{
    call c = stream_call(image2d, 0, flags, region_alloc, p, 0, rows, cols, offset);
    c.code = static_cast<uint8_t>(image2d | b << 2 | (nbh == 8 ? 16 : 0));
    return c;
}

// The parameters of a call that selects low .. high: fg and bg for the two-valued families, the
// byte bounds, or 16-bit bounds.
std::array<int, 4> selecting(target t, bool wide, int low, int high, int fg = 255, int bg = 0)
{
    if (t != stream_thresh) return {fg, bg, low, high};
    if (!wide) return {low, high, 0, 0};
    return {low & 0xff, (low >> 8) & 0xff, high & 0xff, (high >> 8) & 0xff};
}

// 16-bit values from the bytes of s: a scan's range, dark and bright around 0.
std::vector<uint8_t> wide_pool(const stack& s)
{
    std::vector<uint8_t> out;
    for (uint8_t b : s.v) {
        const int v = b * 12 - 1000;
        out.push_back(static_cast<uint8_t>(v & 0xff));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
    return out;
}

int wide_level(int level)
{
    return level * 12 - 1000;
}

int finish_flags(bool alternate)
{
    return alternate ? 1 << 2 : 0;
}

// A stream of family t over the stack in the pool (8-bit at offset 0, or its 16-bit form),
// finished after `added` slices (all: -1).
void one_stream(program& pr, target t, bool cc26, bool wide, int low, int high, int region_alloc, const stack& s,
                int added = -1, int extra_flags = 0)
{
    const int flags = (cc26 ? nbh26 : 0) | (wide ? raw_or_16bit : 0) | extra_flags;
    pr.calls.push_back(stream_call(t, first_slice, flags, region_alloc, selecting(t, wide, low, high), s.slices - 1,
                                   s.rows, s.cols, 0));
    const int n = added < 0 ? s.slices : added;
    for (int z = 1; z < n; z++)
        pr.calls.push_back(stream_call(t, add_slice, flags, region_alloc, selecting(t, wide, low, high)));
    pr.calls.push_back(stream_call(t, finish, finish_flags(cc26), 0, {}));
}

// Mostly 0 and 255, with a shell of 7 between them: bytes other than fg and bg where users'
// masks have them, at edges.
stack three_valued(const stack& s)
{
    stack t = s;
    for (uint8_t& b : t.v) b = b < 100 ? 0 : b > 150 ? 255 : 7;
    return t;
}

const target families[] = {stream_plain, stream_stat, stream_thresh};
const char* family_names[] = {"plain", "stat", "thresh"};

void stream_seeds(writer& out, const std::vector<std::pair<std::string, stack>>& stacks)
{
    const int allocs[] = {-2, 0, 1, 127, -128, -127, 126, 3};
    int k = 0;
    for (const auto& [name, s] : stacks) {
        // each family alone, both neighbourhoods, at two levels
        for (int f = 0; f < 3; f++)
            for (bool cc26 : {false, true})
                for (int l = 0; l < 2; l++) {
                    const level_pair& lv = levels[(k + l) % 5];
                    program pr{{}, s.v};
                    one_stream(pr, families[f], cc26, false, lv.low, lv.high, allocs[k++ % 8], s);
                    out.put(std::string("stream-") + family_names[f] + (cc26 ? "-26-" : "-6-") + name + "-" +
                                std::to_string(lv.low) + "-" + std::to_string(lv.high),
                            pr.bytes());
                }
        // three families at once, fed in turn and finished in another order
        {
            program pr{{}, s.v};
            for (int f = 0; f < 3; f++)
                pr.calls.push_back(stream_call(families[f], first_slice, f == 1 ? nbh26 : 0, -2,
                                               selecting(families[f], false, 128, 255), s.slices - 1, s.rows, s.cols,
                                               0));
            for (int z = 1; z < s.slices; z++)
                for (int f : {2, 0, 1})
                    pr.calls.push_back(stream_call(families[f], add_slice, f == 1 ? nbh26 : 0, 0,
                                                   selecting(families[f], false, 100 + 20 * z, 255)));
            for (int f : {1, 2, 0}) pr.calls.push_back(stream_call(families[f], finish, finish_flags(f == 2), 0, {}));
            out.put("streams-interleaved-" + name, pr.bytes());
        }
        // a stream superseded by a small one of its family: calls on the old record are refused
        // (and skipped), the new one completes, the old record is freed
        for (int f = 0; f < 3; f++) {
            program pr{{}, s.v};
            const target t = families[f];
            pr.calls.push_back(
                stream_call(t, first_slice, nbh26, 0, selecting(t, false, 128, 255), s.slices - 1, s.rows, s.cols, 0));
            pr.calls.push_back(stream_call(t, add_slice, nbh26, 0, selecting(t, false, 128, 255)));
            pr.calls.push_back(stream_call(t, first_slice, 0, -2, selecting(t, false, 90, 200), 2, 5, 7, 300));
            pr.calls.push_back(stream_call(t, add_slice, 1 << 5, 0, selecting(t, false, 128, 255)));
            pr.calls.push_back(stream_call(t, add_slice, 0, 0, selecting(t, false, 90, 200)));
            pr.calls.push_back(stream_call(t, finish, 1 << 5, 0, {}));
            pr.calls.push_back(stream_call(t, add_slice, 0, 0, selecting(t, false, 90, 200), 249));
            pr.calls.push_back(stream_call(t, add_slice, 0, 0, selecting(t, false, 90, 200)));
            pr.calls.push_back(stream_call(t, free_record, 1 << 5, 0, {}));
            pr.calls.push_back(stream_call(t, finish, 0, 0, {}));
            out.put(std::string("stream-superseded-") + family_names[f] + "-" + name, pr.bytes());
        }
        // the record of a stream freed before its last slice: the family's calls are refused (and
        // skipped) until a new stream begins, which completes
        for (int f = 0; f < 3; f++) {
            program pr{{}, s.v};
            const target t = families[f];
            pr.calls.push_back(
                stream_call(t, first_slice, 0, -2, selecting(t, false, 128, 255), s.slices - 1, s.rows, s.cols, 0));
            pr.calls.push_back(stream_call(t, add_slice, 0, -2, selecting(t, false, 128, 255)));
            pr.calls.push_back(stream_call(t, free_record, 0, 0, {}));
            pr.calls.push_back(stream_call(t, add_slice, 0, -2, selecting(t, false, 128, 255)));
            pr.calls.push_back(stream_call(t, finish, 0, 0, {}));
            one_stream(pr, t, true, false, 60, 140, 0, s);
            out.put(std::string("stream-freed-") + family_names[f] + "-" + name, pr.bytes());
        }
        // finished before the last slice; junk in the ignored arguments
        for (int f = 0; f < 3; f++) {
            program pr{{}, s.v};
            one_stream(pr, families[f], f == 0, false, 60, 140, -1, s, 2, junk);
            out.put(std::string("stream-early-") + family_names[f] + "-" + name, pr.bytes());
        }
        // slices added under the other neighbourhood than the first
        for (int f = 0; f < 3; f++) {
            program pr{{}, s.v};
            const target t = families[f];
            pr.calls.push_back(stream_call(t, first_slice, f == 1 ? nbh26 : 0, -2, selecting(t, false, 128, 255),
                                           s.slices - 1, s.rows, s.cols, 0));
            for (int z = 1; z < s.slices; z++)
                pr.calls.push_back(stream_call(t, add_slice, (f == 1 ? nbh26 : 0) | (z % 2 ? other_nbh : 0), -2,
                                               selecting(t, false, 128, 255)));
            pr.calls.push_back(stream_call(t, finish, 0, 0, {}));
            out.put(std::string("stream-mixed-") + family_names[f] + "-" + name, pr.bytes());
        }
        // the widest rows the records hold, with room for every region
        // from the start (growth by small blocks over such rows takes long under the sanitizers)
        if (&s == &stacks.front().second) {
            program pr{{}, s.v};
            for (int f = 0; f < 3; f++) {
                const target t = families[f];
                pr.calls.push_back(stream_call(t, first_slice, f == 2 ? nbh26 : 0, 126, selecting(t, false, 128, 255),
                                               0, f % 2, widest));
                pr.calls.push_back(stream_call(t, finish, 0, 0, {}));
            }
            pr.calls.push_back(image_call(bin_stat, 8, 0, 126, {255, 0, 90, 255}, 1, widest, 0));
            pr.calls.push_back(image_call(thresh_byte, 4, 0, 126, {90, 200, 0, 0}, 0, widest, 0));
            pr.calls.push_back(image_call(bin_plain, 4, 0, 126, {1, 0, 128, 255}, 1, widest, 0));
            out.put("widest-" + name, pr.bytes());
        }
        // bytes other than fg and bg
        for (int f = 0; f < 2; f++) {
            program pr{{}, three_valued(s).v};
            for (bool cc26 : {false, true}) one_stream(pr, families[f], cc26, false, 0, 0, -2, s, -1, raw_or_16bit);
            out.put(std::string("stream-raw-") + family_names[f] + "-" + name, pr.bytes());
        }
        // 2D: every builder, both neighbourhoods, on images of the pool
        for (int nbh : {4, 8}) {
            program pr{{}, s.v};
            const int rows = std::min(s.slices * s.rows, max_rows2d), cols = s.cols;
            for (const level_pair& lv : levels) {
                pr.calls.push_back(image_call(bin_plain, nbh, 0, -2, {1, 0, lv.low, lv.high}, rows, cols, 0));
                pr.calls.push_back(image_call(bin_stat, nbh, 0, 0, {255, 0, lv.low, lv.high}, rows, cols, 0));
                pr.calls.push_back(image_call(thresh_byte, nbh, lv.low == 0 ? junk : 0, allocs[k++ % 8],
                                              {lv.low, lv.high, 0, 0}, rows, cols, 0));
            }
            out.put("images-" + std::to_string(nbh) + "-" + name, pr.bytes());
            program raw{{}, three_valued(s).v};
            raw.calls.push_back(image_call(bin_plain, nbh, raw_or_16bit, -2, {255, 0, 0, 0}, rows, cols, 0));
            raw.calls.push_back(image_call(bin_stat, nbh, raw_or_16bit | junk, 1, {255, 0, 0, 0}, rows, cols, 0));
            out.put("images-raw-" + std::to_string(nbh) + "-" + name, raw.bytes());
        }
    }
}

// 16-bit values: the thresholded family and the 16-bit 2D builders.
void wide_seeds(writer& out, const std::vector<std::pair<std::string, stack>>& stacks)
{
    for (const auto& [name, s] : stacks) {
        for (bool cc26 : {false, true})
            for (const level_pair& lv : {levels[0], levels[2]}) {
                program pr{{}, wide_pool(s)};
                one_stream(pr, stream_thresh, cc26, true, wide_level(lv.low), wide_level(lv.high), cc26 ? 0 : -2, s);
                out.put(std::string("stream-wide") + (cc26 ? "-26-" : "-6-") + name + "-" + std::to_string(lv.low),
                        pr.bytes());
            }
        // a 16-bit stream whose later slices come as bytes, and the other way round
        {
            program pr{{}, wide_pool(s)};
            pr.calls.push_back(stream_call(stream_thresh, first_slice, raw_or_16bit, 0,
                                           selecting(stream_thresh, true, wide_level(128), wide_level(255)),
                                           s.slices - 1, s.rows, s.cols, 0));
            for (int z = 1; z < s.slices; z++)
                pr.calls.push_back(stream_call(
                    stream_thresh, add_slice, z % 2 ? 0 : raw_or_16bit, 0,
                    selecting(stream_thresh, z % 2 == 0, z % 2 ? 24 : wide_level(128), z % 2 ? 250 : wide_level(255))));
            pr.calls.push_back(stream_call(stream_thresh, finish, 3 << 2, 0, {}));
            out.put("stream-wide-mixed-" + name, pr.bytes());
        }
        for (int nbh : {4, 8}) {
            program pr{{}, wide_pool(s)};
            const int rows = std::min(s.slices * s.rows, max_rows2d);
            for (const level_pair& lv : levels) {
                const int low = wide_level(lv.low), high = wide_level(lv.high);
                pr.calls.push_back(image_call(thresh_short, nbh, lv.low == 0 ? junk : 0, -2,
                                              {low & 0xff, (low >> 8) & 0xff, high & 0xff, (high >> 8) & 0xff}, rows,
                                              s.cols, 0));
            }
            out.put("images-wide-" + std::to_string(nbh) + "-" + name, pr.bytes());
        }
    }
}

int make(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::printf("orvane_fuzz_seeds FOLDER [SAMPLE_PREFIX SAMPLE_SLICES]\n");
        return 1;
    }
    const fs::path folder = argv[1];
    const fs::path scratch = folder / "scratch";
    fs::create_directories(scratch);

    // slices for the PNG files: sizes from a few pixels to what four files of 4 KiB hold
    std::vector<std::pair<std::string, stack>> slices;
    const int sizes[][2] = {{12, 12}, {16, 24}, {24, 24}, {32, 32}, {40, 48}, {64, 64}, {100, 120}};
    uint64_t seed = 1;
    for (const auto& sz : sizes)
        for (int radius : {1, 2, 4}) {
            slices.push_back(
                {"smooth-r" + std::to_string(radius) + "-" + std::to_string(sz[0]) + "x" + std::to_string(sz[1]),
                 smooth_stack(seed++, 4, sz[0], sz[1], radius)});
        }
    for (double density : {0.3, 0.5, 0.7})
        slices.push_back(
            {"blobs-" + std::to_string(static_cast<int>(density * 100)), blob_stack(seed++, 4, 32, 40, density, 2)});
    if (argc == 4) {
        const std::string prefix = argv[2];
        const int count = std::atoi(argv[3]);
        const int windows[][4] = {{0, 0, 32, 32}, {10, 10, 48, 48}, {40, 40, 24, 40}, {0, 60, 96, 36}, {20, 0, 64, 64}};
        for (int first : {0, count / 3, count / 2})
            for (const auto& w : windows)
                slices.push_back({"sample-z" + std::to_string(first) + "-" + std::to_string(w[0]) + "-" +
                                      std::to_string(w[1]) + "-" + std::to_string(w[2]) + "x" + std::to_string(w[3]),
                                  sample_window(prefix, first, std::min(4, count - first), w[0], w[1], w[2], w[3])});
    }
    writer ls3d(folder / "ls3d");
    ls3d_seeds(ls3d, slices, scratch);
    for (const auto& [name, s] : slices)
        if (s.rows >= 16 && s.cols >= 48 && s.slices == 4)
            for (int depth : {8, 4, 1})
                put_encoded(ls3d, "encoded-" + std::to_string(depth) + "-" + name, s, depth, 128, 255, depth == 4, 0);

    // volumes for the streams: a few thousand values
    std::vector<std::pair<std::string, stack>> volumes, wide;
    for (int radius : {1, 2, 3})
        volumes.push_back({"smooth-r" + std::to_string(radius), smooth_stack(seed++, 4, 24, 32, radius)});
    volumes.push_back({"blobs", blob_stack(seed++, 4, 24, 32, 0.45, 2)});
    for (int radius : {1, 3})
        wide.push_back({"smooth-r" + std::to_string(radius), smooth_stack(seed++, 3, 16, 24, radius)});
    if (argc == 4) {
        volumes.push_back({"sample", sample_window(argv[2], std::atoi(argv[3]) / 3, 4, 8, 8, 24, 32)});
        wide.push_back({"sample", sample_window(argv[2], std::atoi(argv[3]) / 2, 3, 30, 30, 16, 24)});
    }
    writer streams(folder / "streams");
    stream_seeds(streams, volumes);
    wide_seeds(streams, wide);
    fs::remove_all(scratch);
    std::printf("%i seeds for fuzz_ls3d in %s, %i for fuzz_streams in %s\n", ls3d.count(),
                (folder / "ls3d").string().c_str(), streams.count(), (folder / "streams").string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("orvane_fuzz_seeds", make, argc, argv); }
