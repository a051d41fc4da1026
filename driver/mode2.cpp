// Mode 2: the slices become a plain line-segment volume once; its whole-volume labelling is timed.
#include <cstdio>

#include "base/console.h"
#include "base/heap.h"
#include "driver/driver.h"
#include "ls3d/ls3d.h"

void run_mode2(const settings& s)
{
    console_printf("\nthresholding pngs to line segments\n");
    std::clock_t t0 = std::clock();
    linesegmentation3d v =
        linesegmentation3d_png_threshbyte_bin_2_ls(s.prefix, s.slices, s.thresh_low_byte, s.thresh_high_byte);
    std::clock_t t1 = std::clock();
    console_printf("\nthresholded pngs to line segments in %f ms\n", duration_ms(t0, t1));

    std::clock_t t2 = std::clock();
    {
        heap_keep_released keep;  // every pass needs the storage of the one before
        for (int i = 0; i < s.time_iterations; i++) {
            // each pass releases the region array of the one before
            if (s.cc_neighborhood == 26)
                linesegmentation3d_cc26(&v, s.region_alloc);
            else
                linesegmentation3d_cc6(&v, s.region_alloc);
        }
    }
    std::clock_t t3 = std::clock();
    console_printf("\ncalculated connected components on line segments in %f ms (averaged over %i iterations)\n\n",
                average_duration_ms(t2, t3, s.time_iterations), s.time_iterations);
    linesegmentation3d_free(&v);
}
