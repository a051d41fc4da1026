// Set operations and cavity filling of two-valued volumes held as linesegmentation3dstat, row by
// row on the segment lists: row y of slice z of the first operand is combined with the same row
// of the second.
//
// Every operation rewrites only the rows of its first operand: slices, rows, cols, regions and
// the region array are left as they were and no longer describe the rows until a labelling pass
// runs again. Rows come out as maximal runs sorted by columnstart, within 0 .. cols - 1, each
// row's storage holding exactly its segments where the row gained or lost a run. Rows whose runs
// touch (cut from bytes that are neither fg nor bg) are taken as the union of their runs.
// Volumes wider than the 16-bit column fields hold, and two operands of different sizes, are
// refused with an "ERROR: " line.
#pragma once

#include "ls3d/ls3d.h"

// Every row := its complement within columns 0 .. cols - 1.
void linesegmentation3dstat_complement(linesegmentation3dstat* v);
// a := a united with b; b is only read.
void linesegmentation3dstat_union(linesegmentation3dstat* a, const linesegmentation3dstat* b);
// a := a minus b; b ends as it began.
void linesegmentation3dstat_difference(linesegmentation3dstat* a, linesegmentation3dstat* b);
// a := a intersected with b; b is left holding its own complement (complement it again to get it
// back). With b the same record as a, a stays as it is.
void linesegmentation3dstat_intersection(linesegmentation3dstat* a, linesegmentation3dstat* b);
// A cavity is a background component (6-neighbourhood) that along at least one axis touches
// neither the first nor the last slice / row / column. All cavities but the keep largest become
// foreground (keep below 0 counts as 0; among equally large cavities at the boundary any may be
// kept). Sizes are exact 64-bit voxel counts. The background is labelled with
// linesegmentation3dstat_cc6 (region_alloc -2, a "|" per growth), so cavity filling must not run
// while a pass of that flavour runs, and volumes of more than 65536 slices or rows are refused.
void linesegmentation3dstat_fill_holes(linesegmentation3dstat* v, int keep);
