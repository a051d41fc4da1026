// The temporaries of this process's writes under way, and what removes them when the process ends
// first: SIGHUP, SIGINT, SIGPIPE, SIGTERM and SIGXFSZ (each where the host left it at its default
// action before the first write) on whichever thread takes it, and exit(). A caught signal then
// ends the process as it would have, or by _exit(128 + signal) where it would not (the init of a
// PID namespace ignores what it sends itself). exit() removes the temporaries of writes under way on
// other threads too; such a thread then waits for the end instead of reporting a failure. SIGKILL
// cannot be caught.
//
// The registry holds copies of what it removes (folder descriptor, name), so a write abandoned by
// a cancelled thread or a longjmp is removed too, and lives in memory the kernel wipes in every
// child however it was made: a child never removes its parent's temporaries. Each change of it is
// made with every signal blocked and cancellation off in its thread, so a handler never waits for
// its own thread, only for other threads' changes of a few calls of the kernel.
#pragma once

#include <sys/types.h>

#include <cstddef>

// ".<name, cut to 200 bytes>.XXXXXX" and its end.
inline constexpr size_t temporary_name_room = 1 + 200 + 7 + 1;

// Makes a temporary of a unique name beside name in folder, created with mode (less the umask),
// and enters it; it takes folder, which it closes once the temporary is gone. Its number, with the
// open file in *fd; -1 when it cannot be made.
int temporary_make(int folder, const char* name, mode_t mode, int* fd);
// Ends temporary number t: renamed to name, or removed (always, when name is null or the rename
// fails). True when renamed.
bool temporary_finish(int t, const char* name);
// The handlers in place, as the first temporary puts them (once per process).
void temporaries_catch_signals();
