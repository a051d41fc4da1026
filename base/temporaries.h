// The file a write goes into until it is complete, and the process's registry of the writes under
// way.
//
// Where the folder's file system has unnamed files (O_TMPFILE) and /proc/self/fd leads to them,
// the temporary is one: it takes its name only at the end, by a link, so no end of the process
// (SIGKILL, quick_exit, exec, abort, a crash) leaves anything, but for the moment between the two
// calls (link under a hidden name, rename) that put it in the place of an existing file. Elsewhere (NFS, FUSE, no /proc) it
// is a hidden ".<name>.XXXXXX" beside the destination, removed when the process ends first by
// SIGHUP, SIGINT, SIGPIPE, SIGTERM or SIGXFSZ (each only where the host left it at its default
// action before the first write), exit() or quick_exit(); SIGKILL, exec and crashes leave it. A
// caught signal then ends the process as it would have, or by _exit(128 + signal) where it would
// not (the init of a PID namespace ignores what it sends itself).
//
// A write that has not returned when the process ends is lost, as with SIGKILL, but never left
// part-written: the process's last cleanup (after the host's atexit handlers and static
// destructors, so that a host that joins its writers there has them whole) and quick_exit() take
// every write under way at once, on both forms, and remove the temporaries; so does the end of a
// thread with the writes it left (a longjmp out of one). A thread that comes back to a write taken
// so, or that would begin one once the end has begun, waits for the end.
//
// The registry lives in memory that the kernel wipes in a child however it was made, and belongs
// to one process: a child never removes its parent's temporaries, and one that shares the
// parent's memory (vfork, clone(CLONE_VM)), which may only exec or _exit, finds nothing that is
// its own. A change of it that a handler must not see half done runs with every signal blocked in
// its thread, so a handler waits only for other threads' changes of a few calls of the kernel. It
// grows as writes are under way at once; nothing in it is made under a lock that a child could
// inherit held.
#pragma once

#include <sys/types.h>

#include <cstddef>

// ".<name, cut to 200 bytes>.XXXXXX" and its end.
inline constexpr size_t temporary_name_room = 1 + 200 + 7 + 1;

struct temporary;  // a write under way, in the registry

// Makes the file a write to name in folder goes into, created with mode (less the umask, as the
// kernel gives it), and enters it; the open file in *fd. A named temporary takes *folder (leaving
// -1 there) and closes it once it is gone; an unnamed one leaves it to the caller, who hands it to
// temporary_finish. hidden: whether a hidden name may be made in folder (never in one where no
// name can go again); without it only an unnamed one is made. Null, with errno and *folder as they
// were, when none can be made (EOPNOTSUPP: no unnamed one, and no hidden name wanted).
temporary* temporary_make(int* folder, const char* name, mode_t mode, bool hidden, int* fd);
enum class temporary_end {
    named,      // the file has its name
    lost_write, // closing it reported a failed write; nothing has the name
    not_named,  // the link or rename failed, or the end of the process took it
};
// Closes fd and gives the temporary name in folder (an unnamed one's folder, as temporary_make
// left it; a named one uses its own), replacing what is there; replacing: a file was there when
// the write began. Otherwise removes it.
temporary_end temporary_finish(temporary* t, int folder, int fd, const char* name, bool replacing);
// Closes fd and removes the temporary.
void temporary_discard(temporary* t, int fd);
// The handlers in place, as the first temporary puts them (once per process).
void temporaries_catch_signals();
