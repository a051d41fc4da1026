/*
 * Builds slice file names as prefix plus a six-digit number and ends the run when a name overflows
 * 1024 bytes.
 */
#include "ls3d/slice_name.h"

#include <cstdio>

#include "base/fatal.h"

bool format_slice_name(char* name, size_t size, const char* prefix, int slice)
{
    int n = std::snprintf(name, size, "%s%06i.png", prefix, slice);
    return n >= 0 && static_cast<size_t>(n) < size;
}

void file_name_does_not_fit(const char* func, const char* part)
{
    fatal(func, "snprintf", "file name does not fit in 1024 bytes", part);
}
