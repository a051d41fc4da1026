// orvane prefix slices mode thresh_low thresh_high cc_neighborhood time_iterations auto_realloc
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/fatal.h"
#include "driver/driver.h"

namespace {

void usage()
{
    console_printf("\norvane prefix slices mode thresh_low thresh_high cc_neighborhood time_iterations auto_realloc\n");
    console_printf("\nprefix : set of greyscale png slices: prefix000000.png, prefix000001.png, ...\n");
    console_printf("\nslices : number of slices\n");
    console_printf("\nmode : 0 : creates an xml file that lists the regions\n");
    console_printf("\n       1 : times connected components on binary volume\n");
    console_printf("\n       2 : times connected components on line segments\n");
    console_printf("\nthresh_low thresh_high : voxels with thresh_low <= intensity <= thresh_high are selected\n");
    console_printf("\ncc_neighborhood : neighborhood used for connected components, 6 or 26\n");
    console_printf("\ntime_iterations : number of iterations connected components is run (to get accurate timing results)\n");
    console_printf("\nauto_realloc : array for regions is reallocated in blocks of auto_realloc*rows*slices cells\n\n");
    std::exit(1);
}

// strtol's long is 64 bits here: bring it to the 32-bit range first.
int to_int(const char* text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int argument(int argc, char** argv, int position, int fallback)
{
    return position < argc ? to_int(argv[position]) : fallback;
}

// |v|, with INT_MIN (no positive value in 32 bits) taken as INT_MAX.
int magnitude(int v)
{
    if (v == INT_MIN) return INT_MAX;
    return v < 0 ? -v : v;
}

int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

int main(int argc, char** argv)
{
    console_claim_standard_streams();
    if (argc < 3) usage();

    settings s{};
    s.prefix = argv[1];
    s.slices = to_int(argv[2]);
    int mode = argument(argc, argv, 3, 0);
    s.mode = static_cast<unsigned>(mode) < 3u ? mode : 0;
    s.thresh_low = clamp_byte(argument(argc, argv, 4, 128));
    s.thresh_high = clamp_byte(argument(argc, argv, 5, 255));
    s.thresh_low_byte = static_cast<unsigned char>(s.thresh_low);
    s.thresh_high_byte = static_cast<unsigned char>(s.thresh_high);
    s.cc_neighborhood = argument(argc, argv, 6, 26) == 6 ? 6 : 26;
    s.time_iterations = magnitude(argument(argc, argv, 7, 100));
    s.auto_realloc = magnitude(argument(argc, argv, 8, 3));
    if (s.auto_realloc == 0) s.auto_realloc = 1;
    // At most 0, which the labelling calls take as automatic growth in blocks of
    // auto_realloc x rows x slices records (1 or more would be a fixed count of records).
    s.region_alloc = 1 - s.auto_realloc;

    console_printf("\narguments: ");
    console_print_name(s.prefix);
    console_printf(" %i", s.slices);
    console_printf(" %i", s.mode);
    console_printf(" %i", s.thresh_low);
    console_printf(" %i", s.thresh_high);
    console_printf(" %i", s.cc_neighborhood);
    console_printf(" %i", s.time_iterations);
    console_printf(" %i\n", s.auto_realloc);

    if (s.slices < 1) fatal("main", "slices", "should be at least 1");

    char name[name_buffer_size];
    switch (s.mode) {
    case 0: run_mode0(s, name); break;
    case 1: run_mode1(s, name); break;
    default: run_mode2(s); break;
    }
    // the totals count only once they reached someone
    console_finish("main");
    return 0;
}
