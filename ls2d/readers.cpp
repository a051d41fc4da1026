// The two PNG readers: one routine, instantiated for the plain and the statbig record.
//
// Every row is read into one buffer, thresholded into the row source's mask and cut into an
// exactly sized row array.
#include "base/fatal.h"
#include "base/heap.h"
#include "ls2d/ls2d.h"
#include "pngio/pngio.h"
#include "segments/narrow.h"
#include "segments/rowsource.h"

namespace {

template <class Image, class RowArray>
Image read_image(const char* func, const char* path, int low, int high, bool narrow, Image im,
                 RowArray (*make_row)(int))
{
    const auto lo = static_cast<unsigned char>(low), hi = static_cast<unsigned char>(high);
    greyscale_png_reader r;
    greyscale_png_open(&r, func, path);
    if (narrow && r.width > narrow_max) fatal(func, "png_get_IHDR", "width should be at most 65535", path);
    im.rows = r.height;
    im.cols = r.width;
    const int cols = r.width;
    im.rowtable = static_cast<RowArray*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(im.rows), sizeof(RowArray)));
    auto* buffer = static_cast<unsigned char*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(cols), 1));
    orvane_rowsource::thresholded_rows<unsigned char> source(buffer, cols, lo, hi);
    for (int k = 0; k < im.rows; k++) {
        greyscale_png_read_row(&r, buffer);
        im.rowtable[k] = orvane_rowsource::row_of_runs(make_row, source.bytes(0), cols, source.fg, source.bg);
    }
    heap_release(buffer);
    greyscale_png_close(&r);
    return im;
}

}  // namespace

linesegmentation2d linesegmentation2d_png_threshbyte_bin_2_ls(const char* path, int low, int high)
{
    return read_image(__func__, path, low, high, true, linesegmentation2d_init(), linesegment2darray_make);
}

linesegmentation2dstatbig linesegmentation2dstatbig_png_threshbyte_bin_2_ls(const char* path, int low, int high)
{
    return read_image(__func__, path, low, high, false, linesegmentation2dstatbig_init(), linesegment2dbigarray_make);
}
