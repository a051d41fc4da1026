// A cap on this process's address space a given number of bytes above what it maps now, so that
// a large request fails inside a death test's child. Address space held without access and
// without a file (the own heap's reservation, a thread stack's guard) is not counted: a heap
// gives its reservation up under a cap. Sanitizer builds cannot run under it (their shadow
// memory is mapped lazily). Header-only.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

inline void cap_address_space_above_current(size_t headroom)
{
    size_t mapped = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %lu", &start, &end, perms, &inode) != 4) continue;
        if (std::string(perms) != "---p" || inode != 0) mapped += end - start;
    }
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped + headroom);
    setrlimit(RLIMIT_AS, &limit);
}
