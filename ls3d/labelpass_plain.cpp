// linesegmentation3d_cc6 and _cc26: the region-list engine on the plain flavour (no statistics,
// no compaction, open lists). Static state: one labelpassstate block shared by both, so neither
// is re-entrant.
#include "ls3d/flavours3d.h"

namespace orvane_engine {
plain_state labelpassstate_plain;
}

using namespace orvane_engine;

void linesegmentation3d_cc6(linesegmentation3d* v, int region_alloc)
{
    const char* func = "linesegmentation3d_cc6";
    require_narrow(func, v->slices, v->rows, v->cols);
    labelpass<flavour_plain, nbh_cc6, layer_slice>(func, v, region_alloc, labelpassstate_plain);
}

void linesegmentation3d_cc26(linesegmentation3d* v, int region_alloc)
{
    const char* func = "linesegmentation3d_cc26";
    require_narrow(func, v->slices, v->rows, v->cols);
    labelpass<flavour_plain, nbh_cc26, layer_slice>(func, v, region_alloc, labelpassstate_plain);
}
