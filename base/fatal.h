// The one way orvane reports a fatal condition: a single line on standard output,
// "ERROR: " func ": " call [": " reason] [": " file], then exit status 1.
#pragma once

[[noreturn]] void fatal(const char* func, const char* call, const char* reason = nullptr,
                        const char* file = nullptr);
