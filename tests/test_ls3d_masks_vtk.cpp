// VTK image-data masks of single regions: the image's geometry, 255 exactly on the region's voxels
// (mirrored as each variant says), and the refusals. Built only where VTK was found.
#if ORVANE_HAVE_LS3D_VTK

#include <gtest/gtest.h>

#include <unistd.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <random>
#include <string>
#include <vector>

#include "ls3d/ls3d.h"
#include "ls3d/vtk/masks_vtk.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

namespace {

// The segments of v whose voxels belong to the chosen component of g, linked into one list in
// raster order with slice and row set, as a labelling leaves them; the list is open (null after
// the tail), as a plain labelling leaves it.
template <class Volume, class Region>
Region region_of(Volume* v, const std::vector<int>& label, const grid& g, int component)
{
    // The region starts with null head and tail, and it stays that way when no segment of v is in
    // the component.
    Region r{};
    linesegment3d* last = nullptr;
    for (int z = 0; z < v->slices; z++)
        for (int y = 0; y < v->rows; y++)
            for (int i = 0; i < v->slicetable[z][y].count; i++) {
                // The list links the volume's own segments in place, so the region is only usable
                // while v is alive and unfreed.
                linesegment3d* s = &v->slicetable[z][y].data[i];
                // A run in a row is connected under 6 and 26 neighbourhoods alike, so all its
                // voxels carry one label and the label of its first column stands for the whole
                // segment.
                if (label[g.index(z, y, s->columnstart)] != component) continue;
                // The exporters place a segment by these fields, not by where it sits in
                // slicetable: the last test here moves one segment by changing its slice alone.
                s->slice = static_cast<uint16_t>(z);
                s->row = static_cast<uint16_t>(y);
                if (last)
                    last->next = s;
                else
                    r.head = s;
                last = s;
            }
    r.tail = last;
    // Cuts the list after the tail, so a walk from head stops there even if the tail's next still
    // held an earlier link.
    if (last) last->next = nullptr;
    return r;
}

// Says which axes the expected image is reversed along: none, slices only, or slices and rows;
// columns are never mirrored.
enum class mirror { none, z, zy };

// Checks one exported image against the dense labelling: the same dimensions, one unsigned-char
// component, origin 0 and spacing 1, and 255 exactly where label equals component.
void expect_image(vtkImageData* image, const grid& g, const std::vector<int>& label, int component, mirror flip)
{
    int dims[3];
    image->GetDimensions(dims);
    // ASSERT rather than EXPECT, so the scalar walk below never reads past an image of the wrong
    // size.
    ASSERT_EQ(dims[0], g.cols);
    ASSERT_EQ(dims[1], g.rows);
    ASSERT_EQ(dims[2], g.slices);
    EXPECT_EQ(image->GetNumberOfScalarComponents(), 1);
    EXPECT_EQ(image->GetScalarType(), VTK_UNSIGNED_CHAR);
    double origin[3], spacing[3];
    image->GetOrigin(origin);
    image->GetSpacing(spacing);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(origin[i], 0.0);
        EXPECT_EQ(spacing[i], 1.0);
    }
    const auto* p = static_cast<const unsigned char*>(image->GetScalarPointer());
    for (int z = 0; z < g.slices; z++)
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++) {
                // Maps the grid voxel to the image voxel it should land on; with 2 slices a voxel
                // of slice 0 is looked up at image slice 1 under z and zy.
                int iz = flip == mirror::none ? z : g.slices - 1 - z;
                int iy = flip == mirror::zy ? g.rows - 1 - y : y;
                // VTK scalars run x fastest, then y, then z, so the offset is x + cols * (y + rows
                // * z).
                size_t scalar = static_cast<size_t>(x) + static_cast<size_t>(g.cols) * (iy + static_cast<size_t>(g.rows) * iz);
                // Every voxel not in the component must be 0, including voxels of other components
                // and the background.
                ASSERT_EQ(p[scalar], label[g.index(z, y, x)] == component ? 255 : 0)
                    << "voxel (" << z << ", " << y << ", " << x << ")";
            }
}

TEST(ls3d_masks_vtk, one_voxel_in_each_variant)
{
    // grid(slices, rows, cols): 2 slices of 3 rows by 4 columns, 24 voxels, with only voxel (0, 0,
    // 0) set.
    grid g(2, 3, 4);
    g.at(0, 0, 0) = 1;
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    std::vector<int> label(g.v.size(), -1);
    label[0] = 0;
    region3d r = region_of<linesegmentation3d, region3d>(&v, label, g, 0);
    // Take adopts the reference the exporter returns, so the smart pointer deletes the image
    // without an extra Delete.
    auto plain = vtkSmartPointer<vtkImageData>::Take(region3d_2_vtkimagedata(&v, &r));
    auto flipz = vtkSmartPointer<vtkImageData>::Take(region3d_2_vtkimagedata_flipz(&v, &r));
    auto flipzy = vtkSmartPointer<vtkImageData>::Take(region3d_2_vtkimagedata_flipzy(&v, &r));
    // The scalar index of voxel (0, 0, 0) in each variant: 0 plain; flipz 0 + 4 * (0 + 3 * 1) =
    // 12; flipzy 4 * (2 + 3 * 1) = 20.
    const int set[3] = {0, 12, 20};
    vtkImageData* images[3] = {plain, flipz, flipzy};
    for (int i = 0; i < 3; i++) {
        const auto* p = static_cast<const unsigned char*>(images[i]->GetScalarPointer());
        // All 24 scalars are checked, so a second set voxel anywhere fails the variant.
        for (int k = 0; k < 24; k++) EXPECT_EQ(p[k], k == set[i] ? 255 : 0) << "variant " << i << ", scalar " << k;
    }
    linesegmentation3d_free(&v);
}

// One component of a random volume, the others left out; plain and stat records, open and closed
// lists.
TEST(ls3d_masks_vtk, exactly_the_regions_voxels)
{
    // Shapes as slices, rows, cols, from a single voxel up to 6 by 5 by 13.
    const int shapes[][3] = {{1, 1, 1}, {3, 4, 7}, {6, 5, 13}, {4, 9, 2}};
    for (int c = 0; c < 4; c++) {
        // Seed 40 + c keeps each shape's volume fixed from run to run; density 0.45 gives several
        // components.
        grid g = random_grid(40 + c, shapes[c][0], shapes[c][1], shapes[c][2], 0.45);
        // Setting one voxel makes sure the labelling finds at least one region, so the component
        // index below is valid.
        g.at(0, 0, 0) = 1;
        // The dense reference labelling under the 26-neighbourhood decides which voxels form each
        // component.
        const reference_result ref = reference_label(g, 26);
        // The middle component, e.g. index 2 of 5, so that others lie before and after it in the
        // volume.
        const int component = static_cast<int>(ref.regions.size()) / 2;
        linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
        region3d r = region_of<linesegmentation3d, region3d>(&v, ref.label, g, component);
        linesegmentation3dstat s = volume_from_grid<linesegmentation3dstat>(g);
        region3dstat rs = region_of<linesegmentation3dstat, region3dstat>(&s, ref.label, g, component);
        // The tail's next points back at the region record itself; both exporters must give the
        // same image, so the stat one ends its walk at this link as well as at null.
        rs.tail->next = reinterpret_cast<linesegment3d*>(&rs);  // closed, as a stat labelling leaves it
        using make_plain = vtkImageData* (*)(const linesegmentation3d*, const region3d*);
        using make_stat = vtkImageData* (*)(const linesegmentation3dstat*, const region3dstat*);
        // The same names pick the plain or the stat overload from the function pointer type they
        // initialise.
        const make_plain plain[3] = {region3d_2_vtkimagedata, region3d_2_vtkimagedata_flipz,
                                     region3d_2_vtkimagedata_flipzy};
        const make_stat stat[3] = {region3d_2_vtkimagedata, region3d_2_vtkimagedata_flipz,
                                   region3d_2_vtkimagedata_flipzy};
        const mirror flips[3] = {mirror::none, mirror::z, mirror::zy};
        for (int i = 0; i < 3; i++) {
            auto a = vtkSmartPointer<vtkImageData>::Take(plain[i](&v, &r));
            expect_image(a, g, ref.label, component, flips[i]);
            auto b = vtkSmartPointer<vtkImageData>::Take(stat[i](&s, &rs));
            expect_image(b, g, ref.label, component, flips[i]);
        }
        linesegmentation3d_free(&v);
        linesegmentation3dstat_free(&s);
    }
}

// A region with null head and tail, as a region merged into another is left, gives an image of the
// right geometry with every voxel 0.
TEST(ls3d_masks_vtk, merged_away_region_has_no_voxels)
{
    // Two slices of one row, "|" separating slices.
    grid g = draw("##|.#");
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    region3d dead{};
    auto image = vtkSmartPointer<vtkImageData>::Take(region3d_2_vtkimagedata(&v, &dead));
    // Labels of -1 everywhere match no component, so the expected image is all zeros.
    expect_image(image, g, std::vector<int>(g.v.size(), -1), 0, mirror::none);
    linesegmentation3d_free(&v);
}

TEST(ls3d_masks_vtk, segment_outside_the_volume)
{
    // Built inside a lambda so the death test runs the whole setup in the child process.
    auto export_taller_region = [] {
        grid g = draw("##|.#");
        linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
        // Every voxel labelled 0, so the region holds the segments of both slices.
        std::vector<int> label(g.v.size(), 0);
        region3d r = region_of<linesegmentation3d, region3d>(&v, label, g, 0);
        // The tail lies in slice 1; slice 2 is past the last slice of this 2-slice volume.
        r.tail->slice = 2;  // a region from a taller volume
        region3d_2_vtkimagedata_flipz(&v, &r);
    };
    // Death tests match stderr, so stdout is redirected to it and the ERROR line is caught
    // wherever the library prints it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            export_taller_region();
        },
        testing::ExitedWithCode(1), "ERROR: region3d_2_vtkimagedata_flipz: region: segment outside the volume");
}

}  // namespace

#endif
