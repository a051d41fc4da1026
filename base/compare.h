// qsort comparators and rounding.
#pragma once

// On the first int at each address (an int, or the first member of an intpair).
int int_compare_ascending(const void* a, const void* b);
int int_compare_descending(const void* a, const void* b);
// floor(x) when x - floor(x) < 0.5, else ceil(x): halves go towards positive infinity.
double round_half_up(double x);
