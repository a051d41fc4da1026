// The heap contract on both heaps (the one the build links and an instance of the own heap),
// then what only the own heap promises: its chunk sizes, bins, system memory, options,
// statistics and the abort() on damaged bookkeeping.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/heap_own/internal.h"
#include "base/heap_own/system.h"
#include "tests/support/left_out.h"

namespace {

using heap_own::heapstate;

// The heap calls as one table, so that one suite runs on each heap.
struct heapbackend {
    // Printed as the test-name suffix, both through PrintTo and through the instantiation's name
    // generator.
    const char* name;
    bool libc;  // libc's malloc under the calls
    void* (*allocate)(size_t);
    void* (*allocate_zeroed)(size_t, size_t);
    void (*release)(void*);
    void* (*resize)(void*, size_t);
    void* (*resize_in_place)(void*, size_t);
    // Takes no heap argument, so the own instance forwards it to heap_own::heap_usable_size
    // without contract_instance.
    size_t (*usable_size)(const void*);
    void* (*allocate_aligned)(size_t, size_t);
    int (*allocate_aligned_checked)(void**, size_t, size_t);
    void* (*allocate_page_aligned)(size_t);
    void* (*allocate_pages)(size_t);
    // Takes a count, an element size and an optional pointer array. Given an array, the call
    // returns that array. Given nullptr, it returns a pointer array of its own, which the caller
    // releases as one more block.
    void** (*independent_zeroed)(size_t, size_t, void**);
    void** (*independent_sizes)(size_t, const size_t*, void**);
    // Releases each non-null entry and sets it to nullptr; the tests expect 0 when every release
    // succeeds.
    int (*release_many)(void**, size_t);
    // Takes a pad size; the tests accept only 0 or 1 as its result.
    int (*trim)(size_t);
};

// ctest names carry the printed parameter: print the heap's name, not its address.
void PrintTo(const heapbackend* b, std::ostream* os) { *os << b->name; }


// Whatever heap the build links behind the heap_* calls. ORVANE_HEAP_OWN decides only the name and
// the libc flag, so one suite checks both the own heap and libc's malloc.
const heapbackend linked_heap = {
#if ORVANE_HEAP_OWN
    "linked_own",
    false,
#else
    "linked_libc",
    true,
#endif
    heap_allocate,
    heap_allocate_zeroed,
    heap_release,
    heap_resize,
    heap_resize_in_place,
    heap_usable_size,
    heap_allocate_aligned,
    heap_allocate_aligned_checked,
    heap_allocate_page_aligned,
    heap_allocate_pages,
    heap_allocate_independent_zeroed,
    heap_allocate_independent_sizes,
    heap_release_many,
    heap_trim,
};

// One value-initialized state shared by every contract test of own_instance. Blocks and bins left
// by one test carry into the next, and TearDown's walk sees all of them.
heapstate contract_instance{};

// Each entry forwards to the heap_own call of the same name, with contract_instance as its state.
// Captureless lambdas convert to the plain function pointers the table holds.
const heapbackend own_instance = {
    "own_instance",
    false,
    [](size_t n) { return heap_own::heap_allocate(contract_instance, n); },
    [](size_t n, size_t s) { return heap_own::heap_allocate_zeroed(contract_instance, n, s); },
    [](void* p) { heap_own::heap_release(contract_instance, p); },
    [](void* p, size_t n) { return heap_own::heap_resize(contract_instance, p, n); },
    [](void* p, size_t n) { return heap_own::heap_resize_in_place(contract_instance, p, n); },
    [](const void* p) { return heap_own::heap_usable_size(p); },
    [](size_t a, size_t n) { return heap_own::heap_allocate_aligned(contract_instance, a, n); },
    [](void** out, size_t a, size_t n) {
        return heap_own::heap_allocate_aligned_checked(contract_instance, out, a, n);
    },
    [](size_t n) { return heap_own::heap_allocate_page_aligned(contract_instance, n); },
    [](size_t n) { return heap_own::heap_allocate_pages(contract_instance, n); },
    [](size_t c, size_t s, void** a) {
        return heap_own::heap_allocate_independent_zeroed(contract_instance, c, s, a);
    },
    [](size_t c, const size_t* s, void** a) {
        return heap_own::heap_allocate_independent_sizes(contract_instance, c, s, a);
    },
    [](void** a, size_t c) { return heap_own::heap_release_many(contract_instance, a, c); },
    [](size_t pad) { return heap_own::heap_trim(contract_instance, pad); },
};

// sysconf's page size, read once during static initialization; the own-heap tests below use it for
// page rounding and for mincore.
const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Writes the pattern that holds checks: byte i is seed + 7i modulo 256, so seed 2 gives 2, 9, 16,
// 23. Distinct seeds tell blocks apart after moves.
void fill(void* p, size_t n, unsigned seed)
{
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(seed + i * 7);
}

// True only when each of the first n bytes still equals what fill wrote with the same seed; for n
// 0 it is true.
bool holds(const void* p, size_t n, unsigned seed)
{
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    return true;
}

bool all_zero(const void* p, size_t n)
{
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

bool aligned_to(const void* p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }

// Runs every contract test once for each backend pointer in the instantiation below; h names that
// backend's table for the test body.
class heap_contract : public testing::TestWithParam<const heapbackend*> {
protected:
    const heapbackend& h = *GetParam();
    // For every backend not over libc, walks contract_instance after each test and fails with the
    // walk's message when its bookkeeping is inconsistent.
    void TearDown() override
    {
        if (!h.libc) {
            heap_own::heapwalk w = heap_own::heap_debug_walk(contract_instance);
            EXPECT_TRUE(w.ok) << w.message;
        }
    }
};

// Zero factors and a zero size must each give a distinct usable block. A resize to zero keeps a
// minimum block rather than freeing it, which is why e is released like the others.
TEST_P(heap_contract, zero_lengths_give_real_blocks)
{
    void* a = h.allocate_zeroed(0, 12);
    void* b = h.allocate_zeroed(12, 0);
    void* c = h.allocate(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    void* d = h.resize(nullptr, 0);
    ASSERT_NE(d, nullptr);
    void* e = h.resize(h.allocate(100), 0);  // kept as a minimum block, not released
    ASSERT_NE(e, nullptr);
    // Releasing nullptr must return without effect.
    h.release(nullptr);
    for (void* p : {a, b, c, d, e}) h.release(p);
}

// The first two products are 2^64, which wraps to 0 in a 64-bit size_t; a heap that multiplied
// without checking would hand out a tiny block. One times heap_max_request fails because that size
// alone is over the limit.
TEST_P(heap_contract, products_that_overflow_fail_with_enomem)
{
    struct {
        size_t n, size;
    } cases[] = {{SIZE_MAX / 2 + 1, 2},
                 {size_t{1} << 33, size_t{1} << 31},
                 {1, heap_max_request},
                 {heap_max_request, 1}};
    for (auto c : cases) {
        errno = 0;
        EXPECT_EQ(h.allocate_zeroed(c.n, c.size), nullptr) << c.n << " x " << c.size;
        EXPECT_EQ(errno, ENOMEM);
    }
    errno = 0;
    EXPECT_EQ(h.allocate(heap_max_request), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    // large factors that do not overflow are served, and zero
    void* p = h.allocate_zeroed(65536, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 65536 * 64));
    h.release(p);
}

TEST_P(heap_contract, zeroed_blocks_are_zero_when_memory_is_reused)
{
    // Sizes run from one byte to 3 MiB (3u << 20), so reuse is checked for small blocks, mid-sized
    // ones and blocks large enough for the own heap to map.
    const size_t sizes[] = {1, 24, 100, 488, 489, 600, 5000, 70000, 300000, 3u << 20};
    for (size_t s : sizes) {
        std::vector<void*> dirty;
        // Three blocks filled with 0xab and then released leave dirty memory that the zeroed
        // requests below may get back, in both argument orders of allocate_zeroed.
        for (int i = 0; i < 3; i++) {
            void* p = h.allocate(s);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xab, s);
            dirty.push_back(p);
        }
        for (void* p : dirty) h.release(p);
        void* z = h.allocate_zeroed(1, s);
        ASSERT_NE(z, nullptr);
        EXPECT_TRUE(all_zero(z, s)) << s;
        void* z2 = h.allocate_zeroed(s, 1);
        EXPECT_TRUE(all_zero(z2, s)) << s;
        h.release(z);
        h.release(z2);
    }
}

TEST_P(heap_contract, resize_keeps_the_prefix)
{
    // A resize of nullptr acts as an allocation of 40 bytes.
    void* p = h.resize(nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(h.usable_size(p), 40u);
    fill(p, 40, 1);
    void* q = h.allocate(24);
    fill(q, 24, 2);
    // Growing q must carry its 24 bytes over; the shrink to 8 below must return the same address.
    void* q2 = h.resize(q, 48);
    ASSERT_NE(q2, nullptr);
    EXPECT_TRUE(holds(q2, 24, 2));
    void* q3 = h.resize(q2, 8);
    EXPECT_EQ(q3, q2);
    EXPECT_TRUE(holds(q3, 8, 2));
    // p is checked again, which shows that resizing q wrote nothing past q's own bytes.
    EXPECT_TRUE(holds(p, 40, 1));
    // growth through every size class and across the mapping threshold
    size_t len = 8;
    // Each step grows the block to n, starting from len 8. It requires the bytes written at the
    // previous size to survive and the block to stay aligned to heap_alignment wherever it moved.
    for (size_t n : {100, 480, 520, 4000, 100000, 400000, 2000000}) {
        fill(q3, len, 3);
        void* g = h.resize(q3, n);
        ASSERT_NE(g, nullptr) << n;
        EXPECT_TRUE(holds(g, len, 3)) << n;
        EXPECT_TRUE(aligned_to(g, heap_alignment));
        q3 = g;
        len = n;
    }
    h.release(q3);
    h.release(p);
}

TEST_P(heap_contract, a_shrink_never_moves_the_block)
{
    for (size_t n : {100, 600, 5000, 100000, 300000, 3 << 20}) {
        for (size_t to : {n - 1, n / 2, size_t{100}, size_t{8}, size_t{0}}) {
            // Skips any target above n, so only true shrinks are tried.
            if (to > n) continue;
            void* p = h.allocate(n);
            ASSERT_NE(p, nullptr);
            fill(p, n, 5);
            // A shrink, even to 0, must return p itself, keep its prefix and leave at least 'to'
            // usable bytes.
            EXPECT_EQ(h.resize(p, to), p) << n << " -> " << to;
            EXPECT_TRUE(holds(p, to, 5)) << n << " -> " << to;
            EXPECT_GE(h.usable_size(p), to);
            // An in-place resize to half the shrunken size must also return p.
            EXPECT_EQ(h.resize_in_place(p, to / 2), p) << n << " -> " << to / 2;
            EXPECT_TRUE(holds(p, to / 2, 5));
            h.release(p);
        }
    }
}

TEST_P(heap_contract, resize_failures_keep_the_block)
{
    void* p = h.allocate(64);
    fill(p, 64, 9);
    errno = 0;
    // heap_max_request is refused by the size check: ENOMEM is set and p's bytes stay as they
    // were.
    EXPECT_EQ(h.resize(p, heap_max_request), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(h.resize_in_place(p, heap_max_request), nullptr);
    EXPECT_TRUE(holds(p, 64, 9));
    // An in-place resize of nullptr has no block to keep and returns nullptr.
    EXPECT_EQ(h.resize_in_place(nullptr, 10), nullptr);
    // passes the size checks, fails in the system
    errno = 0;
    // One below the maximum passes the size check, but no system can supply it, so all three calls
    // return nullptr.
    EXPECT_EQ(h.resize(p, heap_max_request - 1), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(h.allocate(heap_max_request - 1), nullptr);
    EXPECT_EQ(h.allocate_zeroed(1, heap_max_request - 1), nullptr);
    EXPECT_TRUE(holds(p, 64, 9));
    // 1 GiB in place may be granted or refused, depending on what lies after p. Either way the
    // result is nullptr or p, and the 64 bytes survive.
    void* in = h.resize_in_place(p, 1u << 30);
    EXPECT_TRUE(in == nullptr || in == p);
    EXPECT_TRUE(holds(p, 64, 9));
    h.release(p);
}

TEST_P(heap_contract, every_block_is_aligned)
{
    std::vector<void*> blocks;
    // Sizes 0, 13, 26 up to 1989 give 154 blocks across many size classes.
    for (size_t n = 0; n < 2000; n += 13) blocks.push_back(h.allocate(n));
    for (size_t n : {300000, 1000000}) blocks.push_back(h.allocate_zeroed(n, 1));
    for (void* p : blocks) {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned_to(p, heap_alignment)) << p;
    }
    for (void* p : blocks) h.release(p);

    for (size_t a : {32, 48, 64, 256, 4096, 65536})
        for (size_t n : {1, 10, 1000, 300000}) {
            void* p = h.allocate_aligned(a, n);
            ASSERT_NE(p, nullptr);
            // The expected alignment is a rounded up to a power of two: 48 becomes 64, and the
            // other values already are powers of two.
            size_t want = 1;
            while (want < a) want <<= 1;
            EXPECT_TRUE(aligned_to(p, want)) << a << " " << n;
            EXPECT_GE(h.usable_size(p), n);
            std::memset(p, 1, n);
            h.release(p);
        }
    void* p = h.allocate_page_aligned(10);
    EXPECT_TRUE(aligned_to(p, page));
    // page + 1 bytes rounded up to whole pages gives two pages, hence at least 2 * page usable
    // bytes.
    void* q = h.allocate_pages(page + 1);
    EXPECT_TRUE(aligned_to(q, page));
    EXPECT_GE(h.usable_size(q), 2 * page);
    h.release(p);
    h.release(q);
}

TEST_P(heap_contract, aligned_checked_reports_its_error)
{
    // out points at itself, a value no call returns, so any write on a failing call shows.
    void* out = &out;
    void* const untouched = out;
    // Each of these alignments is refused with EINVAL, and out keeps its value.
    for (size_t a : {0, 4, 12, 20, 24, 48}) EXPECT_EQ(h.allocate_aligned_checked(&out, a, 10), EINVAL) << a;
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(h.allocate_aligned_checked(&out, 64, heap_max_request), ENOMEM);
    // SIZE_MAX - 32 must fail with ENOMEM rather than wrap when the heap pads it for alignment.
    EXPECT_EQ(h.allocate_aligned_checked(&out, 64, SIZE_MAX - 32), ENOMEM);
    EXPECT_EQ(out, untouched);
    // Accepted alignments return 0, store the block in out and align it to a.
    for (size_t a : {sizeof(void*), heap_alignment, size_t{64}, page}) {
        ASSERT_EQ(h.allocate_aligned_checked(&out, a, 100), 0) << a;
        EXPECT_TRUE(aligned_to(out, a));
        EXPECT_GE(h.usable_size(out), 100u);
        h.release(out);
    }
}

TEST_P(heap_contract, independent_blocks_are_released_one_by_one)
{
    // With no array passed, the call allocates the pointer array as well; each element comes
    // zeroed and aligned.
    void** a = h.independent_zeroed(3, 20, nullptr);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(a[i], nullptr);
        EXPECT_GE(h.usable_size(a[i]), 20u);
        EXPECT_TRUE(all_zero(a[i], 20));
        EXPECT_TRUE(aligned_to(a[i], heap_alignment));
        fill(a[i], 20, i);
    }
    for (int i = 0; i < 3; i++) EXPECT_TRUE(holds(a[i], 20, i));
    h.release(a[1]);
    h.release(a[0]);
    h.release(a[2]);
    // The pointer array is a block of its own and is released after the elements, which go back in
    // any order.
    h.release(a);

    size_t sizes[] = {1, 100, 1000, 10000, 0};
    void* given[5];
    // A caller's array is filled and returned as it is; a size of 0 still gets an element.
    ASSERT_EQ(h.independent_sizes(5, sizes, given), given);
    for (int i = 0; i < 5; i++) {
        EXPECT_GE(h.usable_size(given[i]), sizes[i]);
        fill(given[i], sizes[i], i);
    }
    for (int i = 0; i < 5; i++) EXPECT_TRUE(holds(given[i], sizes[i], i));
    void* again = h.resize(given[3], 20000);  // an element can grow like any block
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(holds(again, 10000, 3));
    given[3] = again;
    EXPECT_EQ(h.release_many(given, 5), 0);
    // release_many nulls each entry it releases.
    for (void* p : given) EXPECT_EQ(p, nullptr);

    // A count of 0 with an array returns the array untouched; with nullptr it still returns a
    // block, which is released.
    EXPECT_EQ(h.independent_zeroed(0, 8, given), given);
    void** none = h.independent_sizes(0, sizes, nullptr);
    ASSERT_NE(none, nullptr);
    h.release(none);
}

TEST_P(heap_contract, release_many_skips_nulls_and_clears_entries)
{
    // Null entries sit between blocks of four different sizes, and release_many must skip them.
    void* blocks[6] = {h.allocate(10),     nullptr, h.allocate(300),
                       h.allocate(300000), nullptr, h.allocate(5000)};
    EXPECT_EQ(h.release_many(blocks, 6), 0);
    for (void* p : blocks) EXPECT_EQ(p, nullptr);
    void* p = h.allocate(100);
    h.release(p);
    // trim reports 0 or 1; with a 1 MiB pad it may keep everything and report 0.
    EXPECT_GE(h.trim(0), 0);
    EXPECT_LE(h.trim(1 << 20), 1);
}

// The generator names each instance after its backend, e.g.
// heaps/heap_contract.every_block_is_aligned/own_instance.
INSTANTIATE_TEST_SUITE_P(heaps, heap_contract, testing::Values(&linked_heap, &own_instance),
                         [](const testing::TestParamInfo<const heapbackend*>& i) {
                             return std::string(i.param->name);
                         });

// ---- the own heap alone, each test on a fresh instance ----

using namespace heap_own;

// Fails the test with the walk's message when m's bookkeeping is inconsistent.
void expect_sound(const heapstate& m)
{
    heapwalk w = heap_debug_walk(m);
    EXPECT_TRUE(w.ok) << w.message;
}

const size_t huge = heap_own::default_huge_page_size;

// Pages of [p, p + n) that the process holds in memory.
size_t resident_pages(const void* p, size_t n)
{
    // Rounds p down to its page and counts to p + n. With 4096-byte pages, p 0x1010 and n 8192,
    // start is 0x1000, len 0x2010, and three pages are asked about.
    uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    size_t len = reinterpret_cast<uintptr_t>(p) + n - start;
    std::vector<unsigned char> v((len + page - 1) / page);
    // Returning SIZE_MAX on failure makes any EXPECT_LE on the count fail.
    if (mincore(reinterpret_cast<void*>(start), len, v.data()) != 0) return SIZE_MAX;
    size_t count = 0;
    // mincore sets bit 0 of a page's byte when that page is resident.
    for (unsigned char c : v) count += c & 1;
    return count;
}

// For a mapped block, steps back over the two header words to the chunk, then over prev_size,
// which holds the chunk's lead within its mapping.
char* mapping_start(void* mem) { return static_cast<char*>(mem) - 2 * heap_word - chunk_of(mem)->prev_size; }

// A heap whose blocks all come from the break area (or its mapped segments) and that keeps
// what is given back, as in the program's timed loops.
heapstate unmapped_heap()
{
    heapstate m{};
    heap_init_parameters(m);
    // Option -3 at SIZE_MAX keeps large blocks out of mappings of their own. Option -1 at SIZE_MAX
    // keeps releases from trimming, as the tests of these options show.
    heap_own::heap_set_option(m, -3, SIZE_MAX);
    heap_own::heap_set_option(m, -1, SIZE_MAX);
    return m;
}

// With an 8-byte word the alignment is 16 and the minimum chunk 32. A request of 1000 needs 1000 +
// 8 rounded up to 16, which is 1008; 24 bytes fit a 32-byte chunk, while 25 take 48.
TEST(own_heap, sizes_follow_from_the_word)
{
    EXPECT_EQ(heap_alignment, 2 * heap_word);
    EXPECT_EQ(heap_min_chunk, 4 * heap_word);
    EXPECT_EQ(heap_max_request, SIZE_MAX - 16 * heap_word + 1);
    EXPECT_EQ(min_large_size, 32 * heap_alignment);
    EXPECT_EQ(top_foot, pad_request(4 * heap_word) + heap_min_chunk);
    // requests below the minimum take a minimum chunk; others add a head word and round up
    struct {
        size_t n, chunk;
    } sizes[] = {{0, heap_min_chunk},
                 {heap_min_chunk - heap_word - 1, heap_min_chunk},
                 {heap_min_chunk - heap_word, heap_min_chunk},
                 {heap_min_chunk - heap_word + 1, heap_min_chunk + heap_alignment},
                 {max_small_request, max_small_chunk},
                 {max_small_request + 1, min_large_size},
                 {1000, (1000 + heap_word + heap_alignment - 1) / heap_alignment * heap_alignment}};
    // A value-initialized heapstate serves requests without heap_init_parameters.
    heapstate m{};
    for (auto s : sizes) {
        EXPECT_EQ(request_to_size(s.n), s.chunk) << s.n;
        void* p = heap_own::heap_allocate(m, s.n);
        // Each chunk's size equals request_to_size, and all of it but the head word is usable.
        EXPECT_EQ(chunk_size(chunk_of(p)), s.chunk) << s.n;
        EXPECT_EQ(heap_own::heap_usable_size(p), s.chunk - heap_word) << s.n;
    }
    expect_sound(m);
}

TEST(own_heap, tree_bins_split_each_power_of_two_in_halves)
{
    // Each bin takes half of a power-of-two range. Sizes from min_large_size to 1.5 times it minus
    // one alignment step go to bin 0, from 1.5 times to bin 1, and from twice to bin 2. Bin 31
    // takes everything from min_large_size times 3 << 14 up to the largest aligned size.
    EXPECT_EQ(tree_index(min_large_size), 0u);
    EXPECT_EQ(tree_index(min_large_size * 3 / 2 - heap_alignment), 0u);
    EXPECT_EQ(tree_index(min_large_size * 3 / 2), 1u);
    EXPECT_EQ(tree_index(min_large_size * 2), 2u);
    EXPECT_EQ(tree_index(min_large_size << 15), 30u);
    EXPECT_EQ(tree_index(min_large_size * 3 << 14), 31u);
    EXPECT_EQ(tree_index(SIZE_MAX & ~align_mask), 31u);
    // For each bin but the last, both its smallest size and the size one step below the next bin's
    // smallest map to it.
    for (unsigned i = 0; i + 1 < tree_bin_count; i++) {
        EXPECT_EQ(tree_index(tree_bin_min_size(i)), i);
        EXPECT_EQ(tree_index(tree_bin_min_size(i + 1) - heap_alignment), i);
    }
}

TEST(own_heap, statistics_before_any_allocation_are_zero)
{
    heapstate m{};
    heapstatistics st = heap_own::heap_statistics(m);
    heapstatistics zero{};
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    // print_statistics writes three lines to standard error, each number right-aligned in ten
    // columns.
    testing::internal::CaptureStderr();
    heap_own::heap_print_statistics(m);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "max system bytes =          0\nsystem bytes     =          0\nin use bytes     =          0\n");
}

TEST(own_heap, first_allocation_makes_the_first_segment)
{
    heapstate m{};
    void* p = heap_own::heap_allocate(m, 100);
    ASSERT_NE(p, nullptr);
    // The one segment holds the whole footprint, and its size is a whole number of pages.
    EXPECT_EQ(heap_own::heap_footprint(m), m.seg.size);
    EXPECT_EQ(m.seg.next, nullptr);
    EXPECT_EQ(m.seg.size % m.params.page_size, 0u);
    heapstatistics st = heap_own::heap_statistics(m);
    EXPECT_EQ(st.heap_bytes, st.in_use_bytes + st.free_bytes);
    // The only free chunk is the top, and heap bytes equal in-use bytes plus free bytes.
    EXPECT_EQ(st.free_chunks, 1u);
    EXPECT_EQ(st.in_use_bytes, chunk_size(chunk_of(p)));
    EXPECT_EQ(st.top_size, m.top_size);
    testing::internal::CaptureStderr();
    heap_own::heap_print_statistics(m);
    std::string out = testing::internal::GetCapturedStderr();
    char want[200];
    std::snprintf(want, sizeof want,
                  "max system bytes = %10zu\nsystem bytes     = %10zu\nin use bytes     = %10zu\n",
                  m.max_footprint, m.footprint, chunk_size(chunk_of(p)));
    EXPECT_EQ(out, want);
    expect_sound(m);
}

TEST(own_heap, small_blocks_come_back_from_their_exact_bin)
{
    heapstate m{};
    void* a = heap_own::heap_allocate(m, 40);
    // guard lies between a and the top, so releasing a puts it in a bin instead of merging it into
    // the top, and the next 40-byte request takes it back.
    void* guard = heap_own::heap_allocate(m, 40);
    heap_own::heap_release(m, a);
    EXPECT_EQ(heap_own::heap_allocate(m, 40), a);
    // a chunk one step larger is taken whole rather than split
    void* b = heap_own::heap_allocate(m, 40 + heap_alignment);
    void* guard2 = heap_own::heap_allocate(m, 40);
    heap_own::heap_release(m, b);
    EXPECT_EQ(heap_own::heap_allocate(m, 40), b);
    EXPECT_EQ(chunk_size(chunk_of(b)), request_to_size(40 + heap_alignment));
    (void)guard;
    (void)guard2;
    expect_sound(m);
}

// In either release order, the two 100-byte chunks merge with each other and with the top. That
// leaves one free chunk and the top back at its earlier size, now starting where a's chunk began.
TEST(own_heap, neighbours_merge_with_each_other_and_the_top)
{
    for (bool forward : {true, false}) {
        heapstate m{};
        void* first = heap_own::heap_allocate(m, 10);
        size_t top_before = heap_own::heap_statistics(m).top_size;
        void* a = heap_own::heap_allocate(m, 100);
        void* b = heap_own::heap_allocate(m, 100);
        heap_own::heap_release(m, forward ? a : b);
        // Forward, the first release leaves a free chunk in a bin next to b, which is still in
        // use; backward, b merges straight into the top. The walk checks that midway state.
        expect_sound(m);
        heap_own::heap_release(m, forward ? b : a);
        heapstatistics st = heap_own::heap_statistics(m);
        EXPECT_EQ(st.free_chunks, 1u);
        EXPECT_EQ(st.top_size, top_before);
        EXPECT_EQ(m.top, chunk_of(a));
        (void)first;
        expect_sound(m);
    }
}

TEST(own_heap, growing_the_block_before_the_top_stays_in_place)
{
    heapstate m{};
    void* p = heap_own::heap_allocate(m, 100);
    fill(p, 100, 4);
    // p's chunk lies right before the top, so both resize and resize_in_place grow it by taking
    // from the top, in place.
    EXPECT_EQ(heap_own::heap_resize(m, p, 3000), p);
    EXPECT_EQ(heap_own::heap_resize_in_place(m, p, 3900), p);
    EXPECT_TRUE(holds(p, 100, 4));
    void* after = heap_own::heap_allocate(m, 100);
    EXPECT_EQ(heap_own::heap_resize_in_place(m, p, 30000), nullptr);  // the top is no longer next
    // a free neighbour is taken in
    heap_own::heap_release(m, after);
    void* blocker = heap_own::heap_allocate(m, 10);
    (void)blocker;
    expect_sound(m);
}

TEST(own_heap, requests_that_cannot_be_served_fail_with_enomem)
{
    heapstate m{};
    void* keep = heap_own::heap_allocate(m, 100);
    // All three sizes are refused with ENOMEM. heap_max_request - 1 passes the size check but is
    // more than the system gives.
    for (size_t n : {heap_max_request, heap_max_request - 1, SIZE_MAX}) {
        errno = 0;
        EXPECT_EQ(heap_own::heap_allocate(m, n), nullptr) << n;
        EXPECT_EQ(errno, ENOMEM);
    }
    // A refused request leaves the heap serving.
    EXPECT_NE(heap_own::heap_allocate(m, 100), nullptr);
    void* given[2] = {};
    size_t sizes[] = {10, heap_max_request};
    // Each refused call runs while the table is built, in order; every result must be nullptr.
    struct {
        const char* what;
        void* result;
    } refused[] = {
        {"pages", heap_own::heap_allocate_pages(m, heap_max_request - 1)},
        {"aligned", heap_own::heap_allocate_aligned(m, 64, heap_max_request - 10)},
        {"alignment past half the space", heap_own::heap_allocate_aligned(m, SIZE_MAX / 2 + 2, 10)},
        {"array that overflows", heap_own::heap_allocate_independent_zeroed(m, SIZE_MAX / 4, 16, nullptr)},
        {"elements that overflow", heap_own::heap_allocate_independent_zeroed(m, SIZE_MAX / 4, 64, given)},
        {"element too large", heap_own::heap_allocate_independent_sizes(m, 2, sizes, given)},
    };
    for (auto& r : refused) {
        EXPECT_EQ(r.result, nullptr) << r.what;
    }
    // The refused independent calls wrote no element into given.
    EXPECT_EQ(given[0], nullptr);
    (void)keep;
    expect_sound(m);
}

TEST(own_heap, large_requests_get_a_mapping_of_their_own)
{
    heapstate m{};
    void* small = heap_own::heap_allocate(m, 100);
    size_t before = heap_own::heap_footprint(m);
    // 300000 bytes get a mapping of their own, and the footprint grows by that mapping's whole
    // length.
    void* p = heap_own::heap_allocate_zeroed(m, 300000, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(chunk_is_mapped(chunk_of(p)));
    // The chunk size plus six words and the alignment slack, rounded up to a page. With 8-byte
    // words and 4096-byte pages: 300016 + 48 + 15 is 300079, which rounds to 303104.
    size_t mapping = (request_to_size(300000) + 6 * heap_word + align_mask + page - 1) & ~(page - 1);
    EXPECT_EQ(heap_own::heap_footprint(m), before + mapping);
    // The usable bytes are the mapping minus the chunk's lead held in prev_size and six words of
    // overhead.
    EXPECT_EQ(heap_own::heap_usable_size(p),
              mapping - chunk_of(p)->prev_size - 4 * heap_word - 2 * heap_word);
    EXPECT_EQ(heap_own::heap_max_footprint(m), before + mapping);
    // a mapped block shrinks in place, also below the small-chunk limit
    void* q = heap_own::heap_allocate(m, 400000);
    fill(q, 400000, 6);
    EXPECT_EQ(heap_own::heap_resize(m, q, 100), q);
    EXPECT_TRUE(holds(q, 100, 6));
    EXPECT_TRUE(chunk_is_mapped(chunk_of(q)));
    EXPECT_EQ(heap_own::heap_footprint(m), before + mapping + page);
    heap_own::heap_release(m, q);
    heap_own::heap_release(m, p);
    // Releasing both mapped blocks unmaps them, and the footprint returns to its earlier value.
    EXPECT_EQ(heap_own::heap_footprint(m), before);
    (void)small;
    expect_sound(m);
}

TEST(own_heap, options_and_the_footprint_limit)
{
    heapstate m{};
    // Option -2 sets the granularity: 3000 and half a page are refused with 0, while two pages are
    // accepted and stored.
    EXPECT_EQ(heap_own::heap_set_option(m, -2, 3000), 0);
    EXPECT_EQ(heap_own::heap_set_option(m, -2, page / 2), 0);
    EXPECT_EQ(heap_own::heap_set_option(m, -2, 2 * page), 1);
    EXPECT_EQ(m.params.granularity, 2 * page);
    // Options -1 and -3 accept their values; an unknown option number such as 5 returns 0.
    EXPECT_EQ(heap_own::heap_set_option(m, -1, 1 << 22), 1);
    EXPECT_EQ(heap_own::heap_set_option(m, -3, 1 << 20), 1);
    EXPECT_EQ(heap_own::heap_set_option(m, 5, 1), 0);

    // Having no limit reads as SIZE_MAX; setting either SIZE_MAX or 0 returns 0 and leaves it that
    // way.
    EXPECT_EQ(heap_own::heap_footprint_limit(m), SIZE_MAX);
    EXPECT_EQ(heap_own::heap_set_footprint_limit(m, SIZE_MAX), 0u);
    EXPECT_EQ(heap_own::heap_footprint_limit(m), SIZE_MAX);
    EXPECT_EQ(heap_own::heap_set_footprint_limit(m, 0), 0u);
    EXPECT_EQ(heap_own::heap_footprint_limit(m), SIZE_MAX);

    void* p = heap_own::heap_allocate(m, 100);
    size_t fp = heap_own::heap_footprint(m);
    // The limit rounds up to the two-page granularity: fp + 1 becomes fp + 2 * page, and the call
    // returns the rounded limit.
    EXPECT_EQ(heap_own::heap_set_footprint_limit(m, fp + 1), fp + 2 * page);
    errno = 0;
    // Three more pages would pass the limit, so the request fails with ENOMEM.
    EXPECT_EQ(heap_own::heap_allocate(m, 3 * page), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(heap_own::heap_allocate(m, 2 << 20), nullptr);  // no mapping past the limit either
    void* q = heap_own::heap_allocate(m, page / 2);           // the top chunk still serves
    EXPECT_NE(q, nullptr);
    // Growing q to eight pages would also pass the limit; the footprint stays within it.
    EXPECT_EQ(heap_own::heap_resize(m, q, 8 * page), nullptr);
    EXPECT_LE(heap_own::heap_footprint(m), fp + 2 * page);
    // SIZE_MAX lifts the limit, so the three-page request is served again.
    heap_own::heap_set_footprint_limit(m, SIZE_MAX);
    EXPECT_NE(heap_own::heap_allocate(m, 3 * page), nullptr);
    (void)p;
    expect_sound(m);
}

#if ORVANE_HEAP_OWN
// The timed loops of the program release and rebuild the same records on its one heap.
TEST(own_heap, keep_released_holds_memory_until_it_ends)
{
    // 16 MiB is large enough that, outside the guard, it gets a mapping of its own, as the checks
    // after the scope show.
    const size_t big = size_t{16} << 20;
    void* first = heap_allocate(100);  // the heap has its top chunk
    size_t held;
    {
        // While keep lives, released memory stays with the heap. The footprint after the release
        // equals held, and the second 16 MiB request reuses that memory without growing.
        heap_keep_released keep;
        void* p = heap_allocate(big);
        ASSERT_NE(p, nullptr);
        held = heap_footprint();
        heap_release(p);
        EXPECT_EQ(heap_footprint(), held);  // neither unmapped nor trimmed
        void* q = heap_allocate(big);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(heap_footprint(), held);  // served from what was kept
        heap_release(q);
    }
    // Leaving the scope trims, giving back at least half of big.
    EXPECT_LE(heap_footprint() + big / 2, held);  // trimmed on leaving
    // the thresholds are back: a large block is mapped on its own and unmapped on release
    const size_t base = heap_footprint();
    // With the thresholds restored, a 16 MiB block raises the footprint by at least its size, and
    // its release brings the footprint back to base.
    void* r = heap_allocate(big);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(heap_footprint(), base + big);
    heap_release(r);
    EXPECT_EQ(heap_footprint(), base);
    heap_release(first);
}

// A loop that says what a round takes finds it backed before its first round.
TEST(own_heap, keep_released_prepares_what_a_round_takes)
{
    void* first = heap_allocate(100);
    const size_t n = size_t{16} << 20;
    {
        // keep(n) backs the top with at least n bytes before any request of the round.
        heap_keep_released keep(n);
        const size_t fp = heap_footprint();
        EXPECT_GE(heap_statistics().top_size, n);
        // the rows of a round: many small blocks from the heap proper, which holds them
        std::vector<void*> rows(n / 8192);
        for (void*& r : rows) {
            r = heap_allocate_zeroed(1, 8000);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(all_zero(r, 8000));
        }
        EXPECT_EQ(heap_footprint(), fp);
        for (void* r : rows) heap_release(r);
    }
    heap_release(first);
}
#endif

TEST(own_heap, trim_gives_whole_units_back_only_from_the_end_of_the_break)
{
    heapstate m{};
    heap_own::heap_set_option(m, -3, SIZE_MAX);  // keep the large block in the break area
    void* keep = heap_own::heap_allocate(m, 100);
    // 1 MiB stays in the break area, and its release merges into the top.
    void* big = heap_own::heap_allocate(m, 1 << 20);
    ASSERT_FALSE(chunk_is_mapped(chunk_of(big)));
    heap_own::heap_release(m, big);
    // A heap that had to map its first segment has no break for this test.
    if (m.seg.flags & segment_mapped) GTEST_SKIP() << "the break area cannot grow here";
    // something else moving the break above the heap keeps it from shrinking
    char* end = m.seg.base + m.seg.size;
    // The break must end where the segment ends. Once another caller takes a page past it, the top
    // no longer ends at the break, so trim returns 0 and the footprint is unchanged.
    ASSERT_EQ(heap_own::system_break_end(), end);
    ASSERT_NE(heap_own::system_break_grow(page), nullptr);
    size_t fp = heap_own::heap_footprint(m);
    EXPECT_EQ(heap_own::heap_trim(m, 0), 0);
    EXPECT_EQ(heap_own::heap_footprint(m), fp);
    // Giving that page back restores the break to the segment's end; the call returns the break
    // from before it moved.
    ASSERT_EQ(heap_own::system_break_shrink(page), end + page);

    // Now trim gives back the top's tail: at least 512 KiB of the released 1 MiB, in whole
    // granularity units. At most one unit plus top_foot stays in the top, and the break again ends
    // at the segment's end.
    EXPECT_EQ(heap_own::heap_trim(m, 0), 1);
    size_t released = fp - heap_own::heap_footprint(m);
    EXPECT_GE(released, size_t{1} << 19);
    EXPECT_EQ(released % m.params.granularity, 0u);
    EXPECT_LE(m.top_size, m.params.granularity + top_foot);
    EXPECT_EQ(heap_own::system_break_end(), m.seg.base + m.seg.size);
    (void)keep;
    expect_sound(m);
}

TEST(own_heap, a_break_moved_by_someone_else_starts_a_new_segment)
{
    heapstate m{};
    void* a = heap_own::heap_allocate(m, 100);
    fill(a, 100, 1);
    if (m.seg.flags & segment_mapped) GTEST_SKIP() << "the break area cannot grow here";
    char* first_base = m.seg.base;
    char* first_end = m.seg.base + m.seg.size;
    // A page that another caller takes from the break now lies between the first segment and any
    // further growth of the break.
    ASSERT_NE(heap_own::system_break_grow(page), nullptr);
    void* b = heap_own::heap_allocate(m, 200000);
    ASSERT_NE(b, nullptr);
    fill(b, 200000, 2);
    // After the 200000-byte request the walk counts two segments, and their bytes add up to the
    // footprint.
    heapwalk w = heap_debug_walk(m);
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.segments, 2u);
    EXPECT_EQ(w.segment_bytes, heap_own::heap_footprint(m));
    EXPECT_TRUE(holds(a, 100, 1));
    heap_own::heap_release(m, b);
    // the rest of the closed first segment keeps serving
    char* c = static_cast<char*>(heap_own::heap_allocate(m, 1000));
    EXPECT_TRUE(c >= first_base && c < first_end);
    heap_own::heap_release(m, c);
    heap_own::heap_release(m, a);
    expect_sound(m);
}

TEST(own_heap, mapped_segments_are_extended_prepended_and_unmapped)
{
    heapstate m{};
    heap_init_parameters(m);
    // flag_noncontiguous makes the heap take new segments as mappings instead of growing the
    // break.
    m.flags |= flag_noncontiguous;  // as after the break refused to grow
    heap_own::heap_set_option(m, -3, SIZE_MAX);
    // No trim as the blocks are released: the one below gives the memory back, wherever the
    // mappings lay (after other tests the releases had sometimes trimmed it all already).
    heap_own::heap_set_option(m, -1, SIZE_MAX);
    std::vector<void*> blocks;
    // 40 blocks from 60000 to 99000 bytes, each with its first 100 bytes tagged by its index.
    for (int i = 0; i < 40; i++) {
        void* p = heap_own::heap_allocate(m, 60000 + 1000 * i);
        ASSERT_NE(p, nullptr);
        fill(p, 100, i);
        blocks.push_back(p);
    }
    heapwalk w = heap_debug_walk(m);
    ASSERT_TRUE(w.ok) << w.message;
    // The segment at m.seg is a mapping, and all segments together account for the footprint.
    EXPECT_TRUE(m.seg.flags & segment_mapped);
    EXPECT_EQ(w.segment_bytes, heap_own::heap_footprint(m));
    for (int i = 0; i < 40; i++) EXPECT_TRUE(holds(blocks[i], 100, i));
    size_t fp = heap_own::heap_footprint(m);
    // Option -1 keeps the releases from trimming. The trim call then returns 1, the footprint
    // shrinks, and the walk still matches it.
    for (void* p : blocks) heap_own::heap_release(m, p);
    expect_sound(m);
    EXPECT_EQ(heap_own::heap_trim(m, 0), 1);
    w = heap_debug_walk(m);
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_LT(heap_own::heap_footprint(m), fp);
    EXPECT_EQ(w.segment_bytes, heap_own::heap_footprint(m));
}

TEST(own_heap, memory_in_front_of_a_segment_joins_its_first_chunk)
{
    heapstate m{};
    heap_init_parameters(m);
    m.flags |= flag_noncontiguous;
    heap_own::heap_set_option(m, -3, SIZE_MAX);
    // segments larger than any hole between mappings stack downwards below the lowest one
    heap_own::heap_release(m, heap_own::heap_allocate(m, 32 << 20));  // the top chunk starts the segment
    char* old_base = m.seg.base;
    // 48 MiB is larger than the 32 MiB segment, so it needs a new mapping.
    void* b = heap_own::heap_allocate(m, 48 << 20);
    ASSERT_NE(b, nullptr);
    fill(b, 100000, 3);
    heapwalk w = heap_debug_walk(m);
    EXPECT_TRUE(w.ok) << w.message;
    if (w.segments == 1) {  // the new mapping lay right below the old one
        EXPECT_LT(m.seg.base, old_base);
        // When the segments joined, b's chunk starts at the new base, and the top begins right
        // after b's chunk.
        EXPECT_EQ(static_cast<char*>(b), m.seg.base + 2 * heap_word);
        EXPECT_EQ(m.top, reinterpret_cast<chunk*>(static_cast<char*>(b) + request_to_size(48 << 20) - 2 * heap_word));
    }
    EXPECT_TRUE(holds(b, 100000, 3));
    heap_own::heap_release(m, b);
    expect_sound(m);
}

TEST(own_heap, a_break_that_cannot_grow_turns_to_mapped_segments)
{
    // Runs in a child process because it lowers RLIMIT_DATA. The soft limit is set 256 KiB over
    // the current data size, so a 1 MiB request must fail with ENOMEM and mark the heap
    // noncontiguous. The next request must then come from a mapped segment linked after the first.
    // Every check folds into ok, and the exit code carries the result.
    EXPECT_EXIT(
        {
            heapstate m{};
            void* first = heap_own::heap_allocate(m, 100);
            bool ok = first && !(m.seg.flags & segment_mapped);
            size_t data_kb = 0;
            if (FILE* f = std::fopen("/proc/self/status", "r")) {
                char line[256];
                // VmData in /proc/self/status gives the data size in kB. data_kb stays 0 when the
                // line is missing, which makes ok false.
                while (std::fgets(line, sizeof line, f))
                    if (std::sscanf(line, "VmData: %zu kB", &data_kb) == 1) break;
                std::fclose(f);
            }
            rlimit old{};
            getrlimit(RLIMIT_DATA, &old);
            rlimit tight = old;
            tight.rlim_cur = (data_kb << 10) + (256 << 10);
            ok = ok && data_kb && setrlimit(RLIMIT_DATA, &tight) == 0;
            errno = 0;
            ok = ok && heap_own::heap_allocate(m, 1 << 20) == nullptr && errno == ENOMEM;
            ok = ok && (m.flags & flag_noncontiguous);
            void* small = heap_own::heap_allocate(m, 20000);  // a mapped segment now
            ok = ok && small && (m.seg.flags & segment_mapped) && m.seg.next;
            setrlimit(RLIMIT_DATA, &old);
            ok = ok && heap_debug_walk(m).ok;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The three zeroed elements lie request_to_size(20) apart, and the pointer array follows the last
// element by the same distance.
TEST(own_heap, independent_elements_lie_side_by_side)
{
    heapstate m{};
    void** a = heap_own::heap_allocate_independent_zeroed(m, 3, 20, nullptr);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(static_cast<char*>(a[i + 1]) - static_cast<char*>(a[i]), ptrdiff_t(request_to_size(20)));
    EXPECT_EQ(reinterpret_cast<char*>(a) - static_cast<char*>(a[2]), ptrdiff_t(request_to_size(20)));
    expect_sound(m);
    size_t sizes[] = {10, 600, 30};
    void* arr[4];
    heap_own::heap_allocate_independent_sizes(m, 3, sizes, arr);
    arr[3] = a;
    // Releasing the three adjacent elements merges them. The second release_many frees the other
    // elements and the pointer array, after which one free chunk remains.
    heap_own::heap_release_many(m, a, 3);  // merges the run of neighbours
    heap_own::heap_release_many(m, arr, 4);
    heapstatistics st = heap_own::heap_statistics(m);
    EXPECT_EQ(st.free_chunks, 1u);
    expect_sound(m);
}

TEST(own_heap, aligned_blocks_give_up_their_lead_and_tail)
{
    heapstate m{};
    void* p = heap_own::heap_allocate_aligned(m, 64, 10);
    EXPECT_TRUE(aligned_to(p, 64));
    void* q = heap_own::heap_allocate_aligned(m, 100, 10);  // no power of two: 128
    EXPECT_TRUE(aligned_to(q, 128));
    void* r = heap_own::heap_allocate_aligned(m, 4096, 500000);  // a mapped chunk moves its offset
    EXPECT_TRUE(aligned_to(r, 4096));
    EXPECT_TRUE(chunk_is_mapped(chunk_of(r)));
    expect_sound(m);
    // The lead before p's aligned chunk and the tail after it were given back, so p's chunk is at
    // most request_to_size(10) plus one minimum chunk.
    EXPECT_LE(chunk_size(chunk_of(p)), request_to_size(10) + heap_min_chunk);
    // a mapped chunk far into its mapping keeps its whole length through resizes
    void* s = heap_own::heap_allocate_aligned(m, 1 << 16, 300000);
    // s's chunk lies at least a page into its mapping. Growing it to 700000 and shrinking it in
    // place to 100000 must leave all the usable bytes writable, which the memsets check.
    ASSERT_TRUE(chunk_is_mapped(chunk_of(s)));
    ASSERT_GE(chunk_of(s)->prev_size, page - 2 * heap_word);
    s = heap_own::heap_resize(m, s, 700000);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(heap_own::heap_usable_size(s), 700000u);
    std::memset(s, 1, 700000);
    EXPECT_EQ(heap_own::heap_resize_in_place(m, s, 100000), s);
    ASSERT_GE(heap_own::heap_usable_size(s), 100000u);
    std::memset(s, 2, 100000);
    heap_own::heap_release(m, s);
    size_t fp = heap_own::heap_footprint(m);
    heap_own::heap_release(m, r);
    // Releasing r unmaps it, so the footprint falls.
    EXPECT_LT(heap_own::heap_footprint(m), fp);
    heap_own::heap_release(m, q);
    heap_own::heap_release(m, p);
    expect_sound(m);
}

// ---- fresh memory, huge pages and remapping ----

TEST(own_heap, zeroed_blocks_from_the_top_are_cleared_where_old_bytes_lay)
{
    // unmapped_heap keeps every block in the break area and never trims on release, so the zeroed
    // requests below meet memory reused from earlier blocks.
    heapstate m = unmapped_heap();
    void* keep = heap_own::heap_allocate(m, 100);
    // the top's fresh memory and the word that ended it, then the break's growth
    void* first = heap_own::heap_allocate_zeroed(m, size_t{3} << 20, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(all_zero(first, size_t{3} << 20));
    heap_own::heap_release(m, first);
    // old bytes, then the fresh memory after them, then memory the break grows by
    for (size_t dirty : {size_t{1} << 20, size_t{3} << 20}) {
        void* d = heap_own::heap_allocate(m, dirty);
        ASSERT_NE(d, nullptr);
        std::memset(d, 0xab, dirty);
        heap_own::heap_release(m, d);
        // n reaches 5 MiB past the dirty block, so it spans old bytes, the top's fresh memory and
        // new break growth; all of it must read zero.
        size_t n = dirty + (size_t{5} << 20);
        void* z = heap_own::heap_allocate_zeroed(m, n, 1);
        ASSERT_NE(z, nullptr);
        EXPECT_TRUE(all_zero(z, n)) << dirty;
        // Filling z with 0xcd leaves dirty memory for the next round too.
        std::memset(z, 0xcd, n);
        heap_own::heap_release(m, z);
        expect_sound(m);
    }
    // after a trim the break grows again, also over the word that ended the top chunk
    heap_own::heap_trim(m, 0);
    void* z = heap_own::heap_allocate_zeroed(m, size_t{6} << 20, 1);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(all_zero(z, size_t{6} << 20));
    // a block grown into the top and shrunk gives back bytes that are no longer fresh
    heap_own::heap_release(m, heap_own::heap_allocate(m, 2 << 20));
    void* g = heap_own::heap_allocate(m, 1000);
    // The 2 MiB block released just before leaves a large top, so g grows into it in place. g is
    // then dirtied and shrunk, and the bytes it hands back are no longer fresh, yet z2 must still
    // read zero.
    ASSERT_EQ(heap_own::heap_resize(m, g, 1 << 20), g);
    std::memset(g, 0xef, 1 << 20);
    ASSERT_EQ(heap_own::heap_resize(m, g, 1000), g);
    void* z2 = heap_own::heap_allocate_zeroed(m, 1 << 20, 1);
    ASSERT_NE(z2, nullptr);
    EXPECT_TRUE(all_zero(z2, 1 << 20));
    for (void* p : {z2, g, z, keep}) heap_own::heap_release(m, p);
    expect_sound(m);
}

TEST(own_heap, the_top_is_not_written_before_it_is_handed_out)
{
    heapstate m = unmapped_heap();
    void* keep = heap_own::heap_allocate(m, 100);
    const size_t n = size_t{64} << 20;
    void* z = heap_own::heap_allocate_zeroed(m, n, 1);
    ASSERT_NE(z, nullptr);
    // at most the huge pages holding the block's head and the word after the top chunk
    size_t held = resident_pages(z, n);
    // With 2 MiB huge pages and 4096-byte pages the bound is 1026 of 16384 pages, so the clearing
    // must rely on fresh memory being zero rather than write to it.
    EXPECT_LE(held, 2 * huge / page + 2) << "of " << n / page;
    // nor when a block grows into the top where it lies
    heap_own::heap_release(m, z);
    void* g = heap_own::heap_allocate(m, 100);
    // A block grown into the top must respect the same bound on resident pages.
    ASSERT_EQ(heap_own::heap_resize(m, g, n), g);
    EXPECT_LE(resident_pages(g, n), 2 * huge / page + 2);
    for (void* p : {g, keep}) heap_own::heap_release(m, p);
    expect_sound(m);
}

TEST(own_heap, the_break_grows_to_huge_page_boundaries_once_it_spans_one)
{
    // Runs with the default huge page size and with 0, which turns huge-page rounding off.
    for (size_t huge_page_size : {huge, size_t{0}}) {
        const std::string with = "huge_page_size " + std::to_string(huge_page_size);
        heapstate m = unmapped_heap();
        m.params.huge_page_size = huge_page_size;
        void* small = heap_own::heap_allocate(m, 100);
        // A mapped first segment means the break did not grow: the default-size run skips the
        // test, and the 0 run records left_out and stops.
        if (m.seg.flags & segment_mapped) {
            if (huge_page_size == huge) GTEST_SKIP() << "the break area cannot grow here";
            left_out(with + ": the break area stopped growing");
            continue;
        }
        EXPECT_LT(m.seg.size, huge) << "a small heap grows by pages";
        void* big = heap_own::heap_allocate(m, 3 * huge);
        ASSERT_NE(big, nullptr);
        uintptr_t end = reinterpret_cast<uintptr_t>(m.seg.base + m.seg.size);
        // A second segment means the break moved in between, so that run is recorded and skipped.
        if (m.seg.next) {
            left_out(with + ": the test process's malloc moved the break between");
            continue;
        }
        // With huge pages on, the segment ends on a huge page boundary; with 0, growth goes by
        // pages, so the top stays under two pages plus top_foot.
        if (huge_page_size) {
            EXPECT_EQ(end % huge, 0u);
        } else {
            EXPECT_LT(m.top_size, 2 * page + top_foot);
        }
        EXPECT_EQ(heap_own::heap_footprint(m), m.seg.size);
        // growth stays below a footprint limit rather than reach the boundary
        size_t fp = heap_own::heap_footprint(m);
        // A limit of the footprint plus the top plus 16 pages lets a request of top_size plus 4
        // pages through, but growth stops at the limit rather than at the next huge page boundary.
        size_t limit = heap_own::heap_set_footprint_limit(m, fp + m.top_size + 16 * page);
        void* more = heap_own::heap_allocate(m, m.top_size + 4 * page);
        EXPECT_NE(more, nullptr);
        EXPECT_LE(heap_own::heap_footprint(m), limit);
        for (void* p : {more, big, small}) heap_own::heap_release(m, p);
        expect_sound(m);
    }
}

TEST(own_heap, large_mappings_start_on_a_huge_page_boundary)
{
    heapstate m{};
    void* small = heap_own::heap_allocate(m, 100);
    // Both huge and 5 huge + 12345 are mapped; each mapping begins on a huge page boundary and
    // reads zero.
    for (size_t n : {huge, 5 * huge + 12345}) {
        void* p = heap_own::heap_allocate_zeroed(m, n, 1);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(chunk_is_mapped(chunk_of(p)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping_start(p)) % huge, 0u) << n;
        EXPECT_TRUE(all_zero(p, n));
        heap_own::heap_release(m, p);
    }
    heap_own::heap_release(m, small);
    expect_sound(m);
}

// Whether the kernel knows MAP_FIXED_NOREPLACE (Linux 4.17 on): an older one takes the address as
// a hint, and maps elsewhere when something is there.
bool fixed_noreplace_known()
{
    void* there = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (there == MAP_FAILED) return false;
    // On a kernel that knows the flag, the occupied address fails with EEXIST; an older kernel
    // maps elsewhere, and that mapping is unmapped.
    void* again = mmap(there, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    const bool known = again == MAP_FAILED && errno == EEXIST;
    if (again != MAP_FAILED) munmap(again, page);
    munmap(there, page);
    return known;
}

// Growing a mapped block moves its pages: contents, alignment and the footprint of one block.
TEST(own_heap, mapped_blocks_grow_by_remapping)
{
    if (!fixed_noreplace_known()) GTEST_SKIP() << "no MAP_FIXED_NOREPLACE for the guard page";
    heapstate m{};
    void* small = heap_own::heap_allocate(m, 100);
    for (bool blocked : {false, true}) {
        // Blocks with 64 KiB alignment, three huge pages long and grown to twelve.
        const size_t align = 64 << 10, n = 3 * huge, grown = 12 * huge;
        void* p = heap_own::heap_allocate_aligned(m, align, n);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(chunk_is_mapped(chunk_of(p)));
        fill(p, n, 9);
        // A mapping spans the lead, the chunk and four words, so p plus the chunk size plus two
        // words is the first byte after it.
        char* end = static_cast<char*>(p) + chunk_size(chunk_of(p)) + 2 * heap_word;
        // a mapping right after the block leaves it no room where it lies (where none is there yet)
        void* guard = blocked ? mmap(end, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
                              : MAP_FAILED;
        // EEXIST means something already lies right after the block, which blocks it just the
        // same; any other failure records left_out.
        if (blocked && guard == MAP_FAILED && errno != EEXIST) {
            left_out(std::string("a block with no room where it lies: no guard page: ") + std::strerror(errno));
            heap_own::heap_release(m, p);
            continue;
        }
        size_t before = heap_own::heap_footprint(m);
        // The mapping's length: chunk size plus lead plus four words.
        size_t old_length = chunk_size(chunk_of(p)) + chunk_of(p)->prev_size + 4 * heap_word;
        uintptr_t phase = reinterpret_cast<uintptr_t>(p) % huge;
        // Resetting max_footprint to before lets the check below see whether the resize ever held
        // both the old and the new mapping.
        m.max_footprint = before;
        void* q = heap_own::heap_resize(m, p, grown);
        ASSERT_NE(q, nullptr);
        if (blocked) {
            // A blocked block has no room where it lies, so it must move.
            EXPECT_NE(q, p);
        }
        EXPECT_TRUE(chunk_is_mapped(chunk_of(q)));
        EXPECT_TRUE(holds(q, n, 9));
        EXPECT_GE(heap_own::heap_usable_size(q), grown);
        // The new address keeps the old offset within its huge page.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % huge, phase) << "the block's place in its huge page";
        size_t new_length = chunk_size(chunk_of(q)) + chunk_of(q)->prev_size + 4 * heap_word;
        EXPECT_EQ(heap_own::heap_footprint(m), before - old_length + new_length);
        EXPECT_EQ(heap_own::heap_max_footprint(m), heap_own::heap_footprint(m)) << "never two copies at once";
        fill(q, grown, 10);
        heap_own::heap_release(m, q);
        // The release unmaps the grown mapping, which leaves before minus the old mapping.
        EXPECT_EQ(heap_own::heap_footprint(m), before - old_length);
        if (guard != MAP_FAILED) munmap(guard, page);
    }
    heap_own::heap_release(m, small);
    expect_sound(m);
}

TEST(own_heap, kept_mappings_come_back_for_the_next_large_blocks)
{
    heapstate m{};
    void* small = heap_own::heap_allocate(m, 100);
    // While keep_mappings is on, released mapped blocks stay with the heap for the next large
    // requests.
    heap_own::heap_keep_mappings(m, true);
    const size_t n = 3 * huge;
    void* p = heap_own::heap_allocate(m, n);  // mapped even where the top could serve it
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(chunk_is_mapped(chunk_of(p)));
    std::memset(p, 0xab, n);
    size_t held = heap_own::heap_footprint(m);
    heap_own::heap_release(m, p);
    EXPECT_EQ(heap_own::heap_footprint(m), held);
    // the same pages again, cleared for a zeroed block
    void* z = heap_own::heap_allocate_zeroed(m, n, 1);
    // A zeroed request of the same size gets the same address back, cleared, with no new mapping.
    EXPECT_EQ(z, p);
    EXPECT_TRUE(all_zero(z, n));
    EXPECT_EQ(heap_own::heap_footprint(m), held);
    fill(z, n, 5);
    heap_own::heap_release(m, z);
    // a larger block takes the kept mapping over, its bytes moved with it
    void* g = heap_own::heap_allocate(m, 2 * n);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(chunk_is_mapped(chunk_of(g)));
    EXPECT_LT(heap_own::heap_footprint(m), held + 2 * n) << "the kept mapping grew";
    heap_own::heap_release(m, g);
    heap_own::heap_keep_mappings(m, false);
    // Turning keeping off unmaps the kept mapping, now about 2n long, so the footprint drops to at
    // most held - n.
    EXPECT_LE(heap_own::heap_footprint(m) + 2 * n, held + n);
    heap_own::heap_release(m, small);
    expect_sound(m);
}

TEST(own_heap, a_prepared_top_is_backed_and_zero)
{
    heapstate m = unmapped_heap();
    void* small = heap_own::heap_allocate(m, 100);
    const size_t n = size_t{24} << 20;
    // prepare_top grows the top past n and backs it: after the top's first page, at most one page
    // is not resident.
    ASSERT_EQ(heap_own::heap_prepare_top(m, n), 1);
    EXPECT_GT(m.top_size, n);
    char* top = static_cast<char*>(static_cast<void*>(m.top));
    EXPECT_GE(resident_pages(top + page, n - page), (n - page) / page - 1);
    void* z = heap_own::heap_allocate_zeroed(m, n, 1);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(all_zero(z, n));
    // a top that holds enough already is only backed
    heap_own::heap_release(m, z);
    size_t fp = heap_own::heap_footprint(m);
    // A top that already holds n/2 is only backed; the footprint does not change.
    EXPECT_EQ(heap_own::heap_prepare_top(m, n / 2), 1);
    EXPECT_EQ(heap_own::heap_footprint(m), fp);
    heap_own::heap_release(m, small);
    expect_sound(m);
}

// ---- damaged bookkeeping ends in abort() ----

using testing::KilledBySignal;

// Each child releases a block twice: from a small bin, after it merged into the top, from a tree
// bin through release_many, and as a kept mapping. A child that reaches exit(0) instead of
// aborting fails the expectation.
TEST(own_heap_death, releasing_a_block_twice_aborts)
{
    EXPECT_EXIT(
        {
            heapstate m{};
            void* a = heap_own::heap_allocate(m, 50);
            void* b = heap_own::heap_allocate(m, 50);
            void* c = heap_own::heap_allocate(m, 50);
            heap_own::heap_release(m, b);  // into a small bin
            heap_own::heap_release(m, b);
            (void)a;
            (void)c;
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            heapstate m{};
            void* a = heap_own::heap_allocate(m, 5000);
            heap_own::heap_release(m, a);  // into the top chunk
            heap_own::heap_release(m, a);
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            heapstate m{};
            void* a = heap_own::heap_allocate(m, 5000);
            void* b = heap_own::heap_allocate(m, 50);
            heap_own::heap_release(m, a);  // into a tree bin
            heap_own::heap_release_many(m, &a, 1);
            (void)b;
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    // keep_mappings keeps a after its release, so the second release meets a kept mapping.
    EXPECT_EXIT(
        {
            heapstate m{};
            heap_own::heap_allocate(m, 50);
            heap_own::heap_keep_mappings(m, true);
            void* a = heap_own::heap_allocate(m, 1 << 20);
            heap_own::heap_release(m, a);  // kept by the heap as a mapping
            heap_own::heap_release(m, a);
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
}

TEST(own_heap_death, a_damaged_head_word_aborts)
{
    // an overrun of the block before writes into the head word
    for (int byte : {0x41, 0x00, 0xff}) {
        // Writing a's usable bytes plus one word runs into b's head word with each byte value;
        // releasing b must then abort.
        EXPECT_EXIT(
            {
                heapstate m{};
                void* a = heap_own::heap_allocate(m, 40);
                void* b = heap_own::heap_allocate(m, 40);
                void* c = heap_own::heap_allocate(m, 40);
                std::memset(a, byte, heap_own::heap_usable_size(a) + heap_word);
                heap_own::heap_release(m, b);
                (void)c;
                std::exit(0);
            },
            KilledBySignal(SIGABRT), "")
            << byte;
    }
    // With its in-use bit cleared, b looks free, so resizing b must abort.
    EXPECT_EXIT(
        {
            heapstate m{};
            void* a = heap_own::heap_allocate(m, 40);
            void* b = heap_own::heap_allocate(m, 40);
            chunk_of(b)->head &= ~cinuse_bit;
            heap_own::heap_resize(m, b, 4000);
            (void)a;
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            heapstate m{};
            heap_own::heap_allocate(m, 40);
            void* a = heap_own::heap_allocate(m, 400000);
            if (!chunk_is_mapped(chunk_of(a))) std::exit(0);
            chunk_of(a)->prev_size = 4096 + 16;  // a mapped chunk that no longer knows its mapping
            heap_own::heap_release(m, a);
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
}

TEST(own_heap_death, broken_links_and_foreign_addresses_abort)
{
    // b's forward link points at a static chunk outside the heap; the next 40-byte request takes b
    // from its bin and must abort on that link.
    EXPECT_EXIT(
        {
            heapstate m{};
            void* a = heap_own::heap_allocate(m, 40);
            void* b = heap_own::heap_allocate(m, 40);
            void* c = heap_own::heap_allocate(m, 40);
            heap_own::heap_release(m, b);
            static chunk fake;
            chunk_of(b)->fd = &fake;  // a use after release
            heap_own::heap_allocate(m, 40);
            (void)a;
            (void)c;
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    // The middle 3000-byte block is released between two blocks in use and sits in a tree bin.
    // With its bk link cleared, the next 3000-byte request must abort.
    EXPECT_EXIT(
        {
            heapstate m{};
            void* big[3];
            for (void*& p : big) p = heap_own::heap_allocate(m, 3000);
            heap_own::heap_release(m, big[1]);
            reinterpret_cast<treechunk*>(chunk_of(big[1]))->bk = nullptr;
            heap_own::heap_allocate(m, 3000);
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
    // The address lies inside a static array and is aligned to 16, but the heap never returned it;
    // releasing it must abort.
    EXPECT_EXIT(
        {
            heapstate m{};
            heap_own::heap_allocate(m, 40);
            alignas(16) static char not_a_block[64] = {};
            heap_own::heap_release(m, not_a_block + 32);
            std::exit(0);
        },
        KilledBySignal(SIGABRT), "");
}

}  // namespace
