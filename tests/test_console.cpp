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
#include "tests/support/capture.h"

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
    // valid UTF-8 as it is: two, three and four bytes, and U+00A0, just past the C1 controls
    {"ordinary_characters", [] {}, "/tmp/with space/\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82 \xc2\xa0.png",
     "ERROR: func: call: reason: /tmp/with space/\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82 \xc2\xa0.png\n"},
    // a backslash and an n is not a newline
    {"backslashes", [] {}, "a\\nb\\", "ERROR: func: call: reason: a\\\\nb\\\\\n"},
    // NEL and CSI, which tools take as a line break and an escape sequence
    {"c1_controls", [] {}, "a\xc2\x80\xc2\x85" "b\xc2\x9b" "c\xc2\x9f",
     "ERROR: func: call: reason: a\\xc2\\x80\\xc2\\x85b\\xc2\\x9bc\\xc2\\x9f\n"},
    // U+2028 and U+2029, line breaks to Unicode-aware readers, and the bidirectional marks and
    // controls that reorder a name: U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069 at the
    // edges of their ranges
    {"line_separators_and_bidirectional_controls", [] {},
     "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xd8\x9c" "d\xe2\x80\x8e" "e\xe2\x80\x8f" "f\xe2\x80\xaa"
     "g\xe2\x80\xae" "h\xe2\x81\xa6" "i\xe2\x81\xa9" "j",
     "ERROR: func: call: reason: a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c\\xd8\\x9cd\\xe2\\x80\\x8ee\\xe2\\x80\\x8f"
     "f\\xe2\\x80\\xaag\\xe2\\x80\\xaeh\\xe2\\x81\\xa6i\\xe2\\x81\\xa9j\n"},
    // their neighbours as they are: U+061B, U+061D, U+200D, U+2010, U+2027, U+202F, U+2065,
    // U+206A, and U+3028 and U+065C, whose last bytes are those of U+2028 and U+061C
    {"neighbours_of_the_separators_and_controls", [] {},
     "a\xd8\x9b" "b\xd8\x9d" "c\xe2\x80\x8d" "d\xe2\x80\x90" "e\xe2\x80\xa7" "f\xe2\x80\xaf"
     "g\xe2\x81\xa5" "h\xe2\x81\xaa" "i\xe3\x80\xa8" "j\xd9\x9c" "k",
     "ERROR: func: call: reason: a\xd8\x9b" "b\xd8\x9d" "c\xe2\x80\x8d" "d\xe2\x80\x90" "e\xe2\x80\xa7"
     "f\xe2\x80\xaf" "g\xe2\x81\xa5" "h\xe2\x81\xaa" "i\xe3\x80\xa8" "j\xd9\x9c" "k\n"},
    // each byte of what is not UTF-8: a lone CSI byte, 0xff, an overlong slash, a surrogate, a code
    // point past U+10FFFF, a sequence cut by the end
    {"invalid_utf8", [] {}, "\x9b" "a\xff" "b\xc0\xaf" "c\xed\xa0\x80" "d\xf4\x90\x80\x80" "e\xe4\xb8",
     "ERROR: func: call: reason: \\x9ba\\xffb\\xc0\\xafc\\xed\\xa0\\x80d\\xf4\\x90\\x80\\x80e\\xe4\\xb8\n"},
};

void PrintTo(const before_fatal& c, std::ostream* o) { *o << c.name; }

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
    const std::string marks = printed_by(grow_a_region_array);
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
