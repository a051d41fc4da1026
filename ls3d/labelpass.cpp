// linesegmentation3d_cc6 / _cc26 and their stat and statbig members: the region-list engine on
// finished rows, one slice per layer. Static state: one labelpassstate block per flavour, shared
// by its _cc6 and _cc26, so no two calls of a flavour may run at once.
#include "ls3d/flavours3d.h"

namespace orvane_engine {
plain_state labelpassstate_plain;
stat_state labelpassstate_stat;
statbig_state labelpassstate_statbig;
}  // namespace orvane_engine

using namespace orvane_engine;

namespace {

// The 16-bit records refuse volumes their fields cannot number.
template <class F, class N, class State>
void narrow_pass(const char* func, typename F::volume* v, int region_alloc, State& st)
{
    require_narrow(func, v->slices, v->rows, v->cols);
    labelpass<F, N, layer_slice>(func, v, region_alloc, st);
}

}  // namespace

void linesegmentation3d_cc6(linesegmentation3d* v, int region_alloc)
{
    narrow_pass<flavour_plain, nbh_cc6>(__func__, v, region_alloc, labelpassstate_plain);
}

void linesegmentation3d_cc26(linesegmentation3d* v, int region_alloc)
{
    narrow_pass<flavour_plain, nbh_cc26>(__func__, v, region_alloc, labelpassstate_plain);
}

void linesegmentation3dstat_cc6(linesegmentation3dstat* v, int region_alloc)
{
    narrow_pass<flavour_stat, nbh_cc6>(__func__, v, region_alloc, labelpassstate_stat);
}

void linesegmentation3dstat_cc26(linesegmentation3dstat* v, int region_alloc)
{
    narrow_pass<flavour_stat, nbh_cc26>(__func__, v, region_alloc, labelpassstate_stat);
}

void linesegmentation3dstatbig_cc6(linesegmentation3dstatbig* v, int region_alloc)
{
    labelpass<flavour_statbig, nbh_cc6, layer_slice>(__func__, v, region_alloc, labelpassstate_statbig);
}

void linesegmentation3dstatbig_cc26(linesegmentation3dstatbig* v, int region_alloc)
{
    labelpass<flavour_statbig, nbh_cc26, layer_slice>(__func__, v, region_alloc, labelpassstate_statbig);
}
