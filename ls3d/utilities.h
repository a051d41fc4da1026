// Utilities of the plain and stat line-segment volumes: drawing into and building from byte
// volumes, the region near a voxel, sorting the rows, adding one region's segments to another
// volume, empty volumes shaped like another, keeping one region, copies. Each operation exists
// once per flavour with the same steps; none keeps state between calls.
//
// Byte volumes are slices x rows x cols bytes, slice after slice, row after row: voxel (z, y, x)
// is byte (z x rows + y) x cols + x.
#pragma once

#include <cstdint>

#include "ls3d/ls3d.h"

// Every byte := fill, then the bytes of every segment := value.
void linesegmentation3d_ls_2_bin(const linesegmentation3d* v, unsigned char value, unsigned char fill,
                                 unsigned char* buffer);
void linesegmentation3dstat_ls_2_bin(const linesegmentation3dstat* v, unsigned char value, unsigned char fill,
                                     unsigned char* buffer);

// The runs of every row: bg bytes are skipped, a run starts at any other byte and goes on over
// the fg bytes after it (so a byte of a third value starts a run of its own, which may touch
// the run before it). Columns only; slice, row and next are 0; the region array is empty.
// Every row array holds exactly its runs. Sizes above 65535 (the 16-bit fields) or below 0 are
// refused with an "ERROR: " line.
linesegmentation3d linesegmentation3d_bin_2_ls(const unsigned char* data, int slices, int rows, int cols,
                                               unsigned char foreground, unsigned char background);
linesegmentation3dstat linesegmentation3dstat_bin_2_ls(const unsigned char* data, int slices, int rows, int cols,
                                                       unsigned char foreground, unsigned char background);

// The region of the first segment met within radius of (slice, row, column): slices, then rows
// from the lowest, in each row the first segment that ends at column - radius or later and
// starts at column + radius or earlier. The region is found by following next to the record,
// so the lists must be closed (a stat labelling, or keeping one region); an open list (a null
// link, or links that run in a circle) gives null. The links must lead through segments of this
// volume: after a plain labelling of a volume that kept one region, a tail may still link to the
// released record.
region3d* linesegmentation3d_find_region(linesegmentation3d* v, int slice, int row, int column, int radius);
region3dstat* linesegmentation3dstat_find_region(linesegmentation3dstat* v, int slice, int row, int column,
                                                 int radius);
// The same search with a radius per axis, trying only the first segment of each row: the first
// region met with more than minvoxels voxels, else the region met in the last row that met one,
// else null.
region3dstat* linesegmentation3dstat_find_region_minvoxels(linesegmentation3dstat* v, int slice, int row, int column,
                                                           int slice_radius, int row_radius, int column_radius,
                                                           uint32_t minvoxels);

// Every row sorted by ascending columnstart (equal columnstarts in no fixed order).
void linesegmentation3d_sort_rows(linesegmentation3d* v);
void linesegmentation3dstat_sort_rows(linesegmentation3dstat* v);

// Appends a copy of each segment of the region's list (head to tail) to the target's row of the
// segment's own slice and row; a row whose count equals capacity first grows to (cols + 1) / 2
// segments, and no row ever takes a segment past its storage. Returns the new count of the row
// that took the last segment (0 for a merged-away record, which adds nothing). The target's
// rows are left unsorted. A segment outside the target's slices and rows is refused. The region
// must not be one of the target's own.
int linesegmentation3d_add_region(linesegmentation3d* target, const region3d* r, int capacity);
int linesegmentation3dstat_add_region(linesegmentation3dstat* target, const region3dstat* r, int capacity);

// A volume of the model's size whose rows are empty with room for capacity segments each; an
// empty region array.
linesegmentation3d linesegmentation3d_alloc_like(const linesegmentation3d* model, int capacity);
linesegmentation3dstat linesegmentation3dstat_alloc_like(const linesegmentation3dstat* model, int capacity);

// Reduces the volume to the region *r: its record becomes the one record of a new region array
// (every field kept but head and tail; *r is set to it; regions := 1), every other segment is
// dropped, and its list is rebuilt in raster order and closed onto the record. The rows shrink
// where they lie, so the kept segments never move. The region's segments are tagged through
// their 16-bit row field, so volumes of more than 65535 rows are refused.
region3d* linesegmentation3d_keep_region(linesegmentation3d* v, region3d** r);
region3dstat* linesegmentation3dstat_keep_region(linesegmentation3dstat* v, region3dstat** r);

// A deep copy of the rows (every field of every segment, next included); an empty region array.
linesegmentation3d linesegmentation3d_copy(const linesegmentation3d* v);
linesegmentation3dstat linesegmentation3dstat_copy(const linesegmentation3dstat* v);
