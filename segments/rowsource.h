// The row source: rows of bytes cut into runs, shared by every reader, builder, stream and label
// map. A row comes either as the caller's bytes, cut with its fg and bg (byte_rows), or as values
// of 8 or 16 bits thresholded into a 0 / 1 mask (thresholded_rows); both give bytes(k), fg, bg,
// cols and two_valued (the rows hold no byte but fg and bg).
//
// Run cutting: bytes equal to bg are skipped; a run starts at the first byte that is not bg and
// extends over the fg bytes that follow it. So a byte that is neither fg nor bg is a run of its
// own start, and such rows can hold more runs than (cols + 1) / 2. Rows are read 64 bytes at a
// time: SSE2 compares give one bit per byte for bg (and for fg, in a block that holds a byte of
// neither value), the run starts and ends follow from shifted masks, and the loop over them is as
// long as the block's runs (no byte loop, few branches taken at random on short runs). The last
// partial block is padded with bg.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/arrays.h"

namespace orvane_detail {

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

// The bg bytes of the 64 bytes at p (bit i: p[i] == bg) and those of neither value (other). A
// block of only the two values, the common case, needs no mask of its fg bytes.
inline uint64_t bg_mask(const unsigned char* p, __m128i bg, __m128i fg, uint64_t& other)
{
    uint64_t m = 0;
    __m128i known = _mm_set1_epi8(-1);
    for (int i = 0; i < 4; i++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i is_bg = _mm_cmpeq_epi8(v, bg);
        known = _mm_and_si128(known, _mm_or_si128(is_bg, _mm_cmpeq_epi8(v, fg)));
        m |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_bg))} << (16 * i);
    }
    other = _mm_movemask_epi8(known) == 0xFFFF ? 0 : ~m & ~equal_mask(p, fg);
    return m;
}

}  // namespace orvane_detail

// Calls emit(columnstart, columnend) (inclusive) for each run of the row, left to right. True
// when the row holds a byte of neither value (only then may two of its runs touch).
template <class Emit>
inline bool cut_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg, Emit&& emit)
{
    const __m128i bgv = _mm_set1_epi8(static_cast<char>(bg)), fgv = _mm_set1_epi8(static_cast<char>(fg));
    unsigned char pad[64];
    // the masks of the block at b (the last partial one padded with bg)
    auto masks = [&](int64_t b, uint64_t& other) {
        const unsigned char* p = row + b;
        if (cols - b < 64) {
            std::memset(pad, bg, sizeof pad);
            std::memcpy(pad, p, static_cast<size_t>(cols - b));
            p = pad;
        }
        return orvane_detail::bg_mask(p, bgv, fgv, other);
    };
    bool before_bg = true;  // the byte before the block is bg (or the row starts there)
    int64_t open = -1;      // start of a run that goes on from the block before
    uint64_t any_other = 0;
    uint64_t other = 0, is_bg = cols > 0 ? masks(0, other) : 0;
    for (int64_t b = 0; b < cols; b += 64) {
        // the next block's masks tell whether its first byte ends a run here (bg, another
        // value; the row's end does too)
        uint64_t next_other = 0, next_bg = 1;
        if (b + 64 < cols) next_bg = masks(b + 64, next_other);
        const bool after_ends = (next_bg | next_other) & 1;
        any_other |= other;
        // a run starts at a non-bg byte after bg, and at every byte of another value; it ends
        // before a bg byte or a byte of another value
        uint64_t starts = ~is_bg & ((is_bg << 1) | uint64_t{before_bg} | other);
        uint64_t ends = ~is_bg & ((is_bg >> 1) | (other >> 1) | (uint64_t{after_ends} << 63));
        before_bg = is_bg >> 63;
        is_bg = next_bg;
        other = next_other;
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
    return any_other != 0;
}

// Number of runs cut_runs would emit.
inline int64_t count_runs(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg)
{
    int64_t n = 0;
    cut_runs(row, cols, fg, bg, [&n](int64_t, int64_t) { n++; });
    return n;
}

namespace orvane_rowsource {

// 1 where low <= value <= high, else 0.
template <class T>
void threshold_row(const T* row, int64_t cols, T low, T high, unsigned char* mask)
{
    for (int64_t x = 0; x < cols; x++) mask[x] = static_cast<unsigned char>((row[x] >= low) & (row[x] <= high));
}

// Only fg and bg bytes: then a row has at most (cols + 1) / 2 runs.
inline bool only_two_values(const unsigned char* row, int64_t cols, unsigned char fg, unsigned char bg)
{
    unsigned char other = 0;
    for (int64_t x = 0; x < cols; x++) other |= static_cast<unsigned char>((row[x] != fg) & (row[x] != bg));
    return other == 0;
}

// The caller's rows, cut with its fg and bg; they may hold other bytes.
struct byte_rows {
    static constexpr bool two_valued = false;
    const unsigned char* image;
    int64_t cols;
    unsigned char fg, bg;

    const unsigned char* bytes(int64_t k) const { return image + k * cols; }
};

// Rows of values thresholded one at a time into a mask of cols bytes made with the source.
template <class T>
struct thresholded_rows {
    static constexpr bool two_valued = true;
    static constexpr unsigned char fg = 1, bg = 0;
    const T* image;
    int64_t cols;
    T low, high;
    bytearray mask;

    thresholded_rows(const T* image_, int64_t cols_, T low_, T high_)
        : image(image_), cols(cols_), low(low_), high(high_), mask(bytearray_make(cols_ > 0 ? static_cast<int>(cols_) : 0))
    {
    }
    ~thresholded_rows() { bytearray_free(&mask); }
    thresholded_rows(const thresholded_rows&) = delete;
    thresholded_rows& operator=(const thresholded_rows&) = delete;

    const unsigned char* bytes(int64_t k)
    {
        threshold_row(image + k * cols, cols, low, high, mask.data);
        return mask.data;
    }
};

// A row array of exactly the runs of cols bytes, from make(count): columns set, the other fields
// as make leaves them.
template <class Make>
auto row_of_runs(Make&& make, const unsigned char* bytes, int64_t cols, unsigned char fg, unsigned char bg)
{
    auto row = make(static_cast<int>(count_runs(bytes, cols, fg, bg)));
    using column = decltype(row.data->columnstart);
    int i = 0;
    cut_runs(bytes, cols, fg, bg, [&](int64_t s, int64_t e) {
        row.data[i].columnstart = static_cast<column>(s);
        row.data[i].columnend = static_cast<column>(e);
        i++;
    });
    return row;
}

}  // namespace orvane_rowsource
