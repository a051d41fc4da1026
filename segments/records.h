// The record utilities that 2D images and 3D volumes share, written once over a layer policy L
// (segments/engine.h, with each_row and free_rows): the empty record, its release and keeping one
// region. Internal header.
#pragma once

#include <type_traits>

#include "base/arrays.h"
#include "segments/rowutils.h"

namespace orvane_records {

// Every field 0 or null, an empty region array.
template <class V>
V empty_record()
{
    static_assert(std::is_trivial_v<V> && std::is_standard_layout_v<V>);
    return V{};
}

// Releases the rows, the tables that hold them and the region array, and leaves the record
// empty: a second release does nothing.
template <class L, class V>
void release_record(V& v)
{
    L::free_rows(v);
    array1d_free(&v.regionarray);
    v = empty_record<V>();
}

// Reduces the record to the region *r: its record becomes the one record of a new region array
// from make_regions(1) (*r is set to it; regions := 1), every other segment is dropped, and its
// list is rebuilt in raster order and closed onto the record. The list is tagged through the
// segments' row field with all ones, which the caller makes sure no row index takes.
template <class L, class V, class Region, class MakeRegions>
Region* keep_one_region(V& v, Region** r, MakeRegions make_regions)
{
    using segment = std::remove_pointer_t<decltype(Region::head)>;
    using field = decltype(segment::row);
    constexpr field tag = static_cast<field>(-1);
    const Region copy = **r;
    array1d_free(&v.regionarray);
    v.regionarray = make_regions(1);
    Region* kept = &v.regionarray.data[0];
    *kept = copy;
    *r = kept;
    v.regions = 1;
    orvane_rowutils::tag_list(copy, tag);
    segment *head = nullptr, *tail = nullptr;
    L::each_row(v, [&](array1d<segment>& row, int z, int y) {
        orvane_rowutils::keep_tagged(row, tag, [&](segment* s) { L::place(s, z, y); }, head, tail);
    });
    orvane_rowutils::close_kept(kept, head, tail);
    return kept;
}

}  // namespace orvane_records
