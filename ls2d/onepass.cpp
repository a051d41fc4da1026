// One-pass building and labelling: the two-valued byte builders (linesegmentation2d_bin_2_ls_cc8,
// ...) and the thresholded 16-bit and 8-bit builders, which cut the runs of a 0 / 1 mask of each
// row. All state, the mask included, is in the call.
#include "ls2d/engine2d.h"
#include "segments/rowsource.h"

using namespace orvane_engine;
using orvane_rowsource::byte_rows;
using orvane_rowsource::thresholded_rows;

namespace {

// Builds a two-valued byte image in one pass: F picks the record flavour, and its volume type is
// what comes back, while N picks the neighbourhood. The pixels and the fg and bg bytes go into a
// byte_rows source, which onepass reads row by row.
template <class F, class N>
typename F::volume two_valued(const char* func, const unsigned char* image, int rows, int cols, int fg, int bg,
                              int region_alloc)
{
    // fg and bg are narrowed to unsigned char, so an int outside 0..255 wraps: 256 becomes 0 and
    // -1 becomes 255.
    byte_rows src{image, cols, static_cast<unsigned char>(fg), static_cast<unsigned char>(bg)};
    // Rows, cols and region_alloc are passed on unchanged; all the work happens in onepass over
    // this source.
    return onepass<F, N>(func, rows, cols, region_alloc, src);
}

// Thresholded builders always produce the stat flavour; T is deduced from the pixel pointer, so
// one template serves both the short and the unsigned char entry points.
template <class N, class T>
linesegmentation2dstat thresholded(const char* func, const T* image, int rows, int cols, int low, int high,
                                   int region_alloc)
{
    // The size is checked against the stat flavour's row limit before the thresholded source is
    // built over the image.
    check_size(func, rows, cols, flavour2d_stat::row_limit);
    // low and high are cast to T, so a bound outside T's range wraps; for unsigned char, 300
    // becomes 44.
    thresholded_rows<T> src(image, cols, static_cast<T>(low), static_cast<T>(high));
    return onepass<flavour2d_stat, N>(func, rows, cols, region_alloc, src);
}

}  // namespace

// Plain record, 8-neighbourhood: runs touching diagonally across rows join one region.
linesegmentation2d linesegmentation2d_bin_2_ls_cc8(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc)
{
    return two_valued<flavour2d_plain, nbh_cc8>(__func__, image, rows, cols, fg, bg, region_alloc);
}

// Plain record, 4-neighbourhood: runs join only when their columns overlap between adjacent rows.
linesegmentation2d linesegmentation2d_bin_2_ls_cc4(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc)
{
    return two_valued<flavour2d_plain, nbh_cc4>(__func__, image, rows, cols, fg, bg, region_alloc);
}

// Same as the plain 8-neighbourhood builder, but it returns the stat record.
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc8(const unsigned char* image, int rows, int cols, int fg,
                                                           int bg, int region_alloc)
{
    return two_valued<flavour2d_stat, nbh_cc8>(__func__, image, rows, cols, fg, bg, region_alloc);
}

linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc4(const unsigned char* image, int rows, int cols, int fg,
                                                           int bg, int region_alloc)
{
    return two_valued<flavour2d_stat, nbh_cc4>(__func__, image, rows, cols, fg, bg, region_alloc);
}

// T is deduced as short here, so thresh_low and thresh_high are narrowed to short.
linesegmentation2dstat linesegmentation2dstat_threshshort_bin_2_ls_cc8(const short* image, int rows, int cols,
                                                                       int thresh_low, int thresh_high,
                                                                       int region_alloc)
{
    return thresholded<nbh_cc8>(__func__, image, rows, cols, thresh_low, thresh_high, region_alloc);
}

linesegmentation2dstat linesegmentation2dstat_threshshort_bin_2_ls_cc4(const short* image, int rows, int cols,
                                                                       int thresh_low, int thresh_high,
                                                                       int region_alloc)
{
    return thresholded<nbh_cc4>(__func__, image, rows, cols, thresh_low, thresh_high, region_alloc);
}

// T is deduced as unsigned char, so the bounds are narrowed to a byte.
linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls_cc8(const unsigned char* image, int rows, int cols,
                                                                      int thresh_low, int thresh_high,
                                                                      int region_alloc)
{
    return thresholded<nbh_cc8>(__func__, image, rows, cols, thresh_low, thresh_high, region_alloc);
}

linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls_cc4(const unsigned char* image, int rows, int cols,
                                                                      int thresh_low, int thresh_high,
                                                                      int region_alloc)
{
    return thresholded<nbh_cc4>(__func__, image, rows, cols, thresh_low, thresh_high, region_alloc);
}
