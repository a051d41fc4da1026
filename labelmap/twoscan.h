// Internal to labelmap/: the run-based two-scan method shared by the 2D and 3D routines.
//
// First scan: every row is cut into runs (segments/rowsource.h); a run takes the representative of the
// first touching run of its candidate rows (2D: the row above; 3D: rows r-1, r, r+1 of the slice
// before, then row r-1 of its own slice), joins the sets of every further touching run, or gets a
// new provisional label. Its label is kept with the run and written at its first element. The
// candidate runs are the runs of the previous row (2D) or of the previous and the current slice
// (3D), kept in lists indexed by row, so a cursor per candidate row only moves forward.
// Second scan: every row is cut again and written whole: -1 between runs, the representative of
// the run's label on it (-1 on a first byte that is not foreground).
//
// Union tables: rtable[x] is the representative (smallest label) of x's set, whose labels form a
// list through nexttable headed by the representative and ending at tailtable[representative].
#pragma once

#include <cstdint>

#include "base/arrays.h"

namespace orvane_twoscan {

struct label_tables {
    intarray rtable;
    intarray nexttable;
    intarray tailtable;
    int next;          // the next new label
    const char* func;  // for the "ERROR: " line when no further label can be had
};

// Capacity a x b x c, with 0 for a negative product and INT_MAX for one beyond int.
int64_t clamped_capacity(int64_t a, int64_t b = 1, int64_t c = 1);

label_tables label_tables_make(const char* func, int64_t capacity);
void label_tables_free(label_tables* t);
// Before a row (slice): when next + bound >= capacity, print "|" and add step entries.
void label_tables_grow_before(label_tables* t, int64_t bound, int64_t step);
// The next label does not fit: double the tables (no output).
void label_tables_grow_full(label_tables* t);

inline int label_tables_new(label_tables* t)
{
    if (t->next >= t->rtable.count) label_tables_grow_full(t);
    int x = t->next++;
    t->rtable.data[x] = x;
    t->nexttable.data[x] = -1;
    t->tailtable.data[x] = x;
    return x;
}

// Joins the sets of labels a and b under the smaller representative.
inline void label_tables_merge(label_tables* t, int a, int b)
{
    int* r = t->rtable.data;
    int* next = t->nexttable.data;
    int* tail = t->tailtable.data;
    a = r[a];
    b = r[b];
    if (a == b) return;
    int x = a < b ? a : b, y = a < b ? b : a;
    for (int l = y; l != -1; l = next[l]) r[l] = x;
    next[tail[x]] = y;
    tail[x] = tail[y];
}

// Two-valued input labelled into an existing map of the input's size (every element is written).
// reach: 1 for the 8- (26-) neighbourhood, 0 for the 4- (6-) neighbourhood. bar_step: the growth
// step of the test before every row (slice) after the first, 0 for none.
void twoscan_bin_2d(intmatrix* map, const unsigned char* pixels, int rows, int cols, unsigned char fg,
                    unsigned char bg, int reach, label_tables* t, int64_t bar_step);
void twoscan_bin_3d(intvolume* map, const unsigned char* voxels, int slices, int rows, int cols, unsigned char fg,
                    unsigned char bg, int reach, label_tables* t, int64_t bar_step);

}  // namespace orvane_twoscan
