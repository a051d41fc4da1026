// The frame of a new 3D volume: its sizes, one zeroed block of slices x rows empty row arrays and
// the slice table into it. Shared by every builder of volumes (readers, streams, utilities).
// Internal header; the caller has checked that the sizes are not negative.
#pragma once

#include <cstddef>
#include <type_traits>

#include "base/heap.h"

template <class Volume>
void make_volume_frame(const char* func, Volume& v, int slices, int rows, int cols)
{
    using rowarray = std::remove_pointer_t<decltype(v.rowblock)>;
    v.slices = slices;
    v.rows = rows;
    v.cols = cols;
    const size_t n = static_cast<size_t>(slices) * static_cast<size_t>(rows);
    v.rowblock = static_cast<rowarray*>(heap_allocate_zeroed_or_exit(func, n, sizeof(rowarray)));
    v.slicetable =
        static_cast<rowarray**>(heap_allocate_zeroed_or_exit(func, static_cast<size_t>(slices), sizeof(rowarray*)));
    for (int z = 0; z < slices; z++) v.slicetable[z] = v.rowblock + static_cast<size_t>(z) * rows;
}
