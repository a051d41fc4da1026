// 2D line-segment images of any flavour seen as plain data: the segments of the rows, a region's
// list from head to tail. Header-only; for tests.
#pragma once

#include <ostream>
#include <vector>

struct seg2 {
    int row, cs, ce;
    bool operator==(const seg2&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const seg2& s)
{
    return o << "(" << s.row << "," << s.cs << "," << s.ce << ")";
}

// Every row's segments as (row index, columnstart, columnend), rows in order.
template <class Image>
std::vector<seg2> rows_of(const Image& im)
{
    std::vector<seg2> out;
    for (int y = 0; y < im.rows; y++)
        for (int i = 0; i < im.rowtable[y].count; i++)
            out.push_back({y, int(im.rowtable[y].data[i].columnstart), int(im.rowtable[y].data[i].columnend)});
    return out;
}

// A region's list as the segments' own (row, columnstart, columnend), head to tail.
template <class Region>
std::vector<seg2> list_of(const Region& r)
{
    std::vector<seg2> out;
    for (auto* p = r.head;; p = p->next) {
        out.push_back({int(p->row), int(p->columnstart), int(p->columnend)});
        if (p == r.tail) break;
    }
    return out;
}
