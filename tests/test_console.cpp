// What a fatal line looks like wherever it comes: it begins a line of its own after the "|"
// growth marks, stays one line whatever the file name holds, and reaches standard error when
// standard output is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/console.h"
#include "base/fatal.h"
#include "ls3d/ls3d.h"
#include "tests/support/volumes.h"

namespace {

struct before_fatal {
    const char* name;
    std::function<void()> print;  // what the run printed before the failure
    const char* file;             // the name in the fatal line
    const char* want;             // everything the process printed
};

// Three slices of isolated voxels, labelled with room for one region per row and slice: the
// region array grows before slices 1 and 2, printing "|" each time.
void grow_a_region_array()
{
    grid g(3, 1, 90);
    for (int z = 0; z < 3; z++)
        for (int x = z; x < g.cols; x += 3) g.at(z, 0, x) = 1;
    linesegmentation3dstatbig v = volume_from_grid<linesegmentation3dstatbig>(g);
    linesegmentation3dstatbig_cc6(&v, 0);
    linesegmentation3dstatbig_free(&v);
}

const before_fatal cases[] = {
    {"nothing", [] {}, "f", "ERROR: func: call: reason: f\n"},
    {"a_progress_line", [] { console_printf("\nreading pngs\n"); }, "f", "\nreading pngs\nERROR: func: call: reason: f\n"},
    {"growth_marks", [] { console_growth_marks(3); }, "f", "|||\nERROR: func: call: reason: f\n"},
    {"marks_then_a_line", [] { console_growth_marks(2); console_printf("\ndone\n"); }, "f",
     "||\ndone\nERROR: func: call: reason: f\n"},
    {"an_open_line", [] { console_printf("\narguments: %s", "x"); }, "f", "\narguments: x\nERROR: func: call: reason: f\n"},
    {"control_characters", [] {}, "a\nb\tc\x01\x1f\x7f" "d",
     "ERROR: func: call: reason: a\\nb\\tc\\x01\\x1f\\x7fd\n"},
    {"ordinary_characters", [] {}, "/tmp/with space/\xc3\xa9t\xc3\xa9\\x.png",
     "ERROR: func: call: reason: /tmp/with space/\xc3\xa9t\xc3\xa9\\x.png\n"},
};

class fatal_line : public testing::TestWithParam<before_fatal> {};

TEST_P(fatal_line, begins_its_line_and_stays_one)
{
    const before_fatal& c = GetParam();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            c.print();
            fatal("func", "call", "reason", c.file);
        },
        testing::ExitedWithCode(1), testing::Eq(c.want));
}

INSTANTIATE_TEST_SUITE_P(console, fatal_line, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<before_fatal>& i) { return std::string(i.param.name); });

TEST(fatal_line_after_growth, begins_its_line)
{
    testing::internal::CaptureStdout();
    grow_a_region_array();
    const std::string marks = testing::internal::GetCapturedStdout();
    ASSERT_THAT(marks, testing::MatchesRegex("\\|+"));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            grow_a_region_array();
            fatal("func", "call");
        },
        testing::ExitedWithCode(1), testing::Eq(marks + "\nERROR: func: call\n"));
}

TEST(fatal_line_lost_output, goes_to_standard_error)
{
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "standard output closed" : "standard output full");
        EXPECT_EXIT(
            {
                if (closed) {
                    close(1);
                    console_claim_standard_streams();
                } else {
                    int full = open("/dev/full", O_WRONLY);
                    dup2(full, 1);
                }
                console_growth_marks(2);
                std::fflush(stdout);
                fatal("func", "call", nullptr, "n\nl");
            },
            testing::ExitedWithCode(1), testing::Eq("ERROR: func: call: n\\nl\n"));
    }
}

}  // namespace
