// Structuring elements in their two plain forms, 2D and 3D: the mask (one byte per cell, exactly 1
// for a member) and the list (per row, the column offsets of its members from the centre column,
// ascending, the rest of the row structuringelement_list_end). The centre need not lie inside the
// element. The dilations of ls3d/, ls2d/ and labelmap/ read these records.
//
// A builder returns a record whose cells are all 0 (mask) or structuringelement_list_end (list);
// the caller sets members by writing 1 through the row (and slice) pointers. The release of either
// form of one dimension does the same and leaves an all-zero record; releasing twice is harmless.
#pragma once

#include <type_traits>

// Fills a list row after its last member.
inline constexpr int structuringelement_list_end = 65535;

struct structuringelement2dmask {
    int rows;
    int cols;
    int centre_row;
    int centre_col;
    unsigned char** row;  // row i points at cell i x cols of data
    unsigned char* data;
};

struct structuringelement2dlist {
    int rows;
    int cols;
    int centre_row;
    int centre_col;
    int** row;
    int* data;
};

struct structuringelement3dmask {
    int slices;
    int rows;
    int cols;
    int centre_slice;
    int centre_row;
    int centre_col;
    unsigned char*** slice;  // slice i points at entry i x rows of row
    unsigned char** row;     // entry i x rows + j points at cell (i x rows + j) x cols of data
    unsigned char* data;
};

struct structuringelement3dlist {
    int slices;
    int rows;
    int cols;
    int centre_slice;
    int centre_row;
    int centre_col;
    int*** slice;
    int** row;
    int* data;
};

static_assert(std::is_trivial_v<structuringelement2dmask> && std::is_standard_layout_v<structuringelement2dmask>);
static_assert(std::is_trivial_v<structuringelement3dlist> && std::is_standard_layout_v<structuringelement3dlist>);
static_assert(sizeof(void*) != 8 || sizeof(structuringelement2dmask) == 32, "x86-64 layout changed");
static_assert(sizeof(void*) != 8 || sizeof(structuringelement3dmask) == 48, "x86-64 layout changed");

structuringelement2dmask structuringelement2dmask_make(int rows, int cols, int centre_row, int centre_col);
structuringelement2dlist structuringelement2dlist_make(int rows, int cols, int centre_row, int centre_col);
structuringelement2dlist structuringelement2dmask_2_structuringelement2dlist(const structuringelement2dmask* mask);
void structuringelement2dmask_free(structuringelement2dmask* se);
void structuringelement2dlist_free(structuringelement2dlist* se);

structuringelement3dmask structuringelement3dmask_make(int slices, int rows, int cols, int centre_slice,
                                                       int centre_row, int centre_col);
structuringelement3dlist structuringelement3dlist_make(int slices, int rows, int cols, int centre_slice,
                                                       int centre_row, int centre_col);
structuringelement3dlist structuringelement3dmask_2_structuringelement3dlist(const structuringelement3dmask* mask);
void structuringelement3dmask_free(structuringelement3dmask* se);
void structuringelement3dlist_free(structuringelement3dlist* se);
