// 3D line-segment volumes: segment, region and volume records in three flavours (plain, stat,
// statbig), the PNG slice readers, the labelling passes of the three flavours and the XML region
// list.
//
// A volume holds, for every slice and row, the maximal runs of selected voxels of that row,
// sorted by columnstart. A labelling pass chains the segments of each region into one list and
// keeps one region record per region. The plain and stat flavours store coordinates in 16 bits
// (their readers refuse volumes that do not fit); statbig stores them in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/arrays.h"

struct linesegment3d {
    uint16_t slice;
    uint16_t row;
    linesegment3d* next;
    uint16_t columnstart;
    uint16_t columnend;  // inclusive
};

struct linesegment3dbig {
    int32_t slice;
    int32_t row;
    linesegment3dbig* next;
    int32_t columnstart;
    int32_t columnend;  // inclusive
};

// A null head marks a record merged into another. before_prev ends the list's part in slices
// before the previous one, before_cur its part in the previous slice (each the first segment when
// that part is empty).
struct region3d {
    linesegment3d* head;
    linesegment3d* tail;
    linesegment3d* before_prev;
    linesegment3d* before_cur;
    uint32_t n_cur;
    uint32_t n_prev;
};

struct region3dstat {
    linesegment3d* head;
    linesegment3d* tail;
    linesegment3d* before_prev;
    linesegment3d* before_cur;
    uint32_t n_cur;
    uint32_t n_prev;
    uint32_t voxels;
    uint32_t surface;
    uint16_t minslice, maxslice, minrow, maxrow, mincol, maxcol;
};

struct region3dstatbig {
    linesegment3dbig* head;
    linesegment3dbig* tail;
    linesegment3dbig* before_prev;
    linesegment3dbig* before_cur;
    int64_t n_cur;
    int64_t n_prev;
    int64_t linesegments;
    int64_t volume;
    int64_t surface;
    int32_t minslice, maxslice, minrow, maxrow, mincol, maxcol;
};

ORVANE_ARRAY1D(linesegment3darray, linesegment3d)
// The window storage of the dilation (ls3d/dilate.h): slice copies of row records, the ring of
// them and the ring's order, and a block of segment rows for them to point into.
ORVANE_ARRAY1D(linesegment3darrayarray, linesegment3darray)
ORVANE_ARRAY1D(linesegment3darrayarrayarray, linesegment3darrayarray)
ORVANE_ARRAY1D(linesegment3darrayarrayptrarray, linesegment3darrayarray*)
ORVANE_VOLUME3D(linesegment3dvolume, linesegment3d)
ORVANE_ARRAY1D(linesegment3dbigarray, linesegment3dbig)
ORVANE_ARRAY1D(region3darray, region3d)
ORVANE_ARRAY1D(region3dstatarray, region3dstat)
ORVANE_ARRAY1D(region3dstatbigarray, region3dstatbig)
ORVANE_VOLUME3D(region3dptrvolume, region3d*)
ORVANE_VOLUME3D(region3dstatptrvolume, region3dstat*)
ORVANE_VOLUME3D(region3dstatbigptrvolume, region3dstatbig*)

// The row array of slice i, row j is slicetable[i][j]; slicetable[i] points into rowblock.
struct linesegmentation3d {
    int32_t slices;
    int32_t rows;
    int32_t cols;
    int32_t regions;  // 0 after a plain labelling, the live count after a stat labelling
    linesegment3darray** slicetable;
    linesegment3darray* rowblock;
    region3darray regionarray;
};

struct linesegmentation3dstat {
    int32_t slices;
    int32_t rows;
    int32_t cols;
    int32_t regions;
    linesegment3darray** slicetable;
    linesegment3darray* rowblock;
    region3dstatarray regionarray;
};

struct linesegmentation3dstatbig {
    int32_t slices;
    int32_t rows;
    int32_t cols;
    int64_t regions;  // the four totals, written by the labelling passes
    int64_t linesegments;
    int64_t voxels;
    int64_t surface;
    linesegment3dbigarray** slicetable;
    linesegment3dbigarray* rowblock;
    region3dstatbigarray regionarray;
};

// The x86-64 layout: 8-byte pointers.
static_assert(sizeof(void*) == 8, "records are laid out for x86-64");
static_assert(sizeof(linesegment3d) == 24 && sizeof(linesegment3dbig) == 24);
static_assert(sizeof(region3d) == 40 && sizeof(region3dstat) == 64 && sizeof(region3dstatbig) == 96);
static_assert(sizeof(linesegmentation3d) == 48 && sizeof(linesegmentation3dstat) == 48);
static_assert(sizeof(linesegmentation3dstatbig) == 80);
static_assert(std::is_trivial_v<region3d> && std::is_standard_layout_v<region3d>);
static_assert(std::is_trivial_v<region3dstat> && std::is_standard_layout_v<region3dstat>);
static_assert(std::is_trivial_v<region3dstatbig> && std::is_standard_layout_v<region3dstatbig>);
static_assert(std::is_trivial_v<linesegmentation3dstatbig> && std::is_standard_layout_v<linesegmentation3dstatbig>);

// Empty records: every field 0 or null, an empty region array.
linesegmentation3d linesegmentation3d_init();
linesegmentation3dstat linesegmentation3dstat_init();
linesegmentation3dstatbig linesegmentation3dstatbig_init();

// Release everything the record holds and leave it empty; a second call does nothing.
void linesegmentation3d_free(linesegmentation3d* v);
void linesegmentation3dstat_free(linesegmentation3dstat* v);
void linesegmentation3dstatbig_free(linesegmentation3dstatbig* v);

// Reads "<prefix>%06i.png" for slices 0 to slices - 1 and stores the runs of voxels with
// thresh_low <= v <= thresh_high. Every slice must have slice 0's size. A file that fails a
// check ends the run with an "ERROR: <reader>: ..." line. The plain and stat readers refuse
// widths, heights and slice counts above 65535.
linesegmentation3d linesegmentation3d_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                              unsigned char thresh_low,
                                                              unsigned char thresh_high);
linesegmentation3dstat linesegmentation3dstat_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                                      unsigned char thresh_low,
                                                                      unsigned char thresh_high);
linesegmentation3dstatbig linesegmentation3dstatbig_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                                            unsigned char thresh_low,
                                                                            unsigned char thresh_high);

// Connected components under the 6- and the 26-neighbourhood with 64-bit statistics. Afterwards
// the live regions are packed to the front of the region array in order of creation, the tail of
// each region's list links to its record (closed list) and the volume's four totals are set.
// region_alloc >= 1: that many region records to start with; <= 0: (1 - region_alloc) x rows x
// slices records, grown by that many when a slice could overflow them ("|" per growth). The
// array grows whenever the next slice could otherwise overflow it. Not re-entrant: the two share
// one state block.
void linesegmentation3dstatbig_cc6(linesegmentation3dstatbig* v, int region_alloc);
void linesegmentation3dstatbig_cc26(linesegmentation3dstatbig* v, int region_alloc);

// Connected components under the 6- and the 26-neighbourhood without statistics, made to be run
// again and again on one volume: each call replaces the region array of the call before. The
// array then holds every record handed out in order of creation, merged ones with a null head;
// its count is the records used and regions is 0. Each list runs from head to tail; the tail's
// next is left as it was. region_alloc as for the statbig passes. The two share one state block.
// Volumes of more than 65536 slices, rows or columns are refused (16-bit fields).
void linesegmentation3d_cc6(linesegmentation3d* v, int region_alloc);
void linesegmentation3d_cc26(linesegmentation3d* v, int region_alloc);

// The same with 32-bit statistics (voxels, surface, 16-bit box), wrapping modulo 2^32: afterwards
// the live regions are packed to the front in order of creation, regions and the array's count
// are their number, and each tail links to its record (closed list).
void linesegmentation3dstat_cc6(linesegmentation3dstat* v, int region_alloc);
void linesegmentation3dstat_cc26(linesegmentation3dstat* v, int region_alloc);

// Writes the labelled volume as an XML region list at path, then prints the four totals. A file
// that cannot be created or written ends the run with an "ERROR: " line before the totals.
void linesegmentation3dstatbig_2_xml(const linesegmentation3dstatbig* v, const char* path);
// Ends the run now, with the writer's "ERROR: " line, when path cannot take the list: for a caller
// that reads and labels a whole stack before it writes. Makes and removes a temporary; changes
// nothing.
void linesegmentation3dstatbig_2_xml_probe(const char* path);

// qsort comparator: ascending unsigned 16-bit columnstart.
int linesegment3d_compare_columnstart(const void* a, const void* b);
