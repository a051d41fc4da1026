// Dilation of byte images and volumes against its definition, and the value operations.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "labelmap/labelmap.h"
#include "tests/support/reference.h"

namespace {

// Dilation writes only A or B, so OTHER tests that any byte other than A counts as unset.
constexpr unsigned char A = 255, B = 0, OTHER = 7;

// cs, cr and cc give the centre in element coordinates and may lie outside the element.
struct element {
    int slices, rows, cols, cs, cr, cc;
    std::vector<unsigned char> cells;  // slice-major, 1 = member (2 = not a member)
};

// Output (z, i, j) is A when some member (v, y, x) reaches an input A at
// (z + v - cs, i + y - cr, j + x - cc), else B: no reflection.
std::vector<unsigned char> dilate_by_definition(const std::vector<unsigned char>& in, int slices, int rows, int cols,
                                                const element& e)
{
    // Every output starts as B, so A and OTHER inputs that no member reaches become B.
    std::vector<unsigned char> out(in.size(), B);
    for (int z = 0; z < slices; z++)
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                for (int v = 0; v < e.slices; v++)
                    for (int y = 0; y < e.rows; y++)
                        for (int x = 0; x < e.cols; x++) {
                            // Only cells equal to 1 are members; 0 and 2 are both skipped.
                            if (e.cells[(static_cast<size_t>(v) * e.rows + y) * e.cols + x] != 1) continue;
                            // With a 1 x 3 element centred at column 0 and members at 1 and 2,
                            // output j reads inputs j + 1 and j + 2, which gives the
                            // offsets_1_and_2 fixture.
                            int zz = z + v - e.cs, ii = i + y - e.cr, jj = j + x - e.cc;
                            // Reads outside the input are skipped, with no padding.
                            if (zz < 0 || zz >= slices || ii < 0 || ii >= rows || jj < 0 || jj >= cols) continue;
                            if (in[(static_cast<size_t>(zz) * rows + ii) * cols + jj] == A)
                                out[(static_cast<size_t>(z) * rows + i) * cols + j] = A;
                        }
    return out;
}

element random_element(std::mt19937& rng, bool three_d)
{
    element e;
    // A 2D element has one slice with centre slice 0.
    e.slices = three_d ? 1 + static_cast<int>(rng() % 3) : 1;
    e.rows = 1 + static_cast<int>(rng() % 4);
    e.cols = 1 + static_cast<int>(rng() % 5);
    // Centres inside, on the edge and outside the element (rows and slices from 0 on).
    e.cs = three_d ? static_cast<int>(rng() % (e.slices + 2)) : 0;
    e.cr = static_cast<int>(rng() % (e.rows + 2));
    e.cc = static_cast<int>(rng() % (e.cols + 4)) - 2;
    e.cells.resize(static_cast<size_t>(e.slices) * e.rows * e.cols);
    // One cell in three is a member; of the rest, one in four is 2 and the others are 0.
    for (auto& c : e.cells) c = static_cast<unsigned char>(rng() % 3 == 0 ? 1 : rng() % 4 == 0 ? 2 : 0);
    return e;
}

std::vector<unsigned char> dilate2d(const std::vector<unsigned char>& in, int rows, int cols, const element& e,
                                    bool mask_form)
{
    // The matrix is dilated in place; the list form is built from the same mask and freed after
    // use, and the result is copied out before anything is freed.
    bytematrix m = bytematrix_make(rows, cols);
    std::copy(in.begin(), in.end(), m.data);
    structuringelement2dmask se = structuringelement2dmask_make(e.rows, e.cols, e.cr, e.cc);
    std::copy(e.cells.begin(), e.cells.end(), se.data);
    if (mask_form) {
        bytematrix_dilate_mask(&m, &se, A, B);
    } else {
        structuringelement2dlist l = structuringelement2dmask_2_structuringelement2dlist(&se);
        bytematrix_dilate(&m, &l, A, B);
        structuringelement2dlist_free(&l);
    }
    std::vector<unsigned char> out(m.data, m.data + in.size());
    structuringelement2dmask_free(&se);
    bytematrix_free(&m);
    return out;
}

std::vector<unsigned char> dilate3d(const std::vector<unsigned char>& in, int slices, int rows, int cols,
                                    const element& e, bool mask_form)
{
    bytevolume v = bytevolume_make(slices, rows, cols);
    std::copy(in.begin(), in.end(), v.data);
    structuringelement3dmask se = structuringelement3dmask_make(e.slices, e.rows, e.cols, e.cs, e.cr, e.cc);
    std::copy(e.cells.begin(), e.cells.end(), se.data);
    if (mask_form) {
        bytevolume_dilate_mask(&v, &se, A, B);
    } else {
        structuringelement3dlist l = structuringelement3dmask_2_structuringelement3dlist(&se);
        bytevolume_dilate(&v, &l, A, B);
        structuringelement3dlist_free(&l);
    }
    std::vector<unsigned char> out(v.data, v.data + in.size());
    structuringelement3dmask_free(&se);
    bytevolume_free(&v);
    return out;
}

}  // namespace

TEST(labelmap_pixelops, dilation_equals_its_definition)
{
    std::mt19937 rng(31);
    // B appears twice so that half the pixels are B and a quarter each are A and OTHER.
    const unsigned char values[] = {A, B, B, OTHER};
    for (int trial = 0; trial < 800; trial++) {
        bool three_d = trial % 2;
        int slices = three_d ? 1 + static_cast<int>(rng() % 4) : 1;
        int rows = 1 + static_cast<int>(rng() % 7), cols = 1 + static_cast<int>(rng() % 9);
        std::vector<unsigned char> in(static_cast<size_t>(slices) * rows * cols);
        for (auto& b : in) b = values[rng() % 4];
        element e = random_element(rng, three_d);
        std::vector<unsigned char> want = dilate_by_definition(in, slices, rows, cols, e);
        // The mask and list forms must both match the definition.
        for (bool mask_form : {false, true}) {
            std::vector<unsigned char> got = three_d ? dilate3d(in, slices, rows, cols, e, mask_form)
                                                     : dilate2d(in, rows, cols, e, mask_form);
            ASSERT_EQ(got, want) << "trial " << trial << (mask_form ? " mask" : " list") << ": element "
                                 << e.slices << " x " << e.rows << " x " << e.cols << " centre " << e.cs << ", "
                                 << e.cr << ", " << e.cc;
        }
    }
}

TEST(labelmap_pixelops, dilation_fixtures)
{
    struct {
        const char* name;
        int centre_col;
        std::vector<unsigned char> members, in, expected;  // element 1 x 3, image 1 x 7
    } cases[] = {
        // Members only right of the centre: the pixels to the left of an A become A.
        {"offsets_1_and_2", 0, {0, 1, 1}, {B, B, B, B, A, B, B}, {B, B, A, A, B, B, B}},
        // A centre that is no member: an isolated A becomes B.
        {"centre_not_a_member", 1, {1, 0, 1}, {B, B, B, A, B, B, B}, {B, B, A, B, A, B, B}},
        // Every cell a member: the list row has no end marker.
        {"full_row", 1, {1, 1, 1}, {A, B, B, OTHER, B, B, A}, {A, A, B, B, B, A, A}},
    };
    for (const auto& c : cases) {
        // A single-slice, single-row element of 3 columns with centre slice and row 0.
        element e{1, 1, 3, 0, 0, c.centre_col, c.members};
        for (bool mask_form : {false, true}) EXPECT_EQ(dilate2d(c.in, 1, 7, e, mask_form), c.expected) << c.name;
    }

    // The centre row 2 reaches above the image from row 0.
    element tall{1, 3, 1, 0, 2, 0, {1, 1, 1}};
    std::vector<unsigned char> in = {A, B, B, B, B};
    // Output row i reads rows i - 2 to i, so the A at row 0 reaches rows 0, 1 and 2.
    EXPECT_EQ(dilate2d(in, 5, 1, tall, false), (std::vector<unsigned char>{A, A, A, B, B}));
}

TEST(labelmap_pixelops, value_operations)
{
    bytematrix m = bytematrix_make(1, 4), o = bytematrix_make(1, 4);
    std::vector<unsigned char> mv = {0, 255, 7, 0}, ov = {255, 0, 255, 0};
    std::copy(mv.begin(), mv.end(), m.data);
    std::copy(ov.begin(), ov.end(), o.data);
    // Where o holds 255, m becomes 255: {0, 255, 7, 0} with o {255, 0, 255, 0} gives {255, 255,
    // 255, 0}.
    bytematrix_set_where_equal(&m, &o, 255);
    EXPECT_EQ(std::vector<unsigned char>(m.data, m.data + 4), (std::vector<unsigned char>{255, 255, 255, 0}));
    std::copy(mv.begin(), mv.end(), m.data);
    // Where o is not 0, m becomes 0, so positions 0 and 2 are set and o itself stays unchanged.
    bytematrix_set_where_unequal(&m, &o, 0);
    EXPECT_EQ(std::vector<unsigned char>(m.data, m.data + 4), (std::vector<unsigned char>{0, 255, 0, 0}));
    EXPECT_EQ(std::vector<unsigned char>(o.data, o.data + 4), ov);
    std::copy(mv.begin(), mv.end(), m.data);
    // Bytes equal to 0 become 255 and all others become 0; with 9 and 9 no byte equals 9, so every
    // byte becomes 9.
    bytematrix_invert(&m, 0, 255);
    EXPECT_EQ(std::vector<unsigned char>(m.data, m.data + 4), (std::vector<unsigned char>{255, 0, 0, 255}));
    bytematrix_invert(&m, 9, 9);
    EXPECT_EQ(std::vector<unsigned char>(m.data, m.data + 4), (std::vector<unsigned char>{9, 9, 9, 9}));
    bytematrix_free(&m);
    bytematrix_free(&o);

    // A smaller other record: only the part both cover is visited.
    bytevolume v = bytevolume_make(2, 2, 2), w = bytevolume_make(1, 2, 1);
    std::fill(w.data, w.data + 2, 5);
    // Only slice 0, column 0 of rows 0 and 1 is shared, which are flat indices 0 and 2; inverting
    // 5 to 1 then gives {1, 5, 1, 5, 5, 5, 5, 5}, and setting to 0 where w is nonzero clears
    // indices 0 and 2 again.
    bytevolume_set_where_equal(&v, &w, 5);
    EXPECT_EQ(std::vector<unsigned char>(v.data, v.data + 8), (std::vector<unsigned char>{5, 0, 5, 0, 0, 0, 0, 0}));
    bytevolume_invert(&v, 5, 1);
    bytevolume_set_where_unequal(&v, &w, 0);
    EXPECT_EQ(std::vector<unsigned char>(v.data, v.data + 8), (std::vector<unsigned char>{0, 5, 0, 5, 5, 5, 5, 5}));
    bytevolume_free(&v);
    bytevolume_free(&w);
}
