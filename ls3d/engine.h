// The region-list engine: one implementation behind every labelling routine on line segments
// (whole-volume passes, slice streams, 2D images). Internal header.
//
// Method. Layers (slices in 3D, image rows in 2D) are labelled in order, the rows of a layer in
// order, the segments of a row left to right. Every region keeps one singly linked list of its
// segments in three parts: older layers, the previous layer, the current layer; before_prev ends
// the first part and before_cur the second. Two label maps, one per layer, indexed by
// [row][columnstart], give the region of every segment of the previous and of the current layer.
// A segment scans its candidate rows with one forward cursor each (stepping back one after every
// segment), joins the region of its first contact, and merges every further region it touches
// into one survivor: the region with the larger n_cur + n_prev, a tie keeping the running one.
// The loser's segments of the last two layers are relabelled, the lists spliced part by part and
// the loser's head set to null. When the region array moves, pointers read from the previous
// layer's map are corrected by realloc_delta, and pointers written there are stored minus it.
//
// Instantiating a new routine
// ---------------------------
// A routine is <flavour, neighbourhood, layer> plus a state block:
//
//   flavour F (see ls3d/flavours3d.h, flavour_statbig):
//     using segment, region, count (type of n_cur / n_prev), volume, maps (label-map record);
//     static constexpr bool closes: pack the live regions and close the lists at the end (stat
//       and statbig) or leave the array and the lists as they are (plain);
//     static sum(const region&): n_cur + n_prev in the flavour's own width, for the survivor test;
//     statistics hooks, empty for plain (hidden = faces that a contact hides, 2 x overlap in a
//       face-adjacent row, 0 in a diagonal one):
//       open(r, z, y, s, e), append(r, z, y, s, e, hidden), touch(r, hidden),
//       absorb(survivor, loser, hidden), and widen(r, z, y, s, e, hidden) if label_run<true> is
//       used (slice streams whose runs may touch the region's tail in the same row);
//     clear_totals(volume&), add_totals(volume&, const region&) (plain: regions := 0 only);
//     make_regions(n), free_regions(array*), make_maps(rows, cols), free_maps(maps*): the named
//       array functions (region3dstatbigarray_make, region3dstatbigptrvolume_make (2, rows, cols)).
//   neighbourhood N: candidate rows in join order and the contact reach (nbh_cc6, nbh_cc26 here;
//     2D: {{-1, 0, true}} with reach 0 for cc4 and 1 for cc8), growth_divisor for the growth test.
//   layer L: what a layer is: layers(v), rows(v) (rows per layer), cols(v), row_array(v, z, y),
//     layer(seg), row(seg), place(seg, z, y), view(maps, i) (row table of map layer i) and
//     growth_bound(rows, cols, divisor). layer_slice here (3D). A 2D layer_row: layers = image
//     rows, one row per layer, row_array = &rowtable[z], layer(seg) = seg->row, row(seg) = 0,
//     place sets row := z, view(maps, i) = maps.row + i (a one-row table), growth_bound =
//     (cols + 1) / 2. The hooks get (z, y) = (layer, row in the layer): a 2D flavour takes its
//     image row from z.
//   state: any struct with the fields of labelpassstate (slicestreamstate may order them as it
//     likes); one static block per flavour or family, or a local one for 2D.
//
// Whole-volume pass: labelpass<F, N, L>(name, volume, region_alloc, state).
// Slice stream: begin_regions (first call), then per slice reserve_regions + swap the views, and
// per row layer_labeller::begin_row and label_run for each run as it is cut; finish_regions to
// close. A stream cannot count a slice's runs before cutting it: reserve the worst case it can
// open (rows x ((cols + 1) / 2) for two-valued rows) so that no record is written past the count;
// label_run refuses (fatal) to open a record beyond it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/arrays.h"
#include "base/fatal.h"
#include "base/heap.h"

namespace orvane_engine {

// A row that may touch the run: layer offset, row offset, and whether it shares faces with it.
struct candidate {
    int dz, dy;
    bool face;
};

// slice z-1: (y) face                                slice z: (y-1) face
struct nbh_cc6 {
    static constexpr int reach = 0;
    static constexpr int growth_divisor = 2;
    static constexpr int count = 2;
    static constexpr candidate rows[count] = {{-1, 0, true}, {0, -1, true}};
};

// slice z-1: (y-1) diag  (y) face  (y+1) diag       slice z: (y-1) face
struct nbh_cc26 {
    static constexpr int reach = 1;
    static constexpr int growth_divisor = 4;
    static constexpr int count = 4;
    static constexpr candidate rows[count] = {{-1, -1, false}, {-1, 0, true}, {-1, 1, false}, {0, -1, true}};
};

// 3D: a layer is a slice of rows.
struct layer_slice {
    template <class V> static int layers(const V& v) { return v.slices; }
    template <class V> static int rows(const V& v) { return v.rows; }
    template <class V> static int cols(const V& v) { return v.cols; }
    template <class V> static auto* row_array(V& v, int z, int y) { return &v.slicetable[z][y]; }
    template <class S> static int layer(const S* s) { return s->slice; }
    template <class S> static int row(const S* s) { return s->row; }
    template <class S> static void place(S* s, int z, int y)
    {
        s->slice = static_cast<decltype(s->slice)>(z);
        s->row = static_cast<decltype(s->row)>(y);
    }
    template <class M> static auto view(const M& maps, int i) { return maps.slice[i]; }
    static int64_t growth_bound(int rows, int cols, int divisor) { return int64_t{rows} * cols / divisor; }
};

// Working state of a whole-volume pass, one static block per flavour.
template <class Region, class Maps>
struct labelpassstate {
    ptrdiff_t realloc_delta;
    int32_t regions_used;
    Maps label_maps;
    matrix2d<Region*> labels_a;  // only the row table is used
    matrix2d<Region*> labels_b;
    matrix2d<Region*>* labels_prev;
    matrix2d<Region*>* labels_cur;
};

// Region counts stay within the 32-bit count of an array.
inline int64_t clamp_records(int64_t n) { return n < 0 ? 0 : n > INT_MAX ? INT_MAX : n; }

inline int64_t saturating_records(int64_t a, int64_t b, int64_t c)
{
    int64_t ab, abc;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return INT_MAX;
    return clamp_records(abc);
}

// Records added per growth step: (1 - region_alloc) x rows x layers in automatic mode; a fixed
// region_alloc that proves too small grows by the smallest automatic block, rows x layers.
inline int64_t growth_block(int region_alloc, int rows, int layers)
{
    int64_t factor = region_alloc <= 0 ? 1 - int64_t{region_alloc} : 1;
    int64_t b = saturating_records(factor, rows, layers);
    return b < 1 ? 1 : b;
}

inline int64_t initial_capacity(int region_alloc, int rows, int layers)
{
    return region_alloc >= 1 ? region_alloc : saturating_records(1 - int64_t{region_alloc}, rows, layers);
}

template <class T>
T* shifted(T* p, ptrdiff_t delta)
{
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(delta));
}

// Room for `needed` more records before a layer is labelled. With stated_test, one block is added
// when regions_used + bound reaches the capacity; then blocks are added while regions_used +
// needed would not fit. "|" per block. realloc_delta := how far the array moved in all.
template <class State, class Region>
void reserve_regions(const char* func, State& st, array1d<Region>& a, int64_t block, bool stated_test,
                     int64_t bound, int64_t needed)
{
    Region* before = a.data;
    auto grow = [&](int64_t blocks) {
        for (int64_t i = 0; i < blocks; i++) std::fputs("|", stdout);
        int64_t capacity = clamp_records(a.count + blocks * block);
        a.data = static_cast<Region*>(heap_resize_or_exit(func, a.data, static_cast<size_t>(capacity) * sizeof(Region)));
        a.count = static_cast<int>(capacity);
    };
    if (stated_test && st.regions_used + bound >= a.count) grow(1);
    int64_t want = int64_t{st.regions_used} + needed;
    if (want > INT_MAX) fatal(func, "region array", "more than 2147483647 regions");
    if (want > a.count) grow((want - a.count + block - 1) / block);
    st.realloc_delta = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(a.data) - reinterpret_cast<uintptr_t>(before));
}

// Start of a pass or stream: a fresh region array, the label maps and their views.
template <class F, class L, class State>
void begin_regions(typename F::volume& v, int64_t capacity, State& st)
{
    F::free_regions(&v.regionarray);
    v.regionarray = F::make_regions(static_cast<int>(capacity));
    st.realloc_delta = 0;
    st.regions_used = 0;
    st.label_maps = F::make_maps(L::rows(v), L::cols(v));
    st.labels_a = {};
    st.labels_b = {};
    st.labels_a.row = L::view(st.label_maps, 0);
    st.labels_b.row = L::view(st.label_maps, 1);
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
        for (int i = 0; i < live; i++) a.data[i].tail->next = reinterpret_cast<segment*>(&a.data[i]);
    }
    F::free_maps(&st.label_maps);
}

// Labels the runs of one layer. Made once per layer, after reserve_regions and the view swap.
template <class F, class N, class L, class State>
struct layer_labeller {
    using segment = typename F::segment;
    using region = typename F::region;
    using count_t = typename F::count;

    struct source {
        const segment* seg;
        int count;
        int cursor;
        region** labels;  // map row of the candidate row
    };

    const char* func;
    State& st;
    typename F::volume& v;
    int z;
    int y = 0;
    int rows;
    ptrdiff_t delta;
    region** labels_row = nullptr;  // current map, row y
    source src[N::count] = {};
    // Called when open() finds the region array full, for callers that grow it in the middle of
    // a layer (they correct realloc_delta, delta and the current map's entries of the layer);
    // null: the refusal below.
    void (*when_full)(layer_labeller& lab, void* context) = nullptr;
    void* when_full_context = nullptr;

    layer_labeller(const char* func_, State& st_, typename F::volume& v_, int z_)
        : func(func_), st(st_), v(v_), z(z_), rows(L::rows(v_)), delta(st_.realloc_delta)
    {
    }

    // Candidate rows of row y; a row outside the volume has no segments.
    void begin_row(int y_)
    {
        y = y_;
        labels_row = st.labels_cur->row[y];
        for (int i = 0; i < N::count; i++) {
            const candidate c = N::rows[i];
            int zz = z + c.dz, yy = y + c.dy;
            if (zz < 0 || yy < 0 || yy >= rows) {
                src[i] = source{nullptr, 0, 0, nullptr};
                continue;
            }
            auto* row = L::row_array(v, zz, yy);
            src[i] = source{row->data, row->count, 0, (c.dz < 0 ? st.labels_prev : st.labels_cur)->row[yy]};
        }
    }

    // Labels one segment of row y, already placed at (z, y). With Widen, a run that begins in the
    // column after its first region's tail in this row widens that tail instead; the result is
    // then false and the segment is not linked.
    template <bool Widen = false>
    bool label_run(segment* seg)
    {
        const int s = seg->columnstart, e = seg->columnend;
        region* r = nullptr;
        bool kept = true;
        scan_all<Widen>(r, kept, seg, s, e, std::make_integer_sequence<int, N::count>{});
        if (!r) open(seg, s, e);
        return kept;
    }

private:
    template <bool Widen, int... I>
    void scan_all(region*& r, bool& kept, segment* seg, int s, int e, std::integer_sequence<int, I...>)
    {
        (scan<Widen, I>(r, kept, seg, s, e), ...);
    }

    template <bool Widen, int I>
    void scan(region*& r, bool& kept, segment* seg, int s, int e)
    {
        constexpr candidate c = N::rows[I];
        source& row = src[I];
        int cur = row.cursor;
        const int n = row.count;
        if (cur >= n) return;
        const segment* cand = row.seg;
        while (cur < n && int{cand[cur].columnend} < s - N::reach) cur++;
        while (cur < n && int{cand[cur].columnstart} <= e + N::reach) {
            const segment& hit = cand[cur++];
            region* q = row.labels[hit.columnstart];
            if constexpr (c.dz < 0) q = shifted(q, delta);  // + realloc_delta: the array may have moved
            int hidden = 0;
            if constexpr (c.face) {
                int lo = s > int{hit.columnstart} ? s : int{hit.columnstart};
                int hi = e < int{hit.columnend} ? e : int{hit.columnend};
                hidden = 2 * (hi - lo + 1);  // 0 for a touch one column apart
            }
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
        row.cursor = cur > 0 ? cur - 1 : 0;
    }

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
    bool join(region* r, segment* seg, int s, int e, int hidden)
    {
        shift(r);
        if constexpr (Widen) {
            segment* t = r->tail;
            if (L::layer(t) == z && L::row(t) == y && int{t->columnend} == s - 1) {
                F::widen(*r, z, y, s, e, hidden);
                t->columnend = seg->columnend;
                return false;
            }
        }
        r->tail->next = seg;
        r->tail = seg;
        r->n_cur = static_cast<count_t>(r->n_cur + 1);
        F::append(*r, z, y, s, e, hidden);
        labels_row[s] = r;
        return true;
    }

    void open(segment* seg, int s, int e)
    {
        auto& a = v.regionarray;
        if (st.regions_used >= a.count && when_full) when_full(*this, when_full_context);
        // reserve_regions keeps room for every record a layer can open; never write past it
        if (st.regions_used >= a.count) fatal(func, "region array", "no room for a new region");
        region* r = &a.data[st.regions_used++];
        r->head = r->tail = r->before_prev = r->before_cur = seg;
        r->n_cur = 1;
        r->n_prev = 0;
        F::open(*r, z, y, s, e);
        labels_row[s] = r;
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
        matrix2d<region*>& cur_map = *st.labels_cur;
        if (L::layer(l->before_prev) == z) {
            for (segment* t = l->before_prev;; t = t->next) {
                cur_map.row[L::row(t)][t->columnstart] = w;
                if (t == l->tail) break;
            }
            return;
        }
        matrix2d<region*>& prev_map = *st.labels_prev;
        region* stored = shifted(w, -delta);  // read back with + realloc_delta
        segment* t = L::layer(l->before_prev) == z - 1 ? l->before_prev : l->before_prev->next;
        for (;; t = t->next) {
            if (L::row(t) >= y - 1) prev_map.row[L::row(t)][t->columnstart] = stored;
            if (t == l->before_cur) break;
        }
        if (l->tail == l->before_cur) return;
        for (t = l->before_cur->next;; t = t->next) {
            cur_map.row[L::row(t)][t->columnstart] = w;
            if (t == l->tail) break;
        }
    }

    // x: the running region, y_: the other; the combined list's fields go to the survivor.
    void splice(region* x, region* y_, region* w)
    {
        const kind kx = kind_of(x), ky = kind_of(y_);
        segment *head, *bp, *bc;
        if (kx == current) {
            y_->tail->next = x->head;
            head = y_->head, bp = y_->before_prev, bc = y_->before_cur;
        } else {
            y_->tail->next = x->before_cur->next;  // start of x's current part
            if (ky == current) {
                x->before_cur->next = y_->head;
                head = x->head, bp = x->before_prev, bc = x->before_cur;
            } else if (kx == older && ky == older) {
                x->before_cur->next = y_->before_cur->next;
                y_->before_cur->next = x->before_prev->next;
                x->before_prev->next = y_->before_prev->next;
                y_->before_prev->next = x->head;
                head = y_->head, bp = x->before_prev, bc = x->before_cur;
            } else if (kx == older) {
                x->before_cur->next = y_->before_cur->next;
                y_->before_cur->next = x->before_prev->next;
                x->before_prev->next = y_->head;
                head = x->head, bp = x->before_prev, bc = x->before_cur;
            } else if (ky == older) {
                x->before_cur->next = y_->before_cur->next;
                y_->before_cur->next = x->head;
                head = y_->head, bp = y_->before_prev, bc = x->before_cur;
            } else {
                x->before_cur->next = y_->head;
                head = x->head, bp = x->before_prev, bc = y_->before_cur;
            }
        }
        w->tail = x->tail;
        w->head = head;
        w->before_prev = bp;
        w->before_cur = bc;
    }

    region* merge(region* r, region* q, int hidden)
    {
        shift(q);
        region *w = r, *l = q;
        if (F::sum(*r) < F::sum(*q)) w = q, l = r;
        relabel(l, w);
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
    const int layers = L::layers(*v), rows = L::rows(*v), cols = L::cols(*v);
    const int64_t block = growth_block(region_alloc, rows, layers);
    const int64_t bound = L::growth_bound(rows, cols, N::growth_divisor);
    begin_regions<F, L>(*v, initial_capacity(region_alloc, rows, layers), st);
    for (int z = 0; z < layers; z++) {
        int64_t segments = 0;
        for (int y = 0; y < rows; y++) segments += L::row_array(*v, z, y)->count;
        reserve_regions(func, st, v->regionarray, block, z >= 1 && region_alloc <= 0, bound, segments);
        if (z >= 1) std::swap(st.labels_prev, st.labels_cur);
        layer_labeller<F, N, L, State> lab(func, st, *v, z);
        for (int y = 0; y < rows; y++) {
            lab.begin_row(y);
            auto* row = L::row_array(*v, z, y);
            for (int i = 0; i < row->count; i++) {
                typename F::segment* seg = &row->data[i];
                L::place(seg, z, y);
                lab.label_run(seg);
            }
        }
    }
    finish_regions<F>(func, *v, st);
}

}  // namespace orvane_engine
