// The calls of each record flavour, chosen by overload: its release, its copy, and its whole pass
// (the whole volume, or the whole image) under a neighbourhood: 6 or 26, 4 or 8. Header-only; for
// tests and the fuzz targets.
#pragma once

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "ls3d/utilities.h"

inline void release(linesegmentation3d* v) { linesegmentation3d_free(v); }
inline void release(linesegmentation3dstat* v) { linesegmentation3dstat_free(v); }
inline void release(linesegmentation2d* im) { linesegmentation2d_free(im); }
inline void release(linesegmentation2dstat* im) { linesegmentation2dstat_free(im); }

inline linesegmentation3d copy_rows(const linesegmentation3d* v) { return linesegmentation3d_copy(v); }
inline linesegmentation3dstat copy_rows(const linesegmentation3dstat* v) { return linesegmentation3dstat_copy(v); }
inline linesegmentation2d copy_rows(const linesegmentation2d* im) { return linesegmentation2d_copy(im); }
inline linesegmentation2dstat copy_rows(const linesegmentation2dstat* im) { return linesegmentation2dstat_copy(im); }

inline void whole_pass(linesegmentation3d* v, int nbh, int region_alloc)
{
    (nbh == 6 ? linesegmentation3d_cc6 : linesegmentation3d_cc26)(v, region_alloc);
}
inline void whole_pass(linesegmentation3dstat* v, int nbh, int region_alloc)
{
    (nbh == 6 ? linesegmentation3dstat_cc6 : linesegmentation3dstat_cc26)(v, region_alloc);
}
inline void whole_pass(linesegmentation2d* im, int nbh, int region_alloc)
{
    (nbh == 4 ? linesegmentation2d_cc4 : linesegmentation2d_cc8)(im, region_alloc);
}
inline void whole_pass(linesegmentation2dstat* im, int nbh, int region_alloc)
{
    (nbh == 4 ? linesegmentation2dstat_cc4 : linesegmentation2dstat_cc8)(im, region_alloc);
}
