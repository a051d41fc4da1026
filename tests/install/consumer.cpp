// A program built against the installed headers and library with the compiler alone (no CMake
// package): base/heap.h must say which heap the library holds and declare that heap's calls.
// EXPECTED_HEAP_OWN: what the build was configured with.
#include "base/heap.h"

#include <cstdint>
#include <cstdio>

#ifndef ORVANE_HEAP_OWN
#error "base/heap.h does not say which heap the library was built with"
#endif
static_assert(ORVANE_HEAP_OWN == EXPECTED_HEAP_OWN, "base/heap_config.h names another heap than the build's");

int main()
{
    void* p = heap_allocate_zeroed(1000, 8);
    if (!p) {
        std::puts("heap_allocate_zeroed failed");
        return 1;
    }
#if ORVANE_HEAP_OWN
    if (heap_set_option(-1, SIZE_MAX) != 1) {
        std::puts("heap_set_option refused the trim threshold");
        return 1;
    }
    const heapstatistics st = heap_statistics();
    if (st.in_use_bytes < 8000 || st.max_footprint < st.in_use_bytes || heap_footprint() == 0) {
        std::printf("heap_statistics: %zu bytes in use of %zu at most\n", st.in_use_bytes, st.max_footprint);
        return 1;
    }
#endif
    heap_release(p);
    return 0;
}
