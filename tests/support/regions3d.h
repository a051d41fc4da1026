// A labelled 3D line-segment volume of any flavour (plain, stat, statbig) as plain data, and the
// checks that every labelling routine must pass: agreement with the reference labeller, and
// record-for-record equality of two labellings. Header-only; for tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/reference.h"
#include "tests/support/regions.h"

struct seg3 {
    int slice, row, cs, ce;
    bool operator==(const seg3&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const seg3& s)
{
    return o << "(" << s.slice << "," << s.row << "," << s.cs << "," << s.ce << ")";
}

struct region_view {
    bool live = false;
    list_span<seg3> list;                   // head to tail, in the view's lists
    int before_prev = -1, before_cur = -1;  // positions in list
    int64_t n_cur = 0, n_prev = 0;
    bool closed = false;  // the tail links back to the record
    bool has_stats = false;
    int64_t voxels = 0, surface = 0, segments = 0;
    std::array<int, 6> box{};  // min slice, max slice, min row, max row, min col, max col
    bool operator==(const region_view&) const = default;
};

struct volume_view {
    int slices = 0, rows = 0, cols = 0;
    int64_t regions = 0;  // the header's word (the live count, or 0 after a plain labelling)
    std::vector<region_view> records;  // the region array, in array order
    std::vector<seg3> lists;           // what the records' lists span
    std::vector<std::vector<std::vector<seg3>>> rows_of;  // [slice][row]: the segments as stored
    std::vector<int> record_of;  // the stored segments row by row: the record whose list holds each, or -1
    std::string fault;  // empty when every list stays within the volume and visits each segment once

    volume_view() = default;
    volume_view(volume_view&&) = default;
    volume_view& operator=(volume_view&&) = default;
};

// Walks the region array and the rows of v into out, in the room out has from the last volume.
template <class V>
void view_of(const V& v, volume_view& out)
{
    using rowarray = std::remove_pointer_t<decltype(V::rowblock)>;
    using segment = std::remove_pointer_t<decltype(rowarray::data)>;
    out.slices = v.slices;
    out.rows = v.rows;
    out.cols = v.cols;
    out.regions = v.regions;
    const int slices = v.slices > 0 ? v.slices : 0, rows = v.rows > 0 ? v.rows : 0;
    // row (z, y)'s segments from record_of[row_start[z * rows + y]]
    std::vector<size_t> row_start(static_cast<size_t>(slices) * rows + 1, 0);
    out.rows_of.resize(slices);
    for (int z = 0; z < slices; z++) {
        out.rows_of[z].resize(rows);
        for (int y = 0; y < rows; y++) {
            const rowarray& r = v.slicetable[z][y];
            const size_t k = static_cast<size_t>(z) * rows + y;
            row_start[k + 1] = row_start[k] + r.count;
            out.rows_of[z][y].clear();
            for (int i = 0; i < r.count; i++)
                out.rows_of[z][y].push_back({int(r.data[i].slice), int(r.data[i].row), int(r.data[i].columnstart),
                                             int(r.data[i].columnend)});
        }
    }
    const int64_t total = static_cast<int64_t>(row_start.back());
    out.record_of.assign(row_start.back(), -1);
    out.fault.clear();
    auto fail = [&](const std::string& why) {
        if (out.fault.empty()) out.fault = why;
    };
    const auto& a = v.regionarray;
    out.records.assign(a.count > 0 ? a.count : 0, region_view{});
    out.lists.clear();
    out.lists.reserve(row_start.back());
    for (int i = 0; i < static_cast<int>(out.records.size()); i++) {
        const auto& r = a.data[i];
        region_view& rv = out.records[i];
        rv.live = r.head != nullptr;
        if (!rv.live) continue;
        auto slot = [&](const segment* p) -> int* {
            if (p->slice < 0 || p->slice >= v.slices || p->row < 0 || p->row >= v.rows) {
                fail("segment outside the volume in record " + std::to_string(i));
                return nullptr;
            }
            const rowarray& row = v.slicetable[p->slice][p->row];
            if (p < row.data || p >= row.data + row.count) {
                fail("segment outside its row in record " + std::to_string(i));
                return nullptr;
            }
            return &out.record_of[row_start[static_cast<size_t>(p->slice) * rows + p->row] + (p - row.data)];
        };
        auto entry = [](const segment& p) {
            return seg3{int(p.slice), int(p.row), int(p.columnstart), int(p.columnend)};
        };
        walk_list<segment>(r, i, total, rv, out.lists, slot, entry, fail, [&] { return !out.fault.empty(); });
        if constexpr (requires { r.surface; }) {
            rv.has_stats = true;
            rv.surface = r.surface;
            rv.box = {int(r.minslice), int(r.maxslice), int(r.minrow), int(r.maxrow), int(r.mincol), int(r.maxcol)};
            if constexpr (requires { r.voxels; }) rv.voxels = r.voxels;
            if constexpr (requires { r.volume; }) rv.voxels = r.volume;
            if constexpr (requires { r.linesegments; }) rv.segments = r.linesegments;
        }
    }
    finish_walk(out);
}

template <class V>
volume_view view_of(const V& v)
{
    volume_view out;
    view_of(v, out);
    return out;
}

// Everything a labelling must satisfy against the reference: the same partition of the voxels,
// each list in three parts described by before_prev, before_cur, n_prev and n_cur as the pass
// leaves them, and the statistics where the flavour has them. Returns "" or the first fault.
inline std::string check_against_reference(const grid& g, const reference_result& ref, const volume_view& v,
                                           bool packed)
{
    if (!v.fault.empty()) return v.fault;
    std::vector<int> owner(g.v.size(), -1);
    std::vector<char> taken(ref.regions.size(), 0);
    int live = 0;
    auto check = [&](int i, const region_view& r) -> std::string {
        live++;
        int ref_id = -1;
        int64_t voxels = 0;
        for (const seg3& s : r.list)
            if (std::string f = claim_run(g, ref, s.slice, s.row, s.cs, s.ce, i, owner, ref_id, voxels, "voxel");
                !f.empty())
                return f;
        if (taken[ref_id]) return "two regions for one reference region";
        taken[ref_id] = 1;
        // the parts of the slice the region was last met in (its tail's)
        if (std::string f = list_parts_fault(r, [](const seg3& s) { return s.slice; }, packed); !f.empty()) return f;
        if (r.has_stats) {
            const reference_region& e = ref.regions[ref_id];
            if (r.voxels != voxels || r.voxels != e.voxels) return "voxels wrong";
            if (r.surface != e.surface)
                return "surface " + std::to_string(r.surface) + ", reference " + std::to_string(e.surface);
            if (r.box != std::array<int, 6>{e.min_slice, e.max_slice, e.min_row, e.max_row, e.min_col, e.max_col})
                return "bounding box wrong";
        }
        return "";
    };
    if (std::string f = live_record_fault(v.records, packed, check); !f.empty()) return f;
    if (std::string f = coverage_fault(g, owner, "voxel"); !f.empty()) return f;
    if (live != static_cast<int>(ref.regions.size())) return "region count differs from the reference";
    if (packed && v.regions != live) return "regions word is not the live count";
    if (!packed && v.regions != 0) return "regions word of a plain labelling is not 0";
    return "";
}

// Two labellings: the sizes, the rows, the header, and the records one for one (lists, parts,
// counts, statistics) or, as partitions, the records that hold the same segments (see
// compare_partitions). detail(x, y) tells how two records that differ do.
template <class Detail = no_detail>
std::string compare_records(const volume_view& a, const volume_view& b, bool as_partitions = false,
                            Detail detail = {})
{
    if (a.slices != b.slices || a.rows != b.rows || a.cols != b.cols) return "sizes differ";
    if (a.rows_of != b.rows_of) return "rows differ";
    if (a.regions != b.regions) return "regions words differ";
    return as_partitions ? compare_partitions(a, b, detail) : compare_region_arrays(a.records, b.records, detail);
}
