#include "base/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/fatal.h"
#include "base/heap.h"
#include "base/temporaries.h"

namespace {

// In the order of destination_error: the rule that refused a name, for the refusals of our own.
const char* const reasons[] = {nullptr, nullptr, "not a regular file", "another user's link in a sticky folder",
                               "another user's file in a sticky folder", "too many links", "append-only or immutable"};
static_assert(std::size(reasons) == static_cast<size_t>(destination_error::append_only) + 1);

void release_buffer(outfile* f)
{
    heap_release(f->buffer);
    f->buffer = f->next = f->end = nullptr;
}

[[noreturn]] void refused(outfile* f, destination_error e)
{
    destination_release(&f->to);
    fatal(f->func, "fopen", reasons[static_cast<int>(e)], f->path);
}

[[noreturn]] void write_failed(outfile* f)
{
    outfile_discard(f);
    fatal(f->func, "fclose", "write failed", f->path);
}

// Up to the open file, without a buffer: a temporary beside the destination, or the destination
// itself where it is written in place (truncated, unless this only checks it can be).
void open_file(outfile* f, const char* func, const char* path, bool truncate)
{
    *f = outfile{func, path, destination{}, -1, -1, nullptr, nullptr, nullptr};
    if (const destination_error e = destination_find(path, &f->to); e != destination_error::none) refused(f, e);
    if (f->to.in_place) {
        // not blocking on whatever may have taken the file's place since it was looked at
        f->fd = openat(f->to.folder, f->to.name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0) |
                                                     (f->to.through_procfs ? 0 : O_NOFOLLOW));
        struct stat st;
        if (f->fd >= 0 && (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode))) outfile_discard(f);
        if (f->fd < 0) refused(f, destination_error::cannot_create);
        destination_release(&f->to);
        return;
    }
    // A new file's mode is fopen's, given by the kernel; an existing one's is restored at the end.
    const int folder = f->to.folder;
    f->to.folder = -1;  // the temporary's now
    f->temporary = temporary_make(folder, f->to.name, f->to.exists ? 0600 : 0666, &f->fd);
    if (f->temporary < 0) refused(f, destination_error::cannot_create);
}

}  // namespace

void outfile_open(outfile* f, const char* func, const char* path, size_t buffer_size)
{
    open_file(f, func, path, true);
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
    if (f->temporary >= 0 && f->to.exists) {
        // What a truncation keeps: the owner and group where the caller may set them (the group
        // alone, for one of the caller's groups; each change writes the inode, so only where they
        // differ), then the mode, which a change of owner clears of its set-id bits. A file system
        // without permissions refuses both, and the file is written all the same.
        struct stat now;
        if ((fstat(f->fd, &now) != 0 || now.st_uid != f->to.owner || now.st_gid != f->to.group) &&
            fchown(f->fd, f->to.owner, f->to.group) != 0)
            (void)fchown(f->fd, static_cast<uid_t>(-1), f->to.group);
        (void)fchmod(f->fd, f->to.mode & 0777);
    }
    const int fd = f->fd;
    f->fd = -1;
    // Some file systems report a lost write only here.
    if (close(fd) != 0) write_failed(f);
    release_buffer(f);
    const int t = f->temporary;
    f->temporary = -1;
    if (t >= 0 && !temporary_finish(t, f->to.name)) fatal(f->func, "rename", nullptr, f->path);
}

void outfile_discard(outfile* f)
{
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (f->temporary >= 0) temporary_finish(f->temporary, nullptr);
    f->temporary = -1;
    destination_release(&f->to);
    release_buffer(f);
}

void outfile_probe(const char* func, const char* path)
{
    outfile f;
    open_file(&f, func, path, false);
    outfile_discard(&f);
}
