// The input of fuzz_streams, read by the target and written by the seed maker.
//
// Byte 0 is the number of calls n (at most max_calls, and no more than the input holds); n
// records of record_size bytes follow, then the value pool: the rest of the input.
//
// Every record is one call, on a stream family or a 2D one-pass builder:
//   code:   bits 0-1 the target (stream_plain, stream_stat, stream_thresh, image2d);
//           stream targets: bits 2-4 the step (1 to 5 add a slice);
//           image2d: bits 2-3 the builder, bit 4 the 8-neighbourhood.
//   flags:  bit 0 the 26-neighbourhood (first slice); bit 1 raw bytes (two-valued families: the
//           pool's bytes as they are, not fg and bg) or 16-bit values (thresholded); bits 2-3 the
//           closing call of the family, or bit 2 the other neighbourhood for a further slice;
//           bit 4 junk in the arguments the callee must ignore (rows and cols of a further
//           slice, the high bits of 2D thresholds and fg / bg); bits 5-7 the record a further,
//           closing or freeing call names: 0 the family's stream in progress, k > 0 its k-th
//           superseded record.
//   region_alloc: a signed byte, a few of its values standing for extremes (region_alloc_of).
//   p[4]:   fg, bg, low, high (two-valued, bytes); low, high (8-bit); low, high little-endian
//           (16-bit).
//   slices, rows, cols: the shape (first slice, 2D image); cols 255 asks for the widest rows
//           the records hold (widest3d, widest2d), one or two of them (rows bit 0); only an
//           input's first such 2D image is built that wide, later ones take cols as any other
//           value (a widest image costs a hundred ordinary calls to check). For a further
//           slice, slices >= 240 asks for slice next + slices - 248 instead of the next one.
//   offset: little-endian, where in the pool the volume's values begin.
// Value i of a volume is pool[(offset + i) mod size] (8-bit) or the little-endian pair at
// offset + 2 i (16-bit); with an empty pool every value is 0.
#pragma once

#include <climits>
#include <cstdint>

namespace fuzz_streams_input {

constexpr int record_size = 12;
constexpr int max_calls = 64;

enum target : uint8_t { stream_plain = 0, stream_stat = 1, stream_thresh = 2, image2d = 3 };
enum step : uint8_t { first_slice = 0, add_slice = 1, finish = 6, free_record = 7 };
enum builder : uint8_t { bin_plain = 0, bin_stat = 1, thresh_short = 2, thresh_byte = 3 };

enum flag : uint8_t {
    nbh26 = 1,
    raw_or_16bit = 2,
    other_nbh = 4,
    junk = 16,
};

struct call {
    uint8_t code, flags, region_alloc;
    uint8_t p[4];
    uint8_t slices, rows, cols;
    uint8_t offset[2];
};
static_assert(sizeof(call) == record_size);

inline int region_alloc_of(uint8_t byte)
{
    switch (static_cast<int8_t>(byte)) {
    case 127: return INT_MAX;
    case 126: return 1 << 30;
    case -128: return INT_MIN;
    case -127: return -(1 << 30);
    default: return static_cast<int8_t>(byte);
    }
}

// A row of the widest shapes opens up to 32768 regions: grown a few records at a time, its region
// array would be copied at every step by a sanitizer's allocator, which never resizes in place
// (minutes for one input). These shapes take the capacity the volume can hold; the other shapes
// fuzz the growth.
inline int region_alloc_of(uint8_t byte, bool widest_rows)
{
    const int a = region_alloc_of(byte);
    return widest_rows && a > -(1 << 30) && a < (1 << 30) ? INT_MIN : a;
}

// Shapes are kept small enough for many calls a second.
constexpr int max_rows3d = 40, max_cols3d = 80, max_slices3d = 12, max_voxels3d = 1 << 15;
constexpr int max_rows2d = 128, max_cols2d = 160, max_pixels2d = 1 << 14;
constexpr uint8_t widest = 255;
constexpr int widest3d = 65536, widest2d = 65535;

}  // namespace fuzz_streams_input
