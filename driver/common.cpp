/*
 * Helpers for the driver: they format file names into the shared name buffer and end the run when
 * a name does not fit, and they turn clock() readings into milliseconds by treating ticks as
 * microseconds (the POSIX CLOCKS_PER_SEC of 1,000,000).
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "ls3d/slice_name.h"

void format_name(char* buffer, const char* format, const char* prefix, int a, int b, int c)
{
    // snprintf returns the length it would have written, so any n of name_buffer_size or more
    // means the name was cut short.
    int n = std::snprintf(buffer, name_buffer_size, format, prefix, a, b, c);
    if (n < 0 || static_cast<size_t>(n) >= name_buffer_size) file_name_does_not_fit("main", prefix);
}

void format_slice_name_or_end_run(char* buffer, const char* prefix, int slice)
{
    if (!format_slice_name(buffer, name_buffer_size, prefix, slice)) file_name_does_not_fit("main", prefix);
}

double duration_ms(std::clock_t from, std::clock_t to)
{
    long double d = static_cast<long double>(static_cast<int64_t>(to) - static_cast<int64_t>(from));
    // For example, 1,500 ticks give 1.5 ms.
    return static_cast<double>(d / 1000000.0L * 1000.0L);
}

double average_duration_ms(std::clock_t from, std::clock_t to, int iterations)
{
    long double d = static_cast<long double>(static_cast<int64_t>(to) - static_cast<int64_t>(from));
    // For example, 3,000,000 ticks over 100 iterations give 30 ms per iteration.
    return static_cast<double>(d / static_cast<long double>(iterations) / 1000000.0L * 1000.0L);
}
