/*
 * Builds and releases the 2D and 3D structuring elements in their mask and list forms, and turns a
 * mask into a list. Each builder allocates a row-pointer table (for 3D also a slice table) and one
 * contiguous cell block, then links the pointers into the block. The list builders fill every cell
 * with structuringelement_list_end, so each row reads as empty until members are written. A
 * conversion builds a list of the mask's shape and centre, then writes each mask row's member
 * offsets into the matching list row.
 */
#include "base/structuringelement.h"

#include <algorithm>

#include "base/arrays.h"
#include "base/heap.h"

namespace {

using orvane_detail::allocate;
using orvane_detail::release;

// The four records differ in cell type and in having slices; one builder and one release each.
template <class R, class Cell>
R make2d(const char* func, int rows, int cols, int centre_row, int centre_col)
{
    // The pointers start null and the allocations below fill them; link_rows runs last because it
    // points the row table into the already allocated data block.
    R se{rows, cols, centre_row, centre_col, nullptr, nullptr};
    se.row = allocate<Cell*>(func, orvane_detail::element_count(rows));
    se.data = allocate<Cell>(func, orvane_detail::element_count(rows, cols));
    orvane_detail::link_rows(se.row, se.data, rows, cols);
    return se;
}

template <class R, class Cell>
R make3d(const char* func, int slices, int rows, int cols, int centre_slice, int centre_row, int centre_col)
{
    R se{slices, rows, cols, centre_slice, centre_row, centre_col, nullptr, nullptr, nullptr};
    // Three arrays, one per level: slices entries of the slice table, slices x rows row pointers,
    // and slices x rows x cols cells.
    se.slice = allocate<Cell**>(func, orvane_detail::element_count(slices));
    se.row = allocate<Cell*>(func, orvane_detail::element_count(slices, rows));
    se.data = allocate<Cell>(func, orvane_detail::element_count(slices, rows, cols));
    orvane_detail::link_slices(se.slice, se.row, se.data, slices, rows, cols);
    return se;
}

template <class R>
void free2d(R* se)
{
    // The sizes and centre are zeroed before the arrays go, so the record describes no cells once
    // released.
    se->rows = se->cols = se->centre_row = se->centre_col = 0;
    release(se->row);
    release(se->data);
}

template <class R>
void free3d(R* se)
{
    se->slices = se->rows = se->cols = 0;
    se->centre_slice = se->centre_row = se->centre_col = 0;
    release(se->slice);
    release(se->row);
    release(se->data);
}

// Every entry becomes the end marker; a conversion overwrites only a row's leading entries, so the
// marker follows the last member.
void fill_list_end(int* data, size_t n) { std::fill(data, data + n, structuringelement_list_end); }

// Members of one mask row as offsets from the centre column, from entry 0 on.
void mask_row_2_list_row(const unsigned char* mask, int* list, int cols, int centre_col)
{
    // Only a byte of exactly 1 is a member, and offsets come out ascending as j rises. Example:
    // cols 5, centre_col 2, mask 0 1 1 0 1 gives -1, 0, 2, then the end marker.
    int n = 0;
    for (int j = 0; j < cols; j++)
        if (mask[j] == 1) list[n++] = j - centre_col;
}

}  // namespace

structuringelement2dmask structuringelement2dmask_make(int rows, int cols, int centre_row, int centre_col)
{
    return make2d<structuringelement2dmask, unsigned char>(__func__, rows, cols,
                                                           centre_row, centre_col);
}

structuringelement2dlist structuringelement2dlist_make(int rows, int cols, int centre_row, int centre_col)
{
    auto se = make2d<structuringelement2dlist, int>(__func__, rows, cols, centre_row,
                                                    centre_col);
    // The fill covers all rows x cols cells of the single data block, not just one row.
    fill_list_end(se.data, orvane_detail::element_count(rows, cols));
    return se;
}

structuringelement2dlist structuringelement2dmask_2_structuringelement2dlist(const structuringelement2dmask* mask)
{
    auto list = structuringelement2dlist_make(mask->rows, mask->cols, mask->centre_row, mask->centre_col);
    // List and mask share rows and cols, so each list row has room for every member of its mask
    // row.
    for (int i = 0; i < mask->rows; i++) mask_row_2_list_row(mask->row[i], list.row[i], mask->cols, mask->centre_col);
    return list;
}

void structuringelement2dmask_free(structuringelement2dmask* se) { free2d(se); }
void structuringelement2dlist_free(structuringelement2dlist* se) { free2d(se); }

structuringelement3dmask structuringelement3dmask_make(int slices, int rows, int cols, int centre_slice,
                                                       int centre_row, int centre_col)
{
    return make3d<structuringelement3dmask, unsigned char>(__func__, slices, rows, cols,
                                                           centre_slice, centre_row, centre_col);
}

structuringelement3dlist structuringelement3dlist_make(int slices, int rows, int cols, int centre_slice,
                                                       int centre_row, int centre_col)
{
    auto se = make3d<structuringelement3dlist, int>(__func__, slices, rows, cols,
                                                    centre_slice, centre_row, centre_col);
    fill_list_end(se.data, orvane_detail::element_count(slices, rows, cols));
    return se;
}

structuringelement3dlist structuringelement3dmask_2_structuringelement3dlist(const structuringelement3dmask* mask)
{
    auto list = structuringelement3dlist_make(mask->slices, mask->rows, mask->cols, mask->centre_slice,
                                              mask->centre_row, mask->centre_col);
    // The row table holds all slices' rows back to back (slice i's row j at i x rows + j), so one
    // flat loop over slices x rows covers every row of every slice.
    size_t rows = orvane_detail::element_count(mask->slices, mask->rows);
    for (size_t r = 0; r < rows; r++) mask_row_2_list_row(mask->row[r], list.row[r], mask->cols, mask->centre_col);
    return list;
}

void structuringelement3dmask_free(structuringelement3dmask* se) { free3d(se); }
void structuringelement3dlist_free(structuringelement3dlist* se) { free3d(se); }
