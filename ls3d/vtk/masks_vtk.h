// One region of a line-segment volume as a new VTK image-data mask: dimensions (cols, rows,
// slices), one unsigned-char component, origin (0, 0, 0), spacing (1, 1, 1); 255 on the region's
// voxels, 0 elsewhere. Voxel (x, y, z) of the image is scalar x + cols x (y + rows x z).
//
// The region's list is followed from head to tail (a null head: no voxels), taking each segment's
// own slice, row and columns, so the region must come from a labelled volume of these sizes; a
// segment outside the volume ends the run with an "ERROR: " line. The caller owns the one
// reference of the returned object and releases it through VTK (Delete, or vtkSmartPointer::Take).
// Columns are never mirrored; _flipz reverses the slices, _flipzy the slices and the rows.
//
// Built as the library orvane_ls3d_vtk, present when VTK was found.
#pragma once

#include "ls3d/ls3d.h"

class vtkImageData;

vtkImageData* region3d_2_vtkimagedata(const linesegmentation3d* v, const region3d* region);
vtkImageData* region3d_2_vtkimagedata_flipz(const linesegmentation3d* v, const region3d* region);
vtkImageData* region3d_2_vtkimagedata_flipzy(const linesegmentation3d* v, const region3d* region);
vtkImageData* region3d_2_vtkimagedata(const linesegmentation3dstat* v, const region3dstat* region);
vtkImageData* region3d_2_vtkimagedata_flipz(const linesegmentation3dstat* v, const region3dstat* region);
vtkImageData* region3d_2_vtkimagedata_flipzy(const linesegmentation3dstat* v, const region3dstat* region);
