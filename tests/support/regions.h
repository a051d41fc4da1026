// What the 2D and 3D views of a labelling share, whatever a segment's coordinates: the walk of a
// region's list, the check of its three parts, the labelling as a partition and the comparison
// of two region arrays. A view's segments are plain data (seg3, seg2view) with a raster_key.
// Header-only; for tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference.h"

// Follows record i's list from head to tail into rv (list, before_prev, before_cur, n_cur, n_prev,
// closed), at most total steps. slot(p) gives the seen flag of p's place in the rows, or null when p
// lies outside them (slot has reported why); entry(p) is p as plain data. fail reports a fault; faulty
// says whether one has been reported, in which case the tail is not followed to the record.
template <class Segment, class Record, class RegionView, class Slot, class Entry, class Fail, class Faulty>
void walk_list(const Record& r, int i, int64_t total, RegionView& rv, Slot slot, Entry entry, Fail fail,
               Faulty faulty)
{
    int64_t steps = 0;
    for (const Segment* p = r.head;; p = p->next) {
        if (++steps > total) {
            fail("list of record " + std::to_string(i) + " does not reach its tail");
            break;
        }
        char* seen = slot(p);
        if (!seen) break;
        if (*seen) fail("segment visited twice");
        *seen = 1;
        if (p == r.before_prev) rv.before_prev = static_cast<int>(rv.list.size());
        if (p == r.before_cur) rv.before_cur = static_cast<int>(rv.list.size());
        rv.list.push_back(entry(*p));
        if (p == r.tail) break;
    }
    rv.n_cur = r.n_cur;
    rv.n_prev = r.n_prev;
    rv.closed = !faulty() && reinterpret_cast<const void*>(r.tail->next) == static_cast<const void*>(&r);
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

// The live records, each list in raster order and without the positions that depend on its order,
// sorted by their first segments: a labelling as a partition, whichever records its merges kept and
// whatever order they joined the lists in.
template <class View>
View as_partition(View v)
{
    auto raster = [](const auto& a, const auto& b) { return raster_key(a) < raster_key(b); };
    decltype(v.records) live;
    for (auto& r : v.records)
        if (r.live) {
            std::sort(r.list.begin(), r.list.end(), raster);
            r.before_prev = r.before_cur = -1;
            live.push_back(std::move(r));
        }
    std::sort(live.begin(), live.end(),
              [&](const auto& a, const auto& b) { return raster(a.list.front(), b.list.front()); });
    v.records = std::move(live);
    return v;
}

// Two region arrays record for record.
template <class RegionView>
std::string compare_region_arrays(const std::vector<RegionView>& a, const std::vector<RegionView>& b)
{
    if (a.size() != b.size())
        return "record counts differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i] == b[i])) return "record " + std::to_string(i) + " differs";
    return "";
}

// Runs check(i, r) over the live records in array order, and returns its first fault with the
// record's place; a dead record is a fault in a packed array.
template <class RegionView, class Check>
std::string live_record_fault(const std::vector<RegionView>& records, bool packed, Check check)
{
    for (size_t i = 0; i < records.size(); i++) {
        const std::string at = " (record " + std::to_string(i) + ")";
        if (!records[i].live) {
            if (packed) return "dead record left in a packed array" + at;
            continue;
        }
        if (std::string f = check(static_cast<int>(i), records[i]); !f.empty()) return f + at;
    }
    return "";
}
