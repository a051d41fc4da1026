// The heap interface on libc's malloc: the backend of sanitizer and valgrind builds, where the
// program's own heap would hide errors from the tools.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "base/heap.h"

void* heap_allocate_zeroed(size_t n, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes) || bytes >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    // calloc(0) may return null; a zero-length block must be a real one.
    return std::calloc(bytes ? bytes : 1, 1);
}

void heap_release(void* p) { std::free(p); }

void* heap_resize(void* p, size_t size)
{
    if (size >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    // realloc(p, 0) would release p; the contract keeps a minimum block.
    return std::realloc(p, size ? size : 1);
}

void* heap_resize_in_place(void* p, size_t size)
{
    if (!p) return nullptr;
    // malloc cannot be told to stay; a shrink (or a growth within the usable length) keeps the block.
    return size <= malloc_usable_size(p) ? p : nullptr;
}
