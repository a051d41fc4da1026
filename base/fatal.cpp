#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

void fatal(const char* func, const char* call, const char* reason, const char* file)
{
    std::printf("ERROR: %s: %s", func, call);
    if (reason) std::printf(": %s", reason);
    if (file) std::printf(": %s", file);
    std::printf("\n");
    std::fflush(stdout);
    std::exit(1);
}
