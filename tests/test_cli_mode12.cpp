// orvane in modes 1 and 2: timed slice streaming and timed labelling of a finished volume.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "ls3d/ls3d.h"
#include "tests/support/files.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"
#include "tests/support/capture.h"

namespace {

// Matches one timing as printf's %f writes it: digits, a point and exactly six decimals, such as
// 12.345678. The runs' times vary, so the tests match only their form.
const std::string number = "[0-9]+\\.[0-9]{6}";

// Builds an anchored pattern for the whole mode 1 output, from the echoed arguments to the
// averaged line. echo and bars go in as regex text, so the caller escapes them; the literal
// parentheses around the iteration count are escaped here.
std::string mode1_lines(const std::string& echo, const std::string& bars, const std::string& average, int iterations)
{
    return "^\narguments: " + echo + "\n\nreading pngs\n\nread pngs in " + number +
           " ms\n\nthresholded volume to binary volume in " + number + " ms\n" + bars +
           "\ncalculated connected components on binary volume in " + average + " ms \\(averaged over " +
           std::to_string(iterations) + " iterations\\)\n\n$";
}

// Same shape for mode 2, which thresholds the PNGs straight to line segments. It therefore has one
// timed reading step where mode 1 has a reading step and a thresholding step.
std::string mode2_lines(const std::string& echo, const std::string& bars, const std::string& average, int iterations)
{
    return "^\narguments: " + echo + "\n\nthresholding pngs to line segments\n\nthresholded pngs to line segments in " +
           number + " ms\n" + bars + "\ncalculated connected components on line segments in " + average +
           " ms \\(averaged over " + std::to_string(iterations) + " iterations\\)\n\n$";
}

// The patterns carry no multiline flag, so ^ and $ bind to the start and end of the whole output,
// and a search amounts to a full match.
bool matches(const std::string& out, const std::string& pattern) { return std::regex_search(out, std::regex(pattern)); }

}  // namespace

// Omitted arguments show up in the echo with their defaults. Three arguments echo as "4 1 128 255
// 26 100 3" and run 100 iterations. The "-4" of the fourth case echoes as 4 and runs 4 iterations.
TEST(cli_mode12, both_modes_print_their_lines_in_order)
{
    scratch_dir dir;
    std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(41, 4, 12, 17, 0.45));
    struct run_case {
        std::vector<std::string> args;
        std::string echo;
        int mode, iterations;
    };
    const run_case cases[] = {
        {{prefix, "4", "1"}, prefix + " 4 1 128 255 26 100 3", 1, 100},
        {{prefix, "4", "1", "128", "255", "6", "3"}, prefix + " 4 1 128 255 6 3 3", 1, 3},
        {{prefix, "4", "2"}, prefix + " 4 2 128 255 26 100 3", 2, 100},
        {{prefix, "4", "2", "0", "100", "6", "-4", "2"}, prefix + " 4 2 0 100 6 4 2", 2, 4},
        {{prefix, "1", "1", "1", "255", "26", "2"}, prefix + " 1 1 1 255 26 2 3", 1, 2},  // one slice
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.echo);
        run_result r = run_orvane(c.args);
        EXPECT_EQ(r.status, 0);
        auto lines = c.mode == 1 ? mode1_lines : mode2_lines;  // growth steps may print "|"
        // "[/.]" with "\\$&" puts a backslash before every slash and dot of the path, so
        // "/tmp/s.x" becomes "\/tmp\/s\.x" and matches literally.
        EXPECT_TRUE(matches(r.out, lines(std::regex_replace(c.echo, std::regex("[/.]"), "\\$&"), "\\|*", number, c.iterations)))
            << r.out;
    }
}

// With zero iterations no labelling run happens, so the bars are empty and the averaged line
// divides a zero total by zero.
TEST(cli_mode12, zero_iterations_print_the_average_without_a_run)
{
    scratch_dir dir;
    std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(42, 2, 5, 6, 0.5));
    for (const char* mode : {"1", "2"}) {
        run_result r = run_orvane({prefix, "2", mode, "128", "255", "26", "0"});
        EXPECT_EQ(r.status, 0);
        auto lines = std::string(mode) == "1" ? mode1_lines : mode2_lines;
        const std::string echo = std::regex_replace(prefix, std::regex("[/.]"), "\\$&") + " 2 " + mode + " 128 255 26 0 3";
        // the quotient by zero, as printf shows it
        EXPECT_TRUE(matches(r.out, lines(echo, "", "(-?inf|-?nan)", 0))) << r.out;
    }
}

TEST(cli_mode12, growth_bars_come_from_every_timed_run)
{
    // Isolated voxels fill more than a growth block of rows x slices records, so every run grows
    // its region array the same way; the "|" of both runs stand before the averaged line.
    scratch_dir dir;
    std::string prefix = dir.file("s");
    // Voxels sit on even rows and every other column, shifted by one column in slice 1. No two set
    // voxels touch along a face, within a slice or across slices, so each voxel is a region of its
    // own.
    grid g(2, 8, 8);
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 8; y += 2)
            for (int x = (z % 2) * 1; x < 8; x += 2) g.at(z, y, x) = 1;
    write_stack(prefix, g);
    // what one whole-volume pass prints with region_alloc 1 - 1
    linesegmentation3d v = volume_from_grid<linesegmentation3d>(g);
    // Labels the same grid once in this process and captures what it prints; a run of two timed
    // iterations must print that string twice.
    const std::string bars = printed_by([&] { linesegmentation3d_cc6(&v, 0); });
    linesegmentation3d_free(&v);
    ASSERT_FALSE(bars.empty());
    run_result r = run_orvane({prefix, "2", "2", "128", "255", "6", "2", "1"});
    EXPECT_EQ(r.status, 0);
    const std::string echo = std::regex_replace(prefix, std::regex("[/.]"), "\\$&") + " 2 2 128 255 6 2 1";
    // Replacing each "|" with "\|" turns the captured bars into regex text before they go into the
    // pattern.
    EXPECT_TRUE(matches(r.out, mode2_lines(echo, std::regex_replace(bars + bars, std::regex("\\|"), "\\|"), number, 2)))
        << r.out;
    // Mode 1 is only checked for two adjacent marks somewhere in its output.
    r = run_orvane({prefix, "2", "1", "128", "255", "6", "2", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("||"), std::string::npos) << r.out;
}

TEST(cli_mode12, mode2_refuses_more_than_65535_slices)
{
    // Mode 2's segments number slices in 16 bits; mode 0's in 32. A count the limit lets through
    // goes on to look for the second slice.
    scratch_dir dir;
    const std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(43, 1, 2, 3, 0.5));
    // The stack has one slice, so any run that passes the slice check fails when it opens slice
    // 000001 and prints this fopen line.
    const std::string missing = "fopen: " + prefix + "000001.png\n";
    struct refusal { const char* slices; const char* mode; std::string line; };
    // In mode 2, 65536 slices are refused by the limit check and 65535 pass it; mode 0 takes
    // 65536. The two runs that pass then fail on the missing file.
    const refusal cases[] = {
        {"65536", "2", "ERROR: linesegmentation3d_png_threshbyte_bin_2_ls: slices: should be at most 65535\n"},
        {"65535", "2", "ERROR: linesegmentation3d_png_threshbyte_bin_2_ls: " + missing},
        {"65536", "0", "ERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: " + missing},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slices << " slices, mode " << c.mode);
        run_result r = run_orvane({prefix, c.slices, c.mode});
        EXPECT_EQ(r.status, 1);
        // The error line is the last thing printed, so only the end of the output is compared.
        EXPECT_TRUE(r.out.ends_with(c.line)) << r.out;
    }
}
