// What the 2D and 3D views of a labelling share, whatever a segment's coordinates: the walk of a
// region's list, the check of its three parts, and the comparison of two region arrays, record for
// record or as partitions. A view's segments are plain data (seg3, seg2view).
// Header-only; for tests and the fuzz targets.
//
// The lists of a view lie end to end in one array of the view, each record's list a span of it,
// and a view can be walked again into the arrays of the last one: the widest labellings hold tens
// of thousands of records, and a vector apiece, mapped afresh by a sanitizer's allocator at every
// image, made their views cost more than the labelling. So a view moves and is never copied.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/reference.h"

// A record's list, head to tail, in the view's array; equal to another list (or a vector) entry
// for entry.
template <class Entry>
struct list_span : std::span<Entry> {
    using std::span<Entry>::span;
    bool operator==(const list_span& o) const { return std::ranges::equal(*this, o); }
    bool operator==(const std::vector<Entry>& o) const { return std::ranges::equal(*this, o); }
};

// Follows record i's list from head to tail onto the end of entries (rv's before_prev and
// before_cur as places in the list, n_cur, n_prev, closed), at most total steps; finish_walk then
// gives rv its list. slot(p) gives the place of p in the view's record_of (which record's list
// holds it, -1 until one does), or null when p lies outside the rows (slot has reported why);
// entry(p) is p as plain data. fail reports a fault; faulty says whether one has been reported,
// in which case the tail is not followed to the record.
template <class Segment, class Record, class RegionView, class Entry, class Slot, class ToEntry, class Fail,
          class Faulty>
void walk_list(const Record& r, int i, int64_t total, RegionView& rv, std::vector<Entry>& entries, Slot slot,
               ToEntry entry, Fail fail, Faulty faulty)
{
    const size_t first = entries.size();
    int64_t steps = 0;
    for (const Segment* p = r.head;; p = p->next) {
        if (++steps > total) {
            fail("list of record " + std::to_string(i) + " does not reach its tail");
            break;
        }
        int* holder = slot(p);
        if (!holder) break;
        if (*holder >= 0) fail("segment visited twice");
        *holder = i;
        if (p == r.before_prev) rv.before_prev = static_cast<int>(entries.size() - first);
        if (p == r.before_cur) rv.before_cur = static_cast<int>(entries.size() - first);
        entries.push_back(entry(*p));
        if (p == r.tail) break;
    }
    // the length for now (a prefix of entries, whatever it holds): finish_walk places it
    rv.list = {entries.data(), entries.size() - first};
    rv.n_cur = r.n_cur;
    rv.n_prev = r.n_prev;
    rv.closed = !faulty() && reinterpret_cast<const void*>(r.tail->next) == static_cast<const void*>(&r);
}

// Once every list of the view is walked (into lists, which moves as it grows): each record's list
// at its place there, end to end in record order, and the fault of a stored segment in no list.
template <class View>
void finish_walk(View& v)
{
    size_t at = 0;
    for (auto& r : v.records) {
        r.list = {v.lists.data() + at, r.list.size()};
        at += r.list.size();
    }
    if (v.fault.empty() && std::ranges::find(v.record_of, -1) != v.record_of.end())
        v.fault = "segment in no region's list";
}

// The list in three parts by the layer (slice, or row in 2D) of its tail: the older layers, the layer
// before, the tail's own, in that order; before_prev and before_cur at the ends of the first two (0
// where a part is empty), n_prev and n_cur the lengths of the last two, and the list closed on its
// record exactly when packed. Returns "" or the fault.
template <class RegionView, class Layer>
std::string list_parts_fault(const RegionView& r, Layer layer, bool packed)
{
    const int t = layer(r.list.back());
    int last[3] = {-1, -1, -1}, highest = 0;
    int64_t n[3] = {0, 0, 0};
    for (size_t p = 0; p < r.list.size(); p++) {
        const int l = layer(r.list[p]);
        const int k = l <= t - 2 ? 0 : l == t - 1 ? 1 : 2;
        if (k < highest) return "list parts out of order";
        highest = k;
        last[k] = static_cast<int>(p);
        n[k]++;
    }
    if (r.before_prev != (last[0] >= 0 ? last[0] : 0)) return "before_prev misplaced";
    if (r.before_cur != (last[1] >= 0 ? last[1] : 0)) return "before_cur misplaced";
    if (r.n_prev != n[1] || r.n_cur != n[2]) return "n_prev / n_cur wrong";
    if (r.closed != packed) return packed ? "list not closed" : "list closed";
    return "";
}

// Claims for record i the elements of the run (z, y, cs..ce) in owner, all within one reference
// region (ref_id, -1 until the first) and none claimed before; counts them into n. noun names an
// element ("voxel", "pixel") in the fault. Returns "" or the fault.
inline std::string claim_run(const grid& g, const reference_result& ref, int z, int y, int cs, int ce, int i,
                             std::vector<int>& owner, int& ref_id, int64_t& n, const char* noun)
{
    if (cs > ce || ce >= g.cols) return "segment columns outside the row";
    for (int x = cs; x <= ce; x++) {
        const size_t k = g.index(z, y, x);
        if (!g.v[k]) return std::string("background ") + noun + " in a region";
        if (owner[k] >= 0) return std::string(noun) + " in two segments";
        owner[k] = i;
        if (ref_id < 0) ref_id = ref.label[k];
        if (ref.label[k] != ref_id) return "region spans two reference regions";
        n++;
    }
    return "";
}

// "" when every foreground element, and no other, is claimed in owner.
inline std::string coverage_fault(const grid& g, const std::vector<int>& owner, const char* noun)
{
    for (size_t k = 0; k < g.v.size(); k++)
        if ((owner[k] >= 0) != (g.v[k] != 0)) return std::string(noun) + " " + std::to_string(k) + " not covered";
    return "";
}

// What a comparison adds to "record i differs": nothing, or how the two records differ.
struct no_detail {
    template <class RegionView>
    std::string operator()(const RegionView&, const RegionView&) const
    {
        return "";
    }
};

// Two region arrays record for record.
template <class RegionView, class Detail = no_detail>
std::string compare_region_arrays(const std::vector<RegionView>& a, const std::vector<RegionView>& b,
                                  Detail detail = {})
{
    if (a.size() != b.size())
        return "record counts differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i] == b[i])) return "record " + std::to_string(i) + " differs" + detail(a[i], b[i]);
    return "";
}

// Two labellings of the same rows as partitions (record_of of each view says which record holds
// each stored segment): each live record of a holds the segments of one live record of b, with
// the same counts, statistics and closing; the order of a list, the positions that depend on it
// and which records the merges kept are free. For views without faults.
template <class View, class Detail = no_detail>
std::string compare_partitions(const View& a, const View& b, Detail detail = {})
{
    if (a.record_of.size() != b.record_of.size()) return "segment counts differ";
    std::vector<int> a_to_b(a.records.size(), -1), b_to_a(b.records.size(), -1);
    for (size_t k = 0; k < a.record_of.size(); k++) {
        const int i = a.record_of[k], j = b.record_of[k];
        if (i < 0 || j < 0) return "segment in no region's list";
        if (a_to_b[i] < 0 && b_to_a[j] < 0) {
            a_to_b[i] = j;
            b_to_a[j] = i;
        }
        if (a_to_b[i] != j || b_to_a[j] != i)
            return "record " + std::to_string(i) + " and record " + std::to_string(j) + " hold other segments";
    }
    auto live = [](const auto& records) {
        return std::ranges::count_if(records, [](const auto& r) { return r.live; });
    };
    if (live(a.records) != live(b.records))
        return "live record counts differ: " + std::to_string(live(a.records)) + " and " +
               std::to_string(live(b.records));
    auto unordered = [](auto r) {
        r.list = {};
        r.before_prev = r.before_cur = -1;
        return r;
    };
    for (size_t i = 0; i < a.records.size(); i++) {
        if (!a.records[i].live) continue;
        if (a_to_b[i] < 0) return "record " + std::to_string(i) + " holds no segment";
        const auto x = unordered(a.records[i]), y = unordered(b.records[a_to_b[i]]);
        if (!(x == y))
            return "record " + std::to_string(i) + " differs from record " + std::to_string(a_to_b[i]) + detail(x, y);
    }
    return "";
}

// Runs check(i, r) over the live records in array order, and returns its first fault with the
// record's place; a dead record is a fault in a packed array.
template <class RegionView, class Check>
std::string live_record_fault(const std::vector<RegionView>& records, bool packed, Check check)
{
    auto at = [](size_t i) { return " (record " + std::to_string(i) + ")"; };
    for (size_t i = 0; i < records.size(); i++) {
        if (!records[i].live) {
            if (packed) return "dead record left in a packed array" + at(i);
            continue;
        }
        if (std::string f = check(static_cast<int>(i), records[i]); !f.empty()) return f + at(i);
    }
    return "";
}
