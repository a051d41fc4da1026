// The less used entry points: aligned allocation, several independent blocks cut from one chunk,
// and the release of many blocks at once.
#include <cerrno>
#include <cstring>

#include "base/heap_own/checker.h"
#include "base/heap_own/chunks.h"

namespace heap_own {

void* heap_allocate_aligned(heapstate& m, size_t align, size_t n)
{
    // Alignments up to the heap's own need no extra work, because heap_allocate's payloads already
    // meet them.
    if (align <= alignment) return heap_allocate(m, n);
    return heap_allocate_aligned_core(m, align, n);
}

void* heap_allocate_aligned_core(heapstate& m, size_t align, size_t n)
{
    // Below a minimum chunk, the lead cut off in front could not stand as a chunk of its own.
    if (align < min_chunk) align = min_chunk;
    // An alignment that is not a power of two is rounded up to one, counting up from min_chunk: 48
    // becomes 64 when min_chunk is 32. The a != 0 test stops a shift that overflows to zero, and
    // the next test rejects that zero.
    if ((align & (align - 1)) != 0) {
        size_t a = min_chunk;
        while (a < align && a != 0) a <<= 1;
        align = a;
    }
    // The last test keeps n + align below max_request, so nb + align cannot wrap.
    if (align == 0 || align >= max_request || n >= max_request - align) {
        errno = ENOMEM;
        return nullptr;
    }
    unchecked_scope own;
    size_t nb = request_to_size(n);
    // Enough that, wherever the block lands, an aligned payload at least a minimum chunk in still
    // has nb bytes after it. That is up to align bytes to reach alignment, plus min_chunk for the
    // lead.
    size_t req = nb + align + min_chunk - chunk_overhead;
    // take_block, not heap_allocate: memcheck hears of the block only once it has been cut to its
    // final shape.
    void* mem = take_block(m, req);
    if (!mem) return nullptr;
    chunk* p = chunk_of(mem);
    if ((reinterpret_cast<uintptr_t>(mem) & (align - 1)) != 0) {
        // the first aligned payload at least a minimum chunk in, so the lead can stand alone
        char* br = bytes(
            chunk_of(reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mem) + align - 1) & ~(align - 1))));
        // A lead shorter than min_chunk could not be freed, so the chunk starts one alignment
        // later, and req left room for that. With align 64 and min_chunk 32, a lead of 16 becomes
        // 80.
        char* pos = static_cast<size_t>(br - bytes(p)) >= min_chunk ? br : br + align;
        chunk* newp = reinterpret_cast<chunk*>(pos);
        size_t leadsize = static_cast<size_t>(pos - bytes(p));
        size_t newsize = size_of(p) - leadsize;
        // A mapped chunk has no neighbours to take the lead. prev_size grows by the lead, and the
        // head gets no in-use bits, so the chunk still reads as mapped.
        if (is_mapped(p)) {
            newp->prev_size = p->prev_size + leadsize;
            newp->head = newsize;
        } else {
            // The order matters. newp's head is first written with its previous-in-use bit clear,
            // then set_inuse on p sets that bit again. The lead can then be disposed of and merged
            // with a free chunk before it, while newp stays in use.
            newp->head = newsize | cinuse_bit;
            set_inuse(newp, newsize);
            set_inuse(p, leadsize);
            dispose_chunk(m, p, leadsize);
        }
        p = newp;
    }
    if (!is_mapped(p)) {
        size_t size = size_of(p);
        // The tail is split off only when it exceeds a minimum chunk, so a tail of exactly
        // min_chunk stays with the block. Mapped chunks always keep their tail.
        if (size > nb + min_chunk) {
            size_t rsize = size - nb;
            chunk* r = at(p, nb);
            set_inuse(p, nb);
            set_inuse(r, rsize);
            dispose_chunk(m, r, rsize);
        }
    }
    // Told only now, once the head holds the final size that tell_handed_out reads.
    tell_handed_out(payload(p));
    return payload(p);
}

int heap_allocate_aligned_checked(heapstate& m, void** out, size_t align, size_t n)
{
    void* mem = nullptr;
    size_t d = align / sizeof(void*);
    // The alignment must be a power-of-two multiple of the pointer size. With 8-byte pointers, 24
    // gives d = 3 and 0 gives d = 0, and both return EINVAL. On any failure *out is left as it
    // was.
    if (align % sizeof(void*) != 0 || d == 0 || (d & (d - 1)) != 0) return EINVAL;
    if (align <= alignment) {
        mem = heap_allocate(m, n);
    } else if (n < max_request - align) {
        mem = heap_allocate_aligned_core(m, align < min_chunk ? min_chunk : align, n);
    }
    if (!mem) return ENOMEM;
    *out = mem;
    return 0;
}

void* heap_allocate_page_aligned(heapstate& m, size_t n)
{
    heap_init_parameters(m);
    return heap_allocate_aligned(m, m.params.page_size, n);
}

void* heap_allocate_pages(heapstate& m, size_t n)
{
    heap_init_parameters(m);
    size_t ps = m.params.page_size;
    // Keeps the rounding below from wrapping. With 4096-byte pages, n = 5000 is asked for as 8192.
    if (n >= max_request - ps) {
        errno = ENOMEM;
        return nullptr;
    }
    return heap_allocate_aligned(m, ps, (n + ps - 1) & ~(ps - 1));
}

void** heap_allocate_independent(heapstate& m, size_t count, const size_t* sizes, int options, void** array)
{
    heap_init_parameters(m);
    size_t array_size;
    void** marray;
    // A caller's array needs no space of its own, and a count of zero returns it unchanged.
    if (array) {
        if (count == 0) return array;
        marray = array;
        array_size = 0;
    } else {
        if (count == 0) return static_cast<void**>(heap_allocate(m, 0));
        marray = nullptr;
        size_t abytes;
        if (__builtin_mul_overflow(count, sizeof(void*), &abytes) || abytes >= max_request) {
            errno = ENOMEM;
            return nullptr;
        }
        // The pointer array gets a chunk of its own, cut from the same block after the elements.
        array_size = request_to_size(abytes);
    }

    size_t element_size = 0;
    size_t contents_size = 0;
    bool overflow = false;
    // Bit 1 of options means every element has sizes[0] bytes, so the contents are one product.
    // Otherwise the sizes are summed, stopping at the first overflow.
    if (options & 1) {
        overflow = sizes[0] >= max_request;
        element_size = overflow ? 0 : request_to_size(sizes[0]);
        overflow = overflow || __builtin_mul_overflow(count, element_size, &contents_size);
    } else {
        for (size_t i = 0; i < count && !overflow; i++)
            overflow = sizes[i] >= max_request ||
                       __builtin_add_overflow(contents_size, request_to_size(sizes[i]), &contents_size);
    }
    size_t size;
    if (overflow || __builtin_add_overflow(contents_size, array_size, &size) || size >= max_request) {
        errno = ENOMEM;
        return nullptr;
    }

    // one chunk from the heap proper, never a mapping of its own, so it can be cut up
    unchecked_scope own;
    // Only the mapping bit is cleared, and the saved bit is ORed back afterwards.
    size_t was = m.flags & flag_use_mapping;
    m.flags &= ~flag_use_mapping;
    void* mem = take_block(m, size - chunk_overhead);
    m.flags |= was;
    if (!mem) return nullptr;

    chunk* p = chunk_of(mem);
    size_t remainder_size = size_of(p);
    // Bit 2 of options zeroes the elements, but not the array chunk's bytes, which are written
    // next.
    if (options & 2) std::memset(mem, 0, remainder_size - chunk_overhead - array_size);

    if (!marray) {
        // The array chunk follows the contents and takes every byte beyond them, including any
        // surplus in the block.
        chunk* array_chunk = at(p, contents_size);
        size_t array_chunk_size = remainder_size - contents_size;
        marray = static_cast<void**>(payload(array_chunk));
        set_size_and_pinuse_of_inuse(array_chunk, array_chunk_size);
        tell_handed_out(marray);  // before its entries are written, so that they read as set
        remainder_size = contents_size;
    }

    // Each element but the last is cut at its padded size, and the last takes whatever remains.
    // Sizes padding to 32, 48 and 32 put the chunks at offsets 0, 32 and 80.
    for (size_t i = 0;; ++i) {
        marray[i] = payload(p);
        if (i != count - 1) {
            size_t s = element_size ? element_size : request_to_size(sizes[i]);
            remainder_size -= s;
            set_size_and_pinuse_of_inuse(p, s);
            p = at(p, s);
        } else {
            set_size_and_pinuse_of_inuse(p, remainder_size);
            break;
        }
    }
    if (told()) {
        for (size_t i = 0; i < count; i++) {
            tell_handed_out(marray[i]);
            if (options & 2) tell_zeroed(marray[i], sizes[0]);
        }
    }
    return marray;
}

void** heap_allocate_independent_zeroed(heapstate& m, size_t count, size_t size, void** array)
{
    size_t sz = size;
    return heap_allocate_independent(m, count, &sz, 3, array);
}

void** heap_allocate_independent_sizes(heapstate& m, size_t count, const size_t* sizes, void** array)
{
    return heap_allocate_independent(m, count, sizes, 0, array);
}

int heap_release_many(heapstate& m, void** array, size_t count)
{
    void** fence = array + count;
    // Memcheck hears of every release before the unchecked scope opens, so a block given back
    // twice is still reported.
    if (told()) {
        for (void** a = array; a != fence; ++a) tell_released(*a);
    }
    unchecked_scope own;
    // the chunks lie all over memory and each step reads the header after the one before: fetch
    // the headers of later entries meanwhile
    constexpr ptrdiff_t ahead = 8;
    for (void** a = array; a != fence; ++a) {
        if (fence - a > ahead && a[ahead]) __builtin_prefetch(chunk_of(a[ahead]), 1);
        void* mem = *a;
        if (!mem) continue;
        chunk* p = chunk_of(mem);
        *a = nullptr;
        if (!ok_address(m, p) || !is_inuse(p)) corrupted();
        size_t psize = size_of(p);
        if (is_mapped(p)) {
            check_mapped(m, p);
            dispose_chunk(m, p, psize);
            continue;
        }
        // Entries whose chunks lie back to back grow into one chunk, carried forward in the next
        // entry, and the whole run is disposed of once.
        void** b = a + 1;
        chunk* next = at(p, psize);
        if (b != fence && *b == payload(next)) {
            // the next entry is the chunk right after: release both as one
            set_inuse(p, psize + size_of(next));
            *b = payload(p);
        } else {
            dispose_chunk(m, p, psize);
        }
    }
    // The top is trimmed once for the whole batch rather than after each block.
    if (m.top_size > m.trim_trigger) heap_trim_top(m, 0);
    return 0;
}

}  // namespace heap_own
