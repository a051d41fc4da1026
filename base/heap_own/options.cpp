// Set-up of the parameters, the footprint and its limit, options and statistics.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/heap_own/checker.h"
#include "base/heap_own/chunks.h"

namespace heap_own {

#if ORVANE_HEAP_TELLS_MEMCHECK
bool under_valgrind __attribute__((visibility("hidden"))) = false;

namespace {
// Before every static constructor of the program, so that no block is handed out untold.
__attribute__((constructor(101))) void notice_valgrind()
{
    if (RUNNING_ON_VALGRIND) under_valgrind = true;
}
}  // namespace
#endif

int heap_init_parameters(heapstate& m)
{
    // A nonzero magic means the parameters are already set, so every entry point can call this
    // repeatedly.
    if (m.params.magic != 0) return 1;
    long ps = sysconf(_SC_PAGESIZE);
    // The page size must be a power of two, since all page rounding here uses masks.
    if (ps <= 0 || (ps & (ps - 1)) != 0) std::abort();
    m.params.page_size = static_cast<size_t>(ps);
    m.params.granularity = static_cast<size_t>(ps);
    m.params.map_threshold = default_map_threshold;
    m.params.trim_threshold = default_trim_threshold;
    m.params.default_flags = flag_use_mapping;
    m.params.huge_page_size = default_huge_page_size;
    m.flags = flag_use_mapping;
    size_t magic = static_cast<size_t>(std::time(nullptr)) ^ static_cast<size_t>(0x5555555555555555ULL);
    // Setting bit 3 and clearing the low three bits makes the magic a nonzero multiple of 8, so
    // the check above always sees it as set.
    m.params.magic = (magic | 8) & ~size_t{7};
    return 1;
}

size_t heap_footprint(const heapstate& m) { return m.footprint; }
size_t heap_max_footprint(const heapstate& m) { return m.max_footprint; }
size_t heap_footprint_limit(const heapstate& m)
{
    return m.footprint_limit == 0 ? SIZE_MAX : m.footprint_limit;
}

size_t heap_set_footprint_limit(heapstate& m, size_t bytes_)
{
    heap_init_parameters(m);
    // SIZE_MAX removes the limit and is stored as 0; other values round up to the granularity:
    // with granularity 4096, 10000 becomes 12288.
    size_t result = bytes_ == SIZE_MAX ? 0 : granularity_align(m, bytes_);
    // If rounding up wrapped, the limit becomes the largest multiple of the granularity.
    if (bytes_ != SIZE_MAX && result < bytes_) result = SIZE_MAX & ~(m.params.granularity - 1);
    m.footprint_limit = result;
    return result;
}

int heap_set_option(heapstate& m, int parameter, size_t value)
{
    heap_init_parameters(m);
    switch (parameter) {
    case -1:
        m.params.trim_threshold = value;
        return 1;
    case -2:
        // The granularity must be a power of two and at least one page.
        if (value >= m.params.page_size && (value & (value - 1)) == 0) {
            m.params.granularity = value;
            return 1;
        }
        return 0;
    case -3:
        m.params.map_threshold = value;
        return 1;
    default:
        return 0;
    }
}

namespace {

// Walks every segment's chunks; f(chunk) for each, stopping at the top chunk or a fence.
template <class F>
void walk_chunks(heapstate& m, F f)
{
    for (segment* s = &m.seg; s; s = s->next) {
        chunk* q = align_as_chunk(s->base);
        // Each segment's walk stops at its end, at the top or at a fence, so the top and the
        // records of closed segments are left out.
        while (segment_holds(s, q) && q != m.top && q->head != fence_head) {
            f(q);
            q = next_chunk(q);
        }
    }
}

}  // namespace

heapstatistics heap_statistics(heapstate& m)
{
    heapstatistics st{};
    heap_init_parameters(m);
    if (!m.top) return st;
    unchecked_scope own;
    // The top is counted in advance as one free chunk, with its foot included in its size.
    size_t nfree = 1;
    size_t mfree = m.top_size + top_foot;
    size_t sum = mfree;
    walk_chunks(m, [&](chunk* q) {
        size_t sz = size_of(q);
        sum += sz;
        if (!is_inuse(q)) {
            mfree += sz;
            ++nfree;
        }
    });
    st.heap_bytes = sum;
    st.free_chunks = nfree;
    // Footprint outside the walked chunks, such as separately mapped chunks and fenced ends of
    // segments, shows up as outside_bytes.
    st.outside_bytes = m.footprint - sum;
    st.max_footprint = m.max_footprint;
    st.in_use_bytes = m.footprint - mfree;
    st.free_bytes = mfree;
    st.top_size = m.top_size;
    return st;
}

void heap_print_statistics(heapstate& m)
{
    size_t maxfp = 0, fp = 0, used = 0;
    heap_init_parameters(m);
    if (m.top) {
        unchecked_scope own;
        maxfp = m.max_footprint;
        fp = m.footprint;
        // In-use bytes start from the whole footprint minus the top and its foot; each free chunk
        // the walk meets is then subtracted.
        used = fp - (m.top_size + top_foot);
        walk_chunks(m, [&](chunk* q) {
            if (!is_inuse(q)) used -= size_of(q);
        });
    }
    std::fprintf(stderr, "max system bytes = %10lu\n", static_cast<unsigned long>(maxfp));
    std::fprintf(stderr, "system bytes     = %10lu\n", static_cast<unsigned long>(fp));
    std::fprintf(stderr, "in use bytes     = %10lu\n", static_cast<unsigned long>(used));
}

}  // namespace heap_own
