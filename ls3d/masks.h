// Line-segment volumes as voxel masks for other tools: one 8-bit grey PNG per slice, 255 on the
// voxels that a segment covers and 0 elsewhere. (The VTK image-data masks of single regions are
// in ls3d/vtk/masks_vtk.h, a library of their own.)
#pragma once

#include "ls3d/ls3d.h"

// Writes slice i of v as "<directory>/data%04i.png" for every slice (at least four digits,
// zero-padded; the directory must exist). A name longer than 1023 bytes, a file that cannot be
// created or written, and a segment reaching past the volume's columns end the run with an
// "ERROR: " line. A volume of 0 slices writes nothing.
void linesegmentation3dstat_ls_2_png(const linesegmentation3dstat* v, const char* directory);
void linesegmentation3dstat_ls_2_png(const linesegmentation3d* v, const char* directory);
