#include "fuzz/streams_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/record_calls.h"
#include "tests/support/regions.h"
#include "tests/support/regions2d.h"
#include "tests/support/regions3d.h"
#include "tests/support/volumes.h"

namespace fuzz_streams_check {

// The views and the references of the last check.
struct checks::room {
    volume_view view, pass;
    image2d_view image, image_pass;
    reference_result ref, finer;
};

namespace {

// A wrong result ends the run as a crash does.
void expect_none(const std::string& what, const char* check, const std::string& fault)
{
    if (fault.empty()) return;
    std::fprintf(stderr, "fuzz_streams: %s, %s: %s\n", what.c_str(), check, fault.c_str());
    std::fflush(stderr);
    std::abort();
}

// ---- 3D: the records of the slice streams ----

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

template <class V>
void check_stream_record(checks::room& room, const V& v, const grid& selected, int nbh, bool two_valued, bool mixed,
                         const std::string& what)
{
    constexpr bool packed = !std::is_same_v<V, linesegmentation3d>;
    volume_view& view = room.view;
    view_of(v, view);
    reference_result& ref = room.ref;
    if (mixed) {
        // links of either neighbourhood: between the regions of the 6- and of the 26-neighbourhood
        reference_label(selected, 26, ref);
        expect_none(what, "within the 26-neighbourhood's regions",
                    check_within(selected, ref, view, packed, two_valued));
        if (two_valued) {
            reference_label(selected, 6, room.finer);
            expect_none(what, "joining the 6-neighbourhood's regions", check_joined(selected, room.finer, view));
        }
        return;
    }
    reference_label(selected, nbh, ref);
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
    volume_view& pass = room.pass;
    view_of(w, pass);
    expect_none(what, "against the whole-volume pass", compare_records(view, pass, !two_valued, record_difference));
    release(&w);
}

// ---- 2D: the images built in one pass ----

// Against the reference and against the pass over the same runs: runs cut from two-valued bytes
// (or the thresholded mask), or the built image's own rows where other bytes made runs that touch.
template <class Image>
void check_image_built(checks::room& room, const Image& built, const grid& g, const std::vector<unsigned char>& bytes,
                       unsigned char fg, unsigned char bg, bool two_valued, int nbh, int region_alloc)
{
    constexpr bool packed = !std::is_same_v<Image, linesegmentation2d>;
    const std::string what = std::string(packed ? "stat" : "plain") + " image of " + std::to_string(g.rows) + " x " +
                             std::to_string(g.cols) + ", " + std::to_string(nbh) + "-neighbourhood" +
                             (two_valued ? "" : ", bytes other than fg and bg");
    image2d_view& view = room.image;
    view_of_image(built, view);
    reference_result& ref = room.ref;
    reference_label(g, nbh, ref);
    expect_none(what, "against the reference", check_image(g, ref, view, packed, !two_valued));
    Image two_pass{};
    if (!two_valued)
        two_pass = copy_rows(&built);
    else if constexpr (packed)
        two_pass = linesegmentation2dstat_bin_2_ls(bytes.data(), g.rows, g.cols, fg, bg);
    else
        two_pass = linesegmentation2d_bin_2_ls(bytes.data(), g.rows, g.cols, fg, bg);
    whole_pass(&two_pass, nbh, region_alloc);
    image2d_view& pass = room.image_pass;
    view_of_image(two_pass, pass);
    expect_none(what, "against the two-pass labelling", compare_images(view, pass, !two_valued));
    release(&two_pass);
}

}  // namespace

checks::checks() : room_(std::make_unique<room>()) {}

checks::~checks() = default;

void checks::record(const linesegmentation3d& v, const grid& selected, int nbh, bool two_valued, bool mixed,
                    const std::string& what)
{
    check_stream_record(*room_, v, selected, nbh, two_valued, mixed, what);
}

void checks::record(const linesegmentation3dstat& v, const grid& selected, int nbh, bool two_valued, bool mixed,
                    const std::string& what)
{
    check_stream_record(*room_, v, selected, nbh, two_valued, mixed, what);
}

void checks::image(const linesegmentation2d& built, const grid& g, const std::vector<unsigned char>& bytes,
                   unsigned char fg, unsigned char bg, bool two_valued, int nbh, int region_alloc)
{
    check_image_built(*room_, built, g, bytes, fg, bg, two_valued, nbh, region_alloc);
}

void checks::image(const linesegmentation2dstat& built, const grid& g, const std::vector<unsigned char>& bytes,
                   unsigned char fg, unsigned char bg, bool two_valued, int nbh, int region_alloc)
{
    check_image_built(*room_, built, g, bytes, fg, bg, two_valued, nbh, region_alloc);
}

}  // namespace fuzz_streams_check
