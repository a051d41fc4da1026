// System memory: the top chunk grown from the break area (or from anonymous mappings where the
// break cannot grow contiguously), the memory segments (stretches of system memory) the heap is
// made of, separately mapped large chunks, trimming and the unmapping of free mapped segments.
#include <cerrno>

#include "base/heap_own/checker.h"
#include "base/heap_own/chunks.h"
#include "base/heap_own/system.h"

namespace heap_own {

namespace {

// Every gain of system memory in this file goes through here, so max_footprint is the high-water
// mark; releases subtract from footprint directly and leave the maximum as it was.
inline void add_footprint(heapstate& m, size_t s)
{
    if ((m.footprint += s) > m.max_footprint) m.max_footprint = m.footprint;
}

// Would s more bytes pass the footprint limit (or wrap)?
inline bool passes_limit(const heapstate& m, size_t s)
{
    // A limit of zero means no limit at all; heap_footprint_limit reports it as SIZE_MAX.
    if (m.footprint_limit == 0) return false;
    size_t fp = m.footprint + s;
    // A sum that wraps past SIZE_MAX comes out no larger than the old footprint, so it counts as
    // passing the limit.
    return fp <= m.footprint || fp > m.footprint_limit;
}

inline bool huge_pages_for(const heapstate& m, size_t length)
{
    // Huge pages are considered only when a huge-page size is set and the length covers at least
    // one huge page.
    return m.params.huge_page_size != 0 && length >= m.params.huge_page_size;
}

// Large blocks (volumes, label maps, segment storage) are filled densely right after they are made.
void advise_huge_pages(const heapstate& m, char* mm, size_t length)
{
    if (huge_pages_for(m, length)) system_advise_huge_pages(mm, length);
}

// The length of a growth of the break by ssize bytes from end, in a segment from base: raised
// to the next huge-page boundary once the segment spans a huge page, where the footprint limit
// lets it.
size_t break_step(const heapstate& m, const char* base, const char* end, size_t ssize)
{
    size_t h = m.params.huge_page_size;
    // Here the test is on the segment's whole length after growth, so a segment spanning a huge
    // page rounds every later step too.
    if (!huge_pages_for(m, static_cast<size_t>(end - base) + ssize)) return ssize;
    uintptr_t e = reinterpret_cast<uintptr_t>(end) + ssize;
    // With h = 0x200000 and end + ssize = 0x1234000: e & (h - 1) = 0x34000, h minus that is
    // 0x1CC000, so raised = ssize + 0x1CC000 and the break ends at 0x1400000. An end already on a
    // boundary gives (h - 0) & (h - 1) = 0 and adds nothing.
    size_t raised = ssize + ((h - (e & (h - 1))) & (h - 1));
    // A raise that wraps, reaches break_limit or passes the footprint limit falls back to the
    // unrounded step.
    if (raised < ssize || raised >= break_limit || passes_limit(m, raised)) return ssize;
    return raised;
}

// A grown break area that ends on a huge-page boundary is there to be backed by huge pages.
void advise_break(const heapstate& m, char* from, char* end)
{
    size_t h = m.params.huge_page_size;
    // A huge-page size of zero, or an end off a huge-page boundary, gives no advice.
    if (h == 0 || (reinterpret_cast<uintptr_t>(end) & (h - 1)) != 0) return;
    size_t ps = m.params.page_size;
    // madvise needs a page-aligned start, so from is rounded up: with ps = 4096 and from ending in
    // 0x010, start is from + 0xFF0.
    char* start = from + ((ps - (reinterpret_cast<uintptr_t>(from) & (ps - 1))) & (ps - 1));
    if (start < end) system_advise_huge_pages(start, static_cast<size_t>(end - start));
}

void write_mapped_fence(chunk* p, size_t psize)
{
    // check_mapped and walk_chunks stop at the fence head; the word after it gets a zero head.
    at(p, psize)->head = fence_head;
    at(p, psize + word)->head = 0;
}

void init_top(heapstate& m, chunk* p, size_t psize)
{
    // The top is moved forward until its payload is aligned, and its size shrinks by that offset
    // and is rounded down to the alignment.
    size_t offset = align_offset(reinterpret_cast<uintptr_t>(payload(p)));
    p = at(p, offset);
    psize = (psize - offset) & ~align_mask;
    m.top = p;
    m.top_size = psize;
    // The previous-in-use bit is set so nothing before the top is ever merged into it.
    p->head = psize | pinuse_bit;
    // top_foot is written as the head of the word past the top, which heap_trim_top and grow count
    // on when they resize the top.
    at(p, psize)->head = top_foot;
    // Each new top resets trim_trigger, undoing the SIZE_MAX that heap_trim_top sets after a trim
    // that freed nothing.
    m.trim_trigger = m.params.trim_threshold;
}

void init_bins(heapstate& m)
{
    // Each small bin becomes an empty circular list whose fd and bk point at itself, and the
    // cleared small_map says no bin holds a chunk.
    for (unsigned i = 0; i < small_bin_count; i++) m.small_bins[i].fd = m.small_bins[i].bk = &m.small_bins[i];
    m.small_map = 0;
}

// New memory just below the segment whose old base was oldbase: serve nb from its front.
void* prepend_alloc(heapstate& m, char* newbase, char* oldbase, size_t nb)
{
    chunk* p = align_as_chunk(newbase);
    chunk* oldfirst = align_as_chunk(oldbase);
    // p covers everything from the new base up to the old first chunk: with newbase 0x1000 and
    // oldbase 0x3000 (both aligned), psize is 0x2000, and nb = 0x100 leaves q at 0x1100 with
    // 0x1F00 bytes.
    size_t psize = static_cast<size_t>(bytes(oldfirst) - bytes(p));
    chunk* q = at(p, nb);
    size_t qsize = psize - nb;
    set_size_and_pinuse_of_inuse(p, nb);
    // The leftover joins whatever begins the old segment: the top or the reserve grow downward to
    // start at q, so no two free chunks end up side by side.
    if (oldfirst == m.top) {
        size_t tsize = m.top_size += qsize;
        m.top = q;
        q->head = tsize | pinuse_bit;
    } else if (oldfirst == m.reserve) {
        size_t dsize = m.reserve_size += qsize;
        m.reserve = q;
        set_size_and_pinuse_of_free(q, dsize);
    } else {
        // A free first chunk is unlinked from its bin and absorbed, so q runs on to the chunk
        // after it.
        if (!is_inuse(oldfirst)) {
            size_t nsize = size_of(oldfirst);
            unlink_chunk(m, oldfirst, nsize);
            oldfirst = at(oldfirst, nsize);
            qsize += nsize;
        }
        set_free_with_pinuse(q, qsize, oldfirst);
        insert_chunk(m, q, qsize);
    }
    return payload(p);
}

// Close the segment holding the top chunk and make [tbase, tbase + tsize) the new top segment.
void add_segment(heapstate& m, char* tbase, size_t tsize, size_t mapped)
{
    char* old_top = bytes(m.top);
    segment* oldsp = segment_holding(m, old_top);
    if (!oldsp) corrupted();
    char* old_end = oldsp->base + oldsp->size;
    char* rawsp = old_end - segment_close_distance;
    // The record sits segment_close_distance before the old end, moved up until its payload (two
    // words in) is aligned.
    char* asp = rawsp + align_offset(reinterpret_cast<uintptr_t>(rawsp + 2 * word));
    // If that leaves less than min_chunk between the old top and the record, the record takes the
    // old top's place instead.
    char* csp = asp < old_top + min_chunk ? old_top : asp;
    chunk* sp = reinterpret_cast<chunk*>(csp);
    segment* ss = static_cast<segment*>(payload(sp));

    // The new top is set up first; m.seg still describes the old head segment until it is copied
    // into the record below.
    init_top(m, reinterpret_cast<chunk*>(tbase), tsize - top_foot);

    set_size_and_pinuse_of_inuse(sp, segment_chunk);
    *ss = m.seg;
    m.seg.base = tbase;
    m.seg.size = tsize;
    m.seg.flags = mapped;
    m.seg.next = ss;

    // Every word after the record up to the old end becomes a fence head, so chunk walks of the
    // old segment stop there.
    for (char* w = csp + segment_chunk + word; w + word <= old_end; w += word)
        reinterpret_cast<chunk*>(w - word)->head = fence_head;

    // Any room left between the old top and the record becomes a free chunk in the bins.
    if (csp != old_top) {
        chunk* q = reinterpret_cast<chunk*>(old_top);
        size_t psize = static_cast<size_t>(csp - old_top);
        set_free_with_pinuse(q, psize, at(q, psize));
        insert_chunk(m, q, psize);
    }
}

// A mapping moved to where it can grow to new_length: at the same distance from a huge-page
// boundary, so that its huge pages move whole.
char* remap_elsewhere(const heapstate& m, char* start, size_t old_length, size_t new_length)
{
    size_t h = m.params.huge_page_size;
    if (huge_pages_for(m, new_length)) {
        // The destination is mapped with the same offset from a huge-page boundary as start: start
        // ending in 0x123000 with h = 0x200000 gives a destination also 0x123000 past a boundary.
        char* dest = system_map_aligned(new_length, h, reinterpret_cast<uintptr_t>(start) & (h - 1));
        if (dest) {
            if (char* cp = system_remap_to(start, old_length, new_length, dest)) return cp;
            // If the fixed remap fails, the reserved destination is unmapped and the ordinary
            // moving remap is tried.
            system_unmap(dest, new_length);
        }
    }
    return system_remap(start, old_length, new_length, true);
}

}  // namespace

// A parked chunk for nb bytes: the smallest that holds them, else the largest remapped to hold
// them; null when none can be had.
chunk* take_parked(heapstate& m, size_t nb)
{
    chunk** best = nullptr;
    // The list must not be empty, since *best is read unconditionally; map_chunk calls this only
    // when m.parked is set.
    for (chunk** link = &m.parked; *link; link = &(*link)->fd) {
        size_t s = size_of(*link), b = best ? size_of(*best) : 0;
        // A chunk that fits replaces a best that is too small or larger than it; a chunk that is
        // too small replaces only a too-small best that is smaller still. With nb = 100 and sizes
        // 50, 300, 200 in order, best goes 50, then 300, then 200.
        if (!best || (s >= nb ? b < nb || s < b : b < nb && s > b)) best = link;
    }
    chunk* p = *best;
    *best = p->fd;
    p->head &= ~parked_bit;
    // A chunk that already fits is returned by resize_mapped as it is, and one that cannot shrink
    // is still large enough; only a failed growth gets here.
    if (chunk* q = resize_mapped(m, p, nb, true); q && size_of(q) >= nb) return q;
    // Under flag_keep_mappings this parks the chunk again at the head of the list instead of
    // unmapping it.
    release_mapped(m, p);
    return nullptr;
}

void* map_chunk(heapstate& m, size_t nb, size_t& dirty, bool filled)
{
    // dirty stays 0 for a fresh anonymous mapping, whose pages come zeroed; SIZE_MAX marks a
    // reused parked chunk whose bytes may be anything.
    dirty = 0;
    if (m.parked) {
        if (chunk* p = take_parked(m, nb)) {
            dirty = SIZE_MAX;
            return payload(p);
        }
    }
    size_t mmsize = page_align(m, nb + mapping_padding);
    if (passes_limit(m, mmsize)) return nullptr;
    // A page_align that wrapped gives a length no larger than nb and is refused.
    if (mmsize <= nb) return nullptr;
    // on a huge-page boundary, every whole huge page of the chunk can be one
    char* mm = filled && huge_pages_for(m, mmsize) ? system_map_aligned(mmsize, m.params.huge_page_size, 0)
                                                  : system_map(mmsize);
    if (!mm) return nullptr;
    advise_huge_pages(m, mm, mmsize);
    // The chunk starts offset bytes in so that its payload, two words further on, is aligned.
    size_t offset = align_offset(reinterpret_cast<uintptr_t>(mm + 2 * word));
    size_t psize = mmsize - offset - mapping_foot;
    chunk* p = at(mm, offset);
    // The offset is kept in prev_size so that release_mapped, resize_mapped and check_mapped can
    // find the mapping's start at bytes(p) - offset.
    p->prev_size = offset;
    p->head = psize;
    write_mapped_fence(p, psize);
    // lowest is the lowest address the heap has had from the system; zero means none yet.
    if (m.lowest == 0 || reinterpret_cast<uintptr_t>(mm) < m.lowest)
        m.lowest = reinterpret_cast<uintptr_t>(mm);
    add_footprint(m, mmsize);
    return payload(p);
}

// A separately mapped chunk carries its offset in the previous-size word and a fence after it.
void check_mapped(const heapstate& m, chunk* p)
{
    if (p->head & parked_bit) corrupted();
    size_t offset = p->prev_size;
    // The mapping length is rebuilt from the chunk; a length smaller than the chunk means the sum
    // wrapped.
    size_t length = size_of(p) + offset + mapping_foot;
    uintptr_t start = reinterpret_cast<uintptr_t>(p) - offset;
    if (((start | length) & (m.params.page_size - 1)) != 0 || length < size_of(p)) corrupted();
    if (at(p, size_of(p))->head != fence_head) corrupted();
}

// Resize a separately mapped chunk; a shrink always stays where it is.
chunk* resize_mapped(heapstate& m, chunk* oldp, size_t nb, bool may_move)
{
    size_t oldsize = size_of(oldp);
    // A chunk that holds nb with at most two granularity units to spare is left alone: with
    // granularity 4096, oldsize 20000 and nb 15000 the 5000 spare bytes stay.
    if (oldsize >= nb + word && oldsize - nb <= (m.params.granularity << 1)) return oldp;
    bool shrink = oldsize >= nb + word;
    // Growing to a small size is refused here with null.
    if (!shrink && is_small(nb)) return nullptr;
    size_t offset = oldp->prev_size;
    size_t oldmmsize = oldsize + offset + mapping_foot;
    // an aligned chunk lies offset bytes into its mapping: the new length must cover them too
    size_t newmmsize = page_align(m, nb + offset + mapping_padding);
    // A wrapped page_align keeps a shrinking chunk as it is and fails a growth.
    if (newmmsize <= nb + offset) return shrink ? oldp : nullptr;
    if (!shrink && passes_limit(m, newmmsize - oldmmsize)) return nullptr;
    char* old_start = bytes(oldp) - offset;
    // The in-place remap is tried first; a move is tried only for growth and only when may_move
    // allows it.
    char* cp = system_remap(old_start, oldmmsize, newmmsize, false);
    if (!cp && !shrink && may_move) cp = remap_elsewhere(m, old_start, oldmmsize, newmmsize);
    // A shrink that the system refuses leaves the larger chunk in place, which still holds nb.
    if (!cp) return shrink ? oldp : nullptr;
    if (!shrink) advise_huge_pages(m, cp, newmmsize);
    // prev_size needs no rewriting, since the remap keeps the mapping's contents, the offset
    // included.
    chunk* newp = at(cp, offset);
    size_t psize = newmmsize - offset - mapping_foot;
    newp->head = psize;
    write_mapped_fence(newp, psize);
    if (reinterpret_cast<uintptr_t>(cp) < m.lowest) m.lowest = reinterpret_cast<uintptr_t>(cp);
    if (newmmsize >= oldmmsize)
        add_footprint(m, newmmsize - oldmmsize);
    else
        m.footprint -= oldmmsize - newmmsize;
    return newp;
}

void release_mapped(heapstate& m, chunk* p)
{
    // A parked chunk stays mapped and counted in the footprint, linked through fd at the head of
    // m.parked.
    if (m.flags & flag_keep_mappings) {
        p->head |= parked_bit;
        p->fd = m.parked;
        m.parked = p;
        return;
    }
    size_t offset = p->prev_size;
    size_t length = size_of(p) + offset + mapping_foot;
    // The footprint drops only when munmap succeeds.
    if (system_unmap(bytes(p) - offset, length)) m.footprint -= length;
}

void* grow(heapstate& m, size_t nb, size_t& dirty, bool filled)
{
    heap_init_parameters(m);
    dirty = 0;

    // Large requests get their own mapping, but only once the heap has a top; the first growth
    // always builds the heap proper.
    if (use_mapping(m) && nb >= m.params.map_threshold && m.top_size != 0) {
        if (void* mem = map_chunk(m, nb, dirty, filled)) return mem;
    }

    size_t asize = granularity_align(m, nb + growth_padding);
    // asize <= nb means the granularity rounding wrapped.
    if (asize <= nb || passes_limit(m, asize)) {
        errno = ENOMEM;
        return nullptr;
    }

    char* tbase = nullptr;
    size_t tsize = 0;
    size_t mapped = 0;

    if (!(m.flags & flag_noncontiguous)) {
        char* br = nullptr;
        size_t ssize = asize;
        segment* ss = m.top ? segment_holding(m, m.top) : nullptr;
        if (!ss) {
            char* base = system_break_end();
            if (base) {
                // The step is lengthened so the break ends on a page boundary: with page 4096 and
                // base ending in 0x010, ssize grows by 4080.
                size_t misalign = reinterpret_cast<uintptr_t>(base) & (m.params.page_size - 1);
                if (misalign) ssize += m.params.page_size - misalign;
                ssize = break_step(m, base, base, ssize);
                if (ssize > nb && ssize < break_limit && !passes_limit(m, ssize) &&
                    (br = system_break_grow(ssize)) == base) {
                    tbase = base;
                    tsize = ssize;
                }
            }
        } else {
            // The top already holds top_size bytes, so only the shortfall is requested, starting
            // at the segment's end.
            ssize = break_step(m, ss->base, ss->base + ss->size, granularity_align(m, nb - m.top_size + growth_padding));
            // The growth extends the top's segment only if it lands at that segment's end.
            if (ssize < break_limit && (br = system_break_grow(ssize)) == ss->base + ss->size) {
                tbase = br;
                tsize = ssize;
            }
        }
        if (!tbase) {
            // Another heap of the process moved the break area's end meanwhile: take what came, whole.
            if (br && ssize < break_limit && ssize < nb + growth_padding) {
                size_t esize = granularity_align(m, nb + growth_padding - ssize);
                if (esize < break_limit && system_break_grow(esize)) {
                    ssize += esize;
                } else {
                    system_break_shrink(ssize);
                    br = nullptr;
                }
            }
            if (br) {
                tbase = br;
                tsize = ssize;
            } else {
                // Once the break cannot be used, later growth skips it and goes straight to
                // mappings.
                m.flags |= flag_noncontiguous;
            }
        }
    }

    if (!tbase) {
        char* mp = system_map(asize);
        if (mp) {
            tbase = mp;
            tsize = asize;
            mapped = segment_mapped;
        }
    }

    // As a last resort the break is tried even when noncontiguous, taking the stretch from the
    // returned start to the area's end if it holds nb plus the top's foot.
    if (!tbase && asize < break_limit) {
        char* br = system_break_grow(asize);
        char* end = system_break_end();
        if (br && end && br < end) {
            size_t ssize = static_cast<size_t>(end - br);
            if (ssize > nb + top_foot) {
                tbase = br;
                tsize = ssize;
            }
        }
    }

    if (!tbase) {
        errno = ENOMEM;
        return nullptr;
    }

    add_footprint(m, tsize);
    // Only break memory gets the advice here; mapped segments are left unadvised.
    if (!mapped) advise_break(m, tbase, tbase + tsize);
    if (!m.top) {
        if (m.lowest == 0 || reinterpret_cast<uintptr_t>(tbase) < m.lowest)
            m.lowest = reinterpret_cast<uintptr_t>(tbase);
        m.seg.base = tbase;
        m.seg.size = tsize;
        m.seg.flags = mapped;
        m.seg.next = nullptr;
        m.magic = m.params.magic;
        m.release_checks = release_check_rate;
        init_bins(m);
        init_top(m, reinterpret_cast<chunk*>(tbase), tsize - top_foot);
        m.top_fresh = bytes(payload(m.top));
    } else {
        segment* sp = &m.seg;
        while (sp && tbase != sp->base + sp->size) sp = sp->next;
        // New memory that continues the top's own segment, of the same mapped kind and not
        // external, simply lengthens that segment and the top.
        if (sp && !(sp->flags & segment_external) && (sp->flags & segment_mapped) == mapped &&
            segment_holds(sp, m.top)) {
            sp->size += tsize;
            // The old top_foot head lies inside the enlarged top now and is cleared before
            // init_top writes a new one at the new end.
            at(m.top, m.top_size)->head = 0;  // the old end's word is fresh top now
            init_top(m, m.top, m.top_size + tsize);
        } else {
            if (reinterpret_cast<uintptr_t>(tbase) < m.lowest) m.lowest = reinterpret_cast<uintptr_t>(tbase);
            sp = &m.seg;
            while (sp && sp->base != tbase + tsize) sp = sp->next;
            if (sp && !(sp->flags & segment_external) && (sp->flags & segment_mapped) == mapped) {
                char* oldbase = sp->base;
                sp->base = tbase;
                sp->size += tsize;
                dirty = SIZE_MAX;
                return prepend_alloc(m, tbase, oldbase, nb);
            }
            // Otherwise the memory becomes a new head segment, and what is left of the old top
            // goes to the bins.
            add_segment(m, tbase, tsize, mapped);
            m.top_fresh = bytes(payload(m.top));
        }
    }

    // The top must stay larger than nb so that split_top leaves a remainder.
    if (nb < m.top_size) return split_top(m, nb, dirty);
    errno = ENOMEM;
    return nullptr;
}


size_t heap_unmap_free_segments(heapstate& m)
{
    unchecked_scope own;
    size_t released = 0;
    size_t nsegs = 0;
    // The walk starts after m.seg, so the head segment, which add_segment makes the top's, is
    // never unmapped here.
    segment* pred = &m.seg;
    segment* sp = pred->next;
    while (sp) {
        char* base = sp->base;
        size_t size = sp->size;
        segment* next = sp->next;
        ++nsegs;
        if ((sp->flags & segment_mapped) && !(sp->flags & segment_external)) {
            chunk* p = align_as_chunk(base);
            size_t psize = size_of(p);
            // A segment is released only when its first chunk is free and runs to within top_foot
            // of the segment's end, so the whole segment is one free chunk.
            if (!is_inuse(p) && bytes(p) + psize >= base + size - top_foot) {
                treechunk* tp = as_tree(p);
                // Such a chunk is either the reserve or in a large tree, and it is taken out
                // before unmapping.
                if (p == m.reserve) {
                    m.reserve = nullptr;
                    m.reserve_size = 0;
                } else {
                    unlink_large(m, tp);
                }
                if (system_unmap(base, size)) {
                    released += size;
                    m.footprint -= size;
                    // Setting sp to pred makes the assignment below leave pred unchanged, so the
                    // removed segment is skipped.
                    sp = pred;
                    sp->next = next;
                } else {
                    // If munmap fails, the chunk is put back into the large tree.
                    insert_large(m, tp, psize);
                }
            }
        }
        pred = sp;
        sp = next;
    }
    // release_checks becomes the number of segments walked after the head, but never less than
    // release_check_rate.
    m.release_checks = nsegs > release_check_rate ? nsegs : release_check_rate;
    return released;
}

int heap_trim_top(heapstate& m, size_t pad)
{
    size_t released = 0;
    heap_init_parameters(m);
    if (pad >= max_request || !m.top) return 0;
    unchecked_scope own;
    // The top's foot is kept on top of the requested pad.
    pad += top_foot;
    if (m.top_size > pad) {
        size_t unit = m.params.granularity;
        // Whole granularity units are released, one fewer than the excess spans, so the top stays
        // larger than pad: with unit 4096 and an excess of 10000, that is 3 - 1 = 2 units, or 8192
        // bytes.
        size_t extra = ((m.top_size - pad + (unit - 1)) / unit - 1) * unit;
        segment* sp = segment_holding(m, m.top);
        if (extra != 0 && sp && !(sp->flags & segment_external)) {
            if (sp->flags & segment_mapped) {
                // A mapped segment is shrunk only if no segment record lives inside it; the tail
                // is remapped away or, failing that, unmapped.
                if (sp->size >= extra && !has_segment_link(m, sp)) {
                    size_t newsize = sp->size - extra;
                    if (system_remap(sp->base, sp->size, newsize, false) ||
                        system_unmap(sp->base + newsize, extra))
                        released = extra;
                }
            } else {
                // A release of break_limit or more is cut back below break_limit.
                if (extra >= break_limit) extra = break_limit + 1 - unit;
                char* old_br = system_break_end();
                // The break shrinks only if this segment ends at the area's current end.
                if (old_br == sp->base + sp->size) {
                    char* rel_br = system_break_shrink(extra);
                    char* new_br = system_break_end();
                    // The amount released is how far the end actually moved.
                    if (rel_br && new_br && new_br < old_br)
                        released = static_cast<size_t>(old_br - new_br);
                }
            }
        }
        if (released != 0) {
            sp->size -= released;
            m.footprint -= released;
            // init_top writes a new top_foot at the lowered end.
            init_top(m, m.top, m.top_size - released);
        }
    }
    released += heap_unmap_free_segments(m);
    // A trim that frees nothing while the top is over the trigger raises the trigger to SIZE_MAX,
    // so top_size > trim_trigger stops holding until init_top resets it.
    if (released == 0 && m.top_size > m.trim_trigger) m.trim_trigger = SIZE_MAX;
    return released != 0;
}

int heap_trim(heapstate& m, size_t pad)
{
    heap_init_parameters(m);
    return heap_trim_top(m, pad);
}

void heap_keep_mappings(heapstate& m, bool keep)
{
    if (keep) {
        m.flags |= flag_keep_mappings;
        return;
    }
    // The flag is cleared before draining, so release_mapped unmaps each parked chunk instead of
    // parking it again.
    m.flags &= ~flag_keep_mappings;
    unchecked_scope own;
    while (chunk* p = m.parked) {
        m.parked = p->fd;
        p->head &= ~parked_bit;
        release_mapped(m, p);
    }
}

int heap_prepare_top(heapstate& m, size_t bytes_)
{
    heap_init_parameters(m);
    if (bytes_ >= max_request - page_align(m, 1)) return 0;
    unchecked_scope own;
    size_t nb = pad_request(bytes_);
    if (!m.top || m.top_size <= nb) {
        // a chunk of the heap proper, given straight back: the top is what it leaves
        size_t was = m.flags & flag_use_mapping;
        m.flags &= ~flag_use_mapping;
        size_t dirty;
        void* mem = grow(m, nb, dirty, false);
        m.flags |= was;
        if (!mem) return 0;
        // Disposing the new chunk merges it with the top when the two adjoin.
        dispose_chunk(m, chunk_of(mem), size_of(chunk_of(mem)));
        // If the memory did not join the top, for example because it formed a separate segment,
        // the top is still too small and nothing is populated.
        if (m.top_size <= nb) return 0;
    }
    // the whole pages of the top's first bytes_ bytes
    char* from = bytes(payload(m.top));
    size_t ps = m.params.page_size;
    // Only whole pages after the first page boundary are populated: with ps 4096, from ending in
    // 0x010 and bytes_ 10000, lead is 4080 and one 4096-byte page is written.
    size_t lead = (ps - (reinterpret_cast<uintptr_t>(from) & (ps - 1))) & (ps - 1);
    if (bytes_ > lead) system_populate(from + lead, (bytes_ - lead) & ~(ps - 1));
    return 1;
}

}  // namespace heap_own
