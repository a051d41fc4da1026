// The PNG writer's temporaries in the processes of a library caller (tests/write_host.cpp, a
// program of its own, so that every run starts with the library's signal state fresh): a signal
// that another thread than the writer's takes still removes them, a forked child leaves its
// parent's alone whether a signal or exit() ends it, and the caller's own signal handling stays
// as the caller set it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

const char* host() { return ORVANE_WRITE_HOST; }

// The bytes of one complete write of the host's image.
std::string good_png()
{
    scratch_dir dir;
    const std::string path = dir.file("image.png");
    run_result r = run_program(host(), {"once", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return text_of(path);
}

// The host in the given shape, its standard output and error nowhere; its pid.
pid_t start_host(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(host())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; fd++) dup2(devnull, fd);
        execv(host(), argv.data());
        _exit(127);
    }
    return pid;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The main thread waits in pause() while another writes; SIGTERM from outside goes to the main
// thread, which must not end the process while the writer can still make a temporary that it
// did not remove. The signal comes at a random point of a write, once the first is done.
TEST(output_processes, a_signal_that_an_idle_thread_takes_leaves_no_temporary)
{
    const std::string want = good_png();
    ASSERT_FALSE(want.empty());
    std::mt19937 random(20240611);
    const int trials = 200;
    int not_by_the_signal = 0, temporaries_left = 0, incomplete = 0;
    std::string example;
    for (int trial = 0; trial < trials; trial++) {
        scratch_dir dir;
        const std::string path = dir.file("image.png");
        pid_t pid = start_host({"thread", path});
        ASSERT_GT(pid, 0);
        // a generous bound: a host that writes nothing fails the test instead of hanging it
        for (int i = 0; i < 200000 && !exists(path); i++) usleep(50);
        usleep(static_cast<useconds_t>(random() % 1500));
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) not_by_the_signal++;
        for (const std::string& n : names_in(dir.path())) {
            if (n[0] == '.') {
                temporaries_left++;
                example = n;
            } else if (n == "image.png" && text_of(path) != want) {
                incomplete++;
            }
        }
    }
    EXPECT_EQ(not_by_the_signal, 0) << "of " << trials << " trials, these did not end by SIGTERM";
    EXPECT_EQ(temporaries_left, 0) << "of " << trials << " trials, these left a temporary, such as " << example;
    EXPECT_EQ(incomplete, 0) << "of " << trials << " trials, these left an incomplete image";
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
