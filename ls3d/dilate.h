// Dilation of line-segment volumes by a run-coded 3D structuring element, in place, without
// expanding the volume into voxels.
//
// structuringelement3d holds, for every element row (slice offset, row offset from the centre),
// the runs of its members as column offsets from the centre column, run 0 the leftmost. Output
// voxel (z, y, x) is set when the element centred on it covers a foreground voxel of the input:
// for an element that is not symmetric about its centre, the dilation by its reflection.
#pragma once

#include <type_traits>

#include "base/arrays.h"
#include "base/structuringelement.h"
#include "ls3d/ls3d.h"

// A pair is [first, last] member column of one run, relative to the centre column; (0xffff,
// 0xffff) marks a row without that run. The runs of a row are numbered from the left without
// gaps, as the mask conversion leaves them (the dilations rely on run 0 being the leftmost).
// Tables, by run r:
//   beforeabovepairs[r][dzd][dyd]  dzd = 0 .. before slices before, dyd = 0 .. above rows above
//   beforebelowpairs[r][dzd][dy]   dy = 1 .. below rows below (entry 0 unused)
//   afterabovepairs[r][dz][dyd]    dz = 1 .. after slices after (entry 0 unused)
//   afterbelowpairs[r][dz][dy]
// Their second level lies in pairpointers, the pairs in pairstore: for run r one block holding,
// per slice entry dzd = 0 .. before, above + 1 pairs then below + 1 pairs, and then the same per
// slice entry dz = 0 .. after.
struct structuringelement3d {
    int maxruns;  // run tables: the most runs in one element row
    int before;
    int after;
    int above;
    int below;
    intpair*** beforeabovepairs;
    intpair*** beforebelowpairs;
    intpair*** afterabovepairs;
    intpair*** afterbelowpairs;
    intpair** pairpointers;
    intpair* pairstore;
};

static_assert(std::is_trivial_v<structuringelement3d> && std::is_standard_layout_v<structuringelement3d>);
static_assert(sizeof(void*) != 8 || sizeof(structuringelement3d) == 72, "x86-64 layout changed");

// Every pair absent. Negative counts are refused.
structuringelement3d structuringelement3d_make(int maxruns, int before, int after, int above, int below);
// The runs of bytes equal to 1 of every mask row; maxruns at least 1. The centre slice and row
// must lie within the mask (refused otherwise); the centre column may lie anywhere.
structuringelement3d structuringelement3dmask_2_structuringelement3d(const structuringelement3dmask* mask);
// Leaves an all-zero record; a second call does nothing.
void structuringelement3d_free(structuringelement3d* se);

// Rewrite the rows of v as their dilation by run 0 of every element row (exact for elements
// whose rows are single runs: boxes, cylinders, balls), or by all runs. Rows come out as the
// readers leave them: maximal runs, columns only. slices, rows, cols, regions and the region
// array are left as they were and no longer describe the rows until a labelling pass runs.
// A volume wider than the 16-bit column fields hold, and an element with negative counts or with
// a pair whose last column lies before its first, are refused.
void linesegmentation3dstat_dilate_onerun(linesegmentation3dstat* v, const structuringelement3d* se);
void linesegmentation3dstat_dilate(linesegmentation3dstat* v, const structuringelement3d* se);
