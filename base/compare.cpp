/*
 * Comparators for qsort that read the first int at each address, and rounding with halves taken
 * upward.
 */
#include "base/compare.h"

#include <cmath>
#include <cstring>

namespace {

int first_int(const void* p)
{
    int v;
    // A byte copy, so the address need not be aligned for an int.
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

int int_compare_ascending(const void* a, const void* b)
{
    int x = first_int(a), y = first_int(b);
    // Gives -1, 0 or 1 without subtracting, which could overflow for INT_MIN against 1.
    return (x > y) - (x < y);
}

int int_compare_descending(const void* a, const void* b)
{
    int x = first_int(a), y = first_int(b);
    return (x < y) - (x > y);
}

double round_half_up(double x)
{
    double f = std::floor(x);
    // For -2.5, floor gives -3 and the difference is 0.5, so ceil gives -2.
    return x - f < 0.5 ? f : std::ceil(x);
}
