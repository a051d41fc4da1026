// The region-list engine: one implementation behind every labelling routine on line segments
// (whole-volume passes, slice streams, 2D images). Internal header.
//
// Method. Layers (slices in 3D, image rows in 2D) are labelled in order, the rows of a layer in
// order, the segments of a row left to right. Every region keeps one singly linked list of its
// segments in three parts: older layers, the previous layer, the current layer; before_prev ends
// the first part and before_cur the second. Two label layers, one for the previous and one for the
// current layer, give the region of every segment (label_layer below). A segment scans its
// candidate rows with one forward cursor each (stepping back one after every segment), joins the
// region of its first contact, and merges every further region it touches into one survivor: the
// region with the larger n_cur + n_prev, a tie keeping the running one. The loser's segments of
// the last two layers are relabelled, the lists spliced part by part and the loser's head set to
// null. When the region array moves, pointers read from the previous layer's labels are
// corrected by realloc_delta, and pointers written there are stored minus it.
//
// Labels. A label layer holds, row after row, one slot per segment in row order (its columns and
// its region), before each row a slot that every run passes and after it a sentinel slot that no
// run touches. Candidate scans read the columns and the region from one dense array and need no
// bounds test; a layer's labels take (segments + 2 x rows) x 16 bytes, where a map indexed by
// [row][columnstart] would take rows x cols pointers and one cache line per segment. A segment's
// slot is found from its index in its row.
//
// Covers. Under 26, dense rows of up to 8192 columns first meet bitmaps: the candidate rows'
// columns, each row's made once for its layer, and the columns of the slots that name another
// region than the one the first slot names. A run whose window meets no such column cannot
// merge, so it joins that region or opens one at the cost of a few word tests; inside large
// regions and in dense noise nearly all do. Sparse rows are scanned: there the bitmaps cost
// more than they spare (blobs at 5 %: 9-16 % slower).
//
// Instantiating a new routine
// ---------------------------
// A routine is <flavour, neighbourhood, layer> plus a state block:
//
//   flavour F (3D: ls3d/flavours3d.h, 2D: ls2d/engine2d.h):
//     using segment, region, count (type of n_cur / n_prev), volume (records_of gives them);
//     static constexpr bool closes: pack the live regions and close the lists at the end (stat
//       and statbig) or leave the array and the lists as they are (plain);
//     static sum(const region&): n_cur + n_prev in the flavour's own width, for the survivor test;
//     statistics hooks, no_stats's for plain (hidden = faces that a contact hides, 2 x overlap
//       in a face-adjacent row, 0 in a diagonal one):
//       open(r, z, y, s, e), append(r, z, y, s, e, hidden), touch(r, hidden),
//       absorb(survivor, loser, hidden), and widen(r, z, y, s, e, hidden) if label_run<true> is
//       used (slice streams whose runs may touch the region's tail in the same row);
//     clear_totals(volume&), add_totals(volume&, const region&) (no_stats: regions := 0 only);
//     free_regions(array*): the release of the region array.
//   neighbourhood N: candidate rows in join order and the contact reach (3D: nbh_cc6, nbh_cc26;
//     2D: {{-1, 0, true}} with reach 0 for cc4 and 1 for cc8), growth_divisor for the growth test.
//   layer L: what a layer is: layers(v), rows(v) (rows per layer), cols(v), row_array(v, z, y),
//     layer(seg), row(seg), place(seg, z, y) and growth_bound(rows, cols, divisor); for the
//     record utilities of segments/records.h also each_row(v, f) and free_rows(v). 3D
//     layer_slice: a layer is a slice of rows. 2D layer_row: layers = image rows, one row per
//     layer, row_array = &rowtable[z], layer(seg) = seg->row, row(seg) = 0, place sets row := z,
//     growth_bound = (cols + 1) / 2.
//     The hooks get (z, y) = (layer, row in the layer): a 2D flavour takes its image row from z.
//   state: any struct with the fields of labelpassstate (slicestreamstate may order them as it
//     likes and add its own); one static block per flavour or family, or a local one for 2D.
//     It must start zeroed (static storage or {}), so that labels it still holds can be released.
//
// Whole-volume pass: labelpass<F, N, L>(name, volume, region_alloc, state).
// Slice stream (see stream3d/stream.h): begin_regions (first call), then per layer
// reserve_regions + swap the label views; per layer a layer_labeller; per row: put the row's
// array (its runs, count = how many) in place, begin_row(y), make_room(block, count) for the
// records the row may open (it grows the array in the middle of a layer and corrects the labels
// already written), then label_run for each run; finish_regions to close.
#pragma once

#include <emmintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/arrays.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/heap.h"

namespace orvane_engine {

// A row that may touch the run: layer offset, row offset, and whether it shares faces with it.
struct candidate {
    int dz, dy;
    bool face;
};

// The record types of a flavour, from its volume and region records; sum is n_cur + n_prev in
// the flavour's own width for the survivor test (two uint16_t counts add as int).
template <class Volume, class Region>
struct records_of {
    using segment = std::remove_pointer_t<decltype(Region::head)>;
    using region = Region;
    using count = decltype(Region::n_cur);
    using volume = Volume;

    static auto sum(const Region& r) { return r.n_cur + r.n_prev; }
    static void free_regions(array1d<Region>* a) { array1d_free(a); }
};

// The hooks of a flavour without statistics: nothing is counted, the array keeps every record
// handed out and the lists stay open.
struct no_stats {
    static constexpr bool closes = false;
    template <class R> static void open(R&, int, int, int, int) {}
    template <class R> static void append(R&, int, int, int, int, int64_t) {}
    template <class R> static void touch(R&, int64_t) {}
    template <class R> static void absorb(R&, const R&, int64_t) {}
    template <class R> static void widen(R&, int, int, int, int, int64_t) {}
    template <class V> static void clear_totals(V& v) { v.regions = 0; }
    template <class V, class R> static void add_totals(V&, const R&) {}
};

// One segment's label: its columns and its region.
template <class Region>
struct label_slot {
    int32_t columnstart;
    int32_t columnend;
    Region* region;
};

// The labels of one layer: row[y] is the first slot of row y; each row's slots are preceded by a
// slot of columns INT32_MIN and followed by a sentinel (columns INT32_MAX), neither with a region.
template <class Region>
struct label_layer {
    label_slot<Region>* data;
    int64_t capacity;  // slots
    label_slot<Region>** row;
    int rows;
    label_slot<Region>* end;  // after the last row's sentinel, once the layer is labelled
    // the columns of the layer's rows as bitmaps of `words` words a row, made when a dense row
    // below or beside first asks for them (made[y])
    uint64_t* columns;
    uint8_t* made;
    int words;
};

// Working state of a whole-volume pass, one static block per flavour.
template <class Region>
struct labelpassstate {
    ptrdiff_t realloc_delta;
    int32_t regions_used;
    label_layer<Region> labels_a;
    label_layer<Region> labels_b;
    label_layer<Region>* labels_prev;
    label_layer<Region>* labels_cur;
};

// Region counts stay within the 32-bit count of an array.
inline int64_t clamp_records(int64_t n) { return n < 0 ? 0 : n > INT_MAX ? INT_MAX : n; }

inline int64_t saturating_records(int64_t a, int64_t b, int64_t c)
{
    int64_t ab, abc;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return INT_MAX;
    return clamp_records(abc);
}

// The most records a labelling may ever need, plus room that keeps the stated growth test quiet:
// `segments` bounds the segments the volume's rows can hold (each one opens at most one record),
// `bound` is the test's per-layer bound. An array of this many records is never outgrown, and
// regions_used + bound stays below its count, so no test fires on it. Capping the first capacity
// and the growth block here therefore changes no "|" and no growth wherever the uncapped array
// would fit, and lets any region_alloc (2147483647 blocks and more) label a small volume.
inline int64_t most_records(int64_t segments, int64_t bound)
{
    if (segments < 0) segments = 0;
    if (bound < 0) bound = 0;
    return clamp_records(segments + bound + 1);  // both far below 2^62
}

// Records added per growth step: (1 - region_alloc) x rows x layers in automatic mode; a fixed
// region_alloc that proves too small grows by the smallest automatic block, rows x layers; never
// more than `most` (most_records).
inline int64_t growth_block(int region_alloc, int rows, int layers, int64_t most)
{
    int64_t factor = region_alloc <= 0 ? 1 - int64_t{region_alloc} : 1;
    int64_t b = saturating_records(factor, rows, layers);
    if (b > most) b = most;
    return b < 1 ? 1 : b;
}

inline int64_t initial_capacity(int region_alloc, int rows, int layers, int64_t most)
{
    int64_t c = region_alloc >= 1 ? region_alloc : saturating_records(1 - int64_t{region_alloc}, rows, layers);
    return c < most ? c : most;
}

template <class T>
T* shifted(T* p, ptrdiff_t delta)
{
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(delta));
}

// n elements of size bytes, not cleared; an overflowing request ends the run like a refused one.
inline void* allocate_or_exit(const char* func, size_t n, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes)) bytes = SIZE_MAX;
    return heap_resize_or_exit(func, nullptr, bytes ? bytes : 1);
}

// The program's progress mark: one "|" on standard output for every block the region array grows by.
inline void show_growth(int64_t blocks) { console_growth_marks(blocks); }

// Room for `needed` more records before a layer is labelled. With stated_test, one block is added
// when regions_used + bound reaches the capacity; then blocks are added while regions_used +
// needed would not fit. realloc_delta := how far the array moved in all.
template <class State, class Region>
void reserve_regions(const char* func, State& st, array1d<Region>& a, int64_t block, bool stated_test,
                     int64_t bound, int64_t needed)
{
    Region* before = a.data;
    auto grow = [&](int64_t blocks) {
        show_growth(blocks);
        int64_t capacity = clamp_records(a.count + blocks * block);
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(Region);
        // a block kept from an earlier pass may hold the records already
        if (heap_usable_size(a.data) < bytes) a.data = static_cast<Region*>(heap_resize_or_exit(func, a.data, bytes));
        a.count = static_cast<int>(capacity);
    };
    if (stated_test && st.regions_used + bound >= a.count) grow(1);
    int64_t want = int64_t{st.regions_used} + needed;
    if (want > INT_MAX) fatal(func, "region array", "more than 2147483647 regions");
    if (want > a.count) grow((want - a.count + block - 1) / block);
    st.realloc_delta = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(a.data) - reinterpret_cast<uintptr_t>(before));
}

template <class Region>
void release_labels(label_layer<Region>& m)
{
    heap_release(m.data);
    heap_release(m.row);
    heap_release(m.columns);
    heap_release(m.made);
    m = label_layer<Region>{};
}

template <class Region>
void make_labels(const char* func, label_layer<Region>& m, int rows, int64_t slots)
{
    release_labels(m);
    if (slots < 1) slots = 1;  // the labeller makes room for the slots after a layer's last sentinel
    m.data = static_cast<label_slot<Region>*>(allocate_or_exit(func, static_cast<size_t>(slots), sizeof(label_slot<Region>)));
    m.capacity = slots;
    m.row = static_cast<label_slot<Region>**>(allocate_or_exit(func, static_cast<size_t>(rows), sizeof(label_slot<Region>*)));
    m.rows = rows;
}

// Start of a pass or stream: a region array of `capacity` records (the old block is kept when it
// is large enough: the records are written as they are opened, so none is cleared) and the two
// label layers, with room for `slots` slots each (they grow when a layer needs more). Labels the
// state still holds from a stream that was never finished are released.
template <class F, class L, class State>
void begin_regions(const char* func, typename F::volume& v, int64_t capacity, State& st, int64_t slots)
{
    using region = typename F::region;
    auto& a = v.regionarray;
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(region);
    if (!a.data || heap_usable_size(a.data) < bytes) {
        F::free_regions(&a);
        a.data = static_cast<region*>(allocate_or_exit(func, static_cast<size_t>(capacity), sizeof(region)));
    }
    a.count = static_cast<int>(capacity);
    st.realloc_delta = 0;
    st.regions_used = 0;
    const int rows = L::rows(v) > 0 ? L::rows(v) : 0;
    make_labels(func, st.labels_a, rows, slots);
    make_labels(func, st.labels_b, rows, slots);
    st.labels_prev = &st.labels_a;
    st.labels_cur = &st.labels_b;
}

// End of a pass or stream. Closing flavours pack the live records to the front in order of
// creation, sum the totals, shrink the array and link each tail to its record; the plain flavour
// keeps every record handed out and leaves the lists open.
template <class F, class State>
void finish_regions(const char* func, typename F::volume& v, State& st)
{
    using region = typename F::region;
    using segment = typename F::segment;
    auto& a = v.regionarray;
    a.count = st.regions_used;
    F::clear_totals(v);
    if constexpr (F::closes) {
        int live = 0;
        for (int i = 0; i < a.count; i++) {
            if (!a.data[i].head) continue;
            if (live != i) a.data[live] = a.data[i];
            F::add_totals(v, a.data[live]);
            live++;
        }
        a.count = live;
        a.data = static_cast<region*>(heap_resize_or_exit(func, a.data, static_cast<size_t>(live) * sizeof(region)));
        constexpr int ahead = 8;  // the tails lie all over the rows: fetch them early
        for (int i = 0; i < live; i++) {
            if (i + ahead < live) __builtin_prefetch(a.data[i + ahead].tail, 1);
            a.data[i].tail->next = reinterpret_cast<segment*>(&a.data[i]);
        }
    }
    release_labels(st.labels_a);
    release_labels(st.labels_b);
}

// What open() does when the region array is full: nothing (reserve_regions and make_room keep
// room for every record a layer opens, and a full array is refused), or, for callers that grow it
// only where a record is really needed (2D), make room for one more record by a block.
// Both stay opaque to the optimiser (noipa): seen through, they let it keep the labeller's
// cursors in registers across the scans, which spill; the passes ran 5-15 % slower.
struct refuse_when_full {
    template <class Labeller>
    [[gnu::noipa]] void operator()(Labeller&) const
    {
    }
};
struct grow_when_full {
    int64_t block;
    template <class Labeller>
    [[gnu::noipa]] void operator()(Labeller& lab) const
    {
        lab.make_room(block, 1);
    }
};

// Labels the runs of one layer. Made once per layer, after reserve_regions and the view swap;
// when it goes out of scope the layer's labels are complete.
template <class F, class N, class L, class State, class Full = refuse_when_full>
struct layer_labeller {
    using segment = typename F::segment;
    using region = typename F::region;
    using count_t = typename F::count;
    using slot = label_slot<region>;

    static constexpr slot sentinel{INT32_MAX, INT32_MAX, nullptr};
    // before each row's first slot: a cursor that steps back one never leaves the row
    static constexpr slot before_row{INT32_MIN, INT32_MIN, nullptr};
    // scans read up to six slots from a cursor, so up to five past a sentinel: a row outside the
    // volume is six sentinels, five end every layer, and a dense row being labelled starts with
    // four (begin_row)
    static constexpr int lookahead = 6;
    static constexpr int padding = lookahead;
    struct sentinels {
        slot at[1 + padding];
    };
    static constexpr sentinels empty_row = [] {
        sentinels r{};
        r.at[0] = before_row;
        for (int i = 1; i <= padding; i++) r.at[i] = sentinel;
        return r;
    }();

    const char* func;
    State& st;
    typename F::volume& v;
    int z;
    int y = -1;
    int rows;
    ptrdiff_t delta;
    slot* write;        // next slot of the current layer
    bool row_open = false;
    bool dense = false;  // the row's runs lie close together (see scan)
    region* last = nullptr;  // the region of the run labelled last: the guess for the next one
    // Dense rows guess the run before's region and look ahead with six-slot compares only with
    // several candidate rows (3D): with one (2D) the guess misses too often in noise images, whose
    // regions are small at any density the row above can tell, and plain loads cost less.
    static constexpr bool several_rows = N::count > 1;
    // Past the sentinel of the row above in this layer lie the slot before this row and this
    // row's slots, written as its runs are labelled. The six-slot loads of a dense row from a
    // cursor on that sentinel reach four of them: they hold sentinels until a run's slot is
    // written there, so that no load reads a slot never written (no result depends on slots past
    // a sentinel). Sparse rows read at most the slot after a sentinel and write none (writing
    // them in every row measured 0.5-0.9 % slower on blobs at 5 %).
    static constexpr int past_row = lookahead - 2;
    static constexpr bool reads_past_row = several_rows && [] {
        for (const candidate& c : N::rows)
            if (c.dz == 0) return true;
        return false;
    }();
    // The covers (below) only with the four candidate rows of 26: with the two of 6 they cost
    // more than the scans they spare (6 % slower on 256^3 noise), as many runs there meet
    // several regions.
    static constexpr bool uses_covers = N::count > 2;
    static constexpr bool has_padding = !std::has_unique_object_representations_v<region>;
    static constexpr bool counts_faces = !std::is_base_of_v<no_stats, F>;  // the hooks take hidden faces
    const slot* src[N::count] = {};  // the candidate rows' cursors
    Full when_full;

    // Dense rows whose candidate slots mostly name one region (a large region's inside, noise
    // above the density at which one region spans the volume): bitmaps of each candidate row's
    // columns (`columns`, which also give the faces a run hides in the face-adjacent rows), of
    // all of them (`covered`) and of those whose slots name another region (`others`). A run
    // whose window meets no other region cannot merge: it joins that region when covered meets
    // its window, or opens one; only the other runs are scanned, from cursors that may lag
    // behind (the scans skip what ends before the window). Rows of more columns than the bitmaps
    // hold are scanned throughout.
    static constexpr int cover_words = 128;
    using cover = uint64_t[cover_words];
    bool covers = false;  // this row's runs try the covers first
    region* only = nullptr;  // the region of the first candidate slot (a merge it loses names the survivor)
    const uint64_t* columns[N::count];  // each candidate row's columns
    cover covered;                      // all candidate columns
    cover others;                       // those of slots that name another region
    static constexpr cover no_columns = {};

    layer_labeller(const char* func_, State& st_, typename F::volume& v_, int z_, Full when_full_ = {})
        : func(func_), st(st_), v(v_), z(z_), rows(L::rows(v_)), delta(st_.realloc_delta),
          write(st_.labels_cur->data), when_full(when_full_)
    {
        label_layer<region>& m = *st.labels_cur;
        if (m.made) std::memset(m.made, 0, static_cast<size_t>(m.rows));
    }
    layer_labeller(const layer_labeller&) = delete;
    layer_labeller& operator=(const layer_labeller&) = delete;
    ~layer_labeller()
    {
        close_row();
        // the slots a scan or a prefetch may read past the layer's last sentinel (a layer
        // without rows has no row that made room for them)
        ensure_slots(padding - 1);
        st.labels_cur->end = write;
        for (int i = 0; i < padding - 1; i++) write[i] = sentinel;
    }

    // How close together the candidates lie: the segments of row y in the previous layer (the
    // row that the run meets first), or n, the most that row y itself holds, in the first layer
    // (a one-pass builder only knows that bound before it cuts the row).
    int64_t runs_below(int y_, int n) const
    {
        if (z == 0) return n;
        const label_layer<region>& m = *st.labels_prev;
        const slot* stop = y_ + 1 < m.rows ? m.row[y_ + 1] : m.end;
        return stop - m.row[y_] - 1 - (y_ + 1 < m.rows);  // the sentinel, and the next row's first slot
    }

    // Row y's runs are in its row array (count: how many at most will be labelled); its
    // candidate rows are set up. A row outside the volume has no segments.
    void begin_row(int y_)
    {
        close_row();
        const int n = L::row_array(v, z, y_)->count;
        ensure_slots(int64_t{n} + 1 + padding);
        dense = runs_below(y_, n) * dense_period > L::cols(v);
        y = y_;
        row_open = true;
        *write++ = before_row;
        st.labels_cur->row[y] = write;
        if constexpr (reads_past_row)
            if (dense)
                for (int i = 0; i < past_row; i++) write[i] = sentinel;
        for (int i = 0; i < N::count; i++) {
            const candidate c = N::rows[i];
            int zz = z + c.dz, yy = y + c.dy;
            if (zz < 0 || yy < 0 || yy >= rows) {
                src[i] = empty_row.at + 1;
                continue;
            }
            src[i] = (c.dz < 0 ? st.labels_prev : st.labels_cur)->row[yy];
        }
        if constexpr (uses_covers) {
            covers = false;
            if (dense && n > 0 && L::cols(v) <= cover_words * 64) make_covers(std::make_integer_sequence<int, N::count>{});
        }
    }

    // Room for n more records in the middle of a layer: the array grows (show_growth) and the
    // labels already written for this layer follow it; those of the previous layer are corrected
    // through realloc_delta as usual.
    void make_room(int64_t block, int64_t n)
    {
        if (int64_t{st.regions_used} + n <= v.regionarray.count) return;
        const ptrdiff_t before = st.realloc_delta;
        reserve_regions(func, st, v.regionarray, block, false, 0, n);
        const ptrdiff_t d = st.realloc_delta;
        st.realloc_delta = before + d;
        delta = st.realloc_delta;
        if (d == 0) return;
        if (last) last = shifted(last, d);
        if constexpr (uses_covers)
            if (only) only = shifted(only, d);
        for (slot* p = st.labels_cur->data; p < write; p++)
            if (p->region) p->region = shifted(p->region, d);
    }

    // The row's form as label_run takes it: from `dense` at every run, or fixed by a caller that
    // labels each row in a loop of the form `dense` gives (the 2D one-pass rows).
    enum class form { by_row, sparse, dense };

    // Labels one segment of row y, already placed at (z, y). With Widen, a run that begins in the
    // column after its first region's tail in this row widens that tail instead; the result is
    // then false and the segment is not linked (the row's next run takes its place).
    template <bool Widen = false, form Form = form::by_row>
    [[gnu::always_inline]] bool label_run(segment* seg)
    {
        const int s = seg->columnstart, e = seg->columnend;
        // the contact window [lo, hi]; hi stays below the sentinel's columns
        const int lo = s - N::reach;
        const int hi = (e < INT32_MAX - 1 - N::reach ? e : INT32_MAX - 1 - N::reach) + N::reach;
        bool kept = true;
        constexpr auto rows_in_order = std::make_integer_sequence<int, N::count>{};
        region* r = nullptr;
        if constexpr (uses_covers) {
            if (covers) {
                const int a = lo > 0 ? lo : 0, b = hi < L::cols(v) - 1 ? hi : L::cols(v) - 1;
                if (a > b || !any_bit(others, a, b)) return join_only<Widen>(seg, s, e, a, b);
            }
        }
        if (Form == form::by_row ? dense : Form == form::dense) {
            // the window as the six-slot compares take it, made once for all candidate rows
            const __m128i bounds = _mm_setr_epi32(hi, lo - 1, hi, lo - 1);
            if constexpr (several_rows)
                if (as_guessed<Widen>(kept, seg, s, e, lo, bounds, rows_in_order)) return kept;
            scan_all<Widen, true>(r, kept, seg, s, e, lo, hi, bounds, rows_in_order);
        } else {
            scan_all<Widen, false>(r, kept, seg, s, e, lo, hi, __m128i{}, rows_in_order);
        }
        last = r ? r : open(seg, s, e);
        return kept;
    }

private:
    // The covers, for the region of the first candidate slot; the row tries them only when that
    // region has at least half the slots. Faces are counted only for runs that meet no other
    // region, so a face-adjacent row's own columns give them.
    template <int... I>
    [[gnu::noinline]] void make_covers(std::integer_sequence<int, I...>)
    {
        const int words = (L::cols(v) + 63) / 64;
        ((columns[I] = columns_of_row<I>(words)), ...);
        for (int i = 0; i < words; i++) {
            covered[i] = (columns[I][i] | ...);
            others[i] = 0;
        }
        only = nullptr;
        int64_t slots = 0, named = 0;
        (name_row<I>(slots, named), ...);
        covers = 2 * named >= slots;
    }

    // Candidate row I's columns: made from its slots once for its layer (rows outside the volume
    // have none). The slots come in column order, so each word is gathered in a register.
    template <int I>
    const uint64_t* columns_of_row(int words)
    {
        constexpr candidate c = N::rows[I];
        const int zz = z + c.dz, yy = y + c.dy;
        if (zz < 0 || yy < 0 || yy >= rows) return no_columns;
        label_layer<region>& m = c.dz < 0 ? *st.labels_prev : *st.labels_cur;
        if (m.words != words || !m.columns) {
            heap_release(m.columns);
            heap_release(m.made);
            m.columns = static_cast<uint64_t*>(allocate_or_exit(func, static_cast<size_t>(m.rows) * static_cast<size_t>(words), 8));
            m.made = static_cast<uint8_t*>(allocate_or_exit(func, static_cast<size_t>(m.rows), 1));
            std::memset(m.made, 0, static_cast<size_t>(m.rows));
            m.words = words;
        }
        uint64_t* mine = m.columns + static_cast<size_t>(yy) * static_cast<size_t>(words);
        if (m.made[yy]) return mine;
        m.made[yy] = 1;
        for (int i = 0; i < words; i++) mine[i] = 0;
        int word = 0;
        uint64_t bits = 0;
        for (const slot* p = src[I]; p->columnstart != INT32_MAX; p++) {
            const bit_span span(p->columnstart, p->columnend);
            if (span.first != word) {
                mine[word] |= bits;
                bits = 0;
                word = span.first;
            }
            if (span.first == span.last) {
                bits |= span.head & span.tail;
                continue;
            }
            mine[span.first] |= bits | span.head;
            for (int i = span.first + 1; i < span.last; i++) mine[i] = ~uint64_t{0};
            word = span.last;
            bits = span.tail;
        }
        mine[word] |= bits;
        return mine;
    }

    // Counts candidate row I's slots and those that name `only` (the region of the first slot
    // met), and puts the columns of the others into `others`.
    template <int I>
    void name_row(int64_t& slots, int64_t& named)
    {
        constexpr candidate c = N::rows[I];
        const slot* p = src[I];
        if (!only && p->columnstart != INT32_MAX) only = c.dz < 0 ? shifted(p->region, delta) : p->region;
        const region* stored = c.dz < 0 ? shifted(only, -delta) : only;  // as the row stores it
        for (; p->columnstart != INT32_MAX; p++) {
            if (p->region == stored) {
                named++;
                continue;
            }
            set_bits(others, p->columnstart, p->columnend);
        }
        slots += p - src[I];
    }

    // 2 x the columns of [s, e] in the face-adjacent rows: the faces a run hides that meets no
    // other region than `only`.
    template <int... I>
    int64_t faces_hidden(int s, int e, std::integer_sequence<int, I...>) const
    {
        return 2 * ((N::rows[I].face ? bits_in(columns[I], s, e) : 0) + ...);
    }

    // A run whose window [a, b] (within the row) meets no other region than `only`.
    template <bool Widen>
    bool join_only(segment* seg, int s, int e, int a, int b)
    {
        if (a > b || !any_bit(covered, a, b)) {
            last = open(seg, s, e);
            return true;
        }
        int64_t hidden = 0;
        if constexpr (counts_faces) hidden = faces_hidden(s, e, std::make_integer_sequence<int, N::count>{});
        last = only;
        return join<Widen>(only, seg, s, e, hidden);
    }

    // Bits a .. b (a <= b) of a bitmap: the words they lie in, and which bits of the first and
    // the last word they are.
    struct bit_span {
        int first, last;
        uint64_t head, tail;
        bit_span(int a, int b)
            : first(a >> 6), last(b >> 6), head(~uint64_t{0} << (a & 63)), tail(~uint64_t{0} >> (63 - (b & 63)))
        {
        }
    };
    // Bits a .. b of a bitmap: set, any set, how many set.
    static void set_bits(uint64_t* w, int a, int b)
    {
        const bit_span c(a, b);
        if (c.first == c.last) {
            w[c.first] |= c.head & c.tail;
            return;
        }
        w[c.first] |= c.head;
        for (int i = c.first + 1; i < c.last; i++) w[i] = ~uint64_t{0};
        w[c.last] |= c.tail;
    }
    static bool any_bit(const uint64_t* w, int a, int b)
    {
        const bit_span c(a, b);
        if (c.first == c.last) return w[c.first] & c.head & c.tail;
        if (w[c.first] & c.head) return true;
        for (int i = c.first + 1; i < c.last; i++)
            if (w[i]) return true;
        return w[c.last] & c.tail;
    }
    static int64_t bits_in(const uint64_t* w, int a, int b)
    {
        const bit_span c(a, b);
        if (c.first == c.last) return ones(w[c.first] & c.head & c.tail);
        int64_t n = ones(w[c.first] & c.head) + ones(w[c.last] & c.tail);
        for (int i = c.first + 1; i < c.last; i++) n += ones(w[i]);
        return n;
    }
    // the bits set in x, without the popcount instruction of later processors
    static int ones(uint64_t x)
    {
        x -= x >> 1 & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<int>(x * 0x0101010101010101u >> 56);
    }

    void close_row()
    {
        if (!row_open) return;
        *write++ = sentinel;
        row_open = false;
    }

    // Room for n slots after write; a move carries the row starts of this layer along.
    void ensure_slots(int64_t n)
    {
        label_layer<region>& m = *st.labels_cur;
        const int64_t used = write - m.data;
        if (used + n <= m.capacity) return;
        int64_t capacity = m.capacity * 2 > used + n ? m.capacity * 2 : used + n;
        slot* old = m.data;
        m.data = static_cast<slot*>(heap_resize_or_exit(func, m.data, static_cast<size_t>(capacity) * sizeof(slot)));
        m.capacity = capacity;
        write = m.data + used;
        if (m.data == old) return;
        for (int r = 0; r <= y; r++) m.row[r] = m.data + (m.row[r] - old);
    }

    // The common case first, with no branch on the data: every contact of the run in every
    // candidate row names the region that the run before it ended in (in a large region, and
    // in noise, all of them do), or there is no contact at all. The run then joins that region,
    // with all the faces its contacts hide, or opens one, and the cursors step on as the scans
    // would step them. Anything else (false) is left to the scans, in order, from the same
    // cursors. (A second guess, the first contact's region, took 85 % of the runs of noise at 6
    // here instead of 69 %, and measured no faster: the scans of those runs branch little.)
    struct look {
        const slot* p;      // after the long skips
        int w;              // p[0 .. w-1] start within the window's reach
        unsigned contacts;  // bit 2j: p[j] is a contact
        bool sure;          // the contacts end among the six and all name the guess
    };

    template <bool Widen, int... I>
    [[gnu::always_inline]] bool as_guessed(bool& kept, segment* seg, int s, int e, int lo, __m128i bounds, std::integer_sequence<int, I...>)
    {
        // the guess as each layer's labels store it
        const uintptr_t guess = reinterpret_cast<uintptr_t>(last);
        const __m128i named[2] = {_mm_set1_epi64x(static_cast<long long>(guess - static_cast<uintptr_t>(delta))),
                                  _mm_set1_epi64x(static_cast<long long>(guess))};
        look at[N::count];
        (look_at<I>(at[I], bounds, named[N::rows[I].dz < 0 ? 0 : 1]), ...);
        if (!(at[I].sure & ...)) return false;
        if ((at[I].contacts | ...)) {
            int64_t hidden = 0;
            if constexpr (counts_faces) ((hidden += hidden_in<I>(at[I], s, e, lo)), ...);
            kept = join<Widen>(last, seg, s, e, hidden);
        } else {
            last = open(seg, s, e);
        }
        ((src[I] = at[I].p + at[I].w - 1), ...);  // a contact may touch the next run too
        return true;
    }

    // One round of loads of six slots from the row's cursor: their columns against the window
    // and their regions against the guess (as the row stores it).
    template <int I>
    [[gnu::always_inline]] void look_at(look& at, __m128i bounds, __m128i named) const
    {
        const slot* p = src[I];
        unsigned cols = beyond(p, bounds);
        while (!(cols & 0xAAA)) {  // all six end before the window (the sentinel ends each row)
            p += 6;
            cols = beyond(p, bounds);
        }
        unsigned same = 0;
        for (int k = 0; k < 3; k++) same |= bits_of(_mm_cmpeq_epi32(regions_of(p + 2 * k), named)) << 4 * k;
        // the slots are sorted up to the row's sentinel, so both bits of beyond() hold from some
        // slot on; the contacts have the second and lie before the first slot with the first
        const unsigned after = cols & 0x555;
        const unsigned contacts = cols >> 1 & ((after & (0u - after)) - 1) & 0x555;
        const unsigned named_by = same & same >> 1;  // both halves of the pointer
        const int w = __builtin_ctz((cols & 0x555) | 0x1000) >> 1;
        at = look{p, w, contacts, static_cast<bool>((cols >> 10 & 1) & !(contacts & ~named_by))};
    }

    // 2 x the columns that the contacts of a face-adjacent row share with [s, e], in 64 bits: the
    // sum of min(e, ce) - max(s, cs) + 1 over the slots before p[w] that end at or after lo.
    template <int I>
    static int64_t hidden_in(const look& at, int s, int e, int lo)
    {
        if constexpr (!N::rows[I].face) {
            return 0;
        } else {
            const __m128i run = _mm_setr_epi32(s, e, s, e);
            const __m128i odd = _mm_setr_epi32(0, -1, 0, -1);
            const __m128i low = _mm_setr_epi32(-1, 0, -1, 0);
            const __m128i reach = _mm_set1_epi32(lo - 1);
            const __m128i w = _mm_set1_epi32(at.w);
            __m128i sum = _mm_setzero_si128();
            for (int k = 0; k < 3; k++) {
                const __m128i cols = columns_of(at.p + 2 * k);
                // max(s, cs) and min(e, ce) of both slots, then min - max + 1 in the low halves
                const __m128i take = _mm_xor_si128(_mm_cmpgt_epi32(cols, run), odd);
                const __m128i clip = _mm_or_si128(_mm_and_si128(take, cols), _mm_andnot_si128(take, run));
                const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_srli_epi64(clip, 32), clip), _mm_set1_epi32(1));
                // a contact: it ends at or after lo (lanes 1 and 3 spread over their slot) and lies before p[w]
                const __m128i ends = _mm_shuffle_epi32(_mm_cmpgt_epi32(cols, reach), _MM_SHUFFLE(3, 3, 1, 1));
                const __m128i before_w = _mm_cmpgt_epi32(w, _mm_setr_epi32(2 * k, 2 * k, 2 * k + 1, 2 * k + 1));
                sum = _mm_add_epi64(sum, _mm_and_si128(_mm_and_si128(n, low), _mm_and_si128(ends, before_w)));
            }
            const int64_t h = _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
            return 2 * h;
        }
    }

    // Bits of the six slots from p, two a slot: bit 2j where p[j] starts after hi, bit 2j + 1
    // where it ends at or after lo. SSE2 compares of the slots' column pairs against
    // bounds = (hi, lo - 1, hi, lo - 1), two slots a compare.
    static unsigned beyond(const slot* p, __m128i bounds)
    {
        unsigned m = 0;
        for (int k = 0; k < 3; k++) m |= bits_of(_mm_cmpgt_epi32(columns_of(p + 2 * k), bounds)) << 4 * k;
        return m;
    }

    // (columnstart, columnend) of the slots p and p + 1, and their two regions.
    static __m128i columns_of(const slot* p)
    {
        static_assert(sizeof(slot) == 16 && offsetof(slot, columnstart) == 0 && offsetof(slot, columnend) == 4);
        return _mm_unpacklo_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    }
    static __m128i regions_of(const slot* p)
    {
        return _mm_unpackhi_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    }
    // One bit for each 32-bit lane of a compare.
    static unsigned bits_of(__m128i m) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m))); }

    template <bool Widen, bool Dense, int... I>
    void scan_all(region*& r, bool& kept, segment* seg, int s, int e, int lo, int hi, __m128i bounds,
                  std::integer_sequence<int, I...>)
    {
        (scan<Widen, Dense, I>(r, kept, seg, s, e, lo, hi, bounds), ...);
    }

    // Scans one candidate row for the run [s, e]: a skip over the candidates that end before it,
    // then its contacts in order. Where runs are long, the loops' branches follow a regular
    // pattern and the processor runs ahead of them; where runs are short and close together
    // (Dense: a row of more runs than cols / dense_period), they are taken at random, so the
    // common cases there (at most two contacts, all with the running region once it is known)
    // take no data-dependent branch: the skip and the contact count come from one round of
    // loads of the next slots (a sentinel ends each row, and slots after it are never counted).
    // Anything else goes on, in order, in the loop. (That counting on sparse rows too measured
    // 1.2-1.45x slower on blobs: there the loops' branches are the cheaper form.)
    static constexpr int dense_period = 16;

    template <bool Widen, bool Dense, int I>
    void scan(region*& r, bool& kept, segment* seg, int s, int e, int lo, int hi, __m128i bounds)
    {
        constexpr candidate c = N::rows[I];
        const slot*& cur = src[I];
        const slot* p = cur;
        auto label = [&](const slot& x) {
            region* q = x.region;
            if constexpr (c.dz < 0) q = shifted(q, delta);  // + realloc_delta: the array may have moved
            return q;
        };
        auto hidden_by = [&](const slot& x) -> int64_t {
            if constexpr (!c.face) return 0;
            int l = s > x.columnstart ? s : x.columnstart;
            int h = e < x.columnend ? e : x.columnend;
            return 2 * (int64_t{h} - l + 1);  // 0 for a touch one column apart; 64 bits: runs may be wide
        };
        if constexpr (Dense) {
        // one round of loads of the next slots (six in 3D, five in 2D): how many end before the
        // run (skip), how many of them and the ones after start within its reach (the slots are
        // sorted, so both are leading runs of slots)
        int skip;
        unsigned within;
        bool more;  // every slot looked at ends before the run
        if constexpr (several_rows) {
            const unsigned m = beyond(p, bounds);
            skip = __builtin_ctz((m & 0xAAA) | 0x2000) >> 1;  // 0 to 6
            within = ((1u << (__builtin_ctz((m & 0x555) | 0x1000) >> 1)) - 1) >> skip;
            more = skip > 3;
        } else {
            unsigned before = 0;
            within = 0;
            for (int j = 0; j < 5; j++) {
                if (j < 3) before |= unsigned{p[j].columnend < lo} << j;
                within |= unsigned{p[j].columnstart <= hi} << j;
            }
            skip = __builtin_ctz(~before);  // 0 to 3
            within >>= skip;
            more = skip == 3;
        }
        p += skip;
        if (more) {
            while (p->columnend < lo) p++;  // the sentinel stops the loop
            within = unsigned{p[0].columnstart <= hi} | unsigned{p[1].columnstart <= hi} << 1 |
                     unsigned{p[2].columnstart <= hi} << 2;
        }
        const bool d0 = within & 1, d1 = within >> 1 & 1, d2 = within >> 2 & 1;
        if (!(d0 & d1 & d2)) {
            const int k = int{d0} + int{d0 & d1};
            region* q0 = label(p[0]);
            region* q1 = label(p[1]);
            int64_t h0 = d0 ? hidden_by(p[0]) : 0;
            int64_t h1 = (d0 & d1) ? hidden_by(p[1]) : 0;
            bool joined = false;
            if (!r && d0) {
                r = q0;
                kept = join<Widen>(r, seg, s, e, h0);
                joined = true;
                h0 = 0;
            }
            if ((!d0 | (q0 == r)) & (!(d0 & d1) | (q1 == r))) {
                if (k) F::touch(*r, h0 + h1);
                p += k;
                cur = p - 1;
                return;
            }
            if (joined) p++;  // a merge follows: go on in order after the contact joined
        }
        } else {
            // mostly one candidate to skip (the one stepped back to): no branch for up to two
            const bool b0 = p[0].columnend < lo, b1 = p[1].columnend < lo;
            p += int{b0} + int{b0 & b1};
            if (b0 & b1)
                while (p->columnend < lo) p++;  // the sentinel stops both loops
        }
        while (p->columnstart <= hi) {
            region* q = label(*p);
            const int64_t hidden = hidden_by(*p);
            p++;
            if (!r) {
                r = q;
                kept = join<Widen>(r, seg, s, e, hidden);
            } else if (q == r) {
                F::touch(*r, hidden);
            } else {
                r = merge(r, q, hidden);
            }
        }
        // step back one: that candidate may touch the next segment too
        cur = p - 1;
    }

    // The first segment of a region in this layer. The branch stays: a form with conditional
    // moves measured 3-4 % slower. In slices of many dense segments the tail's layer is a cache
    // miss (512 x 512 noise at 6: an eighth of the pass); fetching the next row's tails ahead
    // won 4-5 % of the passes there but cost up to as much in the slice streams.
    void shift(region* r)
    {
        if (L::layer(r->tail) < z) {
            r->before_prev = r->before_cur;
            r->before_cur = r->tail;
            r->n_prev = r->n_cur;
            r->n_cur = 0;
        }
    }

    template <bool Widen>
    [[gnu::always_inline]] bool join(region* r, segment* seg, int s, int e, int64_t hidden)
    {
        shift(r);
        if constexpr (Widen) {
            segment* t = r->tail;
            if (L::layer(t) == z && L::row(t) == y && int{t->columnend} == s - 1) {
                // t is this row's last labelled segment, so its slot is the last one written
                F::widen(*r, z, y, s, e, hidden);
                t->columnend = seg->columnend;
                write[-1].columnend = e;
                return false;
            }
        }
        r->tail->next = seg;
        r->tail = seg;
        r->n_cur = static_cast<count_t>(r->n_cur + 1);
        F::append(*r, z, y, s, e, hidden);
        *write++ = slot{s, e, r};
        return true;
    }

    region* open(segment* seg, int s, int e)
    {
        auto& a = v.regionarray;
        if (st.regions_used >= a.count) {
            when_full(*this);
            // never write past the array
            if (st.regions_used >= a.count) fatal(func, "region array", "no room for a new region");
        }
        region* r = &a.data[st.regions_used++];
        // padding bytes too: records are copied and compared whole
        if constexpr (has_padding) std::memset(static_cast<void*>(r), 0, sizeof(region));
        r->head = r->tail = r->before_prev = r->before_cur = seg;
        r->n_cur = 1;
        r->n_prev = 0;
        F::open(*r, z, y, s, e);
        *write++ = slot{s, e, r};
        return r;
    }

    // The slot of a labelled segment of layer zz (z or z - 1).
    slot* slot_of(const segment* t, int zz)
    {
        const int ty = L::row(t);
        const label_layer<region>& m = zz == z ? *st.labels_cur : *st.labels_prev;
        return m.row[ty] + (t - L::row_array(v, zz, ty)->data);
    }

    enum kind { older, previous, current };
    kind kind_of(const region* r) const
    {
        int h = L::layer(r->head);
        return h == z ? current : h == z - 1 ? previous : older;
    }

    // The loser's segments of the previous layer (rows from y - 1 on) and of the current layer
    // now name the survivor.
    void relabel(const region* l, region* w)
    {
        if (L::layer(l->before_prev) == z) {
            for (segment* t = l->before_prev;; t = t->next) {
                slot_of(t, z)->region = w;
                if (t == l->tail) break;
            }
            return;
        }
        region* stored = shifted(w, -delta);  // read back with + realloc_delta
        segment* t = L::layer(l->before_prev) == z - 1 ? l->before_prev : l->before_prev->next;
        for (;; t = t->next) {
            if (L::row(t) >= y - 1) slot_of(t, z - 1)->region = stored;
            if (t == l->before_cur) break;
        }
        if (l->tail == l->before_cur) return;
        for (t = l->before_cur->next;; t = t->next) {
            slot_of(t, z)->region = w;
            if (t == l->tail) break;
        }
    }

    // The lists of the running region and the other one made one; its fields go to the survivor.
    void splice(region* running, region* other, region* survivor)
    {
        const kind kr = kind_of(running), ko = kind_of(other);
        segment *head, *bp, *bc;
        if (kr == current) {
            other->tail->next = running->head;
            head = other->head, bp = other->before_prev, bc = other->before_cur;
        } else {
            other->tail->next = running->before_cur->next;  // start of the running region's current part
            if (ko == current) {
                running->before_cur->next = other->head;
                head = running->head, bp = running->before_prev, bc = running->before_cur;
            } else if (kr == older && ko == older) {
                running->before_cur->next = other->before_cur->next;
                other->before_cur->next = running->before_prev->next;
                running->before_prev->next = other->before_prev->next;
                other->before_prev->next = running->head;
                head = other->head, bp = running->before_prev, bc = running->before_cur;
            } else if (kr == older) {
                running->before_cur->next = other->before_cur->next;
                other->before_cur->next = running->before_prev->next;
                running->before_prev->next = other->head;
                head = running->head, bp = running->before_prev, bc = running->before_cur;
            } else if (ko == older) {
                running->before_cur->next = other->before_cur->next;
                other->before_cur->next = running->head;
                head = other->head, bp = other->before_prev, bc = running->before_cur;
            } else {
                running->before_cur->next = other->head;
                head = running->head, bp = running->before_prev, bc = other->before_cur;
            }
        }
        survivor->tail = running->tail;
        survivor->head = head;
        survivor->before_prev = bp;
        survivor->before_cur = bc;
    }

    // Out of line: merges are rare, and inlined into the scans they took registers from the
    // cursors and the run's bounds there (the 64-bit pass on blobs at 6 spilled them).
    [[gnu::noinline]] region* merge(region* r, region* q, int64_t hidden)
    {
        shift(q);
        region *w = r, *l = q;
        if (F::sum(*r) < F::sum(*q)) w = q, l = r;
        relabel(l, w);
        if constexpr (uses_covers)
            if (l == only) only = w;
        w->n_cur = static_cast<count_t>(w->n_cur + l->n_cur);
        w->n_prev = static_cast<count_t>(w->n_prev + l->n_prev);
        F::absorb(*w, *l, hidden);
        splice(r, q, w);
        l->head = nullptr;
        return w;
    }
};

// A whole-volume pass over finished rows.
template <class F, class N, class L, class State>
void labelpass(const char* func, typename F::volume* v, int region_alloc, State& st)
{
    const int layers = L::layers(*v) > 0 ? L::layers(*v) : 0;
    const int rows = L::rows(*v) > 0 ? L::rows(*v) : 0, cols = L::cols(*v);
    const int64_t bound = L::growth_bound(rows, cols, N::growth_divisor);
    auto layer_segments = [&](int z) {
        int64_t n = 0;
        for (int y = 0; y < rows; y++) n += L::row_array(*v, z, y)->count;
        return n;
    };
    int64_t fullest = 0, segments = 0;
    for (int z = 0; z < layers; z++) {
        int64_t n = layer_segments(z);
        if (n > fullest) fullest = n;
        segments += n;
    }
    // what rows of runs apart can hold, or more where the rows hold more
    const int64_t can_hold = saturating_records(layers, rows, (int64_t{cols} + 1) / 2);
    const int64_t most = most_records(segments > can_hold ? segments : can_hold, bound);
    const int64_t block = growth_block(region_alloc, rows, layers, most);
    begin_regions<F, L>(func, *v, initial_capacity(region_alloc, rows, layers, most), st,
                        fullest + 2 * int64_t{rows} + layer_labeller<F, N, L, State>::padding);
    for (int z = 0; z < layers; z++) {
        reserve_regions(func, st, v->regionarray, block, z >= 1 && region_alloc <= 0, bound, layer_segments(z));
        if (z >= 1) std::swap(st.labels_prev, st.labels_cur);
        layer_labeller<F, N, L, State> lab(func, st, *v, z);
        for (int y = 0; y < rows; y++) {
            lab.begin_row(y);
            auto* row = L::row_array(*v, z, y);
            typename F::segment* seg = row->data;
            for (int i = 0, n = row->count; i < n; i++, seg++) {
                L::place(seg, z, y);
                // a link left by an earlier pass or list would outlive the records it led to
                seg->next = nullptr;
                lab.label_run(seg);
            }
        }
    }
    finish_regions<F>(func, *v, st);
}

}  // namespace orvane_engine
