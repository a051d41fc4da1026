// The file name of slice number slice of a stack: "<prefix>%06i.png". One rule for the readers
// and for everything that writes, opens or lists slices (the program, tools, benchmarks, tests,
// fuzz targets). And the size of the names the readers and writers build, with the one line that
// ends the run on a name too long for it. Internal header.
#pragma once

#include <cstddef>

// The name into name, which holds size bytes; false when it does not fit there (its terminating
// zero included), and what the buffer then holds is of no use.
bool format_slice_name(char* name, size_t size, const char* prefix, int slice);

// Room for a file name, its terminating zero included.
inline constexpr size_t file_name_size = 1024;

// "ERROR: <func>: snprintf: file name does not fit in 1024 bytes: <part>", part being what the
// name was built from (a prefix, a folder).
[[noreturn]] void file_name_does_not_fit(const char* func, const char* part);
