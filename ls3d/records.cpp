// Empty records, release of the three volume flavours (and of the streams' hold on a released
// record), the columnstart comparator.
#include <cstring>

#include "base/fatal.h"
#include "ls3d/flavours3d.h"
#include "ls3d/frame.h"
#include "ls3d/ls3d.h"
#include "segments/records.h"

using orvane_records::empty_record;

linesegmentation3d linesegmentation3d_init() { return empty_record<linesegmentation3d>(); }
linesegmentation3dstat linesegmentation3dstat_init() { return empty_record<linesegmentation3dstat>(); }
linesegmentation3dstatbig linesegmentation3dstatbig_init() { return empty_record<linesegmentation3dstatbig>(); }

namespace {

// one slot for each stream family, with room to spare
const void** watched[8];
int watched_count;

}  // namespace

void watch_row_block(const void** slot)
{
    for (int i = 0; i < watched_count; i++)
        if (watched[i] == slot) return;
    if (watched_count == 8) fatal("watch_row_block", "slot", "no room for another watched slot");
    watched[watched_count++] = slot;
}

void forget_row_block(const void* rowblock)
{
    if (!rowblock) return;
    for (int i = 0; i < watched_count; i++)
        if (*watched[i] == rowblock) *watched[i] = nullptr;
}

using orvane_engine::layer_slice;
using orvane_records::release_record;

namespace {

// A record of a family the streams build: their hold on its rows forgotten, then released.
template <class V>
void release_streamed(V& v)
{
    forget_row_block(v.rowblock);
    release_record<layer_slice>(v);
}

}  // namespace

void linesegmentation3d_free(linesegmentation3d* v) { release_streamed(*v); }
void linesegmentation3dstat_free(linesegmentation3dstat* v) { release_streamed(*v); }
void linesegmentation3dstatbig_free(linesegmentation3dstatbig* v) { release_record<layer_slice>(*v); }

int linesegment3d_compare_columnstart(const void* a, const void* b)
{
    uint16_t x, y;
    std::memcpy(&x, static_cast<const char*>(a) + offsetof(linesegment3d, columnstart), sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + offsetof(linesegment3d, columnstart), sizeof y);
    return (x > y) - (x < y);
}
