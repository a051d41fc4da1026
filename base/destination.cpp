#include "base/destination.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// As the kernel counts the links of one name.
constexpr int most_links = 40;

constexpr unsigned statx_wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID;

bool sticky_and_world_writable(const struct stat& folder)
{
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// The n bytes of text (from the folder from, or from the root when absolute) become d's folder,
// opened by the kernel, and d's name, their last part ("." after a final slash). The text is the
// caller's own: what follows its last slash is overwritten.
destination_error enter(destination* d, int from, char* text, size_t n)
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

// d names the existing thing sx describes.
destination_error existing(destination* d, const struct statx& sx)
{
    d->exists = true;
    if (!S_ISREG(sx.stx_mode)) return destination_error::not_regular;
    // a rename would replace the one and break the other; fopen could not truncate either
    if (sx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) return destination_error::append_only;
    d->mode = sx.stx_mode;
    d->owner = sx.stx_uid;
    d->group = sx.stx_gid;
    if (!d->through_procfs) {
        struct stat folder;
        if (fstat(d->folder, &folder) != 0) return destination_error::cannot_create;
        if (sticky_and_world_writable(folder)) {
            const uid_t me = geteuid();
            if (sx.stx_uid != me && (me != 0 || sx.stx_uid != folder.st_uid)) return destination_error::others_file;
        }
        // a mount point; where the kernel cannot say, one of another file system
        d->in_place = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                                                                      : makedev(sx.stx_dev_major, sx.stx_dev_minor) != folder.st_dev;
    }
    // fopen would refuse a file it may not write
    if (faccessat(d->folder, d->name, W_OK, AT_EACCESS) != 0) return destination_error::cannot_create;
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
    destination_error e = enter(d, AT_FDCWD, text, n);
    for (int links = 0; e == destination_error::none;) {
        struct statx sx;
        if (statx(d->folder, d->name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statx_wanted, &sx) != 0) {
            if (errno == ENOENT) break;
            e = destination_error::cannot_create;
        } else if (!S_ISLNK(sx.stx_mode)) {
            e = existing(d, sx);
            break;
        } else if (++links > most_links) {
            e = destination_error::too_many_links;
        } else if (struct statfs fs; fstatfs(d->folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            // Its text names what is no longer there ("/d/file (deleted)", "pipe:[7]"): the kernel
            // takes it to the file itself.
            d->through_procfs = d->in_place = true;
            e = statx(d->folder, d->name, AT_NO_AUTOMOUNT, statx_wanted, &sx) == 0 ? existing(d, sx)
                                                                                     : destination_error::cannot_create;
            break;
        } else if (struct stat folder; fstat(d->folder, &folder) != 0) {
            e = destination_error::cannot_create;
        } else if (sticky_and_world_writable(folder) && sx.stx_uid != geteuid() && sx.stx_uid != folder.st_uid) {
            e = destination_error::others_link;
        } else {
            const ssize_t k = readlinkat(d->folder, d->name, text, PATH_MAX);
            e = k > 0 && k < PATH_MAX ? enter(d, d->folder, text, static_cast<size_t>(k)) : destination_error::cannot_create;
        }
    }
    if (e != destination_error::none) destination_release(d);
    return e;
}

void destination_release(destination* d)
{
    if (d->folder >= 0) close(d->folder);
    d->folder = -1;
}
