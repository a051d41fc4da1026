// The region-list engine (segments/engine.h) in its 3D form: the neighbourhoods, the layer policy
// (a layer is a slice) and the flavour policies of the 3D records. Internal header, shared by the
// whole-volume passes and the slice streams.
#pragma once

#include <cstdint>

#include "base/fatal.h"
#include "ls3d/ls3d.h"
#include "segments/engine.h"

namespace orvane_engine {

// slice z-1: (y) face                                slice z: (y-1) face
struct nbh_cc6 {
    static constexpr int reach = 0;
    static constexpr int growth_divisor = 2;
    static constexpr int count = 2;
    static constexpr candidate rows[count] = {{-1, 0, true}, {0, -1, true}};
};

// slice z-1: (y-1) diag  (y) face  (y+1) diag       slice z: (y-1) face
struct nbh_cc26 {
    static constexpr int reach = 1;
    static constexpr int growth_divisor = 4;
    static constexpr int count = 4;
    static constexpr candidate rows[count] = {{-1, -1, false}, {-1, 0, true}, {-1, 1, false}, {0, -1, true}};
};

// 3D: a layer is a slice of rows.
struct layer_slice {
    template <class V> static int layers(const V& v) { return v.slices; }
    template <class V> static int rows(const V& v) { return v.rows; }
    template <class V> static int cols(const V& v) { return v.cols; }
    template <class V> static auto* row_array(V& v, int z, int y) { return &v.slicetable[z][y]; }
    template <class S> static int layer(const S* s) { return s->slice; }
    template <class S> static int row(const S* s) { return s->row; }
    template <class S> static void place(S* s, int z, int y)
    {
        s->slice = static_cast<decltype(s->slice)>(z);
        s->row = static_cast<decltype(s->row)>(y);
    }
    static int64_t growth_bound(int rows, int cols, int divisor) { return int64_t{rows} * cols / divisor; }
};

// No statistics; the array keeps every record handed out and the lists stay open.
struct flavour_plain {
    using segment = linesegment3d;
    using region = region3d;
    using count = uint32_t;
    using volume = linesegmentation3d;
    static constexpr bool closes = false;

    static uint32_t sum(const region& r) { return r.n_cur + r.n_prev; }  // 32-bit, wrapping
    static void open(region&, int, int, int, int) {}
    static void append(region&, int, int, int, int, int) {}
    static void touch(region&, int) {}
    static void absorb(region&, const region&, int) {}
    static void widen(region&, int, int, int, int, int) {}

    static void clear_totals(volume& v) { v.regions = 0; }
    static void add_totals(volume&, const region&) {}
    static void free_regions(region3darray* a) { region3darray_free(a); }
};

// 32-bit statistics that wrap modulo 2^32, a 16-bit box; regions counts the live records.
struct flavour_stat {
    using segment = linesegment3d;
    using region = region3dstat;
    using count = uint32_t;
    using volume = linesegmentation3dstat;
    static constexpr bool closes = true;

    static uint32_t sum(const region& r) { return r.n_cur + r.n_prev; }
    static uint32_t faces(int s, int e) { return 4 * static_cast<uint32_t>(e - s + 1) + 2; }

    static void open(region& r, int z, int y, int s, int e)
    {
        r.voxels = static_cast<uint32_t>(e - s + 1);
        r.surface = faces(s, e);
        r.minslice = r.maxslice = static_cast<uint16_t>(z);
        r.minrow = r.maxrow = static_cast<uint16_t>(y);
        r.mincol = static_cast<uint16_t>(s);
        r.maxcol = static_cast<uint16_t>(e);
    }
    static void grow_box(region& r, int z, int y, int s, int e)
    {
        if (z < r.minslice) r.minslice = static_cast<uint16_t>(z);
        if (z > r.maxslice) r.maxslice = static_cast<uint16_t>(z);
        if (y < r.minrow) r.minrow = static_cast<uint16_t>(y);
        if (y > r.maxrow) r.maxrow = static_cast<uint16_t>(y);
        if (s < r.mincol) r.mincol = static_cast<uint16_t>(s);
        if (e > r.maxcol) r.maxcol = static_cast<uint16_t>(e);
    }
    static void append(region& r, int z, int y, int s, int e, int hidden)
    {
        r.voxels += static_cast<uint32_t>(e - s + 1);
        r.surface += faces(s, e) - static_cast<uint32_t>(hidden);
        grow_box(r, z, y, s, e);
    }
    static void touch(region& r, int hidden) { r.surface -= static_cast<uint32_t>(hidden); }
    static void absorb(region& w, const region& l, int hidden)
    {
        w.voxels += l.voxels;
        w.surface = w.surface + l.surface - static_cast<uint32_t>(hidden);
        if (l.minslice < w.minslice) w.minslice = l.minslice;
        if (l.maxslice > w.maxslice) w.maxslice = l.maxslice;
        if (l.minrow < w.minrow) w.minrow = l.minrow;
        if (l.maxrow > w.maxrow) w.maxrow = l.maxrow;
        if (l.mincol < w.mincol) w.mincol = l.mincol;
        if (l.maxcol > w.maxcol) w.maxcol = l.maxcol;
    }
    // A run [s, e] fused onto the tail [ts, s - 1] of its row: its n voxels join the segment, which
    // gains 4n faces (the face between the two was counted open once on each side).
    static void widen(region& r, int z, int y, int s, int e, int hidden)
    {
        r.voxels += static_cast<uint32_t>(e - s + 1);
        r.surface += faces(s, e) - 2 - static_cast<uint32_t>(hidden);
        grow_box(r, z, y, s, e);
    }

    static void clear_totals(volume& v) { v.regions = 0; }
    static void add_totals(volume& v, const region&) { v.regions += 1; }
    static void free_regions(region3dstatarray* a) { region3dstatarray_free(a); }
};

// 64-bit statistics, 32-bit coordinates and box, totals in the volume header.
struct flavour_statbig {
    using segment = linesegment3dbig;
    using region = region3dstatbig;
    using count = int64_t;
    using volume = linesegmentation3dstatbig;
    static constexpr bool closes = true;

    static int64_t sum(const region& r) { return r.n_cur + r.n_prev; }

    static void open(region& r, int z, int y, int s, int e)
    {
        int64_t n = int64_t{e} - s + 1;
        r.linesegments = 1;
        r.volume = n;
        r.surface = 4 * n + 2;
        r.minslice = r.maxslice = z;
        r.minrow = r.maxrow = y;
        r.mincol = s;
        r.maxcol = e;
    }
    static void append(region& r, int z, int y, int s, int e, int hidden)
    {
        int64_t n = int64_t{e} - s + 1;
        r.linesegments += 1;
        r.volume += n;
        r.surface += 4 * n + 2 - hidden;
        if (z < r.minslice) r.minslice = z;
        if (z > r.maxslice) r.maxslice = z;
        if (y < r.minrow) r.minrow = y;
        if (y > r.maxrow) r.maxrow = y;
        if (s < r.mincol) r.mincol = s;
        if (e > r.maxcol) r.maxcol = e;
    }
    static void touch(region& r, int hidden) { r.surface -= hidden; }
    static void absorb(region& w, const region& l, int hidden)
    {
        w.linesegments += l.linesegments;
        w.volume += l.volume;
        w.surface = w.surface + l.surface - hidden;
        if (l.minslice < w.minslice) w.minslice = l.minslice;
        if (l.maxslice > w.maxslice) w.maxslice = l.maxslice;
        if (l.minrow < w.minrow) w.minrow = l.minrow;
        if (l.maxrow > w.maxrow) w.maxrow = l.maxrow;
        if (l.mincol < w.mincol) w.mincol = l.mincol;
        if (l.maxcol > w.maxcol) w.maxcol = l.maxcol;
    }

    static void clear_totals(volume& v) { v.regions = v.linesegments = v.voxels = v.surface = 0; }
    static void add_totals(volume& v, const region& r)
    {
        v.regions += 1;
        v.linesegments += r.linesegments;
        v.voxels += r.volume;
        v.surface += r.surface;
    }
    static void free_regions(region3dstatbigarray* a) { region3dstatbigarray_free(a); }
};

using plain_state = labelpassstate<region3d>;
using stat_state = labelpassstate<region3dstat>;
using statbig_state = labelpassstate<region3dstatbig>;

// The passes' state blocks, one per flavour (shared by its _cc6 and _cc26).
extern plain_state labelpassstate_plain;
extern stat_state labelpassstate_stat;
extern statbig_state labelpassstate_statbig;

// The plain and stat records keep slice, row and column numbers in 16 bits.
inline constexpr int64_t narrow_extent = 65536;

inline void require_narrow(const char* func, int64_t slices, int64_t rows, int64_t cols)
{
    if (slices > narrow_extent) fatal(func, "slices", "should be at most 65536");
    if (rows > narrow_extent) fatal(func, "rows", "should be at most 65536");
    if (cols > narrow_extent) fatal(func, "cols", "should be at most 65536");
}

}  // namespace orvane_engine
