// Where a name given for an output file leads, and how it can be written. Never prints and never
// ends the run: the caller reports.
//
// The kernel resolves the folders of a name. A symbolic link at its end is followed here, hop by
// hop, because the temporary must be made beside the file it leads to: to a regular file or to
// nowhere (the file is then made where it leads, and the link stays), as the kernel follows
// protected links whatever the system's setting: that link and each further one, when it is in a
// sticky world-writable folder (such as /tmp), only if it belongs to the caller (effective uid) or
// to the folder's owner; at most 40. A link in procfs (/proc/self/fd/N) is not followed by its
// text: the kernel opens the file it stands for.
//
// At the end there must be a regular file or nothing, else it is refused without being opened, so
// that nothing blocks on it. An existing file is refused when it is append-only or immutable, when
// the caller may not write it (as fopen would refuse it), and in a sticky world-writable folder
// when it is neither the caller's nor, for root, the folder owner's (the kernel's rule for
// protected regular files). It is written in place, as fopen writes it, where a rename cannot
// replace it: a mount point, the file of a procfs link, a file in an append-only folder, and in a
// sticky folder that is not world-writable another's file that the kernel's sticky rule keeps the
// caller from renaming over. The caller is judged by the ids the kernel judges it by: its
// filesystem uid and capabilities. Everything known of an existing file comes from one open
// descriptor of it, so that a file swapped in meanwhile is never judged by another's attributes.
// (A folder the caller may not write is found when the temporary cannot be made there.)
#pragma once

#include <sys/types.h>

#include <cstddef>

// A name in a folder (at most NAME_MAX bytes) and its end.
inline constexpr size_t destination_name_room = 255 + 1;

enum class destination_error {
    none,
    cannot_create,   // the kernel's own refusal, or a name that names no file
    not_regular,     // a folder, a device, a pipe...
    others_link,     // another user's link in a sticky world-writable folder
    others_file,     // another user's file in a sticky world-writable folder
    too_many_links,  // more than 40 followed
    append_only,     // append-only or immutable
};

struct destination {
    int folder = -1;  // the folder the file is in or will be, open as a path; -1 when none
    char name[destination_name_room] = {};  // its name there
    int file = -1;    // the existing file, open as a path; -1 when none
    bool exists = false;
    // Written where it is, truncated, without a temporary (then name may be a procfs link, to be
    // opened through it).
    bool in_place = false;
    bool through_procfs = false;
    bool append_only_folder = false;  // where a name made can never go again
    // of the existing file, which the file written in its place keeps
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    char* acl = nullptr;  // its access ACL, as the kernel stores it; none when null
    size_t acl_size = 0;
};

// Fills d for path. On an error d holds nothing to release.
destination_error destination_find(const char* path, destination* d);
// Reads into d what the file written in the place of its existing one keeps beyond its mode and
// owners: its access ACL, through procfs. False when it cannot be read.
bool destination_read_acl(destination* d);
// Opens the existing file d judged for writing, truncated when asked, as fopen opens it; -1 when
// it cannot be, or the name leads to another file now.
int destination_open_in_place(const destination* d, bool truncate);
// Closes d's folder and file and releases its ACL; d may be released twice.
void destination_release(destination* d);

// The extended attribute that holds a file's access ACL.
inline constexpr char destination_acl_attribute[] = "system.posix_acl_access";
