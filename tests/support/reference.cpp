/*
 * Labels a grid by flood fill with an explicit stack over the chosen neighbour offsets, then
 * counts each region's faces, in-slice edges and row runs in a second pass over the finished
 * labels. Fills start in raster order, so region ids follow the raster order of each region's
 * first voxel. Grids come from a seeded random draw or from a text picture.
 */
#include "tests/support/reference.h"

#include <random>
#include <stdexcept>

namespace {

struct offset {
    int dz, dy, dx;
};

// Offsets of the 3x3x3 cube without its centre: 26 keeps all of them, 6 keeps those moving along
// one axis, 8 those with dz 0, and 4 those with dz 0 along one axis. Any other nbh leaves the
// vector empty and throws.
std::vector<offset> neighbours(int nbh)
{
    std::vector<offset> out;
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                // Counts the axes that move: 1 for a face neighbour, 2 for an edge, 3 for a
                // corner.
                int manhattan = (dz != 0) + (dy != 0) + (dx != 0);
                if (manhattan == 0) continue;
                bool planar = dz == 0;
                bool keep = (nbh == 26) || (nbh == 6 && manhattan == 1) || (nbh == 8 && planar) ||
                            (nbh == 4 && planar && manhattan == 1);
                if (keep) out.push_back({dz, dy, dx});
            }
    if (out.empty()) throw std::invalid_argument("neighbourhood must be 4, 8, 6 or 26");
    return out;
}

}  // namespace

reference_result reference_label(const grid& g, int nbh)
{
    reference_result r;
    reference_label(g, nbh, r);
    return r;
}

void reference_label(const grid& g, int nbh, reference_result& r)
{
    const std::vector<offset> nb = neighbours(nbh);
    // Every voxel starts as -1 (unlabelled). clear() keeps the vectors' capacity, which is what
    // lets r be reused across grids.
    r.label.assign(g.v.size(), -1);
    r.regions.clear();
    std::vector<size_t> stack;
    for (int z = 0; z < g.slices; z++)
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++) {
                size_t start = g.index(z, y, x);
                // Background, or a voxel already reached by an earlier fill.
                if (!g.v[start] || r.label[start] >= 0) continue;
                int id = static_cast<int>(r.regions.size());
                reference_region reg;
                reg.first = start;
                reg.min_slice = reg.max_slice = z;
                reg.min_row = reg.max_row = y;
                reg.min_col = reg.max_col = x;
                // A voxel is labelled when pushed, not when popped, so it is pushed once and
                // counted once in voxels.
                r.label[start] = id;
                stack.push_back(start);
                while (!stack.empty()) {
                    size_t i = stack.back();
                    stack.pop_back();
                    // Decodes the raster index. With rows 3 and cols 4, i = 17 gives cz = 17/12 =
                    // 1, cy = 17/4 % 3 = 1 and cx = 17 % 4 = 1, matching index(1, 1, 1) = 17.
                    int cz = static_cast<int>(i / (static_cast<size_t>(g.rows) * g.cols));
                    int cy = static_cast<int>(i / g.cols % g.rows);
                    int cx = static_cast<int>(i % g.cols);
                    reg.voxels++;
                    reg.min_slice = std::min(reg.min_slice, cz);
                    reg.max_slice = std::max(reg.max_slice, cz);
                    reg.min_row = std::min(reg.min_row, cy);
                    reg.max_row = std::max(reg.max_row, cy);
                    reg.min_col = std::min(reg.min_col, cx);
                    reg.max_col = std::max(reg.max_col, cx);
                    for (const offset& o : nb) {
                        int nz = cz + o.dz, ny = cy + o.dy, nx = cx + o.dx;
                        if (!g.inside(nz, ny, nx)) continue;
                        size_t j = g.index(nz, ny, nx);
                        if (g.v[j] && r.label[j] < 0) {
                            r.label[j] = id;
                            stack.push_back(j);
                        }
                    }
                }
                r.regions.push_back(reg);
            }

    // Faces, edges and runs, counted per voxel from the finished labels.
    for (int z = 0; z < g.slices; z++)
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.cols; x++) {
                int id = r.label[g.index(z, y, x)];
                if (id < 0) continue;
                reference_region& reg = r.regions[id];
                auto same = [&](int nz, int ny, int nx) {
                    return g.inside(nz, ny, nx) && r.label[g.index(nz, ny, nx)] == id;
                };
                // In-slice sides not shared with the same region, grid edges included: a lone
                // pixel gives perimeter 4 and surface 6.
                int in_plane = !same(z, y - 1, x) + !same(z, y + 1, x) + !same(z, y, x - 1) + !same(z, y, x + 1);
                reg.perimeter += in_plane;
                reg.surface += in_plane + !same(z - 1, y, x) + !same(z + 1, y, x);
                // A run starts where the left neighbour is not in the region, so this counts
                // maximal runs per row.
                if (!same(z, y, x - 1)) reg.segments++;
            }
}

grid random_grid(uint64_t seed, int slices, int rows, int cols, double density)
{
    grid g(slices, rows, cols);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // One draw per byte in raster order, so the same seed and sizes always give the same grid.
    for (uint8_t& b : g.v) b = u(rng) < density ? 1 : 0;
    return g;
}

grid draw(const std::string& picture)
{
    // '|' opens a new slice with an empty row and '/' a new row; any other character extends the
    // current row. For example "#./.#|##/.." gives 2 slices of 2 rows by 2 columns.
    std::vector<std::vector<std::string>> slices(1);
    slices.back().emplace_back();
    for (char c : picture) {
        if (c == '|') {
            slices.emplace_back();
            slices.back().emplace_back();
        } else if (c == '/') {
            slices.back().emplace_back();
        } else {
            slices.back().back() += c;
        }
    }
    // Sizes come from the first slice and its first row, and every other slice and row must match
    // them or draw throws.
    int rows = static_cast<int>(slices[0].size());
    int cols = static_cast<int>(slices[0][0].size());
    grid g(static_cast<int>(slices.size()), rows, cols);
    for (int z = 0; z < g.slices; z++) {
        if (static_cast<int>(slices[z].size()) != rows) throw std::invalid_argument("ragged picture");
        for (int y = 0; y < rows; y++) {
            if (static_cast<int>(slices[z][y].size()) != cols) throw std::invalid_argument("ragged picture");
            for (int x = 0; x < cols; x++) g.at(z, y, x) = slices[z][y][x] != '.';
        }
    }
    return g;
}
