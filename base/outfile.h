// Output files that hold all their bytes or do not appear. The bytes go through one buffer, in
// large blocks, into a temporary of unique name in the destination's folder; only after the last
// block is out and the file is closed does the temporary take the destination's name, with the
// permissions that fopen(path, "wb") would have given. A failure removes the temporary and ends
// the run with one "ERROR: " line: a destination that existed stays as it was.
//
// The destination must be a regular file or a name that does not exist yet. A symbolic link is
// followed, to a regular file or to nowhere: the file is made where the link leads (the temporary
// in that folder) and the link stays. Links, in the name's folders as at its end, are followed
// as the kernel follows them when it protects them: one in a sticky world-writable folder (such
// as /tmp) only when it belongs to the caller or to the folder's owner, whatever the system's
// setting. Every step works from the descriptor of the folder reached so far, so no limit comes
// from the joined text of the links.
// Anything else there (a folder, a device such as /dev/null, a pipe) is refused without being
// opened, so that nothing blocks on it.
//
// While a temporary exists, SIGHUP, SIGINT, SIGPIPE, SIGTERM and SIGXFSZ remove it before they
// end the process as they would have (where their action was the default one), whichever thread
// takes them, and so does exit(); a forked child removes none of its parent's. SIGKILL cannot be
// caught. The calls are made from one thread at a time (see the README).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>

// A name in a folder (at most NAME_MAX bytes) and its end.
inline constexpr size_t outfile_name_room = 255 + 1;
// ".<name, cut to 200 bytes>.XXXXXX" and its end.
inline constexpr size_t outfile_temporary_room = 1 + 200 + 7 + 1;

struct outfile {
    const char* func;  // reported as the failing function
    const char* path;  // the destination as the caller named it, reported
    int folder;        // the folder the file is made in, open as a path; -1 before it is found
    char name[outfile_name_room];  // the name the temporary takes there (the path's, or a link's)
    char temporary[outfile_temporary_room];  // the temporary's name in that folder, once it exists
    int fd;
    char* buffer;
    char* next;  // first unused byte of the buffer
    char* end;
    outfile* older;  // the outfile with a temporary opened before this one
};

// For outputs written in many small pieces (the XML region lists): large enough that the writes
// cost little, small enough to stay in a core's cache while the kernel copies it (at 1 MiB the
// copy showed in the system time).
inline constexpr size_t outfile_large_buffer = size_t{256} << 10;

// Opens the file with a buffer of buffer_size bytes. "ERROR: <func>: fopen: <path>" when it cannot
// be created, "ERROR: <func>: fopen: not a regular file: <path>" when something else is there.
void outfile_open(outfile* f, const char* func, const char* path, size_t buffer_size);
// Writes the buffer out. A failed write: "ERROR: <func>: fclose: write failed: <path>".
void outfile_flush(outfile* f);
void outfile_write(outfile* f, const void* data, size_t n);
// Writes what is left, closes, and gives the file its name; a failure of any of these is fatal as
// for a write.
void outfile_close(outfile* f);
// On a failure path, before the run ends: closes the file and removes the temporary.
void outfile_discard(outfile* f);
// Ends the run as outfile_open would, now, when path cannot take a file: for a long job that
// writes it only at its end. Leaves nothing behind.
void outfile_probe(const char* func, const char* path);

// Room for n more bytes at f->next; n must not exceed the buffer's size.
inline char* outfile_room(outfile* f, size_t n)
{
    if (static_cast<size_t>(f->end - f->next) < n) outfile_flush(f);
    return f->next;
}

// Unchecked appends into room asked for with outfile_room.
inline constexpr size_t outfile_number_room = 20;  // "-9223372036854775808"

template <size_t N>
inline char* outfile_put_text(char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

// Decimal, as printf's %i, %lli and %u print the same values.
template <class Integer>
inline char* outfile_put_number(char* p, Integer value)
{
    return std::to_chars(p, p + outfile_number_room, value).ptr;
}

inline char* outfile_put_part(char* p, char c)
{
    *p = c;
    return p + 1;
}
template <size_t N>
inline char* outfile_put_part(char* p, const char (&text)[N])
{
    return outfile_put_text(p, text);
}
template <class Integer>
inline char* outfile_put_part(char* p, Integer value)
{
    return outfile_put_number(p, value);
}

// Texts, characters and numbers in order: outfile_put(p, "<a n=\"", n, "\">\n").
template <class... Parts>
inline char* outfile_put(char* p, const Parts&... parts)
{
    ((p = outfile_put_part(p, parts)), ...);
    return p;
}
