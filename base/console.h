// Standard output of orvane: progress lines, totals, the "|" growth marks, the names they print
// and the fatal line of fatal.h. It remembers whether the last text left its line open (the
// growth marks do), so that a fatal line can begin a line of its own, and it prints names so
// that every message stays one line and reads one way.
#pragma once

#include <cstdint>
#include <cstdio>

void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// n "|" marks, one for each block a region or label array grows by.
void console_growth_marks(int64_t n);
// A name printed unambiguously: "\n", "\t" and "\\" for a newline, a tab and a backslash,
// "\xNN" for each byte of another control character (C0, DEL, and C1 as its two UTF-8 bytes), of
// the line and paragraph separators U+2028 and U+2029, of the bidirectional marks and controls
// U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069 (which reorder what is printed) and
// for each byte that is not part of valid UTF-8; other valid UTF-8 as it is.
void console_print_name(const char* name);
void console_print_name(std::FILE* to, const char* name);
// Whether the last text printed through this file left its line open.
bool console_line_open();
// For a caller that sent standard output elsewhere for a while (a test capturing it): the state
// it had before.
void console_set_line_open(bool open);

// Before anything else of the program: a standard stream that was closed is taken by /dev/null
// opened read-only, so that no file opened later becomes standard output (and takes its text)
// and a write to a closed standard output still fails, as it should.
void console_claim_standard_streams();
// At the end of a run: standard output written out. A lost standard output (a full disk, a
// closed descriptor) is a failure: "ERROR: <func>: fflush: write failed: standard output" on
// standard error, exit status 1.
void console_finish(const char* func);
