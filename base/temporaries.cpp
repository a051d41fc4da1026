#include "base/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace {

enum slot_state : int {
    slot_free,
    slot_busy,     // in a section of the thread that claimed it
    slot_live,     // the temporary exists
    slot_removed,  // removed by the process's end; its thread waits for that end
};

struct slot {
    std::atomic<int> state;
    int folder;
    char name[temporary_name_room];
};

// All zero is the empty registry: what a child finds.
struct registry {
    // The thread ending the process (pthread_self); 0 while none is. No other thread begins a
    // temporary after it looked.
    std::atomic<unsigned long> ending;
    slot slots[16];  // a write at a time per thread, and the library is used from one
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free,
              "read in a signal handler");
static_assert(sizeof(pthread_t) == sizeof(unsigned long));

constexpr size_t registry_size = (sizeof(registry) + 4095) / 4096 * 4096;

std::atomic<registry*> the_registry{nullptr};

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

unsigned long this_thread() { return static_cast<unsigned long>(pthread_self()); }

void pause_briefly()
{
    timespec t{0, 100000};
    nanosleep(&t, nullptr);
}

// Async-signal-safe. Removes the temporaries, those of sections under way on other threads once
// they are done; none begins on another thread after this.
void remove_all()
{
    registry* r = the_registry.load();
    if (!r) return;
    unsigned long none = 0;
    r->ending.compare_exchange_strong(none, this_thread());
    for (slot& s : r->slots) {
        int state = s.state.load();
        while (state == slot_busy || (state == slot_live && !s.state.compare_exchange_strong(state, slot_removed))) {
            if (state == slot_busy) {
                pause_briefly();
                state = s.state.load();
            }
        }
        if (state == slot_live) unlinkat(s.folder, s.name, 0);
    }
}

void on_caught_signal(int sig)
{
    remove_all();
    // then end as the signal would have: its default action, delivered once it is unblocked
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    // the init of a PID namespace ignores it
    _exit(128 + sig);
}

void remove_all_at_exit() { remove_all(); }

void wipe_registry() { std::memset(static_cast<void*>(the_registry.load()), 0, registry_size); }

// Once per process; a signal that the host ignores or handles is left to the host.
registry* registry_made()
{
    static registry* const made = [] {
        void* p = mmap(nullptr, registry_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return static_cast<registry*>(nullptr);
        registry* r = new (p) registry{};
        the_registry.store(r);
        // A child is another process, whatever made it; where the kernel cannot wipe the copy, a
        // child made by fork() empties it.
        if (madvise(p, registry_size, MADV_WIPEONFORK) != 0) pthread_atfork(nullptr, nullptr, wipe_registry);
        sigset_t caught;
        sigemptyset(&caught);
        for (int sig : caught_signals) sigaddset(&caught, sig);
        for (int sig : caught_signals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = on_caught_signal;
            sa.sa_mask = caught;
            sa.sa_flags = SA_RESTART;  // as signal() gives it, for a host that saves and restores with it
            sigaction(sig, &sa, nullptr);
        }
        std::atexit(remove_all_at_exit);
        return r;
    }();
    return made;
}

// A change of the registry: no handler runs on this thread and it is not cancelled until it ends.
class section {
public:
    section()
    {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_);
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &mask_);
    }
    ~section()
    {
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        pthread_setcancelstate(cancel_, nullptr);
    }
    section(const section&) = delete;
    section& operator=(const section&) = delete;

    // The process is ending on another thread, which took this thread's write: nothing is left to
    // report.
    [[noreturn]] void wait_for_the_end()
    {
        this->~section();
        for (;;) pause();
    }

private:
    sigset_t mask_;
    int cancel_;
};

// Six letters or digits, others at each call.
void fill_unique(char* x)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> calls{0};
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        unsigned long v = static_cast<unsigned long>(t.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20) ^
                          (calls.fetch_add(1) * 2654435761u);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ul + 1442695040888963407ul;
            b ^= static_cast<unsigned char>(v >> 56);
        }
    }
    for (int i = 0; i < 6; i++) x[i] = letters[bytes[i] % 62];
}

// Takes temporary t from live to busy, in a section; waits for the end when the end took it.
slot& take(int t, section& in)
{
    slot& s = the_registry.load()->slots[t];
    int live = slot_live;
    if (!s.state.compare_exchange_strong(live, slot_busy)) in.wait_for_the_end();
    return s;
}

void release(slot& s)
{
    close(s.folder);
    s.state.store(slot_free);
}

}  // namespace

int temporary_make(int folder, const char* name, mode_t mode, int* fd)
{
    *fd = -1;
    registry* r = registry_made();
    section in;
    slot* s = nullptr;
    for (int i = 0; r && !s && i < static_cast<int>(std::size(r->slots)); i++) {
        int free = slot_free;
        if (r->slots[i].state.compare_exchange_strong(free, slot_busy)) s = &r->slots[i];
    }
    if (!s) {
        close(folder);
        errno = r ? EMFILE : ENOMEM;
        return -1;
    }
    const unsigned long ending = r->ending.load();
    if (ending != 0 && ending != this_thread()) {
        close(folder);
        s->state.store(slot_free);
        in.wait_for_the_end();
    }
    size_t n = std::strlen(name);
    if (n > 200) n = 200;
    s->folder = folder;
    s->name[0] = '.';
    std::memcpy(s->name + 1, name, n);
    std::memcpy(s->name + 1 + n, ".XXXXXX", 8);
    for (int tries = 0; tries < 100; tries++) {
        fill_unique(s->name + 2 + n);
        *fd = openat(folder, s->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (*fd >= 0) {
            s->state.store(slot_live);
            return static_cast<int>(s - r->slots);
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    release(*s);
    errno = error;
    return -1;
}

bool temporary_rename(int t, const char* name)
{
    section in;
    slot& s = take(t, in);
    const bool done = renameat(s.folder, s.name, s.folder, name) == 0;
    const int error = errno;
    if (!done) unlinkat(s.folder, s.name, 0);
    release(s);
    errno = error;
    return done;
}

void temporary_remove(int t)
{
    section in;
    slot& s = take(t, in);
    unlinkat(s.folder, s.name, 0);
    release(s);
}

void temporaries_catch_signals() { (void)registry_made(); }
