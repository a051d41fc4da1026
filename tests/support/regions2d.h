// A labelled 2D line-segment image (plain or stat) as plain data, and the checks the fuzz targets
// make of it: agreement with the reference labeller (a grid of one slice), record-for-record
// equality of two labellings. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference.h"

struct seg2view {
    int row, cs, ce;
    bool operator==(const seg2view&) const = default;
};

struct region2d_view {
    bool live = false;
    std::vector<seg2view> list;             // head to tail
    int before_prev = -1, before_cur = -1;  // positions in list
    int64_t n_cur = 0, n_prev = 0;
    bool closed = false;
    bool has_stats = false;
    int64_t segments = 0, pixels = 0, perimeter = 0;
    std::vector<int> box;  // min row, max row, min col, max col
    bool operator==(const region2d_view&) const = default;
};

struct image2d_view {
    int rows = 0, cols = 0;
    int64_t regions = 0;
    std::vector<int64_t> totals;  // stat: linesegments, pixels, perimeter
    std::vector<region2d_view> records;
    std::vector<std::vector<seg2view>> rows_of;
    std::string fault;  // empty when every list stays within the image and visits each segment once
    bool operator==(const image2d_view&) const = default;
};

template <class Image>
image2d_view view_of_image(const Image& im)
{
    using rowarray = std::remove_pointer_t<decltype(Image::rowtable)>;
    using segment = std::remove_pointer_t<decltype(rowarray::data)>;
    image2d_view out;
    out.rows = im.rows;
    out.cols = im.cols;
    out.regions = im.regions;
    if constexpr (requires { im.perimeter; }) out.totals = {im.linesegments, im.pixels, im.perimeter};
    int64_t total = 0;
    out.rows_of.resize(im.rows > 0 ? im.rows : 0);
    std::vector<std::vector<char>> seen(out.rows_of.size());
    for (int y = 0; y < im.rows; y++) {
        const rowarray& r = im.rowtable[y];
        total += r.count;
        for (int i = 0; i < r.count; i++)
            out.rows_of[y].push_back({int(r.data[i].row), int(r.data[i].columnstart), int(r.data[i].columnend)});
        seen[y].assign(r.count, 0);
    }
    auto fail = [&](const std::string& why) {
        if (out.fault.empty()) out.fault = why;
    };
    for (int i = 0; i < im.regionarray.count; i++) {
        const auto& r = im.regionarray.data[i];
        region2d_view rv;
        rv.live = r.head != nullptr;
        if (rv.live) {
            int64_t steps = 0;
            for (const segment* p = r.head;; p = p->next) {
                if (++steps > total) {
                    fail("list of record " + std::to_string(i) + " does not reach its tail");
                    break;
                }
                if (p->row < 0 || p->row >= im.rows) {
                    fail("segment outside the image in record " + std::to_string(i));
                    break;
                }
                const rowarray& row = im.rowtable[p->row];
                if (p < row.data || p >= row.data + row.count) {
                    fail("segment outside its row in record " + std::to_string(i));
                    break;
                }
                char& s = seen[p->row][p - row.data];
                if (s) fail("segment visited twice");
                s = 1;
                if (p == r.before_prev) rv.before_prev = static_cast<int>(rv.list.size());
                if (p == r.before_cur) rv.before_cur = static_cast<int>(rv.list.size());
                rv.list.push_back({int(p->row), int(p->columnstart), int(p->columnend)});
                if (p == r.tail) break;
            }
            rv.n_cur = r.n_cur;
            rv.n_prev = r.n_prev;
            rv.closed =
                out.fault.empty() && reinterpret_cast<const void*>(r.tail->next) == static_cast<const void*>(&r);
            if constexpr (requires { r.perimeter; }) {
                rv.has_stats = true;
                rv.segments = r.linesegments;
                rv.pixels = r.surface;
                rv.perimeter = r.perimeter;
                rv.box = {int(r.minrow), int(r.maxrow), int(r.mincol), int(r.maxcol)};
            }
        }
        out.records.push_back(rv);
    }
    for (auto& row : seen)
        for (char s : row)
            if (!s) fail("segment in no region's list");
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
    for (size_t i = 0; i < v.records.size(); i++) {
        const region2d_view& r = v.records[i];
        const std::string at = " (record " + std::to_string(i) + ")";
        if (!r.live) {
            if (packed) return "dead record left in a packed array" + at;
            continue;
        }
        live++;
        int ref_id = -1;
        int64_t n = 0;
        std::vector<int> box = {g.rows, -1, g.cols, -1};
        for (const seg2view& s : r.list) {
            if (s.cs > s.ce || s.ce >= g.cols) return "segment columns outside the row" + at;
            for (int x = s.cs; x <= s.ce; x++) {
                size_t k = g.index(0, s.row, x);
                if (!g.v[k]) return "background pixel in a region" + at;
                if (owner[k] >= 0) return "pixel in two segments" + at;
                owner[k] = static_cast<int>(i);
                if (ref_id < 0) ref_id = ref.label[k];
                if (ref.label[k] != ref_id) return "region spans two reference regions" + at;
                n++;
            }
            box = {std::min(box[0], s.row), std::max(box[1], s.row), std::min(box[2], s.cs), std::max(box[3], s.ce)};
        }
        if (!contained && taken[ref_id]) return "two regions for one reference region" + at;
        taken[ref_id] = 1;
        const int t = r.list.back().row;
        int last[3] = {-1, -1, -1}, highest = 0;
        int64_t part[3] = {0, 0, 0};
        for (size_t p = 0; p < r.list.size(); p++) {
            int k = r.list[p].row <= t - 2 ? 0 : r.list[p].row == t - 1 ? 1 : 2;
            if (k < highest) return "list parts out of order" + at;
            highest = k;
            last[k] = static_cast<int>(p);
            part[k]++;
        }
        if (r.before_prev != (last[0] >= 0 ? last[0] : 0)) return "before_prev misplaced" + at;
        if (r.before_cur != (last[1] >= 0 ? last[1] : 0)) return "before_cur misplaced" + at;
        if (r.n_prev != part[1] || r.n_cur != part[2]) return "n_prev / n_cur wrong" + at;
        if (r.closed != packed) return (packed ? "list not closed" : "list closed") + at;
        if (r.has_stats) {
            if (r.pixels != n) return "pixels wrong" + at;
            if (r.segments != static_cast<int64_t>(r.list.size())) return "segment count wrong" + at;
            if (r.box != box) return "bounding box wrong" + at;
            if (!contained) {
                const reference_region& e = ref.regions[ref_id];
                if (r.pixels != e.voxels || r.segments != e.segments)
                    return "pixels or segments differ from the reference" + at;
                if (r.perimeter != e.perimeter)
                    return "perimeter " + std::to_string(r.perimeter) + ", reference " + std::to_string(e.perimeter) +
                           at;
            }
            segments += r.segments;
            pixels += r.pixels;
            perimeter += r.perimeter;
        }
    }
    for (size_t k = 0; k < g.v.size(); k++)
        if ((owner[k] >= 0) != (g.v[k] != 0)) return "pixel " + std::to_string(k) + " not covered";
    if (!contained && live != static_cast<int64_t>(ref.regions.size()))
        return "region count differs from the reference";
    if (packed && (v.regions != live || v.totals != std::vector<int64_t>{segments, pixels, perimeter}))
        return "header totals are not the sums over the regions";
    if (!packed && v.regions != 0) return "regions word of a plain labelling is not 0";
    return "";
}

// The live records, each list in raster order and without the positions that depend on its
// order, sorted by their first segments: a labelling as a partition.
inline image2d_view as_partition(image2d_view v)
{
    auto raster = [](const seg2view& a, const seg2view& b) { return a.row != b.row ? a.row < b.row : a.cs < b.cs; };
    std::vector<region2d_view> live;
    for (region2d_view& r : v.records)
        if (r.live) {
            std::sort(r.list.begin(), r.list.end(), raster);
            r.before_prev = r.before_cur = -1;
            live.push_back(r);
        }
    std::sort(live.begin(), live.end(),
              [&](const region2d_view& a, const region2d_view& b) { return raster(a.list.front(), b.list.front()); });
    v.records = live;
    return v;
}

inline std::string compare_images(const image2d_view& a, const image2d_view& b)
{
    if (a.rows != b.rows || a.cols != b.cols) return "sizes differ";
    if (a.rows_of != b.rows_of) return "rows differ";
    if (a.regions != b.regions || a.totals != b.totals) return "header words differ";
    if (a.records.size() != b.records.size())
        return "record counts differ: " + std::to_string(a.records.size()) + " and " + std::to_string(b.records.size());
    for (size_t i = 0; i < a.records.size(); i++)
        if (!(a.records[i] == b.records[i])) return "record " + std::to_string(i) + " differs";
    return "";
}
