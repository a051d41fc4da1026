// Run cutting of a two-valued byte row, shared by every builder and stream.
//
// Bytes equal to bg are skipped; a run starts at the first byte that is not bg and extends over
// the fg bytes that follow it. So a byte that is neither fg nor bg is a run of its own start, and
// such rows can hold more runs than (cols + 1) / 2. Rows are read 64 bytes at a time: SSE2
// compares give one bit per byte for bg and for fg, the run starts and ends follow from shifted
// masks, and the loop over them is as long as the block's runs (no byte loop, few branches taken
// at random on short runs). The last partial block is padded with bg.
#pragma once

#include <emmintrin.h>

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

// One bit per byte of the 64 bytes at p: bit i set where p[i] == value.
inline uint64_t equal_mask(const unsigned char* p, __m128i value)
{
    uint64_t m = 0;
    for (int i = 0; i < 4; i++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        m |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, value)))} << (16 * i);
    }
    return m;
}

}  // namespace orvane_detail

// Calls emit(columnstart, columnend) (inclusive) for each run of the row, left to right.
template <class Emit>
inline void cut_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg, Emit&& emit)
{
    const __m128i bgv = _mm_set1_epi8(static_cast<char>(bg)), fgv = _mm_set1_epi8(static_cast<char>(fg));
    unsigned char pad[64];
    bool before_bg = true;  // the byte before the block is bg (or the row starts there)
    int64_t open = -1;      // start of a run that goes on from the block before
    for (int64_t b = 0; b < cols; b += 64) {
        const unsigned char* p = row + b;
        if (cols - b < 64) {
            std::memset(pad, bg, sizeof pad);
            std::memcpy(pad, p, static_cast<size_t>(cols - b));
            p = pad;
        }
        const uint64_t is_bg = orvane_detail::equal_mask(p, bgv), is_fg = orvane_detail::equal_mask(p, fgv);
        const uint64_t other = ~is_bg & ~is_fg;
        // does the byte after the block end a run (bg, another value, or the row's end)?
        bool after_ends = true;
        if (b + 64 < cols) after_ends = row[b + 64] == bg || row[b + 64] != fg;
        // a run starts at a non-bg byte after bg, and at every byte of another value; it ends
        // before a bg byte or a byte of another value
        uint64_t starts = ~is_bg & ((is_bg << 1) | uint64_t{before_bg} | other);
        uint64_t ends = ~is_bg & ((is_bg >> 1) | (other >> 1) | (uint64_t{after_ends} << 63));
        before_bg = is_bg >> 63;
        if (open >= 0 && ends) {
            emit(open, b + std::countr_zero(ends));
            ends &= ends - 1;
            open = -1;
        }
        while (starts) {
            const int64_t s = b + std::countr_zero(starts);
            starts &= starts - 1;
            if (!ends) {
                open = s;  // goes on into the next block
                break;
            }
            emit(s, b + std::countr_zero(ends));
            ends &= ends - 1;
        }
    }
}

// Number of runs cut_runs would emit.
inline int64_t count_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg)
{
    int64_t n = 0;
    cut_runs(row, cols, fg, bg, [&n](int64_t, int64_t) { n++; });
    return n;
}
