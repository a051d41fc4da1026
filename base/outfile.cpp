#include "base/outfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The caller's cancellation state back, once the file is done with.
void end_write(outfile* f)
{
    release_buffer(f);
    destination_release(&f->to);
    if (f->cancel_state >= 0) pthread_setcancelstate(f->cancel_state, nullptr);
    f->cancel_state = -1;
}

[[noreturn]] void refused(outfile* f, destination_error e)
{
    end_write(f);
    fatal(f->func, "fopen", reasons[static_cast<int>(e)], f->path);
}

[[noreturn]] void write_failed(outfile* f)
{
    outfile_discard(f);
    fatal(f->func, "fclose", "write failed", f->path);
}

// Up to the open file, without a buffer: a temporary in the destination's folder, or the
// destination itself where it is written in place (truncated, unless this only checks it can be).
void open_file(outfile* f, const char* func, const char* path, bool truncate)
{
    *f = outfile{func, path, destination{}, nullptr, -1, -1, nullptr, nullptr, nullptr};
    // A cancellation during the write would leave it; it waits for the write's end.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &f->cancel_state);
    destination& to = f->to;
    if (const destination_error e = destination_find(path, &to); e != destination_error::none) refused(f, e);
    // An ACL that cannot be read cannot be kept: fopen's truncation keeps it. (A check alone has
    // no use for it.)
    if (truncate && to.exists && !to.in_place && !destination_read_acl(&to)) to.in_place = true;
    if (!to.in_place) {
        // A new file's mode is fopen's, given by the kernel; an existing one's is restored at the end.
        f->temp = temporary_make(&to.folder, to.name, to.exists ? 0600 : 0666, !to.append_only_folder, &f->fd);
        if (f->temp) return;
        // A folder the caller may not write: its file, which it may, is written as fopen writes it;
        // so is a new file in an append-only folder, where a hidden name could never go again.
        if (to.exists ? errno != EACCES && errno != EPERM : !to.append_only_folder || errno != EOPNOTSUPP)
            refused(f, destination_error::cannot_create);
        to.in_place = true;
    }
    // A check makes no file that could never go again.
    if (!to.exists && !truncate) {
        if (faccessat(to.folder, ".", W_OK | X_OK, AT_EACCESS) != 0) refused(f, destination_error::cannot_create);
        return;
    }
    f->fd = destination_open_in_place(&to, truncate);
    if (f->fd < 0) refused(f, destination_error::cannot_create);
    destination_release(&to);
}

// What a truncation keeps of the file that was there, given to the temporary before it takes its
// place: the owner and group where the caller may set them (the group alone, for one of the
// caller's groups; each change writes the inode, so only where they differ), the access ACL or
// none (the temporary may have the folder's default), then the mode, which a change of owner
// clears of its set-id bits. The kernel then drops those bits as a write would (for a caller
// without CAP_FSETID); where it cannot be asked, they go. A file system without permissions
// refuses these, and the file is written all the same.
void keep_permissions(outfile* f)
{
    const destination& old = f->to;
    struct stat now;
    const bool known = fstat(f->fd, &now) == 0;
    if ((!known || now.st_uid != old.owner || now.st_gid != old.group) && fchown(f->fd, old.owner, old.group) != 0)
        (void)fchown(f->fd, static_cast<uid_t>(-1), old.group);
    if (old.acl)
        (void)fsetxattr(f->fd, destination_acl_attribute, old.acl, old.acl_size, 0);
    else
        (void)fremovexattr(f->fd, destination_acl_attribute);
    (void)fchmod(f->fd, old.mode & 07777);
    if ((old.mode & (S_ISUID | S_ISGID)) && !(known && ftruncate(f->fd, now.st_size) == 0))
        (void)fchmod(f->fd, old.mode & 01777);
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
    if (!f->temp) {
        const int fd = f->fd;
        f->fd = -1;
        // Some file systems report a lost write only here.
        if (close(fd) != 0) write_failed(f);
        end_write(f);
        return;
    }
    if (f->to.exists) keep_permissions(f);
    const temporary_end e = temporary_finish(f->temp, f->to.folder, f->fd, f->to.name, f->to.exists);
    f->temp = nullptr;
    f->fd = -1;
    end_write(f);
    if (e == temporary_end::lost_write) fatal(f->func, "fclose", "write failed", f->path);
    if (e == temporary_end::not_named) fatal(f->func, "rename", nullptr, f->path);
}

void outfile_discard(outfile* f)
{
    if (f->temp)
        temporary_discard(f->temp, f->fd);
    else if (f->fd >= 0)
        close(f->fd);
    f->temp = nullptr;
    f->fd = -1;
    end_write(f);
}

void outfile_probe(const char* func, const char* path)
{
    outfile f;
    open_file(&f, func, path, false);
    outfile_discard(&f);
}
