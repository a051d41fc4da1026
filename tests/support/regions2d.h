// A labelled 2D line-segment image (plain or stat) as plain data, and the checks of it: agreement
// with the reference labeller (a grid of one slice), record-for-record equality of two labellings.
// Header-only; for tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/reference.h"
#include "tests/support/regions.h"

struct seg2view {
    int row, cs, ce;
    bool operator==(const seg2view&) const = default;
};

struct region2d_view {
    bool live = false;
    list_span<seg2view> list;               // head to tail, in the view's lists
    int before_prev = -1, before_cur = -1;  // positions in list
    int64_t n_cur = 0, n_prev = 0;
    bool closed = false;
    bool has_stats = false;
    int64_t segments = 0, pixels = 0, perimeter = 0;
    std::array<int, 4> box{};  // min row, max row, min col, max col
    bool operator==(const region2d_view&) const = default;
};

struct image2d_view {
    int rows = 0, cols = 0;
    int64_t regions = 0;
    std::vector<int64_t> totals;  // stat: linesegments, pixels, perimeter
    std::vector<region2d_view> records;
    std::vector<seg2view> lists;  // what the records' lists span
    std::vector<std::vector<seg2view>> rows_of;
    std::vector<int> record_of;  // the stored segments row by row: the record whose list holds each, or -1
    std::string fault;  // empty when every list stays within the image and visits each segment once

    image2d_view() = default;
    image2d_view(image2d_view&&) = default;
    image2d_view& operator=(image2d_view&&) = default;
};

// Walks the region array and the rows of im into out, in the room out has from the last image.
template <class Image>
void view_of_image(const Image& im, image2d_view& out)
{
    using rowarray = std::remove_pointer_t<decltype(Image::rowtable)>;
    using segment = std::remove_pointer_t<decltype(rowarray::data)>;
    out.rows = im.rows;
    out.cols = im.cols;
    out.regions = im.regions;
    out.totals.clear();
    if constexpr (requires { im.perimeter; }) out.totals = {im.linesegments, im.pixels, im.perimeter};
    const int rows = im.rows > 0 ? im.rows : 0;
    std::vector<size_t> row_start(rows + 1, 0);  // row y's segments from record_of[row_start[y]]
    out.rows_of.resize(rows);
    for (int y = 0; y < rows; y++) {
        const rowarray& r = im.rowtable[y];
        row_start[y + 1] = row_start[y] + r.count;
        out.rows_of[y].clear();
        for (int i = 0; i < r.count; i++)
            out.rows_of[y].push_back({int(r.data[i].row), int(r.data[i].columnstart), int(r.data[i].columnend)});
    }
    const int64_t total = static_cast<int64_t>(row_start.back());
    out.record_of.assign(row_start.back(), -1);
    out.fault.clear();
    auto fail = [&](const std::string& why) {
        if (out.fault.empty()) out.fault = why;
    };
    out.records.assign(im.regionarray.count > 0 ? im.regionarray.count : 0, region2d_view{});
    out.lists.clear();
    out.lists.reserve(row_start.back());
    for (int i = 0; i < static_cast<int>(out.records.size()); i++) {
        const auto& r = im.regionarray.data[i];
        region2d_view& rv = out.records[i];
        rv.live = r.head != nullptr;
        if (!rv.live) continue;
        auto slot = [&](const segment* p) -> int* {
            if (p->row < 0 || p->row >= im.rows) {
                fail("segment outside the image in record " + std::to_string(i));
                return nullptr;
            }
            const rowarray& row = im.rowtable[p->row];
            if (p < row.data || p >= row.data + row.count) {
                fail("segment outside its row in record " + std::to_string(i));
                return nullptr;
            }
            return &out.record_of[row_start[p->row] + (p - row.data)];
        };
        auto entry = [](const segment& p) { return seg2view{int(p.row), int(p.columnstart), int(p.columnend)}; };
        walk_list<segment>(r, i, total, rv, out.lists, slot, entry, fail, [&] { return !out.fault.empty(); });
        if constexpr (requires { r.perimeter; }) {
            rv.has_stats = true;
            rv.segments = r.linesegments;
            rv.pixels = r.surface;
            rv.perimeter = r.perimeter;
            rv.box = {int(r.minrow), int(r.maxrow), int(r.mincol), int(r.maxcol)};
        }
    }
    finish_walk(out);
}

template <class Image>
image2d_view view_of_image(const Image& im)
{
    image2d_view out;
    view_of_image(im, out);
    return out;
}

// The same partition of the pixels as the reference's, each list in its three parts, and the
// statistics where the flavour has them. contained: each region need only lie within one
// reference region (runs that touch in a row are not joined), and the counts are not compared.
// Returns "" or the first fault.
inline std::string check_image(const grid& g, const reference_result& ref, const image2d_view& v, bool packed,
                               bool contained = false)
{
    if (!v.fault.empty()) return v.fault;
    std::vector<int> owner(g.v.size(), -1);
    std::vector<char> taken(ref.regions.size(), 0);
    int64_t live = 0, segments = 0, pixels = 0, perimeter = 0;
    auto check = [&](int i, const region2d_view& r) -> std::string {
        live++;
        int ref_id = -1;
        int64_t n = 0;
        std::array<int, 4> box = {g.rows, -1, g.cols, -1};
        for (const seg2view& s : r.list) {
            if (std::string f = claim_run(g, ref, 0, s.row, s.cs, s.ce, i, owner, ref_id, n, "pixel"); !f.empty())
                return f;
            box = {std::min(box[0], s.row), std::max(box[1], s.row), std::min(box[2], s.cs), std::max(box[3], s.ce)};
        }
        if (!contained && taken[ref_id]) return "two regions for one reference region";
        taken[ref_id] = 1;
        if (std::string f = list_parts_fault(r, [](const seg2view& s) { return s.row; }, packed); !f.empty()) return f;
        if (r.has_stats) {
            if (r.pixels != n) return "pixels wrong";
            if (r.segments != static_cast<int64_t>(r.list.size())) return "segment count wrong";
            if (r.box != box) return "bounding box wrong";
            if (!contained) {
                const reference_region& e = ref.regions[ref_id];
                if (r.pixels != e.voxels || r.segments != e.segments)
                    return "pixels or segments differ from the reference";
                if (r.perimeter != e.perimeter)
                    return "perimeter " + std::to_string(r.perimeter) + ", reference " + std::to_string(e.perimeter);
            }
            segments += r.segments;
            pixels += r.pixels;
            perimeter += r.perimeter;
        }
        return "";
    };
    if (std::string f = live_record_fault(v.records, packed, check); !f.empty()) return f;
    if (std::string f = coverage_fault(g, owner, "pixel"); !f.empty()) return f;
    if (!contained && live != static_cast<int64_t>(ref.regions.size()))
        return "region count differs from the reference";
    if (packed && (v.regions != live || v.totals != std::vector<int64_t>{segments, pixels, perimeter}))
        return "header totals are not the sums over the regions";
    if (!packed && v.regions != 0) return "regions word of a plain labelling is not 0";
    return "";
}

// Two labellings of an image: the sizes, the rows, the header, and the records one for one or, as
// partitions, the records that hold the same segments (see compare_partitions).
inline std::string compare_images(const image2d_view& a, const image2d_view& b, bool as_partitions = false)
{
    if (a.rows != b.rows || a.cols != b.cols) return "sizes differ";
    if (a.rows_of != b.rows_of) return "rows differ";
    if (a.regions != b.regions || a.totals != b.totals) return "header words differ";
    return as_partitions ? compare_partitions(a, b) : compare_region_arrays(a.records, b.records);
}
