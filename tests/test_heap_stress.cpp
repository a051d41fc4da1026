// Seeded random runs of every own-heap entry point against a shadow model of the live blocks,
// interleaved with libc's malloc and free (which move the break too), with the debug walk of the
// heap's invariants every few hundred operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/heap_own/internal.h"
#include "base/heap_own/system.h"

namespace {

using namespace heap_own;

// One run's settings, filled in field order by the rows of configs; the seed alone fixes every
// choice the run makes, so a failure repeats, and a zero field leaves the heap's default in place.
struct stressconfig {
    const char* name;
    uint64_t seed;
    int operations;
    bool mapped_segments;    // as after the break refused to grow: segments come from mmap
    size_t map_threshold;    // 0: the default
    size_t trim_threshold;   // 0: the default
    size_t granularity;      // 0: the page size
    size_t footprint_limit;  // 0: none
    bool foreign_break;      // move the break between growths, as another allocator would
    bool plain_pages;        // no transparent huge pages
    bool keep_mappings;      // as in the timed loops: mappings given back are kept for reuse
};

// ctest lists the tests by this; without it the name would hold the bytes of a pointer
void PrintTo(const stressconfig& c, std::ostream* os) { *os << c.name; }

// The model's entry for a live block: the requested length, the tag its pattern was written with,
// and its index in keys so that a random pick and a removal cost constant time.
struct block {
    size_t len;
    unsigned tag;
    size_t pos;  // index in the key list
};

// Pattern bytes at the head, the tail and one spot per 32 KiB: touching every fresh page of the
// large blocks would cost more than the rest of the run.
template <class F>
void for_each_sample(size_t len, F f)
{
    // The head is the first min(len, 64) bytes; a block of 50 bytes is covered entirely by this
    // loop.
    size_t head = len < 64 ? len : 64;
    for (size_t i = 0; i < head; i++) f(i);
    // Middle samples satisfy i < len - 64, so they never fall in the tail; for len 200 this visits
    // only offset 64.
    for (size_t i = 64; i + 64 < len; i += 32768) f(i);
    // Blocks of 65 to 128 bytes start the tail at head, so bytes 64 to len - 1 are covered once
    // with no overlap; for len 100 that is 64 to 99.
    for (size_t i = len > 128 ? len - 64 : head; i < len; i++) f(i);
}

inline unsigned char pattern(unsigned tag, size_t i)
{
    // Depends on both tag and offset, so bytes copied from another block or shifted within one
    // show up; the i >> 8 term breaks the 256-byte period of i * 7, e.g. tag 1 gives 29 at offset
    // 0 and 30 at offset 256.
    return static_cast<unsigned char>(tag * 29 + i * 7 + (i >> 8));
}

class stress {
public:
    // Parameters are initialised first so that the options below override them, and each option is
    // applied only when its config field is nonzero; the granularity call must report acceptance
    // with 1.
    explicit stress(const stressconfig& c) : cfg(c), rng(c.seed)
    {
        heap_init_parameters(m);
        if (c.mapped_segments) m.flags |= flag_noncontiguous;
        if (c.map_threshold) heap_own::heap_set_option(m, -3, c.map_threshold);
        if (c.trim_threshold) heap_own::heap_set_option(m, -1, c.trim_threshold);
        if (c.granularity) {
            EXPECT_EQ(heap_own::heap_set_option(m, -2, c.granularity), 1);
        }
        if (c.footprint_limit) heap_own::heap_set_footprint_limit(m, c.footprint_limit);
        if (c.plain_pages) m.params.huge_page_size = 0;
        if (c.keep_mappings) heap_own::heap_keep_mappings(m, true);
    }

    void run()
    {
        // An ASSERT inside a helper returns only from that helper, so the loop itself stops on a
        // fatal failure; the full model check runs every 250 operations.
        for (int op = 1; op <= cfg.operations && !testing::Test::HasFatalFailure(); op++) {
            step();
            if (op % 250 == 0) check(op);
        }
        if (testing::Test::HasFatalFailure()) return;
        check(cfg.operations);
        while (!keys.empty()) release_one(0);
        for (void* p : libc_blocks) std::free(p);
        check(-1);
        // Kept mappings are switched off before trimming so that they are given back too, after
        // which the footprint holds segment bytes only and the in-use bytes are one segment_chunk
        // for each segment but one.
        heap_own::heap_keep_mappings(m, false);
        heap_own::heap_trim(m, 0);
        heapwalk w = check(-2);
        EXPECT_EQ(heap_own::heap_footprint(m), w.segment_bytes);
        EXPECT_EQ(w.in_use_bytes, segment_chunk * (w.segments - 1));
        EXPECT_GT(failures + successes, 0);
        // Without a footprint limit no entry point may fail at all.
        if (!cfg.footprint_limit) {
            EXPECT_EQ(failures, 0);
        }
    }

private:
    stressconfig cfg;
    std::mt19937_64 rng;
    heapstate m{};
    std::map<char*, block> live;
    std::vector<char*> keys;
    std::vector<void*> libc_blocks;
    unsigned next_tag = 1;
    int foreign_moves = 0;
    int failures = 0, successes = 0;

    // Returns 0 for n == 0 instead of taking a remainder by zero.
    size_t below(size_t n) { return n ? rng() % n : 0; }

    size_t pick_size()
    {
        // 55 in 100 up to max_small_request, 25 just above it, 13 between 8 KiB and about 208 KiB,
        // and 7 from 200 KiB to 1.5 MiB.
        size_t r = below(100);
        if (r < 55) return below(max_small_request + 1);
        if (r < 80) return max_small_request + 1 + below(8000);
        if (r < 93) return 8192 + below(200 << 10);
        return (200 << 10) + below(1300 << 10);  // across the mapping threshold
    }

    void write(char* p, size_t len, unsigned tag)
    {
        for_each_sample(len, [&](size_t i) { p[i] = static_cast<char>(pattern(tag, i)); });
    }

    // The samples of a block of len bytes that lie below kept.
    void verify(char* p, size_t len, unsigned tag, size_t kept = SIZE_MAX)
    {
        // Records the first mismatching sample; samples at or past kept are skipped, which is how
        // a shrink's lost tail is excluded, and the default SIZE_MAX checks them all.
        size_t bad = SIZE_MAX;
        for_each_sample(len, [&](size_t i) {
            if (bad == SIZE_MAX && i < kept && static_cast<unsigned char>(p[i]) != pattern(tag, i)) bad = i;
        });
        ASSERT_EQ(bad, SIZE_MAX) << "block " << static_cast<void*>(p) << " of " << len << " bytes changed at "
                                 << bad;
    }

    void verify_zero(const char* p, size_t len)
    {
        // Small blocks are checked byte by byte and the ASSERT stops at the first nonzero; larger
        // ones are sampled with EXPECT, which reports every bad sample.
        if (len <= 4096) {
            for (size_t i = 0; i < len; i++) ASSERT_EQ(p[i], 0) << i;
        } else {
            for_each_sample(len, [&](size_t i) { EXPECT_EQ(p[i], 0) << i; });
        }
    }

    // A new block joins the model: aligned, not overlapping any live block, writable.
    void add(void* vp, size_t len, size_t align, bool zeroed)
    {
        char* p = static_cast<char*>(vp);
        // The checks use the usable size, since the block may be written up to it, and compare
        // against both address-order neighbours in live, whose usable sizes also count.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << len;
        size_t usable = heap_own::heap_usable_size(p);
        ASSERT_GE(usable, len);
        auto after = live.lower_bound(p);
        if (after != live.end()) {
            ASSERT_LE(p + usable, after->first) << "blocks overlap";
        }
        if (after != live.begin()) {
            auto before = std::prev(after);
            ASSERT_LE(before->first + heap_own::heap_usable_size(before->first), p) << "blocks overlap";
        }
        // Zeroing is checked before the pattern overwrites the block.
        if (zeroed) verify_zero(p, len);
        unsigned tag = next_tag++;
        write(p, len, tag);
        // pos is the index the key is about to take in keys.
        live[p] = block{len, tag, keys.size()};
        keys.push_back(p);
        successes++;
    }

    void forget(char* p)
    {
        // Swap-with-last removal: the moved key's pos is updated before the erase; when p is
        // itself the last key that update touches p, which is then erased.
        auto it = live.find(p);
        size_t pos = it->second.pos;
        keys[pos] = keys.back();
        live[keys[pos]].pos = pos;
        keys.pop_back();
        live.erase(it);
    }

    void failed(const char* what)
    {
        // A failure is allowed only under a footprint limit, and step clears errno before each
        // call so that the ENOMEM must come from the call that failed.
        ASSERT_TRUE(cfg.footprint_limit) << what << " failed with no limit set";
        EXPECT_EQ(errno, ENOMEM) << what;
        failures++;
    }

    // Callers make sure keys is not empty.
    char* pick() { return keys[below(keys.size())]; }

    void release_one(size_t index)
    {
        char* p = keys[index];
        const block& b = live[p];
        // Verification comes before forget, because b refers into live and forget erases that
        // entry.
        verify(p, b.len, b.tag);
        forget(p);
        heap_own::heap_release(m, p);
    }

    void step()
    {
        // More than 400 live blocks forces a release, keeping the model and the check passes
        // bounded.
        if (keys.size() > 400) return release_one(below(keys.size()));
        // Out of 100: 25 allocate, 10 allocate zeroed, 15 resize, 5 resize in place, 23 release, 3
        // aligned, 2 aligned checked, 3 independent, 3 release many, 1 trim, 8 libc malloc or
        // free, 2 foreign break.
        size_t r = below(100);
        errno = 0;
        if (r < 25) {
            size_t n = pick_size();
            void* p = heap_own::heap_allocate(m, n);
            p ? add(p, n, alignment, false) : failed("allocate");
        } else if (r < 35) {
            // Dividing by count keeps count * size within one picked size.
            size_t count = 1 + below(4), size = pick_size() / count;
            void* p = heap_own::heap_allocate_zeroed(m, count, size);
            p ? add(p, count * size, alignment, true) : failed("allocate_zeroed");
        } else if (r < 50) {
            if (keys.empty()) return;
            char* p = pick();
            // A copy, since forget and add change live.
            block b = live[p];
            size_t r2 = below(4);
            // Halve, grow by under 64 bytes, or pick a new size.
            size_t n = r2 == 0 ? b.len / 2 : r2 == 1 ? b.len + below(64) : pick_size();
            verify(p, b.len, b.tag);
            void* q = heap_own::heap_resize(m, p, n);
            // A failed resize must leave the old block and its contents in place.
            if (!q) {
                verify(p, b.len, b.tag);
                return failed("resize");
            }
            if (n <= b.len) {
                ASSERT_EQ(q, p) << "a shrink from " << b.len << " to " << n << " moved";
            }
            // Only the samples below the new length must survive, whichever way the block went.
            verify(static_cast<char*>(q), b.len, b.tag, n);
            forget(p);
            add(q, n, alignment, false);
        } else if (r < 55) {
            if (keys.empty()) return;
            char* p = pick();
            block b = live[p];
            // In place, either shrink to a third, which must succeed and keep the pointer, or grow
            // by up to 20000 bytes, which may be refused.
            size_t n = below(2) ? b.len / 3 : b.len + below(20000);
            void* q = heap_own::heap_resize_in_place(m, p, n);
            verify(p, b.len, b.tag, q ? n : b.len);
            if (n <= b.len) {
                ASSERT_EQ(q, p) << "a shrink in place failed";
            }
            if (q) {
                ASSERT_EQ(q, p);
                forget(p);
                add(q, n, alignment, false);
            }
        } else if (r < 78) {
            if (!keys.empty()) release_one(below(keys.size()));
        } else if (r < 81) {
            // Powers of two from 32 to 8192, and one time in four 16, 32 or 48 more; the result is
            // then expected aligned to the next power of two, e.g. 80 to 128.
            size_t align = size_t{32} << below(9);
            if (below(4) == 0) align += 16 * (1 + below(3));  // no power of two
            size_t n = pick_size();
            void* p = heap_own::heap_allocate_aligned(m, align, n);
            size_t pow2 = 1;
            while (pow2 < align) pow2 <<= 1;
            p ? add(p, n, pow2, false) : failed("allocate_aligned");
        } else if (r < 83) {
            // 24 is no power of two and must give EINVAL; out starts pointing at itself so any
            // write to it on failure shows.
            size_t align = below(5) == 0 ? 24 : size_t{8} << below(10);
            size_t n = pick_size();
            void* out = &out;
            int rc = heap_own::heap_allocate_aligned_checked(m, &out, align, n);
            if (align == 24) {
                ASSERT_EQ(rc, EINVAL);
                ASSERT_EQ(out, &out);
            } else if (rc == 0) {
                add(out, n, align, false);
            } else {
                ASSERT_EQ(rc, ENOMEM);
                ASSERT_EQ(out, &out);
                // The checked form reports through its return value, so errno is set here for
                // failed() to accept.
                errno = ENOMEM;
                failed("allocate_aligned_checked");
            }
        } else if (r < 86) {
            independent();
        } else if (r < 89) {
            release_many();
        } else if (r < 90) {
            // The argument is 0 two times in three, else a random value below 1 MiB.
            heap_own::heap_trim(m, below(3) ? 0 : below(1 << 20));
        } else if (r < 98) {
            // Free when more than 64 are held, or half the time when any are; a new one is 300 KiB
            // one time in eight, and its first and last bytes are written.
            if (libc_blocks.size() > 64 || (below(2) && !libc_blocks.empty())) {
                size_t i = below(libc_blocks.size());
                std::free(libc_blocks[i]);
                libc_blocks[i] = libc_blocks.back();
                libc_blocks.pop_back();
            } else {
                size_t n = below(8) == 0 ? (300 << 10) : 16 + below(100 << 10);
                char* p = static_cast<char*>(std::malloc(n));
                ASSERT_NE(p, nullptr);
                p[0] = p[n - 1] = 1;
                libc_blocks.push_back(p);
            }
        } else if (cfg.foreign_break && foreign_moves < 16) {
            foreign_moves++;
            ASSERT_NE(heap_own::system_break_grow(4096 * (1 + below(4))), nullptr);
        }
    }

    void independent()
    {
        // With given, the pointers land in the caller's array; without it the heap returns an
        // array block of its own, which also joins the model; the zeroed form gives every element
        // sizes[0].
        size_t count = 1 + below(8);
        bool given = below(2);
        bool zeroed = below(2);
        std::vector<size_t> sizes(count);
        for (size_t& s : sizes) s = below(3) ? below(600) : pick_size() / 4;
        std::vector<void*> array(count, nullptr);
        void** got = zeroed ? heap_own::heap_allocate_independent_zeroed(m, count, sizes[0],
                                                                         given ? array.data() : nullptr)
                            : heap_own::heap_allocate_independent_sizes(m, count, sizes.data(),
                                                                        given ? array.data() : nullptr);
        if (!got) return failed("allocate_independent");
        if (given) {
            ASSERT_EQ(got, array.data());
        }
        // Copied first because add writes its pattern over the returned array when it is a heap
        // block.
        std::vector<void*> elements(got, got + count);
        if (!given) add(got, count * sizeof(void*), alignment, false);
        for (size_t i = 0; i < count; i++) add(elements[i], zeroed ? sizes[0] : sizes[i], alignment, zeroed);
    }

    // Runs of neighbours in address order, so that release_many joins them, with nulls between.
    void release_many()
    {
        // Walks up to 6 blocks forward in address order from a random one, inserting a null after
        // one in five, then adds up to two random blocks not yet present; every entry leaves the
        // model before the call, and the call must return 0 and null out each entry.
        if (keys.empty()) return;
        std::vector<void*> array;
        auto it = live.find(pick());
        for (size_t k = 1 + below(6); k > 0 && it != live.end(); k--, ++it) {
            array.push_back(it->first);
            if (below(5) == 0) array.push_back(nullptr);
        }
        for (size_t k = below(3); k > 0; k--) {
            char* p = pick();
            if (std::find(array.begin(), array.end(), p) == array.end()) array.push_back(p);
        }
        for (void* p : array) {
            if (!p) continue;
            const block& b = live[static_cast<char*>(p)];
            verify(static_cast<char*>(p), b.len, b.tag);
            forget(static_cast<char*>(p));
        }
        ASSERT_EQ(heap_own::heap_release_many(m, array.data(), array.size()), 0);
        for (void* p : array) ASSERT_EQ(p, nullptr);
    }

    heapwalk check(int op)
    {
        // A broken walk makes the counts below meaningless, so they are skipped.
        heapwalk w = heap_debug_walk(m);
        EXPECT_TRUE(w.ok) << "after operation " << op << ": " << w.message;
        if (!w.ok) return w;
        size_t mapped = 0, chunks = 0;
        // Mapped chunks count their size, their prev_size and four words toward the footprint;
        // chunks in segments count toward the walk's in-use bytes.
        for (auto& [p, b] : live) {
            verify(p, b.len, b.tag);
            chunk* c = chunk_of(p);
            if (chunk_is_mapped(c))
                mapped += chunk_size(c) + c->prev_size + 4 * word;
            else
                chunks += chunk_size(c);
        }
        // Parked chunks are mappings kept for reuse and still count toward the footprint.
        for (chunk* c = m.parked; c; c = c->fd) mapped += chunk_size(c) + c->prev_size + 4 * word;
        EXPECT_EQ(heap_own::heap_footprint(m), w.segment_bytes + mapped) << "after operation " << op;
        // Each segment but one carries a segment_chunk of in-use bytes; the comparison keeps an
        // empty heap from subtracting below zero.
        EXPECT_EQ(w.in_use_bytes, chunks + segment_chunk * (w.segments - (w.segments > 0)))
            << "after operation " << op;
        heapstatistics st = heap_own::heap_statistics(m);
        // The statistics are compared only while a top chunk exists; their free-chunk count
        // includes top, hence the + 1.
        if (m.top) {
            EXPECT_EQ(st.heap_bytes - st.free_bytes, w.in_use_bytes);
            EXPECT_EQ(st.free_chunks, w.free_chunks + 1);
            EXPECT_EQ(st.outside_bytes, heap_own::heap_footprint(m) - st.heap_bytes);
            EXPECT_EQ(st.in_use_bytes, heap_own::heap_footprint(m) - st.free_bytes);
            EXPECT_EQ(st.top_size, m.top_size);
        }
        EXPECT_GE(heap_own::heap_max_footprint(m), heap_own::heap_footprint(m));
        if (cfg.footprint_limit) {
            EXPECT_LE(heap_own::heap_footprint(m), heap_own::heap_footprint_limit(m));
        }
        return w;
    }
};

class heap_stress : public testing::TestWithParam<stressconfig> {};

TEST_P(heap_stress, matches_the_model)
{
    stress s(GetParam());
    s.run();
}

// Rows fill stressconfig in order; no_mappings_under_a_limit is the only one with a footprint
// limit and so the only one where failures are allowed.
const stressconfig configs[] = {
    {"break_area", 11, 20000, false, 0, 0, 0, 0, false, false, false},
    {"foreign_break", 12, 20000, false, 64 << 10, 128 << 10, 64 << 10, 0, true, false, false},
    {"mapped_segments", 13, 20000, true, 128 << 10, 256 << 10, 0, 0, false, false, false},
    {"no_mappings_under_a_limit", 14, 15000, false, SIZE_MAX, SIZE_MAX, 0, 48 << 20, false, false, false},
    {"break_area_plain_pages", 15, 20000, false, 0, 0, 0, 0, false, true, false},
    {"kept_memory", 16, 15000, false, 0, SIZE_MAX, 0, 0, false, false, true},
};

// Test names are taken from the configs, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(seeded, heap_stress, testing::ValuesIn(configs),
                         [](const testing::TestParamInfo<stressconfig>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
