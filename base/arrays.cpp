/*
 * Fills, maxima and copies for the array records of arrays.h. Each copy is made through the _make
 * templates, so a copy that cannot get storage ends the run, and one block copy moves all the data
 * because a record's cells are contiguous.
 */
#include "base/arrays.h"

#include <algorithm>
#include <cstring>

void intarray_fill(intarray* a, int value)
{
    // A negative count fills nothing.
    std::fill(a->data, a->data + std::max(a->count, 0), value);
}

void bytematrix_fill(bytematrix* m, unsigned char value)
{
    if (m->rows <= 0 || m->cols <= 0) return;
    std::memset(m->row[0], value, m->cols);
    // Each row is copied from the one filled just before it: for 3 x 4, row 0 is set, row 1 copies
    // row 0 and row 2 copies row 1.
    for (int i = 1; i < m->rows; i++) std::memcpy(m->row[i], m->row[i - 1], m->cols);
}

namespace {

int max_of(const int* p, size_t n)
{
    if (n == 0) return INT_MIN;
    return *std::max_element(p, p + n);
}

}  // namespace

int intmatrix_max(const intmatrix* m)
{
    if (m->rows <= 0 || m->cols <= 0) return INT_MIN;
    return max_of(m->data, orvane_detail::element_count(m->rows, m->cols));
}

int intvolume_max(const intvolume* v)
{
    if (v->slices <= 0 || v->rows <= 0 || v->cols <= 0) return INT_MIN;
    return max_of(v->data, orvane_detail::element_count(v->slices, v->rows, v->cols));
}

bytematrix bytematrix_copy(const bytematrix* m)
{
    bytematrix c = matrix2d_make<unsigned char>(__func__, m->rows, m->cols);
    // The new record's row table already points into c.data, so only the cells are copied.
    std::memcpy(c.data, m->data, orvane_detail::element_count(m->rows, m->cols));
    return c;
}

bytevolume bytevolume_copy(const bytevolume* v)
{
    bytevolume c = volume3d_make<unsigned char>(__func__, v->slices, v->rows, v->cols);
    std::memcpy(c.data, v->data, orvane_detail::element_count(v->slices, v->rows, v->cols));
    return c;
}
