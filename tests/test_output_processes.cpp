// The writers' temporaries in the processes of a library caller (tests/write_host.cpp, a program
// of its own, so that every run starts with the library's signal state fresh) and in orvane run
// as a PID namespace's init, in both their forms: unnamed where the folder's file system makes
// unnamed files (a local scratch folder), a hidden name beside the file elsewhere (a bindfs mount,
// FUSE). A caught signal ends the process and leaves none whichever thread takes it, also when it
// comes on two threads at once; the end of the process takes the writes still under way, however
// slow, and a host that joins its writers at exit has them whole; a fault of the kernel's calls is
// reported or overcome; nothing ends the process so that an unnamed one is left; a child (forked, cloned
// into a PID namespace of its own, or sharing its parent's memory) leaves its parent's alone and
// does not hang in its own first write; a cancelled write ends its file first; an abandoned one is
// still cleaned up; the caller's own signal handling and umask stay as the caller set them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mounts.h"
#include "tests/support/volumes.h"

namespace {

const char* host() { return ORVANE_WRITE_HOST; }

#if defined(__SANITIZE_ADDRESS__)
// the hosts run several times slower there
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The bytes of one complete write of the host's image, or of its large one.
std::string good_png(bool large = false)
{
    scratch_dir dir;
    const std::string path = dir.file("image.png");
    run_result r = large ? run_program(host(), {"once", path, "large"}) : run_program(host(), {"once", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return text_of(path);
}

// In a child about to exec: standard input, and output unless given, from and to /dev/null, no
// other descriptor, the caught signals at their default action as a shell leaves them.
[[noreturn]] void exec_quietly(const std::vector<char*>& argv, int out = -1)
{
    int devnull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++) dup2(fd == 1 && out >= 0 ? out : devnull, fd);
    if (devnull > 2) close(devnull);
    close_other_descriptors();
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at exit takes the sanitizer's allocator locks, which an exit() from a
    // host's signal handler may find held by the code it interrupted; abandoned writes leak.
    const char* options = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
#endif
    execv(argv[0], argv.data());
    _exit(127);
}

std::vector<char*> argv_of(const char* program, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

struct started {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output, when asked for
};

// The program, its standard error nowhere, its standard output into a pipe when asked for and
// nowhere otherwise.
started start_program(const char* program, const std::vector<std::string>& args, bool read_output = false)
{
    std::vector<char*> argv = argv_of(program, args);
    int fds[2] = {-1, -1};
    if (read_output && pipe2(fds, O_CLOEXEC) != 0) return {};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) exec_quietly(argv, fds[1]);
    if (fds[1] >= 0) close(fds[1]);
    // read once the host has ended, whatever else may still hold the write end
    if (fds[0] >= 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {pid, fds[0]};
}

// The host in the given shape.
started start_host(const std::vector<std::string>& args, bool read_output = false)
{
    return start_program(host(), args, read_output);
}

double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct ending {
    int status = 0;          // as waitpid gives it
    bool timed_out = false;  // killed with SIGKILL when the time was up
    std::string out;         // standard output, when it was read
    bool exited(int code) const { return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool signalled(int sig) const { return !timed_out && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

std::string describe(const ending& e)
{
    if (e.timed_out) return "still running when its time was up";
    if (WIFEXITED(e.status)) return "exit status " + std::to_string(WEXITSTATUS(e.status));
    if (WIFSIGNALED(e.status)) return std::string("ended by ") + strsignal(WTERMSIG(e.status));
    return "wait status " + std::to_string(e.status);
}

// Waits for the process at most the given seconds; then kills it.
ending end_of(const started& s, double seconds)
{
    ending e;
    const double deadline = seconds_now() + seconds;
    while (waitpid(s.pid, &e.status, WNOHANG) != s.pid) {
        if (seconds_now() > deadline) {
            e.timed_out = true;
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &e.status, 0);
            break;
        }
        usleep(100);
    }
    if (s.out >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(s.out, buffer, sizeof buffer)) > 0;) e.out.append(buffer, static_cast<size_t>(n));
        close(s.out);
    }
    return e;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names in a folder but a FUSE daemon's own: where a file that a process still has open is
// removed, the daemon keeps it as ".fuse_hidden..." until the process lets go of it (at its end, a
// moment after the test sees the end).
std::set<std::string> names_left(const std::string& folder)
{
    std::set<std::string> names = names_in(folder);
    std::erase_if(names, [](const std::string& n) { return n.rfind(".fuse_hidden", 0) == 0; });
    return names;
}

// Polls for the host's first file, within a generous bound: a host that writes nothing fails
// the trial instead of hanging it.
bool wait_for_file(const std::string& path)
{
    for (int i = 0; i < 200000; i++) {
        if (exists(path)) return true;
        usleep(50);
    }
    return false;
}

// What trials left in their folders: temporaries, files that are not want, and no file at
// written, where one was written whole before the end came.
struct leftovers {
    int temporaries = 0, incomplete = 0, missing = 0;
    std::string example;

    void look(const std::string& folder, const std::string& want, const std::string& written = "")
    {
        bool temporary = false, other = false;
        missing += !written.empty() && !exists(folder + "/" + written);
        for (const std::string& n : names_left(folder)) {
            if (n[0] == '.') {
                temporary = true;
                example = n;
            } else if (text_of(folder + "/" + n) != want) {
                other = true;
            }
        }
        temporaries += temporary;
        incomplete += other;
    }
};

// Processes as init of a PID namespace of their own: a relay forks, enters a new namespace and
// forks the init, then reports the init's pid (as the test sees it) and its wait status.
struct init_run {
    pid_t relay = -1;
    pid_t init = -1;
    int report = -1;
};

bool pid_namespaces_allowed()
{
    if (geteuid() != 0) return false;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool read_within(int fd, void* to, size_t n, double seconds)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    return read(fd, to, n) == static_cast<ssize_t>(n);
}

init_run start_init(const char* program, const std::vector<std::string>& args)
{
    std::vector<char*> argv = argv_of(program, args);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::fflush(stdout);
    init_run run;
    run.relay = fork();
    if (run.relay == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(127);
        pid_t init = fork();
        if (init == 0) exec_quietly(argv);
        int status = 0;
        if (write(fds[1], &init, sizeof init) != sizeof init || waitpid(init, &status, 0) != init) _exit(127);
        _exit(write(fds[1], &status, sizeof status) == sizeof status ? 0 : 127);
    }
    close(fds[1]);
    run.report = fds[0];
    if (!read_within(run.report, &run.init, sizeof run.init, 10)) {
        kill(run.relay, SIGKILL);
        waitpid(run.relay, nullptr, 0);
        close(run.report);
        return {};
    }
    return run;
}

ending end_of(init_run& run, double seconds)
{
    ending e;
    if (!read_within(run.report, &e.status, sizeof e.status, seconds)) {
        e.timed_out = true;
        // from outside its namespace, the one signal its init cannot refuse
        if (run.init > 0) kill(run.init, SIGKILL);
        if (!read_within(run.report, &e.status, sizeof e.status, 10)) kill(run.relay, SIGKILL);
    }
    waitpid(run.relay, nullptr, 0);
    close(run.report);
    return e;
}

// The line of /proc/<pid>/status that begins with key, the key taken off; empty when none.
std::string status_line(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "";
}

// Whether the process runs program and has a handler of its own for sig. Until its exec, a
// child of the tests' process has that process's handlers, the library's among them.
bool catches(pid_t pid, const char* program, int sig)
{
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
        std::filesystem::canonical(program, error))
        return false;
    const std::string mask = status_line(pid, "SigCgt:");
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (sig - 1)) & 1;
}

// R, S, T (stopped), Z...; 0 when the process is gone.
char state_of(pid_t pid)
{
    const std::string state = status_line(pid, "State:");
    const size_t at = state.find_first_not_of(" \t");
    return at == std::string::npos ? 0 : state[at];
}

std::string canonical(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path p = std::filesystem::canonical(folder, error);
    return error ? folder : p.string();
}

// A temporary that a process has open for a file in a folder, as its descriptor leads to it.
struct temporary_seen {
    std::string text;  // the link's text: "<folder>/.<name>.XXXXXX" or "<folder>/#<inode> (deleted)"
    struct stat st;    // of the file it stands for
    bool named() const { return text.substr(text.rfind('/') + 1)[0] == '.'; }
    bool unnamed() const
    {
        const std::string deleted = " (deleted)";
        return text.substr(text.rfind('/') + 1)[0] == '#' && text.size() > deleted.size() &&
               text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0;
    }
};

// The first of the process's descriptors open on a temporary in folder (given as the kernel names
// it): its link in /proc.
std::optional<std::string> temporary_in(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(fds, error)) {
        std::error_code gone;
        const std::string text = std::filesystem::read_symlink(e.path(), gone).string();
        if (gone || text.size() <= folder.size() + 1 || text.compare(0, folder.size() + 1, folder + "/") != 0) continue;
        const char first = text[folder.size() + 1];
        if (first == '.' || first == '#') return e.path().string();
    }
    return std::nullopt;
}

// Watches the process until a temporary of it in folder holds at least least bytes; nothing when
// the process ended first, or after the given seconds. Once one is open, its descriptor alone is
// looked at, closely: a short write is not missed.
std::optional<temporary_seen> watch_for_temporary(pid_t pid, const std::string& folder, long least, double seconds)
{
    for (const double deadline = seconds_now() + seconds; seconds_now() < deadline;) {
        const std::optional<std::string> link = temporary_in(pid, folder);
        if (!link) {
            const char state = state_of(pid);
            if (state == 0 || state == 'Z') break;
            continue;
        }
        const auto text_now = [&link] {
            char text[PATH_MAX];
            const ssize_t n = readlink(link->c_str(), text, sizeof text);
            return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
        };
        temporary_seen seen{text_now(), {}};
        // until it is closed or takes its name
        while (text_now() == seen.text && stat(link->c_str(), &seen.st) == 0 && seconds_now() < deadline)
            if (seen.st.st_size >= least) return seen;
    }
    return std::nullopt;
}

// The folders that the trials of a test run in.
enum class folder_kind { scratch, bindfs };

void PrintTo(folder_kind kind, std::ostream* out) { *out << (kind == folder_kind::scratch ? "scratch" : "bindfs"); }

}  // namespace

// A test on a local scratch folder, whose file system (ext4 or tmpfs here) makes unnamed files, and
// on a bindfs mount of one, which does not: the library's two forms of temporary. Each trial runs
// in a fresh folder under base().
class output_processes_in : public testing::TestWithParam<folder_kind> {
protected:
    void SetUp() override
    {
        if (GetParam() == folder_kind::bindfs) {
            mount_ = std::make_unique<bindfs_mount>();
            if (!mount_->mounted()) GTEST_SKIP() << "no bindfs mount: " << mount_->why_not();
            // the named form is what it is here for
            ASSERT_EQ(unnamed_files_error(mount_->path()), EOPNOTSUPP) << "O_TMPFILE on the bindfs mount";
        } else {
            local_ = std::make_unique<scratch_dir>();
        }
    }
    const std::string& base() const { return mount_ ? mount_->path() : local_->path(); }

private:
    std::unique_ptr<scratch_dir> local_;
    std::unique_ptr<bindfs_mount> mount_;
};

INSTANTIATE_TEST_SUITE_P(forms, output_processes_in, testing::Values(folder_kind::scratch, folder_kind::bindfs),
                         [](const testing::TestParamInfo<folder_kind>& info) {
                             return info.param == folder_kind::scratch ? "a_scratch_folder" : "a_bindfs_mount";
                         });

// A caught signal removes the temporaries and ends the process as it would have, at a random
// point of a write, once the first is done: taken by an idle thread while another writes (which
// must not make a temporary after the handler looked), within the one thread's writes of 3-byte
// files through the output files directly (where a handler inside the library's short sections
// would wait for its own thread's section, or miss the temporary being made), SIGPIPE as the
// others whether it comes from outside or from a write into a pipe without a reader (the test's
// process may ignore SIGPIPE; the host starts with it at the default action).
TEST_P(output_processes_in, a_caught_signal_ends_the_host_and_leaves_no_temporary)
{
    struct signal_case {
        const char* name;
        const char* shape;
        int sent;  // from outside; 0 when the host brings it on itself
        int ends_by;
        int trials;
    };
    const signal_case cases[] = {
        {"SIGTERM taken by an idle thread", "thread", SIGTERM, SIGTERM, 200},
        {"SIGTERM within the writing thread", "bytes", SIGTERM, SIGTERM, 100},
        {"SIGPIPE from outside", "thread", SIGPIPE, SIGPIPE, 50},
        {"SIGPIPE of a pipe without a reader", "pipe", 0, SIGPIPE, 50},
    };
    const std::string png = good_png();
    ASSERT_FALSE(png.empty());
    std::mt19937 random(20240611);
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = std::strcmp(c.shape, "bytes") == 0 ? "abc" : png;
        int not_by_the_signal = 0, late = 0;
        leftovers left;
        std::string example;
        for (int trial = 0; trial < c.trials; trial++) {
            scratch_dir dir(base());
            const std::string path = dir.file("image.png");
            const std::string delay = std::to_string(random() % 1500);
            started s = start_host(c.sent ? std::vector<std::string>{c.shape, path}
                                          : std::vector<std::string>{c.shape, path, delay});
            ASSERT_GT(s.pid, 0);
            if (c.sent) {
                wait_for_file(path);
                usleep(static_cast<useconds_t>(std::stoi(delay)));
                kill(s.pid, c.sent);
            }
            ending e = end_of(s, 10);
            late += e.timed_out;
            if (!e.signalled(c.ends_by)) {
                not_by_the_signal++;
                example = describe(e);
            }
            left.look(dir.path(), want);
        }
        EXPECT_EQ(late, 0) << "of " << c.trials << " trials, these did not end within 10 s";
        EXPECT_EQ(not_by_the_signal, 0) << "of " << c.trials << " trials, these did not end by "
                                        << strsignal(c.ends_by) << ", such as one with " << example;
        EXPECT_EQ(left.temporaries, 0) << "of " << c.trials << " trials, these left a temporary, such as " << left.example;
        EXPECT_EQ(left.incomplete, 0) << "of " << c.trials << " trials, these left an incomplete file";
    }
}

// An exit while writes are under way ends the process with the status it was given, within a
// bound, and leaves neither a temporary nor a part-written file, and the file of the writes done
// before it (each shape writes one before the end can come): exit() from a host's SIGALRM handler
// that may land inside one of the library's short sections (which would wait for itself); main
// returning while another thread writes (whose write must not report a failure and exit(1) on its
// own, nor make a temporary the exit no longer sees), also where the host joins that thread at
// exit: a global thread pool's destructor, a global std::jthread's, an exit handler registered
// before the first write; and quick_exit(). The timer and the return come at random points.
TEST_P(output_processes_in, exit_during_writes_ends_with_its_status_and_leaves_no_temporary)
{
    struct exit_case {
        const char* name;
        const char* shape;
        std::string more;  // an argument after the delay
        int status;
        int trials;
    };
    const exit_case cases[] = {
        {"a SIGALRM handler calls exit(3)", "alarm-exit", {}, 3, 40},
        {"main returns 0 while a thread writes", "main-returns", {}, 0, 60},
        {"main returns 0, the host's own exit handler lingering", "main-returns", "lingering", 0, 20},
        {"main returns 0, a global thread pool's destructor joins the writer", "main-returns", "pool", 0, 10},
        {"main returns 0, a global std::jthread is the writer", "main-returns", "jthread", 0, 10},
        {"main returns 0, an exit handler registered before the first write joins the writer", "main-returns",
         "atexit-join", 0, 10},
        {"main calls quick_exit(0) while a thread writes", "quick-exit", {}, 0, 20},
    };
    // an exit takes milliseconds; one that waits for itself never ends
    const double bound = sanitized ? 10 : 3;
    const std::string want = good_png();
    ASSERT_FALSE(want.empty());
    std::mt19937 random(20240612);
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.name);
        int late = 0, other_status = 0, error_lines = 0;
        leftovers left;
        std::string example, line;
        for (int trial = 0; trial < c.trials; trial++) {
            scratch_dir dir(base());
            const std::string path = dir.file("image.png");
            std::vector<std::string> args{c.shape, path, std::to_string(random() % 2000)};
            if (!c.more.empty()) args.push_back(c.more);
            started s = start_host(args, true);
            ASSERT_GT(s.pid, 0);
            ending e = end_of(s, bound);
            late += e.timed_out;
            if (!e.exited(c.status)) {
                other_status++;
                example = describe(e);
            }
            if (e.out.find("ERROR: ") != std::string::npos) {
                error_lines++;
                line = e.out;
            }
            left.look(dir.path(), want, "image.png");
        }
        EXPECT_EQ(late, 0) << "of " << c.trials << " trials, these did not end within " << bound << " s";
        EXPECT_EQ(other_status, 0) << "of " << c.trials << " trials, these did not end with status " << c.status
                                   << ", such as one with " << example;
        EXPECT_EQ(error_lines, 0) << "of " << c.trials << " trials, these printed an error, such as " << line;
        EXPECT_EQ(left.temporaries, 0) << "of " << c.trials << " trials, these left a temporary, such as " << left.example;
        EXPECT_EQ(left.incomplete, 0) << "of " << c.trials << " trials, these left an incomplete image";
        EXPECT_EQ(left.missing, 0) << "of " << c.trials << " trials, these lost the image written before the end";
    }
}

// The end of the process takes a write that has not returned, however slow it is: a write whose
// close takes a second (a FUSE flush, NFS write-back) when main returns leaves no file and no
// temporary, and an earlier file as it was. A host that joins the writer in an exit handler has its
// file whole, though its close takes longer than any bound an end could wait for.
TEST_P(output_processes_in, the_end_takes_a_write_under_way_unless_the_host_joins_it)
{
    struct end_case {
        const char* name;
        const char* how;
        long close_ms;
        bool earlier;
    };
    const end_case cases[] = {
        {"not joined, a new file", "unjoined", 1000, false},
        {"not joined, over an earlier file", "unjoined", 1000, true},
        {"joined at exit, a new file", "joined", 2500, false},
        {"joined at exit, over an earlier file", "joined", 2500, true},
    };
    const std::string want = good_png();
    ASSERT_FALSE(want.empty());
    const std::string earlier = "an earlier file\n";
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir(base());
        const std::string path = dir.file("image.png");
        if (c.earlier) write_file(path, std::vector<uint8_t>(earlier.begin(), earlier.end()));
        started s = start_host({"--fault=close-slow-" + std::to_string(c.close_ms), "exit-in-close", path, c.how}, true);
        ASSERT_GT(s.pid, 0);
        ending e = end_of(s, sanitized ? 60 : 20);
        EXPECT_TRUE(e.exited(0)) << describe(e);
        EXPECT_EQ(e.out, "");
        const bool joined = std::strcmp(c.how, "joined") == 0;
        EXPECT_EQ(names_left(dir.path()), joined || c.earlier ? std::set<std::string>{"image.png"} : std::set<std::string>{});
        if (joined) {
            EXPECT_TRUE(text_of(path) == want) << "the joined write's image is not whole";
        } else if (c.earlier) {
            EXPECT_TRUE(text_of(path) == earlier) << "the earlier file changed";
        }
    }
}

// A fault that the kernel reports for the temporary is overcome or ends the write with its ERROR
// line, leaving no temporary and an earlier file as it was: a close that reports a lost write
// (the file never takes the name), a write interrupted before its first byte (written again), a
// write refused for want of space.
TEST_P(output_processes_in, a_fault_of_the_kernels_calls_is_overcome_or_reported)
{
    struct fault_case {
        const char* fault;
        bool earlier;
        bool fails;
    };
    const fault_case cases[] = {
        {"close-fails", false, true}, {"close-fails", true, true}, {"write-eintr", false, false},
        {"write-eintr", true, false}, {"write-fails", false, true}, {"write-fails", true, true},
    };
    const std::string want = good_png(true);
    ASSERT_FALSE(want.empty());
    const std::string earlier = "an earlier file\n";
    for (const fault_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << (c.earlier ? ", over an earlier file" : ", a new file"));
        scratch_dir dir(base());
        const std::string path = dir.file("image.png");
        if (c.earlier) write_file(path, std::vector<uint8_t>(earlier.begin(), earlier.end()));
        started s = start_host({std::string("--fault=") + c.fault, "once", path, "large"}, true);
        ASSERT_GT(s.pid, 0);
        ending e = end_of(s, sanitized ? 60 : 20);
        EXPECT_EQ(names_left(dir.path()), c.fails && !c.earlier ? std::set<std::string>{} : std::set<std::string>{"image.png"});
        if (c.fails) {
            EXPECT_TRUE(e.exited(1)) << describe(e);
            EXPECT_EQ(e.out, "ERROR: bytematrix_2_greyscale_png: fclose: write failed: " + path + "\n");
            if (c.earlier) {
                EXPECT_TRUE(text_of(path) == earlier) << "the earlier file changed";
            }
        } else {
            EXPECT_TRUE(e.exited(0)) << describe(e) << e.out;
            EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
        }
    }
}

// The handlers are in place before any write proceeds: while the process's first use of the
// output files puts them in place (slowly), another thread's write waits, so that a SIGTERM that
// comes once its temporary holds a byte finds the handler there, which removes it.
TEST_P(output_processes_in, no_write_proceeds_before_the_handlers_are_in_place)
{
    scratch_dir dir(base());
    started s = start_host({"--fault=sigaction-slow-300", "slow-handlers", dir.file("image.png")});
    ASSERT_GT(s.pid, 0);
    ending e = end_of(s, sanitized ? 60 : 20);
    EXPECT_TRUE(e.signalled(SIGTERM)) << describe(e) << (e.exited(5) ? ": the large write made no temporary" : "");
    EXPECT_EQ(names_left(dir.path()), std::set<std::string>{});
}

// A handler of the host's that comes on the thread that removes a temporary (a discarded write, a
// thread's end with the write it left) and calls exit() or quick_exit() ends the process with
// nothing left: the removal is complete before the handler runs, and the end never waits for it.
TEST_P(output_processes_in, a_host_handler_during_a_removal_ends_the_process)
{
    for (const char* where : {"discard", "thread-end"})
        for (const char* end : {"exit", "quick-exit"}) {
            SCOPED_TRACE(testing::Message() << where << ", the handler calls " << end);
            scratch_dir dir(base());
            started s = start_host({"--fault=unlink-signal", "interrupted-removal", dir.file("image.png"), where, end});
            ASSERT_GT(s.pid, 0);
            ending e = end_of(s, sanitized ? 60 : 10);
            EXPECT_TRUE(e.exited(0)) << describe(e);
            EXPECT_EQ(names_left(dir.path()), std::set<std::string>{});
        }
}

// A thread that leaves a write by a siglongjmp and ends takes what it left with it: no hidden name
// is left while the process goes on.
TEST_P(output_processes_in, a_threads_end_removes_the_write_it_left)
{
    scratch_dir dir(base());
    started s = start_host({"abandon-thread", dir.file("image.png")}, true);
    ASSERT_GT(s.pid, 0);
    ending e = end_of(s, sanitized ? 60 : 20);
    EXPECT_TRUE(e.exited(0)) << describe(e) << (e.exited(5) ? ": the write ended before it was left" : "");
    EXPECT_EQ(e.out, "left 0\n") << "hidden names left once the thread had ended";
    EXPECT_EQ(names_left(dir.path()), std::set<std::string>{});
}

// A child forked while the parent's writer has a temporary open shares its name, not its
// ownership: the child's end, by SIGTERM while it waits or by exit(), must not remove it under
// the parent's rename.
TEST_P(output_processes_in, forked_children_leave_the_parents_temporaries_alone)
{
    const std::string want = good_png();
    for (const std::string child : {"pause", "exit"}) {
        SCOPED_TRACE(child);
        scratch_dir dir(base());
        const std::string path = dir.file("image.png");
#if defined(__SANITIZE_ADDRESS__)
        // each exit() there runs the leak checker over the heap the child copied: most of a second
        const std::string forks = child == "exit" ? "12" : "300";
#else
        const std::string forks = "300";
#endif
        run_result r = run_program(host(), {"fork", path, child, forks});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_left(dir.path()), std::set<std::string>{"image.png"});
        EXPECT_TRUE(text_of(path) == want);
    }
}

// The same where no fork handler runs and the pids do not tell the processes apart: the host is
// a PID namespace's init and its children are cloned into namespaces of their own, so getpid()
// is 1 in each. A child ended by SIGTERM (which its handler, as a namespace's init, cannot
// deliver to itself) must still end, and neither it nor one that calls exit() may remove the
// parent's temporary.
TEST_P(output_processes_in, children_in_pid_namespaces_of_their_own_leave_the_parents_temporaries_alone)
{
    if (!pid_namespaces_allowed()) GTEST_SKIP() << "needs root and PID namespaces (unshare(CLONE_NEWPID))";
    const std::string want = good_png();
    for (const std::string child : {"pause", "exit"}) {
        SCOPED_TRACE(child);
        scratch_dir dir(base());
        const std::string path = dir.file("image.png");
        const std::string children = "100";
        init_run run = start_init(host(), {"namespaces", path, child, children});
        ASSERT_GT(run.init, 0);
        ending e = end_of(run, 60);
        EXPECT_TRUE(e.exited(0)) << describe(e) << (e.exited(4) ? ": a child did not end within 25 s" : "")
                                 << ", of " << children << " children";
        EXPECT_EQ(names_left(dir.path()), std::set<std::string>{"image.png"});
        if (exists(path)) {
            EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
        }
    }
}

// orvane as init of a PID namespace, as in a container: SIGTERM once its handlers are in place
// (mode 0 installs them when it checks its list's name, before the first slice) must end the
// run at once with status 128 + 15, as an init cannot deliver the signal's default action to
// itself; a handler that returns leaves the run to go on, and its next write to wait for the
// handler it thinks is still removing. The run is stopped while the signal is sent, so that the
// signal comes before the run's end however busy the machine.
TEST(output_processes, orvane_as_a_namespaces_init_ends_on_sigterm)
{
    if (!pid_namespaces_allowed()) GTEST_SKIP() << "needs root and PID namespaces (unshare(CLONE_NEWPID))";
    scratch_dir dir;
    const std::string prefix = dir.file("s");
    const int slices = 32;
    write_stack(prefix, blob_grid(36, slices, 256, 256, 0.4, 2));
    const std::set<std::string> stack = names_in(dir.path());
    init_run run = start_init(orvane_executable(), {prefix, std::to_string(slices), "0"});
    ASSERT_GT(run.init, 0);
    bool caught = false, stopped = false;
    for (int i = 0; i < 100000 && !(caught = catches(run.init, orvane_executable(), SIGTERM)); i++) usleep(100);
    // SIGSTOP and SIGCONT reach an init from outside its namespace whatever it does with them
    kill(run.init, SIGSTOP);
    for (int i = 0; i < 100000 && !(stopped = state_of(run.init) == 'T'); i++) usleep(100);
    kill(run.init, SIGTERM);
    kill(run.init, SIGCONT);
    ending e = end_of(run, sanitized ? 30 : 10);
    EXPECT_TRUE(caught) << "orvane never caught SIGTERM";
    EXPECT_TRUE(stopped) << "the run ended before it could be stopped";
    EXPECT_TRUE(e.exited(128 + SIGTERM)) << describe(e);
    std::set<std::string> names = names_in(dir.path());
    names.erase("s-128-255-26.xml");
    EXPECT_EQ(names, stack) << "a temporary is left";
}

// A write whose thread is cancelled while it is under way ends first (the write is no
// cancellation point): PATH.abandoned is then complete. One left midway by a siglongjmp out of the
// host's SIGALRM handler is dropped. The frames that held them are then written over (a new thread
// on the cached stack, a deeper call on the main thread) and another file written; exit() or
// SIGTERM must still remove what the dropped write left, reading nothing of the dead frames.
TEST_P(output_processes_in, an_abandoned_write_is_removed_at_the_end)
{
    const std::string want = good_png();
    const std::string large = good_png(true);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(large.empty());
    for (const char* how : {"cancel", "jump"})
        for (const char* end : {"exit", "signal"}) {
            SCOPED_TRACE(testing::Message() << how << ", then " << end);
            const bool cancelled = std::strcmp(how, "cancel") == 0;
            scratch_dir dir(base());
            const std::string path = dir.file("image.png");
            started s = start_host({"abandon", path, how, end});
            ASSERT_GT(s.pid, 0);
            ending e = end_of(s, sanitized ? 60 : 20);
            const char* why = e.exited(5) ? ": the write ended before it was left" : "";
            if (std::strcmp(end, "exit") == 0) {
                EXPECT_TRUE(e.exited(0)) << describe(e) << why;
            } else {
                EXPECT_TRUE(e.signalled(SIGTERM)) << describe(e) << why;
            }
            const std::set<std::string> names = cancelled ? std::set<std::string>{"image.png", "image.png.abandoned"}
                                                          : std::set<std::string>{"image.png"};
            EXPECT_EQ(names_left(dir.path()), names);
            if (exists(path)) {
                EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
            }
            if (cancelled && exists(path + ".abandoned")) {
                EXPECT_TRUE(text_of(path + ".abandoned") == large) << "the cancelled write's image is incomplete";
            }
        }
}

// The same signal on two threads at once, and a signal during exit()'s cleanup, each handler
// removing while the other ends the process: a removal begun by one must be complete before either
// ends it. Twelve writes, or forty (more than a page of the registry holds), are under way at every
// moment (one thread keeps them open through the output files directly), and the two ends come at
// random nanoseconds of each other. Where each
// removal is a round trip to a FUSE daemon, a handler that ends the process drops the other's
// removal still queued there.
TEST_P(output_processes_in, two_handlers_at_once_leave_no_temporary)
{
    struct two_case {
        const char* name;
        const char* how;
        const char* writes;
        int trials;
    };
    const two_case cases[] = {
        {"SIGTERM on two threads at once", "signals", "12", 30},
        {"SIGTERM during exit()'s cleanup", "exit", "12", 30},
        {"SIGTERM on two threads at once, 40 writes under way", "signals", "40", 10},
    };
    std::mt19937 random(20240613);
    for (const two_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool with_exit = std::strcmp(c.how, "exit") == 0;
        int late = 0, other_end = 0;
        leftovers left;
        std::string example;
        for (int trial = 0; trial < c.trials; trial++) {
            scratch_dir dir(base());
            started s = start_host({"two-handlers", dir.file("image.png"), c.how, c.writes, std::to_string(random() % 100000),
                                    std::to_string(random() % 100000)});
            ASSERT_GT(s.pid, 0);
            ending e = end_of(s, sanitized ? 30 : 10);
            late += e.timed_out;
            if (!e.signalled(SIGTERM) && !(with_exit && e.exited(0))) {
                other_end++;
                example = describe(e);
            }
            left.look(dir.path(), "abc");
        }
        EXPECT_EQ(late, 0) << "of " << c.trials << " trials, these did not end within the bound";
        EXPECT_EQ(other_end, 0) << "of " << c.trials << " trials, these did not end by SIGTERM"
                                << (with_exit ? " or with status 0" : "") << ", such as one with " << example;
        EXPECT_EQ(left.temporaries, 0) << "of " << c.trials << " trials, these left a temporary, such as " << left.example;
        EXPECT_EQ(left.incomplete, 0) << "of " << c.trials << " trials, these left an incomplete file";
    }
}

// A child that shares the parent's memory (vfork, or clone(CLONE_VM) on a stack of its own) and
// exits or takes a caught signal anyway, while another thread of the parent writes, must neither
// take that write (whose temporary is in the memory it shares) nor leave the parent waiting for an
// end that is not its own: the write completes and the parent ends.
TEST_P(output_processes_in, a_child_sharing_the_parents_memory_leaves_its_write_alone)
{
    const std::string want = good_png(true);
    ASSERT_FALSE(want.empty());
    std::mt19937 random(20240614);
    for (const char* how : {"vfork", "clone"})
        for (const char* end : {"exit", "signal"}) {
            SCOPED_TRACE(testing::Message() << how << ", the child's end by " << end);
            for (int trial = 0; trial < 2; trial++) {
                scratch_dir dir(base());
                const std::string path = dir.file("image.png");
                started s = start_host({"shared-memory", path, how, end, std::to_string(random() % 30000)});
                ASSERT_GT(s.pid, 0);
                ending e = end_of(s, sanitized ? 30 : 5);
                EXPECT_TRUE(e.exited(0)) << describe(e)
                                         << (e.exited(5)   ? ": the write ended before the child came"
                                             : e.exited(6) ? ": the child did not end as it asked"
                                                           : "");
                EXPECT_EQ(names_left(dir.path()), std::set<std::string>{"image.png"});
                if (exists(path)) {
                    EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
                }
            }
        }
}

// A fork while another thread makes the process's first write (which sets up what every later
// write uses): the child, with only the forking thread, must not wait in its own first write for
// anything that thread held. In each trial a fresh process forks one child after another until its
// first write is done; each child writes once and exits.
TEST_P(output_processes_in, a_child_forked_during_the_first_write_makes_its_own)
{
    if (sanitized) GTEST_SKIP() << "the address sanitizer's allocator is not safe across a fork: a child forked "
                                << "while another thread allocates can wait for its lock for ever";
    scratch_dir dir(base());
    const std::string trials = "50";
    run_result r = run_program(host(), {"first-write-fork", dir.file("image.png"), trials});
    EXPECT_EQ(r.status, 0) << (r.signal ? strsignal(r.signal) : "") << r.err;
    EXPECT_EQ(r.out, "hung 0 other 0 trials " + trials + "\n")
        << "hung: trials in which a child did not end within the bound (3 end the run); "
        << "other: trials in which a child or the trial's process ended otherwise than with status 0";
    EXPECT_EQ(names_left(dir.path()), (std::set<std::string>{"image.png", "image.png.child"}));
}

// pthread_cancel during a write takes effect after it: 40 writes, new files and replacements in
// turn, each cancelled while under way (more than any fixed number of writes under way), each
// complete, their threads cancelled all the same, no descriptor kept, and a later write that
// succeeds.
TEST_P(output_processes_in, cancelled_writes_complete_and_keep_nothing)
{
    scratch_dir dir(base());
    run_result r = run_program(host(), {"cancel", dir.file("image.png"), "40"});
    EXPECT_EQ(r.status, 0) << (r.signal ? strsignal(r.signal) : "") << r.out << r.err;
    EXPECT_EQ(r.out, "incomplete 0\nnot cancelled 0\ndescriptors kept 0\n");
    EXPECT_EQ(names_left(dir.path()), (std::set<std::string>{"image.png", "image.png.after", "image.png.reference"}));
}

// The temporary while a large write is under way: unnamed where the kernel makes unnamed files in
// the folder (an O_TMPFILE open there succeeds), seen through the host's descriptor, else a hidden
// name beside the file. Its own mode: a new file's is what fopen gives a file in the same folder
// under the same umask; one that replaces a file is 0600 until it is complete, whatever the old
// file's mode and the umask.
TEST_P(output_processes_in, a_temporary_has_the_folders_form_and_its_own_mode)
{
    struct mode_case {
        const char* name;
        mode_t umask;
        int earlier;  // the mode of the file it replaces; -1: a new file
    };
    const mode_case cases[] = {
        {"a new file, umask 022", 022, -1},
        {"a new file, umask 027", 027, -1},
        {"over a file of mode 0644, umask 022", 022, 0644},
        {"over a file of mode 0666, umask 0", 0, 0666},
    };
    const std::string want = good_png(true);
    ASSERT_FALSE(want.empty());
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir(base());
        const std::string folder = canonical(dir.path());
        const std::string path = dir.file("image.png");
        const int unnamed_error = unnamed_files_error(folder);
        mode_t mode = 0600;
        if (c.earlier < 0) {
            const std::string twin = dir.file("twin");
            in_child([&] {
                umask(c.umask);
                if (FILE* f = std::fopen(twin.c_str(), "wb")) std::fclose(f);
            });
            struct stat st;
            ASSERT_EQ(stat(twin.c_str(), &st), 0) << "fopen made no file";
            mode = st.st_mode & 07777;
            unlink(twin.c_str());
        } else {
            write_file(path, {'e', '\n'});
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.earlier)), 0);
        }
        char mask[8];
        std::snprintf(mask, sizeof mask, "%o", static_cast<unsigned>(c.umask));
        started s = start_host({"large", path, mask});
        ASSERT_GT(s.pid, 0);
        const std::optional<temporary_seen> seen = watch_for_temporary(s.pid, folder, 1, sanitized ? 60 : 20);
        const std::set<std::string> names = names_in(folder);
        ending e = end_of(s, sanitized ? 60 : 20);
        EXPECT_TRUE(e.exited(0)) << describe(e);
        EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
        ASSERT_TRUE(seen) << "no temporary seen while the host wrote";
        if (unnamed_error == 0) {
            EXPECT_TRUE(seen->unnamed()) << "where the folder makes unnamed files, a temporary led to " << seen->text;
        } else {
            EXPECT_TRUE(seen->named()) << "where O_TMPFILE fails (" << std::strerror(unnamed_error)
                                       << "), a temporary led to " << seen->text;
            const std::string name = seen->text.substr(seen->text.rfind('/') + 1);
            EXPECT_TRUE(names.count(name)) << name << " is not in the folder";
        }
        char got[8], expected[8];
        std::snprintf(got, sizeof got, "%04o", static_cast<unsigned>(seen->st.st_mode & 07777));
        std::snprintf(expected, sizeof expected, "%04o", static_cast<unsigned>(mode));
        EXPECT_STREQ(got, expected) << "the mode of " << seen->text;
    }
}

// Where the temporary is unnamed, no end of the process leaves a part-written file under any name,
// even those that no handler sees: SIGKILL during mode 0's write of a large list or during a PNG
// write, and an execve (of /bin/true) on another thread of a host that writes. An earlier file at
// the name stays as it was, or is the new one complete; none is left where there was none. The end
// comes when the temporary holds a random part of the file, below nine tenths; a replacement's
// hidden link and its rename are two calls that no signal mask keeps SIGKILL or an exec out of, so
// the one name that may be left, only over an earlier file, is ".<name>.XXXXXX" holding the whole
// new file.
TEST(output_processes, no_end_of_the_process_leaves_an_unnamed_temporary)
{
    scratch_dir stack_dir;
    const std::string stack_folder = canonical(stack_dir.path());
    if (const int error = unnamed_files_error(stack_folder))
        GTEST_SKIP() << "the scratch folder makes no unnamed files (O_TMPFILE: " << std::strerror(error) << ")";
    // a list of some 60 MB
    const std::string prefix = stack_dir.file("s");
    const int slices = 32;
    write_stack(prefix, noise_grid(37, slices, 256, 256, 0.3));
    const std::set<std::string> stack = names_in(stack_folder);
    const std::vector<std::string> list_args{prefix, std::to_string(slices), "0"};
    run_result first = run_orvane(list_args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::set<std::string> list_names = names_in(stack_folder);
    for (const std::string& n : stack) list_names.erase(n);
    ASSERT_EQ(list_names.size(), 1u) << "mode 0 wrote no list, or more than one file";
    const std::string list = stack_dir.file(*list_names.begin());
    const std::string complete_list = text_of(list);
    const std::string png = good_png(true);
    ASSERT_FALSE(png.empty());
    const std::string earlier = "an earlier file\n";

    struct end_case {
        const char* name;
        bool list;     // orvane's list, else the host's large image
        bool earlier;  // over an earlier file
        int sig;       // SIGKILL, or SIGUSR1 for the host's exec
        int trials;
    };
    const end_case cases[] = {
        {"SIGKILL during mode 0's list, over an earlier one", true, true, SIGKILL, 20},
        {"SIGKILL during a PNG write of a new file", false, false, SIGKILL, 5},
        {"SIGKILL during a PNG write over an earlier file", false, true, SIGKILL, 5},
        {"execve on another thread during a PNG write of a new file", false, false, SIGUSR1, 5},
        {"execve on another thread during a PNG write over an earlier file", false, true, SIGUSR1, 5},
    };
    std::mt19937 random(20240615);
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& complete = c.list ? complete_list : png;
        // a trial whose write ended before the end came shows little: another is run in its place
        int landed = 0, attempts = 0, other_end = 0, temporaries = 0, damaged = 0, between_the_calls = 0;
        std::string example, left_name;
        for (; landed < c.trials && attempts < 4 * c.trials; attempts++) {
            std::unique_ptr<scratch_dir> own;
            std::string folder = stack_folder, path = list;
            if (!c.list) {
                own = std::make_unique<scratch_dir>();
                folder = canonical(own->path());
                path = own->file("image.png");
            }
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            if (c.earlier) write_file(path, std::vector<uint8_t>(earlier.begin(), earlier.end()));
            started s = c.list ? start_program(orvane_executable(), list_args) : start_host({"large", path, "022"});
            ASSERT_GT(s.pid, 0);
            const long least = std::max<long>(1, static_cast<long>(complete.size() * (random() % 900) / 1000));
            const bool seen = watch_for_temporary(s.pid, folder, least, sanitized ? 120 : 30).has_value();
            landed += seen;
            kill(s.pid, c.sig);
            ending e = end_of(s, sanitized ? 60 : 20);
            if (!(c.sig == SIGKILL ? e.signalled(SIGKILL) || (!seen && e.exited(0)) : e.exited(0))) {
                other_end++;
                example = describe(e);
            }
            std::set<std::string> names = names_in(folder);
            if (c.list)
                for (const std::string& n : stack) names.erase(n);
            const std::string name = path.substr(path.rfind('/') + 1), hidden = "." + name + ".";
            bool left = false;
            for (const std::string& n : names)
                if (n != name) {
                    const bool between = c.earlier && n.size() == hidden.size() + 6 && n.compare(0, hidden.size(), hidden) == 0 &&
                                         text_of(folder + "/" + n) == complete;
                    between_the_calls += between;
                    if (!between) {
                        left = true;
                        left_name = n;
                    }
                    // the next trial's folder as the first one's
                    std::filesystem::remove(folder + "/" + n, ignored);
                }
            temporaries += left;
            if (names.count(name) ? text_of(path) != complete && !(c.earlier && text_of(path) == earlier) : c.earlier)
                damaged++;
        }
        EXPECT_EQ(landed, c.trials) << "of " << attempts << " trials, only these ended while the write was under way";
        EXPECT_EQ(other_end, 0) << "of " << attempts << " trials, these did not end "
                                << (c.sig == SIGKILL ? "by SIGKILL" : "with /bin/true's status 0") << ", such as one with "
                                << example;
        EXPECT_EQ(temporaries, 0) << "of " << attempts << " trials, these left a file other than a hidden name holding "
                                  << "the whole new file over an earlier one, such as " << left_name;
        RecordProperty("ended_between_the_hidden_link_and_the_rename", between_the_calls);
        EXPECT_EQ(damaged, 0) << "of " << attempts << " trials, in these the file at the name was neither the earlier one "
                              << "nor the complete new one, or was gone";
    }
}

// What the caller chose stays: its own SIGTERM handler and SIGINT ignored; a signal it left at
// the default one (SIGHUP) is the library's to catch.
TEST(output_processes, the_callers_own_signal_handling_is_left_alone)
{
    scratch_dir dir;
    run_result r = run_program(host(), {"dispositions", dir.file("image.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SIGTERM own handler\nSIGINT ignored\nSIGHUP another handler\n");
    EXPECT_EQ(names_left(dir.path()), std::set<std::string>{"image.png"});
}

// The umask is the whole process's: a write that set it to 0 for a moment, however short, gives
// a file that another thread creates then the permissions its umask forbids.
TEST(output_processes, the_callers_umask_holds_for_its_own_files_during_writes)
{
    scratch_dir dir;
    const int files = 50000;
    run_result r = run_program(host(), {"umask", dir.file("image.png"), std::to_string(files)});
    EXPECT_EQ(r.status, 0) << (r.signal ? strsignal(r.signal) : "") << r.err;
    EXPECT_EQ(r.out, "0\n") << "of " << files << " files that a thread created with mode 0666 under umask 022, "
                            << "these came out with a bit the umask clears";
}

// The programs the tests start see the standard descriptors and nothing of the test's process,
// whichever way they are started.
TEST(output_processes, started_programs_have_only_the_standard_descriptors_open)
{
    struct launcher {
        const char* name;
        void (*run)(const std::string& list);
    };
    const launcher launchers[] = {
        {"run_program", [](const std::string& list) { run_program(host(), {"descriptors", list}); }},
        {"start_host", [](const std::string& list) { end_of(start_host({"descriptors", list}), 10); }},
        {"start_host, its output read", [](const std::string& list) { end_of(start_host({"descriptors", list}, true), 10); }},
    };
    for (const launcher& l : launchers) {
        SCOPED_TRACE(l.name);
        scratch_dir dir;
        const std::string list = dir.file("descriptors");
        l.run(list);
        ASSERT_TRUE(exists(list)) << "the host wrote no list";
        EXPECT_EQ(text_of(list), "0 1 2\n");
    }
}
