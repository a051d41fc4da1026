// Mode 1's timed runs: the two-valued volume streamed slice by slice into a plain line-segment
// volume, from the first slice to the closing call and the release of the record.
#include <cstdio>

#include "base/console.h"
#include "base/heap.h"
#include "driver/driver.h"
#include "ls3d/ls3d.h"
#include "stream3d/stream3d.h"

namespace {

struct stream_calls {
    linesegmentation3d (*first)(const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*add)(linesegmentation3d*, const unsigned char*, int, int, unsigned char, unsigned char, int, int);
    void (*finish)(linesegmentation3d*);
};

const stream_calls cc26 = {linesegmentation3d_bin_2_ls_cc26_first_slice, linesegmentation3d_bin_2_ls_cc26_add_slice,
                           linesegmentation3d_bin_2_ls_cc26_finish};
const stream_calls cc6 = {linesegmentation3d_bin_2_ls_cc6_first_slice, linesegmentation3d_bin_2_ls_cc6_add_slice,
                          linesegmentation3d_bin_2_ls_cc6_finish};

// What one run keeps of the heap proper: a row array per row, holding a segment per run of
// foreground. A first run would otherwise pay for the fresh pages that later runs find kept.
size_t storage_of_one_run(const bytevolume& bin)
{
    const size_t rows = static_cast<size_t>(bin.slices) * static_cast<size_t>(bin.rows);
    size_t runs = 0;
    for (size_t r = 0; r < rows; r++) {
        const unsigned char* row = bin.data + r * static_cast<size_t>(bin.cols);
        unsigned char before = 0;
        for (int x = 0; x < bin.cols; x++) {
            runs += row[x] > before;
            before = row[x];
        }
    }
    return runs * sizeof(linesegment3d) + rows * 2 * sizeof(size_t);
}

}  // namespace

void run_mode1_stream(const settings& s, const bytevolume& bin)
{
    const stream_calls& c = s.cc_neighborhood == 26 ? cc26 : cc6;
    const size_t slice_bytes = static_cast<size_t>(bin.rows) * static_cast<size_t>(bin.cols);
    std::clock_t t4, t5;
    {
        heap_keep_released keep(storage_of_one_run(bin));  // every run needs the storage the one before released
        t4 = std::clock();
        for (int i = 0; i < s.time_iterations; i++) {
            linesegmentation3d v = c.first(bin.data, bin.rows, bin.cols, 255, 0, bin.slices, s.region_alloc);
            for (int j = 1; j < bin.slices; j++)
                c.add(&v, bin.data + j * slice_bytes, bin.rows, bin.cols, 255, 0, j, s.region_alloc);
            c.finish(&v);
            linesegmentation3d_free(&v);
        }
        t5 = std::clock();
    }
    console_printf("\ncalculated connected components on binary volume in %f ms (averaged over %i iterations)\n\n",
                average_duration_ms(t4, t5, s.time_iterations), s.time_iterations);
}
