// The plain and 32-bit whole-volume passes: the labelling contract of tests/labelling3d_suite.cpp
// for each of them, repeated passes over the same rows, and volumes the 16-bit fields cannot hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ls3d/ls3d.h"
#include "tests/support/capture.h"
#include "tests/support/labelling3d.h"
#include "tests/support/volumes.h"

namespace {

// The whole-volume passes take no seed; this drops it so they fit the signature the shared
// labelling suite calls for each variant.
template <class V, void (*pass)(V*, int)>
outcome run_pass_seeded(const grid& g, int region_alloc, uint32_t)
{
    return run_pass<V, pass>(g, region_alloc);
}

// Each entry gives the pass, its neighbourhood of 6 or 26, and a flag that is true exactly for the
// stat records.
const labelling3d_variant pass_variants[] = {
    {"linesegmentation3d_cc6", 6, false, run_pass_seeded<linesegmentation3d, linesegmentation3d_cc6>},
    {"linesegmentation3d_cc26", 26, false, run_pass_seeded<linesegmentation3d, linesegmentation3d_cc26>},
    {"linesegmentation3dstat_cc6", 6, true, run_pass_seeded<linesegmentation3dstat, linesegmentation3dstat_cc6>},
    {"linesegmentation3dstat_cc26", 26, true, run_pass_seeded<linesegmentation3dstat, linesegmentation3dstat_cc26>},
};

}  // namespace

// Runs every labelling3d test once per entry above, each named by variant_name.
INSTANTIATE_TEST_SUITE_P(ls3d_passes, labelling3d, testing::ValuesIn(pass_variants), variant_name);

TEST(plain_labelling, repeated_passes_give_identical_arrays_and_lists)
{
    // Seed 77, 6 slices of 20 by 30 at density 0.5, so regions and links are many.
    grid g = random_grid(77, 6, 20, 30, 0.5);
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    // Captures the bytes of the region array, then every segment's next pointer in raster order;
    // equal snapshots mean the same regions and each segment linked to the same address.
    auto snapshot = [&v] {
        std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(v.regionarray.data),
                                         reinterpret_cast<unsigned char*>(v.regionarray.data + v.regionarray.count));
        for (int z = 0; z < v.slices; z++)
            for (int y = 0; y < v.rows; y++)
                for (int i = 0; i < v.slicetable[z][y].count; i++) {
                    const linesegment3d* next = v.slicetable[z][y].data[i].next;
                    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&next),
                                 reinterpret_cast<const unsigned char*>(&next + 1));
                }
        return bytes;
    };
    // printed_by captures what the pass prints, keeping the test output quiet.
    printed_by([&] { linesegmentation3d_cc26(&v, -2); });
    const std::vector<unsigned char> first = snapshot();
    EXPECT_EQ(v.regions, 0);
    for (int i = 0; i < 3; i++) {
        // The second argument changes on the second repeat, yet the arrays and links must come out
        // byte for byte the same.
        printed_by([&] { linesegmentation3d_cc26(&v, i == 1 ? 1 : -2); });  // one of them grows all the way
        EXPECT_EQ(snapshot(), first) << "call " << i + 2;
    }
    // after a pass under the other neighbourhood, whose links the next pass overwrites
    printed_by([&] {
        // The cc6 pass rewrites the links to suit its neighbourhood; the cc26 pass after it must
        // overwrite every one of them for the snapshot to match.
        linesegmentation3d_cc6(&v, -2);
        linesegmentation3d_cc26(&v, -2);
    });
    EXPECT_EQ(snapshot(), first);
    linesegmentation3d_free(&v);
}

TEST(passes_death, volumes_the_16_bit_fields_cannot_hold_are_refused)
{
    struct refusal { grid g; const char* line; };
    // 70000 is past the 65536 limit the pass checks, once for columns and once for rows.
    const refusal cases[] = {
        {grid(1, 1, 70000), "^ERROR: linesegmentation3d_cc26: cols: should be at most 65536\n$"},
        {grid(1, 70000, 1), "^ERROR: linesegmentation3d_cc26: rows: should be at most 65536\n$"},
    };
    for (const refusal& c : cases) {
        // The record is built in the parent, so only the pass runs in the child; the parent frees
        // it afterwards.
        linesegmentation3d v = volume_from_grid<linesegmentation3d>(c.g);
        EXPECT_EXIT(
            {
                TO_STDERR;
                linesegmentation3d_cc26(&v, -2);
            },
            testing::ExitedWithCode(1), c.line);
        linesegmentation3d_free(&v);
    }
    // The stat pass is checked on the third axis, slices.
    linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(grid(70000, 1, 1));
    EXPECT_EXIT(
        {
            TO_STDERR;
            linesegmentation3dstat_cc6(&v, -2);
        },
        testing::ExitedWithCode(1), "^ERROR: linesegmentation3dstat_cc6: slices: should be at most 65536\n$");
    linesegmentation3dstat_free(&v);
}
