// The heap interface on libc's malloc: the backend of sanitizer builds, whose allocator takes
// malloc's place, and of the second memcheck run (scripts/memcheck.sh), on valgrind's malloc.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "base/heap.h"

namespace {

bool valid_alignment(size_t alignment)
{
    size_t d = alignment / sizeof(void*);
    return alignment % sizeof(void*) == 0 && d != 0 && (d & (d - 1)) == 0;
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_HEAP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_HEAP_UNDER_ASAN 1
#endif
#endif

#ifdef ORVANE_HEAP_UNDER_ASAN
// The sanitizer's malloc ends the process on a request it cannot serve; the heap's contract is
// null with ENOMEM. ASAN_OPTIONS still overrides this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

void* heap_allocate(size_t n)
{
    if (n >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    // malloc(0) may return null; a zero-length block must be a real one.
    return std::malloc(n ? n : 1);
}

void* heap_allocate_zeroed(size_t n, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes) || bytes >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::calloc(bytes ? bytes : 1, 1);
}

void heap_release(void* p) { std::free(p); }

void* heap_resize(void* p, size_t size)
{
    if (size >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    // realloc may move a shrinking block (the sanitizers' always does); callers point into
    // shrunk blocks, so a shrink keeps the block as it is.
    if (p && size <= malloc_usable_size(p)) return p;
    return std::realloc(p, size ? size : 1);
}

void* heap_resize_in_place(void* p, size_t size)
{
    if (!p) return nullptr;
    if (size >= heap_max_request) {
        errno = ENOMEM;
        return nullptr;
    }
    // malloc cannot be told to stay; a shrink (or a growth within the usable length) keeps the block.
    return size <= malloc_usable_size(p) ? p : nullptr;
}

size_t heap_usable_size(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) : 0; }

void* heap_allocate_aligned(size_t alignment, size_t n)
{
    if (alignment <= heap_alignment) return heap_allocate(n);
    size_t a = heap_alignment;
    while (a < alignment && a != 0) a <<= 1;
    void* p = nullptr;
    if (a == 0 || n >= heap_max_request - a) {
        errno = ENOMEM;
        return nullptr;
    }
    int rc = posix_memalign(&p, a, n ? n : 1);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    return p;
}

int heap_allocate_aligned_checked(void** out, size_t alignment, size_t n)
{
    if (!valid_alignment(alignment)) return EINVAL;
    if (n >= heap_max_request - alignment) return ENOMEM;
    void* p = nullptr;
    int rc = posix_memalign(&p, alignment, n ? n : 1);
    if (rc != 0) return rc;
    *out = p;
    return 0;
}

void* heap_allocate_page_aligned(size_t n) { return heap_allocate_aligned(page_size(), n); }

void* heap_allocate_pages(size_t n)
{
    size_t ps = page_size();
    if (n >= heap_max_request - ps) {
        errno = ENOMEM;
        return nullptr;
    }
    return heap_allocate_aligned(ps, (n + ps - 1) & ~(ps - 1));
}

namespace {

// One block per element; the array is made here when the caller gives none.
void** allocate_independent(size_t count, const size_t* sizes, bool one_size, bool zeroed, void** array)
{
    if (count == 0) return array ? array : static_cast<void**>(heap_allocate(0));
    void** marray = array;
    if (!marray) {
        size_t abytes;
        if (__builtin_mul_overflow(count, sizeof(void*), &abytes)) {
            errno = ENOMEM;
            return nullptr;
        }
        marray = static_cast<void**>(heap_allocate(abytes));
        if (!marray) return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        size_t s = one_size ? sizes[0] : sizes[i];
        marray[i] = zeroed ? heap_allocate_zeroed(1, s) : heap_allocate(s);
        if (!marray[i]) {
            for (size_t j = 0; j < i; j++) heap_release(marray[j]);
            if (!array) heap_release(marray);
            return nullptr;
        }
    }
    return marray;
}

}  // namespace

void** heap_allocate_independent_zeroed(size_t count, size_t size, void** array)
{
    return allocate_independent(count, &size, true, true, array);
}

void** heap_allocate_independent_sizes(size_t count, const size_t* sizes, void** array)
{
    return allocate_independent(count, sizes, false, false, array);
}

int heap_release_many(void** array, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        std::free(array[i]);
        array[i] = nullptr;
    }
    return 0;
}

int heap_trim(size_t pad) { return malloc_trim(pad); }
heap_keep_released::heap_keep_released(size_t) {}
heap_keep_released::~heap_keep_released() {}

