// The slice streams of every family and the 2D one-pass builders, driven by a list of calls
// (fuzz/streams_input.h): streams of random shapes begun, fed and finished in any order, several
// families at a time, streams superseded and their records freed; images built in one pass.
// Every finished record and every image is checked against the reference labeller and against
// the whole-volume (whole-image) pass of its flavour, so a wrong result ends the run as a crash
// does.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/streams_input.h"
#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "stream3d/stream3d.h"
#include "tests/support/record_calls.h"
#include "tests/support/reference.h"
#include "tests/support/regions.h"
#include "tests/support/regions2d.h"
#include "tests/support/regions3d.h"
#include "tests/support/volumes.h"

namespace {

using namespace fuzz_streams_input;

// A wrong result ends the run as a crash does.
void expect_none(const std::string& what, const char* check, const std::string& fault)
{
    if (fault.empty()) return;
    std::fprintf(stderr, "fuzz_streams: %s, %s: %s\n", what.c_str(), check, fault.c_str());
    std::fflush(stderr);
    std::abort();
}

struct value_pool {
    const uint8_t* data;
    size_t size;
    uint8_t byte(size_t i) const { return size ? data[i % size] : 0; }
    uint8_t value8(size_t offset, size_t i) const { return byte(offset + i); }
    int16_t value16(size_t offset, size_t i) const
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
slice_values two_valued_slice(const value_pool& pool, size_t offset, size_t n, const call& c)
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
slice_values thresholded_slice(const value_pool& pool, size_t offset, size_t n, const call& c)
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

// Every selected voxel in exactly one segment, no other voxel in any, each region within one
// reference region, its list in its three parts and its statistics those of its own voxels: what
// must hold where the reference joins more than the labelling (runs that touch in a row, or a
// coarser neighbourhood). Runs that touch in a row are apart for the surface too: with them
// (maximal_runs false) the surface is not that of the voxels.
std::string check_within(const grid& g, const reference_result& ref, const volume_view& v, bool packed,
                         bool maximal_runs)
{
    if (!v.fault.empty()) return v.fault;
    std::vector<int> owner(g.v.size(), -1);
    auto check = [&](int i, const region_view& r) -> std::string {
        int id = -1;
        int64_t voxels = 0;
        std::array<int, 6> box = {g.slices, -1, g.rows, -1, g.cols, -1};
        for (const seg3& s : r.list) {
            std::string f = claim_run(g, ref, s.slice, s.row, s.cs, s.ce, i, owner, id, voxels, "voxel");
            if (!f.empty()) return f;
            box = {std::min(box[0], s.slice), std::max(box[1], s.slice), std::min(box[2], s.row),
                   std::max(box[3], s.row),   std::min(box[4], s.cs),    std::max(box[5], s.ce)};
        }
        if (std::string f = list_parts_fault(r, [](const seg3& s) { return s.slice; }, packed); !f.empty()) return f;
        if (r.has_stats && (r.voxels != voxels || r.box != box)) return "voxels or bounding box wrong";
        return "";
    };
    if (std::string f = live_record_fault(v.records, packed, check); !f.empty()) return f;
    if (std::string f = coverage_fault(g, owner, "voxel"); !f.empty()) return f;
    if (!maximal_runs) return "";
    // faces not shared with another voxel of the same record
    std::vector<int64_t> surface(v.records.size(), 0);
    for (int z = 0; z < g.slices; z++)
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++) {
                const int o = owner[g.index(z, y, x)];
                if (o < 0) continue;
                auto other = [&](int dz, int dy, int dx) {
                    return !g.inside(z + dz, y + dy, x + dx) || owner[g.index(z + dz, y + dy, x + dx)] != o;
                };
                surface[o] += other(-1, 0, 0) + other(1, 0, 0) + other(0, -1, 0) + other(0, 1, 0) + other(0, 0, -1) +
                              other(0, 0, 1);
            }
    for (size_t i = 0; i < v.records.size(); i++)
        if (v.records[i].has_stats && v.records[i].live && v.records[i].surface != surface[i])
            return "surface " + std::to_string(v.records[i].surface) + ", its voxels' " + std::to_string(surface[i]) +
                   " (record " + std::to_string(i) + ")";
    return "";
}

// Each region of the finer reference within one record.
std::string check_joined(const grid& g, const reference_result& finer, const volume_view& v)
{
    std::vector<int> owner(g.v.size(), -1), record_of(finer.regions.size(), -1);
    for (size_t i = 0; i < v.records.size(); i++)
        for (const seg3& s : v.records[i].list)
            for (int x = s.cs; x <= s.ce; x++) owner[g.index(s.slice, s.row, x)] = static_cast<int>(i);
    for (size_t k = 0; k < g.v.size(); k++) {
        if (!g.v[k]) continue;
        int& r = record_of[finer.label[k]];
        if (r < 0) r = owner[k];
        if (r != owner[k]) return "a region of the 6-neighbourhood split between records";
    }
    return "";
}

// How two records differ, field by field.
std::string record_difference(const region_view& x, const region_view& y)
{
    auto both = [](const char* name, int64_t p, int64_t q) {
        return p == q ? std::string() : std::string(name) + " " + std::to_string(p) + " / " + std::to_string(q) + "; ";
    };
    std::string out =
        both("live", x.live, y.live) + both("segments in list", int64_t(x.list.size()), int64_t(y.list.size())) +
        both("before_prev", x.before_prev, y.before_prev) + both("before_cur", x.before_cur, y.before_cur) +
        both("n_cur", x.n_cur, y.n_cur) + both("n_prev", x.n_prev, y.n_prev) + both("closed", x.closed, y.closed) +
        both("voxels", x.voxels, y.voxels) + both("surface", x.surface, y.surface) +
        both("segments", x.segments, y.segments);
    for (size_t k = 0; k < x.box.size(); k++) out += both("box", x.box[k], y.box[k]);
    if (x.list != y.list && x.list.size() == y.list.size()) out += "lists differ; ";
    return ": " + out;
}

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

    void take(int z, const slice_values& s)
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

    template <class V>
    void check(V& v) const
    {
        const std::string what = described();
        const volume_view view = view_of(v);
        const bool packed = family != stream_plain;
        if (mixed) {
            // links of either neighbourhood: between the regions of the 6- and of the 26-neighbourhood
            expect_none(what, "within the 26-neighbourhood's regions",
                        check_within(selected, reference_label(selected, 26), view, packed, two_valued));
            if (two_valued)
                expect_none(what, "joining the 6-neighbourhood's regions",
                            check_joined(selected, reference_label(selected, 6), view));
            return;
        }
        const reference_result ref = reference_label(selected, nbh);
        V w{};
        if (two_valued) {
            expect_none(what, "against the reference", check_against_reference(selected, ref, view, packed));
            w = volume_from_grid<V>(selected);
        } else {
            // the runs as the stream cut them, labelled by the pass: the lists may be joined in
            // another order
            expect_none(what, "against the reference", check_within(selected, ref, view, packed, false));
            w = copy_rows(&v);
        }
        whole_pass(&w, nbh, 1 + static_cast<int>(selected.v.size()));
        const volume_view pass = view_of(w);
        expect_none(what, "against the whole-volume pass", compare_records(view, pass, !two_valued, record_difference));
        release(&w);
    }

    void check_and_free()
    {
        if (family == stream_plain) {
            check(plain);
            linesegmentation3d_free(&plain);
        } else {
            check(stat);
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

void finish_stream(stream& s, int which)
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
    s.check_and_free();
}

// Each family's stream in progress, and the records of its superseded streams.
struct streams {
    std::array<std::optional<stream>, 3> current;
    std::array<std::vector<stream>, 3> superseded;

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
                finish_stream(*s, c.flags >> 2);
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
                finish_stream(*s, 0);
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

template <class Image>
constexpr const char* packed_name()
{
    return std::is_same_v<Image, linesegmentation2d> ? "plain" : "stat";
}

// The image built in one pass against the reference and against the pass over the same runs:
// runs cut from two-valued bytes (or the thresholded mask), or the built image's own rows where
// other bytes made runs that touch.
template <class Image>
void check_image_built(const Image& built, const grid& g, const std::vector<unsigned char>& bytes, unsigned char fg,
                       unsigned char bg, bool two_valued, int nbh, int region_alloc)
{
    const std::string what = std::string(packed_name<Image>()) + " image of " + std::to_string(g.rows) + " x " +
                             std::to_string(g.cols) + ", " + std::to_string(nbh) + "-neighbourhood" +
                             (two_valued ? "" : ", bytes other than fg and bg");
    const image2d_view view = view_of_image(built);
    const bool packed = !std::is_same_v<Image, linesegmentation2d>;
    const reference_result ref = reference_label(g, nbh);
    expect_none(what, "against the reference", check_image(g, ref, view, packed, !two_valued));
    owned<Image> two_pass{};
    if constexpr (std::is_same_v<Image, linesegmentation2d>)
        two_pass.im =
            two_valued ? linesegmentation2d_bin_2_ls(bytes.data(), g.rows, g.cols, fg, bg) : copy_rows(&built);
    else
        two_pass.im =
            two_valued ? linesegmentation2dstat_bin_2_ls(bytes.data(), g.rows, g.cols, fg, bg) : copy_rows(&built);
    whole_pass(&two_pass.im, nbh, region_alloc);
    const image2d_view pass = view_of_image(two_pass.im);
    expect_none(what, "against the two-pass labelling", compare_images(view, pass, !two_valued));
}

void build_image(const call& c, const value_pool& pool)
{
    const int kind = (c.code >> 2) & 3, nbh = c.code & 16 ? 8 : 4;
    const int region_alloc = region_alloc_of(c.region_alloc, c.cols == widest);
    int rows = c.rows % (max_rows2d + 1), cols = c.cols % (max_cols2d + 1);
    if (cols > 0) rows = std::min(rows, max_pixels2d / cols);
    if (c.cols == widest) {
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
            check_image_built(im.im, g, s.bytes, c.p[0], c.p[1], s.two_valued, nbh, region_alloc);
        } else {
            owned<linesegmentation2dstat> im{
                (nbh == 4 ? linesegmentation2dstat_bin_2_ls_cc4 : linesegmentation2dstat_bin_2_ls_cc8)(
                    s.bytes.data(), rows, cols, fg, bg, region_alloc)};
            check_image_built(im.im, g, s.bytes, c.p[0], c.p[1], s.two_valued, nbh, region_alloc);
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
    check_image_built(im.im, g, mask, 1, 0, true, nbh, region_alloc);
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
    streams open;
    for (size_t i = 0; i < calls; i++) {
        call c;
        std::memcpy(&c, data + 1 + i * record_size, record_size);
        if ((c.code & 3) == image2d)
            build_image(c, pool);
        else
            open.run(c, pool);
    }
    open.finish_all();
    return 0;
}
