// The slice streams of every family and the 2D one-pass builders, driven by a list of calls
// (fuzz/streams_input.h): streams of random shapes begun, fed and finished in any order, several
// families at a time, streams superseded and their records freed; images built in one pass.
// Every finished record and every image is checked against the reference labeller and against
// the whole-volume (whole-image) pass of its flavour (fuzz/streams_check.h), so a wrong result
// ends the run as a crash does.
//
// A call the streams refuse ends the process, which would end the fuzzing run: the target keeps
// the streams' own bookkeeping (which record each family's stream builds, the slice it expects,
// whether that record was freed) and skips the calls that would be refused; the refusals
// themselves are proved by the death tests of tests/test_stream3d.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/streams_check.h"
#include "fuzz/streams_input.h"
#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "stream3d/stream3d.h"
#include "tests/support/record_calls.h"
#include "tests/support/reference.h"

namespace {

using namespace fuzz_streams_input;
using namespace fuzz_streams_check;

// The loops over every voxel that make a call's values: no coverage feedback, as their branches
// say nothing of the code under test and tracing them cost a tenth of every input. Only clang
// traces coverage; g++ warns of the attribute.
#ifdef __clang__
#define VALUES_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define VALUES_UNTRACED
#endif

struct value_pool {
    const uint8_t* data;
    size_t size;
    VALUES_UNTRACED uint8_t byte(size_t i) const { return size ? data[i % size] : 0; }
    VALUES_UNTRACED uint8_t value8(size_t offset, size_t i) const { return byte(offset + i); }
    VALUES_UNTRACED int16_t value16(size_t offset, size_t i) const
    {
        return static_cast<int16_t>(byte(offset + 2 * i) | byte(offset + 2 * i + 1) << 8);
    }
};

int16_t word(uint8_t lo, uint8_t hi)
{
    return static_cast<int16_t>(lo | hi << 8);
}

// Bits the callee must not look at: above the low byte (fg, bg, byte thresholds) or the low
// 16 bits (16-bit thresholds) of an int argument.
constexpr int high_junk = static_cast<int>(0xa5a50000u);
constexpr int byte_junk = static_cast<int>(0x5a5a5a00u);

// One slice, or one 2D image, of the pool's values as a call sees them, and the voxels it
// selects. two_valued: every byte is fg or bg (always, for thresholded values).
struct slice_values {
    std::vector<unsigned char> bytes;
    std::vector<int16_t> shorts;
    std::vector<uint8_t> selected;
    bool two_valued = true;
};

// Two-valued bytes: fg where low <= value <= high, else bg; or the raw values.
VALUES_UNTRACED slice_values two_valued_slice(const value_pool& pool, size_t offset, size_t n, const call& c)
{
    const unsigned char fg = c.p[0], bg = c.p[1], low = c.p[2], high = c.p[3];
    const bool raw = (c.flags & raw_or_16bit) != 0;
    slice_values s;
    s.bytes.resize(n);
    s.selected.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t v = pool.value8(offset, i);
        const unsigned char b = raw ? v : low <= v && v <= high ? fg : bg;
        s.bytes[i] = b;
        s.selected[i] = b != bg;
        if (b != fg && b != bg) s.two_valued = false;
    }
    return s;
}

// Thresholded values: 16-bit (shorts) or 8-bit (bytes).
VALUES_UNTRACED slice_values thresholded_slice(const value_pool& pool, size_t offset, size_t n, const call& c)
{
    slice_values s;
    s.selected.resize(n);
    if (c.flags & raw_or_16bit) {
        const int16_t low = word(c.p[0], c.p[1]), high = word(c.p[2], c.p[3]);
        s.shorts.resize(n);
        for (size_t i = 0; i < n; i++) {
            s.shorts[i] = pool.value16(offset, i);
            s.selected[i] = low <= s.shorts[i] && s.shorts[i] <= high;
        }
    } else {
        const unsigned char low = c.p[0], high = c.p[1];
        s.bytes.resize(n);
        for (size_t i = 0; i < n; i++) {
            s.bytes[i] = pool.value8(offset, i);
            s.selected[i] = low <= s.bytes[i] && s.bytes[i] <= high;
        }
    }
    return s;
}

// ---- 3D: the slice streams ----

struct stream {
    target family;
    int nbh;
    int slices, rows, cols;
    size_t offset;
    int next = 1;            // the slice the next add_slice call brings
    bool two_valued = true;  // no slice so far had bytes other than fg and bg
    bool mixed = false;      // a slice added under the other neighbourhood
    grid selected;           // the voxels of the slices added so far
    linesegmentation3d plain{};
    linesegmentation3dstat stat{};

    size_t slice_size() const { return static_cast<size_t>(rows) * cols; }

    VALUES_UNTRACED void take(int z, const slice_values& s)
    {
        std::copy(s.selected.begin(), s.selected.end(), selected.v.begin() + static_cast<ptrdiff_t>(z * slice_size()));
        two_valued = two_valued && s.two_valued;
    }

    std::string described() const
    {
        const char* names[] = {"plain", "stat", "thresholded"};
        return std::string(names[family]) + " stream of " + std::to_string(slices) + " x " + std::to_string(rows) +
               " x " + std::to_string(cols) + ", " + std::to_string(nbh) + "-neighbourhood, " + std::to_string(next) +
               " slices added" + (two_valued ? "" : ", bytes other than fg and bg") +
               (mixed ? ", slices added under the other neighbourhood" : "");
    }

    void check_and_free(checks& check)
    {
        const std::string what = described();
        if (family == stream_plain) {
            check.record(plain, selected, nbh, two_valued, mixed, what);
            linesegmentation3d_free(&plain);
        } else {
            check.record(stat, selected, nbh, two_valued, mixed, what);
            linesegmentation3dstat_free(&stat);
        }
    }

    void free_record()
    {
        linesegmentation3d_free(&plain);
        linesegmentation3dstat_free(&stat);
    }
};

using bin_first_plain = linesegmentation3d (*)(const unsigned char*, int, int, unsigned char, unsigned char, int, int);
using bin_first_stat = linesegmentation3dstat (*)(const unsigned char*, int, int, unsigned char, unsigned char, int,
                                                  int);

void begin_stream(stream& s, const value_pool& pool, const call& c, int region_alloc)
{
    const size_t n = s.slice_size();
    const bool cc6 = s.nbh == 6;
    if (s.family == stream_thresh) {
        const slice_values v = thresholded_slice(pool, s.offset, n, c);
        if (!v.shorts.empty())
            s.stat = (cc6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice)(
                v.shorts.data(), s.rows, s.cols, word(c.p[0], c.p[1]), word(c.p[2], c.p[3]), s.slices, region_alloc);
        else
            s.stat = (cc6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice
                          : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice)(
                v.bytes.data(), s.rows, s.cols, c.p[0], c.p[1], s.slices, region_alloc);
        s.take(0, v);
        return;
    }
    const slice_values v = two_valued_slice(pool, s.offset, n, c);
    if (s.family == stream_plain)
        s.plain = (cc6 ? bin_first_plain{linesegmentation3d_bin_2_ls_cc6_first_slice}
                       : linesegmentation3d_bin_2_ls_cc26_first_slice)(v.bytes.data(), s.rows, s.cols, c.p[0], c.p[1],
                                                                       s.slices, region_alloc);
    else
        s.stat = (cc6 ? bin_first_stat{linesegmentation3dstat_bin_2_ls_cc6_first_slice}
                      : linesegmentation3dstat_bin_2_ls_cc26_first_slice)(v.bytes.data(), s.rows, s.cols, c.p[0],
                                                                          c.p[1], s.slices, region_alloc);
    s.take(0, v);
}

void feed_stream(stream& s, const value_pool& pool, const call& c, int region_alloc)
{
    const int z = s.next;
    const size_t n = s.slice_size(),
                 at = s.offset + z * n * (s.family == stream_thresh && (c.flags & raw_or_16bit) ? 2 : 1);
    // rows and cols of a further slice are the record's, whatever the call says
    const int rows = c.flags & junk ? s.rows ^ c.rows : s.rows, cols = c.flags & junk ? s.cols ^ c.cols : s.cols;
    const bool other = (c.flags & other_nbh) != 0, cc6 = (s.nbh == 6) != other;
    s.mixed = s.mixed || other;
    if (s.family == stream_thresh) {
        const slice_values v = thresholded_slice(pool, at, n, c);
        if (!v.shorts.empty())
            (cc6 ? linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice
                 : linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice)(
                &s.stat, v.shorts.data(), rows, cols, word(c.p[0], c.p[1]), word(c.p[2], c.p[3]), z, region_alloc);
        else
            (cc6 ? linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice
                 : linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice)(&s.stat, v.bytes.data(), rows, cols,
                                                                              c.p[0], c.p[1], z, region_alloc);
        s.take(z, v);
    } else {
        const slice_values v = two_valued_slice(pool, at, n, c);
        if (s.family == stream_plain)
            (cc6 ? linesegmentation3d_bin_2_ls_cc6_add_slice : linesegmentation3d_bin_2_ls_cc26_add_slice)(
                &s.plain, v.bytes.data(), rows, cols, c.p[0], c.p[1], z, region_alloc);
        else
            (cc6 ? linesegmentation3dstat_bin_2_ls_cc6_add_slice : linesegmentation3dstat_bin_2_ls_cc26_add_slice)(
                &s.stat, v.bytes.data(), rows, cols, c.p[0], c.p[1], z, region_alloc);
        s.take(z, v);
    }
    s.next = z + 1;
}

void finish_stream(stream& s, int which, checks& check)
{
    switch (s.family) {
    case stream_plain:
        (which & 1 ? linesegmentation3d_bin_2_ls_cc26_finish : linesegmentation3d_bin_2_ls_cc6_finish)(&s.plain);
        break;
    case stream_stat:
        (which & 1 ? linesegmentation3dstat_bin_2_ls_cc26_finish : linesegmentation3dstat_bin_2_ls_cc6_finish)(&s.stat);
        break;
    default: {
        // any closing call of the family ends its stream
        void (*const finishes[])(linesegmentation3dstat*) = {linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish,
                                                             linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish,
                                                             linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish,
                                                             linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish};
        finishes[which & 3](&s.stat);
    }
    }
    s.check_and_free(check);
}

// Each family's stream in progress, and the records of its superseded streams.
struct streams {
    checks& check;  // of the records finished
    std::array<std::optional<stream>, 3> current;
    std::array<std::vector<stream>, 3> superseded;

    explicit streams(checks& c) : check(c) {}

    ~streams()
    {
        for (auto& s : current)
            if (s) s->free_record();
        for (auto& list : superseded)
            for (stream& s : list) s.free_record();
    }

    // The stream a further or closing call names, or null where the call would be refused: the
    // family has no stream in progress, or the call names one of its superseded records.
    stream* named(int family, const call& c)
    {
        if (!current[family] || (c.flags >> 5) != 0) return nullptr;
        return &*current[family];
    }

    void run(const call& c, const value_pool& pool)
    {
        const int family = c.code & 3, step = (c.code >> 2) & 7;
        const int region_alloc = region_alloc_of(c.region_alloc, step == first_slice ? c.cols == widest
                                                                   : current[family] && current[family]->cols == widest3d);
        if (step == first_slice) {
            stream s;
            s.family = static_cast<target>(family);
            s.nbh = c.flags & nbh26 ? 26 : 6;
            s.rows = c.rows % (max_rows3d + 1);
            s.cols = c.cols % (max_cols3d + 1);
            s.slices = 1 + c.slices % max_slices3d;
            if (c.cols == widest) {
                s.rows = 1 + (c.rows & 1);
                s.cols = widest3d;
            }
            if (s.slice_size() > 0)
                s.slices = std::min<int>(s.slices, std::max<size_t>(1, max_voxels3d / s.slice_size()));
            s.offset = c.offset[0] | c.offset[1] << 8;
            s.selected = grid(s.slices, s.rows, s.cols);
            begin_stream(s, pool, c, region_alloc);
            if (current[family]) superseded[family].push_back(std::move(*current[family]));
            current[family] = std::move(s);
        } else if (step < finish) {
            stream* s = named(family, c);
            const int z = s ? (c.slices >= 240 ? s->next + c.slices - 248 : s->next) : 0;
            if (s && z == s->next && z < s->slices) feed_stream(*s, pool, c, region_alloc);
        } else if (step == finish) {
            if (stream* s = named(family, c)) {
                finish_stream(*s, c.flags >> 2, check);
                current[family].reset();
            }
        } else if ((c.flags >> 5) == 0) {
            // the record of the stream in progress: the stream is abandoned, and the family's
            // calls are refused until its next first slice
            if (current[family]) current[family]->free_record();
            current[family].reset();
        } else if (!superseded[family].empty()) {
            auto& list = superseded[family];
            const size_t k = ((c.flags >> 5) - 1) % list.size();
            list[k].free_record();
            list.erase(list.begin() + static_cast<ptrdiff_t>(k));
        }
    }

    // The streams still in progress, finished wherever they stand.
    void finish_all()
    {
        for (auto& s : current)
            if (s) {
                finish_stream(*s, 0, check);
                s.reset();
            }
    }
};

// ---- 2D: the one-pass builders ----

template <class Image>
struct owned {
    Image im;
    ~owned() { release(&im); }
};

// wide: the image may be one of the widest (the input's first that asks).
void build_image(const call& c, bool wide, const value_pool& pool, checks& check)
{
    const int kind = (c.code >> 2) & 3, nbh = c.code & 16 ? 8 : 4;
    wide = wide && c.cols == widest;
    const int region_alloc = region_alloc_of(c.region_alloc, wide);
    int rows = c.rows % (max_rows2d + 1), cols = c.cols % (max_cols2d + 1);
    if (cols > 0) rows = std::min(rows, max_pixels2d / cols);
    if (wide) {
        rows = 1 + (c.rows & 1);
        cols = widest2d;
    }
    const size_t n = static_cast<size_t>(rows) * cols, offset = c.offset[0] | c.offset[1] << 8;
    const bool junk_args = (c.flags & junk) != 0;
    grid g(1, rows, cols);
    if (kind == bin_plain || kind == bin_stat) {
        const slice_values s = two_valued_slice(pool, offset, n, c);
        std::copy(s.selected.begin(), s.selected.end(), g.v.begin());
        const int fg = junk_args ? c.p[0] | byte_junk : c.p[0], bg = junk_args ? c.p[1] | byte_junk : c.p[1];
        if (kind == bin_plain) {
            owned<linesegmentation2d> im{(nbh == 4 ? linesegmentation2d_bin_2_ls_cc4 : linesegmentation2d_bin_2_ls_cc8)(
                s.bytes.data(), rows, cols, fg, bg, region_alloc)};
            check.image(im.im, g, s.bytes, c.p[0], c.p[1], s.two_valued, nbh, region_alloc);
        } else {
            owned<linesegmentation2dstat> im{
                (nbh == 4 ? linesegmentation2dstat_bin_2_ls_cc4 : linesegmentation2dstat_bin_2_ls_cc8)(
                    s.bytes.data(), rows, cols, fg, bg, region_alloc)};
            check.image(im.im, g, s.bytes, c.p[0], c.p[1], s.two_valued, nbh, region_alloc);
        }
        return;
    }
    call as_thresholds = c;
    as_thresholds.flags = static_cast<uint8_t>(kind == thresh_short ? c.flags | raw_or_16bit : c.flags & ~raw_or_16bit);
    const slice_values s = thresholded_slice(pool, offset, n, as_thresholds);
    std::copy(s.selected.begin(), s.selected.end(), g.v.begin());
    owned<linesegmentation2dstat> im{};
    if (kind == thresh_short) {
        const int low = junk_args ? (word(c.p[0], c.p[1]) & 0xffff) | high_junk : word(c.p[0], c.p[1]);
        const int high = junk_args ? (word(c.p[2], c.p[3]) & 0xffff) | high_junk : word(c.p[2], c.p[3]);
        im.im = (nbh == 4 ? linesegmentation2dstat_threshshort_bin_2_ls_cc4
                          : linesegmentation2dstat_threshshort_bin_2_ls_cc8)(s.shorts.data(), rows, cols, low, high,
                                                                             region_alloc);
    } else {
        const int low = junk_args ? c.p[0] | byte_junk : c.p[0], high = junk_args ? c.p[1] | byte_junk : c.p[1];
        im.im = (nbh == 4 ? linesegmentation2dstat_threshbyte_bin_2_ls_cc4
                          : linesegmentation2dstat_threshbyte_bin_2_ls_cc8)(s.bytes.data(), rows, cols, low, high,
                                                                            region_alloc);
    }
    std::vector<unsigned char> mask(n);
    for (size_t i = 0; i < n; i++) mask[i] = s.selected[i];
    check.image(im.im, g, mask, 1, 0, true, nbh, region_alloc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The growth steps print "|": keep libFuzzer's report readable.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t calls = std::min<size_t>({data[0], max_calls, (size - 1) / record_size});
    const size_t pool_at = 1 + calls * record_size;
    const value_pool pool{data + pool_at, size - pool_at};
    checks check;
    streams open{check};
    bool wide_built = false;
    for (size_t i = 0; i < calls; i++) {
        call c;
        std::memcpy(&c, data + 1 + i * record_size, record_size);
        if ((c.code & 3) == image2d) {
            build_image(c, !wide_built, pool, check);
            wide_built = wide_built || c.cols == widest;
        } else
            open.run(c, pool);
    }
    open.finish_all();
    return 0;
}
