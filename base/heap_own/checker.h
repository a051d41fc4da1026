// What valgrind's memcheck is told of the own heap, so that it checks the program's blocks as it
// checks malloc's: a block handed out is addressable (undefined, or defined where it is zeroed),
// a block given back is not, a resize keeps the state of the kept bytes. Everything else the heap
// holds (chunk heads, bin links, the top chunk, memory fresh from the system) is unaddressable to
// the program; the heap's own reads and writes of it go unreported while an unchecked_scope
// lives (memcheck takes a read of an unaddressable byte as defined and leaves its state alone
// on a write, so the bookkeeping works as it does natively).
//
// A block is told as all its chunk's usable bytes, not the bytes asked for: an overrun into the
// unused tail between the requested size and the chunk's end goes unseen here, and is reported
// only on libc's heap, whose blocks valgrind's own malloc sizes exactly.
//
// Nothing is asked outside valgrind: each request sits behind one test of a flag set at start-up.
// ORVANE_HEAP_TELLS_MEMCHECK comes from configure (CMakeLists.txt), which says whether it found
// valgrind/memcheck.h; without it the requests compile to nothing. Not part of the heap's interface.
#pragma once

#include <cstddef>

#include "base/heap_own/chunks.h"

#ifndef ORVANE_HEAP_TELLS_MEMCHECK
#error "ORVANE_HEAP_TELLS_MEMCHECK is set by configure for orvane_base"
#endif
#if ORVANE_HEAP_TELLS_MEMCHECK
#include <valgrind/memcheck.h>
#endif

namespace heap_own {

#if ORVANE_HEAP_TELLS_MEMCHECK
// Set before any heap starts when the process runs under valgrind (options.cpp), never cleared.
// Hidden: read straight, not through the global offset table, on every entry point.
extern bool under_valgrind __attribute__((visibility("hidden")));
inline bool told() { return __builtin_expect(under_valgrind, false); }
#else
constexpr bool told() { return false; }
#endif

// The heap's own accesses in its scope go unreported. Nests.
class unchecked_scope {
public:
    unchecked_scope() : on(told())
    {
#if ORVANE_HEAP_TELLS_MEMCHECK
        if (on) VALGRIND_DISABLE_ERROR_REPORTING;
#endif
    }
    ~unchecked_scope()
    {
#if ORVANE_HEAP_TELLS_MEMCHECK
        if (on) VALGRIND_ENABLE_ERROR_REPORTING;
#endif
    }
    unchecked_scope(const unchecked_scope&) = delete;
    unchecked_scope& operator=(const unchecked_scope&) = delete;

private:
    bool on;
};

// f() in an unchecked_scope: the path of a frequent entry point under valgrind, out of line, so
// that natively the entry point is what it was but for the test of the flag.
template <class F>
[[gnu::noinline, gnu::cold]] auto unchecked(F f)
{
    unchecked_scope own;
    return f();
}

// The block mem (null: none) is the program's now, all its usable bytes undefined. Its chunk
// head must be set.
inline void tell_handed_out([[maybe_unused]] void* mem)
{
#if ORVANE_HEAP_TELLS_MEMCHECK
    if (told() && mem) VALGRIND_MALLOCLIKE_BLOCK(mem, usable_of(chunk_of(mem)), 0, 0);
#endif
}

// The first n bytes of a block just handed out hold zero (written, or fresh from the system).
inline void tell_zeroed([[maybe_unused]] const void* mem, [[maybe_unused]] size_t n)
{
#if ORVANE_HEAP_TELLS_MEMCHECK
    if (told() && mem) VALGRIND_MAKE_MEM_DEFINED(mem, n);
#endif
}

// The block mem is given back: none of it may be touched.
inline void tell_released([[maybe_unused]] const void* mem)
{
#if ORVANE_HEAP_TELLS_MEMCHECK
    if (told() && mem) VALGRIND_FREELIKE_BLOCK(mem, 0);
#endif
}

// The block mem, where it lies, had was usable bytes: bytes added are undefined, bytes cut off
// unaddressable, the others as they were.
inline void tell_resized([[maybe_unused]] void* mem, [[maybe_unused]] size_t was)
{
#if ORVANE_HEAP_TELLS_MEMCHECK
    if (!told()) return;
    size_t usable = usable_of(chunk_of(mem));
    if (was != usable) VALGRIND_RESIZEINPLACE_BLOCK(mem, was, usable, 0);
#endif
}

// System memory the heap has just taken: the program has no business there until it is handed out.
inline void tell_held([[maybe_unused]] const void* p, [[maybe_unused]] size_t n)
{
#if ORVANE_HEAP_TELLS_MEMCHECK
    if (told() && p) VALGRIND_MAKE_MEM_NOACCESS(p, n);
#endif
}

}  // namespace heap_own
