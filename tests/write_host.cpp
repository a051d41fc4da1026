// A caller of the library, through its public headers alone, in the shapes that test where the
// writers' temporaries belong: a process with a writing thread, one that forks while it writes,
// one with signal handling of its own, one that exits while it writes (and joins its writer at
// exit), one that cancels or abandons writes, one whose child shares its memory.
//
//   write_host once PATH [large]         one write (of the large image)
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
//   write_host main-returns PATH US [lingering|pool|jthread|atexit-join]
//                                        a thread writes PATH again and again; main returns 0
//                                        US microseconds after its first write; lingering:
//                                        an exit handler of the host's own takes a millisecond;
//                                        pool, jthread, atexit-join: the writer is joined at exit,
//                                        as a global thread pool's worker by its destructor, as a
//                                        global std::jthread, or by an exit handler registered
//                                        before the first write
//   write_host quick-exit PATH US        as main-returns, main calling quick_exit(0)
//   write_host abandon PATH cancel|jump exit|signal
//                                        a large write to PATH.abandoned, its thread cancelled
//                                        while it is under way, or left midway by a siglongjmp out
//                                        of a SIGALRM handler; its stack memory written over, one
//                                        write of PATH, then exit() or SIGTERM
//   write_host umask PATH N              under umask 022 the main thread creates N files of mode
//                                        0666 while a thread writes PATH again and again; prints
//                                        how many came out with a bit the umask clears
//   write_host descriptors PATH          writes the numbers of its open descriptors into PATH
//   write_host large PATH UMASK          under umask UMASK (octal) a thread writes the large image
//                                        to PATH once; SIGUSR1 meanwhile makes the main thread
//                                        exec /bin/true; status 0 once the write is done
//   write_host first-write-fork PATH N   N trials, each a fresh process whose thread makes the
//                                        process's first write while its main thread forks
//                                        children that each write once and exit; prints
//                                        "hung H other O trials T", stopping after 3 trials with
//                                        a child that did not end within a bound
//   write_host cancel PATH N             N large writes to PATH, new files and replacements in
//                                        turn, each cancelled while under way; then one more
//                                        write; prints how many files were incomplete, how many
//                                        threads the cancellation missed, and how many
//                                        descriptors more are open than before
//   write_host two-handlers PATH signals|exit FILES NS1 NS2
//                                        a thread keeps FILES writes under way (PATH.0, PATH.1...
//                                        of 3 bytes each, through the output files directly) while
//                                        two threads, NS1 and NS2 nanoseconds after the same
//                                        moment, send SIGTERM to themselves, or one does and main
//                                        calls exit(0)
//   write_host shared-memory PATH vfork|clone exit|signal US
//                                        US microseconds into a large write of PATH on another
//                                        thread, the main thread makes a child sharing its memory
//                                        (vfork, or clone(CLONE_VM) with a stack of its own) that
//                                        calls exit(0) or sends itself SIGTERM; waits for it and for
//                                        the write
//   write_host exit-in-close PATH joined|unjoined
//                                        a thread writes PATH once; once its close has begun, main
//                                        returns 0; joined: an exit handler registered before the
//                                        write joins the thread
//   write_host slow-handlers PATH        a thread checks that PATH could be written, the process's
//                                        first use of the output files; while it puts the handlers
//                                        in place, another begins a large write of PATH.large, and
//                                        once that write's temporary holds a byte the process sends
//                                        itself SIGTERM
//   write_host interrupted-removal PATH discard|thread-end exit|quick-exit
//                                        a SIGUSR1 handler of the host's calls exit(0) or
//                                        quick_exit(0); a write of PATH is discarded, or left by a
//                                        thread that then ends
//   write_host abandon-thread PATH       a thread leaves a large write of PATH by a siglongjmp and
//                                        ends; prints how many hidden names of PATH are left then
//
// Any shape may be preceded by --fault=F, a fault of the kernel's calls for the writes' own
// temporaries in PATH's folder: close-slow-MS (each close takes MS milliseconds more),
// close-fails (each close reports EIO, as a lost write-back does), write-eintr (the first write
// is interrupted before it writes a byte), write-fails (each write reports ENOSPC),
// sigaction-slow-MS (putting a handler in place for SIGHUP takes MS milliseconds more),
// unlink-signal (an unlinkat of a hidden name sends SIGUSR1 to its thread first).
#include <dirent.h>
#include <dlfcn.h>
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
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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

long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Busy: a sleep would wake far later than a few microseconds.
void spin_ns(long ns)
{
    for (const long end = now_ns() + ns; now_ns() < end;) {
    }
}

// Bounds that only keep a hang from lasting: larger where the hosts run several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int bound_scale = 5;
#else
constexpr int bound_scale = 1;
#endif

enum class fault { none, close_slow, close_fails, write_eintr, write_fails, sigaction_slow, unlink_signal };
fault the_fault = fault::none;
long fault_ms = 0;
char fault_folder[PATH_MAX];  // set before any thread, as the kernel names it
char fault_path[PATH_MAX];
std::atomic<bool> fault_began{false};
std::atomic<bool> eintr_given{false};
std::atomic<int> jump_at_write{0};  // the write of a temporary's block that sends SIGALRM, counting down

// The folder of path as the kernel names it in /proc/self/fd.
std::string folder_of(const char* path)
{
    const std::string p(path);
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    char real[PATH_MAX];
    return realpath(folder.c_str(), real) ? std::string(real) : folder;
}

// This process's descriptors open on a temporary in folder, each with its file's size: a hidden
// name (".name.XXXXXX") or an unnamed file ("#<inode> (deleted)"), whichever the writer made.
std::map<int, long> temporaries_open(const std::string& folder)
{
    std::map<int, long> open_now;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return open_now;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) continue;
        char link[PATH_MAX + 32];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (std::strncmp(link, folder.c_str(), folder.size()) != 0 || link[folder.size()] != '/') continue;
        const char first = link[folder.size() + 1];
        struct stat st;
        if ((first == '.' || first == '#') && fstat(std::atoi(e->d_name), &st) == 0) open_now[std::atoi(e->d_name)] = st.st_size;
    }
    closedir(d);
    return open_now;
}

// Waits at most 20 s for a temporary in folder, none of those open before, to hold a byte: the
// write is under way. Its descriptor; -1 when none came.
int wait_for_a_new_temporary(const std::string& folder, const std::map<int, long>& before)
{
    for (int i = 0; i < 200000; i++) {
        for (const auto& [fd, size] : temporaries_open(folder))
            if (size > 0 && !before.count(fd)) return fd;
        sleep_us(100);
    }
    return -1;
}

std::string bytes_of(const std::string& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

int descriptors_open()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d);
    closedir(d);
    return n;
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
bool ended_within(pid_t pid, int seconds, int* status = nullptr)
{
    int ignored = 0;
    for (long waited = 0; waited < seconds * 1000000L; waited += 200) {
        if (waitpid(pid, status ? status : &ignored, WNOHANG) == pid) return true;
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

// Writes of a thread that outlives main, or that its joiner at exit stops.
std::atomic<long> writes_at_exit{0};
std::atomic<bool> stop_at_exit{false};

// A pool of one worker and a queue of tasks; its destructor, a global's run at exit, lets the task
// under way end, drops the others and joins the worker.
class thread_pool {
public:
    void start()
    {
        worker_ = std::thread([this] { work(); });
    }
    void submit(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        more_.notify_one();
    }
    ~thread_pool()
    {
        if (!worker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        more_.notify_all();
        worker_.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                more_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (stop_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread worker_;
};

// Globals made before main, so destroyed at exit after every handler registered later.
thread_pool global_pool;
std::jthread global_writer;
std::thread* joined_by_handler = nullptr;

void join_at_exit()
{
    stop_at_exit = true;
    joined_by_handler->join();
}

enum class main_end { returns, lingering, pool, jthread, atexit_join, quick_exit };

int main_returns_shape(const char* path, long delay_us, main_end how)
{
    const auto write = [path] {
        write_once(path);
        writes_at_exit++;
    };
    if (how == main_end::lingering) std::atexit(linger_at_exit);
    if (how == main_end::pool) {
        // more than it can write before main returns
        for (int i = 0; i < 100000; i++) global_pool.submit(write);
        global_pool.start();
    } else if (how == main_end::jthread) {
        global_writer = std::jthread([write](std::stop_token stop) {
            while (!stop.stop_requested()) write();
        });
    } else if (how == main_end::atexit_join) {
        std::atexit(join_at_exit);
        joined_by_handler = new std::thread([write] {
            while (!stop_at_exit) write();
        });
    } else {
        std::thread([write] {
            for (;;) write();
        }).detach();
    }
    while (writes_at_exit == 0) sleep_us(100);
    sleep_us(delay_us);
    if (how == main_end::quick_exit) std::quick_exit(0);
    return 0;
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

// The write is no cancellation point: the cancellation lands after it, here.
void* write_abandoned(void* path)
{
    dead_frames_unmarked unmarked;
    write_large(static_cast<const char*>(path));
    pthread_testcancel();
    return nullptr;
}

void* write_over_the_stack_thread(void*)
{
    write_over_the_stack();
    return nullptr;
}

// Glibc keeps a joined thread's stack for the next thread of the same size.
bool cancel_a_write(const char* path)
{
    const std::string folder = folder_of(path);
    const std::map<int, long> before = temporaries_open(folder);
    pthread_t t;
    if (pthread_create(&t, nullptr, write_abandoned, const_cast<char*>(path)) != 0) return false;
    wait_for_a_new_temporary(folder, before);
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

// The SIGALRM comes from the write of the temporary's second block (see the faults below): past the
// write's set-up, and in no allocation, whose lock a jump would leave held.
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
    jump_at_write = 2;
    write_large(path);
    jump_at_write = 0;
    return false;
}

int abandon_shape(const char* path, bool by_cancel, bool end_by_signal)
{
    const std::string abandoned = std::string(path) + ".abandoned";
    bool left = by_cancel ? cancel_a_write(abandoned.c_str()) : jump_out_of_a_write(abandoned.c_str());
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

int large_shape(const char* path, mode_t mask)
{
    umask(mask);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);  // the writer's too
    large_image();
    std::atomic<bool> done{false};
    std::thread writer([path, &done] {
        write_large(path);
        done = true;
    });
    const timespec tick{0, 1000000};
    while (!done) {
        if (sigtimedwait(&usr1, nullptr, &tick) == SIGUSR1) {
            char program[] = "/bin/true";
            char* argv[] = {program, nullptr};
            execv(program, argv);
            _exit(3);
        }
    }
    writer.join();
    return 0;
}

// Waits for every child at most seconds in all; those still there then are killed. How many did
// not end in time, and how many ended otherwise than with status 0.
std::pair<int, int> children_ended(const std::vector<pid_t>& children, int seconds)
{
    int hung = 0, other = 0;
    const long deadline = now_ns() + seconds * 1000000000L;
    for (pid_t pid : children) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, WNOHANG)) == 0 && now_ns() < deadline) sleep_us(200);
        if (r == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung++;
        } else if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            other++;
        }
    }
    return {hung, other};
}

// A process that has not written yet: one thread makes its first write while the main thread forks
// one child after another until that write is done. Each child writes once and exits.
int first_write_trial(const char* path, const char* child_path)
{
    noise_image<rows, cols, 7>();  // made before the fork, which would find its guard held
    std::atomic<int> stage{0};
    std::thread first([path, &stage] {
        stage = 1;
        write_once(path);
        stage = 2;
    });
    while (stage == 0) {
    }
    std::vector<pid_t> children;
    while (stage != 2 && children.size() < 200) {
        const pid_t pid = fork();
        if (pid == 0) {
            write_once(child_path);
            _exit(0);
        }
        if (pid > 0) children.push_back(pid);
    }
    first.join();
    const auto [hung, other] = children_ended(children, 2 * bound_scale);
    return (hung ? 1 : 0) | (other ? 2 : 0);
}

int first_write_fork_shape(const char* path, int trials)
{
    const std::string child_path = std::string(path) + ".child";
    int hung = 0, other = 0, made = 0;
    for (; made < trials && hung < 3; made++) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) return 3;
        if (pid == 0) _exit(first_write_trial(path, child_path.c_str()));
        int status = 0;
        if (!ended_within(pid, 30 * bound_scale, &status) || !WIFEXITED(status) || WEXITSTATUS(status) > 3) {
            other++;  // the trial's own process failed
            continue;
        }
        hung += WEXITSTATUS(status) & 1;
        other += (WEXITSTATUS(status) & 2) != 0;
    }
    std::printf("hung %d other %d trials %d\n", hung, other, made);
    return 0;
}

int cancel_shape(const char* path, int writes)
{
    const std::string folder = folder_of(path);
    const std::string reference = std::string(path) + ".reference";
    write_large(reference.c_str());
    const std::string want = bytes_of(reference);
    const int before = descriptors_open();
    int incomplete = 0, not_cancelled = 0;
    for (int cancelled = 0, tries = 0; cancelled < writes; tries++) {
        if (tries > 3 * writes) return 5;  // the writes ended before their cancellation
        // a new file and a replacement in turn
        unlink(path);
        if (cancelled % 2) {
            const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, "earlier\n", 8) != 8) return 3;
            close(fd);
        }
        const std::map<int, long> open_before = temporaries_open(folder);
        pthread_t t;
        if (pthread_create(&t, nullptr, write_abandoned, const_cast<char*>(path)) != 0) return 3;
        const int fd = wait_for_a_new_temporary(folder, open_before);
        pthread_cancel(t);
        const bool under_way = fd >= 0 && temporaries_open(folder).count(fd);
        void* result = nullptr;
        pthread_join(t, &result);
        if (!under_way) continue;
        cancelled++;
        not_cancelled += result != PTHREAD_CANCELED;
        incomplete += bytes_of(path) != want;
    }
    write_once((std::string(path) + ".after").c_str());
    std::printf("incomplete %d\nnot cancelled %d\ndescriptors kept %d\n", incomplete, not_cancelled,
                descriptors_open() - before);
    return 0;
}

int two_handlers_shape(const char* path, bool with_exit, int files, long ns1, long ns2)
{
    std::atomic<bool> written{false}, go{false};
    // FILES under way at every moment: each in turn closed, made again and written.
    std::thread([path, files, &written] {
        std::vector<std::string> names;
        for (int i = 0; i < files; i++) names.push_back(std::string(path) + "." + std::to_string(i));
        std::vector<outfile> open(static_cast<size_t>(files));
        for (int i = 0; i < files; i++) {
            outfile_open(&open[i], "write_host", names[i].c_str(), 64);
            outfile_write(&open[i], "abc", 3);
        }
        for (int i = 0;; i = (i + 1) % files) {
            outfile_close(&open[i]);
            written = true;
            outfile_open(&open[i], "write_host", names[i].c_str(), 64);
            outfile_write(&open[i], "abc", 3);
        }
    }).detach();
    while (!written) sleep_us(100);
    const auto to_itself = [&go](long ns) {
        while (!go) {
        }
        spin_ns(ns);
        pthread_kill(pthread_self(), SIGTERM);
        for (;;) pause();
    };
    std::thread(to_itself, ns1).detach();
    if (!with_exit) std::thread(to_itself, ns2).detach();
    sleep_us(1000);  // both threads are waiting
    go = true;
    if (with_exit) {
        spin_ns(ns2);
        std::exit(0);
    }
    for (;;) pause();
}

// The child's end: exit(), or SIGTERM to itself by the kernel's own calls (the C library's
// would name the thread of the parent whose memory it has).
[[noreturn]] void end_shared_child(bool by_signal)
{
    if (!by_signal) std::exit(0);
    syscall(SYS_kill, syscall(SYS_getpid), SIGTERM);
    _exit(9);  // it went on
}

int shared_child(void* by_signal)
{
    end_shared_child(*static_cast<bool*>(by_signal));
}

int shared_memory_shape(const char* path, bool by_vfork, bool by_signal, long delay_us)
{
    const std::string folder = folder_of(path);
    large_image();
    const std::map<int, long> before = temporaries_open(folder);
    std::thread writer([path] { write_large(path); });
    const bool under_way = wait_for_a_new_temporary(folder, before) >= 0;
    sleep_us(delay_us);
    pid_t pid = -1;
    if (by_vfork) {
        pid = vfork();
        if (pid == 0) end_shared_child(by_signal);
    } else {
        static char stack[1 << 20];
        pid = clone(shared_child, stack + sizeof stack, CLONE_VM | SIGCHLD, &by_signal);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 3;
    writer.join();
    if (!under_way) return 5;  // the write ended before the child came
    const bool as_asked = by_signal ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                                    : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return as_asked ? 0 : 6;
}

int exit_in_close_shape(const char* path, bool joined)
{
    large_image();
    const auto write = [path] { write_once(path); };
    if (joined) {
        std::atexit(join_at_exit);
        joined_by_handler = new std::thread(write);
    } else {
        std::thread(write).detach();
    }
    while (!fault_began) sleep_us(100);
    return 0;
}

// The first thread only checks that it could write (as mode 0 does before its first slice): the
// writes of the library are made from one thread at a time.
int slow_handlers_shape(const char* path)
{
    const std::string folder = folder_of(path);
    const std::string large = std::string(path) + ".large";
    large_image();
    std::thread([path] { outfile_probe("write_host", path); }).detach();
    while (!fault_began) sleep_us(100);
    const std::map<int, long> before = temporaries_open(folder);
    std::thread([&large] { write_large(large.c_str()); }).detach();
    if (wait_for_a_new_temporary(folder, before) < 0) return 5;
    kill(getpid(), SIGTERM);
    for (;;) pause();
}

void exit_on_usr1(int) { std::exit(0); }
void quick_exit_on_usr1(int) { std::quick_exit(0); }

int interrupted_removal_shape(const char* path, bool at_thread_end, bool quick)
{
    struct sigaction sa {};
    sa.sa_handler = quick ? quick_exit_on_usr1 : exit_on_usr1;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    if (at_thread_end) {
        std::thread([path] { jump_out_of_a_write(path); }).join();
        return 0;
    }
    outfile f;
    outfile_open(&f, "write_host", path, 64);
    outfile_write(&f, "abc", 3);
    outfile_discard(&f);
    return 0;
}

int abandon_thread_shape(const char* path)
{
    bool left = false;
    std::thread([path, &left] { left = jump_out_of_a_write(path); }).join();
    if (!left) return 5;
    // ".<name>.XXXXXX"; a FUSE daemon keeps a removed file that is still open under a name of its own
    const char* base = std::strrchr(path, '/');
    char hidden[NAME_MAX + 3];
    std::snprintf(hidden, sizeof hidden, ".%s.", base ? base + 1 : path);
    const size_t n = std::strlen(hidden);
    int temporaries = 0;
    if (DIR* d = opendir(folder_of(path).c_str())) {
        while (dirent* e = readdir(d)) temporaries += std::strncmp(e->d_name, hidden, n) == 0;
        closedir(d);
    }
    std::printf("left %d\n", temporaries);
    return 0;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// The faults: the host's own definitions of the kernel's calls come before the C library's.
namespace {

template <class F>
F* next_of(const char* name)
{
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

// Found before the first write: a handler calls some of them.
auto* const real_close = next_of<int(int)>("close");
auto* const real_write = next_of<ssize_t(int, const void*, size_t)>("write");
auto* const real_unlinkat = next_of<int(int, const char*, int)>("unlinkat");
auto* const real_sigaction = next_of<int(int, const struct sigaction*, struct sigaction*)>("sigaction");

// A temporary of a write in the host's folder (a hidden name, or an unnamed file) that has not
// taken the place of PATH yet. An unnamed one keeps its text once it is linked.
bool is_temporary(int fd)
{
    char link[32], text[PATH_MAX + 32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, text, sizeof text - 1);
    const size_t folder = std::strlen(fault_folder);
    if (n <= 0 || folder == 0) return false;
    text[n] = '\0';
    if (std::strncmp(text, fault_folder, folder) != 0 || text[folder] != '/') return false;
    if (text[folder + 1] != '.' && text[folder + 1] != '#') return false;
    struct stat file, at_path;
    return fstat(fd, &file) == 0 && (stat(fault_path, &at_path) != 0 || at_path.st_ino != file.st_ino);
}

void sleep_ms(long ms)
{
    timespec t{ms / 1000, ms % 1000 * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

extern "C" int close(int fd)
{
    if ((the_fault == fault::close_slow || the_fault == fault::close_fails) && is_temporary(fd)) {
        fault_began = true;
        if (the_fault == fault::close_slow) sleep_ms(fault_ms);
        const int r = real_close(fd);
        if (r != 0 || the_fault == fault::close_slow) return r;
        errno = EIO;
        return -1;
    }
    return real_close(fd);
}

extern "C" ssize_t write(int fd, const void* p, size_t n)
{
    if (jump_at_write > 0 && is_temporary(fd) && jump_at_write.fetch_sub(1) == 1) pthread_kill(pthread_self(), SIGALRM);
    if ((the_fault == fault::write_fails || (the_fault == fault::write_eintr && !eintr_given)) && is_temporary(fd)) {
        fault_began = true;
        if (the_fault == fault::write_eintr) eintr_given = true;
        errno = the_fault == fault::write_fails ? ENOSPC : EINTR;
        return -1;
    }
    return real_write(fd, p, n);
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept
{
    if (the_fault == fault::unlink_signal && name[0] == '.') {
        fault_began = true;
        pthread_kill(pthread_self(), SIGUSR1);
    }
    return real_unlinkat(folder, name, flags);
}

extern "C" int sigaction(int sig, const struct sigaction* act, struct sigaction* old) noexcept
{
    if (the_fault == fault::sigaction_slow && sig == SIGHUP && act && act->sa_handler != SIG_DFL &&
        act->sa_handler != SIG_IGN) {
        fault_began = true;
        sleep_ms(fault_ms);
    }
    return real_sigaction(sig, act, old);
}

namespace {

// "--fault=NAME" or "--fault=NAME-MS"; false when it names none.
bool set_fault(const char* arg)
{
    const struct {
        const char* name;
        fault f;
        bool timed;
    } faults[] = {
        {"close-slow-", fault::close_slow, true},    {"close-fails", fault::close_fails, false},
        {"write-eintr", fault::write_eintr, false},  {"write-fails", fault::write_fails, false},
        {"sigaction-slow-", fault::sigaction_slow, true}, {"unlink-signal", fault::unlink_signal, false},
    };
    for (const auto& f : faults) {
        const size_t n = std::strlen(f.name);
        if (f.timed ? std::strncmp(arg, f.name, n) != 0 : std::strcmp(arg, f.name) != 0) continue;
        the_fault = f.f;
        if (f.timed) fault_ms = std::atol(arg + n);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--fault=", 8) == 0) {
        if (!set_fault(argv[1] + 8)) return 2;
        argv[1] = argv[0];
        argv++;
        argc--;
    }
    if (argc > 2) {
        std::snprintf(fault_folder, sizeof fault_folder, "%s", folder_of(argv[2]).c_str());
        std::snprintf(fault_path, sizeof fault_path, "%s", argv[2]);
    }
    plain_signals();
    alarm(60 * bound_scale);  // never outlives a test that lost it
    const char* shape = argc > 2 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : "";
    const char* third = argc > 3 ? argv[3] : "";
    if (is(shape, "once")) {
        if (is(third, "large"))
            write_large(path);
        else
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
    if (is(shape, "main-returns") && (argc == 4 || argc == 5)) {
        const char* how = argc == 5 ? argv[4] : "";
        return main_returns_shape(path, std::atol(third),
                                  is(how, "lingering")     ? main_end::lingering
                                  : is(how, "pool")        ? main_end::pool
                                  : is(how, "jthread")     ? main_end::jthread
                                  : is(how, "atexit-join") ? main_end::atexit_join
                                                           : main_end::returns);
    }
    if (is(shape, "quick-exit") && argc == 4) return main_returns_shape(path, std::atol(third), main_end::quick_exit);
    if (is(shape, "abandon") && argc == 5) return abandon_shape(path, is(third, "cancel"), is(argv[4], "signal"));
    if (is(shape, "umask") && argc == 4) return umask_shape(path, std::atoi(third));
    if (is(shape, "descriptors")) return descriptors_shape(path);
    if (is(shape, "large") && argc == 4) return large_shape(path, static_cast<mode_t>(std::strtol(third, nullptr, 8)));
    if (is(shape, "first-write-fork") && argc == 4) return first_write_fork_shape(path, std::atoi(third));
    if (is(shape, "cancel") && argc == 4) return cancel_shape(path, std::atoi(third));
    if (is(shape, "two-handlers") && argc == 7)
        return two_handlers_shape(path, is(third, "exit"), std::atoi(argv[4]), std::atol(argv[5]), std::atol(argv[6]));
    if (is(shape, "exit-in-close") && argc == 4) return exit_in_close_shape(path, is(third, "joined"));
    if (is(shape, "slow-handlers")) return slow_handlers_shape(path);
    if (is(shape, "interrupted-removal") && argc == 5)
        return interrupted_removal_shape(path, is(third, "thread-end"), is(argv[4], "quick-exit"));
    if (is(shape, "abandon-thread")) return abandon_thread_shape(path);
    if (is(shape, "shared-memory") && argc == 6)
        return shared_memory_shape(path, is(third, "vfork"), is(argv[4], "signal"), std::atol(argv[5]));
    std::fprintf(stderr,
                 "usage: write_host once PATH [large]\n"
                 "       write_host thread|bytes|dispositions|descriptors PATH\n"
                 "       write_host pipe|alarm-exit|quick-exit PATH US\n"
                 "       write_host main-returns PATH US [lingering|pool|jthread|atexit-join]\n"
                 "       write_host large PATH UMASK\n"
                 "       write_host first-write-fork|cancel PATH N\n"
                 "       write_host two-handlers PATH signals|exit FILES NS1 NS2\n"
                 "       write_host shared-memory PATH vfork|clone exit|signal US\n"
                 "       write_host fork|namespaces PATH pause|exit N\n"
                 "       write_host abandon PATH cancel|jump exit|signal\n"
                 "       write_host umask PATH N\n"
                 "       write_host exit-in-close PATH joined|unjoined\n"
                 "       write_host slow-handlers|abandon-thread PATH\n"
                 "       write_host interrupted-removal PATH discard|thread-end exit|quick-exit\n"
                 "       (any shape may follow --fault=close-slow-MS|close-fails|write-eintr|write-fails|\n"
                 "        sigaction-slow-MS|unlink-signal)\n");
    return 2;
}
