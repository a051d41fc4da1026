// The volume utilities: one template per operation, instantiated for the plain and the stat
// flavour (both keep linesegment3d rows).
#include "ls3d/utilities.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/heap.h"
#include "base/runs.h"

namespace {

constexpr int narrow_limit = 65535;  // 16-bit slice, row and column fields, as the readers

template <class Volume>
using region_of = std::remove_pointer_t<decltype(std::declval<Volume&>().regionarray.data)>;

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
    v.slices = slices;
    v.rows = rows;
    v.cols = cols;
    const size_t n = byte_count(func, slices, rows, 1);
    v.rowblock = static_cast<linesegment3darray*>(heap_allocate_zeroed_or_exit(func, n, sizeof(linesegment3darray)));
    v.slicetable = static_cast<linesegment3darray**>(
        heap_allocate_zeroed_or_exit(func, static_cast<size_t>(slices), sizeof(linesegment3darray*)));
    for (int i = 0; i < slices; i++) v.slicetable[i] = v.rowblock + static_cast<size_t>(i) * rows;
    return v;
}

// The row's storage := count segments where it lies: its segments may be linked already. When
// the heap cannot shrink it in place the block keeps its length.
void shrink_in_place(linesegment3darray& row, int n)
{
    if (row.data) heap_resize_in_place(row.data, static_cast<size_t>(n) * sizeof(linesegment3d));
    row.count = n;
}

template <class Volume>
void draw(const char* func, const Volume* v, unsigned char value, unsigned char fill, unsigned char* buffer)
{
    if (v->slices <= 0 || v->rows <= 0 || v->cols <= 0) return;
    std::memset(buffer, fill, byte_count(func, v->slices, v->rows, v->cols));
    const int64_t last = int64_t{v->cols} - 1;
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) {
            unsigned char* out = buffer + (static_cast<size_t>(z) * v->rows + y) * v->cols;
            const linesegment3darray& row = v->slicetable[z][y];
            for (int i = 0; i < row.count; i++) {
                // a segment beyond the frame (a record made by hand) is drawn only within it
                const int64_t s = row.data[i].columnstart, e = row.data[i].columnend < last ? row.data[i].columnend : last;
                if (s <= e) std::memset(out + s, value, static_cast<size_t>(e - s + 1));
            }
        }
}

// Each row's runs into (cols + 1) / 2 segments, trimmed to their number. Nothing is linked yet,
// so a row with more runs (bytes that are neither fg nor bg) simply grows to cols.
template <class Volume>
Volume build(const char* func, Volume v, const unsigned char* data, int slices, int rows, int cols,
             unsigned char fg, unsigned char bg)
{
    if (slices < 0 || rows < 0 || cols < 0) fatal(func, "sizes", "should not be negative");
    if (slices > narrow_limit) fatal(func, "slices", "should be at most 65535");
    if (rows > narrow_limit) fatal(func, "rows", "should be at most 65535");
    if (cols > narrow_limit) fatal(func, "cols", "should be at most 65535");
    v = new_volume(func, v, slices, rows, cols);
    for (int z = 0; z < slices; z++)
        for (int y = 0; y < rows; y++) {
            const unsigned char* bytes = data + (static_cast<size_t>(z) * rows + y) * cols;
            linesegment3darray row = linesegment3darray_make((cols + 1) / 2);
            int room = row.count, n = 0;
            cut_runs(bytes, cols, fg, bg, [&](int64_t s, int64_t e) {
                if (n == room) {
                    room = cols;
                    row.data = static_cast<linesegment3d*>(
                        heap_resize_or_exit(func, row.data, static_cast<size_t>(room) * sizeof(linesegment3d)));
                }
                row.data[n] = linesegment3d{};
                row.data[n].columnstart = static_cast<uint16_t>(s);
                row.data[n].columnend = static_cast<uint16_t>(e);
                n++;
            });
            row.data = static_cast<linesegment3d*>(
                heap_resize_or_exit(func, row.data, static_cast<size_t>(n) * sizeof(linesegment3d)));
            row.count = n;
            v.slicetable[z][y] = row;
        }
    return v;
}

// The record that closes the list through seg: follow next until it points into the region
// array. An open list ends in a null link, or in a link into another list (the plain passes leave
// the tails' links as they were), which may run in a circle: the walk keeps a mark that moves to
// the current segment after 1, 2, 4, ... steps, and meeting the mark again means a circle. Either
// gives null.
template <class Volume>
region_of<Volume>* closing_region(Volume* v, const linesegment3d* seg)
{
    using region = region_of<Volume>;
    const auto& a = v->regionarray;
    if (a.count <= 0) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(a.data);
    const uintptr_t last = first + static_cast<uintptr_t>(a.count - 1) * sizeof(region);
    const linesegment3d* mark = seg;
    for (uint64_t steps = 0, span = 1; seg;) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(seg);
        if (p >= first && p <= last) return reinterpret_cast<region*>(const_cast<linesegment3d*>(seg));
        seg = seg->next;
        if (seg == mark) return nullptr;
        if (++steps == span) {
            mark = seg;
            span *= 2;
            steps = 0;
        }
    }
    return nullptr;
}

// The first segment of the row that ends at lo or later, if it starts at hi or earlier.
const linesegment3d* first_in_window(const linesegment3darray& row, int64_t lo, int64_t hi)
{
    for (int j = 0; j < row.count; j++) {
        if (int64_t{row.data[j].columnend} < lo) continue;
        return int64_t{row.data[j].columnstart} <= hi ? &row.data[j] : nullptr;
    }
    return nullptr;
}

// Calls visit(segment) for the first segment in the window of each row, slices then rows in
// ascending order, until visit returns true.
template <class Volume, class Visit>
void scan_window(Volume* v, int slice, int row, int column, int ds, int dr, int dc, Visit&& visit)
{
    const int64_t z0 = int64_t{slice} - ds < 0 ? 0 : int64_t{slice} - ds;
    const int64_t z1 = int64_t{slice} + ds > v->slices - 1 ? v->slices - 1 : int64_t{slice} + ds;
    const int64_t y0 = int64_t{row} - dr < 0 ? 0 : int64_t{row} - dr;
    const int64_t y1 = int64_t{row} + dr > v->rows - 1 ? v->rows - 1 : int64_t{row} + dr;
    const int64_t lo = int64_t{column} - dc, hi = int64_t{column} + dc;
    for (int64_t z = z0; z <= z1; z++)
        for (int64_t y = y0; y <= y1; y++) {
            const linesegment3d* s = first_in_window(v->slicetable[z][y], lo, hi);
            if (s && visit(s)) return;
        }
}

template <class Volume>
region_of<Volume>* find_region(Volume* v, int slice, int row, int column, int radius)
{
    if (v->slices <= 0 || v->rows <= 0) return nullptr;
    region_of<Volume>* found = nullptr;
    scan_window(v, slice, row, column, radius, radius, radius, [&](const linesegment3d* s) {
        found = closing_region(v, s);
        return true;
    });
    return found;
}

int compare_columnstart(const void* a, const void* b) { return linesegment3d_compare_columnstart(a, b); }

template <class Volume>
void sort_rows(Volume* v)
{
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) {
            linesegment3darray& row = v->slicetable[z][y];
            if (row.count > 1)
                std::qsort(row.data, static_cast<size_t>(row.count), sizeof(linesegment3d), compare_columnstart);
        }
}

template <class Volume, class Region>
int add_region(const char* func, Volume* v, const Region* r, int capacity)
{
    if (!r->head) return 0;
    const size_t regrown = static_cast<size_t>((int64_t{v->cols} + 1) / 2);
    int count = 0;
    for (const linesegment3d* s = r->head;; s = s->next) {
        if (s->slice >= v->slices || s->row >= v->rows) fatal(func, "segment", "not a row of the target volume");
        linesegment3darray& row = v->slicetable[s->slice][s->row];
        // the capacity says when to regrow; the storage itself says what fits
        const size_t n = static_cast<size_t>(row.count);
        const size_t room = heap_usable_size(row.data) / sizeof(linesegment3d);
        size_t want = room;
        if (row.count == capacity && want < regrown) want = regrown;
        if (want < n + 1) want = n + 1 > 2 * n ? n + 1 : 2 * n;
        if (want > room)
            row.data = static_cast<linesegment3d*>(heap_resize_or_exit(func, row.data, want * sizeof(linesegment3d)));
        row.data[row.count++] = *s;
        count = row.count;
        if (s == r->tail) break;
    }
    return count;
}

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

constexpr uint16_t keep_tag = 0xFFFF;  // never a row index of a volume of at most 65535 rows

template <class Volume, class MakeRegions, class FreeRegions>
region_of<Volume>* keep_region(const char* func, Volume* v, region_of<Volume>** r, MakeRegions make_regions,
                               FreeRegions free_regions)
{
    using region = region_of<Volume>;
    if (v->rows > narrow_limit) fatal(func, "rows", "should be at most 65535");
    const region saved = **r;
    free_regions(&v->regionarray);
    v->regionarray = make_regions(1);
    region* kept = &v->regionarray.data[0];
    *kept = saved;
    *r = kept;
    v->regions = 1;
    if (saved.head)
        for (linesegment3d* s = saved.head;; s = s->next) {
            s->row = keep_tag;
            if (s == saved.tail) break;
        }
    linesegment3d* tail = nullptr;
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) {
            linesegment3darray& row = v->slicetable[z][y];
            int n = 0;
            for (int j = 0; j < row.count; j++) {
                if (row.data[j].row != keep_tag) continue;
                linesegment3d* s = &row.data[n++];
                *s = row.data[j];
                s->row = static_cast<uint16_t>(y);
                if (tail)
                    tail->next = s;
                else
                    kept->head = s;
                tail = s;
            }
            shrink_in_place(row, n);
        }
    if (tail) {
        kept->tail = tail;
        tail->next = reinterpret_cast<linesegment3d*>(kept);
    } else {
        kept->head = kept->tail = nullptr;
    }
    return kept;
}

template <class Volume>
Volume copy_volume(const char* func, Volume out, const Volume* v)
{
    out = new_volume(func, out, v->slices, v->rows, v->cols);
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++) {
            const linesegment3darray& row = v->slicetable[z][y];
            const int n = row.count > 0 ? row.count : 0;
            out.slicetable[z][y] = linesegment3darray_make(n);
            if (n) std::memcpy(static_cast<void*>(out.slicetable[z][y].data), row.data, static_cast<size_t>(n) * sizeof(linesegment3d));
        }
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

region3dstat* linesegmentation3dstat_find_region_minvoxels(linesegmentation3dstat* v, int slice, int row, int column,
                                                           int slice_radius, int row_radius, int column_radius,
                                                           uint32_t minvoxels)
{
    if (v->slices <= 0 || v->rows <= 0) return nullptr;
    region3dstat* fallback = nullptr;
    region3dstat* found = nullptr;
    scan_window(v, slice, row, column, slice_radius, row_radius, column_radius, [&](const linesegment3d* s) {
        region3dstat* r = closing_region(v, s);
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
    return keep_region(__func__, v, r, region3darray_make, region3darray_free);
}

region3dstat* linesegmentation3dstat_keep_region(linesegmentation3dstat* v, region3dstat** r)
{
    return keep_region(__func__, v, r, region3dstatarray_make, region3dstatarray_free);
}

linesegmentation3d linesegmentation3d_copy(const linesegmentation3d* v)
{
    return copy_volume(__func__, linesegmentation3d_init(), v);
}

linesegmentation3dstat linesegmentation3dstat_copy(const linesegmentation3dstat* v)
{
    return copy_volume(__func__, linesegmentation3dstat_init(), v);
}
