/*
 * Runs the orvane executable through run_orvane and checks its standard output and exit status.
 * The cases cover the usage text when fewer than two arguments are given, the "arguments:" echo
 * with defaults and clamping applied, one error line for each refused input, and mode 1's timing
 * lines. A last test checks that an auto_realloc beyond any volume gives the same output and XML
 * as a roomy value. Each test writes its PNG stacks into a scratch folder of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"

using testing::HasSubstr;

namespace {

// Returns the text after "\narguments: " up to the next newline, or "" when the marker is absent.
// 12 is the marker's length: for "\narguments: p 3\n", at is 0, end is 15 and substr(12, 3) gives
// "p 3". Without a later newline, end is npos, the length wraps to a huge value and substr takes
// the rest.
std::string echo_line(const std::string& out)
{
    size_t at = out.find("\narguments: ");
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at + 1);
    return out.substr(at + 12, end - at - 12);
}

}  // namespace

TEST(cli, usage_with_fewer_than_two_arguments)
{
    const std::string usage =
        "\norvane prefix slices mode thresh_low thresh_high cc_neighborhood time_iterations auto_realloc\n"
        "\nprefix : set of greyscale png slices: prefix000000.png, prefix000001.png, ...\n"
        "\nslices : number of slices\n"
        "\nmode : 0 : creates an xml file that lists the regions\n"
        "\n       1 : times connected components on binary volume\n"
        "\n       2 : times connected components on line segments\n"
        "\nthresh_low thresh_high : voxels with thresh_low <= intensity <= thresh_high are selected\n"
        "\ncc_neighborhood : neighborhood used for connected components, 6 or 26\n"
        "\ntime_iterations : number of iterations connected components is run (to get accurate timing results)\n"
        "\nauto_realloc : array for regions is reallocated in blocks of auto_realloc*rows*slices cells\n\n";
    // Both zero and one argument must give status 1 and exactly the usage text, with nothing else
    // printed.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"prefix"}}) {
        run_result r = run_orvane(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage);
    }
}

TEST(cli, echo_shows_defaulted_and_clamped_values)
{
    scratch_dir dir;
    // p names a file never written, so each run fails at its first slice, and only the echo line
    // is compared.
    const std::string p = dir.file("none");  // no slices: every run stops after the echo
    // The expected echoes show how the values are handled. A mode outside 0..2 (7, -1) becomes 0.
    // Thresholds clamp to 0..255 (-5 to 0, 300 to 255). A neighbourhood other than 6 or 26 becomes
    // 26. Negative counts take their magnitude (-4 to 4), and an auto_realloc of 0 becomes 1.
    // Values beyond int saturate at 2147483647. A leading space and trailing letters are skipped
    // (" 12abc" gives 12), "x" and "" give 0, and a ninth argument is ignored.
    struct { std::vector<std::string> args; std::string echo; } cases[] = {
        {{p, "3"}, p + " 3 0 128 255 26 100 3"},
        {{p, "3", "7"}, p + " 3 0 128 255 26 100 3"},
        {{p, "3", "-1"}, p + " 3 0 128 255 26 100 3"},
        {{p, "3", "2"}, p + " 3 2 128 255 26 100 3"},
        {{p, "3", "1", "-5", "300"}, p + " 3 1 0 255 26 100 3"},
        {{p, "3", "1", "10", "20", "6"}, p + " 3 1 10 20 6 100 3"},
        {{p, "3", "1", "10", "20", "8"}, p + " 3 1 10 20 26 100 3"},
        {{p, "3", "1", "0", "0", "26", "-4", "0"}, p + " 3 1 0 0 26 4 1"},
        {{p, "3", "1", "0", "0", "26", "4", "-2"}, p + " 3 1 0 0 26 4 2"},
        {{p, "3", "1", "0", "0", "26", "-2147483648", "-2147483648"}, p + " 3 1 0 0 26 2147483647 2147483647"},
        {{p, "3", "1", "0", "0", "26", "3000000000", "-3000000000"}, p + " 3 1 0 0 26 2147483647 2147483647"},
        {{p, " 12abc", "+1", "x", "", "6", "5", "5", "ignored"}, p + " 12 1 0 0 6 5 5"},
    };
    for (auto& c : cases) {
        run_result r = run_orvane(c.args);
        EXPECT_EQ(echo_line(r.out), c.echo);
        // The echo must be the very first output.
        EXPECT_EQ(r.out.find("\narguments: "), 0u) << "nothing is printed before the echo";
    }
}

TEST(cli, refusals)
{
    scratch_dir dir;
    // 1100 bytes of 'p' plus the folder exceed the 1024-byte name buffer, so building the slice
    // name is refused.
    std::string long_prefix = dir.file(std::string(1100, 'p'));
    struct { std::vector<std::string> args; std::string line; } cases[] = {
        {{dir.file("x"), "0", "1"}, "ERROR: main: slices: should be at least 1\n"},
        {{dir.file("x"), "-3", "1"}, "ERROR: main: slices: should be at least 1\n"},
        {{dir.file("x"), "2", "1"}, "ERROR: greyscale_png_2_bytematrix: fopen: " + dir.file("x") + "000000.png\n"},
        {{long_prefix, "1", "1"}, "ERROR: main: snprintf: file name does not fit in 1024 bytes: " + long_prefix + "\n"},
    };
    for (auto& c : cases) {
        run_result r = run_orvane(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr(c.line));
        // find and rfind agree only when "ERROR" occurs once.
        EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR")) << "one error line";
    }
}

TEST(cli, mode1_loads_and_thresholds_the_stack)
{
    scratch_dir dir;
    std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(1, 3, 6, 9, 0.5));
    run_result r = run_orvane({prefix, "3", "1", "100", "255", "26", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The output must hold the echo with auto_realloc defaulted to 3, then the reading and
    // thresholding lines in this order, each time with six decimals.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^\narguments: .* 3 1 100 255 26 2 3\n"
                                                    "\nreading pngs\n"
                                                    "\nread pngs in [0-9]+\\.[0-9]{6} ms\n"
                                                    "\nthresholded volume to binary volume in [0-9]+\\.[0-9]{6} ms\n")))
        << r.out;
}

TEST(cli, mode1_refuses_a_slice_of_another_size_and_a_volume_too_large)
{
    scratch_dir dir;
    std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(1, 2, 6, 9, 0.5));
    png_fixture other;
    other.width = 9;
    other.height = 7;
    // The third slice has other dimensions, so the check against the first slice's size refuses
    // it.
    write_png(prefix + "000002.png", other);
    run_result r = run_orvane({prefix, "3", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("ERROR: greyscale_png_2_bytematrix: png_get_IHDR: should have the width and "
                                 "height of the first slice: " + prefix + "000002.png\n"));

    // 2147483647 slices make the volume's allocation fail as out of memory.
    r = run_orvane({prefix, "2147483647", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("ERROR: bytevolume_make: heap_allocate_zeroed: out of memory\n"));
}

TEST(cli, auto_realloc_beyond_any_volume_labels_a_small_stack)
{
    // 2147483647 blocks of rows x slices records, or the magnitude of -2147483648 taken as that:
    // the region arrays take what the stack can hold, so every mode runs as with a roomy value
    // and no growth step is needed.
    scratch_dir dir;
    const std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(17, 3, 8, 12, 0.4));
    // Timings differ between runs, so they are masked before outputs are compared.
    auto masked = [](const std::string& out) {
        return std::regex_replace(out, std::regex("[0-9]+\\.[0-9]{6} ms"), "T ms");
    };
    for (const char* mode : {"0", "1", "2"})
        for (const char* nbh : {"6", "26"}) {
            const std::string xml = prefix + "-128-255-" + nbh + ".xml";
            run_result roomy = run_orvane({prefix, "3", mode, "128", "255", nbh, "2", "1000"});
            ASSERT_EQ(roomy.status, 0) << roomy.out;
            // Only mode 0 writes the XML list.
            const std::vector<uint8_t> roomy_xml = *mode == '0' ? read_file(xml) : std::vector<uint8_t>{};
            for (const char* value : {"2147483647", "-2147483648"}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " cc" << nbh << " auto_realloc " << value);
                run_result r = run_orvane({prefix, "3", mode, "128", "255", nbh, "2", value});
                EXPECT_EQ(r.status, 0);
                // The roomy run echoes 1000, while both huge values echo 2147483647 (-2147483648
                // saturates), so that one field is swapped before comparing.
                EXPECT_EQ(masked(r.out), std::regex_replace(masked(roomy.out), std::regex(" 1000\n"), " 2147483647\n"));
                // A '|' would mark a growth step of the region arrays, which must not happen here.
                EXPECT_EQ(r.out.find('|'), std::string::npos);
                if (*mode == '0') {
                    EXPECT_EQ(read_file(xml), roomy_xml);
                }
            }
        }
}
