// Label-map utilities and hole filling, 2D and 3D. A matrix is handled as a volume of one slice:
// its data block is contiguous, so both shapes share one flat implementation.
#include <algorithm>
#include <climits>

#include "base/fatal.h"
#include "labelmap/labelmap.h"

namespace {

struct shape {
    int64_t slices, rows, cols;
    size_t size() const { return static_cast<size_t>(slices * rows * cols); }
    bool empty() const { return slices <= 0 || rows <= 0 || cols <= 0; }
};

shape shape_of(const intmatrix* m) { return {1, m->rows, m->cols}; }
shape shape_of(const intvolume* v) { return {v->slices, v->rows, v->cols}; }

// Window [centre - radius, centre + radius] of one axis, clipped to 0..n-1 (empty when lo > hi).
struct range {
    int64_t lo, hi;
};

// For example, centre 2, radius 5 and n 4 give [0, 3]. Centre 10, radius 1 and n 4 give [9, 3],
// which is empty, so no loop over it runs.
range clip(int64_t centre, int64_t radius, int64_t n)
{
    return {std::max<int64_t>(centre - radius, 0), std::min<int64_t>(centre + radius, n - 1)};
}

// First element in raster order within the window that accept() takes, or -1.
template <class Accept>
int first_in_window(const int* data, shape s, range z, range r, range c, Accept accept)
{
    for (int64_t i = z.lo; i <= z.hi; i++)
        for (int64_t j = r.lo; j <= r.hi; j++) {
            // The data are contiguous: slice i and row j start at (i * rows + j) * cols.
            const int* row = data + (i * s.rows + j) * s.cols;
            for (int64_t k = c.lo; k <= c.hi; k++)
                if (accept(row[k])) return row[k];
        }
    return -1;
}

int relabel(const char* func, int* data, shape s, int max, int skip)
{
    // An empty shape or a negative max means there is nothing to renumber, and the result is 0.
    if (s.empty() || max < 0) return 0;
    // A table of max + 1 entries would not fit in int.
    if (max == INT_MAX) fatal(func, "intarray_make", "label 2147483647 leaves no room for the renumbering table");
    size_t size = s.size();
    intarray table = intarray_make(max + 1);
    // Elements below 0 other than skip have no table entry; they are left as they are.
    for (size_t i = 0; i < size; i++)
        if (data[i] != skip && data[i] >= 0) table.data[data[i]] = 1;
    // The labels present are renumbered in ascending order, so {3, 7} with max 7 gives 3 -> 0 and
    // 7 -> 1, with n 2. A marked entry is overwritten only at its own index, so later marks are
    // still read as 1.
    int n = 0;
    for (int x = 0; x <= max; x++)
        if (table.data[x] == 1) table.data[x] = n++;
    // When every label from 0 to max is present, the renumbering is the identity, so the second
    // pass is skipped.
    if (n != max + 1)
        for (size_t i = 0; i < size; i++)
            if (data[i] != skip && data[i] >= 0) data[i] = table.data[data[i]];
    intarray_free(&table);
    return n;
}

int find_label_minsize(int* data, shape s, int n, range z, range r, range c, int minsize)
{
    intarray count = intarray_make(n);
    size_t size = s.size();
    // This needs labels from 0 to n - 1, which the callers ensure by relabelling first.
    for (size_t i = 0; i < size; i++)
        if (data[i] >= 0) count.data[data[i]]++;
    // The result is the first label in raster order within the window whose element count is
    // strictly above minsize.
    int found = first_in_window(data, s, z, r, c, [&](int x) { return x >= 0 && count.data[x] > minsize; });
    intarray_free(&count);
    return found;
}

// labels: the background components of image, numbered 0..n-1.
void fill_holes(unsigned char* image, const int* labels, shape s, int n, unsigned char fg, int keep)
{
    intarray count = intarray_make(n);
    intarray lo[3] = {intarray_make(n), intarray_make(n), intarray_make(n)};
    intarray hi[3] = {intarray_make(n), intarray_make(n), intarray_make(n)};
    const int64_t extent[3] = {s.slices, s.rows, s.cols};
    // lo starts at the last index of each axis so that the first element of a component lowers it.
    for (int a = 0; a < 3; a++) intarray_fill(&lo[a], static_cast<int>(extent[a] - 1));
    size_t i = 0;
    for (int64_t z = 0; z < s.slices; z++)
        for (int64_t r = 0; r < s.rows; r++)
            for (int64_t c = 0; c < s.cols; c++, i++) {
                int x = labels[i];
                if (x < 0) continue;
                count.data[x]++;
                const int64_t at[3] = {z, r, c};
                for (int a = 0; a < 3; a++) {
                    lo[a].data[x] = static_cast<int>(std::min<int64_t>(lo[a].data[x], at[a]));
                    hi[a].data[x] = static_cast<int>(std::max<int64_t>(hi[a].data[x], at[a]));
                }
            }
    // A hole touches, along some axis, neither the first nor the last index. With one slice the
    // slice axis never qualifies, which is the 2D rule.
    intpairarray holes = intpairarray_make(n);
    int m = 0;
    for (int x = 0; x < n; x++) {
        bool hole = false;
        // With one slice, lo on the slice axis is always 0, so only rows and columns can make a
        // hole.
        for (int a = 0; a < 3; a++) hole |= lo[a].data[x] != 0 && hi[a].data[x] != extent[a] - 1;
        if (hole) holes.data[m++] = intpair{count.data[x], x};
    }
    intarray_free(&count);
    for (int a = 0; a < 3; a++) {
        intarray_free(&lo[a]);
        intarray_free(&hi[a]);
    }
    // Ascending size; of equal sizes the earlier label first, so the later ones are kept.
    std::sort(holes.data, holes.data + m, [](const intpair& p, const intpair& q) {
        return p.first != q.first ? p.first < q.first : p.second < q.second;
    });
    intarray fill = intarray_make(n);
    // With m 5 and keep 2, the 3 smallest holes are filled. A negative keep fills every hole, and
    // a keep above m fills none.
    int filled = m - std::clamp(keep, 0, m);
    for (int h = 0; h < filled; h++) fill.data[holes.data[h].second] = 1;
    intpairarray_free(&holes);
    size_t size = s.size();
    for (size_t k = 0; k < size; k++)
        if (labels[k] >= 0 && fill.data[labels[k]]) image[k] = fg;
    intarray_free(&fill);
}

}  // namespace

int intmatrix_find_label(const intmatrix* map, int row, int col, int r)
{
    shape s = shape_of(map);
    if (s.empty()) return -1;
    // A matrix is one slice, so the slice window is [0, 0].
    return first_in_window(map->data, s, {0, 0}, clip(row, r, s.rows), clip(col, r, s.cols),
                           [](int x) { return x != -1; });
}

int intvolume_find_label(const intvolume* map, int slice, int row, int col, int r)
{
    shape s = shape_of(map);
    if (s.empty()) return -1;
    return first_in_window(map->data, s, clip(slice, r, s.slices), clip(row, r, s.rows), clip(col, r, s.cols),
                           [](int x) { return x != -1; });
}

bytematrix intmatrix_label_2_bytematrix(const intmatrix* map, int value, unsigned char a, unsigned char b)
{
    bytematrix out = bytematrix_make(map->rows, map->cols);
    shape s = shape_of(map);
    if (s.empty()) return out;
    size_t size = s.size();
    // Elements equal to value become a, and every other element becomes b.
    for (size_t i = 0; i < size; i++) out.data[i] = map->data[i] == value ? a : b;
    return out;
}

bytevolume intvolume_label_2_bytevolume(const intvolume* map, int value, unsigned char a, unsigned char b)
{
    bytevolume out = bytevolume_make(map->slices, map->rows, map->cols);
    shape s = shape_of(map);
    if (s.empty()) return out;
    size_t size = s.size();
    for (size_t i = 0; i < size; i++) out.data[i] = map->data[i] == value ? a : b;
    return out;
}

int intmatrix_relabel(intmatrix* map, int skip)
{
    return relabel(__func__, map->data, shape_of(map), intmatrix_max(map), skip);
}

int intvolume_relabel(intvolume* map, int skip)
{
    return relabel(__func__, map->data, shape_of(map), intvolume_max(map), skip);
}

int intmatrix_find_label_minsize(intmatrix* map, int row, int col, int row_radius, int col_radius, int minsize)
{
    shape s = shape_of(map);
    // The map is relabelled before the empty check, and relabel returns 0 for an empty shape.
    int n = intmatrix_relabel(map, -1);
    if (s.empty()) return -1;
    return find_label_minsize(map->data, s, n, {0, 0}, clip(row, row_radius, s.rows), clip(col, col_radius, s.cols),
                              minsize);
}

int intvolume_find_label_minsize(intvolume* map, int slice, int row, int col, int slice_radius, int row_radius,
                                 int col_radius, int minsize)
{
    shape s = shape_of(map);
    int n = intvolume_relabel(map, -1);
    if (s.empty()) return -1;
    return find_label_minsize(map->data, s, n, clip(slice, slice_radius, s.slices), clip(row, row_radius, s.rows),
                              clip(col, col_radius, s.cols), minsize);
}

void bytematrix_fill_holes(bytematrix* image, unsigned char fg, unsigned char bg, int keep)
{
    shape s{1, image->rows, image->cols};
    if (s.empty()) return;
    // The background is labelled: bg is the foreground of this labelling.
    intmatrix labels = intmatrix_bin_2_cc4(image->data, image->rows, image->cols, bg, fg, -2);
    int n = intmatrix_relabel(&labels, -1);
    fill_holes(image->data, labels.data, s, n, fg, keep);
    intmatrix_free(&labels);
}

void bytevolume_fill_holes(bytevolume* volume, unsigned char fg, unsigned char bg, int keep)
{
    shape s{volume->slices, volume->rows, volume->cols};
    if (s.empty()) return;
    // In 3D the background components are joined only by face contact, the 6-neighbourhood.
    intvolume labels = intvolume_bin_2_cc6(volume->data, volume->slices, volume->rows, volume->cols, bg, fg, -2);
    int n = intvolume_relabel(&labels, -1);
    fill_holes(volume->data, labels.data, s, n, fg, keep);
    intvolume_free(&labels);
}
