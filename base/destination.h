// Where a name given for an output file leads, and whether a file may be written there. The folder
// part of the name is resolved by the kernel; only a trailing link is taken here, hop by hop,
// because a temporary must be made beside the file it leads to. Those links are followed as the
// kernel follows protected links, whatever the system's setting: in a sticky world-writable folder
// (such as /tmp) only a link of the caller's (effective uid) or of the folder's owner, at most 40 in
// all. A link in procfs (/proc/self/fd/N) stands for an open file, not for its text: the kernel
// follows it, and the file it stands for is written in place.
//
// What is at the end must be a regular file or nothing. An existing file in a sticky
// world-writable folder may be replaced only when it is the caller's, or, for root, the folder
// owner's (the kernel's rule for protected regular files); an append-only or immutable one not at
// all. A file that is a mount point cannot be replaced by a rename, so it is written in place.
//
// Never prints and never ends the run: the caller reports the error.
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
    int folder;  // the folder the file is in or will be, open as a path; -1 when none
    char name[destination_name_room];  // its name there
    bool exists;
    // Written where it is, truncated, without a temporary: a mount point, or the file a procfs link
    // stands for (then name is that link, to be opened through it).
    bool in_place;
    bool through_procfs;
    // of the existing file, which the file written keeps
    mode_t mode;
    uid_t owner;
    gid_t group;
};

// Fills d for path. On an error d holds no descriptor.
destination_error destination_find(const char* path, destination* d);
// Closes d's folder; d may be released twice.
void destination_release(destination* d);
// The file at an in_place destination, open for writing: truncated, or untouched when only checked.
// -1 with errno when it cannot be opened; not_regular when it is no longer a regular file.
int destination_open_in_place(const destination* d, bool truncate, destination_error* error);
