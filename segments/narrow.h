// The narrow records (the plain and stat flavours) keep slice, row and column numbers in 16-bit
// fields: numbers 0 .. narrow_max, so up to narrow_max + 1 slices, rows or columns. Internal
// header.
#pragma once

inline constexpr int narrow_max = 65535;
