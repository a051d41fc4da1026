#include "base/heap_own/system.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/heap_own/checker.h"

namespace heap_own {

namespace {

char* map_result(void* p) { return p == MAP_FAILED ? nullptr : static_cast<char*>(p); }

// What the system gives is the heap's until it hands a block of it out (checker.h); the tail a
// growing remap adds likewise.
char* held(char* p, size_t length)
{
    tell_held(p, length);
    return p;
}

char* held_tail(char* p, size_t old_length, size_t new_length)
{
    if (p && new_length > old_length) tell_held(p + old_length, new_length - old_length);
    return p;
}

}  // namespace

char* system_map(size_t length)
{
    return held(map_result(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)), length);
}

bool system_unmap(char* base, size_t length) { return munmap(base, length) == 0; }

char* system_remap(char* base, size_t old_length, size_t new_length, bool may_move)
{
    return held_tail(map_result(mremap(base, old_length, new_length, may_move ? MREMAP_MAYMOVE : 0)), old_length,
                     new_length);
}

char* system_map_aligned(size_t length, size_t align, size_t phase)
{
    size_t reach = length + align;
    if (reach < length) return nullptr;
    char* raw = system_map(reach);
    if (!raw) return nullptr;
    uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    char* start = raw + ((phase - r) & (align - 1));
    char* end = start + length;
    if (start > raw) munmap(raw, static_cast<size_t>(start - raw));
    if (raw + reach > end) munmap(end, static_cast<size_t>(raw + reach - end));
    return start;
}

char* system_remap_to(char* base, size_t old_length, size_t new_length, char* dest)
{
    return held_tail(map_result(mremap(base, old_length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, dest)),
                     old_length, new_length);
}

void system_advise_huge_pages(char* base, size_t length) { madvise(base, length, MADV_HUGEPAGE); }

void system_populate(char* base, size_t length)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(base, length, MADV_POPULATE_WRITE) == 0) return;
#endif
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < length; i += page) {
        volatile char* b = base + i;
        *b = *b;
    }
}

namespace {

// The break area, the heap's own stretch of address space: [base, end) is the heap's; the pages
// up to writable may be read and written; those up to reserved are held without access (reserved
// without commitment, so that nothing else is mapped there) or, past floor, not held at all. The
// process's data segment stays the C library's: growing it beside a host's malloc on another
// thread could hand both the same memory.
struct break_area {
    bool tried;
    char* base;
    char* end;
    char* writable;
    char* reserved;
    char* floor;  // the end of the reservation; above it nothing is held without access
};
break_area area;

// Reserved at once where the address space is not limited: far more than a run's small blocks
// take (a break area that runs out goes on in mapped segments), and free while unused.
constexpr size_t reservation = size_t{1} << 40;
// The least address space looked for, for the place of the area under a cap.
constexpr size_t least_reservation = size_t{2} << 20;
// The area's start: huge pages can back it from its first byte.
constexpr size_t area_alignment = size_t{2} << 20;
// The reservation is made writable ahead of the end in steps of this: a call of the kernel for
// each page of growth costs more than the growth.
constexpr size_t area_step = size_t{256} << 10;

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

char* raised(char* p, size_t unit)
{
    const uintptr_t mask = unit - 1;
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + mask) & ~mask);
}

char* page_up(char* p) { return raised(p, page_size()); }

char* reserve(char* at, size_t length, int flags)
{
    return map_result(mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0));
}

bool address_space_capped()
{
    rlimit as{};
    return getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
}

// Under a cap on the address space (ulimit -v), set before the area was made or since, the area
// holds nothing past its end from its first growth on: held, it would take the cap from every
// other mapping of the process, and its own growth would not count against the cap. It then
// takes its pages as it grows, as the data segment does.
void follow_the_cap()
{
    char* top = page_up(area.end);
    if (area.floor <= top || !address_space_capped()) return;
    if (munmap(top, static_cast<size_t>(area.floor - top)) == 0) area.writable = area.reserved = area.floor = top;
}

// Made at the first use, at the start of the largest free stretch found, so that the area can
// grow up into it.
bool area_made()
{
    if (area.tried) return area.base != nullptr;
    area.tried = true;
    for (size_t n = reservation; n >= least_reservation; n /= 2) {
        char* p = reserve(nullptr, n, 0);
        if (!p) continue;
        char* base = raised(p, area_alignment);
        if (base > p) munmap(p, static_cast<size_t>(base - p));
        area.base = area.end = area.writable = base;
        area.reserved = area.floor = p + n;
        return true;
    }
    return false;
}

}  // namespace

char* system_break_end() { return area_made() ? area.end : nullptr; }

char* system_break_grow(size_t increment)
{
    if (!area_made()) return nullptr;
    follow_the_cap();
    char* old_end = area.end;
    if (increment > static_cast<size_t>(PTRDIFF_MAX) - reinterpret_cast<uintptr_t>(old_end)) return nullptr;
    char* want = page_up(old_end + increment);
    if (want > area.writable) {
        // in the reservation by whole steps; past it exactly, and only where nothing else is: the
        // area grows in place or not at all
        char* inside = area.writable < area.floor ? std::clamp(raised(want, area_step), area.writable, area.floor)
                                                  : area.writable;
        char* outside = std::max(area.writable, area.floor);
        if (want > outside) {
            const size_t more = static_cast<size_t>(want - outside);
            char* p = map_result(
                mmap(outside, more, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
            if (p != outside) {
                // a kernel that takes the address as a hint maps elsewhere
                if (p) munmap(p, more);
                return nullptr;
            }
        }
        const auto writable_up_to = [](char* to) {
            return mprotect(area.writable, static_cast<size_t>(to - area.writable), PROT_READ | PROT_WRITE) == 0;
        };
        if (inside > area.writable && !writable_up_to(inside)) {
            // a limit on the data (ulimit -d) that refuses the step may leave room for the growth
            if (inside <= want || !writable_up_to(want)) {
                if (want > outside) munmap(outside, static_cast<size_t>(want - outside));
                return nullptr;
            }
            inside = want;
        }
        area.writable = std::max(inside, want);
        area.reserved = std::max(area.reserved, area.writable);
    }
    area.end = old_end + increment;
    return held(old_end, increment);
}

char* system_break_shrink(size_t decrement)
{
    if (!area.base || decrement > static_cast<size_t>(area.end - area.base)) return nullptr;
    char* old_end = area.end;
    char* from = page_up(old_end - decrement);
    char* to = area.writable;
    // Pages given back go to the system at once: below the floor the reservation takes them
    // back (the fresh mapping drops them), above it they are unmapped.
    char* split = std::clamp(area.floor, from, to);
    if (from < split && reserve(from, static_cast<size_t>(split - from), MAP_FIXED) != from) return nullptr;
    if (split < to) {
        if (munmap(split, static_cast<size_t>(to - split)) != 0) return nullptr;
        area.reserved = split;
    }
    area.writable = std::min(from, to);
    area.end = old_end - decrement;
    return old_end;
}

}  // namespace heap_own
