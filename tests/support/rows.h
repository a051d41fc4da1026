// Byte images from grids and the cutting rule as a model: bg is skipped; a run is the first byte
// that is not bg and the fg bytes after it, so a byte that is neither starts a run of its own.
// Header-only.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "tests/support/reference.h"

// Row-major bytes of g: fg on foreground, bg elsewhere.
inline std::vector<unsigned char> two_valued(const grid& g, unsigned char fg, unsigned char bg)
{
    std::vector<unsigned char> b(g.v.size());
    for (size_t i = 0; i < b.size(); i++) b[i] = g.v[i] ? fg : bg;
    return b;
}

// The runs of one row as (first column, last column), byte by byte.
inline std::vector<std::pair<int, int>> cut_row(const unsigned char* row, int cols, unsigned char fg, unsigned char bg)
{
    std::vector<std::pair<int, int>> out;
    int x = 0;
    while (x < cols && row[x] == bg) x++;
    while (x < cols) {
        const int s = x++;
        while (x < cols && row[x] == fg) x++;
        out.push_back({s, x - 1});
        while (x < cols && row[x] == bg) x++;
    }
    return out;
}
