// Where a name given for an output file leads, with the rules of outfile.h: the kernel resolves
// the name's folders, and a trailing link is followed here, hop by hop, because the temporary must
// be made beside the file it leads to. Never prints and never ends the run: the caller reports.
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
    bool exists = false;
    // Written where it is, truncated, without a temporary: a mount point, or the file a procfs link
    // stands for (then name is that link, to be opened through it).
    bool in_place = false;
    bool through_procfs = false;
    // of the existing file, which the file written keeps
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Fills d for path. On an error d holds no descriptor.
destination_error destination_find(const char* path, destination* d);
// Closes d's folder; d may be released twice.
void destination_release(destination* d);
