// The region-list engine (segments/engine.h) in its 3D form: the neighbourhoods, the layer policy
// (a layer is a slice) and the flavour policies of the 3D records. Internal header, shared by the
// whole-volume passes and the slice streams.
#pragma once

#include <cstdint>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls3d/ls3d.h"
#include "segments/engine.h"
#include "segments/narrow.h"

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

    // f(row array, z, y) for every row, slice by slice.
    template <class V, class F>
    static void each_row(V& v, F&& f)
    {
        for (int z = 0; z < v.slices; z++)
            for (int y = 0; y < v.rows; y++) f(v.slicetable[z][y], z, y);
    }
    // The row arrays and the slice table and row block that hold them. The rows go back a batch
    // at a time: row arrays made one after the other lie side by side, and a batch release joins
    // such neighbours without filing each of them as free.
    template <class V>
    static void free_rows(V& v)
    {
        if (v.slicetable) {
            void* batch[256];
            int n = 0;
            each_row(v, [&](auto& row, int, int) {
                if (row.data) batch[n++] = row.data;
                row.data = nullptr;
                row.count = 0;
                if (n == 256) {
                    heap_release_many(batch, 256);
                    n = 0;
                }
            });
            heap_release_many(batch, static_cast<size_t>(n));
        }
        heap_release(v.slicetable);
        heap_release(v.rowblock);
    }
};

// No statistics.
struct flavour_plain : records_of<linesegmentation3d, region3d>, no_stats {};

// Counts of one run of n voxels: n voxels and 4 n + 2 faces; every contact with a segment of the
// same region hides `hidden` of them. Counter: the width of the counts (32-bit ones wrap);
// Voxels and Segments: the members that count voxels and segments (none: no segment count).
template <class Region, class Counter, Counter Region::*Voxels, Counter Region::*Segments = nullptr>
struct stat_hooks3d {
    static Counter width(int s, int e) { return static_cast<Counter>(int64_t{e} - s + 1); }
    template <class Field>
    static void lower(Field& f, int x)
    {
        if (x < f) f = static_cast<Field>(x);
    }
    template <class Field>
    static void raise(Field& f, int x)
    {
        if (x > f) f = static_cast<Field>(x);
    }
    // The box grown to take in slices z0 .. z1, rows y0 .. y1, columns x0 .. x1.
    static void grow_box(Region& r, int z0, int z1, int y0, int y1, int x0, int x1)
    {
        lower(r.minslice, z0);
        raise(r.maxslice, z1);
        lower(r.minrow, y0);
        raise(r.maxrow, y1);
        lower(r.mincol, x0);
        raise(r.maxcol, x1);
    }

    static void open(Region& r, int z, int y, int s, int e)
    {
        const Counter n = width(s, e);
        if constexpr (Segments != nullptr) r.*Segments = 1;
        r.*Voxels = n;
        r.surface = static_cast<Counter>(4 * n + 2);
        r.minslice = r.maxslice = static_cast<decltype(r.minslice)>(z);
        r.minrow = r.maxrow = static_cast<decltype(r.minrow)>(y);
        r.mincol = static_cast<decltype(r.mincol)>(s);
        r.maxcol = static_cast<decltype(r.maxcol)>(e);
    }
    static void append(Region& r, int z, int y, int s, int e, int64_t hidden)
    {
        const Counter n = width(s, e);
        if constexpr (Segments != nullptr) r.*Segments += 1;
        r.*Voxels += n;
        r.surface += static_cast<Counter>(4 * n + 2 - static_cast<Counter>(hidden));
        // layers come in order: z is the region's last slice and never below its first
        r.maxslice = static_cast<decltype(r.maxslice)>(z);
        lower(r.minrow, y);
        raise(r.maxrow, y);
        lower(r.mincol, s);
        raise(r.maxcol, e);
    }
    static void touch(Region& r, int64_t hidden) { r.surface -= static_cast<Counter>(hidden); }
    static void absorb(Region& w, const Region& l, int64_t hidden)
    {
        if constexpr (Segments != nullptr) w.*Segments += l.*Segments;
        w.*Voxels += l.*Voxels;
        w.surface = static_cast<Counter>(w.surface + l.surface - static_cast<Counter>(hidden));
        grow_box(w, l.minslice, l.maxslice, l.minrow, l.maxrow, l.mincol, l.maxcol);
    }
    // A run [s, e] fused onto the tail [ts, s - 1] of its row: its n voxels join the segment, which
    // gains 4n faces (the face between the two was counted open once on each side).
    static void widen(Region& r, int z, int y, int s, int e, int64_t hidden)
    {
        const Counter n = width(s, e);
        r.*Voxels += n;
        r.surface += static_cast<Counter>(4 * n - static_cast<Counter>(hidden));
        grow_box(r, z, z, y, y, s, e);
    }
};

// 32-bit statistics that wrap modulo 2^32, a 16-bit box; regions counts the live records.
struct flavour_stat : records_of<linesegmentation3dstat, region3dstat>,
                      stat_hooks3d<region3dstat, uint32_t, &region3dstat::voxels> {
    static constexpr bool closes = true;
    static void clear_totals(volume& v) { v.regions = 0; }
    static void add_totals(volume& v, const region&) { v.regions += 1; }
};

// 64-bit statistics, 32-bit coordinates and box, totals in the volume header.
struct flavour_statbig
    : records_of<linesegmentation3dstatbig, region3dstatbig>,
      stat_hooks3d<region3dstatbig, int64_t, &region3dstatbig::volume, &region3dstatbig::linesegments> {
    static constexpr bool closes = true;
    // Out of line: inlined into every candidate row's scan, the 64-bit sums and the 32-bit box
    // took the registers that the scans keep their cursors and the run's bounds in.
    [[gnu::noinline]] static void append(region& r, int z, int y, int s, int e, int64_t hidden)
    {
        stat_hooks3d::append(r, z, y, s, e, hidden);
    }
    static void clear_totals(volume& v) { v.regions = v.linesegments = v.voxels = v.surface = 0; }
    static void add_totals(volume& v, const region& r)
    {
        v.regions += 1;
        v.linesegments += r.linesegments;
        v.voxels += r.volume;
        v.surface += r.surface;
    }
};

using plain_state = labelpassstate<region3d>;
using stat_state = labelpassstate<region3dstat>;
using statbig_state = labelpassstate<region3dstatbig>;

// The passes' state blocks, one per flavour (shared by its _cc6 and _cc26).
extern plain_state labelpassstate_plain;
extern stat_state labelpassstate_stat;
extern statbig_state labelpassstate_statbig;

// The plain and stat passes and streams: numbers up to narrow_max, so narrow_max + 1 of each.
inline void require_narrow(const char* func, int64_t slices, int64_t rows, int64_t cols)
{
    if (slices > narrow_max + 1) fatal(func, "slices", "should be at most 65536");
    if (rows > narrow_max + 1) fatal(func, "rows", "should be at most 65536");
    if (cols > narrow_max + 1) fatal(func, "cols", "should be at most 65536");
}

}  // namespace orvane_engine
