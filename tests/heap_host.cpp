// Hosts of the library's heap, each in a fresh process.
//
//   orvane_heap_host labelling ROUNDS
// One thread labels a blob volume ROUNDS times through the library (on its heap) while the main
// thread allocates, fills, checks and frees blocks of 1 to 1.4 MiB with malloc. The C library is
// made to take every block from the data segment, in its main arena, and to give the segment's
// top back at every free, so that it moves the program break as often as it can. Prints
// "ok ROUNDS" and exits with 0 when every labelling found the reference's totals and every
// malloc'd block kept its bytes; otherwise says what differed and exits with 1 (or dies by the
// signal that a shared block brings).
//
//   orvane_heap_host trim unlimited|limited
// Takes 64 MiB in blocks of 8 KiB from the heap, writes them, releases them and trims; limited:
// under a cap on the address space (as ulimit -v sets) from before the heap's first use. Prints
// the resident and mapped sizes after the writes and after the trim, and exits with 0 when the
// trim gave the pages back, and under the cap their address space too.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "ls3d/ls3d.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"

namespace {

struct totals {
    int64_t regions = 0, segments = 0, voxels = 0, surface = 0;
    bool operator==(const totals&) const = default;
};

totals reference_totals(const grid& g)
{
    totals t;
    for (const reference_region& r : reference_label(g, 26).regions) {
        t.regions++;
        t.segments += r.segments;
        t.voxels += r.voxels;
        t.surface += r.surface;
    }
    return t;
}

totals labelled_totals(const grid& g)
{
    linesegmentation3dstatbig v = volume_from_grid<linesegmentation3dstatbig>(g);
    linesegmentation3dstatbig_cc26(&v, 0);
    totals t{v.regions, v.linesegments, v.voxels, v.surface};
    linesegmentation3dstatbig_free(&v);
    return t;
}

// One block's bytes, from its number and place.
unsigned char pattern(size_t block, size_t i) { return static_cast<unsigned char>(block * 131 + i / 65536 + 1); }

// VmRSS and VmSize of this process, in KiB.
struct sizes {
    long rss = 0, vm = 0;
};

sizes sizes_now()
{
    sizes s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) s.rss = std::stol(line.substr(6));
        if (line.rfind("VmSize:", 0) == 0) s.vm = std::stol(line.substr(7));
    }
    return s;
}

int trim(bool limited)
{
    if (limited) {
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(sizes_now().vm + (512 << 10)) << 10;
        if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    }
    std::vector<void*> blocks(8192);
    for (void*& b : blocks) {
        b = heap_allocate_zeroed(8192, 1);
        if (!b) {
            std::printf("heap_allocate_zeroed failed\n");
            return 1;
        }
        std::memset(b, 1, 8192);
    }
    const sizes written = sizes_now();
    for (void* b : blocks) heap_release(b);
    heap_trim(0);
    const sizes trimmed = sizes_now();
    std::printf("written: rss %ld KiB, vm %ld KiB; trimmed: rss %ld KiB, vm %ld KiB\n", written.rss, written.vm,
                trimmed.rss, trimmed.vm);
    const long gone = 48 << 10;
    return written.rss - trimmed.rss >= gone && (!limited || written.vm - trimmed.vm >= gone) ? 0 : 1;
}

int labelling(int rounds)
{
    // every block from the break, in the one main arena, its top trimmed at each free
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 0);
    mallopt(M_TRIM_THRESHOLD, 0);

    const grid g = blob_grid(11, 96, 192, 192, 0.5, 2);
    const totals expected = reference_totals(g);

    std::atomic<bool> done{false};
    int wrong = 0;
    std::thread labeller([&] {
        for (int i = 0; i < rounds; i++)
            if (!(labelled_totals(g) == expected)) wrong++;
        done = true;
    });

    // 48 blocks, then their release in reverse: past the holes that earlier frees left, each
    // malloc grows the segment and each free shrinks it. A few bytes of each 64 KiB are written,
    // and read back before the free.
    std::mt19937 rng(5);
    std::vector<std::pair<unsigned char*, size_t>> held;
    size_t blocks = 0, changed = 0;
    while (!done) {
        while (held.size() < 48) {
            const size_t n = (1 << 20) + rng() % (400 << 10);
            unsigned char* p = static_cast<unsigned char*>(std::malloc(n));
            if (!p) {
                std::fprintf(stderr, "malloc failed\n");
                return 1;
            }
            for (size_t i = 0; i < n; i += 64 << 10) p[i] = pattern(blocks + held.size(), i);
            held.emplace_back(p, n);
        }
        while (!held.empty()) {
            auto [p, n] = held.back();
            held.pop_back();
            for (size_t i = 0; i < n; i += 64 << 10) changed += p[i] != pattern(blocks + held.size(), i);
            std::free(p);
        }
        blocks += 48;
    }
    labeller.join();
    if (wrong || changed) {
        std::printf("%d of %d labellings wrong, %zu bytes of %zu malloc'd blocks changed\n", wrong, rounds, changed, blocks);
        return 1;
    }
    std::printf("ok %d\n", rounds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "labelling" && std::atoi(argv[2]) > 0) return labelling(std::atoi(argv[2]));
    if (what == "trim" && (std::string(argv[2]) == "limited" || std::string(argv[2]) == "unlimited"))
        return trim(std::string(argv[2]) == "limited");
    std::fprintf(stderr, "usage: orvane_heap_host labelling ROUNDS | trim unlimited|limited\n");
    return 2;
}
