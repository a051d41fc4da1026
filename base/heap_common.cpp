// Parts of the heap interface that do not depend on the backend.
#include "base/fatal.h"
#include "base/heap.h"

void* heap_allocate_zeroed_or_exit(const char* func, size_t n, size_t size)
{
    void* p = heap_allocate_zeroed(n, size);
    if (!p) fatal(func, "heap_allocate_zeroed", "out of memory");
    return p;
}

void* heap_resize_or_exit(const char* func, void* p, size_t size)
{
    void* q = heap_resize(p, size);
    if (!q) fatal(func, "heap_resize", "out of memory");
    return q;
}
