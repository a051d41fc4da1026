// Run-coded structuring elements, in any dimension: every element row holds the runs of its
// members as [first, last] column offsets from the centre column, run 0 the leftmost, and
// (run_absent, run_absent) for a run the row does not have. Internal header: the pieces that the
// 2D and 3D element records (ls2d/ls2d_ops.h, ls3d/dilate.h) share, from the mask rows they are
// built from to the shifts that segments/rowdilate.h takes.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/arrays.h"
#include "base/fatal.h"

namespace orvane_elements {

// An element row without run r holds this pair as run r.
inline constexpr int run_absent = 0xffff;
inline bool is_absent(const intpair& p) { return p.first == run_absent && p.second == run_absent; }

// Runs of bytes equal to 1 in a mask row; other bytes are not members.
inline int mask_row_runs(const unsigned char* row, int cols)
{
    int n = 0;
    for (int j = 0; j < cols; j++) n += row[j] == 1 && (j == 0 || row[j - 1] != 1);
    return n;
}

// The most runs in one of n mask rows, at least 1: the run tables an element needs.
inline int most_mask_runs(unsigned char* const* rows, int64_t n, int cols)
{
    int most = 1;
    for (int64_t j = 0; j < n; j++) most = std::max(most, mask_row_runs(rows[j], cols));
    return most;
}

// store(r, pair) for run r = 0, 1, ... of the mask row, left to right, as offsets from
// centre_col. Offsets that do not fit an int are refused.
template <class Store>
void mask_row_pairs(const char* func, const unsigned char* row, int cols, int centre_col, Store&& store)
{
    int r = 0;
    for (int j = 0; j < cols;) {
        if (row[j] != 1) {
            j++;
            continue;
        }
        int start = j;
        while (j < cols && row[j] == 1) j++;
        int64_t a = int64_t{start} - centre_col, b = int64_t{j} - 1 - centre_col;
        if (a < INT_MIN || b > INT_MAX) fatal(func, "centre column", "too far from the mask's members");
        store(r++, intpair{static_cast<int>(a), static_cast<int>(b)});
    }
}

// A new element's store of n pairs, every one absent (n is SIZE_MAX, which the heap refuses, where
// the count overflowed).
inline intpair* absent_pairs(const char* func, size_t n)
{
    intpair* pairs = orvane_detail::allocate<intpair>(func, n);
    std::fill(pairs, pairs + n, intpair{run_absent, run_absent});
    return pairs;
}

// A mask's centre on an axis of n cells lies within them; refused as record, reason.
inline void check_centre(const char* func, int centre, int n, const char* record, const char* reason)
{
    if (centre < 0 || centre >= n) fatal(func, record, reason);
}

// A run whose last column lies before its first would give inverted segments.
inline void check_run(const char* func, const char* record, const intpair& p)
{
    if (!is_absent(p) && p.first > p.second) fatal(func, record, "a run ends before it starts");
}

// The run as the shift of a window row: output column x is set when the run placed at x covers
// an input column, so segment [s, e] becomes [s - last, e - first]. False (lo and hi untouched)
// for an absent run.
inline bool run_shift(const intpair& p, int64_t* lo, int64_t* hi)
{
    if (is_absent(p)) return false;
    *lo = -int64_t{p.second};
    *hi = -int64_t{p.first};
    return true;
}

}  // namespace orvane_elements
