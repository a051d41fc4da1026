// The writers' temporaries in the processes of a library caller (tests/write_host.cpp, a program
// of its own, so that every run starts with the library's signal state fresh) and in orvane run
// as a PID namespace's init: a caught signal ends the process and removes them whichever thread
// takes it, exit() removes them while other threads write, a child (forked, or cloned into a PID
// namespace of its own) leaves its parent's alone, an abandoned write is still cleaned up, the
// caller's own signal handling and umask stay as the caller set them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/volumes.h"

namespace {

const char* host() { return ORVANE_WRITE_HOST; }

#if defined(__SANITIZE_ADDRESS__)
// the hosts run several times slower there
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The bytes of one complete write of the host's image.
std::string good_png()
{
    scratch_dir dir;
    const std::string path = dir.file("image.png");
    run_result r = run_program(host(), {"once", path});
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

// The host in the given shape, its standard error nowhere, its standard output into a pipe when
// asked for and nowhere otherwise.
started start_host(const std::vector<std::string>& args, bool read_output = false)
{
    std::vector<char*> argv = argv_of(host(), args);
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

// What a trial left in its folder: temporaries, and a file at the name that is not want.
struct leftovers {
    int temporaries = 0, incomplete = 0;
    std::string example;

    void look(const std::string& folder, const std::string& name, const std::string& want)
    {
        for (const std::string& n : names_in(folder)) {
            if (n[0] == '.') {
                temporaries++;
                example = n;
            } else if (n == name && text_of(folder + "/" + name) != want) {
                incomplete++;
            }
        }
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

}  // namespace

// A caught signal removes the temporaries and ends the process as it would have, at a random
// point of a write, once the first is done: taken by an idle thread while another writes (which
// must not make a temporary after the handler looked), within the one thread's writes of 3-byte
// files through the output files directly (where a handler inside the library's short sections
// would wait for its own thread's section, or miss the temporary being made), SIGPIPE as the
// others whether it comes from outside or from a write into a pipe without a reader (the test's
// process may ignore SIGPIPE; the host starts with it at the default action).
TEST(output_processes, a_caught_signal_ends_the_host_and_leaves_no_temporary)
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
            scratch_dir dir;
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
            left.look(dir.path(), "image.png", want);
        }
        EXPECT_EQ(late, 0) << "of " << c.trials << " trials, these did not end within 10 s";
        EXPECT_EQ(not_by_the_signal, 0) << "of " << c.trials << " trials, these did not end by "
                                        << strsignal(c.ends_by) << ", such as one with " << example;
        EXPECT_EQ(left.temporaries, 0) << "of " << c.trials << " trials, these left a temporary, such as " << left.example;
        EXPECT_EQ(left.incomplete, 0) << "of " << c.trials << " trials, these left an incomplete file";
    }
}

// exit() while writes are under way removes their temporaries, and ends the process with the
// status it was given: from a host's SIGALRM handler that may land inside one of the library's
// short sections (which would wait for itself), and from main returning while another thread
// writes (whose write, its temporary removed, must not report a failure and exit(1) on its own,
// nor make a temporary the exit no longer sees). The timer and the return come at random points.
TEST(output_processes, exit_during_writes_ends_with_its_status_and_leaves_no_temporary)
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
            scratch_dir dir;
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
            left.look(dir.path(), "image.png", want);
        }
        EXPECT_EQ(late, 0) << "of " << c.trials << " trials, these did not end within " << bound << " s";
        EXPECT_EQ(other_status, 0) << "of " << c.trials << " trials, these did not end with status " << c.status
                                   << ", such as one with " << example;
        EXPECT_EQ(error_lines, 0) << "of " << c.trials << " trials, these printed an error, such as " << line;
        EXPECT_EQ(left.temporaries, 0) << "of " << c.trials << " trials, these left a temporary, such as " << left.example;
        EXPECT_EQ(left.incomplete, 0) << "of " << c.trials << " trials, these left an incomplete image";
    }
}

// A child forked while the parent's writer has a temporary open shares its name, not its
// ownership: the child's end, by SIGTERM while it waits or by exit(), must not remove it under
// the parent's rename.
TEST(output_processes, forked_children_leave_the_parents_temporaries_alone)
{
    const std::string want = good_png();
    for (const std::string child : {"pause", "exit"}) {
        SCOPED_TRACE(child);
        scratch_dir dir;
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
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"image.png"});
        EXPECT_TRUE(text_of(path) == want);
    }
}

// The same where no fork handler runs and the pids do not tell the processes apart: the host is
// a PID namespace's init and its children are cloned into namespaces of their own, so getpid()
// is 1 in each. A child ended by SIGTERM (which its handler, as a namespace's init, cannot
// deliver to itself) must still end, and neither it nor one that calls exit() may remove the
// parent's temporary.
TEST(output_processes, children_in_pid_namespaces_of_their_own_leave_the_parents_temporaries_alone)
{
    if (!pid_namespaces_allowed()) GTEST_SKIP() << "needs root and PID namespaces (unshare(CLONE_NEWPID))";
    const std::string want = good_png();
    for (const std::string child : {"pause", "exit"}) {
        SCOPED_TRACE(child);
        scratch_dir dir;
        const std::string path = dir.file("image.png");
        const std::string children = "100";
        init_run run = start_init(host(), {"namespaces", path, child, children});
        ASSERT_GT(run.init, 0);
        ending e = end_of(run, 60);
        EXPECT_TRUE(e.exited(0)) << describe(e) << (e.exited(4) ? ": a child did not end within 25 s" : "")
                                 << ", of " << children << " children";
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"image.png"});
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

// Writes left midway, by cancelling the writing thread (deferred cancellation lands in write())
// or by a siglongjmp out of the host's SIGALRM handler; the frames that held them are then
// written over (a new thread on the cached stack, a deeper call on the main thread) and another
// file written. exit() or SIGTERM must still remove the abandoned temporary, reading nothing of
// the dead frames.
TEST(output_processes, an_abandoned_write_is_removed_at_the_end)
{
    const std::string want = good_png();
    ASSERT_FALSE(want.empty());
    for (const char* how : {"cancel", "jump"})
        for (const char* end : {"exit", "signal"}) {
            SCOPED_TRACE(testing::Message() << how << ", then " << end);
            scratch_dir dir;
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
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"image.png"});
            if (exists(path)) {
                EXPECT_TRUE(text_of(path) == want) << "an incomplete image";
            }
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
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"image.png"});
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
