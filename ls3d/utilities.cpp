// The volume utilities: one template per operation, instantiated for the plain and the stat
// flavour (both keep linesegment3d rows), on the row-level pieces of segments/rowutils.h.
#include "ls3d/utilities.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls3d/flavours3d.h"
#include "ls3d/frame.h"
#include "segments/narrow.h"
#include "segments/records.h"
#include "segments/rowsource.h"
#include "segments/rowutils.h"

namespace {

using namespace orvane_rowutils;


// The element type of a volume's regionarray, so the plain and stat flavours each get their own
// region pointer type.
template <class Volume>
using region_of = std::remove_pointer_t<decltype(std::declval<Volume&>().regionarray.data)>;

// Counts the voxels in size_t; an overflow of either product ends the run instead of wrapping, for
// example 65536 cubed on a 32-bit size_t.
size_t byte_count(const char* func, int slices, int rows, int cols)
{
    size_t a, b;
    if (__builtin_mul_overflow(static_cast<size_t>(slices), static_cast<size_t>(rows), &a) ||
        __builtin_mul_overflow(a, static_cast<size_t>(cols), &b))
        fatal(func, "sizes", "too many voxels");
    return b;
}

// Slice table and row-array block of a new volume, every row array empty.
template <class Volume>
Volume new_volume(const char* func, Volume v, int slices, int rows, int cols)
{
    if (slices < 0 || rows < 0 || cols < 0) fatal(func, "sizes", "should not be negative");
    make_volume_frame(func, v, slices, rows, cols);
    return v;
}

// Fills the whole buffer with fill, then writes value over each segment's columns. The buffer must
// hold slices*rows*cols bytes laid out slice, then row, then column; nothing is written when any
// size is 0 or below.
template <class Volume>
void draw(const char* func, const Volume* v, unsigned char value, unsigned char fill, unsigned char* buffer)
{
    if (v->slices <= 0 || v->rows <= 0 || v->cols <= 0) return;
    std::memset(buffer, fill, byte_count(func, v->slices, v->rows, v->cols));
    const int64_t last = int64_t{v->cols} - 1;
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) {
            // Row y of slice z starts at (z*rows + y)*cols; for example, with rows 4 and cols 10,
            // slice 1 row 2 starts at byte 60.
            unsigned char* out = buffer + (static_cast<size_t>(z) * v->rows + y) * v->cols;
            const linesegment3darray& row = v->slicetable[z][y];
            for (int i = 0; i < row.count; i++) {
                // a segment beyond the frame (a record made by hand) is drawn only within it
                const int64_t s = row.data[i].columnstart, e = row.data[i].columnend < last ? row.data[i].columnend : last;
                if (s <= e) std::memset(out + s, value, static_cast<size_t>(e - s + 1));
            }
        }
}

// Cuts a slices by rows by cols byte block into runs, row by row, in the same layout draw writes.
template <class Volume>
Volume build(const char* func, Volume v, const unsigned char* data, int slices, int rows, int cols,
             unsigned char fg, unsigned char bg)
{
    if (slices < 0 || rows < 0 || cols < 0) fatal(func, "sizes", "should not be negative");
    // The row records keep 16-bit slice, row and column fields, so each size is capped at 65535.
    if (slices > narrow_max) fatal(func, "slices", "should be at most 65535");
    if (rows > narrow_max) fatal(func, "rows", "should be at most 65535");
    if (cols > narrow_max) fatal(func, "cols", "should be at most 65535");
    v = new_volume(func, v, slices, rows, cols);
    // The row index z*rows + y is formed in 64 bits so that it cannot overflow an int.
    const orvane_rowsource::byte_rows source{data, cols, fg, bg};
    // make carries func, so an allocation failure names the public entry point.
    auto make = [func](int n) { return array1d_make<linesegment3d>(func, n); };
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++)
            v.slicetable[z][y] = orvane_rowsource::row_of_runs(make, source.bytes(int64_t{z} * rows + y), cols,
                                                             source.fg, source.bg);
    return v;
}

// Calls visit(segment) for the first segment in the window of each row, slices then rows in
// ascending order, until visit returns true.
template <class Volume, class Visit>
void scan_window(Volume* v, int slice, int row, int column, int ds, int dr, int dc, Visit&& visit)
{
    // The slice and row bounds are clamped into the volume, and are done in 64 bits so that slice
    // + ds cannot overflow; for example, slice 1 with ds 3 in 4 slices scans slices 0..3. The
    // column window lo..hi is left unclamped for first_in_window.
    const int64_t z0 = int64_t{slice} - ds < 0 ? 0 : int64_t{slice} - ds;
    const int64_t z1 = int64_t{slice} + ds > v->slices - 1 ? v->slices - 1 : int64_t{slice} + ds;
    const int64_t y0 = int64_t{row} - dr < 0 ? 0 : int64_t{row} - dr;
    const int64_t y1 = int64_t{row} + dr > v->rows - 1 ? v->rows - 1 : int64_t{row} + dr;
    const int64_t lo = int64_t{column} - dc, hi = int64_t{column} + dc;
    for (int64_t z = z0; z <= z1; z++)
        for (int64_t y = y0; y <= y1; y++) {
            const linesegment3d* s = first_in_window(v->slicetable[z][y], lo, hi);
            // A row with no segment in the window is skipped; the scan stops at the first true
            // returned by visit.
            if (s && visit(s)) return;
        }
}

// The search window is a cube of half-width radius. The scan stops at the first segment found,
// even when closing_region gives null for it, so the result is null either when no segment lies in
// the window or when that segment has no region.
template <class Volume>
region_of<Volume>* find_region(Volume* v, int slice, int row, int column, int radius)
{
    region_of<Volume>* found = nullptr;
    scan_window(v, slice, row, column, radius, radius, radius, [&](const linesegment3d* s) {
        found = closing_region(v->regionarray, s);
        return true;
    });
    return found;
}

template <class Volume>
void sort_rows(Volume* v)
{
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) sort_row(v->slicetable[z][y], linesegment3d_compare_columnstart);
}

// Appends each segment of r's list, head to tail, to the target row named by the segment's slice
// and row. It returns that last row's count, or 0 for a region with no head.
template <class Volume, class Region>
int add_region(const char* func, Volume* v, const Region* r, int capacity)
{
    if (!r->head) return 0;
    int count = 0;
    for (const linesegment3d* s = r->head;; s = s->next) {
        // A segment whose slice or row lies at or beyond the target's sizes ends the run before
        // anything is appended from it.
        if (s->slice >= v->slices || s->row >= v->rows) fatal(func, "segment", "not a row of the target volume");
        linesegment3darray& row = v->slicetable[s->slice][s->row];
        append_segment(func, row, *s, capacity, v->cols);
        count = row.count;
        if (s == r->tail) break;
    }
    return count;
}

// Gives the new volume model's sizes, with every row holding room for capacity segments and a
// count of 0; model's segments and regions are not carried over.
template <class Volume>
Volume alloc_like(const char* func, Volume out, const Volume* model, int capacity)
{
    if (capacity < 0) fatal(func, "capacity", "should not be negative");
    out = new_volume(func, out, model->slices, model->rows, model->cols);
    for (int z = 0; z < model->slices; z++)
        for (int y = 0; y < model->rows; y++) {
            out.slicetable[z][y] = linesegment3darray_make(capacity);
            out.slicetable[z][y].count = 0;
        }
    return out;
}

// keep_region tags through the 16-bit row field with 0xFFFF, which no row index may be.
template <class Volume>
void require_tag_room(const char* func, const Volume* v)
{
    if (v->rows > narrow_max) fatal(func, "rows", "should be at most 65535");
}

// Only the frame and each row, through row_copy, are copied; the region array stays that of the
// fresh record.
template <class Volume>
Volume copy_volume(const char* func, Volume out, const Volume* v)
{
    out = new_volume(func, out, v->slices, v->rows, v->cols);
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) out.slicetable[z][y] = row_copy(func, v->slicetable[z][y]);
    return out;
}

}  // namespace

void linesegmentation3d_ls_2_bin(const linesegmentation3d* v, unsigned char value, unsigned char fill,
                                 unsigned char* buffer)
{
    draw(__func__, v, value, fill, buffer);
}

void linesegmentation3dstat_ls_2_bin(const linesegmentation3dstat* v, unsigned char value, unsigned char fill,
                                     unsigned char* buffer)
{
    draw(__func__, v, value, fill, buffer);
}

linesegmentation3d linesegmentation3d_bin_2_ls(const unsigned char* data, int slices, int rows, int cols,
                                               unsigned char foreground, unsigned char background)
{
    return build(__func__, linesegmentation3d_init(), data, slices, rows, cols, foreground, background);
}

linesegmentation3dstat linesegmentation3dstat_bin_2_ls(const unsigned char* data, int slices, int rows, int cols,
                                                       unsigned char foreground, unsigned char background)
{
    return build(__func__, linesegmentation3dstat_init(), data, slices, rows, cols, foreground, background);
}

region3d* linesegmentation3d_find_region(linesegmentation3d* v, int slice, int row, int column, int radius)
{
    return find_region(v, slice, row, column, radius);
}

region3dstat* linesegmentation3dstat_find_region(linesegmentation3dstat* v, int slice, int row, int column,
                                                 int radius)
{
    return find_region(v, slice, row, column, radius);
}

// Over the box window, returns the first region with strictly more than minvoxels voxels, or
// failing that the last region met, or null. Segments with no closing region are passed over and
// the scan goes on.
region3dstat* linesegmentation3dstat_find_region_minvoxels(linesegmentation3dstat* v, int slice, int row, int column,
                                                           int slice_radius, int row_radius, int column_radius,
                                                           uint32_t minvoxels)
{
    // An empty volume returns null before any window is formed.
    if (v->slices <= 0 || v->rows <= 0) return nullptr;
    region3dstat* fallback = nullptr;
    region3dstat* found = nullptr;
    scan_window(v, slice, row, column, slice_radius, row_radius, column_radius, [&](const linesegment3d* s) {
        region3dstat* r = closing_region(v->regionarray, s);
        if (!r) return false;
        if (r->voxels > minvoxels) {
            found = r;
            return true;
        }
        fallback = r;
        return false;
    });
    return found ? found : fallback;
}

void linesegmentation3d_sort_rows(linesegmentation3d* v) { sort_rows(v); }
void linesegmentation3dstat_sort_rows(linesegmentation3dstat* v) { sort_rows(v); }

int linesegmentation3d_add_region(linesegmentation3d* target, const region3d* r, int capacity)
{
    return add_region(__func__, target, r, capacity);
}

int linesegmentation3dstat_add_region(linesegmentation3dstat* target, const region3dstat* r, int capacity)
{
    return add_region(__func__, target, r, capacity);
}

linesegmentation3d linesegmentation3d_alloc_like(const linesegmentation3d* model, int capacity)
{
    return alloc_like(__func__, linesegmentation3d_init(), model, capacity);
}

linesegmentation3dstat linesegmentation3dstat_alloc_like(const linesegmentation3dstat* model, int capacity)
{
    return alloc_like(__func__, linesegmentation3dstat_init(), model, capacity);
}

region3d* linesegmentation3d_keep_region(linesegmentation3d* v, region3d** r)
{
    require_tag_room(__func__, v);
    return orvane_records::keep_one_region<orvane_engine::layer_slice>(*v, r, region3darray_make);
}

region3dstat* linesegmentation3dstat_keep_region(linesegmentation3dstat* v, region3dstat** r)
{
    require_tag_room(__func__, v);
    return orvane_records::keep_one_region<orvane_engine::layer_slice>(*v, r, region3dstatarray_make);
}

linesegmentation3d linesegmentation3d_copy(const linesegmentation3d* v)
{
    return copy_volume(__func__, linesegmentation3d_init(), v);
}

linesegmentation3dstat linesegmentation3dstat_copy(const linesegmentation3dstat* v)
{
    return copy_volume(__func__, linesegmentation3dstat_init(), v);
}
