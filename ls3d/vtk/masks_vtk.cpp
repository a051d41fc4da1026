// VTK image-data masks of single regions: the scalars are cleared once, then only the region's
// own segments are visited.
#include "ls3d/vtk/masks_vtk.h"

#include <vtkImageData.h>
#include <vtkType.h>

#include <cstring>

#include "base/fatal.h"

namespace {

// How the image is mirrored: no axis, the slices only, or the slices and the rows; columns always
// keep their order.
enum class mirror { none, z, zy };

// Shared by both flavours: one clear of the scalars, then one walk of the region's list. func is
// the public entry's name, reported in the ERROR line.
template <class Volume, class Region>
vtkImageData* region_2_image(const char* func, const Volume* v, const Region* region, mirror flip)
{
    const int slices = v->slices, rows = v->rows, cols = v->cols;
    vtkImageData* image = vtkImageData::New();
    image->SetDimensions(cols, rows, slices);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    image->SetOrigin(0.0, 0.0, 0.0);
    image->SetSpacing(1.0, 1.0, 1.0);
    // The product is taken in size_t, so three int sizes whose product passes INT_MAX do not
    // overflow. An empty volume is returned before the pointer check and the clear.
    const size_t voxels = static_cast<size_t>(cols) * static_cast<size_t>(rows) * static_cast<size_t>(slices);
    auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
    if (voxels == 0) return image;
    if (!p) fatal(func, "vtkImageData::AllocateScalars", "out of memory");
    std::memset(p, 0, voxels);
    // A plain labelling leaves the list open (null after the tail), a stat one closes it on the
    // region record: stop at the tail either way.
    for (const linesegment3d* s = region->head; s; s = s == region->tail ? nullptr : s->next) {
        // A segment past the volume's sizes would write beyond the scalars, so the run ends
        // instead.
        if (s->slice >= slices || s->row >= rows || s->columnend >= cols)
            fatal(func, "region", "segment outside the volume");
        // With 10 slices, slice 0 goes to 9 when mirrored.
        const size_t z = flip == mirror::none ? s->slice : static_cast<size_t>(slices - 1 - s->slice);
        const size_t y = flip == mirror::zy ? static_cast<size_t>(rows - 1 - s->row) : s->row;
        // Fills bytes (z x rows + y) x cols + columnstart onward. With rows 4, cols 8, z 1, y 2
        // and columnstart 3, the fill starts at byte 51. A segment that ends before it starts
        // fills nothing.
        if (s->columnstart <= s->columnend)
            std::memset(p + (z * rows + y) * cols + s->columnstart, 255, size_t{1} + s->columnend - s->columnstart);
    }
    return image;
}

}  // namespace

vtkImageData* region3d_2_vtkimagedata(const linesegmentation3d* v, const region3d* region)
{
    return region_2_image(__func__, v, region, mirror::none);
}

vtkImageData* region3d_2_vtkimagedata_flipz(const linesegmentation3d* v, const region3d* region)
{
    return region_2_image(__func__, v, region, mirror::z);
}

vtkImageData* region3d_2_vtkimagedata_flipzy(const linesegmentation3d* v, const region3d* region)
{
    return region_2_image(__func__, v, region, mirror::zy);
}

// The stat overloads take the same steps through the same template.
vtkImageData* region3d_2_vtkimagedata(const linesegmentation3dstat* v, const region3dstat* region)
{
    return region_2_image(__func__, v, region, mirror::none);
}

vtkImageData* region3d_2_vtkimagedata_flipz(const linesegmentation3dstat* v, const region3dstat* region)
{
    return region_2_image(__func__, v, region, mirror::z);
}

vtkImageData* region3d_2_vtkimagedata_flipzy(const linesegmentation3dstat* v, const region3dstat* region)
{
    return region_2_image(__func__, v, region, mirror::zy);
}
