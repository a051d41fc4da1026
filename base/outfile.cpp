#include "base/outfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"

namespace {

// The outfiles whose temporaries exist, newest first. Changed only inside a registry_section,
// which a signal handler waits out before it reads the list: the handler may run on any thread,
// while another is between making a temporary and entering it here.
outfile* open_temporaries = nullptr;
// Library calls inside a registry_section now, in any thread.
std::atomic<int> sections_entered{0};
// Set by a handler that is removing the temporaries: no section begins while it is set, so no
// temporary is made after the handler looked.
std::atomic<bool> removing{false};
// The process the registry belongs to. A forked child holds a copy of its parent's, naming the
// parent's temporaries and counting sections of threads it does not have: it takes none of it.
std::atomic<pid_t> registry_owner{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "read in a signal handler");

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

sigset_t caught_set()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : caught_signals) sigaddset(&s, sig);
    return s;
}

void pause_briefly()
{
    timespec t{0, 200000};
    nanosleep(&t, nullptr);
}

// A change of the registry or of the temporaries it names: made with the caught signals blocked
// in this thread (a handler here would wait for this very section) and never while a handler
// removes the temporaries. Nothing inside may end the run.
class registry_section {
public:
    registry_section()
    {
        sigset_t s = caught_set();
        pthread_sigmask(SIG_BLOCK, &s, &saved_);
        const pid_t me = getpid();
        if (registry_owner.load() != me) {
            open_temporaries = nullptr;
            sections_entered.store(0);
            removing.store(false);
            registry_owner.store(me);
        }
        for (;;) {
            sections_entered.fetch_add(1);
            if (!removing.load()) break;
            sections_entered.fetch_sub(1);
            pause_briefly();
        }
    }
    ~registry_section()
    {
        sections_entered.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    registry_section(const registry_section&) = delete;
    registry_section& operator=(const registry_section&) = delete;

private:
    sigset_t saved_;
};

// Async-signal-safe. Waits for the sections under way, then removes this process's temporaries.
void remove_temporaries()
{
    if (registry_owner.load() != getpid()) return;
    removing.store(true);
    while (sections_entered.load() != 0) pause_briefly();
    for (const outfile* f = open_temporaries; f; f = f->older) unlinkat(f->folder, f->temporary, 0);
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
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void remove_temporaries_at_exit()
{
    sigset_t s = caught_set(), saved;
    pthread_sigmask(SIG_BLOCK, &s, &saved);
    remove_temporaries();
    // Writes that follow (from a later exit handler) go on as usual.
    removing.store(false);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Once per process; a signal that the caller ignores or handles is left to the caller.
void catch_signals()
{
    static const bool caught = [] {
        for (int sig : caught_signals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = on_caught_signal;
            sa.sa_mask = caught_set();
            sa.sa_flags = SA_RESTART;
            sigaction(sig, &sa, nullptr);
        }
        std::atexit(remove_temporaries_at_exit);
        return true;
    }();
    (void)caught;
}

// Inside a registry_section.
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

void release_names(outfile* f)
{
    if (f->folder >= 0) close(f->folder);
    f->folder = -1;
    heap_release(f->buffer);
    f->buffer = f->next = f->end = nullptr;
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

// The kernel's rule for protected links: in a folder that is sticky and world-writable, only
// the links of the caller and of the folder's owner are followed.
bool may_follow(int folder, const struct stat& link)
{
    struct stat d;
    if (fstat(folder, &d) != 0) return false;
    if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == geteuid() || link.st_uid == d.st_uid;
}

// As the kernel counts them: the links followed for one name, in its folders and at its end.
constexpr int most_links = 40;

// The text of the link name in folder (a link holds less than PATH_MAX bytes) and its length,
// when the link may be followed, counted in *links; -1 when not.
ssize_t link_text(int folder, const char* name, const struct stat& link, int* links, char (&text)[PATH_MAX])
{
    if (++*links > most_links || !may_follow(folder, link)) return -1;
    ssize_t n = readlinkat(folder, name, text, sizeof text);
    return n > 0 && static_cast<size_t>(n) < sizeof text ? n : -1;
}

int open_folder(int from, const char* text, size_t n, int* links);

// The folder that the link name in folder leads to, opened as a path. Out of line: only the
// steps through a link hold a link's text on the stack.
[[gnu::noinline]] int through_link(int folder, const char* name, const struct stat& link, int* links)
{
    char text[PATH_MAX];
    ssize_t n = link_text(folder, name, link, links, text);
    return n < 0 ? -1 : open_folder(folder, text, static_cast<size_t>(n), links);
}

// One step down from folder, opened as a path; -1 when it cannot be taken.
int step_into(int folder, const char* name, int* links)
{
    if (std::strcmp(name, "..") == 0) return openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) return through_link(folder, name, st, links);
    // a link put there since fstatat fails here rather than being followed unchecked
    return openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder that the n bytes of text name from folder from (from the root when they begin with
// a slash), opened as a path. Every step is taken from the descriptor of the folder before it and
// every link on the way is followed as the kernel follows links, its rule for protected ones
// included whatever the system's setting: a link that another user put in /tmp may not choose
// where the file goes. -1 when a step cannot be taken or is refused.
int open_folder(int from, const char* text, size_t n, int* links)
{
    int folder = text[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                : openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const char* end = text + n;
    for (const char* p = text; folder >= 0 && p < end;) {
        const char* part = p;
        const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(end - p)));
        p = slash ? slash + 1 : end;
        const size_t length = static_cast<size_t>((slash ? slash : end) - part);
        if (length == 0 || (length == 1 && part[0] == '.')) continue;
        // longer than a name in a folder may be: refused, as the kernel refuses it
        int next = -1;
        char name[outfile_name_room];
        if (length < sizeof name) {
            std::memcpy(name, part, length);
            name[length] = '\0';
            next = step_into(folder, name, links);
        }
        close(folder);
        folder = next;
    }
    return folder;
}

// Takes the n bytes of text as a name from f->folder (from the root when absolute): f->folder
// becomes the folder they lead to and f->name their last part ("." when they end in a slash).
// Names longer than the kernel takes are refused as it refuses them. Nothing here takes memory
// of the heap: mode 0 checks its name with these steps before the heap serves the stack.
void step_to(outfile* f, const char* text, size_t n, int* links)
{
    const char* slash = static_cast<const char*>(memrchr(text, '/', n));
    if (slash) {
        size_t folder_length = slash == text ? 1 : static_cast<size_t>(slash - text);
        int folder = open_folder(f->folder, text, folder_length, links);
        if (folder < 0) cannot_create(f);
        if (f->folder >= 0) close(f->folder);
        f->folder = folder;
    }
    const char* last = slash ? slash + 1 : text;
    size_t length = static_cast<size_t>(text + n - last);
    if (length >= sizeof f->name) cannot_create(f);
    if (length == 0) {
        last = ".";
        length = 1;
    }
    std::memcpy(f->name, last, length);
    f->name[length] = '\0';
}

// f->name in f->folder, the link described by st, becomes what the link names.
void follow_link(outfile* f, const struct stat& link, int* links)
{
    char text[PATH_MAX];
    ssize_t n = link_text(f->folder, f->name, link, links, text);
    if (n < 0) cannot_create(f);
    step_to(f, text, static_cast<size_t>(n), links);
}

// Finds the folder and name the file has or will have, following links as the kernel would.
// True, with st, when something is there.
bool find_destination(outfile* f, size_t length, struct stat* st)
{
    // a name longer than a call of the kernel takes, refused as fopen refuses it
    if (length >= PATH_MAX) cannot_create(f);
    f->folder = AT_FDCWD;
    if (!std::memchr(f->path, '/', length)) {
        // the current folder, held: the name stays where it was when the run asked for it
        f->folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (f->folder < 0) cannot_create(f);
    }
    int links = 0;
    step_to(f, f->path, length, &links);
    for (;;) {
        if (fstatat(f->folder, f->name, st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) cannot_create(f);
            return false;
        }
        if (!S_ISLNK(st->st_mode)) return true;
        follow_link(f, *st, &links);
    }
}

// What fopen(path, "wb") gives a file it creates.
mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Six letters or digits for a temporary's name, each call others.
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

// Makes the temporary beside the destination and enters it in the registry, in one section.
void make_temporary(outfile* f)
{
    size_t name = std::strlen(f->name);
    if (name > 200) name = 200;
    char* t = f->temporary;
    t[0] = '.';
    std::memcpy(t + 1, f->name, name);
    std::memcpy(t + 1 + name, ".XXXXXX", 8);
    char* unique = t + 1 + name + 1;
    catch_signals();
    registry_section section;
    for (int tries = 0; tries < 100; tries++) {
        fill_unique(unique);
        f->fd = openat(f->folder, t, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (f->fd >= 0) {
            f->older = open_temporaries;
            open_temporaries = f;
            return;
        }
        if (errno != EEXIST) break;
    }
    t[0] = '\0';
}

// Up to the temporary, which is made and registered; no buffer yet.
void open_temporary(outfile* f, const char* func, const char* path)
{
    *f = outfile{func, path, -1, {}, {}, -1, nullptr, nullptr, nullptr, nullptr};
    size_t length = std::strlen(path);
    // a path that names no file, as fopen refuses it
    if (length == 0 || path[length - 1] == '/') cannot_create(f);
    struct stat st;
    bool exists = find_destination(f, length, &st);
    mode_t mode = creation_mode();
    if (exists) {
        if (!S_ISREG(st.st_mode)) refused(f, "not a regular file");
        // fopen would refuse a file it may not write, and would keep its permissions
        if (faccessat(f->folder, f->name, W_OK, AT_EACCESS) != 0) cannot_create(f);
        mode = st.st_mode & 0777;
    }

    make_temporary(f);
    if (f->fd < 0) cannot_create(f);
    // A file system without permissions refuses this; the file is written all the same.
    (void)fchmod(f->fd, mode);
}

}  // namespace

void outfile_open(outfile* f, const char* func, const char* path, size_t buffer_size)
{
    open_temporary(f, func, path);
    f->buffer = static_cast<char*>(heap_allocate_zeroed(buffer_size, 1));
    if (!f->buffer) {
        outfile_discard(f);
        fatal(func, "heap_allocate_zeroed", "out of memory");
    }
    f->next = f->buffer;
    f->end = f->buffer + buffer_size;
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
        registry_section section;
        renamed = renameat(f->folder, f->temporary, f->folder, f->name) == 0;
        if (!renamed) unlinkat(f->folder, f->temporary, 0);
        forget_temporary(f);
        f->temporary[0] = '\0';
    }
    release_names(f);
    if (!renamed) fatal(f->func, "rename", nullptr, f->path);
}

void outfile_discard(outfile* f)
{
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (f->temporary[0]) {
        registry_section section;
        unlinkat(f->folder, f->temporary, 0);
        forget_temporary(f);
        f->temporary[0] = '\0';
    }
    release_names(f);
}

void outfile_probe(const char* func, const char* path)
{
    outfile f;
    open_temporary(&f, func, path);
    outfile_discard(&f);
}
