// 2D line-segment images: segment, region and image records in three flavours (plain, stat,
// statbig), building them from byte images, thresholded images and PNG files, labelling under
// the 4- and 8-neighbourhood (also in one pass with the run extraction), utilities and the XML
// region lists.
//
// An image holds, for every row, the runs of foreground pixels of that row sorted by
// columnstart. A labelling pass chains the segments of each region into one list (the stat and
// statbig passes close it: the tail's next holds the region record's address) and keeps one
// region record per region. The plain and stat flavours store columns in 16 bits, so their
// builders refuse images wider than 65535; the stat labelling also refuses more than 65535 rows
// (16-bit bounding box). The statbig flavour is 32-bit throughout. Every routine keeps its state
// in the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/arrays.h"

struct linesegment2d {
    int32_t row;
    linesegment2d* next;
    uint16_t columnstart;
    uint16_t columnend;  // inclusive
};

struct linesegment2dbig {
    int32_t row;
    linesegment2dbig* next;
    int32_t columnstart;
    int32_t columnend;  // inclusive
};

// A null head marks a record merged into another. before_prev ends the list's part in rows
// before the previous one, before_cur its part in the previous row (each the first segment when
// that part is empty).
struct region2d {
    linesegment2d* head;
    linesegment2d* tail;
    linesegment2d* before_prev;
    linesegment2d* before_cur;
    uint16_t n_cur;
    uint16_t n_prev;
};

struct region2dstat {
    linesegment2d* head;
    linesegment2d* tail;
    linesegment2d* before_prev;
    linesegment2d* before_cur;
    uint16_t n_cur;
    uint16_t n_prev;
    uint32_t linesegments;
    // The region's area in pixels: surface in its 2D sense, not the faces it counts in the 3D
    // records. The image header sums it as pixels; both names are the public records' own.
    uint32_t surface;
    uint32_t perimeter;  // pixel edges not shared with another pixel of the region
    uint16_t minrow, maxrow, mincol, maxcol;
};

struct region2dstatbig {
    linesegment2dbig* head;
    linesegment2dbig* tail;
    linesegment2dbig* before_prev;
    linesegment2dbig* before_cur;
    int32_t n_cur;
    int32_t n_prev;
    int64_t linesegments;
    int64_t surface;  // area in pixels, as in region2dstat
    int64_t perimeter;
    int32_t minrow, maxrow, mincol, maxcol;
};

ORVANE_ARRAY1D(linesegment2darray, linesegment2d)
ORVANE_ARRAY1D(linesegment2dbigarray, linesegment2dbig)
ORVANE_ARRAY1D(linesegment2darrayarray, linesegment2darray)
ORVANE_ARRAY1D(linesegment2darrayptrarray, linesegment2darray*)
ORVANE_ARRAY1D(region2darray, region2d)
ORVANE_ARRAY1D(region2dstatarray, region2dstat)
ORVANE_ARRAY1D(region2dstatbigarray, region2dstatbig)
ORVANE_MATRIX2D(linesegment2dmatrix, linesegment2d)
ORVANE_MATRIX2D(region2dptrmatrix, region2d*)
ORVANE_MATRIX2D(region2dstatptrmatrix, region2dstat*)
ORVANE_MATRIX2D(region2dstatbigptrmatrix, region2dstatbig*)

// rowtable[i] holds the segments of image row i.
struct linesegmentation2d {
    int32_t rows;
    int32_t cols;
    int32_t regions;  // 0 after a plain labelling, 1 after keeping one region
    linesegment2darray* rowtable;
    region2darray regionarray;  // after a plain labelling: every record used, dead ones included
};

struct linesegmentation2dstat {
    int32_t rows;
    int32_t cols;
    uint32_t regions;  // the totals over the live regions, written by the stat labelling
    uint32_t linesegments;
    uint32_t pixels;
    uint32_t perimeter;
    linesegment2darray* rowtable;
    region2dstatarray regionarray;
};

struct linesegmentation2dstatbig {
    int32_t rows;
    int32_t cols;
    int64_t regions;
    int64_t linesegments;
    int64_t pixels;
    int64_t perimeter;
    linesegment2dbigarray* rowtable;
    region2dstatbigarray regionarray;
};

// The x86-64 layout: 8-byte pointers.
static_assert(sizeof(void*) == 8, "records are laid out for x86-64");
static_assert(sizeof(linesegment2d) == 24 && sizeof(linesegment2dbig) == 24);
static_assert(sizeof(region2d) == 40 && sizeof(region2dstat) == 56 && sizeof(region2dstatbig) == 80);
static_assert(sizeof(linesegmentation2d) == 40 && sizeof(linesegmentation2dstat) == 48);
static_assert(sizeof(linesegmentation2dstatbig) == 64);
static_assert(std::is_trivial_v<region2dstat> && std::is_standard_layout_v<region2dstat>);
static_assert(std::is_trivial_v<linesegmentation2dstat> && std::is_standard_layout_v<linesegmentation2dstat>);

// ---- records and utilities ----

// Empty records: every field 0 or null, an empty region array.
linesegmentation2d linesegmentation2d_init();
linesegmentation2dstat linesegmentation2dstat_init();
linesegmentation2dstatbig linesegmentation2dstatbig_init();

// Release everything the record holds and leave it empty; freeing an empty record does nothing.
void linesegmentation2d_free(linesegmentation2d* im);
void linesegmentation2dstat_free(linesegmentation2dstat* im);
void linesegmentation2dstatbig_free(linesegmentation2dstatbig* im);

// The runs of rows x cols bytes (row-major): bg bytes are skipped, a run is the first other byte
// and the fg bytes after it (so a byte that is neither ends one run and starts the next, and such
// rows may hold touching segments). Segments get row 0 and next null; the region array is empty.
linesegmentation2d linesegmentation2d_bin_2_ls(const unsigned char* pixels, int rows, int cols, unsigned char fg,
                                               unsigned char bg);
linesegmentation2dstat linesegmentation2dstat_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                       unsigned char fg, unsigned char bg);
// The maximal runs of pixels with low <= v <= high.
linesegmentation2d linesegmentation2d_threshbyte_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                          unsigned char low, unsigned char high);
linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                                  unsigned char low, unsigned char high);

// Fills the caller's rows x cols bytes with bg, then every segment's columns of its row with fg.
void linesegmentation2d_ls_2_bin(const linesegmentation2d* im, unsigned char fg, unsigned char bg,
                                 unsigned char* pixels);
void linesegmentation2dstat_ls_2_bin(const linesegmentation2dstat* im, unsigned char fg, unsigned char bg,
                                     unsigned char* pixels);

// The region of the first segment met in rows row - radius .. row + radius (clipped) whose
// columns meet col - radius .. col + radius, or null. Needs closed lists (stat labelling, or
// keep_region); on an open list it gives null.
region2d* linesegmentation2d_find_region(linesegmentation2d* im, int row, int col, int radius);
region2dstat* linesegmentation2dstat_find_region(linesegmentation2dstat* im, int row, int col, int radius);
// As above with a row and a column radius, trying the first segment of every row of the window:
// the first region of more than minsurface pixels, else the last region tried, else null.
region2dstat* linesegmentation2dstat_find_region_minsurface(linesegmentation2dstat* im, int row, int col,
                                                            int row_radius, int col_radius, uint32_t minsurface);

// Sorts every row by ascending columnstart.
void linesegmentation2d_sort_rows(linesegmentation2d* im);
void linesegmentation2dstat_sort_rows(linesegmentation2dstat* im);

// Appends a copy of each segment of the region's list (head to tail) to the row its row field
// names; a row whose count reaches capacity (the capacity of alloc_like) first grows to room for
// (cols + 1) / 2 segments, and a row never receives more segments than its storage holds. Rows
// are left unsorted; their storage may move.
void linesegmentation2d_add_region(linesegmentation2d* im, const region2d* r, int capacity);
void linesegmentation2dstat_add_region(linesegmentation2dstat* im, const region2dstat* r, int capacity);

// A record of im's size whose every row is empty with room for capacity segments.
linesegmentation2d linesegmentation2d_alloc_like(const linesegmentation2d* im, int capacity);
linesegmentation2dstat linesegmentation2dstat_alloc_like(const linesegmentation2dstat* im, int capacity);

// Keeps only the region *r: its segments move to the front of their rows, the other segments are
// dropped, the list is relinked in raster order and closed, and the region array holds the one
// copied record, whose address is stored in *r and returned.
region2d* linesegmentation2d_keep_region(linesegmentation2d* im, region2d** r);
region2dstat* linesegmentation2dstat_keep_region(linesegmentation2dstat* im, region2dstat** r);

// A new record with copies of the rows (segments copied whole) and an empty region array.
linesegmentation2d linesegmentation2d_copy(const linesegmentation2d* im);
linesegmentation2dstat linesegmentation2dstat_copy(const linesegmentation2dstat* im);

// qsort comparator: ascending unsigned 16-bit columnstart.
int linesegment2d_compare_columnstart(const void* a, const void* b);

// ---- labelling ----
//
// region_alloc >= 1: that many region records to start with; <= 0: (1 - region_alloc) x rows
// records, grown by that many before a row when the used count + (cols + 1) / 2 reaches the
// capacity ("|" per growth). The array also grows (a "|" per block) whenever a row would
// otherwise open a record beyond it, whatever region_alloc is. Plain: the region array keeps
// every record used (dead ones with a null head), regions is 0 and the lists are open. Stat and
// statbig: the live records packed in order of creation, closed lists and the header's totals.
// A second pass over the same image replaces the first one's regions.
void linesegmentation2d_cc8(linesegmentation2d* im, int region_alloc);
void linesegmentation2d_cc4(linesegmentation2d* im, int region_alloc);
void linesegmentation2dstat_cc8(linesegmentation2dstat* im, int region_alloc);
void linesegmentation2dstat_cc4(linesegmentation2dstat* im, int region_alloc);
void linesegmentation2dstatbig_cc8(linesegmentation2dstatbig* im, int region_alloc);
void linesegmentation2dstatbig_cc4(linesegmentation2dstatbig* im, int region_alloc);

// Runs of rows x cols bytes, cut as linesegmentation2d_bin_2_ls cuts them (fg and bg: the low
// byte of each argument), and labelled as each run is found. A run that begins right after the
// previous run of its row and whose first region is that run's region widens that segment
// instead of being stored. On images of fg and bg bytes only, the result equals
// linesegmentation2d_bin_2_ls followed by linesegmentation2d_cc8 (cc4), record for record.
linesegmentation2d linesegmentation2d_bin_2_ls_cc8(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc);
linesegmentation2d linesegmentation2d_bin_2_ls_cc4(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc);
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc8(const unsigned char* image, int rows, int cols, int fg,
                                                           int bg, int region_alloc);
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc4(const unsigned char* image, int rows, int cols, int fg,
                                                           int bg, int region_alloc);

// The pixels with thresh_low <= v <= thresh_high, compared in the pixel type (the thresholds'
// low 16 bits as signed values, or their low byte), built and labelled in one pass with
// statistics.
linesegmentation2dstat linesegmentation2dstat_threshshort_bin_2_ls_cc8(const short* image, int rows, int cols,
                                                                       int thresh_low, int thresh_high,
                                                                       int region_alloc);
linesegmentation2dstat linesegmentation2dstat_threshshort_bin_2_ls_cc4(const short* image, int rows, int cols,
                                                                       int thresh_low, int thresh_high,
                                                                       int region_alloc);
linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls_cc8(const unsigned char* image, int rows, int cols,
                                                                      int thresh_low, int thresh_high,
                                                                      int region_alloc);
linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls_cc4(const unsigned char* image, int rows, int cols,
                                                                      int thresh_low, int thresh_high,
                                                                      int region_alloc);

// ---- PNG readers and XML region lists ----

// The maximal runs of pixels with low <= v <= high (low bytes of the arguments) of one greyscale
// PNG. A file that fails a check ends the run with an "ERROR: <reader>: ..." line; the plain
// reader also refuses images wider than 65535.
linesegmentation2d linesegmentation2d_png_threshbyte_bin_2_ls(const char* path, int low, int high);
linesegmentation2dstatbig linesegmentation2dstatbig_png_threshbyte_bin_2_ls(const char* path, int low, int high);

// Write the labelled image's live regions with their segments as an XML region list at path,
// then print the totals (plain: counted while writing; stat, statbig: the header's). A file that
// cannot be created or written ends the run with an "ERROR: " line before the totals.
void linesegmentation2d_2_xml(const linesegmentation2d* im, const char* path);
void linesegmentation2dstat_2_xml(const linesegmentation2dstat* im, const char* path);
void linesegmentation2dstatbig_2_xml(const linesegmentation2dstatbig* im, const char* path);
