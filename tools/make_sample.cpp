// Writes the bundled sample stack: slices of greyscale spheres, a torus and a thin tube over a
// mild deterministic texture, as "<prefix>%06i.png".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ls3d/slice_name.h"
#include "pngio/pngio.h"

namespace {

// Density that is 1 over the inner two thirds of the radius and falls linearly to 0 at its edge:
// at d = r/2 it gives min(1, 1.5) = 1, and at d = 0.9r it gives 0.3.
double sphere(double x, double y, double z, double cx, double cy, double cz, double r)
{
    double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
    return d < r ? std::min(1.0, 3.0 * (1.0 - d / r)) : 0.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("make_sample prefix [slices] [size]\n");
        return 1;
    }
    std::string prefix = argv[1];
    // atoi reads a non-numeric argument as 0, and 0 slices writes nothing and still exits 0.
    int slices = argc > 2 ? std::atoi(argv[2]) : 32;
    int size = argc > 3 ? std::atoi(argv[3]) : 96;
    std::vector<unsigned char> image(static_cast<size_t>(size) * size);
    unsigned seed = 12345;
    for (int z = 0; z < slices; z++) {
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Every axis is scaled to 0..1, so the shapes keep their place whatever the slice
                // count and size.
                double fx = x / double(size), fy = y / double(size), fz = z / double(slices);
                double v = 0;
                v += sphere(fx, fy, fz, 0.28, 0.25, 0.4, 0.16);
                v += sphere(fx, fy, fz, 0.85, 0.15, 0.3, 0.1);
                v += sphere(fx, fy, fz, 0.55, 0.62, 0.5, 0.08);  // inside the torus
                double ring = std::hypot(std::hypot(fx - 0.55, fy - 0.62) - 0.25, fz - 0.5);
                if (ring < 0.07) v += 1.0 - ring / 0.07;
                if (std::hypot(fx - 0.05, fz - 0.5) < 0.03) v += 0.8;  // a tube along y
                // One generator runs on through all slices, so the texture depends on the slice
                // count and size.
                seed = seed * 1103515245u + 12345u;
                double texture = ((seed >> 16) & 0xff) / 255.0 * 0.25;
                // Up to 0.8 + 0.25 = 1.05, hence the cap at 255 below: 1.05 × 255 = 267.75 becomes
                // 255.
                double g = std::min(1.0, v) * 0.8 + texture;
                image[static_cast<size_t>(y) * size + x] = static_cast<unsigned char>(std::min(255.0, g * 255.0));
            }
        std::vector<char> name(prefix.size() + 16);  // room for "-2147483648.png" and the zero
        if (!format_slice_name(name.data(), name.size(), prefix.c_str(), z)) {
            std::fprintf(stderr, "make_sample: no room for the name of slice %d\n", z);
            return 1;
        }
        bytematrix_2_greyscale_png(image.data(), size, size, name.data());
    }
    return 0;
}
