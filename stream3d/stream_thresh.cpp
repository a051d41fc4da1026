// The streams of thresholded 16-bit and 8-bit slices with 32-bit statistics
// (linesegmentation3dstat_threshshort_bin_2_ls_*, _threshbyte_bin_2_ls_*). Each call thresholds
// its slice row by row into the row source's mask, a byte per column made for the call, and cuts
// the mask.
// Static state: one slicestreamstate shared by all twelve calls; not re-entrant.
#include "stream3d/stream.h"
#include "stream3d/stream3d.h"

namespace orvane_engine {
// Typed on region3dstat because every call here uses flavour_stat. It is a separate object from
// the two-valued streams' slicestreamstate_stat, so a thresholded stream does not touch their
// state.
slicestreamstate<region3dstat> slicestreamstate_thresh;
}

using namespace orvane_engine;
using orvane_rowsource::thresholded_rows;

namespace {

// The growth test before a slice: regions_used + rows x cols / K.
template <class N>
constexpr int thresh_divisor = N::growth_divisor;

// N picks the neighbourhood and T the pixel type. T is deduced from slice, low and high together,
// so all three must have the same type or deduction fails. The first slice gets no growth divisor;
// only stream_add receives one.
template <class N, class T>
linesegmentation3dstat first(const char* func, const T* slice, int rows, int cols, T low, T high, int slices,
                             int region_alloc)
{
    // The row source is built here with the caller's cols. Later slices use v->cols instead.
    return stream_first<flavour_stat, N>(func, rows, cols, slices, region_alloc, slicestreamstate_thresh,
                                         thresholded_rows<T>(slice, cols, low, high));
}

// Unlike the two-valued add, the divisor comes from the neighbourhood through thresh_divisor<N>.
// So the cc6 and cc26 streams here can test growth with different values of K.
template <class N, class T>
void add(const char* func, linesegmentation3dstat* v, const T* slice, T low, T high, int z, int region_alloc)
{
    // the mask has a byte for each of the stream's columns, whatever cols the caller passes
    stream_add<flavour_stat, N>(func, v, z, region_alloc, thresh_divisor<N>, slicestreamstate_thresh,
                                thresholded_rows<T>(slice, v->cols, low, high));
}

// Takes neither N nor T. All four public finish routines, short or byte, cc6 or cc26, reach the
// same stream_finish on the shared state.
void finish(const char* func, linesegmentation3dstat* v)
{
    stream_finish<flavour_stat>(func, v, slicestreamstate_thresh);
}

}  // namespace

// Each public routine passes __func__ from its own body. The name handed down is therefore the
// exported routine's, not that of first or add.
linesegmentation3dstat linesegmentation3dstat_threshshort_bin_2_ls_cc6_first_slice(const int16_t* slice, int rows,
                                                                                   int cols, int16_t low,
                                                                                   int16_t high, int slices,
                                                                                   int region_alloc)
{
    // Here T is deduced as int16_t from slice, low and high, and N is nbh_cc6.
    return first<nbh_cc6>(__func__, slice, rows, cols, low, high,
                          slices, region_alloc);
}

linesegmentation3dstat linesegmentation3dstat_threshshort_bin_2_ls_cc26_first_slice(const int16_t* slice, int rows,
                                                                                    int cols, int16_t low,
                                                                                    int16_t high, int slices,
                                                                                    int region_alloc)
{
    // Only N changes from the cc6 variant. thresh_divisor<nbh_cc26> then sets the growth tests of
    // its later slices.
    return first<nbh_cc26>(__func__, slice, rows, cols, low,
                           high, slices, region_alloc);
}

linesegmentation3dstat linesegmentation3dstat_threshbyte_bin_2_ls_cc6_first_slice(const unsigned char* slice,
                                                                                  int rows, int cols,
                                                                                  unsigned char low,
                                                                                  unsigned char high, int slices,
                                                                                  int region_alloc)
{
    // 8-bit slices use the same template as the 16-bit ones, with T deduced as unsigned char.
    return first<nbh_cc6>(__func__, slice, rows, cols, low, high,
                          slices, region_alloc);
}

linesegmentation3dstat linesegmentation3dstat_threshbyte_bin_2_ls_cc26_first_slice(const unsigned char* slice,
                                                                                   int rows, int cols,
                                                                                   unsigned char low,
                                                                                   unsigned char high, int slices,
                                                                                   int region_alloc)
{
    return first<nbh_cc26>(__func__, slice, rows, cols, low,
                           high, slices, region_alloc);
}

// The two unnamed ints are not forwarded; add reads the width from v.
void linesegmentation3dstat_threshshort_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v, const int16_t* slice, int,
                                                               int, int16_t low, int16_t high, int z,
                                                               int region_alloc)
{
    add<nbh_cc6>(__func__, v, slice, low, high, z, region_alloc);
}

void linesegmentation3dstat_threshshort_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v, const int16_t* slice,
                                                                int, int, int16_t low, int16_t high, int z,
                                                                int region_alloc)
{
    add<nbh_cc26>(__func__, v, slice, low, high, z, region_alloc);
}

void linesegmentation3dstat_threshbyte_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v,
                                                              const unsigned char* slice, int, int,
                                                              unsigned char low, unsigned char high, int z,
                                                              int region_alloc)
{
    add<nbh_cc6>(__func__, v, slice, low, high, z, region_alloc);
}

void linesegmentation3dstat_threshbyte_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v,
                                                               const unsigned char* slice, int, int,
                                                               unsigned char low, unsigned char high, int z,
                                                               int region_alloc)
{
    add<nbh_cc26>(__func__, v, slice, low, high, z, region_alloc);
}

// The four finish wrappers differ only in the name they pass down.
void linesegmentation3dstat_threshshort_bin_2_ls_cc6_finish(linesegmentation3dstat* v)
{
    finish(__func__, v);
}

void linesegmentation3dstat_threshshort_bin_2_ls_cc26_finish(linesegmentation3dstat* v)
{
    finish(__func__, v);
}

void linesegmentation3dstat_threshbyte_bin_2_ls_cc6_finish(linesegmentation3dstat* v)
{
    finish(__func__, v);
}

void linesegmentation3dstat_threshbyte_bin_2_ls_cc26_finish(linesegmentation3dstat* v)
{
    finish(__func__, v);
}
