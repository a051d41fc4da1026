// The heap_ calls of heap.h on the program's one instance of the own heap.
#include <cstdint>

#include "base/heap_own/internal.h"

namespace {
// constinit makes this zero-initialised before any constructor runs; its zero magic lets the first
// call set the parameters.
constinit heap_own::heapstate program_heap{};
}

void* heap_allocate(size_t n) { return heap_own::heap_allocate(program_heap, n); }
void* heap_allocate_zeroed(size_t n, size_t size)
{
    return heap_own::heap_allocate_zeroed(program_heap, n, size);
}
void heap_release(void* p) { heap_own::heap_release(program_heap, p); }
void* heap_resize(void* p, size_t size) { return heap_own::heap_resize(program_heap, p, size); }
void* heap_resize_in_place(void* p, size_t size)
{
    return heap_own::heap_resize_in_place(program_heap, p, size);
}
// The usable size is read from the block itself, so no heap state is passed.
size_t heap_usable_size(const void* p) { return heap_own::heap_usable_size(p); }
void* heap_allocate_aligned(size_t alignment, size_t n)
{
    return heap_own::heap_allocate_aligned(program_heap, alignment, n);
}
int heap_allocate_aligned_checked(void** out, size_t alignment, size_t n)
{
    return heap_own::heap_allocate_aligned_checked(program_heap, out, alignment, n);
}
void* heap_allocate_page_aligned(size_t n) { return heap_own::heap_allocate_page_aligned(program_heap, n); }
void* heap_allocate_pages(size_t n) { return heap_own::heap_allocate_pages(program_heap, n); }
void** heap_allocate_independent_zeroed(size_t count, size_t size, void** array)
{
    return heap_own::heap_allocate_independent_zeroed(program_heap, count, size, array);
}
void** heap_allocate_independent_sizes(size_t count, const size_t* sizes, void** array)
{
    return heap_own::heap_allocate_independent_sizes(program_heap, count, sizes, array);
}
int heap_release_many(void** array, size_t count)
{
    return heap_own::heap_release_many(program_heap, array, count);
}
int heap_trim(size_t pad) { return heap_own::heap_trim(program_heap, pad); }
size_t heap_footprint() { return heap_own::heap_footprint(program_heap); }
size_t heap_max_footprint() { return heap_own::heap_max_footprint(program_heap); }
size_t heap_footprint_limit() { return heap_own::heap_footprint_limit(program_heap); }
size_t heap_set_footprint_limit(size_t bytes)
{
    return heap_own::heap_set_footprint_limit(program_heap, bytes);
}
int heap_set_option(int parameter, size_t value)
{
    return heap_own::heap_set_option(program_heap, parameter, value);
}
heapstatistics heap_statistics() { return heap_own::heap_statistics(program_heap); }
// While this object lives, trimming is off: both the threshold and the trigger are SIZE_MAX, and
// released mappings are parked instead of unmapped.
heap_keep_released::heap_keep_released(size_t expected)
{
    heap_own::heap_init_parameters(program_heap);
    saved_trim_threshold = program_heap.params.trim_threshold;
    program_heap.params.trim_threshold = SIZE_MAX;
    program_heap.trim_trigger = SIZE_MAX;
    heap_own::heap_keep_mappings(program_heap, true);
    // A nonzero expected size grows the top to hold it and populates its pages ahead of time.
    if (expected) heap_own::heap_prepare_top(program_heap, expected);
}
heap_keep_released::~heap_keep_released()
{
    program_heap.params.trim_threshold = saved_trim_threshold;
    // The trigger gets the restored threshold, the value init_top would give it.
    program_heap.trim_trigger = saved_trim_threshold;
    // Parked mappings are unmapped first, and then the top is trimmed down to no padding.
    heap_own::heap_keep_mappings(program_heap, false);
    heap_own::heap_trim(program_heap, 0);
}

void heap_print_statistics() { heap_own::heap_print_statistics(program_heap); }
