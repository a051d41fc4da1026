#include "base/outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"
#include "base/temporaries.h"

namespace {

const char* reason_of(destination_error e)
{
    switch (e) {
    case destination_error::not_regular:
        return "not a regular file";
    case destination_error::others_link:
        return "another user's link in a sticky folder";
    case destination_error::others_file:
        return "another user's file in a sticky folder";
    case destination_error::too_many_links:
        return "too many links";
    case destination_error::append_only:
        return "append-only or immutable";
    default:
        return nullptr;
    }
}

void release_buffer(outfile* f)
{
    heap_release(f->buffer);
    f->buffer = f->next = f->end = nullptr;
}

[[noreturn]] void refused(outfile* f, destination_error e)
{
    destination_release(&f->to);
    fatal(f->func, "fopen", reason_of(e), f->path);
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
    *f = outfile{func, path, {}, -1, -1, nullptr, nullptr, nullptr};
    destination_error e = destination_find(path, &f->to);
    if (e != destination_error::none) refused(f, e);
    if (f->to.in_place) {
        f->fd = destination_open_in_place(&f->to, truncate, &e);
        destination_release(&f->to);
        if (f->fd < 0) refused(f, e);
        return;
    }
    // A new file's mode is fopen's, given by the kernel; an existing one's is restored at the end.
    const int folder = f->to.folder;
    f->to.folder = -1;  // the temporary's now
    f->temporary = temporary_make(folder, f->to.name, f->to.exists ? 0600 : 0666, &f->fd);
    if (f->temporary < 0) refused(f, destination_error::cannot_create);
}

// What a truncation by fopen keeps of the file: its owner and group, where the caller may set them
// (the group alone, for one of the caller's groups), then its mode, which a change of owner clears
// of its set-id bits.
void keep_owner_and_mode(outfile* f)
{
    if (fchown(f->fd, f->to.owner, f->to.group) != 0) (void)fchown(f->fd, static_cast<uid_t>(-1), f->to.group);
    // A file system without permissions refuses this; the file is written all the same.
    (void)fchmod(f->fd, f->to.mode & 0777);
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
    if (f->temporary >= 0 && f->to.exists) keep_owner_and_mode(f);
    const int fd = f->fd;
    f->fd = -1;
    // Some file systems report a lost write only here.
    if (close(fd) != 0) write_failed(f);
    release_buffer(f);
    const int t = f->temporary;
    f->temporary = -1;
    if (t >= 0 && !temporary_rename(t, f->to.name)) fatal(f->func, "rename", nullptr, f->path);
}

void outfile_discard(outfile* f)
{
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (f->temporary >= 0) temporary_remove(f->temporary);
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
