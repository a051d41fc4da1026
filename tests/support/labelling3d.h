// The routines that label a whole volume into plain or 32-bit records, the whole-volume passes
// and the slice streams, as one family of variants. Each variant runs on a grid and leaves what
// it built and what it printed; every one of them keeps the contract in
// tests/labelling3d_suite.cpp, which the pass tests and the stream tests instantiate with their
// own tables. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "ls3d/ls3d.h"
#include "tests/support/capture.h"
#include "tests/support/record_calls.h"
#include "tests/support/reference.h"
#include "tests/support/regions3d.h"
#include "tests/support/volumes.h"

// What a routine left, and what it printed.
struct outcome {
    volume_view view;
    std::string out;
};

struct labelling3d_variant {
    const char* name;  // the routine's name, which also names the test instance
    int nbh;
    bool stat;  // 32-bit statistics: packed array, closed lists
    // seed: for the routines that take bytes or values, which ones stand for g's voxels
    outcome (*run)(const grid& g, int region_alloc, uint32_t seed);
};

inline void PrintTo(const labelling3d_variant& v, std::ostream* o) { *o << v.name; }

inline std::string variant_name(const testing::TestParamInfo<labelling3d_variant>& info) { return info.param.name; }

class labelling3d : public testing::TestWithParam<labelling3d_variant> {};

template <class V, void (*pass)(V*, int)>
outcome run_pass(const grid& g, int region_alloc)
{
    V v = volume_from_grid<V>(g);
    outcome o;
    o.out = printed_by([&] { pass(&v, region_alloc); });
    o.view = view_of(v);
    release(&v);
    return o;
}

// The whole-volume pass of a flavour with room to spare: what every routine of that flavour and
// neighbourhood must give record for record.
inline outcome roomy_pass(const grid& g, int nbh, bool stat)
{
    const int room = 1 + static_cast<int>(g.v.size());
    if (stat)
        return nbh == 6 ? run_pass<linesegmentation3dstat, linesegmentation3dstat_cc6>(g, room)
                        : run_pass<linesegmentation3dstat, linesegmentation3dstat_cc26>(g, room);
    return nbh == 6 ? run_pass<linesegmentation3d, linesegmentation3d_cc6>(g, room)
                    : run_pass<linesegmentation3d, linesegmentation3d_cc26>(g, room);
}

// The variant on g: agreement with the reference, the records of the roomy pass, and nothing
// printed but "|".
inline void expect_variant(const labelling3d_variant& v, const grid& g, int region_alloc, uint32_t seed)
{
    const reference_result ref = reference_label(g, v.nbh);
    const outcome roomy = roomy_pass(g, v.nbh, v.stat);
    EXPECT_EQ(roomy.out, "");
    const outcome o = v.run(g, region_alloc, seed);
    ASSERT_EQ(check_against_reference(g, ref, o.view, v.stat), "");
    ASSERT_EQ(compare_records(o.view, roomy.view), "");
    ASSERT_EQ(o.out.find_first_not_of('|'), std::string::npos) << "printed " << o.out;
}
