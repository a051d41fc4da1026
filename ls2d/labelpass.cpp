// linesegmentation2d_cc8 / _cc4 and their stat and statbig members: the region-list engine on
// finished rows, one image row per layer. All state is in the call.
#include "ls2d/engine2d.h"

using namespace orvane_engine;

void linesegmentation2d_cc8(linesegmentation2d* im, int region_alloc)
{
    labelpass2d<flavour2d_plain, nbh_cc8>(__func__, im, region_alloc);
}

void linesegmentation2d_cc4(linesegmentation2d* im, int region_alloc)
{
    labelpass2d<flavour2d_plain, nbh_cc4>(__func__, im, region_alloc);
}

void linesegmentation2dstat_cc8(linesegmentation2dstat* im, int region_alloc)
{
    labelpass2d<flavour2d_stat, nbh_cc8>(__func__, im, region_alloc);
}

void linesegmentation2dstat_cc4(linesegmentation2dstat* im, int region_alloc)
{
    labelpass2d<flavour2d_stat, nbh_cc4>(__func__, im, region_alloc);
}

void linesegmentation2dstatbig_cc8(linesegmentation2dstatbig* im, int region_alloc)
{
    labelpass2d<flavour2d_statbig, nbh_cc8>(__func__, im, region_alloc);
}

void linesegmentation2dstatbig_cc4(linesegmentation2dstatbig* im, int region_alloc)
{
    labelpass2d<flavour2d_statbig, nbh_cc4>(__func__, im, region_alloc);
}
