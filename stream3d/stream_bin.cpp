// The streams of two-valued slices: linesegmentation3d_bin_2_ls_* (no statistics) and
// linesegmentation3dstat_bin_2_ls_* (32-bit statistics). Static state: one slicestreamstate per
// family, shared by its 6- and 26-neighbourhood calls; not re-entrant.
#include "stream3d/stream.h"
#include "stream3d/stream3d.h"

namespace orvane_engine {
// Each plain routine below, cc6 or cc26, first slice, add or finish, passes this one object by
// reference to the stream templates, so two plain streams cannot run interleaved.
slicestreamstate<region3d> slicestreamstate_plain;
// The statistics family keeps its state here, apart from slicestreamstate_plain. It is typed on
// region3dstat to match flavour_stat.
slicestreamstate<region3dstat> slicestreamstate_stat;
}  // namespace orvane_engine

using namespace orvane_engine;
using orvane_rowsource::byte_rows;

namespace {

// Both neighbourhoods of these families test regions_used + rows x cols / 2 before a slice.
constexpr int bin_divisor = 2;

}  // namespace

linesegmentation3d linesegmentation3d_bin_2_ls_cc6_first_slice(const unsigned char* slice, int rows, int cols,
                                                               unsigned char fg, unsigned char bg, int slices,
                                                               int region_alloc)
{
    // Builds the row source over the slice, with cols as the row length and fg and bg as its two
    // values. stream_first takes no growth divisor; bin_divisor enters only at the add calls.
    return stream_first<flavour_plain, nbh_cc6>(__func__, rows, cols, slices,
                                                region_alloc, slicestreamstate_plain, byte_rows{slice, cols, fg, bg});
}

linesegmentation3d linesegmentation3d_bin_2_ls_cc26_first_slice(const unsigned char* slice, int rows, int cols,
                                                                unsigned char fg, unsigned char bg, int slices,
                                                                int region_alloc)
{
    // Differs from the cc6 first slice only in the neighbourhood type. The state object and row
    // source are the same.
    return stream_first<flavour_plain, nbh_cc26>(__func__, rows, cols, slices,
                                                 region_alloc, slicestreamstate_plain, byte_rows{slice, cols, fg, bg});
}

void linesegmentation3d_bin_2_ls_cc6_add_slice(linesegmentation3d* v, const unsigned char* slice, int, int,
                                               unsigned char fg, unsigned char bg, int z, int region_alloc)
{
    // The two unnamed int parameters are ignored, and the row source takes its width from v->cols.
    // Worked example: with a 4 x 4 slice and 2 regions used, the stated test gives 2 + 16 / 2 = 10
    // records.
    stream_add<flavour_plain, nbh_cc6>(__func__, v, z, region_alloc, bin_divisor,
                                       slicestreamstate_plain, byte_rows{slice, v->cols, fg, bg});
}

void linesegmentation3d_bin_2_ls_cc26_add_slice(linesegmentation3d* v, const unsigned char* slice, int, int,
                                                unsigned char fg, unsigned char bg, int z, int region_alloc)
{
    // Passes the same bin_divisor of 2 as cc6, so both neighbourhoods of this family apply one
    // growth test.
    stream_add<flavour_plain, nbh_cc26>(__func__, v, z, region_alloc,
                                        bin_divisor, slicestreamstate_plain, byte_rows{slice, v->cols, fg, bg});
}

void linesegmentation3d_bin_2_ls_cc6_finish(linesegmentation3d* v)
{
    // stream_finish is instantiated on the flavour alone, so the cc6 and cc26 finish calls run
    // identical code on the shared plain state.
    stream_finish<flavour_plain>(__func__, v, slicestreamstate_plain);
}

void linesegmentation3d_bin_2_ls_cc26_finish(linesegmentation3d* v)
{
    stream_finish<flavour_plain>(__func__, v, slicestreamstate_plain);
}

linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc6_first_slice(const unsigned char* slice, int rows, int cols,
                                                                       unsigned char fg, unsigned char bg, int slices,
                                                                       int region_alloc)
{
    // Differs from the plain first slice only in the flavour tag and the state object. The slice,
    // fg and bg build the row source the same way.
    return stream_first<flavour_stat, nbh_cc6>(__func__, rows, cols, slices,
                                               region_alloc, slicestreamstate_stat, byte_rows{slice, cols, fg, bg});
}

linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc26_first_slice(const unsigned char* slice, int rows, int cols,
                                                                        unsigned char fg, unsigned char bg,
                                                                        int slices, int region_alloc)
{
    return stream_first<flavour_stat, nbh_cc26>(__func__, rows, cols,
                                                slices, region_alloc, slicestreamstate_stat,
                                                byte_rows{slice, cols, fg, bg});
}

void linesegmentation3dstat_bin_2_ls_cc6_add_slice(linesegmentation3dstat* v, const unsigned char* slice, int, int,
                                                   unsigned char fg, unsigned char bg, int z, int region_alloc)
{
    // As in the plain add, v->cols sets the row source's width and the unnamed row and column
    // arguments are dropped.
    stream_add<flavour_stat, nbh_cc6>(__func__, v, z, region_alloc,
                                      bin_divisor, slicestreamstate_stat, byte_rows{slice, v->cols, fg, bg});
}

void linesegmentation3dstat_bin_2_ls_cc26_add_slice(linesegmentation3dstat* v, const unsigned char* slice, int, int,
                                                    unsigned char fg, unsigned char bg, int z, int region_alloc)
{
    stream_add<flavour_stat, nbh_cc26>(__func__, v, z, region_alloc,
                                       bin_divisor, slicestreamstate_stat, byte_rows{slice, v->cols, fg, bg});
}

void linesegmentation3dstat_bin_2_ls_cc6_finish(linesegmentation3dstat* v)
{
    // Like the plain finish, this takes no neighbourhood. The cc26 finish below is the same call.
    stream_finish<flavour_stat>(__func__, v, slicestreamstate_stat);
}

void linesegmentation3dstat_bin_2_ls_cc26_finish(linesegmentation3dstat* v)
{
    stream_finish<flavour_stat>(__func__, v, slicestreamstate_stat);
}
