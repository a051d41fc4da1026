// Output files that hold all their bytes or do not appear, when a write fails or the process ends
// during it (a power loss is another matter: nothing is synced to the disk). The bytes go through
// one buffer, in large blocks, into a temporary in the destination's folder (base/temporaries.h),
// which takes the destination's name only once the last block is out; a failure ends the run with
// one "ERROR: " line, and a destination that existed stays as it was. Where a name leads, and
// which files are written in place instead, is said in base/destination.h; so is a folder the
// caller may not write, with a file in it the caller may: that file is written in place.
//
// The file is left as fopen(path, "wb") leaves it: a new one with 0666 less the umask (or the
// folder's default ACL), given by the kernel. An existing one that is replaced keeps its mode; its
// set-user-ID and set-group-ID bits where the kernel keeps them on a write (for a caller with
// CAP_FSETID; the kernel drops them for others as a write would); its access ACL, or none; its owner
// and group where the caller may set them (root; in a user namespace an unmapped owner becomes the
// caller's, and a caller without CAP_CHOWN keeps only a group of its own). Unlike a truncation, the
// rename leaves the old content to the file's other hard links, and does not carry over other
// extended attributes. While it is written the temporary has the mode a new file gets, or 0600 in
// the place of an existing file. A file written in place is truncated as fopen would, and a failure
// leaves it part-written.
//
// A write is not a cancellation point: a thread cancelled during it is cancelled after it. The
// calls are made from one thread at a time for one file (see the README).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>

#include "base/destination.h"

struct temporary;

struct outfile {
    const char* func;  // reported as the failing function
    const char* path;  // the destination as the caller named it, reported
    destination to;    // a named temporary takes its folder
    temporary* temp;   // null when none (written in place, or done)
    int fd;
    int cancel_state;  // the caller's, put back at the end; -1 once put back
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
// writes it only at its end. Applies every rule and opens what the write would open (a file written
// in place without truncating it); leaves nothing.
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
