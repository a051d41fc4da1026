// What the PNG readers open: a regular file, or a link to one. Anything else is refused at once
// with the reader's open line: a pipe would block the run until some writer came, a device
// such as /dev/zero would be read for ever, a folder fails only at the first read. Every reader,
// and orvane in each of its modes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"

namespace {

constexpr int rows = 3, cols = 4;

struct reader_case {
    const char* name;
    const char* func;  // the function named in the error line
    bool stack;        // reads "<name>000000.png" and "<name>000001.png"; else the file name
    std::function<void(const std::string& name)> read;
};

const reader_case reader_cases[] = {
    {"bytematrix", "greyscale_png_2_bytematrix", false,
     [](const std::string& p) {
         bytematrix m = greyscale_png_2_bytematrix(p.c_str());
         bytematrix_free(&m);
     }},
    {"bytematrix_into", "greyscale_png_2_bytematrix", false,
     [](const std::string& p) {
         std::vector<unsigned char> b(rows * cols);
         greyscale_png_2_bytematrix(p.c_str(), b.data());
     }},
    {"bytematrix_of_a_size", "greyscale_png_2_bytematrix", false,
     [](const std::string& p) {
         std::vector<unsigned char> b(rows * cols);
         greyscale_png_2_bytematrix(p.c_str(), b.data(), rows, cols);
     }},
    {"ls3d_plain", "linesegmentation3d_png_threshbyte_bin_2_ls", true,
     [](const std::string& p) {
         linesegmentation3d v = linesegmentation3d_png_threshbyte_bin_2_ls(p.c_str(), 2, 128, 255);
         linesegmentation3d_free(&v);
     }},
    {"ls3d_stat", "linesegmentation3dstat_png_threshbyte_bin_2_ls", true,
     [](const std::string& p) {
         linesegmentation3dstat v = linesegmentation3dstat_png_threshbyte_bin_2_ls(p.c_str(), 2, 128, 255);
         linesegmentation3dstat_free(&v);
     }},
    {"ls3d_statbig", "linesegmentation3dstatbig_png_threshbyte_bin_2_ls", true,
     [](const std::string& p) {
         linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(p.c_str(), 2, 128, 255);
         linesegmentation3dstatbig_free(&v);
     }},
    {"ls2d_plain", "linesegmentation2d_png_threshbyte_bin_2_ls", false,
     [](const std::string& p) {
         linesegmentation2d im = linesegmentation2d_png_threshbyte_bin_2_ls(p.c_str(), 128, 255);
         linesegmentation2d_free(&im);
     }},
    {"ls2d_statbig", "linesegmentation2dstatbig_png_threshbyte_bin_2_ls", false,
     [](const std::string& p) {
         linesegmentation2dstatbig im = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(p.c_str(), 128, 255);
         linesegmentation2dstatbig_free(&im);
     }},
};

void PrintTo(const reader_case& r, std::ostream* os) { *os << r.name; }
std::string case_name(const testing::TestParamInfo<reader_case>& i) { return i.param.name; }

void write_slice(const std::string& path)
{
    png_fixture f;
    f.width = cols;
    f.height = rows;
    f.samples = {0, 255, 255, 0, 255, 0, 0, 255, 0, 0, 255, 255};
    write_png(path, f);
}

// Things at a slice's name that are not regular files; "pipe" is a FIFO in the same folder.
struct odd_file {
    const char* name;
    std::function<void(const scratch_dir& dir, const std::string& path)> make;
};

const odd_file odd_files[] = {
    {"fifo", [](const scratch_dir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    {"link_to_a_fifo",
     [](const scratch_dir& dir, const std::string& p) {
         ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
         ASSERT_EQ(symlink("pipe", p.c_str()), 0);
     }},
    {"folder", [](const scratch_dir&, const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
    {"link_to_dev_zero", [](const scratch_dir&, const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
};

class png_open : public testing::TestWithParam<reader_case> {};

TEST_P(png_open, anything_but_a_regular_file_is_refused_at_once)
{
    const reader_case& r = GetParam();
    for (const odd_file& odd : odd_files)
        for (int slice : {0, 1}) {
            if (slice == 1 && !r.stack) continue;
            SCOPED_TRACE(testing::Message() << odd.name << " as slice " << slice);
            scratch_dir dir;
            const std::string prefix = dir.file("s");
            const std::string path = slice_path(prefix, slice);
            if (r.stack) write_slice(slice_path(prefix, 1 - slice));
            odd.make(dir, path);
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    alarm(5);  // an open or a read that blocks ends by the alarm, not with status 1
                    r.read(r.stack ? prefix : path);
                },
                testing::ExitedWithCode(1),
                testing::Eq(std::string("ERROR: ") + r.func + ": fopen: not a regular file: " + path + "\n"));
        }
    if (!r.stack) {
        SCOPED_TRACE("/dev/zero");
        EXPECT_EXIT(
            {
                dup2(2, 1);
                alarm(5);
                r.read("/dev/zero");
            },
            testing::ExitedWithCode(1),
            testing::Eq(std::string("ERROR: ") + r.func + ": fopen: not a regular file: /dev/zero\n"));
    }
}

TEST_P(png_open, a_link_to_a_regular_file_reads)
{
    const reader_case& r = GetParam();
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    write_slice(dir.file("real/a.png"));
    write_slice(dir.file("real/b.png"));
    // slice 0 through two links, slice 1 through one
    ASSERT_EQ(symlink("real/a.png", dir.file("hop").c_str()), 0);
    const std::string prefix = dir.file("s");
    ASSERT_EQ(symlink("hop", slice_path(prefix, 0).c_str()), 0);
    ASSERT_EQ(symlink(dir.file("real/b.png").c_str(), slice_path(prefix, 1).c_str()), 0);
    child_result c = in_child([&] { r.read(r.stack ? prefix : slice_path(prefix, 0)); });
    EXPECT_EQ(c.status, 0) << c.out;
}

INSTANTIATE_TEST_SUITE_P(readers, png_open, testing::ValuesIn(reader_cases), case_name);

// orvane's readers: mode 0 the statbig line segments, mode 1 the byte volume, mode 2 the plain
// line segments. A pipe at slice 0 or slice 1 ends the run with its open line, and mode 0 leaves
// neither a list nor a temporary.
TEST(png_open_cli, a_slice_that_is_a_fifo_is_refused_at_once_in_every_mode)
{
    struct mode_case {
        const char* mode;
        const char* func;
    };
    const mode_case modes[] = {
        {"0", "linesegmentation3dstatbig_png_threshbyte_bin_2_ls"},
        {"1", "greyscale_png_2_bytematrix"},
        {"2", "linesegmentation3d_png_threshbyte_bin_2_ls"},
    };
    for (const mode_case& m : modes)
        for (int slice : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << ", slice " << slice << " a fifo");
            scratch_dir dir;
            const std::string prefix = dir.file("s");
            const std::string fifo = slice_path(prefix, slice);
            write_slice(slice_path(prefix, 1 - slice));
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            const std::set<std::string> before = names_in(dir.path());
            run_options o;
            o.alarm_seconds = 10;
            run_result r = run_orvane({prefix, "2", m.mode, "128", "255", "26", "1"}, o);
            EXPECT_EQ(r.status, 1) << (r.signal ? strsignal(r.signal) : "");
            const std::string line = std::string("\nERROR: ") + m.func + ": fopen: not a regular file: " + fifo + "\n";
            EXPECT_TRUE(r.out.size() >= line.size() && r.out.compare(r.out.size() - line.size(), line.size(), line) == 0)
                << r.out;
            EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR")) << "one error line";
            EXPECT_EQ(names_in(dir.path()), before);
        }
}

}  // namespace
