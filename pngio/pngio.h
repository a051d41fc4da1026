// Greyscale PNG reading and writing.
//
// Readers accept grey, non-interlaced files without tRNS of bit depth 1, 2, 4 or 8 (smaller depths
// expanded to 8 bits) and end the run with one "ERROR: <reader>: ..." line otherwise, also when
// libpng cannot decode the data. The line-segment readers use greyscale_png_reader to follow
// the same checks under their own name.
#pragma once

#include <cstdio>

#include "base/arrays.h"

// An open PNG file positioned at its first row. Lives where the caller declared it: libpng's
// error callback refers to it, so it must not be copied or moved while open.
struct greyscale_png_reader {
    const char* func;   // reported as the failing function
    const char* path;
    const char* stage;  // libpng call in progress, reported with libpng's own message
    std::FILE* file;
    void* png;
    void* info;
    int width;
    int height;
};

// Steps up to png_read_update_info, with the checks in their order; fatal on a failed check.
void greyscale_png_open(greyscale_png_reader* r, const char* func, const char* path);
// Refuses (fatal) a file whose size differs from rows x cols.
void greyscale_png_require_size(const greyscale_png_reader* r, int rows, int cols);
// Reads the next row, width bytes, into row.
void greyscale_png_read_row(greyscale_png_reader* r, unsigned char* row);
void greyscale_png_close(greyscale_png_reader* r);

// A new matrix of height rows and width cols holding the image.
bytematrix greyscale_png_2_bytematrix(const char* path);
// Row i of the image to destination + i x width; destination must hold width x height bytes.
void greyscale_png_2_bytematrix(const char* path, unsigned char* destination);
// As above, but refuses an image that is not rows x cols (the slices of one volume).
void greyscale_png_2_bytematrix(const char* path, unsigned char* destination, int rows, int cols);

// rows x cols bytes, row-major, as an 8-bit grey PNG (compression level 1, no row filter).
void bytematrix_2_greyscale_png(const unsigned char* data, int rows, int cols, const char* path);
// A 1-bit grey PNG whose pixels are set with probability density; dSFMT reseeded with 0 on
// every call, so equal arguments give equal files.
void random_2_binary_png(int rows, int cols, double density, const char* path);
