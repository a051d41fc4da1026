// The file name of slice number slice of a stack: "<prefix>%06i.png". One rule for the readers
// and for everything that writes, opens or lists slices (the program, tools, benchmarks, tests,
// fuzz targets). Internal header.
#pragma once

#include <cstddef>

// The name into name, which holds size bytes; false when it does not fit there (its terminating
// zero included), and what the buffer then holds is of no use.
bool format_slice_name(char* name, size_t size, const char* prefix, int slice);
