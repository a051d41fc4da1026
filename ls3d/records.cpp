// Empty records, release of the three volume flavours, the columnstart comparator.
#include <cstring>

#include "ls3d/flavours3d.h"
#include "ls3d/ls3d.h"
#include "segments/records.h"

using orvane_engine::layer_slice;
using orvane_records::empty_record;
using orvane_records::release_record;

linesegmentation3d linesegmentation3d_init() { return empty_record<linesegmentation3d>(); }
linesegmentation3dstat linesegmentation3dstat_init() { return empty_record<linesegmentation3dstat>(); }
linesegmentation3dstatbig linesegmentation3dstatbig_init() { return empty_record<linesegmentation3dstatbig>(); }

void linesegmentation3d_free(linesegmentation3d* v) { release_record<layer_slice>(*v); }
void linesegmentation3dstat_free(linesegmentation3dstat* v) { release_record<layer_slice>(*v); }
void linesegmentation3dstatbig_free(linesegmentation3dstatbig* v) { release_record<layer_slice>(*v); }

int linesegment3d_compare_columnstart(const void* a, const void* b)
{
    uint16_t x, y;
    std::memcpy(&x, static_cast<const char*>(a) + offsetof(linesegment3d, columnstart), sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + offsetof(linesegment3d, columnstart), sizeof y);
    return (x > y) - (x < y);
}
