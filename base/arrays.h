// Array records: one template per shape (1D array, 2D matrix, 3D volume) and the named types of
// the system as aliases, each with its _make / _make_empty / _free wrappers.
//
// Storage is one contiguous zeroed block per record so that whole rows, slices and records move
// by single block copies; matrices and volumes carry row (and slice) pointer tables into it.
// Storage that cannot be had ends the run with an "ERROR: <T>_make" line.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/fatal.h"
#include "base/heap.h"

template <class T>
struct array1d {
    int count;
    T* data;
};

template <class T>
struct matrix2d {
    int rows;
    int cols;
    T* data;
    T** row;
};

template <class T>
struct volume3d {
    int slices;
    int rows;
    int cols;
    T* data;
    T** row;
    T*** slice;
};

namespace orvane_detail {

// Element count of a shape; a negative size or an overflow gives SIZE_MAX, which the heap refuses.
inline size_t element_count(int a, int b = 1, int c = 1)
{
    if (a < 0 || b < 0 || c < 0) return SIZE_MAX;
    size_t ab, abc;
    if (__builtin_mul_overflow(static_cast<size_t>(a), static_cast<size_t>(b), &ab)) return SIZE_MAX;
    if (__builtin_mul_overflow(ab, static_cast<size_t>(c), &abc)) return SIZE_MAX;
    return abc;
}

template <class T>
T* allocate(const char* func, size_t n)
{
    return static_cast<T*>(heap_allocate_zeroed_or_exit(func, n, sizeof(T)));
}

template <class P>
void release(P*& p)
{
    if (p) {
        heap_release(p);
        p = nullptr;
    }
}

// The row table of rows x cols cells at data, and for volumes the slice table into it.
template <class T>
void link_rows(T** row, T* data, int64_t rows, int cols)
{
    for (int64_t r = 0; r < rows; r++) row[r] = data + r * cols;
}

template <class T>
void link_slices(T*** slice, T** row, T* data, int slices, int rows, int cols)
{
    for (int i = 0; i < slices; i++) slice[i] = row + static_cast<size_t>(i) * rows;
    link_rows(row, data, int64_t{slices} * rows, cols);
}

}  // namespace orvane_detail

template <class T>
array1d<T> array1d_make(const char* func, int count)
{
    array1d<T> a{count, orvane_detail::allocate<T>(func, orvane_detail::element_count(count))};
    return a;
}

template <class T>
void array1d_free(array1d<T>* a)
{
    a->count = 0;
    orvane_detail::release(a->data);
}

template <class T>
matrix2d<T> matrix2d_make(const char* func, int rows, int cols)
{
    matrix2d<T> m{rows, cols, nullptr, nullptr};
    m.data = orvane_detail::allocate<T>(func, orvane_detail::element_count(rows, cols));
    m.row = orvane_detail::allocate<T*>(func, orvane_detail::element_count(rows));
    orvane_detail::link_rows(m.row, m.data, rows, cols);
    return m;
}

template <class T>
void matrix2d_free(matrix2d<T>* m)
{
    m->rows = m->cols = 0;
    orvane_detail::release(m->data);
    orvane_detail::release(m->row);
}

template <class T>
volume3d<T> volume3d_make(const char* func, int slices, int rows, int cols)
{
    volume3d<T> v{slices, rows, cols, nullptr, nullptr, nullptr};
    v.data = orvane_detail::allocate<T>(func, orvane_detail::element_count(slices, rows, cols));
    v.row = orvane_detail::allocate<T*>(func, orvane_detail::element_count(slices, rows));
    v.slice = orvane_detail::allocate<T**>(func, orvane_detail::element_count(slices));
    orvane_detail::link_slices(v.slice, v.row, v.data, slices, rows, cols);
    return v;
}

template <class T>
void volume3d_free(volume3d<T>* v)
{
    v->slices = v->rows = v->cols = 0;
    orvane_detail::release(v->data);
    orvane_detail::release(v->row);
    orvane_detail::release(v->slice);
}

// Named types and their three functions.
#define ORVANE_ARRAY1D(name, element)                                                       \
    using name = array1d<element>;                                                          \
    inline name name##_make(int count) { return array1d_make<element>(__func__, count); } \
    inline name name##_make_empty() { return name{0, nullptr}; }                            \
    inline void name##_free(name* a) { array1d_free(a); }

#define ORVANE_MATRIX2D(name, element)                                                         \
    using name = matrix2d<element>;                                                            \
    inline name name##_make(int rows, int cols)                                                \
    {                                                                                          \
        return matrix2d_make<element>(__func__, rows, cols);                              \
    }                                                                                          \
    inline name name##_make_empty() { return name{0, 0, nullptr, nullptr}; }                   \
    inline void name##_free(name* m) { matrix2d_free(m); }

#define ORVANE_VOLUME3D(name, element)                                                         \
    using name = volume3d<element>;                                                            \
    inline name name##_make(int slices, int rows, int cols)                                    \
    {                                                                                          \
        return volume3d_make<element>(__func__, slices, rows, cols);                      \
    }                                                                                          \
    inline name name##_make_empty() { return name{0, 0, 0, nullptr, nullptr, nullptr}; }       \
    inline void name##_free(name* v) { volume3d_free(v); }

struct intpair {
    int first;
    int second;
};

ORVANE_ARRAY1D(intpairarray, intpair)
ORVANE_ARRAY1D(intarray, int)
ORVANE_ARRAY1D(bytearray, unsigned char)
ORVANE_ARRAY1D(byteptrarray, unsigned char*)
ORVANE_ARRAY1D(byteptrptrarray, unsigned char**)
ORVANE_MATRIX2D(intmatrix, int)
ORVANE_MATRIX2D(bytematrix, unsigned char)
ORVANE_VOLUME3D(intvolume, int)
ORVANE_VOLUME3D(bytevolume, unsigned char)

void intarray_fill(intarray* a, int value);
void bytematrix_fill(bytematrix* m, unsigned char value);
// Largest element under signed comparison; INT_MIN for a record with no element.
int intmatrix_max(const intmatrix* m);
int intvolume_max(const intvolume* v);
bytematrix bytematrix_copy(const bytematrix* m);
bytevolume bytevolume_copy(const bytevolume* v);
