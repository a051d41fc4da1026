#include "base/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A slot's word: its owner (the address of the owning thread's record) and its state, in the low
// bits. free -> unnamed -> free, or free (or unnamed, linked in the place of a file) -> busy ->
// named -> busy -> free, busy only within a section of the owner's; named or unnamed -> removing
// -> taken by the end of the process, or -> free by the end of the owner's thread.
enum : uintptr_t { slot_free, slot_busy, slot_named, slot_unnamed, slot_removing, slot_taken };
constexpr uintptr_t state_bits = 7;

uintptr_t state_of(uintptr_t word) { return word & state_bits; }
uintptr_t owner_of(uintptr_t word) { return word & ~state_bits; }

struct slot {
    std::atomic<uintptr_t> word;
    bool hidden;                     // whether a hidden name may be made for the write
    int folder;                      // a named temporary's, which the slot holds
    char name[temporary_name_room];  // a named temporary's, or a replacing link's hidden name
};

enum : int { handlers_none, handlers_coming, handlers_in_place };

// All zero is the empty registry, as a child finds it. The first page's head holds the process's
// state; the others only chain the slots.
struct page {
    std::atomic<pid_t> owner;  // the process whose writes these are
    std::atomic<int> handlers;
    std::atomic<bool> ending;  // the end of the process has taken the writes under way
    std::atomic<page*> next;
    slot slots[15];
};
static_assert(sizeof(page) <= 4096);
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<page*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

constexpr size_t page_size = 4096;
std::atomic<page*> the_registry{nullptr};
std::atomic<bool> wiped_by_the_kernel{true};

template <class F>
void for_each_slot(page* r, F f)
{
    for (page* p = r; p; p = p->next.load())
        for (slot& s : p->slots) f(s);
}

void nap(long ns)
{
    timespec t{0, ns};
    nanosleep(&t, nullptr);
}

// Every signal blocked in this thread until the end of the scope.
class section {
public:
    section()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &mask_);
    }
    ~section() { pthread_sigmask(SIG_SETMASK, &mask_, nullptr); }
    section(const section&) = delete;
    section& operator=(const section&) = delete;

private:
    sigset_t mask_;
};

bool ours(page* r) { return r && r->owner.load() == getpid(); }

// Whether this process is ending. A process that shares the registry's memory without being its
// owner is not ending by it.
bool ending_here(page* r) { return r->ending.load() && ours(r); }

// The process is ending on another thread, which took this write or makes no new one: nothing is
// left to report. Returns only where the end is not this process's.
void wait_for_the_end(page* r)
{
    while (ending_here(r)) nap(10000000);
}

// Async-signal-safe. Removes the named temporary in s, unless another thread's section or removal
// is under way there, which it waits for; the slot is then taken, and its write lost.
void take(slot& s)
{
    for (uintptr_t w = s.word.load();; w = s.word.load()) {
        const uintptr_t state = state_of(w);
        if (state == slot_busy || state == slot_removing) {
            nap(100000);  // a few calls of the kernel
            continue;
        }
        if (state != slot_named && state != slot_unnamed) return;
        if (!s.word.compare_exchange_strong(w, owner_of(w) | slot_removing)) continue;
        if (state == slot_named) {
            unlinkat(s.folder, s.name, 0);
            close(s.folder);
        }
        s.word.store(owner_of(w) | slot_taken);
        return;
    }
}

// Async-signal-safe: the end of the process takes every write under way, at once, on every form:
// none leaves a file or a temporary. Run with every signal blocked, so that no handler of the
// host's comes in the middle of a removal and waits for it.
void take_all(page* r)
{
    r->ending.store(true);
    for_each_slot(r, [](slot& s) { take(s); });
}

void on_caught_signal(int sig)
{
    const int saved = errno;
    if (page* r = the_registry.load(); ours(r)) {
        section in;
        take_all(r);
    }
    // then end as the signal would have: its default action, delivered once it is unblocked
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    errno = saved;
    _exit(128 + sig);  // the init of a PID namespace ignores it
}

// quick_exit, and the process's last cleanup: after the host's atexit handlers and static
// destructors, so that a host that joins its writers there has their files whole.
void at_the_end()
{
    page* r = the_registry.load();
    if (!ours(r)) return;
    section in;
    take_all(r);
}

[[gnu::destructor]] void last_cleanup() { at_the_end(); }

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

// A signal that the host ignores or handles is left to the host; in a child the handlers came with
// the parent's memory.
void put_handlers_in_place()
{
    struct sigaction sa {};
    sa.sa_handler = on_caught_signal;
    sa.sa_flags = SA_RESTART;  // as signal() gives it, for a host that saves and restores with it
    for (int sig : caught_signals) sigaddset(&sa.sa_mask, sig);
    for (int sig : caught_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
    static std::atomic<bool> quick_exit_hooked{false};
    if (!quick_exit_hooked.exchange(true)) at_quick_exit(at_the_end);
}

void wipe_registry()
{
    page* p = the_registry.load();
    while (p) {
        page* next = p->next.load();
        std::memset(static_cast<void*>(p), 0, page_size);
        p = next;
    }
}

page* new_page()
{
    void* p = mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // A child is another process, however it was made; where the kernel cannot wipe this memory in
    // it, fork() does.
    if (madvise(p, page_size, MADV_WIPEONFORK) != 0 && wiped_by_the_kernel.exchange(false))
        pthread_atfork(nullptr, nullptr, wipe_registry);
    return static_cast<page*>(p);
}

// The registry, made by whichever thread gets there first, without a lock; the process's own, its
// handlers in place.
page* registry_with_handlers()
{
    page* r = the_registry.load();
    if (!r) {
        page* made = new_page();
        if (!made) return nullptr;
        if (the_registry.compare_exchange_strong(r, made))
            r = made;
        else
            munmap(made, page_size);
    }
    if (r->owner.load() == 0) {
        pid_t none = 0;
        r->owner.compare_exchange_strong(none, getpid());
    }
    // no write proceeds before the handlers are in place
    int none = handlers_none;
    if (r->handlers.compare_exchange_strong(none, handlers_coming)) {
        put_handlers_in_place();
        r->handlers.store(handlers_in_place);
    }
    while (r->handlers.load() != handlers_in_place) nap(100000);
    return r;
}

// A free slot, now holding word; the registry grows by a page when none is free.
slot* claim(page* r, uintptr_t word)
{
    for (page* p = r; p;) {
        for (slot& s : p->slots) {
            uintptr_t none = 0;
            if (s.word.load() == 0 && s.word.compare_exchange_strong(none, word)) return &s;
        }
        page* next = p->next.load();
        if (!next) {
            page* made = new_page();
            if (!made) return nullptr;
            if (p->next.compare_exchange_strong(next, made))
                next = made;
            else
                munmap(made, page_size);
        }
        p = next;
    }
    return nullptr;
}

// The thread's record: its address owns the thread's slots, and its end removes what the thread
// left under way.
struct alignas(8) thread_writes {
    char unused;
    ~thread_writes();
};
thread_local thread_writes this_thread;

uintptr_t me() { return reinterpret_cast<uintptr_t>(&this_thread); }

thread_writes::~thread_writes()
{
    page* r = the_registry.load();
    const uintptr_t mine = reinterpret_cast<uintptr_t>(this);
    bool any = false;
    if (r) for_each_slot(r, [&](slot& s) { any = any || owner_of(s.word.load()) == mine; });
    // a child sharing this memory ends a thread that is not its own
    if (!any || !ours(r)) return;
    section in;
    for_each_slot(r, [&](slot& s) {
        if (owner_of(s.word.load()) != mine) return;
        take(s);
        s.word.store(0);  // free for the threads that follow
    });
}

slot* slot_of(temporary* t) { return reinterpret_cast<slot*>(t); }
temporary* temporary_of(slot* s) { return reinterpret_cast<temporary*>(s); }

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

// ".<name>." in s->name; the unique part follows it.
char* hidden_name(slot* s, const char* name)
{
    const size_t n = std::min<size_t>(std::strlen(name), 200);
    s->name[0] = '.';
    std::memcpy(s->name + 1, name, n);
    std::memcpy(s->name + 1 + n, ".XXXXXX", 8);
    return s->name + 2 + n;
}

// Makes a hidden name in folder by make(name), which fails with EEXIST when it is there already.
template <class Make>
bool make_hidden(slot* s, const char* name, Make make)
{
    char* unique = hidden_name(s, name);
    for (int tries = 0; tries < 100; tries++) {
        fill_unique(unique);
        if (make(s->name)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

struct proc_name {
    char text[32];
    explicit proc_name(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

// An unnamed file in folder that /proc/self/fd leads to, for the link at the end; -1, with errno
// EOPNOTSUPP where the file system or /proc cannot give one.
int unnamed_file(int folder, mode_t mode)
{
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        // EISDIR: a kernel that does not know O_TMPFILE
        if (errno == EISDIR || errno == ENOSYS) errno = EOPNOTSUPP;
        return -1;
    }
    struct stat st;
    if (stat(proc_name(fd).text, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) return fd;
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
}

}  // namespace

temporary* temporary_make(int* folder, const char* name, mode_t mode, bool hidden, int* fd)
{
    *fd = -1;
    page* r = registry_with_handlers();
    if (!r) return nullptr;
    const uintptr_t owner = me();
    // Nothing of an unnamed one to remove: no section, and no wait for the end.
    if (int u = unnamed_file(*folder, mode); u >= 0) {
        slot* s = claim(r, owner | slot_unnamed);
        if (!s) {
            close(u);
            errno = ENOMEM;
            return nullptr;
        }
        s->hidden = hidden;
        *fd = u;
        return temporary_of(s);
    } else if (errno != EOPNOTSUPP || !hidden) {
        return nullptr;
    }
    for (;;) {
        {
            section in;
            slot* s = claim(r, owner | slot_busy);
            if (!s) {
                errno = ENOMEM;
                return nullptr;
            }
            // Once the end has taken the writes under way, a temporary made now might stay.
            if (!ending_here(r)) {
                int made = -1;
                if (make_hidden(s, name, [&](const char* hidden) {
                        made = openat(*folder, hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                        return made >= 0;
                    })) {
                    s->folder = *folder;
                    *folder = -1;
                    *fd = made;
                    s->word.store(owner | slot_named);
                    return temporary_of(s);
                }
                const int error = errno;
                s->word.store(0);
                errno = error;
                return nullptr;
            }
            s->word.store(0);
        }
        wait_for_the_end(r);
    }
}

namespace {

// The close comes first, outside any section: a slow one (a FUSE flush, NFS write-back) holds up
// nothing but this write.
temporary_end finish_named(slot* s, uintptr_t owner, int fd, const char* name)
{
    const bool closed = close(fd) == 0;
    bool mine = false, renamed = false;
    {
        section in;
        uintptr_t live = owner | slot_named;
        mine = s->word.compare_exchange_strong(live, owner | slot_busy);
        if (mine) {
            renamed = closed && renameat(s->folder, s->name, s->folder, name) == 0;
            if (!renamed) unlinkat(s->folder, s->name, 0);
            close(s->folder);
            s->word.store(0);
        }
    }
    if (!mine) wait_for_the_end(the_registry.load());
    return mine && !closed ? temporary_end::lost_write : renamed ? temporary_end::named : temporary_end::not_named;
}

// Within a section: the unnamed write in s held (busy) for its link, unless the end took it.
bool hold_unnamed(slot* s, uintptr_t owner, page* r)
{
    uintptr_t live = owner | slot_unnamed;
    if (!s->word.compare_exchange_strong(live, owner | slot_busy)) return false;
    if (!ending_here(r)) return true;
    s->word.store(owner | slot_taken);
    return false;
}

temporary_end finish_unnamed(slot* s, uintptr_t owner, int folder, int fd, const char* name, bool replacing)
{
    const proc_name file(fd);
    page* r = the_registry.load();
    bool mine = false, linked = false;
    if (!replacing) {
        // What the close would report comes first, from a copy of the descriptor: a slow flush holds
        // up nothing but this write, and a write that the end took meanwhile never takes its name.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        const bool lost = copy >= 0 && close(copy) != 0;
        bool taken_over = false;  // the name appeared meanwhile: replaced as a file that was there
        {
            section in;
            mine = hold_unnamed(s, owner, r);
            // A link straight to a new name: one call, that no end of the process can leave half done.
            linked = mine && !lost && linkat(AT_FDCWD, file.text, folder, name, AT_SYMLINK_FOLLOW) == 0;
            taken_over = mine && !lost && !linked && errno == EEXIST && s->hidden;
            if (mine) s->word.store(taken_over ? owner | slot_unnamed : 0);
        }
        if (linked) {
            const bool closed = close(fd) == 0;
            if (!closed) unlinkat(folder, name, 0);
            return closed ? temporary_end::named : temporary_end::lost_write;
        }
        if (!taken_over) {
            close(fd);
            if (!mine) wait_for_the_end(r);
            return lost && mine ? temporary_end::lost_write : temporary_end::not_named;
        }
    }
    // In the place of a file: linked under a hidden name, it is a named temporary from there on.
    {
        section in;
        mine = hold_unnamed(s, owner, r);
        if (mine) {
            s->folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
            linked = s->folder >= 0 && make_hidden(s, name, [&](const char* hidden) {
                         return linkat(AT_FDCWD, file.text, folder, hidden, AT_SYMLINK_FOLLOW) == 0;
                     });
            if (!linked && s->folder >= 0) close(s->folder);
            s->word.store(linked ? owner | slot_named : 0);
        }
    }
    if (linked) return finish_named(s, owner, fd, name);
    close(fd);
    if (!mine) wait_for_the_end(r);
    return temporary_end::not_named;
}

}  // namespace

temporary_end temporary_finish(temporary* t, int folder, int fd, const char* name, bool replacing)
{
    slot* s = slot_of(t);
    const uintptr_t owner = me();
    const uintptr_t state = state_of(s->word.load());
    if (state == slot_named) return finish_named(s, owner, fd, name);
    if (state == slot_unnamed) return finish_unnamed(s, owner, folder, fd, name, replacing);
    // taken by the end of the process
    close(fd);
    wait_for_the_end(the_registry.load());
    return temporary_end::not_named;
}

void temporary_discard(temporary* t, int fd)
{
    slot* s = slot_of(t);
    const uintptr_t owner = me();
    if (fd >= 0) close(fd);
    uintptr_t live = owner | slot_unnamed;
    if (s->word.compare_exchange_strong(live, 0)) return;
    section in;
    live = owner | slot_named;
    if (!s->word.compare_exchange_strong(live, owner | slot_busy)) return;  // taken by the end
    unlinkat(s->folder, s->name, 0);
    close(s->folder);
    s->word.store(0);
}

void temporaries_catch_signals() { (void)registry_with_handlers(); }
