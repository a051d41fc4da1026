// The temporaries of this process's writes under way, and what removes them when the process ends
// before they take their names: SIGHUP, SIGINT, SIGPIPE, SIGTERM and SIGXFSZ (each where the host
// left it at its default action before the first write), and exit(). SIGKILL cannot be caught.
//
// A caught signal removes them on whichever thread takes it, then ends the process as the signal
// would have, or by _exit(128 + signal) where it would not have (the init of a PID namespace is not
// ended by a signal it sends itself). exit() removes them too, those of writes under way on other
// threads included; such a thread then waits for the process to end instead of reporting a
// failure. The registry holds its own copies of what it removes (the folder's descriptor, the
// temporary's name), so a write abandoned by a cancelled thread or a host's longjmp is removed as
// well. It lives in memory the kernel wipes in every child, however the child was made: a child
// never removes its parent's temporaries.
//
// Each change of the registry and of the temporaries it names is made with every signal blocked
// and cancellation off in its thread, so no handler ever waits for its own thread. A handler waits
// only for other threads' changes, each a few calls of the kernel.
#pragma once

#include <sys/types.h>

#include <cstddef>

// ".<name, cut to 200 bytes>.XXXXXX" and its end.
inline constexpr size_t temporary_name_room = 1 + 200 + 7 + 1;

// Makes a temporary of a unique name beside name in folder, created with mode (less the umask),
// and enters it; it takes folder, which it closes once the temporary is gone. Its number, with the
// open file in *fd; -1 with errno when it cannot be made.
int temporary_make(int folder, const char* name, mode_t mode, int* fd);
// Gives temporary number t the name; true when done. Either way t is gone: on a failure it is
// removed.
bool temporary_rename(int t, const char* name);
void temporary_remove(int t);
// The handlers in place, as the first temporary puts them (once per process).
void temporaries_catch_signals();
