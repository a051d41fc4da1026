// A cap on this process's address space a given number of bytes above what it maps now, so that
// a large request fails inside a death test's child. Sanitizer builds cannot run under it (their
// shadow memory is mapped lazily). Header-only.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

inline void cap_address_space_above_current(size_t headroom)
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    setrlimit(RLIMIT_AS, &limit);
}
