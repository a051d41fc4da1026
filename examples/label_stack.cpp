// orvane's library from slices to region list: reads a stack of greyscale PNG slices, labels its
// regions under the 26-neighbourhood with 64-bit statistics, prints a line per region and writes
// the XML region list.
//
//     label_stack prefix slices list.xml
//
// Slices are prefix000000.png, prefix000001.png, ...; voxels of intensity 128..255 are selected.
// From the checkout, on the sample stack of scripts/sample.sh, with the list beside the program:
//
//     build/example/label_stack build/sample/slice 32 build/example/regions.xml
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ls3d/ls3d.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: label_stack prefix slices list.xml\n");
        return 2;
    }
    const char* prefix = argv[1];
    const int slices = std::atoi(argv[2]);
    const char* list = argv[3];

    // The runs of selected voxels of every row; a slice that cannot be read ends the process
    // with an "ERROR: " line.
    linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix, slices, 128, 255);

    // 0: start with rows x slices region records and grow by as many when needed.
    linesegmentation3dstatbig_cc26(&v, 0);

    // The regions are packed to the front of the array; each one's line segments run from head
    // to tail (the tail's next leads back to the region record, not to a segment).
    for (int i = 0; i < v.regionarray.count; i++) {
        const region3dstatbig& r = v.regionarray.data[i];
        int64_t segments = 0, voxels = 0;
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            segments++;
            voxels += s->columnend - s->columnstart + 1;
            if (s == r.tail) break;
        }
        std::printf("region %d: %lld voxels in %lld line segments, surface %lld, slices %d..%d, rows %d..%d, "
                    "columns %d..%d\n",
                    i, static_cast<long long>(voxels), static_cast<long long>(segments),
                    static_cast<long long>(r.surface), r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol,
                    r.maxcol);
    }

    // The XML region list, then the four totals on standard output.
    linesegmentation3dstatbig_2_xml(&v, list);
    linesegmentation3dstatbig_free(&v);
    return 0;
}
