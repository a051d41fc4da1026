// A caller of the library, through its public headers alone, in the shapes that test where the
// writers' temporaries belong: a process with a writing thread, one that forks while it writes,
// one with signal handling of its own, one that exits while it writes, one that abandons writes.
//
//   write_host once PATH                 one write
//   write_host thread PATH               a thread writes PATH again and again; the main thread
//                                        waits for a signal from outside
//   write_host bytes PATH                the main thread writes 3 bytes to PATH through the output
//                                        files directly, again and again, until a signal ends it
//   write_host pipe PATH US              a thread writes PATH again and again; US microseconds
//                                        after its first write the main thread writes to a pipe
//                                        without a reader
//   write_host fork PATH pause|exit N    a thread writes PATH again and again while the main
//                                        thread forks N children, one at a time, that either wait
//                                        and are ended with SIGTERM, or exit at once
//   write_host namespaces PATH pause|exit N
//                                        as fork, the children made by a raw clone into PID
//                                        namespaces of their own (getpid() is 1 in each, as in
//                                        the host when it is itself a namespace's init)
//   write_host dispositions PATH         its own SIGTERM handler and SIGINT ignored, then one
//                                        write; prints what SIGTERM, SIGINT and SIGHUP do after it
//   write_host alarm-exit PATH US        writes PATH again and again; a SIGALRM handler, its timer
//                                        at US microseconds after the first write, calls exit(3)
//   write_host main-returns PATH US [lingering]
//                                        a thread writes PATH again and again; main returns 0
//                                        US microseconds after its first write; lingering:
//                                        an exit handler of the host's own takes a millisecond
//   write_host abandon PATH cancel|jump exit|signal
//                                        a large write to PATH.abandoned left midway, by
//                                        cancelling its thread or by a siglongjmp out of a SIGALRM
//                                        handler; its stack memory written over, one write of
//                                        PATH, then exit() or SIGTERM
//   write_host umask PATH N              under umask 022 the main thread creates N files of mode
//                                        0666 while a thread writes PATH again and again; prints
//                                        how many came out with a bit the umask clears
//   write_host descriptors PATH          writes the numbers of its open descriptors into PATH
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/outfile.h"
#include "pngio/pngio.h"

namespace {

constexpr int rows = 24, cols = 32;

void fill_noise(unsigned char* p, size_t n, unsigned x)
{
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        p[i] = static_cast<unsigned char>(x >> 16);
    }
}

// Noise of r x c pixels, which does not compress. A plain array: nothing is released at exit,
// which some shapes call from a signal handler.
template <int r, int c, unsigned seed>
const unsigned char* noise_image()
{
    static unsigned char pixels[r * c];
    static const bool filled = (fill_noise(pixels, sizeof pixels, seed), true);
    (void)filled;
    return pixels;
}

// Small, so that opening and renaming are a large part of every write.
void write_once(const char* path) { bytematrix_2_greyscale_png(noise_image<rows, cols, 7>(), rows, cols, path); }

// A tenth of a second to write, in many blocks.
constexpr int large_rows = 2048, large_cols = 2048;
const unsigned char* large_image() { return noise_image<large_rows, large_cols, 11>(); }

void write_large(const char* path) { bytematrix_2_greyscale_png(large_image(), large_rows, large_cols, path); }

void sleep_us(long us)
{
    timespec t{us / 1000000, us % 1000000 * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Whatever the test's process left in place: the caught signals at their default action and
// none blocked.
void plain_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A thread that writes path again and again, counting its writes, until it is told to stop.
class writer_thread {
public:
    explicit writer_thread(const char* path)
        : thread_([this, path] {
              while (!done_) {
                  write_once(path);
                  writes_++;
              }
          })
    {
    }
    ~writer_thread()
    {
        done_ = true;
        thread_.join();
    }
    // Once this returns, the library's handlers are in place.
    void wait_for_a_write() const
    {
        while (writes_ == 0) sleep_us(100);
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> writes_{0};
    std::thread thread_;
};

int thread_shape(const char* path)
{
    std::thread([path] {
        for (;;) write_once(path);
    }).detach();
    for (;;) pause();
}

int bytes_shape(const char* path)
{
    for (;;) {
        outfile f;
        outfile_open(&f, "write_host", path, 64);
        outfile_write(&f, "abc", 3);
        outfile_close(&f);
    }
}

int pipe_shape(const char* path, long delay_us)
{
    writer_thread writer(path);
    writer.wait_for_a_write();
    sleep_us(delay_us);
    int fds[2];
    if (pipe(fds) != 0) return 3;
    close(fds[0]);
    (void)!write(fds[1], "x", 1);
    return 4;  // SIGPIPE did not end the process
}

// The process's children: forked, or cloned into a PID namespace of their own without anything
// of the C library's fork (no atfork handlers; getpid() is 1 in the child).
pid_t make_child(bool own_namespace)
{
    if (!own_namespace) return fork();
    return static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Waits for pid at most seconds; false, with pid killed, when it was still there.
bool ended_within(pid_t pid, int seconds)
{
    for (long waited = 0; waited < seconds * 1000000L; waited += 200) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        sleep_us(200);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

int children_shape(const char* path, bool own_namespace, bool child_exits, int children)
{
    writer_thread writer(path);
    writer.wait_for_a_write();
    // SIGTERM reaches a child only once its alarm is set: a child that hangs in what the signal
    // runs ends all the same, and lets go of the test's pipes. A namespace's init drops SIGALRM
    // at its default action: those children are bounded from here, and counted when they hang.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &saved);
    int hung = 0;
    for (int i = 0; i < children; i++) {
        std::fflush(stdout);
        pid_t pid = make_child(own_namespace);
        if (pid < 0) return 3;
        if (pid == 0) {
            alarm(20);
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            if (child_exits) std::exit(0);
            for (;;) pause();
        }
        if (!child_exits) kill(pid, SIGTERM);
        hung += !ended_within(pid, 25);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return hung == 0 ? 0 : 4;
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

void start_timer(long us)
{
    itimerval t{};
    t.it_value.tv_sec = us / 1000000;
    t.it_value.tv_usec = us % 1000000;
    if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &t, nullptr);
}

void exit_on_alarm(int) { std::exit(3); }

int alarm_exit_shape(const char* path, long delay_us)
{
    struct sigaction sa {};
    sa.sa_handler = exit_on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // the timer counts from a write that paid for what the first one sets up
    write_once(path);
    start_timer(delay_us);
    for (;;) write_once(path);
}

// As a host's own exit handler that flushes a log might: the writing thread goes on meanwhile.
void linger_at_exit() { sleep_us(1000); }

// Writes of a thread that outlives main.
std::atomic<long> detached_writes{0};

int main_returns_shape(const char* path, long delay_us, bool lingering)
{
    if (lingering) std::atexit(linger_at_exit);
    std::thread([path] {
        for (;;) {
            write_once(path);
            detached_writes++;
        }
    }).detach();
    while (detached_writes == 0) sleep_us(100);
    sleep_us(delay_us);
    return 0;
}

bool has_temporary_of(const std::string& folder, const std::string& name)
{
    const std::string start = "." + name + ".";
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool seen = false;
    while (dirent* e = readdir(d)) seen = seen || std::strncmp(e->d_name, start.c_str(), start.size()) == 0;
    closedir(d);
    return seen;
}

// Deep enough to cover the frames of a write that was left.
[[gnu::noinline]] void write_over_the_stack()
{
    unsigned char bytes[256 << 10];
    std::memset(bytes, 0xa5, sizeof bytes);
    asm volatile("" : : "r"(bytes) : "memory");
}

// The address sanitizer does not see a cancellation unwind the frames below this one: their
// guard zones would stay marked where the thread's own end then runs.
struct dead_frames_unmarked {
    ~dead_frames_unmarked()
    {
#if defined(__SANITIZE_ADDRESS__)
        pthread_attr_t a;
        if (pthread_getattr_np(pthread_self(), &a) != 0) return;
        void* low = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&a, &low, &size);
        pthread_attr_destroy(&a);
        char here;
        __asan_unpoison_memory_region(low, static_cast<size_t>(&here - static_cast<char*>(low)));
#endif
    }
};

void* write_abandoned(void* path)
{
    dead_frames_unmarked unmarked;
    write_large(static_cast<const char*>(path));
    return nullptr;
}

void* write_over_the_stack_thread(void*)
{
    write_over_the_stack();
    return nullptr;
}

// Glibc keeps a joined thread's stack for the next thread of the same size.
bool cancel_a_write(const std::string& folder, const std::string& name, const char* path)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, write_abandoned, const_cast<char*>(path)) != 0) return false;
    while (!has_temporary_of(folder, name)) sleep_us(100);
    pthread_cancel(t);
    void* result = nullptr;
    pthread_join(t, &result);
    if (result != PTHREAD_CANCELED) return false;
    if (pthread_create(&t, nullptr, write_over_the_stack_thread, nullptr) != 0) return false;
    pthread_join(t, nullptr);
    return true;
}

sigjmp_buf out_of_the_write;

void jump_out(int) { siglongjmp(out_of_the_write, 1); }

// SIGALRM once the process has run for us microseconds: on a clock of its processor time, so
// that the signal lands inside the write, past its set-up (a jump out of an allocation would
// leave the heap locked), however busy the machine.
bool start_cpu_timer(long us)
{
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    timer_t timer;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &ev, &timer) != 0) return false;
    itimerspec when{};
    when.it_value.tv_sec = us / 1000000;
    when.it_value.tv_nsec = us % 1000000 * 1000;
    return timer_settime(timer, 0, &when, nullptr) == 0;
}

[[gnu::noinline]] bool jump_out_of_a_write(const char* path)
{
    struct sigaction sa {};
    sa.sa_handler = jump_out;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    if (sigsetjmp(out_of_the_write, 1) != 0) {
        signal(SIGALRM, SIG_DFL);
        return true;
    }
    large_image();
    // a fifth of the way into the write
    if (!start_cpu_timer(20000)) return false;
    write_large(path);
    return false;
}

int abandon_shape(const char* path, bool by_cancel, bool end_by_signal)
{
    const std::string abandoned = std::string(path) + ".abandoned";
    const std::string folder = abandoned.substr(0, abandoned.rfind('/'));
    const std::string name = abandoned.substr(abandoned.rfind('/') + 1);
    bool left = by_cancel ? cancel_a_write(folder, name, abandoned.c_str()) : jump_out_of_a_write(abandoned.c_str());
    if (!left) return 5;  // the write ended before it was left
    if (!by_cancel) write_over_the_stack();
    write_once(path);
    if (end_by_signal) kill(getpid(), SIGTERM);
    return 0;
}

int umask_shape(const char* path, int files)
{
    umask(022);
    writer_thread writer(path);
    writer.wait_for_a_write();
    const std::string own = std::string(path) + ".own";
    int wrong = 0;
    for (int i = 0; i < files; i++) {
        int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return 3;
        struct stat st;
        if (fstat(fd, &st) != 0) return 3;
        wrong += (st.st_mode & 022) != 0;
        close(fd);
        unlink(own.c_str());
    }
    std::printf("%d\n", wrong);
    return 0;
}

int descriptors_shape(const char* path)
{
    std::set<int> open_now;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 3;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) open_now.insert(std::atoi(e->d_name));
    closedir(d);
    std::string list;
    for (int fd : open_now) {
        if (!list.empty()) list += ' ';
        list += std::to_string(fd);
    }
    list += "\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, list.data(), list.size()) != static_cast<ssize_t>(list.size())) return 3;
    close(fd);
    return 0;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

int main(int argc, char** argv)
{
    plain_signals();
    alarm(60);  // never outlives a test that lost it
    const char* shape = argc > 2 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : "";
    const char* third = argc > 3 ? argv[3] : "";
    if (is(shape, "once")) {
        write_once(path);
        return 0;
    }
    if (is(shape, "thread")) return thread_shape(path);
    if (is(shape, "bytes")) return bytes_shape(path);
    if (is(shape, "pipe") && argc == 4) return pipe_shape(path, std::atol(third));
    if ((is(shape, "fork") || is(shape, "namespaces")) && argc == 5)
        return children_shape(path, is(shape, "namespaces"), is(third, "exit"), std::atoi(argv[4]));
    if (is(shape, "dispositions")) return dispositions_shape(path);
    if (is(shape, "alarm-exit") && argc == 4) return alarm_exit_shape(path, std::atol(third));
    if (is(shape, "main-returns") && (argc == 4 || argc == 5))
        return main_returns_shape(path, std::atol(third), argc == 5 && is(argv[4], "lingering"));
    if (is(shape, "abandon") && argc == 5) return abandon_shape(path, is(third, "cancel"), is(argv[4], "signal"));
    if (is(shape, "umask") && argc == 4) return umask_shape(path, std::atoi(third));
    if (is(shape, "descriptors")) return descriptors_shape(path);
    std::fprintf(stderr,
                 "usage: write_host once|thread|bytes|dispositions|descriptors PATH\n"
                 "       write_host pipe|alarm-exit PATH US\n"
                 "       write_host main-returns PATH US [lingering]\n"
                 "       write_host fork|namespaces PATH pause|exit N\n"
                 "       write_host abandon PATH cancel|jump exit|signal\n"
                 "       write_host umask PATH N\n");
    return 2;
}
