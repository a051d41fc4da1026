// The heap beside a host's own allocations: the library's break area is its own, never the
// data segment that the C library's malloc grows, and what trimming gives back leaves the process.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "base/heap_own/internal.h"
#include "base/heap_own/system.h"
#include "tests/support/files.h"
#include "tests/support/limits.h"

namespace {

const char* heap_host() { return ORVANE_HEAP_HOST; }

// The program break and the bounds of the data segment's mapping ("[heap]"), as the kernel has them.
struct data_segment {
    uintptr_t start = 0, end = 0;
};

data_segment data_segment_now()
{
    data_segment d;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() > 6 && line.compare(line.size() - 6, 6, "[heap]") == 0)
            std::sscanf(line.c_str(), "%lx-%lx", &d.start, &d.end);
    return d;
}

}  // namespace

TEST(heap_hosts, a_thread_that_allocates_with_malloc_meanwhile_keeps_its_blocks_and_the_labelling_its_totals)
{
    // Each run has the C library move the break tens of thousands of times while the labelling grows
    // and trims its heap; where the two shared the data segment, most runs crashed.
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        const run_result r = run_program(heap_host(), {"labelling", "3"});
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "ok 3\n");
    }
}

TEST(heap_hosts, the_break_area_lies_outside_the_data_segment)
{
    heap_own::heapstate m{};
    heap_own::heap_set_option(m, -3, SIZE_MAX);  // large blocks from the break area too
    void* const before = sbrk(0);
    void* small = heap_own::heap_allocate(m, 100);
    void* big = heap_own::heap_allocate(m, 8 << 20);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    if (m.seg.flags & heap_own::segment_mapped) GTEST_SKIP() << "the break area cannot be had here";
    EXPECT_EQ(sbrk(0), before) << "the heap moved the program break";
    const data_segment d = data_segment_now();
    const uintptr_t base = reinterpret_cast<uintptr_t>(m.seg.base);
    EXPECT_TRUE(base + m.seg.size <= d.start || base >= d.end) << std::hex << base << " in " << d.start << "-" << d.end;
    heap_own::heap_release(m, big);
    heap_own::heap_trim(m, 0);
    EXPECT_EQ(sbrk(0), before);
    heap_own::heap_release(m, small);
}

TEST(heap_hosts, under_a_cap_the_break_area_grows_in_place_or_not_at_all)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
#else
    // Under a cap the area holds no address space past its end: a mapping made there by another
    // stops its growth, and is left as it was.
    EXPECT_EXIT(
        {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            cap_address_space_above_current(size_t{256} << 20);
            bool ok = heap_own::system_break_grow(page) != nullptr;
            char* end = heap_own::system_break_end();
            void* other = mmap(end, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            ok = ok && other == end;
            if (ok) static_cast<char*>(other)[0] = 7;
            ok = ok && heap_own::system_break_grow(page) == nullptr && heap_own::system_break_end() == end;
            ok = ok && static_cast<char*>(other)[0] == 7;
            munmap(other, page);
            ok = ok && heap_own::system_break_grow(page) == end;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
#endif
}

TEST(heap_hosts, under_a_limit_on_the_data_the_break_area_takes_what_the_limit_leaves)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings count against the limit, and it ends the process without them";
#else
    // The area is made writable ahead of its end in steps; a limit that refuses a step still
    // lets the growth have the pages it leaves, and no more.
    EXPECT_EXIT(
        {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            bool ok = heap_own::system_break_grow(page) != nullptr;
            // the next page's step must be more than the page
            if ((reinterpret_cast<uintptr_t>(heap_own::system_break_end()) + page) % (64 * page) == 0)
                ok = ok && heap_own::system_break_grow(page) != nullptr;
            ok = ok && heap_own::system_break_shrink(page) != nullptr;  // nothing writable past the end now
            size_t data_kib = 0;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmData:", 0) == 0) data_kib = std::stoul(line.substr(7));
            rlimit limit{};
            getrlimit(RLIMIT_DATA, &limit);
            limit.rlim_cur = (data_kib << 10) + page;
            ok = ok && data_kib && setrlimit(RLIMIT_DATA, &limit) == 0;
            char* end = heap_own::system_break_end();
            ok = ok && heap_own::system_break_grow(page) == end;
            if (ok) end[page - 1] = 1;
            ok = ok && heap_own::system_break_grow(page) == nullptr;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
#endif
}

TEST(heap_hosts, trimming_gives_the_pages_back_with_and_without_a_limit_on_the_address_space)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps what is released, and its shadow needs the address space";
#else
    // limited: the break area holds no address space beyond its end, which it gives back too
    for (const char* limit : {"unlimited", "limited"}) {
        const run_result r = run_program(heap_host(), {"trim", limit});
        EXPECT_EQ(r.status, 0) << limit << ": " << r.out << r.err;
    }
#endif
}
