// Standard output of orvane: progress lines, totals, the "|" growth marks and the names they
// print. It remembers whether the last text left its line open (the growth marks do), so that a
// fatal line can begin a line of its own, and it prints names with control characters escaped,
// so that every message stays one line.
#pragma once

#include <cstdint>
#include <cstdio>

void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// n "|" marks, one for each block a region or label array grows by.
void console_growth_marks(int64_t n);
// A name as console_print_name writes it: "\n", "\t" and "\xNN" for the control characters.
void console_print_name(const char* name);
void console_print_name(std::FILE* to, const char* name);
// Whether the last text printed through this file left its line open.
bool console_line_open();

// Before anything else of the program: a standard stream that was closed is taken by /dev/null
// opened read-only, so that no file opened later becomes standard output (and takes its text)
// and a write to a closed standard output still fails, as it should.
void console_claim_standard_streams();
// At the end of a run: standard output written out. A lost standard output (a full disk, a
// closed descriptor) is a failure: "ERROR: <func>: fflush: write failed: standard output" on
// standard error, exit status 1.
void console_finish(const char* func);
