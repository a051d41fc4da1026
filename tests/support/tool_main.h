// The main of a helper program: what its work throws ends it with one "ERROR: " line on stdout
// and exit status 1. Header-only.
#pragma once

#include <cstdio>
#include <exception>

inline int run_tool(const char* program, int (*work)(int, char**), int argc, char** argv)
{
    try {
        return work(argc, argv);
    } catch (const std::exception& e) {
        std::printf("ERROR: %s: %s\n", program, e.what());
        return 1;
    }
}
