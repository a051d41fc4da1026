// orvane's library from slices to masks: reads a stack of greyscale PNG slices, labels its regions
// under the 26-neighbourhood with 32-bit statistics, keeps the region of the most voxels and
// writes it as mask slices, one 8-bit grey PNG per slice, 255 on the region and 0 elsewhere.
//
//     mask_stack prefix slices folder
//
// Slices are prefix000000.png, prefix000001.png, ...; voxels of intensity 128..255 are selected.
// The masks are folder/data0000.png, folder/data0001.png, ...; the folder must exist. From the
// checkout, on the sample stack of scripts/sample.sh:
//
//     mkdir -p build/example/masks && build/example/mask_stack build/sample/slice 32 build/example/masks
//
// (One region as VTK image data instead: ls3d/vtk/masks_vtk.h, target orvane::orvane_ls3d_vtk,
// in a package built where VTK was found.)
#include <cstdio>
#include <cstdlib>

#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "ls3d/utilities.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mask_stack prefix slices folder\n");
        return 2;
    }
    const char* prefix = argv[1];
    const int slices = std::atoi(argv[2]);
    const char* folder = argv[3];

    // 16-bit coordinates: the reader refuses more than 65535 slices, rows or columns with an
    // "ERROR: " line.
    linesegmentation3dstat v = linesegmentation3dstat_png_threshbyte_bin_2_ls(prefix, slices, 128, 255);
    linesegmentation3dstat_cc26(&v, 0);

    // The live regions are packed to the front of the array.
    if (v.regionarray.count == 0) {
        std::printf("no region\n");
    } else {
        region3dstat* largest = &v.regionarray.data[0];
        for (int i = 1; i < v.regionarray.count; i++)
            if (v.regionarray.data[i].voxels > largest->voxels) largest = &v.regionarray.data[i];
        // Drops every other segment; largest then points at the one record left.
        linesegmentation3dstat_keep_region(&v, &largest);
        std::printf("kept: %u voxels, surface %u, slices %d..%d, rows %d..%d, columns %d..%d\n", largest->voxels,
                    largest->surface, largest->minslice, largest->maxslice, largest->minrow, largest->maxrow,
                    largest->mincol, largest->maxcol);
    }

    // Every slice of the volume, the empty ones too.
    linesegmentation3dstat_ls_2_png(&v, folder);
    linesegmentation3dstat_free(&v);
    return 0;
}
