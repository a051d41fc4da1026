// The one way orvane reports a fatal condition: a single line on standard output,
// "ERROR: " func ": " call [": " reason] [": " file], then exit status 1. The line begins a line
// of its own (after pending "|" growth marks), the file name is printed with its control
// characters escaped, and when standard output is lost the line goes to standard error.
#pragma once

[[noreturn]] void fatal(const char* func, const char* call, const char* reason = nullptr,
                        const char* file = nullptr);
