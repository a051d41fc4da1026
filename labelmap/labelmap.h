// Pixel and voxel label maps: run-based two-scan labelling of byte images and volumes (and of
// thresholded 16-bit and 8-bit images) into intmatrix / intvolume label maps, label-map utilities,
// hole filling, and dilation and value operations on byte images and volumes.
//
// Every routine keeps its state in the call and is re-entrant. Label maps hold -1 where an element
// has no label; the two-scan routines leave each component the smallest of its provisional labels,
// which are handed out in raster order, so components are numbered in the order of their first run
// (not consecutively: the relabel calls number them 0..n-1 in that order).
//
// region_alloc: 1 or more is the initial capacity of the label tables; 0 or less gives the default
// of each routine. The tables grow whenever a label would not fit. The two-valued routines with
// region_alloc <= 0 also test before every row (3D: slice) after the first whether a row (slice)
// could overflow them and grow by their default then, printing "|" on standard output.
#pragma once

#include "base/arrays.h"
#include "base/structuringelement.h"

// Two-valued images: a run starts at a byte other than bg and extends over the fg bytes that
// follow; only bytes equal to fg are labelled. Default capacity (1 - region_alloc) x rows.
intmatrix intmatrix_bin_2_cc8(const unsigned char* pixels, int rows, int cols, unsigned char fg, unsigned char bg,
                              int region_alloc);
intmatrix intmatrix_bin_2_cc4(const unsigned char* pixels, int rows, int cols, unsigned char fg, unsigned char bg,
                              int region_alloc);
// Thresholded images: pixels with low <= v <= high are foreground. Default capacity rows x cols / 4
// (8-neighbourhood) or (1 - region_alloc) x rows (4-neighbourhood); no "|" is printed.
intmatrix intmatrix_threshshort_bin_2_cc8(const short* pixels, int rows, int cols, short low, short high,
                                          int region_alloc);
intmatrix intmatrix_threshshort_bin_2_cc4(const short* pixels, int rows, int cols, short low, short high,
                                          int region_alloc);
intmatrix intmatrix_threshbyte_bin_2_cc8(const unsigned char* pixels, int rows, int cols, unsigned char low,
                                         unsigned char high, int region_alloc);
intmatrix intmatrix_threshbyte_bin_2_cc4(const unsigned char* pixels, int rows, int cols, unsigned char low,
                                         unsigned char high, int region_alloc);

// Two-valued volumes, voxel (z, r, c) at (z x rows + r) x cols + c. Default capacity
// (1 - region_alloc) x rows x slices.
intvolume intvolume_bin_2_cc26(const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                               unsigned char bg, int region_alloc);
intvolume intvolume_bin_2_cc6(const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                              unsigned char bg, int region_alloc);

// First label other than -1 in raster order within the window of radius r around the point
// (clipped to the map), or -1.
int intmatrix_find_label(const intmatrix* map, int row, int col, int r);
int intvolume_find_label(const intvolume* map, int slice, int row, int col, int r);
// a where the map holds value, else b.
bytematrix intmatrix_label_2_bytematrix(const intmatrix* map, int value, unsigned char a, unsigned char b);
bytevolume intvolume_label_2_bytevolume(const intvolume* map, int value, unsigned char a, unsigned char b);
// Renumbers the labels other than skip to 0..n-1 keeping their order; returns n. Elements below 0
// that are not skip are left as they are.
int intmatrix_relabel(intmatrix* map, int skip);
int intvolume_relabel(intvolume* map, int skip);
// Renumbers the map as relabel with skip -1, then returns the first label in raster order within
// the window (radii per axis, clipped) whose component has more than minsize elements, or -1.
int intmatrix_find_label_minsize(intmatrix* map, int row, int col, int row_radius, int col_radius, int minsize);
int intvolume_find_label_minsize(intvolume* map, int slice, int row, int col, int slice_radius, int row_radius,
                                 int col_radius, int minsize);
// Sets to fg every hole but the keep largest (keep < 0 acts as 0). A hole is a 4- (3D: 6-) connected
// component of bg pixels that, along at least one axis, touches neither the first nor the last
// index. Of holes of equal size the later in raster order stay unfilled first.
void bytematrix_fill_holes(bytematrix* image, unsigned char fg, unsigned char bg, int keep);
void bytevolume_fill_holes(bytevolume* volume, unsigned char fg, unsigned char bg, int keep);

// In-place dilation of the a-pixels: a pixel becomes a when some member of the element, placed
// with its centre on the pixel, covers an input pixel equal to a, else b. No reflection: output
// (i, j) looks at input (i + y - centre row, j + x - centre column) for each member (y, x).
void bytematrix_dilate(bytematrix* image, const structuringelement2dlist* se, unsigned char a, unsigned char b);
void bytematrix_dilate_mask(bytematrix* image, const structuringelement2dmask* se, unsigned char a,
                            unsigned char b);
void bytevolume_dilate(bytevolume* volume, const structuringelement3dlist* se, unsigned char a, unsigned char b);
void bytevolume_dilate_mask(bytevolume* volume, const structuringelement3dmask* se, unsigned char a,
                            unsigned char b);

// Every element equal to a becomes b, every other element a.
void bytematrix_invert(bytematrix* image, unsigned char a, unsigned char b);
void bytevolume_invert(bytevolume* volume, unsigned char a, unsigned char b);
// This image := a wherever the other image (read at the same position, never changed) equals a /
// differs from a. Only the part both records cover is visited.
void bytematrix_set_where_equal(bytematrix* image, const bytematrix* other, unsigned char a);
void bytematrix_set_where_unequal(bytematrix* image, const bytematrix* other, unsigned char a);
void bytevolume_set_where_equal(bytevolume* volume, const bytevolume* other, unsigned char a);
void bytevolume_set_where_unequal(bytevolume* volume, const bytevolume* other, unsigned char a);
