// Flavour policies of the 3D records for the region-list engine (ls3d/engine.h). Internal header,
// shared by the whole-volume passes and the slice streams.
#pragma once

#include <cstdint>

#include "ls3d/engine.h"
#include "ls3d/ls3d.h"

namespace orvane_engine {

// 64-bit statistics, 32-bit coordinates and box, totals in the volume header.
struct flavour_statbig {
    using segment = linesegment3dbig;
    using region = region3dstatbig;
    using count = int64_t;
    using volume = linesegmentation3dstatbig;
    using maps = region3dstatbigptrvolume;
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

    static region3dstatbigarray make_regions(int n) { return region3dstatbigarray_make(n); }
    static void free_regions(region3dstatbigarray* a) { region3dstatbigarray_free(a); }
    static maps make_maps(int rows, int cols) { return region3dstatbigptrvolume_make(2, rows, cols); }
    static void free_maps(maps* m) { region3dstatbigptrvolume_free(m); }
};

using statbig_state = labelpassstate<region3dstatbig, region3dstatbigptrvolume>;

// The statbig passes' state block (shared by _cc6 and _cc26).
extern statbig_state labelpassstate_statbig;

}  // namespace orvane_engine
