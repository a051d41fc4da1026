// A caller of the library, through its public header alone, in the shapes that test where the
// PNG writer's temporaries belong: a process with a writing thread, one that forks while it
// writes, and one with signal handling of its own.
//
//   write_host once PATH                 one write
//   write_host thread PATH               a thread writes PATH again and again; the main thread
//                                        waits for a signal from outside
//   write_host fork PATH pause|exit N    a thread writes PATH again and again while the main
//                                        thread forks N children, one at a time, that either wait
//                                        and are ended with SIGTERM, or exit at once
//   write_host dispositions PATH         its own SIGTERM handler and SIGINT ignored, then one
//                                        write; prints what SIGTERM, SIGINT and SIGHUP do after it
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pngio/pngio.h"

namespace {

constexpr int rows = 24, cols = 32;

// Small, so that opening and renaming are a large part of every write.
const std::vector<unsigned char>& image()
{
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(rows * cols);
        unsigned x = 7;
        for (unsigned char& c : v) {
            x = x * 1103515245u + 12345u;
            c = static_cast<unsigned char>(x >> 16);
        }
        return v;
    }();
    return b;
}

void write_once(const char* path) { bytematrix_2_greyscale_png(image().data(), rows, cols, path); }

// Whatever the test's process left in place: the caught signals at their default action and
// none blocked.
void plain_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int thread_shape(const char* path)
{
    std::thread([path] {
        for (;;) write_once(path);
    }).detach();
    for (;;) pause();
}

int fork_shape(const char* path, bool child_exits, int forks)
{
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) write_once(path);
    });
    // SIGTERM reaches a child only once its alarm is set: a child that hangs in what the signal
    // runs ends all the same, and lets go of the test's pipes.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &saved);
    for (int i = 0; i < forks; i++) {
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid < 0) return 3;
        if (pid == 0) {
            alarm(20);
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            if (child_exits) std::exit(0);
            for (;;) pause();
        }
        if (!child_exits) kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    done = true;
    writer.join();
    return 0;
}

void own_handler(int) {}

// own: the action as installed, read back (the C library adds flags of its own)
const char* disposition(int sig, const struct sigaction& own)
{
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    if (now.sa_flags & SA_SIGINFO) return "another handler";
    if (now.sa_handler == SIG_DFL) return "default";
    if (now.sa_handler == SIG_IGN) return "ignored";
    if (now.sa_handler == own.sa_handler && now.sa_flags == own.sa_flags) return "own handler";
    return "another handler";
}

int dispositions_shape(const char* path)
{
    struct sigaction own {};
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    sigaction(SIGTERM, &own, nullptr);
    sigaction(SIGTERM, nullptr, &own);
    signal(SIGINT, SIG_IGN);
    write_once(path);
    std::printf("SIGTERM %s\n", disposition(SIGTERM, own));
    std::printf("SIGINT %s\n", disposition(SIGINT, own));
    std::printf("SIGHUP %s\n", disposition(SIGHUP, own));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    plain_signals();
    alarm(60);  // never outlives a test that lost it
    const char* shape = argc > 2 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : "";
    if (std::strcmp(shape, "once") == 0) {
        write_once(path);
        return 0;
    }
    if (std::strcmp(shape, "thread") == 0) return thread_shape(path);
    if (std::strcmp(shape, "fork") == 0 && argc == 5)
        return fork_shape(path, std::strcmp(argv[3], "exit") == 0, std::atoi(argv[4]));
    if (std::strcmp(shape, "dispositions") == 0) return dispositions_shape(path);
    std::fprintf(stderr, "usage: write_host once|thread|fork|dispositions PATH [pause|exit N]\n");
    return 2;
}
