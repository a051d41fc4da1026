#include "base/destination.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/heap.h"

namespace {

// As the kernel counts the links of one name.
constexpr int most_links = 40;

constexpr unsigned statx_wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID;

// What the kernel has of the file open at fd.
bool look(int fd, struct statx* sx) { return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, statx_wanted, sx) == 0; }

bool sticky_and_world_writable(const struct statx& folder)
{
    return (folder.stx_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// The uid by which the kernel judges the caller's access to files.
uid_t fs_uid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

// The caller's effective capability cap (CAP_FOWNER...), in its own user namespace.
bool capable(int cap)
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &head, data) == 0 && (data[cap / 32].effective >> (cap % 32)) & 1;
}

// The id that the kernel shows for one that the caller's user namespace does not map.
unsigned overflow_id(const char* kind)
{
    char path[40], text[16] = {};
    std::snprintf(path, sizeof path, "/proc/sys/kernel/overflow%s", kind);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0) close(fd);
    return n > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 65534;
}

// The kernel's sticky rule: only the file's owner, the folder's, or one with CAP_FOWNER over the
// file (whose owners a user namespace must map) removes or renames over a file in a sticky folder.
bool may_rename_over(const struct statx& file, const struct statx& folder)
{
    const uid_t me = fs_uid();
    if (file.stx_uid == me || folder.stx_uid == me) return true;
    return file.stx_uid != overflow_id("uid") && file.stx_gid != overflow_id("gid") && capable(CAP_FOWNER);
}

// The folder of d, and whether names made in it can go again.
bool look_at_folder(destination* d, struct statx* folder)
{
    if (!look(d->folder, folder)) return false;
    d->append_only_folder = (folder->stx_attributes & STATX_ATTR_APPEND) != 0;
    return true;
}

// The n bytes of text (from the folder from, or from the root when absolute) become d's folder,
// opened by the kernel, and d's name, their last part ("." after a final slash). The text is the
// caller's own: what follows its last slash is overwritten.
destination_error open_folder_of(destination* d, int from, char* text, size_t n)
{
    char* slash = static_cast<char*>(memrchr(text, '/', n));
    const char* last = slash ? slash + 1 : text;
    const size_t length = static_cast<size_t>(text + n - last);
    if (length >= sizeof d->name) return destination_error::cannot_create;
    std::memcpy(d->name, length ? last : ".", length ? length : 1);
    d->name[length ? length : 1] = '\0';
    if (slash || d->folder < 0) {
        // A name without folders is in the current one, held as it was when asked for. Folders end
        // in "/.": a link among them is one inside the name to the kernel, not one at its end.
        if (slash) std::memcpy(slash, "/.", 3);
        const int folder = openat(from, slash ? text : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        destination_release(d);
        if (folder < 0) return destination_error::cannot_create;
        d->folder = folder;
    }
    return destination_error::none;
}

// d names the existing thing sx describes, open as d->file: whether and how it can be written, and
// what the file written in its place keeps of it.
destination_error check_existing(destination* d, const struct statx& sx)
{
    d->exists = true;
    if (!S_ISREG(sx.stx_mode)) return destination_error::not_regular;
    // a rename would replace the one and break the other; fopen could not truncate either
    if (sx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) return destination_error::append_only;
    d->mode = sx.stx_mode;
    d->owner = sx.stx_uid;
    d->group = sx.stx_gid;
    if (!d->through_procfs) {
        struct statx folder;
        if (!look_at_folder(d, &folder)) return destination_error::cannot_create;
        if (sticky_and_world_writable(folder)) {
            const uid_t me = fs_uid();
            if (sx.stx_uid != me && (me != 0 || sx.stx_uid != folder.stx_uid)) return destination_error::others_file;
        } else if ((folder.stx_mode & S_ISVTX) && !may_rename_over(sx, folder)) {
            d->in_place = true;  // a group's shared folder: the file is written as fopen writes it
        }
        // where the kernel lets nothing be renamed over
        if (d->append_only_folder) d->in_place = true;
        // a mount point; where the kernel cannot say, one of another file system
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                                                           : sx.stx_dev_major != folder.stx_dev_major ||
                                                                 sx.stx_dev_minor != folder.stx_dev_minor)
            d->in_place = true;
    }
    // fopen would refuse a file it may not write
    if (faccessat(d->file, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) return destination_error::cannot_create;
    return destination_error::none;
}

}  // namespace

destination_error destination_find(const char* path, destination* d)
{
    *d = destination{};
    const size_t n = std::strlen(path);
    // as fopen refuses them: no name, no file part, longer than a call of the kernel takes
    if (n == 0 || path[n - 1] == '/' || n >= PATH_MAX) return destination_error::cannot_create;
    char text[PATH_MAX + 2];  // the name, then the text of each link on the way, and room for "/."
    std::memcpy(text, path, n + 1);
    destination_error e = open_folder_of(d, AT_FDCWD, text, n);
    for (int links = 0; e == destination_error::none;) {
        struct statx sx, folder;
        if (d->file >= 0) close(d->file);
        d->file = openat(d->folder, d->name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (d->file < 0 || !look(d->file, &sx)) {
            if (errno != ENOENT || !look_at_folder(d, &folder)) e = destination_error::cannot_create;
            break;
        } else if (!S_ISLNK(sx.stx_mode)) {
            e = check_existing(d, sx);
            break;
        } else if (++links > most_links) {
            e = destination_error::too_many_links;
        } else if (struct statfs fs; fstatfs(d->folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            // Its text names what is no longer there ("/d/file (deleted)", "pipe:[7]"): the kernel
            // takes it to the file itself.
            d->through_procfs = d->in_place = true;
            close(d->file);
            d->file = openat(d->folder, d->name, O_PATH | O_CLOEXEC);
            e = d->file >= 0 && look(d->file, &sx) ? check_existing(d, sx) : destination_error::cannot_create;
            break;
        } else if (!look_at_folder(d, &folder)) {
            e = destination_error::cannot_create;
        } else if (sticky_and_world_writable(folder) && sx.stx_uid != fs_uid() && sx.stx_uid != folder.stx_uid) {
            e = destination_error::others_link;
        } else {
            const ssize_t k = readlinkat(d->file, "", text, PATH_MAX);
            e = k > 0 && k < PATH_MAX ? open_folder_of(d, d->folder, text, static_cast<size_t>(k)) : destination_error::cannot_create;
        }
    }
    if (e != destination_error::none) destination_release(d);
    return e;
}

bool destination_read_acl(destination* d)
{
    // of the file judged, through procfs
    char through[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", d->file);
    ssize_t n = getxattr(through, destination_acl_attribute, nullptr, 0);
    // ENOENT where the link is there: the file went meanwhile (FUSE), and nothing of it is left
    struct stat st;
    bool read = n >= 0 || errno == ENODATA || errno == EOPNOTSUPP || (errno == ENOENT && lstat(through, &st) == 0);
    if (n > 0) {
        d->acl = static_cast<char*>(heap_allocate_zeroed(static_cast<size_t>(n), 1));
        d->acl_size = static_cast<size_t>(n);
        read = d->acl && getxattr(through, destination_acl_attribute, d->acl, d->acl_size) == n;
    }
    return read;
}

int destination_open_in_place(const destination* d, bool truncate)
{
    // not blocking on whatever may have taken the file's place since it was looked at
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (d->through_procfs ? 0 : O_NOFOLLOW);
    int fd = openat(d->folder, d->name, flags | (d->exists ? 0 : O_CREAT | O_EXCL), 0666);
    struct stat now, judged;
    const bool same = fd >= 0 && (!d->exists || (fstat(fd, &now) == 0 && fstat(d->file, &judged) == 0 &&
                                                 now.st_dev == judged.st_dev && now.st_ino == judged.st_ino));
    if (fd >= 0 && (!same || (truncate && d->exists && ftruncate(fd, 0) != 0))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void destination_release(destination* d)
{
    if (d->folder >= 0) close(d->folder);
    if (d->file >= 0) close(d->file);
    d->folder = d->file = -1;
    heap_release(d->acl);
    d->acl = nullptr;
    d->acl_size = 0;
}
