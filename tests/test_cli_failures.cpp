// What orvane's user sees when a run fails: one line that begins with "ERROR: " on a line of its
// own, whatever was printed before it and whatever the names hold, and status 1, also when the
// failure is standard output itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

using testing::HasSubstr;
using testing::Not;

namespace {

std::string file_text(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Every line of out that holds "ERROR" begins with it, and there is one such line.
void expect_one_error_line(const std::string& out)
{
    size_t at = out.find("ERROR");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << "the line does not begin with ERROR: " << out.substr(at > 40 ? at - 40 : 0);
    EXPECT_EQ(at, out.rfind("ERROR")) << "more than one error line";
    EXPECT_EQ(out.find('\n', at), out.size() - 1) << "the error line is not the last line";
}

}  // namespace

TEST(cli_failures, error_line_after_growth_marks_begins_its_line)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
#else
    // Noise that needs many region records; under a cap on the address space the region array's
    // growth fails in one of the modes' labellings, after some "|" marks. Where the cap falls
    // depends on the build, so caps are tried from low to high until one fails that way.
    scratch_dir dir;
    const std::string prefix = dir.file("n");
    write_stack(prefix, random_grid(41, 32, 256, 256, 0.22));
    for (const char* mode : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        bool seen = false;
        for (int mib = 8; mib <= 512 && !seen; mib += 4) {
            const std::string cap = "ulimit -v " + std::to_string(mib << 10) + " && exec \"$0\" \"$@\"";
            run_result r = run_program("/bin/sh", {"-c", cap, orvane_executable(), prefix, "32", mode, "128", "255", "6", "2", "1"});
            if (r.status == 0) break;  // enough room from here on
            size_t error = r.out.find("ERROR: ");
            if (error == std::string::npos || r.out.find("out of memory") == std::string::npos ||
                r.out.find('|') == std::string::npos)
                continue;
            seen = true;
            EXPECT_EQ(r.status, 1);
            expect_one_error_line(r.out);
            EXPECT_EQ(r.out[error - 1], '\n');
            EXPECT_THAT(r.out, testing::ContainsRegex("\\|\nERROR: [a-z0-9_]+: heap_[a-z_]+: out of memory\n$"));
        }
        EXPECT_TRUE(seen) << "no cap made the labelling fail after a growth mark";
    }
#endif
}

TEST(cli_failures, under_a_cap_on_the_address_space_a_run_ends_as_the_cap_allows)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
#else
    // 128 slices of 512 x 512 in blobs, half of it foreground: about 1.9 M line segments. Where
    // the heap held address space of its own beyond what it uses, the small caps would fail.
    scratch_dir dir;
    const std::string prefix = dir.file("b");
    write_stack(prefix, blob_grid(2, 128, 512, 512, 0.5, 2));
    const run_result uncapped = run_orvane({prefix, "128", "0", "128", "255", "26", "1", "3"});
    ASSERT_EQ(uncapped.status, 0) << uncapped.out;
    const struct {
        const char* mode;
        int mib;
        bool completes;
    } cases[] = {{"2", 80, true}, {"2", 40, false}, {"0", 80, true}, {"0", 40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + " under " + std::to_string(c.mib) + " MiB");
        const std::string cap = "ulimit -v " + std::to_string(c.mib << 10) + " && exec \"$0\" \"$@\"";
        const run_result r =
            run_program("/bin/sh", {"-c", cap, orvane_executable(), prefix, "128", c.mode, "128", "255", "26", "1", "3"});
        if (c.completes) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_THAT(r.out, Not(HasSubstr("ERROR")));
            if (std::string(c.mode) == "0") {
                EXPECT_EQ(r.out, uncapped.out);
            }
        } else {
            EXPECT_EQ(r.status, 1);
            expect_one_error_line(r.out);
            EXPECT_THAT(r.out, HasSubstr(": out of memory\n"));
        }
    }
#endif
}

TEST(cli_failures, names_print_on_one_line)
{
    scratch_dir dir;
    struct name_case {
        std::string prefix;  // under dir
        std::string printed;
    };
    const name_case cases[] = {
        {"nl\nline", "nl\\nline"},
        {"tab\tx\x01y\x1b[2J\x7f", "tab\\tx\\x01y\\x1b[2J\\x7f"},
        {"with space \xc3\xa9 \xe4\xb8\xad back\\slash", "with space \xc3\xa9 \xe4\xb8\xad back\\\\slash"},
        // NEL, and a lone CSI byte that is not UTF-8
        {"c1\xc2\x85line\x9b" "2J", "c1\\xc2\\x85line\\x9b2J"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.printed);
        const std::string prefix = dir.file(c.prefix);
        const std::string printed = dir.file(c.printed);
        for (const char* mode : {"0", "1", "2"}) {
            run_result r = run_orvane({prefix, "2", mode});
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.out, HasSubstr("\narguments: " + printed + " 2 " + mode + " 128 255 26 100 3\n"));
            EXPECT_THAT(r.out, HasSubstr("\nERROR: "));
            EXPECT_THAT(r.out, HasSubstr(": fopen: " + printed + "000000.png\n"));
            expect_one_error_line(r.out);
        }
    }
}

TEST(cli_failures, lost_standard_output_is_a_failure)
{
    scratch_dir dir;
    const std::string prefix = dir.file("s");
    write_stack(prefix, random_grid(42, 3, 20, 20, 0.5));
    const std::string xml = prefix + "-128-255-26.xml";
    ASSERT_EQ(run_orvane({prefix, "3", "0"}).status, 0);
    const std::string complete = file_text(xml);
    std::remove(xml.c_str());

    for (standard_output where : {standard_output::full, standard_output::closed}) {
        for (const char* mode : {"0", "1", "2"}) {
            SCOPED_TRACE(std::string(where == standard_output::full ? "full" : "closed") + ", mode " + mode);
            run_result r = run_orvane({prefix, "3", mode, "128", "255", "26", "2"}, "", where);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ERROR: main: fflush: write failed: standard output\n");
            // a complete list stays: only its totals were lost
            if (mode[0] == '0') {
                EXPECT_TRUE(file_text(xml) == complete);
                std::remove(xml.c_str());
            }
        }
        // a failure of its own goes where it can be read too
        run_result missing = run_orvane({dir.file("missing"), "1"}, "", where);
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "ERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: fopen: " + dir.file("missing") +
                                   "000000.png\n");
    }
}
