/*
 * Implements the test helpers for files and processes. scratch_dir makes a folder with mkdtemp and
 * removes it recursively on destruction, and write_png feeds a fixture to libpng row by row.
 * in_child forks to run a function with standard output piped back, and reports the child's peak
 * resident size. run_program forks and execs a program with stdin from /dev/null, stdout
 * redirected as standard_output says and stderr into a pipe, and drains both pipes before waiting
 * for it. kernel_lets puts in_child and become together to find out what the kernel lets another
 * user do to a file.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ls3d/slice_name.h"

scratch_dir::scratch_dir() : scratch_dir(std::filesystem::temp_directory_path().string()) {}

scratch_dir::scratch_dir(const std::string& parent)
{
    // mkdtemp replaces the trailing six X's in place, so pattern must be a writable buffer; on
    // success it names the created folder.
    std::string pattern = (std::filesystem::path(parent) / "orvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent);
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    // The error_code overload keeps the destructor from throwing: a folder already gone, or one
    // that cannot be removed, is silently left.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_png(const std::string& path, const png_fixture& f)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.color_type,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette image gets index 0 fully transparent; any other colour type gets the all-zero
    // colour as its transparent one.
    if (f.trns) {
        png_color_16 colour{};
        if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
            png_byte alpha = 0;
            png_set_tRNS(png, info, &alpha, 1, nullptr);
        } else {
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    // Two palette entries, black and white, so palette samples must be 0 or 1.
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    // Samples per pixel: RGB 3, grey with alpha 2, RGBA 4, and grey or palette 1. For example,
    // width 5 RGBA gives per_row 20.
    int channels = f.color_type == PNG_COLOR_TYPE_RGB ? 3 : f.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                 : f.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    int per_row = f.width * channels;
    // Below 8 bits each row byte holds one sample, and libpng packs them into bits.
    if (f.bit_depth < 8) png_set_packing(png);
    // 16-bit samples go in low byte first (see the loop below), and libpng swaps them into PNG's
    // big-endian order.
    if (f.bit_depth == 16) png_set_swap(png);
    std::vector<uint8_t> row(static_cast<size_t>(per_row) * (f.bit_depth == 16 ? 2 : 1));
    // For Adam7 this returns the pass count, and every pass is fed all the full rows again; libpng
    // picks out that pass's pixels.
    int passes = f.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < f.height; y++) {
            for (int i = 0; i < per_row; i++) {
                // samples must hold height * per_row values, row-major; for example, row 2 of a
                // 5-wide RGBA image starts at index 40.
                uint16_t s = f.samples.empty() ? 0 : f.samples[static_cast<size_t>(y) * per_row + i];
                if (f.bit_depth == 16) {
                    row[2 * i] = static_cast<uint8_t>(s & 0xff);
                    row[2 * i + 1] = static_cast<uint8_t>(s >> 8);
                } else {
                    row[i] = static_cast<uint8_t>(s);
                }
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // An empty file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    // Throws when the folder cannot be opened.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failure to open or to write leaves the stream failed, and both throw here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string slice_path(const std::string& prefix, int z)
{
    std::string name(prefix.size() + 16, '\0');  // room for "-2147483648.png" and the zero
    if (!format_slice_name(name.data(), name.size(), prefix.c_str(), z))
        throw std::runtime_error("no room for the slice name: " + prefix);
    // Trims the buffer to the length format_slice_name actually wrote.
    name.resize(std::strlen(name.c_str()));
    return name;
}

bool set_file_flags(const std::string& path, int flags)
{
    // O_NONBLOCK keeps a FIFO or device from blocking the open, and O_NOFOLLOW refuses a symlink,
    // so the flags land on path itself.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int now = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    if (ok) {
        // Only the append and immutable bits are replaced, and the file's other flags are kept.
        // For example, flags = FS_IMMUTABLE_FL on an append-only file clears append and sets
        // immutable.
        now = (now & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
        ok = ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    }
    close(fd);
    return ok;
}

void write_stack(const std::string& prefix, const grid& g, uint8_t fg, uint8_t bg)
{
    // Each slice becomes its own 8-bit grey PNG, with samples indexed y * cols + x.
    for (int z = 0; z < g.slices; z++) {
        png_fixture f;
        f.width = g.cols;
        f.height = g.rows;
        f.samples.resize(static_cast<size_t>(g.rows) * g.cols);
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++)
                f.samples[static_cast<size_t>(y) * g.cols + x] = g.at(z, y, x) ? fg : bg;
        write_png(slice_path(prefix, z), f);
    }
}

child_result in_child(const std::function<void()>& f)
{
    int fds[2];
    // A pipe failure returns the default result, status -1.
    if (pipe(fds) != 0) return {};
    // Flushing before fork keeps stdio's buffered output from being written a second time by the
    // child.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        f();
        std::fflush(stdout);
        // _exit skips the atexit handlers and static destructors that the child inherited from the
        // test process.
        _exit(0);
    }
    // With its own write end closed, the parent's read sees end of file once every copy held by
    // the child is gone.
    close(fds[1]);
    child_result r;
    char buffer[4096];
    // Reading to the end before waiting means a child that prints more than the pipe holds cannot
    // block forever.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 supplies the rusage; on Linux ru_maxrss is in kilobytes. A child ended by a signal
    // leaves status at -1.
    wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.max_rss_kib = usage.ru_maxrss;
    return r;
}

namespace {

// Reads both pipes to their ends, whichever fills first.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    int open_pipes = 0;
    // poll ignores negative descriptors, so only the valid ones are counted as open.
    for (pollfd& p : fds) open_pipes += p.fd >= 0;
    char buffer[4096];
    while (open_pipes > 0) {
        // Blocks until either pipe has data or hangs up. EINTR retries, and any other error stops
        // reading with what has been gathered.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_pipes--;
            }
        }
    }
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       standard_output where)
{
    run_options options;
    options.cwd = cwd;
    options.where = where;
    return run_program(program, args, options);
}

run_result run_program(const std::string& program, const std::vector<std::string>& args, const run_options& options)
{
    const std::string& cwd = options.cwd;
    const standard_output where = options.where;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // A descriptor that landed on 0 to 2 (a standard one was closed) is kept, because closing
        // it would undo the dup2.
        if (devnull > 2) close(devnull);
        if (where == standard_output::pipe) {
            dup2(out_pipe[1], 1);
        } else if (where == standard_output::full) {
            // Every write to /dev/full fails with ENOSPC.
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            close(full);
        } else if (where == standard_output::broken_pipe) {
            int broken[2];
            if (pipe(broken) != 0) _exit(127);
            close(broken[0]);
            dup2(broken[1], 1);
            close(broken[1]);
            // An ignored SIGPIPE survives execv, so the default action is restored and the
            // program's first write kills it instead of returning EPIPE.
            signal(SIGPIPE, SIG_DFL);
        } else {
            // Writes to a closed descriptor fail with EBADF.
            close(1);
        }
        dup2(err_pipe[1], 2);
        // All four original pipe ends are closed, so the parent's reads end when the program
        // exits.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        close_other_descriptors();
        // chdir runs before rights are dropped, and a failure reports 127, the same as a failed
        // exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        const auto uid = static_cast<uid_t>(options.uid);
        // With uid set, the group number equals uid; an empty groups list uses become(uid), which
        // clears the supplementary groups.
        if (options.uid >= 0 && !(options.groups.empty() ? become(uid) : become(uid, uid, options.groups))) _exit(127);
        // kept across execv
        if (options.alarm_seconds > 0) alarm(options.alarm_seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // execv returns only on failure.
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r;
    read_both(out_pipe[0], err_pipe[0], r.out, r.err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death gives status -1 and sets signal; a normal exit leaves signal at 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

bool become(uid_t uid)
{
    // Already that effective user: nothing is changed, and the groups are kept.
    if (uid == geteuid()) return true;
    return become(uid, static_cast<gid_t>(uid), {});
}

bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    // setgroups and setgid need root, so both must come before setuid gives it up; evaluation
    // stops at the first failure.
    return setgroups(groups.size(), groups.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

kernel_answer kernel_lets(const std::string& path, uid_t uid, const std::vector<gid_t>& groups)
{
    // A sibling file in path's folder, for example "/a/b/f" gives "/a/b/.kernel_lets". A path
    // without '/' gives rfind npos, and npos + 1 is 0, so the current folder.
    const std::string own = path.substr(0, path.rfind('/') + 1) + ".kernel_lets";
    child_result r = in_child([&] {
        // Exit status 2 makes the parent throw below.
        if (!(groups.empty() ? become(uid) : become(uid, uid, groups))) _exit(2);
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        std::printf("%c", fd >= 0 ? 'w' : '-');
        if (fd >= 0) close(fd);
        // O_EXCL refuses to reuse a file of that name that is already there.
        fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;  // nothing of its own to rename: the folder is not its to write
        close(fd);
        if (rename(own.c_str(), path.c_str()) == 0)
            std::printf("r");
        else
            unlink(own.c_str());
    });
    // Any nonzero status throws, including -1 when the child was killed.
    if (r.status != 0) throw std::runtime_error("cannot take the rights of user " + std::to_string(uid));
    return {r.out.find('w') != std::string::npos, r.out.find('r') != std::string::npos};
}

void close_other_descriptors()
{
    // close_range closes every descriptor from 3 up in one call.
    if (close_range(3, ~0u, 0) == 0) return;
    // kernels before 5.9
    for (long fd = 3, end = sysconf(_SC_OPEN_MAX); fd < end; fd++) close(static_cast<int>(fd));
}

const char* orvane_executable() { return ORVANE_EXE; }

run_result run_orvane(const std::vector<std::string>& args, const std::string& cwd, standard_output where)
{
    return run_program(orvane_executable(), args, cwd, where);
}

run_result run_orvane(const std::vector<std::string>& args, const run_options& options)
{
    return run_program(orvane_executable(), args, options);
}
