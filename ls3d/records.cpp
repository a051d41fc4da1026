// Empty records, release of the three volume flavours, the columnstart comparator.
#include <cstring>

#include "base/heap.h"
#include "ls3d/ls3d.h"

namespace {

template <class V, class RowFree, class RegionFree>
void release_volume(V* v, RowFree free_row, RegionFree free_regions)
{
    v->cols = 0;
    if (v->slicetable) {
        for (int i = 0; i < v->slices; i++)
            for (int j = 0; j < v->rows; j++) free_row(&v->slicetable[i][j]);
        heap_release(v->slicetable);
        v->slicetable = nullptr;
    }
    v->slices = 0;
    v->rows = 0;
    if (v->rowblock) {
        heap_release(v->rowblock);
        v->rowblock = nullptr;
    }
    free_regions(&v->regionarray);
}

}  // namespace

linesegmentation3d linesegmentation3d_init()
{
    return linesegmentation3d{0, 0, 0, 0, nullptr, nullptr, region3darray_make_empty()};
}

linesegmentation3dstat linesegmentation3dstat_init()
{
    return linesegmentation3dstat{0, 0, 0, 0, nullptr, nullptr, region3dstatarray_make_empty()};
}

linesegmentation3dstatbig linesegmentation3dstatbig_init()
{
    return linesegmentation3dstatbig{0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, region3dstatbigarray_make_empty()};
}

void linesegmentation3d_free(linesegmentation3d* v)
{
    v->regions = 0;
    release_volume(v, linesegment3darray_free, region3darray_free);
}

void linesegmentation3dstat_free(linesegmentation3dstat* v)
{
    v->regions = 0;
    release_volume(v, linesegment3darray_free, region3dstatarray_free);
}

void linesegmentation3dstatbig_free(linesegmentation3dstatbig* v)
{
    v->regions = v->linesegments = v->voxels = v->surface = 0;
    release_volume(v, linesegment3dbigarray_free, region3dstatbigarray_free);
}

int linesegment3d_compare_columnstart(const void* a, const void* b)
{
    uint16_t x, y;
    std::memcpy(&x, static_cast<const char*>(a) + offsetof(linesegment3d, columnstart), sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + offsetof(linesegment3d, columnstart), sizeof y);
    return (x > y) - (x < y);
}
