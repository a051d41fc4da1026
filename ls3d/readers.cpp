// The three PNG slice readers: one routine, instantiated per flavour.
//
// Slice 0 is opened once for its size, then every slice is read row by row into one buffer,
// thresholded into the row source's mask and cut into an exactly sized row array.
#include <cstdio>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls3d/frame.h"
#include "ls3d/ls3d.h"
#include "ls3d/slice_name.h"
#include "pngio/pngio.h"
#include "segments/narrow.h"
#include "segments/rowsource.h"

namespace {

// Builds the name of one slice from prefix and ends the run when it does not fit in the 1024-byte
// buffer.
void slice_name(char* name, const char* func, const char* prefix, int slice)
{
    if (!format_slice_name(name, file_name_size, prefix, slice)) file_name_does_not_fit(func, prefix);
}

// Slice 0's PNG header fixes rows and cols for the whole stack. Each slice is then opened in turn
// and each of its rows is read into one cols-byte buffer, which row_of_runs cuts into runs through
// make_row. v arrives empty and leaves holding the new frame and every row.
template <class Volume, class RowArray>
Volume read_stack(const char* func, const char* prefix, int slices, unsigned char low, unsigned char high,
                  bool narrow, Volume v, RowArray (*make_row)(int))
{
    char name[file_name_size];
    slice_name(name, func, prefix, 0);
    greyscale_png_reader r;
    // Slice 0 is opened before slices is checked, so its file is read for its size even when the
    // count is 0.
    greyscale_png_open(&r, func, name);
    const int rows = r.height, cols = r.width;
    greyscale_png_close(&r);
    if (slices < 0) fatal(func, "slices", "should not be negative");
    // The narrow flavours keep slice, row and column in 16-bit fields, so each size is capped at
    // 65535; the big flavour passes false and skips these caps.
    if (narrow) {
        if (cols > narrow_max) fatal(func, "png_get_IHDR", "width should be at most 65535", name);
        if (rows > narrow_max) fatal(func, "png_get_IHDR", "height should be at most 65535", name);
        if (slices > narrow_max) fatal(func, "slices", "should be at most 65535");
    }
    make_volume_frame(func, v, slices, rows, cols);
    // A single zero-filled row buffer is shared by every row of every slice, and source thresholds
    // it with low and high.
    auto* buffer = static_cast<unsigned char*>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(cols), 1));
    orvane_rowsource::thresholded_rows<unsigned char> source(buffer, cols, low, high);

    for (int j = 0; j < slices; j++) {
        slice_name(name, func, prefix, j);
        greyscale_png_open(&r, func, name);
        // Every later slice is held to slice 0's height and width.
        greyscale_png_require_size(&r, rows, cols);
        for (int k = 0; k < rows; k++) {
            greyscale_png_read_row(&r, buffer);
            // bytes(0) is read each time because the buffer holds only the row just read, which
            // overwrites the one before.
            v.slicetable[j][k] = orvane_rowsource::row_of_runs(make_row, source.bytes(0), cols, source.fg, source.bg);
        }
        greyscale_png_close(&r);
    }
    heap_release(buffer);
    return v;
}

}  // namespace

linesegmentation3d linesegmentation3d_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                              unsigned char thresh_low, unsigned char thresh_high)
{
    // The plain and stat flavours keep 16-bit fields, so narrow is true here.
    return read_stack(__func__, prefix, slices, thresh_low, thresh_high, true,
                      linesegmentation3d_init(), linesegment3darray_make);
}

linesegmentation3dstat linesegmentation3dstat_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                                      unsigned char thresh_low,
                                                                      unsigned char thresh_high)
{
    return read_stack(__func__, prefix, slices, thresh_low, thresh_high,
                      true, linesegmentation3dstat_init(), linesegment3darray_make);
}

linesegmentation3dstatbig linesegmentation3dstatbig_png_threshbyte_bin_2_ls(const char* prefix, int slices,
                                                                            unsigned char thresh_low,
                                                                            unsigned char thresh_high)
{
    return read_stack(__func__, prefix, slices, thresh_low, thresh_high,
                      false, linesegmentation3dstatbig_init(), linesegment3dbigarray_make);
}
