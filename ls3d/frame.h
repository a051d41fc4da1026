// The frame of a new 3D volume: its sizes, one zeroed block of slices x rows empty row arrays and
// the slice table into it. Shared by every builder of volumes (readers, streams, utilities).
// Internal header; the caller has checked that the sizes are not negative.
//
// A slice stream knows the record it builds by the address of its row block (stream3d/). The
// heap may hand that block to a record made after the release of the streamed one, so the
// release of a plain or stat volume clears every watched slot that holds its row block: the
// stream then knows no record. Watching a slot again does nothing.
#pragma once

#include <cstddef>
#include <type_traits>

#include "base/heap.h"

void watch_row_block(const void** slot);
void forget_row_block(const void* rowblock);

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
