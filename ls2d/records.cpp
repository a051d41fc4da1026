// The image records and their utilities: init and free, building from byte images, rendering,
// region searches, sorting, adding and keeping regions, copies. One template per operation,
// instantiated for the plain and the stat flavour (statbig: init and free), on the row-level
// pieces of segments/rowutils.h.
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"
#include "ls2d/engine2d.h"
#include "ls2d/ls2d.h"
#include "segments/records.h"
#include "segments/rowsource.h"
#include "segments/rowutils.h"

namespace {

using namespace orvane_rowutils;

// Validates rows and cols, then gives the record a zero-filled row table of rows entries, so every
// row starts with zero runs. Callers fill the rows afterwards.
template <class Image>
Image new_image(const char* func, Image im, int rows, int cols)
{
    orvane_engine::check_size(func, rows, cols, INT32_MAX);
    im.rows = rows;
    im.cols = cols;
    im.rowtable = static_cast<linesegment2darray*>(
        heap_allocate_zeroed_or_exit(func, static_cast<size_t>(rows), sizeof(linesegment2darray)));
    return im;
}

// Every row array holds exactly the runs of its row of the source, made once the sizes passed.
template <class Image, class MakeSource>
Image build(const char* func, Image im, int rows, int cols, MakeSource make_source)
{
    // The record is allocated and size-checked before the row source is made.
    im = new_image(func, im, rows, cols);
    auto source = make_source();
    // The row allocator captures func, so allocation failures report the public entry point's
    // name.
    auto make = [func](int n) { return array1d_make<linesegment2d>(func, n); };
    // Each row array is sized exactly to the runs row_of_runs finds in that row of the source.
    for (int k = 0; k < rows; k++)
        im.rowtable[k] = orvane_rowsource::row_of_runs(make, source.bytes(k), cols, source.fg, source.bg);
    return im;
}

template <class Image>
void render(const Image* im, unsigned char fg, unsigned char bg, unsigned char* pixels)
{
    // An empty image leaves pixels untouched; otherwise pixels must hold rows * cols bytes.
    if (im->rows <= 0 || im->cols <= 0) return;
    // The whole buffer is set to bg first, then only the runs are painted fg.
    std::memset(pixels, bg, static_cast<size_t>(im->rows) * im->cols);
    for (int i = 0; i < im->rows; i++) {
        unsigned char* out = pixels + static_cast<size_t>(i) * im->cols;
        const linesegment2darray& row = im->rowtable[i];
        // Runs are inclusive at both ends, so a run [3, 5] paints end - start + 1 = 3 bytes
        // starting at column 3.
        for (int j = 0; j < row.count; j++)
            std::memset(out + row.data[j].columnstart, fg, row.data[j].columnend - row.data[j].columnstart + 1u);
    }
}

template <class Image>
auto find_region(Image* im, int row, int col, int radius) -> decltype(im->regionarray.data)
{
    // The row window is clamped to the image: with row 1, radius 3 and 10 rows it scans rows 0..4.
    const int from = row - radius < 0 ? 0 : row - radius;
    const int to = row + radius > im->rows - 1 ? im->rows - 1 : row + radius;
    // Rows are scanned top down. The first row with a run inside columns col - radius .. col +
    // radius decides the result, even when closing_region gives null for it.
    for (int i = from; i <= to; i++) {
        const linesegment2d* s = first_in_window(im->rowtable[i], col - radius, col + radius);
        if (s) return closing_region(im->regionarray, s);
    }
    return nullptr;
}

template <class Image>
void sort_rows(Image* im)
{
    // Each row is sorted on its own by columnstart; nothing is merged.
    for (int i = 0; i < im->rows; i++) sort_row(im->rowtable[i], linesegment2d_compare_columnstart);
}

template <class Image, class Region>
void add_region(const char* func, Image* im, const Region* r, int capacity)
{
    // A region without a head adds nothing.
    if (!r->head) return;
    // The walk follows next links from head and stops only on reaching tail.
    for (const linesegment2d* s = r->head;; s = s->next) {
        // Every segment must name a row of this image, or the call is fatal.
        if (s->row < 0 || s->row >= im->rows) fatal(func, "row", "not a row of the image");
        // append_segment receives the capacity and the image width for that row's array.
        append_segment(func, im->rowtable[s->row], *s, capacity, im->cols);
        if (s == r->tail) break;
    }
}

template <class Image>
Image alloc_like(const char* func, Image out, const Image* im, int capacity)
{
    // The result has the same size as im but none of its runs: each row gets room for capacity
    // runs and a count of 0.
    out = new_image(func, out, im->rows, im->cols);
    for (int i = 0; i < im->rows; i++) {
        out.rowtable[i] = linesegment2darray_make(capacity);
        out.rowtable[i].count = 0;
    }
    return out;
}

template <class Image>
Image copy_image(const char* func, Image out, const Image* im)
{
    out = new_image(func, out, im->rows, im->cols);
    // Each row is copied with row_copy; the regions of im are not carried over.
    for (int i = 0; i < im->rows; i++) out.rowtable[i] = row_copy(func, im->rowtable[i]);
    return out;
}

}  // namespace

using orvane_engine::layer_row;
using orvane_records::empty_record;
using orvane_records::keep_one_region;
using orvane_records::release_record;
using orvane_rowsource::byte_rows;
using orvane_rowsource::thresholded_rows;

linesegmentation2d linesegmentation2d_init() { return empty_record<linesegmentation2d>(); }
linesegmentation2dstat linesegmentation2dstat_init() { return empty_record<linesegmentation2dstat>(); }
linesegmentation2dstatbig linesegmentation2dstatbig_init() { return empty_record<linesegmentation2dstatbig>(); }

void linesegmentation2d_free(linesegmentation2d* im) { release_record<layer_row>(*im); }
void linesegmentation2dstat_free(linesegmentation2dstat* im) { release_record<layer_row>(*im); }
void linesegmentation2dstatbig_free(linesegmentation2dstatbig* im) { release_record<layer_row>(*im); }

linesegmentation2d linesegmentation2d_bin_2_ls(const unsigned char* pixels, int rows, int cols, unsigned char fg,
                                               unsigned char bg)
{
    return build(__func__, linesegmentation2d_init(), rows, cols, [&] { return byte_rows{pixels, cols, fg, bg}; });
}

linesegmentation2dstat linesegmentation2dstat_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                       unsigned char fg, unsigned char bg)
{
    return build(__func__, linesegmentation2dstat_init(), rows, cols, [&] { return byte_rows{pixels, cols, fg, bg}; });
}

linesegmentation2d linesegmentation2d_threshbyte_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                          unsigned char low, unsigned char high)
{
    return build(__func__, linesegmentation2d_init(), rows, cols,
                 [&] { return thresholded_rows<unsigned char>(pixels, cols, low, high); });
}

linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls(const unsigned char* pixels, int rows, int cols,
                                                                  unsigned char low, unsigned char high)
{
    return build(__func__, linesegmentation2dstat_init(), rows, cols,
                 [&] { return thresholded_rows<unsigned char>(pixels, cols, low, high); });
}

void linesegmentation2d_ls_2_bin(const linesegmentation2d* im, unsigned char fg, unsigned char bg,
                                 unsigned char* pixels)
{
    render(im, fg, bg, pixels);
}

void linesegmentation2dstat_ls_2_bin(const linesegmentation2dstat* im, unsigned char fg, unsigned char bg,
                                     unsigned char* pixels)
{
    render(im, fg, bg, pixels);
}

region2d* linesegmentation2d_find_region(linesegmentation2d* im, int row, int col, int radius)
{
    return find_region(im, row, col, radius);
}

region2dstat* linesegmentation2dstat_find_region(linesegmentation2dstat* im, int row, int col, int radius)
{
    return find_region(im, row, col, radius);
}

// Returns the first region, in top-down row order, whose surface exceeds minsurface. Failing that,
// it returns the last region found, or null if none. With minsurface 10, surfaces 5 then 12 give
// 12, while 5 then 8 give 8.
region2dstat* linesegmentation2dstat_find_region_minsurface(linesegmentation2dstat* im, int row, int col,
                                                            int row_radius, int col_radius, uint32_t minsurface)
{
    const int from = row - row_radius < 0 ? 0 : row - row_radius;
    const int to = row + row_radius > im->rows - 1 ? im->rows - 1 : row + row_radius;
    region2dstat* fallback = nullptr;
    for (int i = from; i <= to; i++) {
        const linesegment2d* s = first_in_window(im->rowtable[i], col - col_radius, col + col_radius);
        if (!s) continue;
        region2dstat* r = closing_region(im->regionarray, s);
        if (!r) continue;
        // The test is strict: a surface equal to minsurface only becomes the fallback.
        if (r->surface > minsurface) return r;
        // Each later hit overwrites the fallback, so the last match wins.
        fallback = r;
    }
    return fallback;
}

void linesegmentation2d_sort_rows(linesegmentation2d* im) { sort_rows(im); }
void linesegmentation2dstat_sort_rows(linesegmentation2dstat* im) { sort_rows(im); }

void linesegmentation2d_add_region(linesegmentation2d* im, const region2d* r, int capacity)
{
    add_region(__func__, im, r, capacity);
}

void linesegmentation2dstat_add_region(linesegmentation2dstat* im, const region2dstat* r, int capacity)
{
    add_region(__func__, im, r, capacity);
}

linesegmentation2d linesegmentation2d_alloc_like(const linesegmentation2d* im, int capacity)
{
    return alloc_like(__func__, linesegmentation2d_init(), im, capacity);
}

linesegmentation2dstat linesegmentation2dstat_alloc_like(const linesegmentation2dstat* im, int capacity)
{
    return alloc_like(__func__, linesegmentation2dstat_init(), im, capacity);
}

region2d* linesegmentation2d_keep_region(linesegmentation2d* im, region2d** r)
{
    // keep_one_region gets the array maker so it can build the one-entry region array for this
    // flavour.
    return keep_one_region<layer_row>(*im, r, region2darray_make);
}

region2dstat* linesegmentation2dstat_keep_region(linesegmentation2dstat* im, region2dstat** r)
{
    return keep_one_region<layer_row>(*im, r, region2dstatarray_make);
}

linesegmentation2d linesegmentation2d_copy(const linesegmentation2d* im)
{
    return copy_image(__func__, linesegmentation2d_init(), im);
}

linesegmentation2dstat linesegmentation2dstat_copy(const linesegmentation2dstat* im)
{
    return copy_image(__func__, linesegmentation2dstat_init(), im);
}

// A comparator over untyped pointers, in the qsort style. Copying the field out with memcpy reads
// columnstart without casting the pointers.
int linesegment2d_compare_columnstart(const void* a, const void* b)
{
    uint16_t x, y;
    std::memcpy(&x, static_cast<const char*>(a) + offsetof(linesegment2d, columnstart), sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + offsetof(linesegment2d, columnstart), sizeof y);
    // Yields -1, 0 or 1 from the two comparisons, with no subtraction.
    return (x > y) - (x < y);
}
