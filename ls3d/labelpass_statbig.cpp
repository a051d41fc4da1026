// linesegmentation3dstatbig_cc6 and _cc26: the region-list engine on the statbig flavour.
// Static state: one labelpassstate block shared by both, so neither is re-entrant.
#include "ls3d/flavours3d.h"

namespace orvane_engine {
statbig_state labelpassstate_statbig;
}

using namespace orvane_engine;

void linesegmentation3dstatbig_cc6(linesegmentation3dstatbig* v, int region_alloc)
{
    labelpass<flavour_statbig, nbh_cc6, layer_slice>("linesegmentation3dstatbig_cc6", v, region_alloc,
                                                     labelpassstate_statbig);
}

void linesegmentation3dstatbig_cc26(linesegmentation3dstatbig* v, int region_alloc)
{
    labelpass<flavour_statbig, nbh_cc26, layer_slice>("linesegmentation3dstatbig_cc26", v, region_alloc,
                                                      labelpassstate_statbig);
}
