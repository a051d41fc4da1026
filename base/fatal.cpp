/*
 * Writes the one fatal line and exits with status 1. It tries standard output first and falls back
 * to standard error when output had already failed or the flush fails.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "base/console.h"

namespace {

void put_line(std::FILE* to, const char* func, const char* call, const char* reason, const char* file)
{
    std::fprintf(to, "ERROR: %s: %s", func, call);
    if (reason) std::fprintf(to, ": %s", reason);
    if (file) {
        std::fputs(": ", to);
        console_print_name(to, file);
    }
    std::fputc('\n', to);
}

}  // namespace

void fatal(const char* func, const char* call, const char* reason, const char* file)
{
    // A standard output that failed once is lost; the line goes where someone may read it.
    bool on_stdout = !std::ferror(stdout);
    if (on_stdout) {
        // Pending growth marks leave the line open, so the ERROR line needs its own line.
        if (console_line_open()) std::fputc('\n', stdout);
        put_line(stdout, func, call, reason, file);
        // The flush here shows whether the line really got out, so that a failed write can be
        // repeated on standard error.
        on_stdout = std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
    if (!on_stdout) {
        put_line(stderr, func, call, reason, file);
        std::fflush(stderr);
    }
    std::exit(1);
}
