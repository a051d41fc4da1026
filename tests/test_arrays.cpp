/*
 * Unit tests of the array containers, comparators, rounding and heap layer: zero-sized shapes, row
 * and slice tables inside one data block, fills, maxima and deep copies, exit on allocation
 * failure, and heap edge cases such as overflow, failed resize and zero-size requests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/arrays.h"
#include "base/compare.h"

// A zero-length make still returns a non-null block; free resets to count 0 and null data, which
// makes a second free harmless.
TEST(arrays, zero_sizes_hold_a_block_and_free_to_empty)
{
    intarray a = intarray_make(0);
    EXPECT_EQ(a.count, 0);
    EXPECT_NE(a.data, nullptr);
    intarray_free(&a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.data, nullptr);
    intarray_free(&a);  // twice does nothing more

    bytematrix m = bytematrix_make(0, 5);
    EXPECT_NE(m.data, nullptr);
    bytematrix_fill(&m, 7);  // no row to read
    intmatrix empty = intmatrix_make_empty();
    // The maximum of no elements is INT_MIN, the identity for max.
    EXPECT_EQ(intmatrix_max(&empty), INT_MIN);
    bytematrix_free(&m);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.row, nullptr);

    bytevolume e = bytevolume_make_empty();
    bytevolume_free(&e);
    EXPECT_EQ(e.data, nullptr);
}

// With 3 rows of 4 columns per slice, slice 1 starts at row table entry 3; row 2 of slice 1 is row
// entry 5, at data offset 5 * 4 = 20, and its column 3 is byte 23.
TEST(arrays, volume_tables_point_into_one_block)
{
    bytevolume v = bytevolume_make(2, 3, 4);
    EXPECT_EQ(v.slice[1], v.row + 3);
    EXPECT_EQ(v.row[1 * 3 + 2], v.data + 20);
    EXPECT_EQ(v.slice[1][2], v.data + 20);
    for (int i = 0; i < 24; i++) EXPECT_EQ(v.data[i], 0);
    v.slice[1][2][3] = 9;
    EXPECT_EQ(v.data[23], 9);

    // The copy has its own data block and its own tables pointing into it.
    bytevolume c = bytevolume_copy(&v);
    EXPECT_NE(c.data, v.data);
    EXPECT_EQ(c.slice[1][2][3], 9);
    EXPECT_EQ(c.row[5], c.data + 20);
    bytevolume_free(&c);
    bytevolume_free(&v);
    EXPECT_EQ(v.slices, 0);
    EXPECT_EQ(v.slice, nullptr);
}

TEST(arrays, fill_max_and_copy)
{
    bytematrix m = bytematrix_make(3, 5);
    // Row 2 of a 5-column matrix begins at 2 * 5 = 10.
    EXPECT_EQ(m.row[2], m.data + 10);
    bytematrix_fill(&m, 200);
    for (int i = 0; i < 15; i++) EXPECT_EQ(m.data[i], 200);
    m.row[1][3] = 1;
    bytematrix c = bytematrix_copy(&m);
    EXPECT_EQ(c.row[1][3], 1);
    EXPECT_EQ(c.row[2][4], 200);
    bytematrix_free(&c);
    bytematrix_free(&m);

    intmatrix im = intmatrix_make(2, 3);
    im.row[0][0] = -5;
    im.row[1][2] = -1;
    // data[1..4] become -7 while index 0 (-5) and index 5 (-1) stay, so an all-negative matrix
    // must report -1, not 0.
    for (int i = 1; i < 5; i++) im.data[i] = -7;
    EXPECT_EQ(intmatrix_max(&im), -1);
    intmatrix_free(&im);

    intvolume iv = intvolume_make(2, 2, 2);
    intarray a = intarray_make(4);
    intarray_fill(&a, -3);
    for (int i = 0; i < 4; i++) EXPECT_EQ(a.data[i], -3);
    intarray_free(&a);
    iv.slice[1][1][1] = 42;
    EXPECT_EQ(intvolume_max(&iv), 42);
    intvolume_free(&iv);
}

TEST(arrays, storage_that_cannot_be_had_ends_the_run)
{
    // dup2 sends stdout to stderr, where EXPECT_EXIT matches the message; 2^60 voxels and a
    // negative count must both fail allocation.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            bytevolume v = bytevolume_make(1 << 20, 1 << 20, 1 << 20);
            (void)v;
        },
        testing::ExitedWithCode(1), "ERROR: bytevolume_make: heap_allocate_zeroed");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            intarray a = intarray_make(-1);
            (void)a;
        },
        testing::ExitedWithCode(1), "ERROR: intarray_make: heap_allocate_zeroed");
}

TEST(compare, comparators_and_rounding)
{
    int five = 5, minus3 = -3;
    EXPECT_EQ(int_compare_ascending(&five, &minus3), 1);
    EXPECT_EQ(int_compare_ascending(&minus3, &five), -1);
    EXPECT_EQ(int_compare_descending(&five, &minus3), -1);
    EXPECT_EQ(int_compare_ascending(&five, &five), 0);
    EXPECT_EQ(int_compare_descending(&five, &five), 0);

    std::vector<intpair> pairs = {{3, 0}, {-1, 1}, {2, 2}};
    // qsort over intpair with the int comparator orders by the first member, -1, 2, 3, as the
    // second members confirm.
    std::qsort(pairs.data(), pairs.size(), sizeof(intpair), int_compare_ascending);
    EXPECT_EQ(pairs[0].second, 1);
    EXPECT_EQ(pairs[2].second, 0);

    // Halves round toward positive infinity: -2.5 gives -2, and -0.5 gives negative zero.
    struct { double x, expected; } cases[] = {
        {2.5, 3}, {-2.5, -2}, {2.4, 2}, {-2.6, -3}, {0.5, 1}, {-0.5, 0}, {7.0, 7},
    };
    for (auto c : cases) EXPECT_EQ(round_half_up(c.x), c.expected) << c.x;
    EXPECT_TRUE(std::signbit(round_half_up(-0.5)));
    EXPECT_TRUE(std::isnan(round_half_up(NAN)));
}

TEST(heap_interface, contract_edges)
{
    void* z = heap_allocate_zeroed(0, 12);
    EXPECT_NE(z, nullptr);
    heap_release(z);
    heap_release(nullptr);

    errno = 0;
    // (SIZE_MAX / 2) * 3 exceeds SIZE_MAX, so the request must fail with ENOMEM instead of
    // wrapping to a small block.
    EXPECT_EQ(heap_allocate_zeroed(SIZE_MAX / 2, 3), nullptr);  // n x size overflows 64 bits
    EXPECT_EQ(errno, ENOMEM);

    auto* p = static_cast<unsigned char*>(heap_resize(nullptr, 40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % heap_alignment, 0u);
    for (int i = 0; i < 24; i++) p[i] = static_cast<unsigned char>(i + 1);
    errno = 0;
    // A failed resize leaves the old block valid and unchanged.
    EXPECT_EQ(heap_resize(p, heap_max_request), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(p[23], 24);  // still held, contents kept
    p = static_cast<unsigned char*>(heap_resize(p, 48));
    for (int i = 0; i < 24; i++) EXPECT_EQ(p[i], i + 1);
    // Shrinking keeps the leading bytes.
    p = static_cast<unsigned char*>(heap_resize(p, 8));
    for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], i + 1);
    void* zero = heap_resize(p, 0);  // keeps a minimum block
    ASSERT_NE(zero, nullptr);
    heap_release(zero);
}
