#include "ls3d/slice_name.h"

#include <cstdio>

bool format_slice_name(char* name, size_t size, const char* prefix, int slice)
{
    int n = std::snprintf(name, size, "%s%06i.png", prefix, slice);
    return n >= 0 && static_cast<size_t>(n) < size;
}
