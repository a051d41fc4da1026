// Run cutting of a two-valued byte row, shared by every builder and stream.
//
// Bytes equal to bg are skipped; a run starts at the first byte that is not bg and extends over
// the fg bytes that follow it. So a byte that is neither fg nor bg is a run of its own start, and
// such rows can hold more runs than (cols + 1) / 2. Uniform stretches are crossed a 64-bit word
// at a time (read with memcpy: rows have any alignment) while eight bytes remain.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvane_detail {

static_assert(std::endian::native == std::endian::little, "skip_equal reads the first byte from the low bits");

inline uint64_t word_at(const unsigned char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// First index at or after x whose byte differs from value. Eight bytes are compared at once; the
// first differing byte of a word is found from its lowest set bit (x86-64 is little-endian).
inline int64_t skip_equal(const unsigned char* row, int64_t x, int64_t cols, unsigned char value)
{
    const uint64_t word = 0x0101010101010101ull * value;
    while (x + 8 <= cols) {
        uint64_t diff = word_at(row + x) ^ word;
        if (diff) return x + (__builtin_ctzll(diff) >> 3);
        x += 8;
    }
    while (x < cols && row[x] == value) x++;
    return x;
}

}  // namespace orvane_detail

// Calls emit(columnstart, columnend) (inclusive) for each run of the row, left to right.
template <class Emit>
inline void cut_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg, Emit&& emit)
{
    int64_t x = orvane_detail::skip_equal(row, 0, cols, bg);
    while (x < cols) {
        int64_t start = x;
        x = orvane_detail::skip_equal(row, x + 1, cols, fg);
        emit(start, x - 1);
        x = orvane_detail::skip_equal(row, x, cols, bg);
    }
}

// Number of runs cut_runs would emit.
inline int64_t count_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg)
{
    int64_t n = 0;
    cut_runs(row, cols, fg, bg, [&n](int64_t, int64_t) { n++; });
    return n;
}
