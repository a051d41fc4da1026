#include "base/outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"

namespace {

// The outfiles whose temporaries exist, newest first. Changed only with the caught signals
// blocked, so that the handler always walks a whole list.
outfile* open_temporaries = nullptr;

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

sigset_t caught_set()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : caught_signals) sigaddset(&s, sig);
    return s;
}

class signals_held {
public:
    signals_held()
    {
        sigset_t s = caught_set();
        sigprocmask(SIG_BLOCK, &s, &saved_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t saved_;
};

// Async-signal-safe: unlink only.
void remove_temporaries()
{
    for (const outfile* f = open_temporaries; f; f = f->older) unlink(f->temporary);
}

void on_caught_signal(int sig)
{
    remove_temporaries();
    // then end as the signal would have: its default action, delivered once the handler unblocks it
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

// Once per process; a signal that the caller ignores or handles is left to the caller.
void catch_signals()
{
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int sig : caught_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = on_caught_signal;
        sa.sa_mask = caught_set();
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
    std::atexit([] { remove_temporaries(); });
}

void forget_temporary(outfile* f)
{
    for (outfile** p = &open_temporaries; *p; p = &(*p)->older) {
        if (*p == f) {
            *p = f->older;
            break;
        }
    }
    f->older = nullptr;
}

char* copy_of(const char* func, const char* text, size_t n)
{
    auto* s = static_cast<char*>(heap_allocate_zeroed_or_exit(func, n + 1, 1));
    std::memcpy(s, text, n);
    return s;
}

void release_names(outfile* f)
{
    heap_release(f->temporary);
    heap_release(f->target);
    heap_release(f->buffer);
    f->temporary = f->target = f->buffer = f->next = f->end = nullptr;
}

[[noreturn]] void refused(outfile* f, const char* reason)
{
    release_names(f);
    fatal(f->func, "fopen", reason, f->path);
}

[[noreturn]] void cannot_create(outfile* f) { refused(f, nullptr); }

[[noreturn]] void write_failed(outfile* f)
{
    outfile_discard(f);
    fatal(f->func, "fclose", "write failed", f->path);
}

// "<folder>/.<name>.XXXXXX" beside target; a long name is cut so that the temporary's fits.
char* temporary_template(const char* func, const char* target)
{
    const char* slash = std::strrchr(target, '/');
    size_t folder = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    size_t name = std::strlen(target + folder);
    if (name > 200) name = 200;
    auto* t = static_cast<char*>(heap_allocate_zeroed_or_exit(func, folder + name + 9, 1));
    std::memcpy(t, target, folder);
    t[folder] = '.';
    std::memcpy(t + folder + 1, target + folder, name);
    std::memcpy(t + folder + 1 + name, ".XXXXXX", 7);
    return t;
}

// Where the link `name` leads, as a name that reaches the same file from here: a relative target
// is taken from the link's folder. Null when the link cannot be read.
char* link_destination(const char* func, const char* name)
{
    size_t room = 256;
    for (;;) {
        auto* text = static_cast<char*>(heap_allocate_zeroed_or_exit(func, room, 1));
        ssize_t n = readlink(name, text, room);
        if (n < 0) {
            heap_release(text);
            return nullptr;
        }
        if (static_cast<size_t>(n) < room) {
            const char* slash = std::strrchr(name, '/');
            size_t folder = text[0] == '/' || !slash ? 0 : static_cast<size_t>(slash - name) + 1;
            auto* d = static_cast<char*>(heap_allocate_zeroed_or_exit(func, folder + static_cast<size_t>(n) + 1, 1));
            std::memcpy(d, name, folder);
            std::memcpy(d + folder, text, static_cast<size_t>(n));
            heap_release(text);
            return d;
        }
        heap_release(text);
        room *= 2;
    }
}

// What fopen(path, "wb") gives a file it creates.
mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void outfile_open(outfile* f, const char* func, const char* path, size_t buffer_size)
{
    *f = outfile{func, path, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr};
    f->buffer = static_cast<char*>(heap_allocate_zeroed_or_exit(func, buffer_size, 1));
    f->next = f->buffer;
    f->end = f->buffer + buffer_size;

    size_t length = std::strlen(path);
    // a path that names no file, as fopen refuses it
    if (length == 0 || path[length - 1] == '/') cannot_create(f);
    f->target = copy_of(func, path, length);
    // follow links to the name the file has or will have; as many as the kernel would follow
    struct stat st;
    bool exists = false;
    for (int links = 0;; links++) {
        if (lstat(f->target, &st) != 0) {
            if (errno != ENOENT) cannot_create(f);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        char* next = links < 40 ? link_destination(func, f->target) : nullptr;
        if (!next) cannot_create(f);
        heap_release(f->target);
        f->target = next;
    }
    mode_t mode = creation_mode();
    if (exists) {
        if (!S_ISREG(st.st_mode)) refused(f, "not a regular file");
        // fopen would refuse a file it may not write, and would keep its permissions
        if (faccessat(AT_FDCWD, f->target, W_OK, AT_EACCESS) != 0) cannot_create(f);
        mode = st.st_mode & 0777;
    }

    f->temporary = temporary_template(func, f->target);
    catch_signals();
    {
        signals_held held;
        f->fd = mkostemp(f->temporary, O_CLOEXEC);
        if (f->fd >= 0) {
            f->older = open_temporaries;
            open_temporaries = f;
        }
    }
    if (f->fd < 0) cannot_create(f);
    // A file system without permissions refuses this; the file is written all the same.
    (void)fchmod(f->fd, mode);
}

void outfile_flush(outfile* f)
{
    const char* p = f->buffer;
    size_t n = static_cast<size_t>(f->next - f->buffer);
    while (n > 0) {
        ssize_t w = write(f->fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) write_failed(f);
        p += w;
        n -= static_cast<size_t>(w);
    }
    f->next = f->buffer;
}

void outfile_write(outfile* f, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        size_t room = static_cast<size_t>(f->end - f->next);
        if (room == 0) {
            outfile_flush(f);
            room = static_cast<size_t>(f->end - f->next);
        }
        size_t k = n < room ? n : room;
        std::memcpy(f->next, p, k);
        f->next += k;
        p += k;
        n -= k;
    }
}

void outfile_close(outfile* f)
{
    outfile_flush(f);
    int fd = f->fd;
    f->fd = -1;
    // Some file systems report a lost write only here.
    if (close(fd) != 0) write_failed(f);
    bool renamed;
    {
        signals_held held;
        renamed = rename(f->temporary, f->target) == 0;
        if (!renamed) unlink(f->temporary);
        forget_temporary(f);
    }
    release_names(f);
    if (!renamed) fatal(f->func, "rename", nullptr, f->path);
}

void outfile_discard(outfile* f)
{
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (f->temporary) {
        signals_held held;
        unlink(f->temporary);
        forget_temporary(f);
    }
    release_names(f);
}
