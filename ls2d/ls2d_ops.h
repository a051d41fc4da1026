// Set operations, hole filling and run-length morphology on 2D line-segment images
// (linesegmentation2dstat), computed on the rows of runs without expanding the image into pixels.
//
// Every operation rewrites only the rows of its first operand: rows, cols, the header totals and
// the region array are left as they were and no longer describe the rows until a labelling pass
// runs again (region records that pointed into the rows are stale). Rows come out in the readers'
// form: maximal runs sorted by columnstart, within 0 .. cols - 1. Rows whose runs touch (cut from
// bytes that are neither fg nor bg) are taken as the union of their runs. Images wider than the
// 16-bit column fields hold, and two operands of different sizes, are refused with an "ERROR: "
// line. Every routine keeps its state in the call.
//
// Dilation sets an output pixel when the element centred on it covers a foreground pixel of the
// input: for an element that is not symmetric about its centre, the dilation by its reflection.
// Erosion is the complement of the dilation of the complement within the image frame, so pixels
// outside the image count as foreground.
#pragma once

#include <type_traits>

#include "base/arrays.h"
#include "base/structuringelement.h"
#include "ls2d/ls2d.h"

// ---- set operations and hole filling ----

// Every row := its complement within columns 0 .. cols - 1.
void linesegmentation2dstat_complement(linesegmentation2dstat* im);
// a := a united with b; b is only read.
void linesegmentation2dstat_union(linesegmentation2dstat* a, const linesegmentation2dstat* b);
// a := a minus b; b ends as it began.
void linesegmentation2dstat_difference(linesegmentation2dstat* a, linesegmentation2dstat* b);
// a := a intersected with b; b is left holding its own complement (complement it again to get it
// back). With b the same record as a, a stays as it is.
void linesegmentation2dstat_intersection(linesegmentation2dstat* a, linesegmentation2dstat* b);
// A hole is a background component (4-neighbourhood) that along at least one axis touches
// neither the first nor the last row / column. All holes but the keep largest become foreground
// (keep below 0 counts as 0; among equally large holes at the boundary any may be kept). The
// background is labelled with linesegmentation2dstat_cc4 (region_alloc -2, a "|" per growth), so
// the image has at most 65535 rows.
void linesegmentation2dstat_fill_holes(linesegmentation2dstat* im, int keep);

// ---- dilation by window shapes and run-coded structuring elements ----

// For every element row (distance d above or below the centre row) the runs of its members as
// column offsets from the centre column, run 0 the leftmost:
//   abovepairs[r][d]  d = 0 .. above (d = 0: the centre row)
//   belowpairs[r][d]  d = 1 .. below (entry 0 unused)
// A pair is [first, last] member column; (0xffff, 0xffff) marks a row without run r. The runs of
// a row are numbered from the left without gaps, as the mask conversion leaves them. pairstore
// holds, for run r, above + 1 pairs (abovepairs[r]) then below + 1 pairs (belowpairs[r]).
struct structuringelement2d {
    int maxruns;  // run tables: the most runs in one element row
    int above;
    int below;
    intpair** abovepairs;
    intpair** belowpairs;
    intpair* pairstore;
};

static_assert(std::is_trivial_v<structuringelement2d> && std::is_standard_layout_v<structuringelement2d>);
static_assert(sizeof(void*) != 8 || sizeof(structuringelement2d) == 40, "x86-64 layout changed");

// Every pair absent. Negative counts are refused.
structuringelement2d structuringelement2d_make(int maxruns, int above, int below);
// The runs of bytes equal to 1 of every mask row; maxruns at least 1. The centre row must lie
// within the mask (refused otherwise); the centre column may lie anywhere.
structuringelement2d structuringelement2dmask_2_structuringelement2d(const structuringelement2dmask* mask);
// Leaves an all-zero record; a second call does nothing.
void structuringelement2d_free(structuringelement2d* se);

// Window shapes given by radii h (rows) and w (columns), all >= 0 (negative radii are refused):
// cross: the vertical line of 2h + 1 and the horizontal line of 2w + 1 pixels through the centre;
// diamond: row dy = -h .. h covers columns -(w - |dy|) .. w - |dy| (a diamond when h = w, a
// hexagon when h < w; rows with w - |dy| < 0 hold no member); rectangle: 2h + 1 x 2w + 1;
// vertical: the vertical line of 2h + 1 pixels.
void linesegmentation2dstat_dilate_cross(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_dilate_diamond(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_dilate_rectangle(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_dilate_vertical(linesegmentation2dstat* im, int h);
// By run 0 of every element row (exact for elements whose rows are single runs), or by all runs.
// An element with negative counts, or with a pair whose last column lies before its first, is
// refused.
void linesegmentation2dstat_dilate_onerun(linesegmentation2dstat* im, const structuringelement2d* se);
void linesegmentation2dstat_dilate(linesegmentation2dstat* im, const structuringelement2d* se);

void linesegmentation2dstat_erode_cross(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_erode_diamond(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_erode_rectangle(linesegmentation2dstat* im, int h, int w);
void linesegmentation2dstat_erode_vertical(linesegmentation2dstat* im, int h);
void linesegmentation2dstat_erode_onerun(linesegmentation2dstat* im, const structuringelement2d* se);
void linesegmentation2dstat_erode(linesegmentation2dstat* im, const structuringelement2d* se);

// ---- unit dilation steps and decompositions ----
//
// Cheaper routes to the common shapes: each step combines at most three rows, keeping copies of
// only the input rows it still needs. in[x] is input row x, W_n widens a row's runs by n columns
// on both sides, + is the union; rows outside the image are left out.

// W_n in place, with no allocation: the horizontal line of 2n + 1 pixels (n >= 0; refused
// otherwise). horizontal1 is n = 1.
void linesegmentation2dstat_dilate_horizontal1(linesegmentation2dstat* im);
void linesegmentation2dstat_dilate_horizontal(linesegmentation2dstat* im, int n);
// The 3 x 3 square W1(in[i-1]) + W1(in[i]) + W1(in[i+1]); the 3 x 3 cross in[i-1] + W1(in[i]) +
// in[i+1]; the vertical line in[i-1] + in[i] + in[i+1].
void linesegmentation2dstat_dilate_square3(linesegmentation2dstat* im);
void linesegmentation2dstat_dilate_cross3(linesegmentation2dstat* im);
void linesegmentation2dstat_dilate_vertical3(linesegmentation2dstat* im);
// Steps of distance t (t >= 1; step1 is t = 1; negative t is refused): vertical: in[i-t] +
// in[i+t], plus in[i] in a row where one of the two lies outside the image; diamond: in[i-t] +
// W_t(in[i]) + in[i+t]. On the dilation of an image by a vertical line (diamond) of radius
// a >= t they give its dilation by the vertical line (diamond) of radius a + t.
void linesegmentation2dstat_dilate_vertical_step1(linesegmentation2dstat* im);
void linesegmentation2dstat_dilate_vertical_step(linesegmentation2dstat* im, int t);
void linesegmentation2dstat_dilate_diamond_step(linesegmentation2dstat* im, int t);
// The diamond of radius r, the vertical line of 2r + 1 pixels and the 2h + 1 x 2w + 1 rectangle
// in about 2 + log2(r) steps; equal to the window shapes above. Radius 0 leaves the rows as they
// are (rebuilt into maximal runs); negative radii are refused.
void linesegmentation2dstat_dilate_diamond_decomposed(linesegmentation2dstat* im, int r);
void linesegmentation2dstat_dilate_vertical_decomposed(linesegmentation2dstat* im, int r);
void linesegmentation2dstat_dilate_rectangle_decomposed(linesegmentation2dstat* im, int h, int w);

void linesegmentation2dstat_erode_horizontal1(linesegmentation2dstat* im);
void linesegmentation2dstat_erode_horizontal(linesegmentation2dstat* im, int n);
void linesegmentation2dstat_erode_square3(linesegmentation2dstat* im);
void linesegmentation2dstat_erode_cross3(linesegmentation2dstat* im);
void linesegmentation2dstat_erode_vertical3(linesegmentation2dstat* im);
void linesegmentation2dstat_erode_vertical_step1(linesegmentation2dstat* im);
void linesegmentation2dstat_erode_vertical_step(linesegmentation2dstat* im, int t);
void linesegmentation2dstat_erode_diamond_step(linesegmentation2dstat* im, int t);
void linesegmentation2dstat_erode_diamond_decomposed(linesegmentation2dstat* im, int r);
void linesegmentation2dstat_erode_vertical_decomposed(linesegmentation2dstat* im, int r);
void linesegmentation2dstat_erode_rectangle_decomposed(linesegmentation2dstat* im, int h, int w);
