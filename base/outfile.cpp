#include "base/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"
#include "base/heap.h"

namespace {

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

[[noreturn]] void cannot_create(outfile* f)
{
    release_names(f);
    fatal(f->func, "fopen", nullptr, f->path);
}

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

// What fopen(path, "wb") gives a file it creates.
mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void open_in_place(outfile* f)
{
    f->fd = open(f->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f->fd < 0) cannot_create(f);
}

}  // namespace

void outfile_open(outfile* f, const char* func, const char* path, size_t buffer_size)
{
    *f = outfile{func, path, nullptr, nullptr, -1, nullptr, nullptr, nullptr};
    f->buffer = static_cast<char*>(heap_allocate_zeroed_or_exit(func, buffer_size, 1));
    f->next = f->buffer;
    f->end = f->buffer + buffer_size;

    struct stat link, st;
    bool exists = lstat(path, &link) == 0;
    size_t length = std::strlen(path);
    // fails as fopen fails: a path that names no file, or that cannot be looked up
    if (length == 0 || path[length - 1] == '/' || (!exists && errno != ENOENT)) return open_in_place(f);
    mode_t mode = creation_mode();
    if (exists) {
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return open_in_place(f);
        // fopen would refuse a file it may not write, and would keep its permissions
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) cannot_create(f);
        mode = st.st_mode & 0777;
        if (S_ISLNK(link.st_mode)) {
            char* real = realpath(path, nullptr);
            if (!real) return open_in_place(f);
            f->target = copy_of(func, real, std::strlen(real));
            std::free(real);
        }
    }
    if (!f->target) f->target = copy_of(func, path, length);

    f->temporary = temporary_template(func, f->target);
    f->fd = mkostemp(f->temporary, O_CLOEXEC);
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
    if (f->temporary && rename(f->temporary, f->target) != 0) {
        unlink(f->temporary);
        release_names(f);
        fatal(f->func, "rename", nullptr, f->path);
    }
    release_names(f);
}

void outfile_discard(outfile* f)
{
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (f->temporary) unlink(f->temporary);
    release_names(f);
}
