// One deliberate fault per mode through the heap calls of base/heap.h, for valgrind's memcheck to
// find (scripts/memcheck.sh runs every mode on each heap):
//   clean     blocks zeroed fresh from the system and reused, written, grown in place and moved,
//             shrunk, large, aligned, independent, used to their usable size, every byte read
//             and every block given back: nothing to report;
//   unset     a branch on a byte never written of a block that held other bytes before;
//   released  a read of a block after it was given back;
//   leak      a block whose last pointer is dropped.
// Without a checker every mode but clean quietly does the wrong thing and exits 0.
//
//   orvane_heap_faults clean|unset|released|leak
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/heap.h"

namespace {

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

unsigned char pattern(size_t i, unsigned seed) { return static_cast<unsigned char>(seed + i * 7); }

void fill(unsigned char* p, size_t from, size_t to, unsigned seed)
{
    for (size_t i = from; i < to; i++) p[i] = pattern(i, seed);
}

// A branch on every byte: memcheck speaks up at the first one not set.
bool holds(const unsigned char* p, size_t from, size_t to, unsigned seed)
{
    for (size_t i = from; i < to; i++)
        if (p[i] != pattern(i, seed)) return false;
    return true;
}

bool zero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

int wrong(const char* what)
{
    std::printf("heap_faults clean: %s\n", what);
    return 1;
}

int clean()
{
    // the first block: memory fresh from the system, zero without being written
    unsigned char* z = bytes(heap_allocate_zeroed(1000, 1));
    if (!z || !zero(z, 1000)) return wrong("fresh zeroed block");

    // next to the top chunk, so it grows where it lies; then shrunk
    unsigned char* a = bytes(heap_allocate(64));
    fill(a, 0, 64, 1);
    a = bytes(heap_resize(a, 4000));
    if (!a || !holds(a, 0, 64, 1)) return wrong("grown block");
    fill(a, 64, 4000, 1);
    if (!holds(a, 0, 4000, 1)) return wrong("grown block filled");
    a = bytes(heap_resize(a, 32));
    if (!a || !holds(a, 0, 32, 1)) return wrong("shrunk block");

    // z's chunk again, written with other bytes before: cleared
    fill(z, 0, 1000, 2);
    heap_release(z);
    z = bytes(heap_allocate_zeroed(10, 100));
    if (!z || !zero(z, 1000)) return wrong("reused zeroed block");

    // held in by a block after it: moved, its bytes copied
    unsigned char* b = bytes(heap_allocate(48));
    fill(b, 0, 48, 3);
    void* after = heap_allocate(16);
    b = bytes(heap_resize(b, 2000));
    if (!b || !holds(b, 0, 48, 3)) return wrong("moved block");
    fill(b, 48, 2000, 3);
    if (!holds(b, 0, 2000, 3)) return wrong("moved block filled");

    // large enough for a mapping of its own, zeroed, then grown
    const size_t large = size_t{1} << 20;
    unsigned char* l = bytes(heap_allocate_zeroed(large, 1));
    if (!l || !zero(l, large)) return wrong("large zeroed block");
    fill(l, 0, large, 4);
    l = bytes(heap_resize(l, 3 * large));
    if (!l || !holds(l, 0, large, 4)) return wrong("large grown block");
    fill(l, large, 3 * large, 4);
    if (!holds(l, 0, 3 * large, 4)) return wrong("large grown block filled");

    // every usable byte, more than was asked for
    unsigned char* u = bytes(heap_allocate(20));
    const size_t usable = heap_usable_size(u);
    fill(u, 0, usable, 5);
    if (usable < 20 || !holds(u, 0, usable, 5)) return wrong("usable bytes");

    unsigned char* g = bytes(heap_allocate_aligned(256, 100));
    fill(g, 0, 100, 6);
    if (!g || reinterpret_cast<uintptr_t>(g) % 256 != 0 || !holds(g, 0, 100, 6)) return wrong("aligned block");

    void** parts = heap_allocate_independent_zeroed(5, 40, nullptr);
    if (!parts) return wrong("independent blocks");
    for (int i = 0; i < 5; i++) {
        if (!zero(bytes(parts[i]), 40)) return wrong("independent zeroed block");
        fill(bytes(parts[i]), 0, 40, 7);
    }
    heap_release_many(parts, 5);
    heap_release(parts);

    void* many[] = {a, b, after, l, u, g, z};
    heap_release_many(many, sizeof many / sizeof many[0]);
    return 0;
}

// Not inlined, so that memcheck's report names the fault.
[[gnu::noinline]] int read_unset()
{
    unsigned char* p = bytes(heap_allocate(64));
    fill(p, 0, 64, 8);
    heap_release(p);
    p = bytes(heap_allocate(64));  // the same chunk: its old bytes are no longer set
    p[0] = 1;
    if (p[40] == pattern(40, 8)) std::printf("heap_faults unset: the old byte is still there\n");
    heap_release(p);
    return 0;
}

[[gnu::noinline]] int read_released()
{
    unsigned char* p = bytes(heap_allocate_zeroed(64, 1));
    void* after = heap_allocate(16);  // p goes to a bin, not back to the top
    heap_release(p);
    *static_cast<volatile unsigned char*>(p + 40);
    heap_release(after);
    return 0;
}

// The block after it stays held to the end, so that no pointer of the heap's own (the top
// chunk, a bin) points into the lost one and makes it only possibly lost.
void* volatile held_to_the_end;

[[gnu::noinline]] void drop_block()
{
    unsigned char* p = bytes(heap_allocate(100));
    std::memset(p, 1, 100);
}

int leak()
{
    drop_block();
    held_to_the_end = heap_allocate(16);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc == 2 ? argv[1] : "";
    if (!std::strcmp(mode, "clean")) return clean();
    if (!std::strcmp(mode, "unset")) return read_unset();
    if (!std::strcmp(mode, "released")) return read_released();
    if (!std::strcmp(mode, "leak")) return leak();
    std::printf("orvane_heap_faults clean|unset|released|leak\n");
    return 2;
}
