#include "base/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// free -> busy (in a section of the thread that claimed it) -> live (the temporary exists) -> busy
// -> free; or live -> removed, by the process's end, whose thread then waits for that end.
enum : int { slot_free, slot_busy, slot_live, slot_removed };

struct slot {
    std::atomic<int> state;
    int folder;
    char name[temporary_name_room];
};

// All zero is the empty registry, as a child finds it.
struct registry {
    // The thread (pthread_self) that is ending the process; no other begins a temporary after it.
    std::atomic<unsigned long> ending;
    slot slots[16];  // one write at a time per thread, and the library is used from one
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free &&
              sizeof(pthread_t) == sizeof(unsigned long), "read in a signal handler");

constexpr size_t registry_size = (sizeof(registry) + 4095) / 4096 * 4096;
std::atomic<registry*> the_registry{nullptr};

unsigned long this_thread() { return static_cast<unsigned long>(pthread_self()); }

// Async-signal-safe. Removes every temporary, once the sections under way on other threads are done.
void remove_all()
{
    registry* r = the_registry.load();
    if (!r) return;
    unsigned long none = 0;
    r->ending.compare_exchange_strong(none, this_thread());
    for (slot& s : r->slots) {
        int state = s.state.load();
        while (state == slot_busy || (state == slot_live && !s.state.compare_exchange_strong(state, slot_removed))) {
            if (state != slot_busy) continue;
            timespec t{0, 100000};  // another thread's section: a few calls of the kernel
            nanosleep(&t, nullptr);
            state = s.state.load();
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
    _exit(128 + sig);  // the init of a PID namespace ignores it
}

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

void wipe_registry() { std::memset(static_cast<void*>(the_registry.load()), 0, registry_size); }

// Once per process; a signal that the host ignores or handles is left to the host.
registry* registry_made()
{
    static registry* const made = [] {
        void* p = mmap(nullptr, registry_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return static_cast<registry*>(nullptr);
        the_registry.store(new (p) registry{});
        // A child is another process, however it was made; where the kernel cannot wipe this
        // memory in it, fork() does.
        if (madvise(p, registry_size, MADV_WIPEONFORK) != 0) pthread_atfork(nullptr, nullptr, wipe_registry);
        struct sigaction sa {};
        sa.sa_handler = on_caught_signal;
        sa.sa_flags = SA_RESTART;  // as signal() gives it, for a host that saves and restores with it
        for (int sig : caught_signals) sigaddset(&sa.sa_mask, sig);
        for (int sig : caught_signals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
                sigaction(sig, &sa, nullptr);
        }
        std::atexit(remove_all);
        return the_registry.load();
    }();
    return made;
}

// A change of the registry: no handler runs on this thread, and it is not cancelled, until it ends.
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
    static std::atomic<unsigned long> calls{0};
    unsigned char b[6];
    if (getrandom(b, sizeof b, GRND_NONBLOCK) != sizeof b) {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        unsigned long v = (static_cast<unsigned long>(t.tv_nsec) ^ calls.fetch_add(1) << 32 ^ getpid()) * 0x9e3779b97f4a7c15ul;
        for (unsigned char& c : b) c = static_cast<unsigned char>(v >>= 8);
    }
    for (int i = 0; i < 6; i++) x[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[b[i] % 62];
}

}  // namespace

int temporary_make(int folder, const char* name, mode_t mode, int* fd)
{
    *fd = -1;
    registry* r = registry_made();
    section in;
    slot* s = nullptr;
    for (int i = 0, free = slot_free; r && !s && i < static_cast<int>(std::size(r->slots)); i++, free = slot_free)
        if (r->slots[i].state.compare_exchange_strong(free, slot_busy)) s = &r->slots[i];
    if (s && r->ending.load() != 0 && r->ending.load() != this_thread()) {
        close(folder);
        s->state.store(slot_free);
        in.wait_for_the_end();
    }
    if (s) {
        const size_t n = std::min<size_t>(std::strlen(name), 200);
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
    }
    close(folder);
    if (s) s->state.store(slot_free);
    return -1;
}

bool temporary_finish(int t, const char* name)
{
    section in;
    slot& s = the_registry.load()->slots[t];
    int live = slot_live;
    if (!s.state.compare_exchange_strong(live, slot_busy)) in.wait_for_the_end();
    const bool done = name && renameat(s.folder, s.name, s.folder, name) == 0;
    if (!done) unlinkat(s.folder, s.name, 0);
    close(s.folder);
    s.state.store(slot_free);
    return done;
}

void temporaries_catch_signals() { (void)registry_made(); }
