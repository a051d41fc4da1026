// One-pass building and labelling: the two-valued byte builders (linesegmentation2d_bin_2_ls_cc8,
// ...) and the thresholded 16-bit and 8-bit builders, which cut the runs of a 0 / 1 mask of each
// row. All state, the mask included, is in the call.
#include "ls2d/engine2d.h"

using namespace orvane_engine;

namespace {

// Rows of the caller's bytes, cut with its fg and bg; they may hold other bytes.
struct byte_rows {
    static constexpr bool two_valued = false;
    const unsigned char* image;
    int cols;
    unsigned char fg, bg;
    const unsigned char* bytes(int k) const { return image + static_cast<size_t>(k) * cols; }
};

// Rows thresholded into thresh_mask: 1 where low <= v <= high, else 0.
template <class T>
struct thresholded_rows {
    static constexpr bool two_valued = true;
    const T* image;
    int cols;
    T low, high;
    bytearray thresh_mask;
    unsigned char fg = 1, bg = 0;
    const unsigned char* bytes(int k)
    {
        const T* p = image + static_cast<size_t>(k) * cols;
        unsigned char* m = thresh_mask.data;
        for (int x = 0; x < cols; x++) m[x] = static_cast<unsigned char>((p[x] >= low) & (p[x] <= high));
        return m;
    }
};

template <class F, class N>
typename F::volume two_valued(const char* func, const unsigned char* image, int rows, int cols, int fg, int bg,
                              int region_alloc)
{
    byte_rows src{image, cols, static_cast<unsigned char>(fg), static_cast<unsigned char>(bg)};
    return onepass<F, N>(func, rows, cols, region_alloc, src);
}

template <class N, class T>
linesegmentation2dstat thresholded(const char* func, const T* image, int rows, int cols, int low, int high,
                                   int region_alloc)
{
    check_size(func, rows, cols, flavour2d_stat::row_limit);
    thresholded_rows<T> src{image, cols, static_cast<T>(low), static_cast<T>(high), bytearray_make(cols)};
    linesegmentation2dstat im = onepass<flavour2d_stat, N>(func, rows, cols, region_alloc, src);
    bytearray_free(&src.thresh_mask);
    return im;
}

}  // namespace

linesegmentation2d linesegmentation2d_bin_2_ls_cc8(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc)
{
    return two_valued<flavour2d_plain, nbh_cc8>(__func__, image, rows, cols, fg, bg, region_alloc);
}

linesegmentation2d linesegmentation2d_bin_2_ls_cc4(const unsigned char* image, int rows, int cols, int fg, int bg,
                                                   int region_alloc)
{
    return two_valued<flavour2d_plain, nbh_cc4>(__func__, image, rows, cols, fg, bg, region_alloc);
}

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
