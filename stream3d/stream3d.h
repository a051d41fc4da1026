// Slice-streaming labelling: a line-segment volume built and labelled while its slices arrive one
// at a time, in three families that each keep one static state block (so one stream of each
// family may be open at a time, and the calls of a family are not re-entrant):
//
// - two-valued bytes, no statistics (linesegmentation3d_bin_2_ls_*): a linesegmentation3d whose
//   region array holds every record handed out (merged ones with a null head), open lists;
// - two-valued bytes with 32-bit statistics (linesegmentation3dstat_bin_2_ls_*);
// - thresholded 16-bit and 8-bit values with 32-bit statistics
//   (linesegmentation3dstat_threshshort_bin_2_ls_*, _threshbyte_bin_2_ls_*), one family.
// The statistics families pack the live regions and close the lists when they finish, as the
// stat passes do; each family gives the records of the whole-volume pass of its flavour on the
// same voxels.
//
// Order: one first_slice call (slice 0; it makes the record), one add_slice call for each slice z =
// 1 .. slices - 1 in order, then one finish call; a call out of this order is refused with an
// "ERROR: " line, and so is an add_slice or finish call on any record but the one the family's
// stream in progress builds (another record of the same shape, or one whose stream a later
// first_slice call superseded; such a record can still be freed). Freeing the record of the
// stream in progress abandons the stream: every further or closing call of the family is refused
// until the next first_slice call, whatever record it names. A finish call before the last
// slice gives a complete record whose later slices are empty. A slice is rows x cols values, row
// after row; the stream keeps no reference to it. rows and cols are taken from the first call;
// later calls read the record's. fg, bg and the value bounds are those of each call, for its slice.
// Bytes of a two-valued slice other than fg and bg start runs of their own (a run extends over the
// fg bytes after its first byte); such runs of one row join only when a run widens its region's
// last segment in that row. region_alloc as for the passes; the array grows whenever the next run
// could not be given a record ("|" per growth). Volumes of more than 65536 slices, rows or columns
// are refused (16-bit fields).
#pragma once

#include <cstdint>

#include "ls3d/ls3d.h"

linesegmentation3d linesegmentation3d_bin_2_ls_cc6_first_slice(const unsigned char* slice, int rows, int cols,
                                                               unsigned char fg, unsigned char bg, int slices,
                                                               int region_alloc);
linesegmentation3d linesegmentation3d_bin_2_ls_cc26_first_slice(const unsigned char* slice, int rows, int cols,
                                                                unsigned char fg, unsigned char bg, int slices,
                                                                int region_alloc);
void linesegmentation3d_bin_2_ls_cc6_add_slice(linesegmentation3d* v, const unsigned char* slice, int rows, int cols,
                                               unsigned char fg, unsigned char bg, int z, int region_alloc);
void linesegmentation3d_bin_2_ls_cc26_add_slice(linesegmentation3d* v, const unsigned char* slice, int rows, int cols,
                                                unsigned char fg, unsigned char bg, int z, int region_alloc);
void linesegmentation3d_bin_2_ls_cc6_finish(linesegmentation3d* v);
void linesegmentation3d_bin_2_ls_cc26_finish(linesegmentation3d* v);

linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc6_first_slice(const unsigned char* slice, int rows, int cols,
                                                                       unsigned char fg, unsigned char bg, int slices,
                                                                       int region_alloc);
linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc26_first_slice(const unsigned char* slice, int rows, int cols,
                                                                        unsigned char fg, unsigned char bg,
                                                                        int slices, int region_alloc);
void linesegmentation3dstat_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v, const unsigned char* slice, int rows,
                                                   int cols, unsigned char fg, unsigned char bg, int z,
                                                   int region_alloc);
void linesegmentation3dstat_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v, const unsigned char* slice, int rows,
                                                    int cols, unsigned char fg, unsigned char bg, int z,
                                                    int region_alloc);
void linesegmentation3dstat_bin_2_ls_cc6_finish(linesegmentation3dstat* v);
void linesegmentation3dstat_bin_2_ls_cc26_finish(linesegmentation3dstat* v);

// A voxel is selected when low <= value <= high (signed 16-bit or unsigned 8-bit comparison).
// Any of the four finish calls completes the family's stream, whichever began it.
linesegmentation3dstat linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(const int16_t* slice, int rows,
                                                                                   int cols, int16_t low,
                                                                                   int16_t high, int slices,
                                                                                   int region_alloc);
linesegmentation3dstat linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice(const int16_t* slice, int rows,
                                                                                    int cols, int16_t low,
                                                                                    int16_t high, int slices,
                                                                                    int region_alloc);
linesegmentation3dstat linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(const unsigned char* slice,
                                                                                  int rows, int cols,
                                                                                  unsigned char low,
                                                                                  unsigned char high, int slices,
                                                                                  int region_alloc);
linesegmentation3dstat linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(const unsigned char* slice,
                                                                                   int rows, int cols,
                                                                                   unsigned char low,
                                                                                   unsigned char high, int slices,
                                                                                   int region_alloc);
void linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v, const int16_t* slice,
                                                               int rows, int cols, int16_t low, int16_t high, int z,
                                                               int region_alloc);
void linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v, const int16_t* slice,
                                                                int rows, int cols, int16_t low, int16_t high,
                                                                int z, int region_alloc);
void linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v,
                                                              const unsigned char* slice, int rows, int cols,
                                                              unsigned char low, unsigned char high, int z,
                                                              int region_alloc);
void linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v,
                                                               const unsigned char* slice, int rows, int cols,
                                                               unsigned char low, unsigned char high, int z,
                                                               int region_alloc);
void linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(linesegmentation3dstat* v);
void linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish(linesegmentation3dstat* v);
void linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(linesegmentation3dstat* v);
void linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(linesegmentation3dstat* v);
