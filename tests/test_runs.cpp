#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "segments/rowsource.h"

namespace {

using runs = std::vector<std::pair<int64_t, int64_t>>;

runs cut(const std::vector<unsigned char>& row, unsigned char fg, unsigned char bg)
{
    runs out;
    const bool other = cut_runs(row.data(), static_cast<int64_t>(row.size()), fg, bg,
                                [&](int64_t s, int64_t e) { out.emplace_back(s, e); });
    // the cut tells whether a byte of neither value occurs (runs may touch only then)
    bool any = false;
    for (unsigned char b : row) any = any || (b != fg && b != bg);
    EXPECT_EQ(other, any);
    return out;
}

// The rule byte by byte, as the word-wise cut must reproduce it.
runs cut_bytewise(const std::vector<unsigned char>& row, unsigned char fg, unsigned char bg)
{
    runs out;
    int64_t n = static_cast<int64_t>(row.size()), x = 0;
    while (x < n) {
        if (row[x] == bg) { x++; continue; }
        int64_t s = x++;
        while (x < n && row[x] == fg) x++;
        out.emplace_back(s, x - 1);
    }
    return out;
}

}  // namespace

TEST(runs, cases)
{
    struct { std::vector<unsigned char> row; runs expected; } cases[] = {
        {{}, {}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {{1}, {{0, 0}}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {{0, 8}}},
        {{0, 1, 0, 1, 0, 1}, {{1, 1}, {3, 3}, {5, 5}}},
        {{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {{5, 10}, {17, 17}}},
        // A byte that is neither fg nor bg starts a run and is followed by fg bytes only.
        {{7, 7, 1, 0, 1}, {{0, 0}, {1, 2}, {4, 4}}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(cut(c.row, 1, 0), c.expected);
        EXPECT_EQ(count_runs(c.row.data(), static_cast<int64_t>(c.row.size()), 1, 0),
                  static_cast<int64_t>(c.expected.size()));
    }
}

TEST(runs, wordwise_equals_bytewise_on_random_rows)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 2000; trial++) {
        int n = static_cast<int>(rng() % 300);  // several 64-byte blocks
        bool three_valued = trial % 5 == 0;
        std::vector<unsigned char> row(n);
        // Long uniform stretches exercise the word steps.
        unsigned char v = 0;
        for (auto& b : row) {
            if (rng() % 6 == 0) v = three_valued ? static_cast<unsigned char>(rng() % 3) * 100 : 255 - v;
            b = v;
        }
        unsigned char fg = 255, bg = 0;
        if (trial % 7 == 0) std::swap(fg, bg);
        EXPECT_EQ(cut(row, fg, bg), cut_bytewise(row, fg, bg));
    }
}

// Long rows: many blocks, hundreds of runs, runs that cross blocks and runs longer than one.
TEST(runs, long_rows_equal_bytewise)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; trial++) {
        const int n = 1000 + static_cast<int>(rng() % 9000);
        const int stretch = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 200 : 4));
        const bool three_valued = trial % 3 == 0;
        std::vector<unsigned char> row(n);
        unsigned char v = 0;
        for (auto& b : row) {
            if (static_cast<int>(rng() % stretch) == 0)
                v = three_valued ? static_cast<unsigned char>(rng() % 3) * 100 : 255 - v;
            b = v;
        }
        EXPECT_EQ(cut(row, 255, 0), cut_bytewise(row, 255, 0));
        EXPECT_EQ(count_runs(row.data(), n, 255, 0), static_cast<int64_t>(cut_bytewise(row, 255, 0).size()));
    }
}
