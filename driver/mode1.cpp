// Mode 1: load the slices into one byte volume, make it two-valued, time the slice streaming.
#include <cstdio>

#include "base/console.h"
#include "driver/driver.h"
#include "pngio/pngio.h"

void run_mode1(const settings& s, char* name)
{
    console_printf("\nreading pngs\n");
    std::clock_t t0 = std::clock();
    format_slice_name_or_end_run(name, s.prefix, 0);
    // The first slice is read whole only to learn rows and cols, which size the volume for every
    // slice.
    bytematrix m = greyscale_png_2_bytematrix(name);
    bytevolume v = bytevolume_make(s.slices, m.rows, m.cols);
    bytematrix_free(&m);
    size_t slice_bytes = static_cast<size_t>(v.rows) * v.cols;
    for (int i = 0; i < v.slices; i++) {
        format_slice_name_or_end_run(name, s.prefix, i);
        // Each slice is decoded straight into its place at i * rows * cols. For 512 x 512 slices,
        // slice 2 starts at 524288. The product is in size_t, so large stacks do not overflow int.
        greyscale_png_2_bytematrix(name, v.data + i * slice_bytes, v.rows, v.cols);
    }
    std::clock_t t1 = std::clock();
    console_printf("\nread pngs in %f ms\n", duration_ms(t0, t1));

    std::clock_t t2 = std::clock();
    size_t total = slice_bytes * v.slices;
    unsigned char low = s.thresh_low_byte, high = s.thresh_high_byte;
    for (size_t i = 0; i < total; i++) {
        unsigned char x = v.data[i];
        // The range is inclusive: with low 128 and high 255, 200 becomes 255 and 100 becomes 0.
        // The timed stream runs pass foreground 255 and background 0.
        v.data[i] = (low <= x && x <= high) ? 255 : 0;
    }
    std::clock_t t3 = std::clock();
    console_printf("\nthresholded volume to binary volume in %f ms\n", duration_ms(t2, t3));

    run_mode1_stream(s, v);
    bytevolume_free(&v);
}
