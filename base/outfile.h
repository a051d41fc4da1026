// Output files that hold all their bytes or do not appear. The bytes go through one buffer, in
// large blocks, into a temporary of unique name beside the destination, which takes the
// destination's name only once the last block is out and the file is closed. A failure removes it
// and ends the run with one "ERROR: " line: a destination that existed stays as it was. What a
// signal or exit() does with the temporaries is said in base/temporaries.h.
//
// The kernel resolves the folders of a name. A symbolic link at its end is followed, to a regular
// file or to nowhere (the temporary is made where it leads, and the link stays), as the kernel
// follows protected links whatever the system's setting: that link and each further one, when it is
// in a sticky world-writable folder (such as /tmp), only if it belongs to the caller (effective
// uid) or to the folder's owner; at most 40. A link in procfs (/proc/self/fd/N) is not followed by
// its text: the kernel opens the file it stands for. At the end there must be a regular file or
// nothing, else it is refused without being opened, so that nothing blocks on it. In a sticky
// world-writable folder an existing file is replaced only when it is the caller's or, for root, the
// folder owner's (the kernel's rule for protected regular files); an append-only or immutable one
// never.
//
// The file is left as fopen(path, "wb") leaves it: a new one with 0666 less the umask, given by the
// kernel; an existing one with its mode, and its owner and group where the caller may set them.
// Unlike a truncation, the rename leaves the old content to the file's other hard links, and does
// not carry over extended attributes. A mount point and the file of a procfs link cannot be renamed
// onto: they are written in place, truncated as fopen would, and a failure leaves them part-written.
// The calls are made from one thread at a time (see the README).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>

#include "base/destination.h"

struct outfile {
    const char* func;  // reported as the failing function
    const char* path;  // the destination as the caller named it, reported
    destination to;    // its folder is held only until the temporary is made
    int temporary;     // the temporary's number; -1 when none (written in place, or done)
    int fd;
    char* buffer;
    char* next;  // first unused byte of the buffer
    char* end;
};

// For outputs written in many small pieces (the XML region lists): large enough that the writes
// cost little, small enough to stay in a core's cache while the kernel copies it (at 1 MiB the
// copy showed in the system time).
inline constexpr size_t outfile_large_buffer = size_t{256} << 10;

// Opens the file with a buffer of buffer_size bytes. "ERROR: <func>: fopen: <path>" when it cannot
// be created; where one of the rules above refuses it, "ERROR: <func>: fopen: <reason>: <path>" with
// the reason "not a regular file", "another user's link in a sticky folder", "another user's file
// in a sticky folder", "too many links" or "append-only or immutable".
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
// writes it only at its end. Applies every rule and makes and removes a temporary; changes nothing.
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
