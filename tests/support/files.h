// Files and processes for tests: scratch folders, PNG fixtures written with libpng directly,
// slice stacks, and running the orvane executable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/reference.h"

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class scratch_dir {
public:
    scratch_dir();
    // one in the given folder (such as a mount point)
    explicit scratch_dir(const std::string& parent);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct png_fixture {
    int width = 1, height = 1;
    int bit_depth = 8;
    int color_type = 0;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    bool trns = false;
    std::vector<uint16_t> samples;  // one per pixel (grey) or per channel, row-major; empty: zeros
};

void write_png(const std::string& path, const png_fixture& f);
std::vector<uint8_t> read_file(const std::string& path);
// The file's bytes as a string.
std::string text_of(const std::string& path);
// The names in a folder, "." and ".." not among them.
std::set<std::string> names_in(const std::string& folder);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Marks a file append-only or immutable as chattr +a and +i do: flags holds FS_APPEND_FL and
// FS_IMMUTABLE_FL bits, 0 clears both. False where the file system or the caller's rights do not
// allow it.
bool set_file_flags(const std::string& path, int flags);

// Clears a file's append-only and immutable flags when it goes, so that its folder can be removed.
class file_flags_cleared {
public:
    explicit file_flags_cleared(std::string path) : path_(std::move(path)) {}
    ~file_flags_cleared() { set_file_flags(path_, 0); }
    file_flags_cleared(const file_flags_cleared&) = delete;
    file_flags_cleared& operator=(const file_flags_cleared&) = delete;

private:
    std::string path_;
};

// The file name of slice z under prefix, as the readers open it (ls3d/slice_name.h).
std::string slice_path(const std::string& prefix, int z);
// Slice z of g as slice_path(prefix, z), 8-bit grey; foreground voxels get fg, others bg.
void write_stack(const std::string& prefix, const grid& g, uint8_t fg = 255, uint8_t bg = 0);

struct run_result {
    int status = -1;  // exit status; -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it; 0 when it exited
    std::string out;  // standard output
    std::string err;  // standard error
};

// Where the program's standard output goes: a pipe read into run_result::out, the full device
// (every write fails), nowhere (the descriptor closed), or a pipe whose read end was closed
// before the program started (SIGPIPE at its default action).
enum class standard_output { pipe, full, closed, broken_pipe };

struct run_options {
    std::string cwd;  // empty: the caller's
    standard_output where = standard_output::pipe;
    // SIGALRM ends the program after this many seconds (0: never), so that a call that blocks
    // fails the test instead of hanging it
    unsigned alarm_seconds = 0;
    int uid = -1;  // run as this user and group (the caller must be root); -1: as the caller
    std::vector<gid_t> groups;  // with uid: its supplementary groups
};

struct child_result {
    int status = -1;        // exit status, -1 when the child did not exit normally
    std::string out;        // its standard output
    long max_rss_kib = 0;   // its peak resident size
};

// f in a child process with standard output into a pipe; the child ends with f's own exit, or
// with status 0 when f returns.
child_result in_child(const std::function<void()>& f);

// In a child: the rights of uid alone, with the group of the same number (the caller must be
// root, unless it is uid already). False when they could not be taken.
bool become(uid_t uid);
// In a child: the rights of uid, with group gid and the supplementary groups given (the caller
// must be root).
bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// What the kernel lets a user (uid, its group of the same number and groups) do with the existing
// file at path: open it for writing, truncated as `>` does, and rename a file of its own from the
// same folder over it. On a twin of the layout to be tested: the file is truncated, and may be
// replaced by an empty one.
struct kernel_answer {
    bool writes = false;
    bool renames_over = false;
};
kernel_answer kernel_lets(const std::string& path, uid_t uid, const std::vector<gid_t>& groups = {});

// In a child about to exec: every descriptor above the standard ones closed, those that the
// test's process was given by whatever started it too.
void close_other_descriptors();

// The path of the built orvane.
const char* orvane_executable();

// Runs the built orvane (or another program when program is given) with args; stdin is empty,
// and no descriptor but the standard ones is open in it.
run_result run_orvane(const std::vector<std::string>& args, const std::string& cwd = "",
                      standard_output where = standard_output::pipe);
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "", standard_output where = standard_output::pipe);
run_result run_orvane(const std::vector<std::string>& args, const run_options& options);
run_result run_program(const std::string& program, const std::vector<std::string>& args, const run_options& options);
