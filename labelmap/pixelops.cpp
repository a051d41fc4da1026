// In-place dilation of byte images and volumes by list- and mask-form structuring elements, and
// the value operations. Each call keeps its own saved copies of the rows (slices) that it has
// already rewritten but still reads: centre row + 1 rows (centre slice + 1 slices).
#include <algorithm>
#include <cstring>

#include "base/heap.h"
#include "labelmap/labelmap.h"

namespace {

// One element row against one input row: the member offsets and the input row they read.
struct source {
    const int* offsets;
    const unsigned char* input;
};

// Output row: a where some member reaches an a, else b. Offsets are clipped to the element's
// columns and to the image; a list row ends at its last entry or at structuringelement_list_end.
void dilate_row(unsigned char* out, int64_t cols, const source* src, int nsrc, int se_cols, int centre_col,
                unsigned char a, unsigned char b)
{
    for (int64_t j = 0; j < cols; j++) {
        int64_t lo = -std::min<int64_t>(centre_col, j);
        int64_t hi = std::min<int64_t>(static_cast<int64_t>(se_cols) - centre_col - 1, cols - 1 - j);
        bool hit = false;
        for (int q = 0; q < nsrc && !hit; q++)
            for (int k = 0; k < se_cols; k++) {
                int64_t o = src[q].offsets[k];
                if (o == structuringelement_list_end || o > hi) break;
                if (o < lo) continue;
                if (src[q].input[j + o] == a) {
                    hit = true;
                    break;
                }
            }
        out[j] = hit ? a : b;
    }
}

source* allocate_sources(const char* func, size_t n)
{
    return static_cast<source*>(heap_allocate_zeroed_or_exit(func, n, sizeof(source)));
}

// Makes the buffer of the copy of the newest rewritten row (slice) entry 0 of the ring: entry k
// then holds the one k rows (slices) back, for k <= top.
template <class P>
void rotate(P* ring, int64_t top)
{
    P newest = ring[top];
    for (int64_t k = top; k > 0; k--) ring[k] = ring[k - 1];
    ring[0] = newest;
}

// A mask-form element through its list form: the list made, dilated by, freed.
template <class Image, class Mask, class List>
void dilate_by_list_form(Image* image, const Mask* se, unsigned char a, unsigned char b, List (*list_of)(const Mask*),
                         void (*dilate)(Image*, const List*, unsigned char, unsigned char), void (*free_list)(List*))
{
    List list = list_of(se);
    dilate(image, &list, a, b);
    free_list(&list);
}

}  // namespace

void bytematrix_dilate_mask(bytematrix* image, const structuringelement2dmask* se, unsigned char a, unsigned char b)
{
    dilate_by_list_form(image, se, a, b, structuringelement2dmask_2_structuringelement2dlist, bytematrix_dilate,
                        structuringelement2dlist_free);
}

void bytevolume_dilate_mask(bytevolume* volume, const structuringelement3dmask* se, unsigned char a, unsigned char b)
{
    dilate_by_list_form(volume, se, a, b, structuringelement3dmask_2_structuringelement3dlist, bytevolume_dilate,
                        structuringelement3dlist_free);
}

void bytematrix_dilate(bytematrix* image, const structuringelement2dlist* se, unsigned char a, unsigned char b)
{
    const int64_t rows = image->rows, cols = image->cols, cr = se->centre_row;
    // Rows at and above the centre read input rows that are already rewritten, at most rows - 1
    // rows back.
    const int64_t saved_rows = std::clamp<int64_t>(cr, 0, std::max<int64_t>(rows - 1, 0)) + 1;
    bytematrix saved = bytematrix_make(static_cast<int>(saved_rows), image->cols);
    byteptrarray ring = byteptrarray_make(static_cast<int>(saved_rows));
    for (int64_t k = 0; k < saved_rows; k++) ring.data[k] = saved.row[k];
    source* src = allocate_sources(__func__, std::max(se->rows, 0));
    for (int64_t i = 0; i < rows; i++) {
        rotate(ring.data, std::min(i, saved_rows - 1));
        std::memcpy(ring.data[0], image->row[i], cols);
        int nsrc = 0;
        for (int64_t y = 0; y < se->rows; y++) {
            int64_t r = i + y - cr;
            if (r < 0 || r >= rows) continue;
            src[nsrc++] = source{se->row[y], r <= i ? ring.data[i - r] : image->row[r]};
        }
        dilate_row(image->row[i], cols, src, nsrc, se->cols, se->centre_col, a, b);
    }
    heap_release(src);
    bytematrix_free(&saved);
    byteptrarray_free(&ring);
}

void bytevolume_dilate(bytevolume* volume, const structuringelement3dlist* se, unsigned char a, unsigned char b)
{
    const int64_t slices = volume->slices, rows = volume->rows, cols = volume->cols;
    const int64_t cs = se->centre_slice, cr = se->centre_row;
    if (slices <= 0 || rows <= 0 || cols <= 0) return;
    const int64_t saved_slices = std::clamp<int64_t>(cs, 0, slices - 1) + 1;
    bytevolume saved = bytevolume_make(static_cast<int>(saved_slices), volume->rows, volume->cols);
    byteptrptrarray ring = byteptrptrarray_make(static_cast<int>(saved_slices));
    for (int64_t k = 0; k < saved_slices; k++) ring.data[k] = saved.slice[k];
    source* src = allocate_sources(__func__, orvane_detail::element_count(std::max(se->slices, 0), std::max(se->rows, 0)));
    for (int64_t z = 0; z < slices; z++) {
        rotate(ring.data, std::min(z, saved_slices - 1));
        std::memcpy(ring.data[0][0], volume->slice[z][0], static_cast<size_t>(rows * cols));
        for (int64_t r = 0; r < rows; r++) {
            int nsrc = 0;
            for (int64_t v = 0; v < se->slices; v++) {
                int64_t zz = z + v - cs;
                if (zz < 0 || zz >= slices) continue;
                for (int64_t y = 0; y < se->rows; y++) {
                    int64_t rr = r + y - cr;
                    if (rr < 0 || rr >= rows) continue;
                    const unsigned char* input = zz <= z ? ring.data[z - zz][rr] : volume->slice[zz][rr];
                    src[nsrc++] = source{se->slice[v][y], input};
                }
            }
            dilate_row(volume->slice[z][r], cols, src, nsrc, se->cols, se->centre_col, a, b);
        }
    }
    heap_release(src);
    bytevolume_free(&saved);
    byteptrptrarray_free(&ring);
}

namespace {

// Calls f(this element, other element) over the part both records cover.
template <class F>
void each_pair(bytematrix* image, const bytematrix* other, F f)
{
    int rows = std::min(image->rows, other->rows), cols = std::min(image->cols, other->cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) f(image->row[i][j], other->row[i][j]);
}

template <class F>
void each_pair(bytevolume* volume, const bytevolume* other, F f)
{
    int slices = std::min(volume->slices, other->slices);
    int rows = std::min(volume->rows, other->rows), cols = std::min(volume->cols, other->cols);
    for (int z = 0; z < slices; z++)
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) f(volume->slice[z][i][j], other->slice[z][i][j]);
}

void invert(unsigned char* data, size_t n, unsigned char a, unsigned char b)
{
    for (size_t i = 0; i < n; i++) data[i] = data[i] == a ? b : a;
}

}  // namespace

void bytematrix_invert(bytematrix* image, unsigned char a, unsigned char b)
{
    if (image->rows > 0 && image->cols > 0) invert(image->data, orvane_detail::element_count(image->rows, image->cols), a, b);
}

void bytevolume_invert(bytevolume* volume, unsigned char a, unsigned char b)
{
    if (volume->slices > 0 && volume->rows > 0 && volume->cols > 0)
        invert(volume->data, orvane_detail::element_count(volume->slices, volume->rows, volume->cols), a, b);
}

void bytematrix_set_where_equal(bytematrix* image, const bytematrix* other, unsigned char a)
{
    each_pair(image, other, [a](unsigned char& p, unsigned char q) { if (q == a) p = a; });
}

void bytematrix_set_where_unequal(bytematrix* image, const bytematrix* other, unsigned char a)
{
    each_pair(image, other, [a](unsigned char& p, unsigned char q) { if (q != a) p = a; });
}

void bytevolume_set_where_equal(bytevolume* volume, const bytevolume* other, unsigned char a)
{
    each_pair(volume, other, [a](unsigned char& p, unsigned char q) { if (q == a) p = a; });
}

void bytevolume_set_where_unequal(bytevolume* volume, const bytevolume* other, unsigned char a)
{
    each_pair(volume, other, [a](unsigned char& p, unsigned char q) { if (q != a) p = a; });
}
