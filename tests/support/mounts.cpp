/*
 * Mounts a folder through bindfs, a FUSE file system, at a scratch mount point for tests. bindfs
 * runs in the foreground as a child process, and start waits until this process's mount table
 * shows the point. A missing precondition or a failed mount leaves its reason in why_not_ instead
 * of throwing. unmount detaches the mount and reaps bindfs, escalating to SIGTERM and then
 * SIGKILL. unnamed_files_error checks whether a folder supports O_TMPFILE files that are reachable
 * through /proc.
 */
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The program's path in PATH (the system's usual folders when unset); empty when none.
std::string in_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry stands for the current folder.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Whether something is mounted at folder, as this process's mount table says.
bool is_mount_point(const std::string& folder)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth mountinfo field is the mount point, and it is compared exactly as written.
        if (fields >> id >> parent >> device >> root >> point && point == folder) return true;
    }
    return false;
}

void sleep_ms(long ms)
{
    // For example, 1500 ms gives {1, 500000000}.
    timespec t{ms / 1000, ms % 1000 * 1000000};
    nanosleep(&t, nullptr);
}

// Waits for pid at most ms milliseconds; true when it ended (and was reaped).
bool reaped_within(pid_t pid, long ms, int* status)
{
    for (long waited = 0;; waited++) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        // ECHILD means no such child is left to wait for, which counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (waited >= ms) return false;
        sleep_ms(1);
    }
}

std::string text_of_descriptor(int fd)
{
    std::string text;
    char buffer[512];
    // pread from the growing offset reads the memory file from its start, whatever offset bindfs's
    // writes left behind.
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bindfs_mount::bindfs_mount() : own_source_(std::make_unique<scratch_dir>()), source_(own_source_->path()) { start(); }

bindfs_mount::bindfs_mount(const std::string& source) : source_(source) { start(); }

void bindfs_mount::start()
{
    const std::string bindfs = in_path("bindfs");
    if (geteuid() != 0) {
        why_not_ = "mounting needs root";
    } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = std::string("no /dev/fuse: ") + std::strerror(errno);
    } else if (bindfs.empty()) {
        why_not_ = "no bindfs in PATH (Debian's package bindfs)";
    }
    if (!why_not_.empty()) return;
    std::error_code error;
    // canonical, because mountinfo lists resolved paths, so a temporary folder reached through a
    // symlink still matches.
    const std::string point = std::filesystem::canonical(point_.path(), error).string();
    // bindfs's own words when it fails; a file, so that it never blocks on it
    const int errors = memfd_create("bindfs-errors", MFD_CLOEXEC);
    if (errors < 0 || error) {
        why_not_ = "no memory file or no mount point";
        if (errors >= 0) close(errors);
        return;
    }
    // -f keeps bindfs in the foreground, so the forked pid is the FUSE daemon itself, and unmount
    // can wait for it.
    std::vector<std::string> args{bindfs, "-f", source_, point};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pid is taken before fork so that the child can tell whether the parent died before prctl
    // took effect.
    const pid_t parent = getpid();
    daemon_ = fork();
    if (daemon_ == 0) {
        // gone with the thread that mounted, should this process end first: FUSE unmounts on SIGTERM
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that is already gone would never trigger the death signal.
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(errors, 2);
        close_other_descriptors();
        // Ignored signals and the blocked mask survive execv, so both are reset to let SIGTERM
        // reach bindfs. signal fails for SIGKILL and SIGSTOP, and the loop goes on.
        for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (daemon_ < 0) {
        why_not_ = std::string("fork: ") + std::strerror(errno);
        close(errors);
        return;
    }
    // Polls every 2 ms. bindfs exiting before the point appears counts as failure, and its stderr
    // text becomes the reason.
    for (long waited = 0; !is_mount_point(point); waited += 2) {
        int status = 0;
        if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            why_not_ = "bindfs could not mount: " + text_of_descriptor(errors);
            break;
        }
        // About 10 s of sleeps; unmount then stops the daemon.
        if (waited > 10000) {
            why_not_ = "bindfs did not mount within 10 s";
            unmount();
            break;
        }
        sleep_ms(2);
    }
    // Reached on every path after a successful fork, so the memory file is always released.
    close(errors);
}

bindfs_mount::~bindfs_mount() { unmount(); }

void bindfs_mount::unmount()
{
    // There is no daemon to stop, so there is nothing to unmount.
    if (daemon_ < 0) return;
    std::error_code error;
    const std::string point = std::filesystem::canonical(point_.path(), error).string();
    // A process of the test's that still has a file open there holds it: then it is detached, and
    // goes when the last such file is closed.
    if (umount2(point.c_str(), 0) != 0 && errno != EINVAL) umount2(point.c_str(), MNT_DETACH);
    int status = 0;
    // Once unmounted, bindfs normally exits by itself. It gets 10 s, then SIGTERM and 5 s more,
    // then SIGKILL and a blocking wait.
    if (!reaped_within(daemon_, 10000, &status)) {
        kill(daemon_, SIGTERM);
        if (!reaped_within(daemon_, 5000, &status)) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, &status, 0);
        }
        // Detaches anything a killed daemon left mounted.
        umount2(point.c_str(), MNT_DETACH);
    }
    // Marks the mount gone, so a later call, such as the destructor's after an explicit unmount,
    // does nothing.
    daemon_ = -1;
}

// Returns 0 when an O_TMPFILE file works in folder. Otherwise it returns open's errno (such as
// EOPNOTSUPP), or ENOENT when the /proc/self/fd link does not reach the file.
int unnamed_files_error(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    struct stat through, direct;
    // The inode seen through the /proc link must match fstat's on the descriptor itself.
    const bool reached = stat(link.c_str(), &through) == 0 && fstat(fd, &direct) == 0 && through.st_ino == direct.st_ino;
    close(fd);
    return reached ? 0 : ENOENT;
}
