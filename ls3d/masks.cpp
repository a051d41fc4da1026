// Mask slices: every slice of a line-segment volume drawn into one reused byte image and written
// as an 8-bit grey PNG.
#include "ls3d/masks.h"

#include <cstdio>
#include <cstring>

#include "base/arrays.h"
#include "base/fatal.h"
#include "ls3d/slice_name.h"
#include "pngio/pngio.h"

namespace {

// For each slice the one image is cleared, every segment's columns in its row are set to 255, and
// the image is written under the slice's four-digit name, so a single buffer of rows by cols bytes
// serves all slices.
template <class Volume>
void volume_2_png(const char* func, const Volume* v, const char* directory)
{
    bytematrix image = bytematrix_make(v->rows, v->cols);
    char name[file_name_size];
    for (int i = 0; i < v->slices; i++) {
        // The image is reused, so it is cleared before each slice; the guard skips the clear when
        // the image holds no data.
        if (image.data) std::memset(image.data, 0, static_cast<size_t>(image.rows) * static_cast<size_t>(image.cols));
        for (int j = 0; j < v->rows; j++) {
            const linesegment3darray& row = v->slicetable[i][j];
            for (int k = 0; k < row.count; k++) {
                const linesegment3d& s = row.data[k];
                // A segment whose columnend is at or beyond cols ends the run before any of its
                // bytes are written.
                if (s.columnend >= v->cols) fatal(func, "segment", "reaches past the volume's columns");
                // A segment with columnstart above columnend paints nothing; otherwise, for
                // example, columns 3..5 set 3 bytes.
                if (s.columnstart <= s.columnend)
                    std::memset(image.row[j] + s.columnstart, 255, size_t{1} + s.columnend - s.columnstart);
            }
        }
        int n = std::snprintf(name, file_name_size, "%s/data%04i.png", directory, i);
        // snprintf returns the length the full name needs, so a result of 1024 or more means the
        // name was cut.
        if (n < 0 || static_cast<size_t>(n) >= file_name_size) file_name_does_not_fit(func, directory);
        bytematrix_2_greyscale_png(image.data, image.rows, image.cols, name);
    }
    bytematrix_free(&image);
}

}  // namespace

void linesegmentation3dstat_ls_2_png(const linesegmentation3dstat* v, const char* directory)
{
    volume_2_png("linesegmentation3dstat_ls_2_png", v, directory);
}

void linesegmentation3dstat_ls_2_png(const linesegmentation3d* v, const char* directory)
{
    volume_2_png("linesegmentation3dstat_ls_2_png", v, directory);
}
