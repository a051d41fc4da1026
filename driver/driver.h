// The command line of orvane and the three modes it runs.
#pragma once

#include <cstddef>
#include <ctime>

#include "base/arrays.h"
#include "ls3d/slice_name.h"

struct settings {
    const char* prefix;
    int slices;
    int mode;
    int thresh_low;
    int thresh_high;
    unsigned char thresh_low_byte;
    unsigned char thresh_high_byte;
    int cc_neighborhood;
    int time_iterations;
    int auto_realloc;
    // 1 - auto_realloc, passed unchanged to every labelling call: at most 0, so the sign asks for
    // automatic growth (by auto_realloc x rows x slices records), not a fixed capacity.
    int region_alloc;
};

// Every file name main builds lives in one buffer of this size.
inline constexpr size_t name_buffer_size = file_name_size;

// Formats into the name buffer; a name that does not fit ends the run.
void format_name(char* buffer, const char* format, const char* prefix, int a, int b = 0, int c = 0);
// The name of slice number slice into the name buffer, likewise.
void format_slice_name_or_end_run(char* buffer, const char* prefix, int slice);

// Durations in milliseconds from two clock() values, the difference taken in 64 bits.
double duration_ms(std::clock_t from, std::clock_t to);
double average_duration_ms(std::clock_t from, std::clock_t to, int iterations);

void run_mode0(const settings& s, char* name);
void run_mode1(const settings& s, char* name);
void run_mode2(const settings& s);
// Mode 1's timed slice streaming on the two-valued volume.
void run_mode1_stream(const settings& s, const bytevolume& v);
