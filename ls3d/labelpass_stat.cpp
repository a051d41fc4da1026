// linesegmentation3dstat_cc6 and _cc26: the region-list engine on the flavour with 32-bit
// statistics (compaction, closed lists). Static state: one labelpassstate block shared by both,
// so neither is re-entrant.
#include "ls3d/flavours3d.h"

namespace orvane_engine {
stat_state labelpassstate_stat;
}

using namespace orvane_engine;

void linesegmentation3dstat_cc6(linesegmentation3dstat* v, int region_alloc)
{
    const char* func = "linesegmentation3dstat_cc6";
    require_narrow(func, v->slices, v->rows, v->cols);
    labelpass<flavour_stat, nbh_cc6, layer_slice>(func, v, region_alloc, labelpassstate_stat);
}

void linesegmentation3dstat_cc26(linesegmentation3dstat* v, int region_alloc)
{
    const char* func = "linesegmentation3dstat_cc26";
    require_narrow(func, v->slices, v->rows, v->cols);
    labelpass<flavour_stat, nbh_cc26, layer_slice>(func, v, region_alloc, labelpassstate_stat);
}
