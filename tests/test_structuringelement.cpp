/*
 * Checks the structuring-element helpers. Masks are made zeroed with the requested size and
 * centre, and converting one gives a list holding, per row, the column offsets of its cells equal
 * to 1 from the centre column, padded with the end marker. Volumes get slice and row pointer
 * tables into one data block. Freeing zeroes every field and may be repeated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/structuringelement.h"

namespace {

// Short alias for the marker that pads each list row after its members, so the expected tables
// stay readable.
constexpr int end = structuringelement_list_end;

// Copies all cols entries of row i, so the padding after the members is compared as well as the
// members.
std::vector<int> list_row(const structuringelement2dlist& l, int i) { return {l.row[i], l.row[i] + l.cols}; }

}  // namespace

TEST(structuringelement, mask_to_list_rows)
{
    struct {
        const char* name;
        int rows, cols, centre_row, centre_col;
        std::vector<unsigned char> cells;
        // Per row, the offsets j - centre_col of the member cells in column order, then end; in
        // the cross, row 1 has members at columns 0, 1 and 2 around centre column 1, giving -1, 0,
        // 1.
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"cross", 3, 3, 1, 1, {0, 1, 0, 1, 1, 1, 0, 1, 0}, {{0, end, end}, {-1, 0, 1}, {0, end, end}}},
        {"row_without_members", 2, 3, 0, 0, {0, 0, 0, 1, 0, 1}, {{end, end, end}, {0, 2, end}}},
        {"only_exactly_1_is_a_member", 1, 4, 0, 1, {2, 1, 255, 1}, {{0, 2, end, end}}},
        {"centre_beyond_the_columns", 1, 3, 0, 5, {1, 1, 1}, {{-5, -4, -3}}},
        {"centre_before_the_columns", 1, 3, 4, -2, {1, 0, 1}, {{2, 4, end}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        structuringelement2dmask m = structuringelement2dmask_make(c.rows, c.cols, c.centre_row, c.centre_col);
        for (int i = 0; i < c.rows; i++)
            for (int j = 0; j < c.cols; j++) {
                // A new mask must start with every cell zero.
                EXPECT_EQ(m.row[i][j], 0);
                m.row[i][j] = c.cells[i * c.cols + j];
            }
        structuringelement2dlist l = structuringelement2dmask_2_structuringelement2dlist(&m);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.cols, c.cols);
        EXPECT_EQ(l.centre_row, c.centre_row);
        EXPECT_EQ(l.centre_col, c.centre_col);
        for (int i = 0; i < c.rows; i++) EXPECT_EQ(list_row(l, i), c.expected[i]) << "row " << i;
        structuringelement2dmask_free(&m);
        structuringelement2dlist_free(&l);
    }
}

TEST(structuringelement, volume_tables_and_conversion)
{
    structuringelement3dmask m = structuringelement3dmask_make(2, 3, 4, 1, 1, 2);
    // slice[1] must start 3 rows into the row table, since each slice has 3 rows; row[5] must
    // start 5 * 4 cells into data, since each row has 4 columns.
    EXPECT_EQ(m.slice[1], m.row + 3);
    EXPECT_EQ(m.row[5], m.data + 5 * 4);
    m.slice[1][2][3] = 1;
    m.slice[1][2][0] = 1;
    m.slice[0][0][2] = 1;
    structuringelement3dlist l = structuringelement3dmask_2_structuringelement3dlist(&m);
    EXPECT_EQ(l.centre_slice, 1);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++) {
            std::vector<int> row(l.slice[i][j], l.slice[i][j] + 4);
            std::vector<int> expected(4, end);
            // Members at columns 0 and 3 with centre column 2 give -2 and 1.
            if (i == 1 && j == 2) expected = {-2, 1, end, end};
            // Column 2 with centre column 2 gives offset 0.
            if (i == 0 && j == 0) expected = {0, end, end, end};
            EXPECT_EQ(row, expected) << i << " " << j;
        }
    structuringelement3dlist made = structuringelement3dlist_make(1, 2, 2, 0, 0, 0);
    // A freshly made list holds only end markers, over all 1 * 2 * 2 entries.
    for (int k = 0; k < 4; k++) EXPECT_EQ(made.data[k], end);
    structuringelement3dmask_free(&m);
    structuringelement3dlist_free(&l);
    structuringelement3dlist_free(&made);
}

TEST(structuringelement, release_empties_the_record)
{
    structuringelement2dlist l = structuringelement2dlist_make(2, 3, 1, 1);
    structuringelement2dlist_free(&l);
    EXPECT_EQ(l.rows, 0);
    EXPECT_EQ(l.cols, 0);
    EXPECT_EQ(l.centre_row, 0);
    EXPECT_EQ(l.centre_col, 0);
    EXPECT_EQ(l.row, nullptr);
    EXPECT_EQ(l.data, nullptr);
    // The record was zeroed by the first free, so the second one finds nothing to release.
    structuringelement2dlist_free(&l);  // twice does nothing more

    structuringelement3dmask m = structuringelement3dmask_make(2, 2, 2, 1, 1, 1);
    structuringelement3dmask_free(&m);
    EXPECT_EQ(m.slices + m.rows + m.cols + m.centre_slice + m.centre_row + m.centre_col, 0);
    EXPECT_EQ(m.slice, nullptr);
    EXPECT_EQ(m.row, nullptr);
    EXPECT_EQ(m.data, nullptr);
    structuringelement3dmask_free(&m);
}

TEST(structuringelement, zero_sizes_convert_to_empty_lists)
{
    structuringelement2dmask m = structuringelement2dmask_make(0, 3, 0, 0);
    structuringelement2dlist l = structuringelement2dmask_2_structuringelement2dlist(&m);
    EXPECT_EQ(l.rows, 0);
    // Even with zero rows, the converted list's data pointer is not null.
    EXPECT_NE(l.data, nullptr);
    structuringelement3dmask v = structuringelement3dmask_make(2, 0, 0, 0, 0, 0);
    structuringelement3dlist vl = structuringelement3dmask_2_structuringelement3dlist(&v);
    EXPECT_EQ(vl.slices, 2);
    structuringelement2dmask_free(&m);
    structuringelement2dlist_free(&l);
    structuringelement3dmask_free(&v);
    structuringelement3dlist_free(&vl);
}
